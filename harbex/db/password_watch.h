// Whether a session's caller still has the password they logged in with,
// asked on every request of a busy web server. A new password (harbex
// passwd) is a new hash, with a fresh salt, so a session keeps the hash
// of its log-in and ends once the caller's differs.
//
// Reading the caller's row for every request would cost the storefront
// half its speed, so whoever sets a password then replaces a small file
// beside the database (NotePasswordChanged): a session whose row was read
// while that file was as it is now needs no new read. The file is looked
// at before the row is read, and replaced only after the new password is
// committed, so no change is missed.
#ifndef VENDORIA_HARBEX_DB_PASSWORD_WATCH_H_
#define VENDORIA_HARBEX_DB_PASSWORD_WATCH_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "harbex/db/host_db.h"
#include "platform/host_files.h"

struct sqlite3_stmt;

namespace harbex {

// The file replaced after every new password in the database at
// `db_path`.
std::string PasswordNotePath(const std::string& db_path);

// After a caller's new password is committed to `db`: replaces its note
// file, so that running storefronts read the caller's row again. False
// with *error when it cannot (they then keep the caller's sessions).
bool NotePasswordChanged(HostDb& db, std::string* error);

class PasswordWatch {
 public:
  // What one session keeps of its last look.
  struct Look {
    std::mutex mu;
    bool done = false;
    platform::FileStamp note;
  };

  PasswordWatch();
  ~PasswordWatch();
  PasswordWatch(const PasswordWatch&) = delete;
  PasswordWatch& operator=(const PasswordWatch&) = delete;

  // Opens the database at `path`; false with *error.
  bool Open(const std::string& path, std::string* error);
  void Close();
  // True while the caller `id` still has the password hash `hash`; false
  // once they have another, are gone, or the database cannot say.
  bool Unchanged(int64_t id, const std::string& hash, Look* look);

 private:
  // The connections that read the rows, spread over the calling threads.
  static constexpr size_t kShards = 8;
  struct Shard;
  std::unique_ptr<Shard[]> shards_;
  std::string note_path_;
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_DB_PASSWORD_WATCH_H_
