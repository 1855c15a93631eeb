// RecordFile: a file of fixed-size records. Every read and write of the
// store's data files goes through this unit; it knows nothing of layouts.
//
// Open, then reads and writes, then Close, all inside one operation. A
// RecordFile that is not open makes every operation do nothing and return
// 0 (or false).
#ifndef VENDORIA_STORE_RECORD_FILE_H_
#define VENDORIA_STORE_RECORD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace store {

enum class OpenMode { kReadOnly = 0, kReadWrite = 2 };

struct RecordFile {
  platform::FileHandle handle = platform::kNoFile;
  bool created = false;  // Open had to create the file
  bool failed = false;   // a read-only Open found no file
  std::string path;      // as Open was given it
  // The directories whose entries must reach the disk before the file's
  // name is durable: set by an Open that created the file (its directory,
  // and the one above each level it made), cleared by the Append that
  // synced them.
  std::vector<std::string> unsynced_directories;
  bool IsOpen() const { return handle != platform::kNoFile; }
};

// Opens `path`. A read-only open of a missing file sets `failed` and
// creates nothing. A read-write open of a missing file creates it (owner
// read/write only) and the missing directories of its path, and sets
// `created`.
void Open(RecordFile& file, const std::string& path, OpenMode mode);

void Close(RecordFile& file);

// Reads `size` bytes at the current position into `buffer`; returns the
// count read. 0 at end of file, when not open, or on a read error (a read
// error is never taken for data).
uint32_t ReadNext(RecordFile& file, void* buffer, uint32_t size);

// Reads record `index` (bytes index*size on). 0 past the end, for a
// negative index, when not open, or on error.
uint32_t ReadAt(RecordFile& file, void* buffer, int64_t index, uint32_t size);

// Writes record `index`. True only when all `size` bytes were written.
bool WriteAt(RecordFile& file, const void* buffer, int64_t index,
             uint32_t size);

struct AppendResult {
  bool ok = false;     // all bytes written
  int64_t index = 0;   // where the record went
};

// Appends one record and returns its index, once the record is on the
// disk (and, for a file this open created, the file's name too). Safe when
// several processes append to the same file at once: the append holds an
// advisory lock on the file.
//
// A record is never built from a partial record at the file's end (the
// tail of a write cut short): those bytes are first kept in a file of
// their own beside this one (TornTailPath), on the disk, and the file is
// cut back to its last whole record, where the new record goes. Its index
// is then the number of whole records before it.
//
// Not ok when any of it fails: the file then holds no part of the new
// record (a partial tail stays where it was unless it was kept), but for
// a record whose sync failed after others were appended behind it: that
// one is left as zero bytes in its place.
AppendResult Append(RecordFile& file, const void* buffer, uint32_t size);

// Where Append keeps the partial record that ended the file `path` at
// byte `offset` (a whole-record boundary): `path` + ".torn-" + offset, and
// "-2", "-3", ... after it when that name holds other bytes.
inline constexpr char kTornTailMark[] = ".torn-";
std::string TornTailPath(const std::string& path, int64_t offset, int copy);

struct KeptTail {
  std::string path;
  int64_t length = -1;  // bytes; -1 when it cannot be read
};

// The partial records kept beside the file `path`, in the order of their
// offsets; empty when there are none or the directory cannot be read.
std::vector<KeptTail> KeptTornTails(const std::string& path);

// The file's size in bytes (0 when not open). Leaves the position at the
// end, so a ReadNext that follows returns 0.
int64_t FileSize(RecordFile& file);

// Creates every missing directory of the path of a file, without changing
// the current directory. Returns kNone on success, else the error of the
// first level that could not be made.
platform::PlatformError CreateMissingDirectories(const std::string& file_path);

}  // namespace store

#endif  // VENDORIA_STORE_RECORD_FILE_H_
