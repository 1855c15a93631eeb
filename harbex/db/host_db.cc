#include "harbex/db/host_db.h"

#include <sqlite3.h>

#include "platform/platform.h"

namespace harbex {
namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS users ("
    "  id INTEGER PRIMARY KEY,"
    "  name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    "  level INTEGER NOT NULL,"
    "  expiry TEXT NOT NULL DEFAULT '',"
    "  password_hash TEXT);"
    "CREATE TABLE IF NOT EXISTS messages ("
    "  id INTEGER PRIMARY KEY,"
    "  sender TEXT NOT NULL,"
    "  recipient TEXT NOT NULL,"
    "  subject TEXT NOT NULL,"
    "  sent_at TEXT NOT NULL,"
    "  body TEXT NOT NULL);";

bool Fail(HostDb& db, std::string* error) {
  if (error != nullptr) {
    *error = db.db != nullptr ? sqlite3_errmsg(db.db) : "no database";
  }
  return false;
}

// One prepared statement, finalized when it goes out of scope.
struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(HostDb& db, const char* sql) {
    if (db.db != nullptr) sqlite3_prepare_v2(db.db, sql, -1, &s, nullptr);
  }
  ~Statement() { sqlite3_finalize(s); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Bind(int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()),
                      SQLITE_TRANSIENT);
  }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
  std::string Text(int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t != nullptr ? reinterpret_cast<const char*>(t) : "";
  }
};

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body += '\n';
    body += lines[i];
  }
  return body;
}

std::vector<std::string> SplitLines(const std::string& body) {
  std::vector<std::string> lines;
  if (body.empty()) return lines;
  size_t at = 0;
  for (;;) {
    size_t end = body.find('\n', at);
    lines.push_back(body.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

}  // namespace

bool OpenHostDb(HostDb& db, const std::string& path, bool create,
                std::string* error) {
  CloseHostDb(db);
  // The callers' records and the sysop's messages (names, addresses) are
  // for the host's owner only: a new file is made owner-only first, and
  // SQLite takes an empty file as an empty database.
  if (create) platform::CreateFileIfMissing(path, nullptr);
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db.db, flags, nullptr) != SQLITE_OK) {
    *error = "cannot open the host database " + path + ": " +
             (db.db != nullptr ? sqlite3_errmsg(db.db) : "out of memory");
    CloseHostDb(db);
    return false;
  }
  sqlite3_busy_timeout(db.db, 2000);
  // Also proves that the file is a database at all.
  char* message = nullptr;
  if (sqlite3_exec(db.db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = "cannot use the host database " + path + ": " +
             (message != nullptr ? message : "unknown error");
    sqlite3_free(message);
    CloseHostDb(db);
    return false;
  }
  return true;
}

void CloseHostDb(HostDb& db) {
  if (db.db != nullptr) sqlite3_close(db.db);
  db.db = nullptr;
}

bool LoadOrCreateUser(HostDb& db, const std::string& name, UserRow* out,
                      std::string* error) {
  bool found = false;
  if (!FindUser(db, name, out, &found, error)) return false;
  if (found) return true;
  {
    Statement insert(db,
                     "INSERT OR IGNORE INTO users (name, level, expiry) "
                     "VALUES (?, ?, '')");
    if (insert.s == nullptr) return Fail(db, error);
    insert.Bind(1, name);
    insert.Bind(2, static_cast<int64_t>(kNewUserLevel));
    if (sqlite3_step(insert.s) != SQLITE_DONE) return Fail(db, error);
  }
  if (!FindUser(db, name, out, &found, error)) return false;
  if (!found) {
    if (error != nullptr) *error = "the new user could not be read back";
    return false;
  }
  return true;
}

bool FindUser(HostDb& db, const std::string& name, UserRow* out, bool* found,
              std::string* error) {
  *found = false;
  Statement select(db,
                   "SELECT id, name, level, expiry, password_hash FROM users "
                   "WHERE name = ?");
  if (select.s == nullptr) return Fail(db, error);
  select.Bind(1, name);
  const int rc = sqlite3_step(select.s);
  if (rc == SQLITE_DONE) return true;
  if (rc != SQLITE_ROW) return Fail(db, error);
  out->id = sqlite3_column_int64(select.s, 0);
  out->name = select.Text(1);
  out->level = sqlite3_column_int(select.s, 2);
  out->expiry = select.Text(3);
  out->password_hash = select.Text(4);
  *found = true;
  return true;
}

bool RegisterUser(HostDb& db, const std::string& name,
                  const std::string& password_hash, UserRow* out, bool* taken,
                  std::string* error) {
  *taken = false;
  Statement insert(db,
                   "INSERT OR IGNORE INTO users (name, level, expiry, "
                   "password_hash) VALUES (?, ?, '', ?)");
  if (insert.s == nullptr) return Fail(db, error);
  insert.Bind(1, name);
  insert.Bind(2, static_cast<int64_t>(kNewUserLevel));
  insert.Bind(3, password_hash);
  if (sqlite3_step(insert.s) != SQLITE_DONE) return Fail(db, error);
  if (sqlite3_changes(db.db) == 0) {
    *taken = true;
    return true;
  }
  bool found = false;
  if (!FindUser(db, name, out, &found, error)) return false;
  if (!found) {
    if (error != nullptr) *error = "the new user could not be read back";
    return false;
  }
  return true;
}

bool SetUserPassword(HostDb& db, int64_t id, const std::string& password_hash,
                     std::string* error) {
  Statement update(db, "UPDATE users SET password_hash = ? WHERE id = ?");
  if (update.s == nullptr) return Fail(db, error);
  update.Bind(1, password_hash);
  update.Bind(2, id);
  if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

bool SaveUser(HostDb& db, const UserRow& row, std::string* error) {
  Statement update(db, "UPDATE users SET level = ?, expiry = ? WHERE id = ?");
  if (update.s == nullptr) return Fail(db, error);
  update.Bind(1, static_cast<int64_t>(row.level));
  update.Bind(2, row.expiry);
  update.Bind(3, row.id);
  if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

bool ListUsers(HostDb& db, std::vector<UserRow>* out, std::string* error) {
  Statement select(db,
                   "SELECT id, name, level, expiry FROM users ORDER BY name");
  if (select.s == nullptr) return Fail(db, error);
  out->clear();
  int rc;
  while ((rc = sqlite3_step(select.s)) == SQLITE_ROW) {
    UserRow row;
    row.id = sqlite3_column_int64(select.s, 0);
    row.name = select.Text(1);
    row.level = sqlite3_column_int(select.s, 2);
    row.expiry = select.Text(3);
    out->push_back(row);
  }
  return rc == SQLITE_DONE || Fail(db, error);
}

bool AddMessage(HostDb& db, const MessageRow& row, std::string* error) {
  Statement insert(db,
                   "INSERT INTO messages (sender, recipient, subject, "
                   "sent_at, body) VALUES (?, ?, ?, ?, ?)");
  if (insert.s == nullptr) return Fail(db, error);
  insert.Bind(1, row.sender);
  insert.Bind(2, row.recipient);
  insert.Bind(3, row.subject);
  insert.Bind(4, row.sent_at);
  insert.Bind(5, JoinLines(row.lines));
  if (sqlite3_step(insert.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

bool ListMessages(HostDb& db, std::vector<MessageRow>* out,
                  std::string* error) {
  Statement select(db,
                   "SELECT id, sender, recipient, subject, sent_at, body "
                   "FROM messages ORDER BY id");
  if (select.s == nullptr) return Fail(db, error);
  out->clear();
  int rc;
  while ((rc = sqlite3_step(select.s)) == SQLITE_ROW) {
    MessageRow row;
    row.id = sqlite3_column_int64(select.s, 0);
    row.sender = select.Text(1);
    row.recipient = select.Text(2);
    row.subject = select.Text(3);
    row.sent_at = select.Text(4);
    row.lines = SplitLines(select.Text(5));
    out->push_back(row);
  }
  return rc == SQLITE_DONE || Fail(db, error);
}

}  // namespace harbex
