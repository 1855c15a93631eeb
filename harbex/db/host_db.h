// The host's own data in SQLite: the callers (name, security level, expiry
// date, and a password hash column for logins to come) and the messages
// doors leave for the sysop.
#ifndef VENDORIA_HARBEX_HOST_DB_H_
#define VENDORIA_HARBEX_HOST_DB_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

struct sqlite3;

namespace harbex {

class WriteDelegate;

struct HostDb {
  sqlite3* db = nullptr;
  // Where writes go that the database cannot take (a full disk, a file
  // that turned read-only): a spool file beside the store, applied at the
  // next open. Empty: no spool, such a write fails.
  std::string spool_path;
  // Writes of this connection that went to the spool.
  int spooled = 0;
  // The spool held writes that the last AttachSpool could not store: they
  // still wait there.
  bool spool_waiting = false;
  // Writes neither the database nor the spool could take, each as the
  // spool lines of one write: kept in memory and tried again (RetryHeld)
  // before every later write. Lost when the process ends with them.
  std::vector<std::string> held;
  // The database keeps a write-ahead log: a commit syncs it after the
  // write lock is released (see OpenHostDb).
  bool sync_after_commit = false;
  // With the write-ahead log: the log file, opened apart, whose lock
  // orders this database's writers (see host_db.cc).
  platform::FileHandle writer_queue = platform::kNoFile;
  // SQLite's result code of the last failed statement.
  int last_error = 0;
  // While a group is open (BeginGroup): the spool lines of the group's
  // messages and users, kept in case its commit fails.
  bool in_group = false;
  std::string group_spool;
  int group_entries = 0;
  // When set, another process stores this connection's messages, users and
  // node activity for it (see WriteDelegate); not owned.
  WriteDelegate* delegate = nullptr;
};

// Sets the spool of `db` (see HostDb), applies what it holds, if anything,
// and takes its room on the disk (see spool.h): *notice says what was
// applied, what still waits there, or that no room could be had; it is
// empty when there is nothing to tell. Each entry is applied once: its id
// is stored with it, and the spool is emptied after that commit is on the
// disk.
void AttachSpool(HostDb& db, const std::string& spool_path,
                 std::string* notice);

// Tries the held writes again: into the database, else into the spool
// (never inside an open group: they wait). True when none is held any
// more; then *notice (when not null) says where they went, or stays empty
// when none was held.
bool RetryHeld(HostDb& db, std::string* notice);

// The held writes as spool lines, in the order they were written.
std::string HeldLines(const HostDb& db);

// Opens the database at `path`. With `create` a missing file is made and
// the tables are set up; without it a missing file is an error. On failure
// returns false with *error naming what is wrong; the HostDb stays closed.
// Every write of the connection that has returned is on the disk, across
// a power cut, in either journal mode (see SetManyWriters); only the
// writes that say otherwise (the node table, SetLastVisit) wait for the
// next synced commit.
bool OpenHostDb(HostDb& db, const std::string& path, bool create,
                std::string* error);
void CloseHostDb(HostDb& db);

// In a process just forked from one that used the database: SQLite's
// random numbers are drawn afresh, not the parent's sequence again.
void HostDbAfterFork();

// For the time many processes use the database at once (the server's
// nodes): a write-ahead log, so that readers never wait for a writer.
// Without it again once they are done: a write-ahead log needs room for its
// index file, so a database left in that mode could not be opened on a
// full disk. The mode stays with the file. False when it cannot be set.
bool SetManyWriters(HostDb& db, bool many, std::string* error);

// A group commit, for a server that stores many callers' writes at once:
// every write of `db` between BeginGroup and CommitGroup is part of one
// transaction (each write on its own still all or nothing), flushed to the
// disk once for all of them. A group is open on one connection at a time;
// the writes inside it are not stored until CommitGroup says so. When the
// commit fails, the group's messages and users go to the spool as each
// write would have on its own (*stored: kInSpool); false when they could
// not be kept either.
[[nodiscard]] bool BeginGroup(HostDb& db, std::string* error);
enum class Stored;
[[nodiscard]] bool CommitGroup(HostDb& db, std::string* error,
                               Stored* stored = nullptr);

// Texts are UTF-8.
struct UserRow {
  int64_t id = 0;
  std::string name;
  int level = 0;
  std::string expiry;  // MM-DD-YY, or empty for none
  // The yescrypt hash of the caller's password ("$y$..."), or empty for a
  // user without one (made by a visit on the sysop's own terminal).
  std::string password_hash;
  // For a caller of another BBS whose drop file that BBS does not read
  // back: the drop file's kind ("DORINFOn.DEF") while the sysop still has
  // to give the caller this level and expiry on the BBS by hand; empty
  // otherwise. Read by ListUsers and FindUser.
  std::string pending;
  // When not empty, a save (SaveUser, AddMessageAndSaveUser, the server's
  // batch, the spool) sets `pending` to it with the level and expiry, in
  // the same commit: the upgrade it saves is to be given by hand.
  std::string mark_pending;
  // When the caller's last visit began (YYYY-MM-DD HH:MM:SS, local time);
  // empty when never. Read by ListUsers only.
  std::string last_visit;
  // For a caller of another BBS: the BBS (see DoorCaller) and its number
  // for the caller (0 for one known by name).
  std::string bbs;
  int64_t bbs_user = 0;
};

// The level and expiry a caller starts with on the first visit.
constexpr int kNewUserLevel = 10;

// The user called `name` (compared without regard to case) among this
// host's own callers (no BBS, no user number), made with the starting
// values when there is none.
bool LoadOrCreateUser(HostDb& db, const std::string& name, UserRow* out,
                      std::string* error);
// The user called `name` (without regard to case) among this host's own
// callers, as LoadOrCreateUser: *found says whether there is one.
bool FindUser(HostDb& db, const std::string& name, UserRow* out, bool* found,
              std::string* error);
// A caller of another BBS as its drop file names them: the BBS (empty for
// a store of one BBS; a name the sysop gives each BBS of a store several
// share), the BBS's user number for the caller (0 where the file gives
// none) and the name the file gives.
struct DoorCaller {
  std::string bbs;
  int64_t number = 0;
  std::string name;
};
// The user a door caller is, made with the starting values when there is
// none. With a user number the number says who the caller is, whatever
// name the file gives: a row of theirs known by that name from before
// (of this BBS or of none, without a login) is taken over, or folded into
// the numbered one (the higher level, the later expiry). Without one, the
// BBS's row of that name, else a row of that name of no BBS.
bool LoadOrCreateDoorUser(HostDb& db, const DoorCaller& caller, UserRow* out,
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
// Writes level and expiry of the user `row.id`, merged with what is
// stored: the higher level and the later expiry are kept, so two visits of
// one caller at once never undo each other's upgrade. *row gets the values
// now stored.
//
// A write the database could not take may go to the spool or be held in
// memory (see AddMessageAndSaveUser): *stored, when given, says where it
// went.
enum class Stored {
  kInDatabase,
  kInSpool,    // for the next start
  kInMemory,   // held (see HostDb::held), tried again
};
[[nodiscard]] bool SaveUser(HostDb& db, UserRow* row, std::string* error,
                            Stored* stored = nullptr);

// An expiry date MM-DD-YY as a number that orders dates: YYYYMMDD, the
// years 81 to 99 read as 19xx and the rest as 20xx; 0 for none or a text
// that is no date.
int ExpiryOrder(const std::string& mmddyy);
// Sets (or, with an empty text, clears) the user's `pending` (see UserRow).
bool SetUserPending(HostDb& db, int64_t id, const std::string& pending,
                    std::string* error);
bool ListUsers(HostDb& db, std::vector<UserRow>* out, std::string* error);
// Notes that a visit of the caller `name` (without regard to case) began
// `when` (YYYY-MM-DD HH:MM:SS). Whole but not synced to the disk: the
// next synced commit takes it there.
bool SetLastVisit(HostDb& db, const std::string& name, const std::string& when,
                  std::string* error);
// The same for the user `id`.
bool SetLastVisitOf(HostDb& db, int64_t id, const std::string& when,
                    std::string* error);

// An order of the store's orders file that a message completes: its
// record number and the fingerprint of its record (store/completion.h).
struct OrderRef {
  int64_t index = 0;
  int64_t fingerprint = 0;
  bool operator==(const OrderRef&) const = default;
};

struct MessageRow {
  int64_t id = 0;
  std::string sender;
  std::string recipient;
  std::string subject;
  std::string sent_at;  // YYYY-MM-DD HH:MM:SS, local time
  std::vector<std::string> lines;
  int node = 0;  // the node the caller was on; 0 for this machine's terminal
  std::string caller;  // the caller whose visit sent it; empty when unknown
  // For a purchase's message: the orders it may complete (those of the
  // visit not yet completed whose message is this one), in file order. The
  // first of them that no message completes yet is recorded as completed
  // by this one in the same transaction; when every one is completed
  // already, the message is not stored again (the user's save still is).
  std::vector<OrderRef> orders;
  int64_t visit = 0;  // the visit row (VisitRow) that sent it; 0 for none
  // Stored by a start that completed the order of a visit cut off.
  bool recovered = false;
};

[[nodiscard]] bool AddMessage(HostDb& db, const MessageRow& row,
                              std::string* error, Stored* stored = nullptr);
// Stores the message and saves the user (as SaveUser) in one transaction:
// both are stored or neither is. `user` may be null. When the database
// cannot be written (a full disk) and a spool is attached, both go to the
// spool in one synced write instead, db.spooled counts it; when the spool
// cannot take them either they are held in memory (db.held). Both are
// success too: *stored (when given) says where they went and *error says
// why the database did not take them. Held writes are tried again first.
// SaveUser and AddMessage do the same.
[[nodiscard]] bool AddMessageAndSaveUser(HostDb& db, const MessageRow& row,
                                         UserRow* user, std::string* error,
                                         Stored* stored = nullptr);
bool ListMessages(HostDb& db, std::vector<MessageRow>* out, std::string* error);

// A process that stores the writes of many connections together: the
// board's server, which stores what all its nodes send in one transaction
// and one sync. A connection with a delegate (HostDb::delegate) hands it
// each message and user save (AddMessageAndSaveUser, SaveUser, AddMessage)
// and each activity line, and writes itself only what the delegate did not
// store, with the spool as ever.
class WriteDelegate {
 public:
  enum class Outcome {
    kStored,   // on the disk; the answer is ParseStoredAnswer's
    kRefused,  // not stored: the connection writes it itself
    kUnknown,  // the delegate went away after it was sent
  };
  virtual ~WriteDelegate() = default;
  // Stores a write (WriteText); *answer is the delegate's.
  virtual Outcome Store(const std::string& text, std::string* answer) = 0;
  // Stores a visit's name digests (VisitNamesText); a delegate that cannot
  // refuses them.
  virtual Outcome StoreNames(const std::string& /*text*/,
                             std::string* /*answer*/) {
    return Outcome::kRefused;
  }
  // Sets the node's activity line; nothing comes back.
  virtual void SetActivity(const std::string& activity) = 0;
};

// A message (when `with_message`) and a user's level and expiry (when
// `user` is not null) as one line of text without a line feed, for a
// WriteDelegate; ParseWriteText reads it back: false, with *why (when not
// null), for a line that is none or carries a value no write of this host
// has (a level beyond 0 to 255, an expiry or a time that is no date, a
// text beyond its bound). The spool's lines and the stored answer are
// held to the same bounds.
struct PendingWrite {
  bool with_message = false;
  MessageRow message;
  bool with_user = false;
  UserRow user;  // id, level and expiry
  // The name digests of visit `visit` (a VisitNamesText), set only on a
  // visit row of process `pid` (0: of any process); StoreWrites clears
  // `with_names` when there is no such row.
  bool with_names = false;
  int64_t visit = 0;
  std::vector<uint64_t> names;
  int64_t pid = 0;
};
std::string WriteText(const MessageRow* message, const UserRow* user);
bool ParseWriteText(const std::string& text, PendingWrite* out,
                    std::string* why = nullptr);
// Visit `visit`'s name digests (at most kMaxVisitNames) as one line of
// text, and back: false, with *why (when not null), for a line that is
// none, names no visit or has a word that is no digest.
constexpr size_t kMaxVisitNames = 256;
std::string VisitNamesText(int64_t visit, const std::vector<uint64_t>& names);
bool ParseVisitNamesText(const std::string& text, PendingWrite* out,
                         std::string* why = nullptr);
// An activity line as one line of text without a line feed, and back.
std::string ActivityText(const std::string& activity);
bool ParseActivityText(const std::string& text, std::string* activity);

// Stores `writes` in one transaction and one sync, and sets the activity
// lines `activities` ({node, process, line}: only while that process holds
// the node): all or nothing. A write's user gets the values now stored
// (merged as SaveUser does); *answers gets each write's answer for its
// sender (StoredAnswer). Without writes, the activity lines are not synced.
// It waits at most about `wait_ms` for the database's write lock.
struct NodeActivity {
  int node = 0;
  int64_t pid = 0;
  std::string activity;
};
[[nodiscard]] bool StoreWrites(HostDb& db, std::vector<PendingWrite>* writes,
                               const std::vector<NodeActivity>& activities,
                               int wait_ms, std::string* error);
// The answer that says a write is stored, with its user's stored level and
// expiry; ParseStoredAnswer sets them in *user (when not null).
std::string StoredAnswer(const PendingWrite& write);
bool ParseStoredAnswer(const std::string& answer, UserRow* user);
// Whether a message just like `row` (sender, recipient, subject, time,
// text, node and caller) is stored.
bool MessageStored(HostDb& db, const MessageRow& row, bool* found,
                   std::string* error);

// A caller on one of the server's nodes.
struct NodeRow {
  int node = 0;
  int64_t pid = 0;      // the node's process
  std::string user;     // the caller's name
  std::string address;  // where the caller came from
  std::string since;    // YYYY-MM-DD HH:MM:SS, local time
  std::string activity;  // the line the door last set (UTF-8)
};

// Takes the node for the caller. A user may be on one node at a time:
// when another live process holds a node for the same name (without
// regard to case) nothing changes and *user_busy is set. Rows left by
// processes that no longer run are cleared first.
bool ClaimNode(HostDb& db, const NodeRow& row, bool* user_busy,
               std::string* error);
bool SetNodeActivity(HostDb& db, int node, const std::string& activity,
                     std::string* error);
// Frees the node; with pid > 0 only while that process holds it.
bool ReleaseNode(HostDb& db, int node, int64_t pid, std::string* error);
bool ClearNodes(HostDb& db, std::string* error);
bool ListNodes(HostDb& db, std::vector<NodeRow>* out, std::string* error);

// A sysop's account for the console: apart from the callers, so that no
// caller's password opens it.
struct SysopRow {
  int64_t id = 0;
  std::string name;
  std::string password_hash;  // yescrypt
};

// Adds the sysop `name` (without regard to case) with `password_hash`, or
// sets the password of the one there is: *added tells which.
bool SetSysop(HostDb& db, const std::string& name,
              const std::string& password_hash, bool* added,
              std::string* error);
// Removes the sysop `name`; *found says whether there was one.
bool RemoveSysop(HostDb& db, const std::string& name, bool* found,
                 std::string* error);
bool FindSysop(HostDb& db, const std::string& name, SysopRow* out,
               bool* found, std::string* error);
bool CountSysops(HostDb& db, int64_t* count, std::string* error);

// A visit that runs the door (or, for the storefront, the process that
// does): written when it begins, removed at its clean end. A start finds
// the visits whose process is gone and completes the orders they left.
struct VisitRow {
  int64_t id = 0;
  int64_t user_id = 0;  // 0: the purchase upgrades no user row
  std::string caller;   // the caller's name; empty when the process serves
                        // many callers (the storefront)
  std::string way;      // "local", "door DOOR.SYS", "node 3", "web", ...
  int64_t pid = 0;
  int64_t pid_start = 0;  // the process's start (platform::ProcessStartTime)
  // Whole records in the orders file when the visit began: its orders
  // are at this number or later.
  int64_t orders_at_start = 0;
  // The caller's level and expiry as the door starts from them.
  int level = 0;
  std::string expiry;
  // Set on the user row when the purchase is completed after a crash (the
  // BBS's drop file kind: the sysop gives the upgrade by hand).
  std::string pending;
  bool one_order = true;  // a text visit buys at most once
  std::string since;      // YYYY-MM-DD HH:MM:SS
  // The visit's own random salt, and the salted digests (NameDigest) of
  // the names its caller gave (each line typed that holds no digit, upper
  // case): what tells a start whose order it is when several visits were
  // cut off at once. No name itself is kept.
  uint64_t salt = 0;
  std::vector<uint64_t> names;
};

// A 64-bit digest of `name` under the visit's `salt`.
uint64_t NameDigest(uint64_t salt, std::string_view name);
// True when the visit's digests hold every one of `names`; false for a
// visit that has none.
bool VisitHoldsNames(const VisitRow& visit,
                     const std::vector<std::string>& names);
// Replaces the name digests of visit `id`, in a commit that is durable
// when it returns: the connection's delegate stores them when it can, the
// connection itself when it cannot.
bool SetVisitNames(HostDb& db, int64_t id, const std::vector<uint64_t>& names,
                   std::string* error);

// Writes `row` (its id set in row->id) and notes the caller's last visit
// (SetLastVisitOf) in one commit, which, as it comes before the caller's
// first screen, is whole but not waited for: SyncCommits makes it durable,
// before the visit can store an order. When the database cannot take it
// and a spool is attached, the row goes into the spool in one synced write
// instead (*stored, when given: kInSpool; row->id stays 0), and the start
// that applies the spool writes it.
bool BeginVisit(HostDb& db, VisitRow* row, std::string* error,
                Stored* stored = nullptr);
// Makes every commit of `db` so far durable, those not waited for too.
bool SyncCommits(HostDb& db, std::string* error);
// Removes the visit's row at its clean end; not synced (a row that comes
// back after a power cut is a dead visit whose orders are completed).
bool EndVisit(HostDb& db, int64_t id, std::string* error);
bool ListVisits(HostDb& db, std::vector<VisitRow>* out, std::string* error);

// What a start's recovery needs of the store's orders file and of the
// completion rule; RecoverOrders calls these inside its transaction.
struct OrdersOnDisk {
  int64_t count = 0;  // whole records
  // The fingerprint of record `index`; false when it cannot be read.
  std::function<bool(int64_t index, int64_t* fingerprint)> fingerprint;
  // The completion of record `index` for a caller of `level` and `expiry`:
  // the message's lines (UTF-8) and the caller's new level and expiry.
  std::function<bool(int64_t index, int level, const std::string& expiry,
                     std::vector<std::string>* lines, int* new_level,
                     std::string* new_expiry)>
      complete;
  // Whether the visit's process still runs; *owns_from is then the first
  // order it may still complete (INT64_MAX: none).
  std::function<bool(const VisitRow& visit, int64_t* owns_from)> alive;
  // The buyer's names of record `index` as the door stored them (first and
  // last name, and company and joint names where given); where several
  // visits cut off could own the order, only one whose digests hold them
  // all can. May be empty: then several stay several.
  std::function<bool(int64_t index, std::vector<std::string>* names)> names;
};

// An order a start could not complete, for the sysop.
struct OrderProblem {
  int64_t index = 0;
  std::string reason;
  std::string noted_at;  // YYYY-MM-DD HH:MM:SS
};

struct RecoveryReport {
  // Orders completed now: their index and the caller.
  std::vector<std::pair<int64_t, std::string>> completed;
  std::vector<OrderProblem> new_problems;  // noted now for the first time
  // The database could not take the completions: they are in the spool,
  // stored (and recorded as completions) by the start that applies it.
  bool in_spool = false;
};

// Finds the orders appended since the store's orders were first counted
// (orders before count as completed) that no message completes, and for
// each: when exactly one visit whose process is gone can own it and no
// running visit could, completes it by the rule (message marked
// `recovered`, the user's upgrade, the visit's pending mark) and records
// the completion, all in one transaction with the rest of the recovery;
// when a running visit could still complete it, leaves it; otherwise notes
// it as an OrderProblem. Ends the rows of dead visits that own nothing
// left. Never completes an order twice, also when killed in between.
// When the database cannot take it and a spool is attached, the
// completions go into the spool in one synced write (report->in_spool);
// false when neither can take them: the visits and orders stay as they
// were, for the next start.
bool RecoverOrders(HostDb& db, const OrdersOnDisk& orders,
                   RecoveryReport* report, std::string* error);
// The orders a start could not complete.
bool ListOrderProblems(HostDb& db, std::vector<OrderProblem>* out,
                       std::string* error);

// The local time as YYYY-MM-DD HH:MM:SS.
std::string DbTimeText();

}  // namespace harbex

#endif  // VENDORIA_HARBEX_HOST_DB_H_
