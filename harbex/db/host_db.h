// The host's own data in SQLite: the callers (name, security level, expiry
// date, and a password hash column for logins to come) and the messages
// doors leave for the sysop.
#ifndef VENDORIA_HARBEX_HOST_DB_H_
#define VENDORIA_HARBEX_HOST_DB_H_

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace harbex {

struct HostDb {
  sqlite3* db = nullptr;
};

// Opens the database at `path`. With `create` a missing file is made and
// the tables are set up; without it a missing file is an error. On failure
// returns false with *error naming what is wrong; the HostDb stays closed.
bool OpenHostDb(HostDb& db, const std::string& path, bool create,
                std::string* error);
void CloseHostDb(HostDb& db);

// Texts are UTF-8.
struct UserRow {
  int64_t id = 0;
  std::string name;
  int level = 0;
  std::string expiry;  // MM-DD-YY, or empty for none
  // The yescrypt hash of the caller's password ("$y$..."), or empty for a
  // user without one (made by a visit on the sysop's own terminal).
  std::string password_hash;
};

// The level and expiry a caller starts with on the first visit.
constexpr int kNewUserLevel = 10;

// The user called `name` (compared without regard to case), made with the
// starting values when there is none.
bool LoadOrCreateUser(HostDb& db, const std::string& name, UserRow* out,
                      std::string* error);
// The user called `name` (without regard to case): *found says whether
// there is one.
bool FindUser(HostDb& db, const std::string& name, UserRow* out, bool* found,
              std::string* error);
// Makes a new user with the starting values and `password_hash`. When the
// name is taken (by any user, with a password or not) nothing changes and
// *taken is set.
bool RegisterUser(HostDb& db, const std::string& name,
                  const std::string& password_hash, UserRow* out, bool* taken,
                  std::string* error);
// Sets the password hash of the user `id`.
bool SetUserPassword(HostDb& db, int64_t id, const std::string& password_hash,
                     std::string* error);
// Writes level and expiry of the user `row.id`.
bool SaveUser(HostDb& db, const UserRow& row, std::string* error);
bool ListUsers(HostDb& db, std::vector<UserRow>* out, std::string* error);

struct MessageRow {
  int64_t id = 0;
  std::string sender;
  std::string recipient;
  std::string subject;
  std::string sent_at;  // YYYY-MM-DD HH:MM:SS, local time
  std::vector<std::string> lines;
};

bool AddMessage(HostDb& db, const MessageRow& row, std::string* error);
bool ListMessages(HostDb& db, std::vector<MessageRow>* out, std::string* error);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_HOST_DB_H_
