#include "harbex/db/password_watch.h"

#include <sqlite3.h>

#include <functional>
#include <thread>

#include "platform/host_files.h"

namespace harbex {

std::string PasswordNotePath(const std::string& db_path) {
  return db_path + ".passwords";
}

bool NotePasswordChanged(HostDb& db, std::string* error) {
  const char* file = db.db != nullptr ? sqlite3_db_filename(db.db, "main")
                                      : nullptr;
  if (file == nullptr || file[0] == '\0') return true;  // a database of no file
  const std::string path = PasswordNotePath(file);
  // A new file each time (a new inode), whatever the clock says.
  if (!platform::ReplaceFile(path, platform::RandomHex(16) + "\n", 0600)) {
    *error = "cannot replace " + path;
    return false;
  }
  return true;
}

struct PasswordWatch::Shard {
  std::mutex mu;
  HostDb db;
  sqlite3_stmt* hash = nullptr;

  void Close() {
    sqlite3_finalize(hash);
    hash = nullptr;
    CloseHostDb(db);
  }
};

PasswordWatch::PasswordWatch() : shards_(new Shard[kShards]) {}
PasswordWatch::~PasswordWatch() { Close(); }

void PasswordWatch::Close() {
  for (size_t i = 0; i < kShards; ++i) shards_[i].Close();
}

bool PasswordWatch::Open(const std::string& path, std::string* error) {
  Close();
  note_path_ = PasswordNotePath(path);
  for (size_t i = 0; i < kShards; ++i) {
    Shard& s = shards_[i];
    if (!OpenHostDb(s.db, path, /*create=*/false, error)) {
      Close();
      return false;
    }
    if (sqlite3_prepare_v2(s.db.db,
                           "SELECT password_hash FROM users WHERE id = ?", -1,
                           &s.hash, nullptr) != SQLITE_OK) {
      *error = std::string("cannot read the host database ") + path + ": " +
               sqlite3_errmsg(s.db.db);
      Close();
      return false;
    }
  }
  return true;
}

bool PasswordWatch::Unchanged(int64_t id, const std::string& hash,
                              Look* look) {
  // The note first: a password set after this look replaces it again.
  const platform::FileStamp note = platform::StampOfFile(note_path_);
  {
    std::lock_guard<std::mutex> lock(look->mu);
    if (look->done && look->note == note) return true;
  }
  Shard& s =
      shards_[std::hash<std::thread::id>()(std::this_thread::get_id()) %
              kShards];
  bool same = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.hash == nullptr) return false;
    sqlite3_bind_int64(s.hash, 1, id);
    if (sqlite3_step(s.hash) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(s.hash, 0);
      const int size = sqlite3_column_bytes(s.hash, 0);
      same = text != nullptr && !hash.empty() &&
             std::string(reinterpret_cast<const char*>(text),
                         static_cast<size_t>(size)) == hash;
    }
    sqlite3_reset(s.hash);
    sqlite3_clear_bindings(s.hash);
  }
  if (same) {
    std::lock_guard<std::mutex> lock(look->mu);
    look->done = true;
    look->note = note;
  }
  return same;
}

}  // namespace harbex
