// The bank exports made on the console, kept in the store until they are
// marked processed or deleted: across a restart, and shared by every
// console that serves the store, so that a bank file is never lost
// between its making and its marking.
//
// Each export is a folder console-exports/N/ of the store: its file
// (file.ach or file.csv), its list of orders (orders.txt) and, once it is
// marked, marked.txt. A new export is made whole in a folder of its own
// and then given its number by one rename, so an export is there whole or
// not at all, whatever crashes when.
#ifndef VENDORIA_HARBEX_CONSOLE_CONSOLE_EXPORTS_H_
#define VENDORIA_HARBEX_CONSOLE_CONSOLE_EXPORTS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harbex/orders/order_export.h"

namespace harbex::console {

inline constexpr char kExportsFolder[] = "console-exports";

// One export: its file, for download, and its orders, for marking, as a
// bit for each order of the orders file up to the last one exported;
// never the file's bytes.
struct Export {
  int id = 0;
  std::string sysop;
  std::string made;  // YYYY-MM-DD HH:MM:SS
  ExportFormat format = ExportFormat::kAch;
  std::string file;  // the path of the export's file
  std::vector<bool> exported;  // exported[i]: order i is in the file
  int64_t orders = 0;          // how many are
  double total = 0;
  std::vector<std::string> left_out;  // "order N: why", the first ones
  int64_t left_out_count = 0;
  // Once marked: by whom and what it said.
  std::string marked_by;
  std::string marked_text;
};

// The exports' folder of one store. Not safe for threads: its user holds
// a lock around every call.
class ExportFolder {
 public:
  // Where a line for the sysop's log goes.
  using Note = std::function<void(const std::string& line)>;

  // Makes the folder (owner-only) when it is missing, and removes what a
  // console that is no longer running left half-made or half-deleted.
  // False with *error when the folder cannot be had.
  bool Open(const std::string& store_dir, Note note, std::string* error);

  // Reads the folder again, so that what another console made, marked or
  // deleted shows; then the exports in the order they were made.
  const std::map<int, Export>& Exports();
  // The export `id` as last read (no new look), or null.
  Export* Find(int id);

  // A new folder for an export's file, and the file's path in it.
  bool Begin(ExportFormat format, std::string* folder, std::string* file,
             std::string* error);
  // Puts the export made in `folder` (its file committed) in place: its
  // list is written, it gets the next number (e.id), and it is on the disk.
  bool Keep(Export& e, const std::string& folder, std::string* error);
  // Drops a folder that Begin made and that is not to be kept.
  void Abandon(const std::string& folder);

  // Marks export `id` processed once, whichever console asks: `mark`
  // marks its orders and gives the text to keep; it runs under a lock that
  // every console takes for that export, and is not run when the export is
  // marked already (*already then set). The mark is on the disk before
  // this returns true. Marked exports beyond the last ten are removed.
  bool Mark(int id, const std::string& sysop,
            const std::function<bool(const Export& e, std::string* text)>& mark,
            bool* already, std::string* error);

  // Removes export `id`, its file and its list.
  bool Delete(int id, std::string* error);

 private:
  // Reads console-exports/N; false (and a note) when it is no whole
  // export.
  bool Load(int id, Export* e);
  void ReadMark(Export& e);
  void RemoveExport(int id);
  std::string Path(int id) const;

  std::string store_;
  std::string dir_;
  Note note_;
  std::map<int, Export> exports_;
  int made_ = 0;  // folders Begin made in this process
};

}  // namespace harbex::console

#endif  // VENDORIA_HARBEX_CONSOLE_CONSOLE_EXPORTS_H_
