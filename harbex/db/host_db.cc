#include "harbex/db/host_db.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <sqlite3.h>

#include <charconv>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>

#include "harbex/db/spool.h"
#include "harbex/db/write_text.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace harbex {

using namespace write_text;

namespace {

constexpr char kSchema[] =
    // A user is one name (without regard to case) of one BBS (empty: this
    // host's own callers and a store's one BBS), or one user number of one
    // BBS (bbs_user above 0): the indexes below keep them unique.
    "CREATE TABLE IF NOT EXISTS users ("
    "  id INTEGER PRIMARY KEY,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  level INTEGER NOT NULL,"
    "  expiry TEXT NOT NULL DEFAULT '',"
    "  password_hash TEXT,"
    "  pending TEXT NOT NULL DEFAULT '',"
    "  last_visit TEXT NOT NULL DEFAULT '',"
    "  bbs TEXT NOT NULL DEFAULT '',"
    "  bbs_user INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS messages ("
    "  id INTEGER PRIMARY KEY,"
    "  sender TEXT NOT NULL,"
    "  recipient TEXT NOT NULL,"
    "  subject TEXT NOT NULL,"
    "  sent_at TEXT NOT NULL,"
    "  body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS nodes ("
    "  node INTEGER PRIMARY KEY,"
    "  pid INTEGER NOT NULL,"
    "  user TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    "  address TEXT NOT NULL,"
    "  since TEXT NOT NULL,"
    "  activity TEXT NOT NULL DEFAULT '');"
    // The sysop's own accounts for the console, apart from the callers.
    "CREATE TABLE IF NOT EXISTS sysops ("
    "  id INTEGER PRIMARY KEY,"
    "  name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    "  password_hash TEXT NOT NULL);"
    // The visits running the door now (or cut off): see VisitRow.
    // Never a number used before: completions name their visit.
    "CREATE TABLE IF NOT EXISTS visits ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  user_id INTEGER NOT NULL,"
    "  caller TEXT NOT NULL,"
    "  way TEXT NOT NULL,"
    "  pid INTEGER NOT NULL,"
    "  pid_start INTEGER NOT NULL,"
    "  orders_at_start INTEGER NOT NULL,"
    "  level INTEGER NOT NULL,"
    "  expiry TEXT NOT NULL,"
    "  pending TEXT NOT NULL,"
    "  one_order INTEGER NOT NULL,"
    "  since TEXT NOT NULL);"
    // Which message completed which order of the orders file.
    "CREATE TABLE IF NOT EXISTS completions ("
    "  order_index INTEGER PRIMARY KEY,"
    "  fingerprint INTEGER NOT NULL,"
    "  message_id INTEGER NOT NULL,"
    "  visit INTEGER NOT NULL,"
    "  recovered INTEGER NOT NULL);"
    // Orders a start could not complete, for the sysop.
    "CREATE TABLE IF NOT EXISTS order_problems ("
    "  order_index INTEGER PRIMARY KEY,"
    "  fingerprint INTEGER NOT NULL,"
    "  reason TEXT NOT NULL,"
    "  noted_at TEXT NOT NULL);"
    // Numbers of the store's own: where the orders' recovery stands.
    "CREATE TABLE IF NOT EXISTS store_state ("
    "  key TEXT PRIMARY KEY,"
    "  value INTEGER NOT NULL);";

// Columns added after the first tables: added to an older database when it
// is opened (the error for a column that is already there is expected).
constexpr const char* kAddedColumns[] = {
    "ALTER TABLE messages ADD COLUMN node INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE users ADD COLUMN pending TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE users ADD COLUMN last_visit TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE messages ADD COLUMN caller TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE messages ADD COLUMN recovered INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE visits ADD COLUMN salt INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE visits ADD COLUMN names TEXT NOT NULL DEFAULT ''",
};

// The users table of the first databases had its names unique over all
// users; a door caller known by a BBS's user number may share a name with
// another. Rebuilt once, every row and id kept.
constexpr char kUsersByBbsNumber[] =
    "CREATE TABLE users_by_bbs ("
    "  id INTEGER PRIMARY KEY,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  level INTEGER NOT NULL,"
    "  expiry TEXT NOT NULL DEFAULT '',"
    "  password_hash TEXT,"
    "  pending TEXT NOT NULL DEFAULT '',"
    "  last_visit TEXT NOT NULL DEFAULT '',"
    "  bbs TEXT NOT NULL DEFAULT '',"
    "  bbs_user INTEGER NOT NULL DEFAULT 0);"
    "INSERT INTO users_by_bbs (id, name, level, expiry, password_hash, "
    "  pending, last_visit) SELECT id, name, level, expiry, password_hash, "
    "  pending, last_visit FROM users;"
    "DROP TABLE users;"
    "ALTER TABLE users_by_bbs RENAME TO users;";
constexpr char kUserIndexes[] =
    "CREATE UNIQUE INDEX IF NOT EXISTS users_by_name ON users (bbs, name) "
    "  WHERE bbs_user = 0;"
    "CREATE UNIQUE INDEX IF NOT EXISTS users_by_number ON users (bbs, "
    "  bbs_user) WHERE bbs_user > 0;";
// The ids of the spool's entries that are stored (see ApplySpoolLines).
constexpr char kSpoolAppliedTable[] =
    "CREATE TABLE IF NOT EXISTS spool_applied (id TEXT PRIMARY KEY)";

// Set while a node-table write commits: its commit is not synced.
thread_local bool unsynced_commit = false;

// The writers' queue. With the write-ahead log, every writer of a busy
// board (500 nodes at once) would otherwise look for SQLite's write lock
// again and again, and those looks take the processor from the writer
// that holds it. Instead a writer first waits, asleep, for an exclusive
// lock on the log file (HostDb::writer_queue), which the kernel hands to
// one waiter after another, and lets it go as soon as its commit is made,
// before the sync. It only orders the writers: SQLite's own lock still
// keeps the database whole, and a writer that cannot have the queue
// (no log file) just waits for SQLite's lock as before.
thread_local platform::FileHandle queue_held = platform::kNoFile;

// How long this thread's writes wait for SQLite's lock, in ms; below
// kLockWaitMs (the board's server, whose loop serves every caller) they
// also wait in the queue only while it moves, and go on beside it when it
// does not.
constexpr int kLockWaitMs = 15000;
thread_local int lock_wait_ms = kLockWaitMs;

// The first looks for a lock, close together: 50 of them 0.2 ms apart.
constexpr int kShortLooks = 50;
constexpr auto kShortLookApart = std::chrono::microseconds(200);

void TakeQueue(HostDb& db) {
  // One place in the queue a thread: a second connection of the same
  // thread waiting behind its first would wait forever.
  if (!db.sync_after_commit || queue_held != platform::kNoFile) return;
  if (db.writer_queue == platform::kNoFile) {
    // Opened, never made: only SQLite makes the log (at the first write).
    const char* file = sqlite3_db_filename(db.db, "main");
    if (file == nullptr || *file == '\0') return;
    platform::PlatformError ignored;
    db.writer_queue = platform::OpenFile(std::string(file) + "-wal",
                                         platform::OpenAccess::kReadOnly,
                                         &ignored);
    if (db.writer_queue == platform::kNoFile) return;
  }
  if (lock_wait_ms >= kLockWaitMs) {
    if (platform::LockFile(db.writer_queue)) queue_held = db.writer_queue;
    return;
  }
  // A writer in the queue is done within milliseconds; one that is not
  // (a node stopped in its write) holds SQLite's lock as well, and the
  // busy wait bounds that.
  for (int look = 0; look < kShortLooks; ++look) {
    if (platform::TryLockFile(db.writer_queue)) {
      queue_held = db.writer_queue;
      return;
    }
    std::this_thread::sleep_for(kShortLookApart);
  }
}

void LeaveQueue() {
  if (queue_held == platform::kNoFile) return;
  platform::UnlockFile(queue_held);
  queue_held = platform::kNoFile;
}

// A write of one statement (its own transaction) waits in the queue like
// any other: a writer that looked for SQLite's lock beside the queue
// would take it between two writers of the queue, and the one behind it
// would sleep in the busy wait. Inside an open group or transaction the
// place is already held (or not wanted) and stays as it is.
class QueuedWrite {
 public:
  explicit QueuedWrite(HostDb& db) {
    if (db.in_group || queue_held != platform::kNoFile) return;
    TakeQueue(db);
    took_ = queue_held != platform::kNoFile;
  }
  // A commit left the queue already (SyncAfterCommit); a statement that
  // changed nothing or failed leaves it here.
  ~QueuedWrite() {
    if (took_) LeaveQueue();
  }
  QueuedWrite(const QueuedWrite&) = delete;
  QueuedWrite& operator=(const QueuedWrite&) = delete;

 private:
  bool took_ = false;
};

// The connections whose write-ahead log has its name on the disk: the
// log's folder was synced after a synced commit of theirs. SQLite syncs
// the folder of a log it made at the log's first sync, but with the hook
// below SQLite never syncs the log itself. The log stays the same file
// while a connection that has used it is open (no other connection can
// remove it then), so once a connection is enough.
std::mutex wal_named_lock;
std::set<sqlite3*> wal_named;

void ForgetWalNamed(sqlite3* db) {
  std::lock_guard<std::mutex> hold(wal_named_lock);
  wal_named.erase(db);
}

// With the write-ahead log, a commit syncs the log only after it has let
// go of the write lock (synchronous=NORMAL, then this hook, which SQLite
// calls after the commit and the lock's release): the writers behind it
// need not wait for the disk, and the syncs of commits close together
// are one for the disk. The commit is on the disk when the statement
// returns, the log's name too (see wal_named). The hook also takes over
// SQLite's automatic checkpoint (at 1000 pages, as SQLite's own).
int SyncAfterCommit(void*, sqlite3* db, const char* name, int frames) {
  LeaveQueue();
  if (frames >= 1000) {
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                              nullptr);
  }
  if (unsynced_commit) return SQLITE_OK;
  const char* file = sqlite3_db_filename(db, name);
  if (file == nullptr || *file == '\0') return SQLITE_OK;
  const std::string path(file);
  if (!platform::SyncFileData(path + "-wal")) return SQLITE_IOERR;
  {
    std::lock_guard<std::mutex> hold(wal_named_lock);
    if (wal_named.count(db) > 0) return SQLITE_OK;
  }
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (!platform::SyncDirectory(folder)) return SQLITE_IOERR;
  std::lock_guard<std::mutex> hold(wal_named_lock);
  wal_named.insert(db);
  return SQLITE_OK;
}

// How a commit of one writer at a time is made durable: SQLite's FULL mode
// syncs the rollback journal and the database, but the journal's removal,
// which is the commit, is on the disk only once its folder is synced too,
// as EXTRA does. Without it a power cut can roll back the last commit
// (the caller's upgrade) after the caller was thanked.
constexpr char kDurableJournal[] = "PRAGMA synchronous=EXTRA";

// Commits sync after the write lock's release when the database keeps a
// write-ahead log (`wal`), as SQLite's EXTRA mode otherwise.
void ChooseCommitSync(HostDb& db, bool wal) {
  db.sync_after_commit = wal;
  platform::CloseFile(db.writer_queue);
  db.writer_queue = platform::kNoFile;
  ForgetWalNamed(db.db);
  sqlite3_exec(db.db, wal ? "PRAGMA synchronous=NORMAL" : kDurableJournal,
               nullptr, nullptr, nullptr);
  if (wal) {
    sqlite3_wal_hook(db.db, SyncAfterCommit, nullptr);
  } else {
    sqlite3_wal_autocheckpoint(db.db, 1000);
  }
}

// A write that need not wait for the disk: the next synced commit (such
// as a purchase's) carries it there. With the write-ahead log its commit
// is not synced at all; with the rollback journal it is made at
// `journal_sync` (FULL: whole, only the folder's sync left out; NORMAL:
// fewer syncs still). The connection's other writes stay durable.
class UndurableWrite {
 public:
  UndurableWrite(HostDb& db, const char* journal_sync)
      : db_(db) {
    unsynced_commit = true;
    if (!db_.sync_after_commit) {
      Set((std::string("PRAGMA synchronous=") + journal_sync).c_str());
    }
  }
  ~UndurableWrite() {
    unsynced_commit = false;
    if (!db_.sync_after_commit) Set(kDurableJournal);
  }
  UndurableWrite(const UndurableWrite&) = delete;
  UndurableWrite& operator=(const UndurableWrite&) = delete;

 private:
  void Set(const char* sql) {
    if (db_.db == nullptr) return;
    sqlite3_exec(db_.db, sql, nullptr, nullptr, nullptr);
  }
  HostDb& db_;
};

// The node table says who is on now, and the server clears it at every
// start: its writes need not wait for the disk.
class NodeTableWrite : public UndurableWrite {
 public:
  explicit NodeTableWrite(HostDb& db) : UndurableWrite(db, "NORMAL") {}
};

// SQLite's own busy wait sleeps up to 100 ms between looks, so a writer
// behind a few others waits far longer than their commits take. This one
// looks again within a millisecond or two, for 15 s in all.
int WaitForTheLock(void*, int count) {
  // After the short looks (10 ms), 2 ms apart: lock_wait_ms in all.
  const int long_looks = std::max(0, lock_wait_ms - 10) / 2;
  // A writer outside the queue (another program) holds SQLite's lock for
  // long: the writers in the queue wait for it side by side, not one
  // such wait after another.
  if (count == kShortLooks) LeaveQueue();
  if (count >= kShortLooks + long_looks) return 0;
  if (count < kShortLooks) {
    std::this_thread::sleep_for(kShortLookApart);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 1;
}

bool Fail(HostDb& db, std::string* error) {
  // Kept: a rollback after the fault would reset SQLite's own code.
  db.last_error = db.db != nullptr ? sqlite3_errcode(db.db) : 0;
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



using Binds = std::initializer_list<std::variant<std::string, int64_t>>;

// Binds the texts and numbers to the statement's parameters in order.
void BindAll(Statement& s, Binds binds) {
  int i = 1;
  for (const auto& b : binds) {
    if (const std::string* text = std::get_if<std::string>(&b)) {
      s.Bind(i++, *text);
    } else {
      s.Bind(i++, std::get<int64_t>(b));
    }
  }
}

// The id of the first row `sql` selects with `binds`; 0 when there is
// none.
bool SelectId(HostDb& db, const char* sql, Binds binds, int64_t* id,
              std::string* error) {
  *id = 0;
  Statement select(db, sql);
  if (select.s == nullptr) return Fail(db, error);
  BindAll(select, binds);
  const int rc = sqlite3_step(select.s);
  if (rc == SQLITE_ROW) *id = sqlite3_column_int64(select.s, 0);
  return rc == SQLITE_ROW || rc == SQLITE_DONE || Fail(db, error);
}

// Runs the one statement `sql` with `binds`.
bool Exec(HostDb& db, const char* sql, Binds binds, std::string* error) {
  Statement s(db, sql);
  if (s.s == nullptr) return Fail(db, error);
  BindAll(s, binds);
  return sqlite3_step(s.s) == SQLITE_DONE || Fail(db, error);
}

// The user `id`; false when there is none.
bool ReadUserById(HostDb& db, int64_t id, UserRow* out, std::string* error) {
  Statement select(db,
                   "SELECT id, name, level, expiry, password_hash, pending, "
                   "bbs, bbs_user FROM users WHERE id = ?");
  if (select.s == nullptr) return Fail(db, error);
  select.Bind(1, id);
  const int rc = sqlite3_step(select.s);
  if (rc == SQLITE_DONE) {
    if (error != nullptr) *error = "the user is no longer there";
    return false;
  }
  if (rc != SQLITE_ROW) return Fail(db, error);
  out->id = sqlite3_column_int64(select.s, 0);
  out->name = select.Text(1);
  out->level = sqlite3_column_int(select.s, 2);
  out->expiry = select.Text(3);
  out->password_hash = select.Text(4);
  out->pending = select.Text(5);
  out->bbs = select.Text(6);
  out->bbs_user = sqlite3_column_int64(select.s, 7);
  return true;
}

// The users table with its names unique per BBS (see kUsersByBbsNumber):
// rebuilt when it is the first one, in one transaction that another
// process opening the database at once waits for.
bool KeyUsersByBbsNumber(HostDb& db, std::string* error) {
  const auto first_form = [&db](bool* first) {
    Statement table(db,
                    "SELECT sql FROM sqlite_master WHERE type = 'table' AND "
                    "name = 'users'");
    if (table.s == nullptr) return false;
    const int rc = sqlite3_step(table.s);
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE;
    *first = table.Text(0).find("UNIQUE") != std::string::npos;
    return true;
  };
  bool first = false;
  if (!first_form(&first)) return Fail(db, error);
  if (first) {
    if (sqlite3_exec(db.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      return Fail(db, error);
    }
    bool still = false;
    if (!first_form(&still) ||
        (still && sqlite3_exec(db.db, kUsersByBbsNumber, nullptr, nullptr,
                               nullptr) != SQLITE_OK) ||
        sqlite3_exec(db.db, kUserIndexes, nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
      Fail(db, error);
      sqlite3_exec(db.db, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    return true;
  }
  if (sqlite3_exec(db.db, kUserIndexes, nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return Fail(db, error);
  }
  return true;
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
  // Nodes of a busy board write at the same moments (a purchase, an
  // activity line); each waits its turn rather than fail.
  sqlite3_busy_handler(db.db, WaitForTheLock, nullptr);
  // Also proves that the file is a database at all.
  char* message = nullptr;
  if (sqlite3_exec(db.db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = "cannot use the host database " + path + ": " +
             (message != nullptr ? message : "unknown error");
    sqlite3_free(message);
    CloseHostDb(db);
    return false;
  }
  for (const char* sql : kAddedColumns) {
    sqlite3_exec(db.db, sql, nullptr, nullptr, nullptr);
  }
  if (!KeyUsersByBbsNumber(db, error)) {
    *error = "cannot use the host database " + path + ": " + *error;
    CloseHostDb(db);
    return false;
  }
  // Made apart from the schema: on a full disk an older database without
  // it still opens (and keeps its spool until the table can be made).
  sqlite3_exec(db.db, kSpoolAppliedTable, nullptr, nullptr, nullptr);
  {
    Statement mode(db, "PRAGMA journal_mode");
    ChooseCommitSync(db, mode.s != nullptr && sqlite3_step(mode.s) == SQLITE_ROW &&
                             mode.Text(0) == "wal");
  }
  return true;
}

bool SetManyWriters(HostDb& db, bool many, std::string* error) {
  std::string now;
  {
    Statement mode(db, many ? "PRAGMA journal_mode=WAL"
                            : "PRAGMA journal_mode=DELETE");
    if (mode.s == nullptr || sqlite3_step(mode.s) != SQLITE_ROW) {
      return Fail(db, error);
    }
    now = mode.Text(0);
  }
  ChooseCommitSync(db, now == "wal");
  if (now != (many ? "wal" : "delete")) {
    if (error != nullptr) *error = "the journal mode stays " + now;
    return false;
  }
  return true;
}

void HostDbAfterFork() { sqlite3_randomness(0, nullptr); }

void CloseHostDb(HostDb& db) {
  ForgetWalNamed(db.db);
  if (db.db != nullptr) sqlite3_close(db.db);
  db.db = nullptr;
  platform::CloseFile(db.writer_queue);
  db.writer_queue = platform::kNoFile;
}

bool LoadOrCreateUser(HostDb& db, const std::string& name, UserRow* out,
                      std::string* error) {
  bool found = false;
  if (!FindUser(db, name, out, &found, error)) return false;
  if (found) return true;
  {
    QueuedWrite queued(db);
    // A caller's first visit, before their first screen: the row is made
    // whole, and on the disk with the visit's first synced commit (a row
    // lost before it is made again, the same, at the next visit).
    UndurableWrite undurable(db, "FULL");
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
  int64_t id = 0;
  if (!SelectId(db,
                "SELECT id FROM users WHERE name = ? AND bbs = '' AND "
                "bbs_user = 0",
                {name}, &id, error)) {
    return false;
  }
  if (id == 0) return true;
  if (!ReadUserById(db, id, out, error)) return false;
  *found = true;
  return true;
}

bool RegisterUser(HostDb& db, const std::string& name,
                  const std::string& password_hash, UserRow* out, bool* taken,
                  std::string* error) {
  *taken = false;
  QueuedWrite queued(db);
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
  QueuedWrite queued(db);
  Statement update(db, "UPDATE users SET password_hash = ? WHERE id = ?");
  if (update.s == nullptr) return Fail(db, error);
  update.Bind(1, password_hash);
  update.Bind(2, id);
  if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

int ExpiryOrder(const std::string& mmddyy) {
  if (mmddyy.size() != 8 || mmddyy[2] != '-' || mmddyy[5] != '-') return 0;
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const char a = mmddyy[i * 3];
    const char b = mmddyy[i * 3 + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
    parts[i] = (a - '0') * 10 + (b - '0');
  }
  const int month = parts[0], day = parts[1], yy = parts[2];
  const int year = yy > 80 ? 1900 + yy : 2000 + yy;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return 0;
  }
  return year * 10000 + month * 100 + day;
}

bool SaveUser(HostDb& db, UserRow* row, std::string* error, Stored* stored) {
  return AddMessageAndSaveUser(db, MessageRow(), row, error, stored);
}

namespace {

// A transaction that is rolled back unless committed; inside an open
// group (BeginGroup), a savepoint of the group's transaction.
class Transaction {
 public:
  explicit Transaction(HostDb& db) : db_(db), nested_(db.in_group) {
    if (!nested_) TakeQueue(db);
    open_ = sqlite3_exec(db.db, nested_ ? "SAVEPOINT write" : "BEGIN IMMEDIATE",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // A commit left the queue already (SyncAfterCommit); a commit that
  // wrote nothing, a rollback or a failed start leave it here.
  ~Transaction() {
    if (!nested_) LeaveQueue();
    if (!open_) return;
    if (nested_) {
      sqlite3_exec(db_.db, "ROLLBACK TO write", nullptr, nullptr, nullptr);
      sqlite3_exec(db_.db, "RELEASE write", nullptr, nullptr, nullptr);
    } else {
      sqlite3_exec(db_.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  bool open() const { return open_; }
  bool Commit() {
    if (!open_) return false;
    if (sqlite3_exec(db_.db, nested_ ? "RELEASE write" : "COMMIT", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
    open_ = false;
    return true;
  }

 private:
  HostDb& db_;
  const bool nested_;
  bool open_ = false;
};

// A row of a caller known by name only that a door caller's user number
// now names: one without a login (a login is another account) of this
// BBS or of none (rows from before user numbers were kept).
constexpr char kNamedRowOfCaller[] =
    "SELECT id FROM users WHERE bbs_user = 0 AND (bbs = ? OR bbs = '') AND "
    "name = ? AND (password_hash IS NULL OR password_hash = '') "
    "ORDER BY bbs = '', id LIMIT 1";

bool MergeUser(HostDb& db, UserRow* row, std::string* error) {
  int stored_level = 0;
  std::string stored_expiry;
  {
    Statement select(db, "SELECT level, expiry FROM users WHERE id = ?");
    if (select.s == nullptr) return Fail(db, error);
    select.Bind(1, row->id);
    const int rc = sqlite3_step(select.s);
    if (rc == SQLITE_DONE) {
      if (error != nullptr) *error = "the user is no longer there";
      return false;
    }
    if (rc != SQLITE_ROW) return Fail(db, error);
    stored_level = sqlite3_column_int(select.s, 0);
    stored_expiry = select.Text(1);
  }
  row->level = std::max(row->level, stored_level);
  if (ExpiryOrder(stored_expiry) > ExpiryOrder(row->expiry)) {
    row->expiry = stored_expiry;
  }
  Statement update(db, "UPDATE users SET level = ?, expiry = ? WHERE id = ?");
  if (update.s == nullptr) return Fail(db, error);
  update.Bind(1, static_cast<int64_t>(row->level));
  update.Bind(2, row->expiry);
  update.Bind(3, row->id);
  if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
  // A mark that the sysop gives this upgrade by hand comes with it.
  if (!row->mark_pending.empty()) {
    Statement mark(db, "UPDATE users SET pending = ? WHERE id = ?");
    if (mark.s == nullptr) return Fail(db, error);
    mark.Bind(1, row->mark_pending);
    mark.Bind(2, row->id);
    if (sqlite3_step(mark.s) != SQLITE_DONE) return Fail(db, error);
  }
  return true;
}

// A message's columns, in this order, as the statement's first seven
// parameters.
// Folds the row `from` into the row `into`: the higher level, the later
// expiry, a mark to give by hand and the later last visit; then `from` is
// gone.
bool FoldUser(HostDb& db, int64_t from, int64_t into, std::string* error) {
  UserRow a, b;
  if (!ReadUserById(db, from, &a, error) || !ReadUserById(db, into, &b, error)) {
    return false;
  }
  b.level = std::max(a.level, b.level);
  if (ExpiryOrder(a.expiry) > ExpiryOrder(b.expiry)) b.expiry = a.expiry;
  if (b.pending.empty()) b.pending = a.pending;
  return Exec(db,
              "UPDATE users SET level = ?, expiry = ?, pending = ?, "
              "last_visit = max(last_visit, (SELECT last_visit FROM users "
              "WHERE id = ?)) WHERE id = ?",
              {static_cast<int64_t>(b.level), b.expiry, b.pending, from, into},
              error) &&
         Exec(db, "DELETE FROM users WHERE id = ?", {from}, error);
}

void BindMessage(Statement& s, const MessageRow& row) {
  s.Bind(1, row.sender);
  s.Bind(2, row.recipient);
  s.Bind(3, row.subject);
  s.Bind(4, row.sent_at);
  s.Bind(5, JoinLines(row.lines));
  s.Bind(6, static_cast<int64_t>(row.node));
  s.Bind(7, row.caller);
}

// The order the message completes: the last of its orders that no
// message completes yet (its own visit's record is the last it appended),
// nullopt when none is open. *again when one of them is completed by a
// message of the same visit already: this one was stored before.
bool ChooseOrder(HostDb& db, const MessageRow& row,
                 std::optional<OrderRef>* open, bool* again,
                 std::string* error) {
  open->reset();
  *again = false;
  for (auto it = row.orders.rbegin(); it != row.orders.rend(); ++it) {
    Statement select(db, "SELECT visit FROM completions WHERE order_index = ?");
    if (select.s == nullptr) return Fail(db, error);
    select.Bind(1, it->index);
    const int rc = sqlite3_step(select.s);
    if (rc == SQLITE_DONE) {
      if (!open->has_value()) *open = *it;
      continue;
    }
    if (rc != SQLITE_ROW) return Fail(db, error);
    if (row.visit != 0 && sqlite3_column_int64(select.s, 0) == row.visit) {
      *again = true;
    }
  }
  return true;
}

// Stores the message; a purchase's message records the order it completes
// (see MessageRow::orders) with it, and is not stored again once its visit
// has completed one of them.
bool InsertMessage(HostDb& db, const MessageRow& row, std::string* error) {
  std::optional<OrderRef> completes;
  if (!row.orders.empty()) {
    bool again = false;
    if (!ChooseOrder(db, row, &completes, &again, error)) return false;
    if (again) return true;
  }
  Statement insert(db,
                   "INSERT INTO messages (sender, recipient, subject, "
                   "sent_at, body, node, caller, recovered) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  if (insert.s == nullptr) return Fail(db, error);
  BindMessage(insert, row);
  insert.Bind(8, static_cast<int64_t>(row.recovered ? 1 : 0));
  if (sqlite3_step(insert.s) != SQLITE_DONE) return Fail(db, error);
  if (!completes.has_value()) return true;
  Statement record(db,
                   "INSERT INTO completions (order_index, fingerprint, "
                   "message_id, visit, recovered) VALUES (?, ?, ?, ?, ?)");
  if (record.s == nullptr) return Fail(db, error);
  record.Bind(1, completes->index);
  record.Bind(2, completes->fingerprint);
  record.Bind(3, static_cast<int64_t>(sqlite3_last_insert_rowid(db.db)));
  record.Bind(4, row.visit);
  record.Bind(5, static_cast<int64_t>(row.recovered ? 1 : 0));
  if (sqlite3_step(record.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

}  // namespace

namespace {

bool WriteMessageAndUser(HostDb& db, const MessageRow& row, UserRow* user,
                         std::string* error) {
  const bool with_message = !row.sender.empty() || !row.lines.empty();
  db.last_error = 0;
  Transaction t(db);
  if (!t.open()) return Fail(db, error);
  if (with_message && !InsertMessage(db, row, error)) return false;
  if (user != nullptr && !MergeUser(db, user, error)) return false;
  if (!t.Commit()) return Fail(db, error);
  return true;
}

// After a failed write: true when the database could not take it (full,
// read only, an I/O fault, locked past the wait) and a spool is attached.
bool SpoolTakes(HostDb& db) {
  const int code = db.last_error & 0xff;
  const bool write_fault = code == SQLITE_FULL || code == SQLITE_IOERR ||
                           code == SQLITE_READONLY || code == SQLITE_CANTOPEN ||
                           code == SQLITE_BUSY || code == SQLITE_LOCKED;
  return !db.spool_path.empty() && write_fault;
}

// One entry of the spool, read and checked.
struct SpoolEntry {
  bool is_user = false;
  std::string name;  // a user entry's caller
  UserRow user;      // its level and expiry
  MessageRow message;
  bool is_visit = false;
  VisitRow visit;
};

// Writes the visit's row (its id into row->id) and notes the caller's
// last visit, inside the caller's transaction.
bool InsertVisit(HostDb& db, VisitRow* row, std::string* error) {
  Statement insert(db,
                   "INSERT INTO visits (user_id, caller, way, pid, pid_start, "
                   "orders_at_start, level, expiry, pending, one_order, since, "
                   "salt, names) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (insert.s == nullptr) return Fail(db, error);
  insert.Bind(1, row->user_id);
  insert.Bind(2, row->caller);
  insert.Bind(3, row->way);
  insert.Bind(4, row->pid);
  insert.Bind(5, row->pid_start);
  insert.Bind(6, row->orders_at_start);
  insert.Bind(7, static_cast<int64_t>(row->level));
  insert.Bind(8, row->expiry);
  insert.Bind(9, row->pending);
  insert.Bind(10, static_cast<int64_t>(row->one_order ? 1 : 0));
  insert.Bind(11, row->since);
  insert.Bind(12, static_cast<int64_t>(row->salt));
  insert.Bind(13, NamesText(row->names));
  if (sqlite3_step(insert.s) != SQLITE_DONE) return Fail(db, error);
  row->id = sqlite3_last_insert_rowid(db.db);
  if (!row->caller.empty()) {
    Statement update(db, "UPDATE users SET last_visit = ? WHERE id = ?");
    if (update.s == nullptr) return Fail(db, error);
    update.Bind(1, row->since);
    update.Bind(2, row->user_id);
    if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
  }
  return true;
}

// Reads the fields of a spool line: false with *why for a line that is no
// entry or carries a value no write of this host has.
bool ReadSpoolEntry(const std::vector<std::string>& f, SpoolEntry* e,
                    std::string* why) {
  int64_t number = 0;
  if (!f.empty() && f[0] == kVisitTag) {
    e->is_visit = true;
    return ReadVisitEntry(f, &e->visit, why);
  }
  if (f.size() >= 2 && f[0] == kUserById) {
    if (!ParseInt64(f[1], &number) || number <= 0) {
      *why = "the user id is no id";
      return false;
    }
    // The rest as a line "U".
    std::vector<std::string> rest(f.begin() + 1, f.end());
    rest[0] = "U";
    if (!ReadSpoolEntry(rest, e, why)) return false;
    e->user.id = number;
    return true;
  }
  // A fifth field: the mark that the sysop gives the upgrade by hand.
  if ((f.size() == 4 || f.size() == 5) && f[0] == "U") {
    if (!ParseInt64(f[2], &number)) {
      *why = "the level is no number";
      return false;
    }
    *why = UserValuesFault(number, f[3]);
    if (why->empty() && (f[1].empty() || f[1].size() > kMaxShortText)) {
      *why = "the name is empty or too long";
    }
    if (!why->empty()) return false;
    e->is_user = true;
    e->name = f[1];
    e->user.level = static_cast<int>(number);
    e->user.expiry = f[3];
    if (f.size() == 5) e->user.mark_pending = f[4];
    return true;
  }
  // Spools written before messages named their caller have 7 fields,
  // before they named the orders they complete 8.
  if (f.size() >= 7 && f.size() <= 10 && f[0] == "M") {
    if (f.size() == 10 && f[9] != kRecoveredTag) {
      *why = "the message's last field is no mark";
      return false;
    }
    if (!ParseInt64(f[6], &number)) {
      *why = "the node is no number";
      return false;
    }
    MessageRow& m = e->message;
    m.sender = f[1];
    m.recipient = f[2];
    m.subject = f[3];
    m.sent_at = f[4];
    if (f.size() >= 8) m.caller = f[7];
    m.recovered = f.size() == 10;
    if (f.size() >= 9 && !ParseOrdersText(f[8], &m)) {
      *why = "the orders it completes are no list of orders";
      return false;
    }
    *why = MessageFault(m, number, f[5].size());
    if (!why->empty()) return false;
    m.lines = SplitLines(f[5]);
    m.node = static_cast<int>(number);
    return true;
  }
  *why = "not an entry";
  return false;
}

// Whether the entry `id` is stored; false (with *error) when that cannot
// be read.
bool EntryApplied(HostDb& db, const std::string& id, bool* applied,
                  std::string* error) {
  Statement select(db, "SELECT 1 FROM spool_applied WHERE id = ?");
  if (select.s == nullptr) return Fail(db, error);
  select.Bind(1, id);
  const int rc = sqlite3_step(select.s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(db, error);
  *applied = rc == SQLITE_ROW;
  return true;
}

bool NoteEntryApplied(HostDb& db, const std::string& id, std::string* error) {
  Statement insert(db, "INSERT OR IGNORE INTO spool_applied (id) VALUES (?)");
  if (insert.s == nullptr) return Fail(db, error);
  insert.Bind(1, id);
  if (sqlite3_step(insert.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

// The ids of stored entries that `lines` no longer hold are needed no
// more: the spool that held them was emptied (and synced) since. Called
// under the spool's lock with all it holds, so no entry of another
// process is between its commit and the spool's emptying.
bool ForgetAppliedBeyond(HostDb& db, const std::vector<std::string>& lines,
                         std::string* error) {
  std::set<std::string> kept;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = SplitFields(line);
    if (f.size() >= 2 && f[0] == kEntryIdTag) kept.insert(f[1]);
  }
  std::vector<std::string> stale;
  {
    Statement select(db, "SELECT id FROM spool_applied");
    if (select.s == nullptr) return Fail(db, error);
    int rc;
    while ((rc = sqlite3_step(select.s)) == SQLITE_ROW) {
      std::string id = select.Text(0);
      if (kept.count(id) == 0) stale.push_back(std::move(id));
    }
    if (rc != SQLITE_DONE) return Fail(db, error);
  }
  for (const std::string& id : stale) {
    Statement remove(db, "DELETE FROM spool_applied WHERE id = ?");
    if (remove.s == nullptr) return Fail(db, error);
    remove.Bind(1, id);
    if (sqlite3_step(remove.s) != SQLITE_DONE) return Fail(db, error);
  }
  return true;
}

// Applies spool lines to the database, inside the caller's transaction.
// *applied counts the entries stored, *before those whose id says they
// were stored already (and are not again); each line that is none (or
// carries a value no write has) is never applied, and goes into *refused
// with the reason. False (with *error) when the database refused one.
bool ApplySpoolLines(HostDb& db, const std::vector<std::string>& lines,
                     size_t* applied, size_t* before,
                     std::vector<std::string>* refused, std::string* error) {
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::vector<std::string> fields = SplitFields(line);
    std::string id;
    if (!fields.empty() && fields[0] == kEntryIdTag) {
      if (fields.size() < 3 || !IsEntryId(fields[1])) {
        refused->push_back("the entry's id is no id");
        continue;
      }
      id = fields[1];
      fields.erase(fields.begin(), fields.begin() + 2);
    }
    SpoolEntry e;
    std::string why;
    if (!ReadSpoolEntry(fields, &e, &why)) {
      refused->push_back(why);
      continue;
    }
    if (!id.empty()) {
      bool stored = false;
      if (!EntryApplied(db, id, &stored, error)) return false;
      if (stored) {
        ++*before;
        continue;
      }
      if (!NoteEntryApplied(db, id, error)) return false;
    }
    if (e.is_visit) {
      // Its caller's row as the visit named it; the web's row names none.
      int64_t user = 0;
      if (e.visit.user_id != 0 &&
          !SelectId(db, "SELECT id FROM users WHERE id = ? AND name = ?",
                    {e.visit.user_id, e.visit.caller}, &user, error)) {
        return false;
      }
      if (e.visit.user_id != 0 && user == 0) {
        refused->push_back("no user of the visit's id and name");
        continue;
      }
      if (!InsertVisit(db, &e.visit, error)) return false;
    } else if (e.is_user) {
      UserRow row;
      bool found = false;
      if (e.user.id > 0) {
        if (!SelectId(db, "SELECT id FROM users WHERE id = ? AND name = ?",
                      {e.user.id, e.name}, &row.id, error)) {
          return false;
        }
        found = row.id != 0;
      } else if (!FindUser(db, e.name, &row, &found, error)) {
        return false;
      }
      if (!found) {
        refused->push_back(e.user.id > 0 ? "no user of that id and name"
                                         : "no user of that name");
        continue;
      }
      row.level = e.user.level;
      row.expiry = e.user.expiry;
      row.mark_pending = e.user.mark_pending;
      if (!MergeUser(db, &row, error)) return false;
    } else if (!InsertMessage(db, e.message, error)) {
      return false;
    }
    ++*applied;
  }
  return true;
}

}  // namespace

std::string HeldLines(const HostDb& db) {
  std::string lines;
  for (const std::string& entry : db.held) lines += entry;
  return lines;
}

bool RetryHeld(HostDb& db, std::string* notice) {
  if (notice != nullptr) notice->clear();
  if (db.held.empty()) return true;
  // Inside a group they would be stored only by its commit: they wait for
  // a try of their own.
  if (db.in_group) return false;
  const size_t count = db.held.size();
  const std::string lines = HeldLines(db);
  std::string error;
  size_t applied = 0, before = 0;
  std::vector<std::string> refused;
  bool stored = false;
  {
    Transaction t(db);
    stored = t.open() &&
             ApplySpoolLines(db, SplitLines(lines), &applied, &before,
                             &refused, &error) &&
             t.Commit();
  }
  std::string where;
  if (stored) {
    where = "are now stored";
  } else if (!db.spool_path.empty() &&
             WriteSpool(db.spool_path, lines, &error)) {
    ++db.spooled;
    where = "are now kept in " + db.spool_path + " until the next start";
  } else {
    return false;
  }
  db.held.clear();
  if (notice != nullptr) {
    *notice = std::to_string(count) + " writes held in memory " + where;
  }
  return true;
}

bool StoreWrites(HostDb& db, std::vector<PendingWrite>* writes,
                 const std::vector<NodeActivity>& activities, int wait_ms,
                 std::string* error) {
  db.last_error = 0;
  // Only node-table lines: they need not wait for the disk.
  unsynced_commit = writes->empty();
  const int wait_before = lock_wait_ms;
  lock_wait_ms = std::min(wait_ms, kLockWaitMs);
  struct Restore {
    int wait;
    ~Restore() {
      unsynced_commit = false;
      lock_wait_ms = wait;
    }
  } restore{wait_before};
  Transaction t(db);
  if (!t.open()) return Fail(db, error);
  for (PendingWrite& w : *writes) {
    if (w.with_message && !InsertMessage(db, w.message, error)) return false;
    if (w.with_user && !MergeUser(db, &w.user, error)) return false;
    if (w.with_names) {
      Statement update(db,
                       "UPDATE visits SET names = ? WHERE id = ? AND "
                       "(? = 0 OR pid = ?)");
      if (update.s == nullptr) return Fail(db, error);
      update.Bind(1, NamesText(w.names));
      update.Bind(2, w.visit);
      update.Bind(3, w.pid);
      update.Bind(4, w.pid);
      if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
      w.with_names = sqlite3_changes(db.db) > 0;
    }
  }
  for (const NodeActivity& a : activities) {
    Statement update(
        db, "UPDATE nodes SET activity = ? WHERE node = ? AND pid = ?");
    if (update.s == nullptr) return Fail(db, error);
    update.Bind(1, a.activity);
    update.Bind(2, static_cast<int64_t>(a.node));
    update.Bind(3, a.pid);
    if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
  }
  if (!t.Commit()) return Fail(db, error);
  return true;
}

bool MessageStored(HostDb& db, const MessageRow& row, bool* found,
                   std::string* error) {
  *found = false;
  Statement select(db,
                   "SELECT 1 FROM messages WHERE sender = ? AND recipient = ? "
                   "AND subject = ? AND sent_at = ? AND body = ? AND node = ? "
                   "AND caller = ?");
  if (select.s == nullptr) return Fail(db, error);
  BindMessage(select, row);
  const int rc = sqlite3_step(select.s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(db, error);
  *found = rc == SQLITE_ROW;
  return true;
}

namespace {

// Hands the write to the connection's delegate: true when it is stored
// (*user then holds the stored values), false when the connection has to
// write it (all of it, or with `*message_stored` only the user).
bool StoredByDelegate(HostDb& db, const MessageRow& row, UserRow* user,
                      bool* message_stored) {
  *message_stored = false;
  const bool with_message = !row.sender.empty() || !row.lines.empty();
  std::string answer;
  const WriteDelegate::Outcome outcome = db.delegate->Store(
      WriteText(with_message ? &row : nullptr, user), &answer);
  if (outcome == WriteDelegate::Outcome::kStored &&
      ParseStoredAnswer(answer, user)) {
    return true;
  }
  // Written or not, the delegate is no help from here on.
  if (outcome != WriteDelegate::Outcome::kRefused) db.delegate = nullptr;
  if (outcome == WriteDelegate::Outcome::kRefused || !with_message) {
    return false;
  }
  // It may have stored the message before it went: never twice. A user's
  // save is merged, so doing it again does no harm.
  bool found = false;
  std::string ignored;
  if (MessageStored(db, row, &found, &ignored) && found) {
    *message_stored = true;
  }
  return false;
}

}  // namespace

bool AddMessageAndSaveUser(HostDb& db, const MessageRow& row, UserRow* user,
                           std::string* error, Stored* stored) {
  Stored kept = Stored::kInDatabase;
  if (stored == nullptr) stored = &kept;
  *stored = Stored::kInDatabase;
  // Earlier writes first: a write that was held stays before this one.
  RetryHeld(db, nullptr);
  if (db.delegate != nullptr && db.held.empty() && !db.in_group) {
    bool message_stored = false;
    if (StoredByDelegate(db, row, user, &message_stored)) return true;
    if (message_stored) {
      if (user == nullptr) return true;
      return AddMessageAndSaveUser(db, MessageRow(), user, error, stored);
    }
  }
  if (db.held.empty() && WriteMessageAndUser(db, row, user, error)) {
    // Kept until the group's commit says where the write went; once a
    // failed write has rolled the group back, a write commits on its own.
    if (db.in_group && sqlite3_get_autocommit(db.db) == 0) {
      if (!row.sender.empty() || !row.lines.empty()) {
        db.group_spool += SpoolMessageLine(row);
      }
      if (user != nullptr) db.group_spool += SpoolUserLine(*user);
      ++db.group_entries;
    }
    return true;
  }
  if (!db.held.empty() && error != nullptr) {
    *error = "earlier writes are still held in memory";
  } else if (!SpoolTakes(db)) {
    return false;
  }
  std::string lines;
  if (!row.sender.empty() || !row.lines.empty()) lines += SpoolMessageLine(row);
  if (user != nullptr) lines += SpoolUserLine(*user);
  // Both lines in one write: both are kept or neither.
  std::string spool_error;
  if (db.held.empty() && WriteSpool(db.spool_path, lines, &spool_error)) {
    ++db.spooled;
    *stored = Stored::kInSpool;
    return true;
  }
  if (error != nullptr && !spool_error.empty()) *error += "; " + spool_error;
  db.held.push_back(lines);
  *stored = Stored::kInMemory;
  return true;
}

bool BeginGroup(HostDb& db, std::string* error) {
  db.group_spool.clear();
  db.group_entries = 0;
  db.last_error = 0;
  if (sqlite3_exec(db.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return Fail(db, error);
  }
  db.in_group = true;
  return true;
}

bool CommitGroup(HostDb& db, std::string* error, Stored* stored) {
  if (stored != nullptr) *stored = Stored::kInDatabase;
  db.in_group = false;
  db.last_error = 0;
  std::string lines;
  lines.swap(db.group_spool);
  const int entries = db.group_entries;
  db.group_entries = 0;
  // A write that failed on a full disk or an I/O fault may have rolled the
  // whole group back already.
  const bool lost = sqlite3_get_autocommit(db.db) != 0;
  if (!lost &&
      sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
    return true;
  }
  if (!lost) {
    Fail(db, error);
    sqlite3_exec(db.db, "ROLLBACK", nullptr, nullptr, nullptr);
  } else if (error != nullptr) {
    *error = "a write of the group failed";
  }
  // Only node activity lines were in it: nothing to keep.
  if (lines.empty()) return true;
  if (!lost && !SpoolTakes(db)) return false;
  // As each write would have gone on its own: the group's entries in one
  // write to the spool (all kept or none), else held in memory.
  std::string spool_error;
  if (!db.spool_path.empty() &&
      WriteSpool(db.spool_path, lines, &spool_error)) {
    db.spooled += entries;
    if (stored != nullptr) *stored = Stored::kInSpool;
    return true;
  }
  if (error != nullptr && !spool_error.empty()) *error += "; " + spool_error;
  db.held.push_back(lines);
  if (stored != nullptr) *stored = Stored::kInMemory;
  return true;
}

void AttachSpool(HostDb& db, const std::string& spool_path,
                 std::string* notice) {
  db.spool_path = spool_path;
  db.spool_waiting = false;
  notice->clear();
  bool held = false;
  size_t lines = 0, applied = 0, before = 0, cut = 0;
  std::vector<std::string> refused;
  std::string error;
  const bool taken = TakeSpool(
      spool_path,
      [&](const std::vector<std::string>& entries) {
        held = true;
        lines = entries.size();
        applied = before = 0;
        refused.clear();
        // Committed (and on the disk) before TakeSpool empties the spool.
        Transaction t(db);
        if (t.open() && ForgetAppliedBeyond(db, entries, &error) &&
            ApplySpoolLines(db, entries, &applied, &before, &refused,
                            &error) &&
            t.Commit()) {
          return true;
        }
        // The reason now: the rollback as `t` goes resets SQLite's own.
        if (error.empty()) Fail(db, &error);
        return false;
      },
      &cut, &error);
  if (!taken && held) {
    db.spool_waiting = true;
    *notice = std::to_string(lines) + " writes kept in " + spool_path +
              " still wait: the host database cannot take them (" + error +
              ")";
  } else if (!taken) {
    *notice = error;
  } else if (held && applied == 0 && before > 0) {
    // An earlier start stored them and was cut short before it emptied
    // the spool.
    *notice = std::to_string(before) + " writes kept in " + spool_path +
              " were stored already and are not stored again";
  } else if (held) {
    *notice = std::to_string(applied) +
              " writes kept while the host database could not be written "
              "(from " + spool_path + ") are now stored";
    if (before > 0) {
      *notice += "; " + std::to_string(before) +
                 " were stored already and are not again";
    }
  }
  if (taken && held && refused.size() + cut > 0) {
    *notice += "; " + std::to_string(refused.size() + cut) +
               " could not be read and are not applied";
    // Each reason once: a damaged spool may repeat one many times.
    if (cut > 0) refused.push_back("a line cut short");
    std::sort(refused.begin(), refused.end());
    refused.erase(std::unique(refused.begin(), refused.end()), refused.end());
    constexpr size_t kShownReasons = 10;
    std::string reasons;
    for (size_t i = 0; i < refused.size() && i < kShownReasons; ++i) {
      reasons += (i == 0 ? "" : "; ") + refused[i];
    }
    if (refused.size() > kShownReasons) reasons += "; ...";
    *notice += " (" + reasons + ")";
  }
  // The room for the next time the disk fills up.
  std::string reserve_error;
  if (!ReserveSpool(spool_path, kSpoolReserve, &reserve_error)) {
    if (!notice->empty()) *notice += "; ";
    *notice += reserve_error +
               ": a write the host database cannot take is held in memory only";
  }
}

bool LoadOrCreateDoorUser(HostDb& db, const DoorCaller& caller, UserRow* out,
                          std::string* error) {
  int64_t id = 0;
  if (caller.number > 0) {
    constexpr char kByNumber[] =
        "SELECT id FROM users WHERE bbs = ? AND bbs_user = ?";
    int64_t named = 0;
    if (!SelectId(db, kByNumber, {caller.bbs, caller.number}, &id, error) ||
        !SelectId(db, kNamedRowOfCaller, {caller.bbs, caller.name}, &named,
                  error)) {
      return false;
    }
    if (id == 0 || named != 0) {
      // The caller's first visit by number, or a row of theirs from before:
      // in one transaction, as another node may do the same. Before the
      // first screen, so not waited for (as in LoadOrCreateUser): done
      // again, the same, should a power cut undo it.
      UndurableWrite undurable(db, "FULL");
      Transaction t(db);
      if (!t.open()) return Fail(db, error);
      if (!SelectId(db, kByNumber, {caller.bbs, caller.number}, &id, error) ||
          !SelectId(db, kNamedRowOfCaller, {caller.bbs, caller.name}, &named,
                    error)) {
        return false;
      }
      if (id == 0 && named != 0) {
        if (!Exec(db, "UPDATE users SET bbs = ?, bbs_user = ? WHERE id = ?",
                  {caller.bbs, caller.number, named}, error)) {
          return false;
        }
        id = named;
      } else if (id != 0 && named != 0) {
        if (!FoldUser(db, named, id, error)) return false;
      } else if (id == 0) {
        if (!Exec(db,
                  "INSERT INTO users (name, level, expiry, bbs, bbs_user) "
                  "VALUES (?, ?, '', ?, ?)",
                  {caller.name, static_cast<int64_t>(kNewUserLevel),
                   caller.bbs, caller.number},
                  error)) {
          return false;
        }
        id = sqlite3_last_insert_rowid(db.db);
      }
      if (!t.Commit()) return Fail(db, error);
    }
    return ReadUserById(db, id, out, error);
  }
  // Known by name: this BBS's row of that name (one of a user number
  // too), else one from before rows were kept per BBS, else a new one.
  if (!SelectId(db,
                "SELECT id FROM users WHERE bbs = ? AND name = ? ORDER BY "
                "bbs_user = 0, id LIMIT 1",
                {caller.bbs, caller.name}, &id, error)) {
    return false;
  }
  if (id == 0 && !caller.bbs.empty() &&
      !SelectId(db,
                "SELECT id FROM users WHERE bbs = '' AND bbs_user = 0 AND "
                "name = ?",
                {caller.name}, &id, error)) {
    return false;
  }
  if (id == 0) {
    QueuedWrite queued(db);
    UndurableWrite undurable(db, "FULL");  // as above
    if (!Exec(db,
              "INSERT OR IGNORE INTO users (name, level, expiry, bbs) "
              "VALUES (?, ?, '', ?)",
              {caller.name, static_cast<int64_t>(kNewUserLevel), caller.bbs},
              error) ||
        !SelectId(db,
                  "SELECT id FROM users WHERE bbs = ? AND bbs_user = 0 AND "
                  "name = ?",
                  {caller.bbs, caller.name}, &id, error)) {
      return false;
    }
    if (id == 0) {
      if (error != nullptr) *error = "the new user could not be read back";
      return false;
    }
  }
  return ReadUserById(db, id, out, error);
}

bool SetUserPending(HostDb& db, int64_t id, const std::string& pending,
                    std::string* error) {
  QueuedWrite queued(db);
  Statement update(db, "UPDATE users SET pending = ? WHERE id = ?");
  if (update.s == nullptr) return Fail(db, error);
  update.Bind(1, pending);
  update.Bind(2, id);
  if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

bool ListUsers(HostDb& db, std::vector<UserRow>* out, std::string* error) {
  Statement select(db,
                   "SELECT id, name, level, expiry, pending, last_visit, bbs, "
                   "bbs_user FROM users ORDER BY name, bbs, bbs_user");
  if (select.s == nullptr) return Fail(db, error);
  out->clear();
  int rc;
  while ((rc = sqlite3_step(select.s)) == SQLITE_ROW) {
    UserRow row;
    row.id = sqlite3_column_int64(select.s, 0);
    row.name = select.Text(1);
    row.level = sqlite3_column_int(select.s, 2);
    row.expiry = select.Text(3);
    row.pending = select.Text(4);
    row.last_visit = select.Text(5);
    row.bbs = select.Text(6);
    row.bbs_user = sqlite3_column_int64(select.s, 7);
    out->push_back(row);
  }
  return rc == SQLITE_DONE || Fail(db, error);
}

bool AddMessage(HostDb& db, const MessageRow& row, std::string* error,
                Stored* stored) {
  return AddMessageAndSaveUser(db, row, nullptr, error, stored);
}

bool ListMessages(HostDb& db, std::vector<MessageRow>* out,
                  std::string* error) {
  Statement select(db,
                   "SELECT id, sender, recipient, subject, sent_at, body, "
                   "node, caller FROM messages ORDER BY id");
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
    row.node = sqlite3_column_int(select.s, 6);
    row.caller = select.Text(7);
    out->push_back(row);
  }
  return rc == SQLITE_DONE || Fail(db, error);
}

std::string DbTimeText() {
  platform::LocalTime t = platform::Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year,
                t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

bool ClaimNode(HostDb& db, const NodeRow& row, bool* user_busy,
               std::string* error) {
  *user_busy = false;
  NodeTableWrite unsynced(db);
  Transaction t(db);
  if (!t.open()) return Fail(db, error);
  {
    // Rows of processes that ended without freeing their node (killed).
    std::vector<int64_t> stale;
    Statement select(db, "SELECT node, pid FROM nodes");
    if (select.s == nullptr) return Fail(db, error);
    while (sqlite3_step(select.s) == SQLITE_ROW) {
      const int64_t pid = sqlite3_column_int64(select.s, 1);
      if (!platform::ProcessAlive(pid)) {
        stale.push_back(sqlite3_column_int64(select.s, 0));
      }
    }
    for (int64_t node : stale) {
      Statement remove(db, "DELETE FROM nodes WHERE node = ?");
      remove.Bind(1, node);
      if (sqlite3_step(remove.s) != SQLITE_DONE) return Fail(db, error);
    }
  }
  {
    Statement busy(db, "SELECT 1 FROM nodes WHERE user = ? AND node != ?");
    if (busy.s == nullptr) return Fail(db, error);
    busy.Bind(1, row.user);
    busy.Bind(2, static_cast<int64_t>(row.node));
    const int rc = sqlite3_step(busy.s);
    if (rc == SQLITE_ROW) {
      *user_busy = true;
      return true;
    }
    if (rc != SQLITE_DONE) return Fail(db, error);
  }
  Statement insert(db,
                   "INSERT OR REPLACE INTO nodes (node, pid, user, address, "
                   "since, activity) VALUES (?, ?, ?, ?, ?, ?)");
  if (insert.s == nullptr) return Fail(db, error);
  insert.Bind(1, static_cast<int64_t>(row.node));
  insert.Bind(2, row.pid);
  insert.Bind(3, row.user);
  insert.Bind(4, row.address);
  insert.Bind(5, row.since);
  insert.Bind(6, row.activity);
  if (sqlite3_step(insert.s) != SQLITE_DONE) return Fail(db, error);
  if (!t.Commit()) return Fail(db, error);
  return true;
}

bool SetNodeActivity(HostDb& db, int node, const std::string& activity,
                     std::string* error) {
  if (db.delegate != nullptr) {
    db.delegate->SetActivity(activity);
    return true;
  }
  QueuedWrite queued(db);
  NodeTableWrite unsynced(db);
  Statement update(db, "UPDATE nodes SET activity = ? WHERE node = ?");
  if (update.s == nullptr) return Fail(db, error);
  update.Bind(1, activity);
  update.Bind(2, static_cast<int64_t>(node));
  if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

bool ReleaseNode(HostDb& db, int node, int64_t pid, std::string* error) {
  QueuedWrite queued(db);
  NodeTableWrite unsynced(db);
  Statement remove(db, pid > 0
                           ? "DELETE FROM nodes WHERE node = ? AND pid = ?"
                           : "DELETE FROM nodes WHERE node = ?");
  if (remove.s == nullptr) return Fail(db, error);
  remove.Bind(1, static_cast<int64_t>(node));
  if (pid > 0) remove.Bind(2, pid);
  if (sqlite3_step(remove.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

bool ClearNodes(HostDb& db, std::string* error) {
  if (sqlite3_exec(db.db, "DELETE FROM nodes", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return Fail(db, error);
  }
  return true;
}

bool ListNodes(HostDb& db, std::vector<NodeRow>* out, std::string* error) {
  Statement select(db,
                   "SELECT node, pid, user, address, since, activity FROM "
                   "nodes ORDER BY node");
  if (select.s == nullptr) return Fail(db, error);
  out->clear();
  int rc;
  while ((rc = sqlite3_step(select.s)) == SQLITE_ROW) {
    NodeRow row;
    row.node = sqlite3_column_int(select.s, 0);
    row.pid = sqlite3_column_int64(select.s, 1);
    row.user = select.Text(2);
    row.address = select.Text(3);
    row.since = select.Text(4);
    row.activity = select.Text(5);
    out->push_back(row);
  }
  return rc == SQLITE_DONE || Fail(db, error);
}

bool SetLastVisit(HostDb& db, const std::string& name, const std::string& when,
                  std::string* error) {
  QueuedWrite queued(db);
  // Written before the caller's first screen, and only for the sysop's
  // list of callers: no wait for the folder's sync (or, with the
  // write-ahead log, for any).
  UndurableWrite undurable(db, "FULL");
  Statement update(db,
                   "UPDATE users SET last_visit = ? WHERE name = ? AND bbs = '' "
                   "AND bbs_user = 0");
  if (update.s == nullptr) return Fail(db, error);
  update.Bind(1, when);
  update.Bind(2, name);
  if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

bool SetLastVisitOf(HostDb& db, int64_t id, const std::string& when,
                    std::string* error) {
  QueuedWrite queued(db);
  UndurableWrite undurable(db, "FULL");  // as SetLastVisit
  Statement update(db, "UPDATE users SET last_visit = ? WHERE id = ?");
  if (update.s == nullptr) return Fail(db, error);
  update.Bind(1, when);
  update.Bind(2, id);
  if (sqlite3_step(update.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

bool SetSysop(HostDb& db, const std::string& name,
              const std::string& password_hash, bool* added,
              std::string* error) {
  QueuedWrite queued(db);
  Statement select(db, "SELECT 1 FROM sysops WHERE name = ?");
  if (select.s == nullptr) return Fail(db, error);
  select.Bind(1, name);
  const int rc = sqlite3_step(select.s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(db, error);
  *added = rc == SQLITE_DONE;
  Statement write(db, *added ? "INSERT INTO sysops (password_hash, name) "
                               "VALUES (?, ?)"
                             : "UPDATE sysops SET password_hash = ? "
                               "WHERE name = ?");
  if (write.s == nullptr) return Fail(db, error);
  write.Bind(1, password_hash);
  write.Bind(2, name);
  if (sqlite3_step(write.s) != SQLITE_DONE) return Fail(db, error);
  return true;
}

bool RemoveSysop(HostDb& db, const std::string& name, bool* found,
                 std::string* error) {
  QueuedWrite queued(db);
  Statement remove(db, "DELETE FROM sysops WHERE name = ?");
  if (remove.s == nullptr) return Fail(db, error);
  remove.Bind(1, name);
  if (sqlite3_step(remove.s) != SQLITE_DONE) return Fail(db, error);
  *found = sqlite3_changes(db.db) > 0;
  return true;
}

bool FindSysop(HostDb& db, const std::string& name, SysopRow* out,
               bool* found, std::string* error) {
  Statement select(db,
                   "SELECT id, name, password_hash FROM sysops WHERE name = ?");
  if (select.s == nullptr) return Fail(db, error);
  select.Bind(1, name);
  const int rc = sqlite3_step(select.s);
  *found = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW) {
    out->id = sqlite3_column_int64(select.s, 0);
    out->name = select.Text(1);
    out->password_hash = select.Text(2);
    return true;
  }
  return rc == SQLITE_DONE || Fail(db, error);
}

bool CountSysops(HostDb& db, int64_t* count, std::string* error) {
  Statement select(db, "SELECT COUNT(*) FROM sysops");
  if (select.s == nullptr || sqlite3_step(select.s) != SQLITE_ROW) {
    return Fail(db, error);
  }
  *count = sqlite3_column_int64(select.s, 0);
  return true;
}

// The visits, the completions and the recovery of orders left by a visit
// that was cut off.

namespace {

bool ReadStoreValue(HostDb& db, const char* key, std::optional<int64_t>* out,
                    std::string* error) {
  out->reset();
  Statement select(db, "SELECT value FROM store_state WHERE key = ?");
  if (select.s == nullptr) return Fail(db, error);
  select.Bind(1, std::string(key));
  const int rc = sqlite3_step(select.s);
  if (rc == SQLITE_ROW) *out = sqlite3_column_int64(select.s, 0);
  return rc == SQLITE_ROW || rc == SQLITE_DONE || Fail(db, error);
}

bool WriteStoreValue(HostDb& db, const char* key, int64_t value,
                     std::string* error) {
  Statement write(db,
                  "INSERT OR REPLACE INTO store_state (key, value) "
                  "VALUES (?, ?)");
  if (write.s == nullptr) return Fail(db, error);
  write.Bind(1, std::string(key));
  write.Bind(2, value);
  return sqlite3_step(write.s) == SQLITE_DONE || Fail(db, error);
}

const char kRecoveredLine[] =
    "(completed by the host at a later start: the visit was cut off before "
    "it stored this purchase)";

// The orders below it count as completed: those there before the
// completions were kept, and those every later start has decided.
constexpr char kOrdersDecidedBelow[] = "orders_decided_below";

bool DeleteVisit(HostDb& db, int64_t id, std::string* error) {
  Statement remove(db, "DELETE FROM visits WHERE id = ?");
  if (remove.s == nullptr) return Fail(db, error);
  remove.Bind(1, id);
  return sqlite3_step(remove.s) == SQLITE_DONE || Fail(db, error);
}

}  // namespace

uint64_t NameDigest(uint64_t salt, std::string_view name) {
  // FNV-1a over the salt's eight bytes and the name, then a final mix so
  // that names that differ in their last byte differ in every bit.
  uint64_t h = 14695981039346656037ull;
  const auto add = [&h](uint8_t byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (int i = 0; i < 8; ++i) add(static_cast<uint8_t>(salt >> (8 * i)));
  for (char c : name) add(static_cast<uint8_t>(c));
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

bool VisitHoldsNames(const VisitRow& visit,
                     const std::vector<std::string>& names) {
  if (visit.names.empty()) return false;
  for (const std::string& name : names) {
    if (std::find(visit.names.begin(), visit.names.end(),
                  NameDigest(visit.salt, name)) == visit.names.end()) {
      return false;
    }
  }
  return true;
}

namespace {

// The names' write waits a second at most for the lock: the caller's
// answer waits on it, and a database held for long (a sysop's tool, a
// stuck writer) must not hold up the purchase, which goes on without.
int WaitBrieflyForTheLock(void*, int count) {
  if (count >= 500) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return 1;
}

}  // namespace

bool SetVisitNames(HostDb& db, int64_t id, const std::vector<uint64_t>& names,
                   std::string* error) {
  db.last_error = 0;
  if (db.delegate != nullptr && !db.in_group) {
    std::string answer;
    const WriteDelegate::Outcome outcome =
        db.delegate->StoreNames(VisitNamesText(id, names), &answer);
    if (outcome == WriteDelegate::Outcome::kStored &&
        ParseStoredAnswer(answer, nullptr)) {
      return true;
    }
    // Stored or not, the row gets the same digests again below.
    if (outcome != WriteDelegate::Outcome::kRefused) db.delegate = nullptr;
  }
  QueuedWrite queued(db);
  Statement update(db, "UPDATE visits SET names = ? WHERE id = ?");
  if (update.s == nullptr) return Fail(db, error);
  update.Bind(1, NamesText(names));
  update.Bind(2, id);
  sqlite3_busy_handler(db.db, WaitBrieflyForTheLock, nullptr);
  const bool done = sqlite3_step(update.s) == SQLITE_DONE;
  sqlite3_busy_handler(db.db, WaitForTheLock, nullptr);
  return done || Fail(db, error);
}


namespace {

bool WriteVisit(HostDb& db, VisitRow* row, std::string* error) {
  db.last_error = 0;
  // Before the caller's first screen: not waited for (SyncCommits later).
  UndurableWrite undurable(db, "FULL");
  Transaction t(db);
  if (!t.open()) return Fail(db, error);
  if (!InsertVisit(db, row, error)) return false;
  if (!t.Commit()) return Fail(db, error);
  return true;
}

}  // namespace

bool BeginVisit(HostDb& db, VisitRow* row, std::string* error,
                Stored* stored) {
  if (stored != nullptr) *stored = Stored::kInDatabase;
  if (WriteVisit(db, row, error)) return true;
  row->id = 0;
  // Into the spool (synced), before the visit can store an order: the
  // start that applies it finds the visit and the orders it left.
  std::string spool_error;
  if (!SpoolTakes(db) ||
      !WriteSpool(db.spool_path, SpoolVisitLine(*row), &spool_error)) {
    if (error != nullptr && !spool_error.empty()) *error += "; " + spool_error;
    return false;
  }
  ++db.spooled;
  if (stored != nullptr) *stored = Stored::kInSpool;
  return true;
}

bool SyncCommits(HostDb& db, std::string* error) {
  const char* file = db.db != nullptr ? sqlite3_db_filename(db.db, "main")
                                      : nullptr;
  if (file == nullptr || *file == '\0') {
    if (error != nullptr) *error = "no database file";
    return false;
  }
  const std::string path(file);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  // With the log, its data; either way the folder: the journal's removal
  // (the commit), or the log's name.
  if ((db.sync_after_commit && !platform::SyncFileData(path + "-wal")) ||
      !platform::SyncDirectory(folder)) {
    if (error != nullptr) *error = "cannot sync " + path;
    return false;
  }
  return true;
}

bool EndVisit(HostDb& db, int64_t id, std::string* error) {
  QueuedWrite queued(db);
  NodeTableWrite unsynced(db);
  return DeleteVisit(db, id, error);
}

bool ListVisits(HostDb& db, std::vector<VisitRow>* out, std::string* error) {
  Statement select(db,
                   "SELECT id, user_id, caller, way, pid, pid_start, "
                   "orders_at_start, level, expiry, pending, one_order, since, "
                   "salt, names FROM visits ORDER BY id");
  if (select.s == nullptr) return Fail(db, error);
  out->clear();
  int rc;
  while ((rc = sqlite3_step(select.s)) == SQLITE_ROW) {
    VisitRow row;
    row.id = sqlite3_column_int64(select.s, 0);
    row.user_id = sqlite3_column_int64(select.s, 1);
    row.caller = select.Text(2);
    row.way = select.Text(3);
    row.pid = sqlite3_column_int64(select.s, 4);
    row.pid_start = sqlite3_column_int64(select.s, 5);
    row.orders_at_start = sqlite3_column_int64(select.s, 6);
    row.level = sqlite3_column_int(select.s, 7);
    row.expiry = select.Text(8);
    row.pending = select.Text(9);
    row.one_order = sqlite3_column_int(select.s, 10) != 0;
    row.since = select.Text(11);
    row.salt = static_cast<uint64_t>(sqlite3_column_int64(select.s, 12));
    row.names = NamesOfText(select.Text(13));
    out->push_back(row);
  }
  return rc == SQLITE_DONE || Fail(db, error);
}

namespace {

// A read of the database as one snapshot, rolled back as it goes.
class ReadTransaction {
 public:
  explicit ReadTransaction(HostDb& db) : db_(db) {
    open_ = sqlite3_exec(db.db, "BEGIN", nullptr, nullptr, nullptr) ==
            SQLITE_OK;
  }
  ~ReadTransaction() {
    if (open_) sqlite3_exec(db_.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  bool open() const { return open_; }

 private:
  HostDb& db_;
  bool open_ = false;
};

// One pass of the recovery. With `spool` null it writes the database, in
// one transaction. Otherwise it only reads, and puts the completions'
// writes (message and upgrade, as a visit's own would go) into *spool as
// spool lines; what else a pass writes (the problems noted, the rows of
// visits ended, how far the orders are decided) waits for a start that
// can write the database, which decides it all again.
bool RecoverPass(HostDb& db, const OrdersOnDisk& orders, std::string* spool,
                 RecoveryReport* report, std::string* error) {
  *report = RecoveryReport();
  db.last_error = 0;
  const bool write = spool == nullptr;
  // Whole but not waited for (it runs before a caller's first screen): a
  // power cut that undoes it undoes all of it, and the next start does it
  // again.
  UndurableWrite undurable(db, "FULL");
  std::optional<Transaction> t;
  std::optional<ReadTransaction> read;
  if (write) {
    t.emplace(db);
    if (!t->open()) return Fail(db, error);
  } else {
    read.emplace(db);
    if (!read->open()) return Fail(db, error);
  }
  std::optional<int64_t> decided;
  if (!ReadStoreValue(db, kOrdersDecidedBelow, &decided, error)) return false;
  if (!decided.has_value()) {
    if (!write) return true;
    // The first start that keeps completions: the orders there now were
    // completed (or not) before, by a host that kept no record of it.
    if (!WriteStoreValue(db, kOrdersDecidedBelow, orders.count, error)) {
      return false;
    }
    return t->Commit() || Fail(db, error);
  }
  std::vector<VisitRow> visits;
  if (!ListVisits(db, &visits, error)) return false;
  // Whether a visit's process runs is asked only of visits an order needs.
  std::vector<std::optional<bool>> alive(visits.size());
  std::vector<int64_t> owns_from(visits.size());
  const auto is_alive = [&](size_t v) {
    if (!alive[v].has_value()) {
      owns_from[v] = visits[v].orders_at_start;
      alive[v] = orders.alive(visits[v], &owns_from[v]);
    }
    return *alive[v];
  };
  std::vector<bool> has_order(visits.size());
  for (size_t v = 0; v < visits.size(); ++v) {
    Statement select(db, "SELECT 1 FROM completions WHERE visit = ?");
    if (select.s == nullptr) return Fail(db, error);
    select.Bind(1, visits[v].id);
    const int rc = sqlite3_step(select.s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(db, error);
    has_order[v] = rc == SQLITE_ROW;
  }

  int64_t next = *decided;
  for (; next < orders.count; ++next) {
    int64_t fingerprint = 0;
    if (!orders.fingerprint(next, &fingerprint)) {
      if (error != nullptr) {
        *error = "order " + std::to_string(next) + " cannot be read";
      }
      return false;
    }
    {
      Statement select(db,
                       "SELECT fingerprint FROM completions WHERE "
                       "order_index = ?");
      if (select.s == nullptr) return Fail(db, error);
      select.Bind(1, next);
      const int rc = sqlite3_step(select.s);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(db, error);
      if (rc == SQLITE_ROW) continue;  // completed by its visit
    }
    // The visits that could have appended it: begun before it was.
    std::vector<size_t> dead;
    bool live_owner = false;
    for (size_t v = 0; v < visits.size(); ++v) {
      if (visits[v].orders_at_start > next) continue;
      if (is_alive(v)) {
        live_owner = live_owner || owns_from[v] <= next;
      } else if (!(visits[v].one_order && has_order[v])) {
        dead.push_back(v);
      }
    }
    // A running visit may still complete it (and every order after it).
    if (live_owner) break;
    // Of several, those whose caller typed (or sent) the names the order
    // holds: a name in the record that a visit never saw rules it out.
    if (dead.size() > 1 && orders.names) {
      std::vector<std::string> names;
      if (orders.names(next, &names) && !names.empty()) {
        std::vector<size_t> holding;
        for (size_t v : dead) {
          if (VisitHoldsNames(visits[v], names)) holding.push_back(v);
        }
        if (holding.size() == 1) dead = holding;
      }
    }
    std::string problem;
    if (dead.size() != 1) {
      problem = dead.empty() ? "no visit that was cut off can have placed it"
                             : std::to_string(dead.size()) +
                                   " visits that were cut off could have "
                                   "placed it";
    } else if (visits[dead[0]].caller.empty()) {
      problem = "the visit that placed it (" + visits[dead[0]].way +
                ") was cut off and did not say for whom";
    }
    if (!problem.empty()) {
      if (!write) continue;  // noted and told by a start that can write
      Statement note(db,
                     "INSERT OR IGNORE INTO order_problems (order_index, "
                     "fingerprint, reason, noted_at) VALUES (?, ?, ?, ?)");
      if (note.s == nullptr) return Fail(db, error);
      note.Bind(1, next);
      note.Bind(2, fingerprint);
      note.Bind(3, problem);
      const std::string now = DbTimeText();
      note.Bind(4, now);
      if (sqlite3_step(note.s) != SQLITE_DONE) return Fail(db, error);
      if (sqlite3_changes(db.db) > 0) {
        report->new_problems.push_back({next, problem, now});
      }
      continue;
    }
    const VisitRow& owner = visits[dead[0]];
    MessageRow message;
    int level = owner.level;
    std::string expiry = owner.expiry;
    if (!orders.complete(next, owner.level, owner.expiry, &message.lines,
                         &level, &expiry)) {
      if (error != nullptr) {
        *error = "order " + std::to_string(next) + " cannot be completed";
      }
      return false;
    }
    message.lines.push_back(kRecoveredLine);
    message.sender = "VENDORIA";
    message.recipient = "SYSOP";
    message.subject = "PURCHASE";
    message.sent_at = DbTimeText();
    message.caller = owner.caller;
    message.orders = {{next, fingerprint}};
    message.visit = owner.id;
    message.recovered = true;
    UserRow user;
    if (owner.user_id != 0 && !write &&
        !ReadUserById(db, owner.user_id, &user, error)) {
      return false;
    }
    user.id = owner.user_id;
    user.level = level;
    user.expiry = expiry;
    user.mark_pending = owner.pending;
    if (!write) {
      // One write of the spool keeps both, as a visit's message and
      // upgrade; the message names its order, so whichever start stores
      // it first records the completion, and no other stores it again.
      *spool += SpoolMessageLine(message);
      if (owner.user_id != 0) *spool += SpoolUserLine(user);
    } else if (!InsertMessage(db, message, error) ||
               (owner.user_id != 0 && !MergeUser(db, &user, error))) {
      return false;
    }
    has_order[dead[0]] = true;
    report->completed.emplace_back(next, owner.caller);
  }
  if (!write) return true;
  // Every order since a dead visit began is decided: its row goes.
  for (size_t v = 0; v < visits.size(); ++v) {
    if (next >= orders.count && !is_alive(v) &&
        !DeleteVisit(db, visits[v].id, error)) {
      return false;
    }
  }
  if (next != *decided &&
      !WriteStoreValue(db, kOrdersDecidedBelow, next, error)) {
    return false;
  }
  return t->Commit() || Fail(db, error);
}

}  // namespace

bool RecoverOrders(HostDb& db, const OrdersOnDisk& orders,
                   RecoveryReport* report, std::string* error) {
  std::string fault;
  if (RecoverPass(db, orders, nullptr, report, &fault)) return true;
  // The database cannot take the recovery (a full disk, a lock held too
  // long): its completions go into the spool, as any write would, and the
  // start that applies the spool records them. Nothing to spool, or no
  // room for it: all of it stays for the next start.
  std::string lines;
  std::string why;
  if (SpoolTakes(db) && RecoverPass(db, orders, &lines, report, &why) &&
      !lines.empty()) {
    if (WriteSpool(db.spool_path, lines, &why)) {
      ++db.spooled;
      report->in_spool = true;
      return true;
    }
    fault += "; " + why;
  }
  *report = RecoveryReport();
  if (error != nullptr) *error = fault;
  return false;
}

bool ListOrderProblems(HostDb& db, std::vector<OrderProblem>* out,
                       std::string* error) {
  Statement select(db,
                   "SELECT order_index, reason, noted_at FROM order_problems "
                   "ORDER BY order_index");
  if (select.s == nullptr) return Fail(db, error);
  out->clear();
  int rc;
  while ((rc = sqlite3_step(select.s)) == SQLITE_ROW) {
    OrderProblem p;
    p.index = sqlite3_column_int64(select.s, 0);
    p.reason = select.Text(1);
    p.noted_at = select.Text(2);
    out->push_back(p);
  }
  return rc == SQLITE_DONE || Fail(db, error);
}

}  // namespace harbex
