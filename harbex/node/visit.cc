#include "harbex/node/visit.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "bank/routing_scramble.h"
#include "harbex/common/console.h"
#include "harbex/purchase/order_completion.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace harbex {

bool LoadDoor(const std::string& store, LoadedDoor* door, std::string* error) {
  const std::string path = store + "/" + kDoorFileName;
  if (!platform::FileExists(path)) {
    // There, but out of this user's reach: a store installed by another
    // user than the one the BBS runs its doors as.
    const std::string barrier = platform::AccessBarrier(path);
    *error = barrier.empty()
                 ? "no door in " + store + " (" + kDoorFileName +
                       " is missing; see harbex store install)"
                 : "cannot reach the door " + path + ": " + barrier +
                       " (install the store as the user that runs it)";
    return false;
  }
  std::string reason;
  door->library = platform::OpenLibrary(path, &reason);
  if (door->library == nullptr) {
    *error = "cannot load the door " + path + ": " + reason;
    return false;
  }
  return true;
}

bool PrepareVisit(const VisitRequest& request, Connection& connection,
                  Visit* v, std::string* error) {
  const std::string& user = request.user;
  if (user.empty() || user.size() > kUserNameWidth - 1) {
    *error = "a user name has 1 to " + std::to_string(kUserNameWidth - 1) +
             " characters";
    return false;
  }
  // The door would fall back on its built-in key and scramble this store's
  // routing numbers with another key than the sysop chose.
  bool key_invalid = false;
  bank::ActiveRoutingKey(&key_invalid);
  if (key_invalid) {
    *error = std::string("the setting ") + bank::kRoutingKeySetting +
             " is not a valid routing key (ten map digits, \":\", nine "
             "position digits)";
    return false;
  }
  if (!FindStore(request.store, &v->store, error)) return false;
  // The door first: a directory that holds no store gets no database.
  if (!LoadDoor(v->store, &v->door, error)) return false;
  const std::string db_path = request.db_path.empty()
                                  ? v->store + "/" + kDbFileName
                                  : request.db_path;
  if (!OpenHostDb(v->db, db_path, /*create=*/true, error)) return false;
  v->spool_notice = AttachStoreSpool(v->db, v->store, request.recover);
  const bool loaded =
      request.door_caller
          ? LoadOrCreateDoorUser(
                v->db, DoorCaller{request.bbs, request.bbs_user, user},
                &v->user, error)
          : LoadOrCreateUser(v->db, user, &v->user, error);
  if (!loaded) {
    *error = "cannot load user " + user + ": " + *error;
    return false;
  }
  v->row.user_id = v->user.id;
  v->row.one_order = !request.gui;

  SessionOptions o;
  o.store_dir = v->store;
  o.display_dir = v->store + "/" + kDisplayFolder;
  o.downloads_dir = request.downloads.empty()
                        ? v->store + "/" + kDownloadsFolder
                        : request.downloads;
  o.log = HostLog::OfStore(v->store);
  o.raw_cp437 = request.raw_cp437;
  o.gui = request.gui;
  o.plain = request.gui;
  o.network_transfer = request.network_transfer;
  o.transfer_stall_ms = request.transfer_stall_ms;
  v->session.emplace(std::move(o), connection);
  // An expiry already past is given to the door blank, from which its rule
  // counts an item's days from today, never from a date gone by. A door
  // caller's expiry is the door command's (the BBS's, as the BBS means it).
  const platform::Date today = platform::Today();
  const int expiry = ExpiryOrder(v->user.expiry);
  if (!request.door_caller && expiry != 0 &&
      expiry < today.year * 10000 + today.month * 100 + today.day) {
    v->user.expiry.clear();
  }
  v->session->SetDatabase(&v->db);
  v->session->SetCaller(&v->user);
  v->session->FillUserRecord(v->user);
  return true;
}

void BeginVisitRow(Visit* v, const std::string& way, bool screens) {
  VisitRow& row = v->row;
  row.caller = v->user.name;
  row.way = way;
  row.pid = platform::ProcessId();
  row.pid_start = platform::ProcessStartTime(row.pid);
  row.orders_at_start = OrdersOnFile(v->store);
  UserRow record;
  v->session->ReadUserRecord(&record);
  row.level = record.level;
  row.expiry = record.expiry;
  row.since = DbTimeText();
  platform::RandomBytes(&row.salt, sizeof row.salt);
  std::string error;
  Stored stored = Stored::kInDatabase;
  if (!BeginVisit(v->db, &row, &error, &stored)) {
    row.id = 0;
    v->session->Log("the visit's row cannot be written (" + error +
                    "): a purchase cut off by a crash is left to the sysop");
  } else if (stored == Stored::kInSpool) {
    v->session->Log("the visit's row is kept in " + v->db.spool_path +
                    " (the host database cannot take it: " + error + ")");
  }
  // Only a visit that buys once tells its messages apart by its row.
  if (row.id != 0 && !screens && !SyncCommits(v->db, &error)) {
    v->session->Log("the visit's row: " + error);
  }
  v->session->SetVisit(row.one_order ? row.id : 0, row.orders_at_start,
                       /*row_unsynced=*/row.id != 0 && screens);
  if (row.id != 0) v->session->KeepNameDigests(row.id, row.salt);
}

void EndVisitRow(Visit* v) {
  if (v->row.id == 0) return;
  std::string error;
  // Not removed: the next start that finds its process gone removes it.
  EndVisit(v->db, v->row.id, &error);
  v->row.id = 0;
}

void RemoveReceipts(Visit* v) {
  // The door leaves the caller's receipt (name, address, items) in
  // receipts/<process id>/, or in a spare <process id>-1 to -9 when that
  // directory was not its own; once the visit is over nobody needs them.
  // Only directories of this user are removed.
  const std::string receipts = v->store + "/receipts/" +
                               std::to_string(platform::ProcessId());
  for (int spare = 0; spare <= 9; ++spare) {
    const std::string dir =
        spare == 0 ? receipts : receipts + "-" + std::to_string(spare);
    if (spare > 0 && !platform::PathExists(dir)) continue;
    if (!platform::RemoveOwnDirectoryTree(dir) && spare == 0) {
      v->session->Log("cannot remove the receipt directory " + dir);
    }
  }
}

bool SaveVisitor(Visit* v, std::string* error) {
  v->session->ReadUserRecord(&v->user);
  Stored stored;
  if (!SaveUser(v->db, &v->user, error, &stored)) return false;
  v->session->NoteKept(stored, "the record of " + v->user.name, *error);
  return true;
}

bool FinishVisit(Visit* v, std::string* error) {
  RemoveReceipts(v);
  std::string why;
  if (!SaveVisitor(v, &why)) {
    *error = "cannot save user " + v->user.name + ": " + why;
    return false;
  }
  v->session->Log("visit by " + v->user.name + " ended");
  if (v->db.held.empty()) EndVisitRow(v);
  return true;
}

namespace {

// A line for the sysop: on the console and in the log.
void TellSysop(const Visit& v, const std::string& line) {
  std::fprintf(stderr, "harbex: %s\n", Shown(line).c_str());
  v.session->Log(line);
}

}  // namespace

void KeepHeldWrites(Visit* v, int every_ms) {
  if (v->db.held.empty()) return;
  TellSysop(*v, std::to_string(v->db.held.size()) +
                    " writes of the visit by " + v->user.name +
                    " are held in memory: neither the host database nor " +
                    v->db.spool_path + " can take them; free room on the "
                    "disk, they are tried again every " +
                    std::to_string(every_ms / 1000) + " s");
  std::string notice;
  while (!RetryHeld(v->db, &notice)) {
    if (platform::StopRequested()) {
      const std::string lines = HeldLines(v->db);
      TellSysop(*v, "stopped with " + std::to_string(v->db.held.size()) +
                        " writes still held in memory; their lines for " +
                        v->db.spool_path + " follow on the console");
      std::fwrite(lines.data(), 1, lines.size(), stderr);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  TellSysop(*v, notice);
}

}  // namespace harbex
