// One caller's visit around the door: the store, a freshly loaded door,
// the host database and the caller's user row, and the session that
// answers the door's host commands. Every way of starting a visit (the
// local terminal, a network node, a BBS's door call, the graphical
// client) prepares one of these.
#ifndef VENDORIA_HARBEX_NODE_VISIT_H_
#define VENDORIA_HARBEX_NODE_VISIT_H_

#include <optional>
#include <string>

#include "harbex/db/host_db.h"
#include "harbex/session/session.h"
#include "platform/library.h"

namespace harbex {

// The door of a store, loaded; closed with the object.
struct LoadedDoor {
  platform::Library library = nullptr;
  LoadedDoor() = default;
  LoadedDoor(const LoadedDoor&) = delete;
  LoadedDoor& operator=(const LoadedDoor&) = delete;
  ~LoadedDoor() { platform::CloseLibrary(library); }
};

// Loads `store`/libvndra.so; false with *error saying why.
bool LoadDoor(const std::string& store, LoadedDoor* door, std::string* error);

// The export `name` of a loaded door, as a function pointer of type Fn.
template <typename Fn>
bool DoorExport(const LoadedDoor& door, const char* name, Fn* out,
                std::string* error) {
  *out = reinterpret_cast<Fn>(platform::LibrarySymbol(door.library, name));
  if (*out == nullptr) {
    *error = std::string("the door has no export ") + name;
    return false;
  }
  return true;
}

// What a visit is asked for on the command line.
struct VisitRequest {
  std::string store;      // the store directory as given
  std::string user;       // the caller's name
  // A caller of another BBS (harbex door): the BBS and its user number,
  // which say who the caller is (see LoadOrCreateDoorUser), `user` being
  // the name the drop file gives.
  bool door_caller = false;
  std::string bbs;
  int64_t bbs_user = 0;
  std::string db_path;    // the host database; empty: the store's own
  std::string downloads;  // where sent files go; empty: the store's own
  bool raw_cp437 = false;
  // Sent files go over the connection (a caller on a line of their own),
  // failing when the receiver is silent this long.
  bool network_transfer = false;
  int transfer_stall_ms = 60 * 1000;
  // The graphical script: a plain session whose frames go to the
  // connection.
  bool gui = false;
  // The start completes the orders of visits cut off (see RecoverStore);
  // a network node leaves that to its server.
  bool recover = true;
};

// The caller's name used when none is given.
constexpr char kDefaultUser[] = "GUEST";

struct Visit {
  std::string store;  // the real path of the store directory
  HostDb db;
  UserRow user;
  LoadedDoor door;
  std::optional<Session> session;  // made by PrepareVisit
  // What the store's spool said when the database was opened (writes of
  // an earlier visit now stored, orders of visits cut off completed);
  // empty when there was nothing to tell.
  std::string spool_notice;
  // The visit's row (see BeginVisitRow); its id is 0 until it is written.
  // A way in may set `pending` and clear `user_id` before it is.
  VisitRow row;
  Visit() = default;
  Visit(const Visit&) = delete;
  Visit& operator=(const Visit&) = delete;
  ~Visit() { CloseHostDb(db); }
};

// Checks the request, loads the door, opens (or makes) the database and
// loads (or makes) the user, and makes the session on `connection` with
// the caller's user record.
[[nodiscard]] bool PrepareVisit(const VisitRequest& request,
                                Connection& connection, Visit* v,
                                std::string* error);

// Writes the visit's row, and with it the caller's last visit, once the
// door's starting values are in the user record: `way` names the way in;
// a row that cannot be written is logged and the visit goes on (a crash
// then leaves its order for the sysop). Tells the session its visit. A
// visit with a caller's screens (`screens`) makes the row durable at its
// first question, after the first screen; another at once.
void BeginVisitRow(Visit* v, const std::string& way, bool screens = true);
// Removes the visit's row at its clean end.
void EndVisitRow(Visit* v);

// Removes the receipt directories the door left for this process.
void RemoveReceipts(Visit* v);

// Saves the user record the door may have changed; a save that went to
// the spool is logged as such. False with *error when it failed.
[[nodiscard]] bool SaveVisitor(Visit* v, std::string* error);

// A graphical visit's end: the receipts removed, the caller saved, the
// end logged. False with *error when the caller could not be saved.
[[nodiscard]] bool FinishVisit(Visit* v, std::string* error);

// What the host tells a caller whose upgrade or sysop's message neither
// the database nor the spool could take yet (held in memory, see HostDb).
constexpr char kUpgradePending[] =
    "Your upgrade is pending: the board stores it as soon as it can.";

// Once the caller is gone: tries the writes of the visit held in memory
// again, every `every_ms`, until the database or the spool takes them or
// the process is told to stop, and says so on the sysop's console and in
// the log. Writes still held at a stop are shown on the console as the
// spool lines they are, so that the sysop can add them to the spool.
void KeepHeldWrites(Visit* v, int every_ms = 2000);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_NODE_VISIT_H_
