// harbex door: one visit under other BBS software, which starts the store
// as an external program. The BBS writes a drop file (DOOR.SYS, DOOR32.SYS,
// DORINFOn.DEF, CHAIN.TXT, DOORFILE.SR or SFDOORS.DAT) with the caller's
// data and hands over the caller's connection (standard input and output,
// an inherited socket, or a local port the BBS listens on for the door to
// connect to). Which BBS package wrote the file (--bbs) says what its
// lines mean and whether it reads the caller's changed level and expiry
// back when the door ends (from the DOOR.SYS, or from a MODUSER.DAT beside
// the drop file); where it does not, the store's users keep them for the
// sysop to give by hand.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/connection/address.h"
#include "harbex/connection/fd_connection.h"
#include "harbex/connection/telnet_connection.h"
#include "harbex/db/host_db.h"
#include "harbex/dropfile/dropfile.h"
#include "harbex/node/limited_connection.h"
#include "harbex/node/node.h"
#include "harbex/node/visit.h"
#include "harbex/text/charset.h"
#include "platform/host_files.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

static_assert(kMaxDropNameLength == kUserNameWidth - 1,
              "a drop file's caller name fits the user record");

constexpr int kAnsiCheckMs = 500;
// The longest call a drop file's minutes give (more than any BBS grants
// in one call; milliseconds of it fit an int).
constexpr int kMaxCallMinutes = 24 * 60;
constexpr char kModUserFileName[] = "MODUSER.DAT";

struct DoorOptions {
  std::string store;
  std::string dropfile;
  std::string format;  // the drop file's kind, when its name does not say
  std::string name = "alias";  // which of the caller's names: alias or real
  std::string bbs = "generic";  // the BBS package that wrote the drop file
  // Which BBS of a store several share the caller's user number is of;
  // empty: the package's name (none for a generic one).
  std::string board;
  std::string db_path;
  int transfer_timeout_s = 60;
  bool stdio = false;
  bool socket = false;
  std::string connect;  // HOST:PORT the BBS listens on for the door
  bool raw_cp437 = false;
  int idle_seconds = 300;
  int idle_warning_seconds = 60;
};

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What the door changed in the caller's record, for the BBS to read back.
struct Changes {
  std::optional<int> level;
  std::optional<std::string> expiry;  // MM-DD-YY
  bool any() const { return level.has_value() || expiry.has_value(); }
  bool operator==(const Changes&) const = default;
};

// What the caller leaves the door with: the higher of the level they came
// with and the one the door set (the highest of the items bought, which
// may be lower than the caller's), and the later expiry, as SaveUser merges a
// caller's row. An expiry the door left unreadable counts for nothing.
struct Standing {
  int level = 0;
  std::string expiry;  // MM-DD-YY, or empty for none
};

Standing HigherOf(const Standing& came_with, const UserRow& door_set) {
  Standing out = came_with;
  out.level = std::max(came_with.level, door_set.level);
  if (ParseExpiry(door_set.expiry).has_value() &&
      ExpiryOrder(door_set.expiry) > ExpiryOrder(came_with.expiry)) {
    out.expiry = door_set.expiry;
  }
  return out;
}

// Hands the door's changes to the caller's level and expiry back to the
// BBS: into the DOOR.SYS itself, or into a MODUSER.DAT beside a
// DOOR32.SYS. It writes as soon as the door has changed the user record
// (checked before each host command and after the visit), so a door that
// is killed after a purchase has handed the upgrade on already. Each file
// is replaced atomically and built from what was there before the visit.
class HandBack {
 public:
  HandBack(const std::string& path, const std::string& contents,
           const DropFile& drop, ReadBack read_back)
      : contents_(contents),
        drop_(drop),
        read_back_(read_back),
        came_with_{drop.level, drop.expiry} {
    if (read_back == ReadBack::kModUserDat) {
      target_ = DirectoryOf(path) + "/" + kModUserFileName;
    } else {
      target_ = path;
    }
  }

  // The level and expiry the door starts the caller from, against which
  // its changes are measured.
  void SetCameWith(int level, const std::string& expiry) {
    came_with_ = {level, expiry};
  }

  // False when an earlier MODUSER.DAT is there and cannot be read. One
  // that is a link (or no regular file) is never read through: the new
  // file replaces it, built from nothing.
  bool Begin(std::string* error) {
    if (read_back_ == ReadBack::kModUserDat &&
        platform::PathExists(target_) &&
        !platform::ReadRegularFile(target_, &existing_, &replaced_link_)) {
      *error = "cannot read " + target_;
      return false;
    }
    return true;
  }

  // Writes the record's changes when they differ from those written last;
  // nothing for a drop file the BBS does not read back.
  void Update(const Session& s) {
    if (read_back_ == ReadBack::kNone) return;
    UserRow now;
    s.ReadUserRecord(&now);
    const Standing handed = HigherOf(came_with_, now);
    Changes c;
    if (handed.level != came_with_.level) c.level = handed.level;
    if (handed.expiry != came_with_.expiry) c.expiry = handed.expiry;
    // A MODUSER.DAT that is written at all names the level, also one that
    // stays: a blank line is no level to a BBS that reads it.
    if (c.any() && read_back_ == ReadBack::kModUserDat) {
      c.level = handed.level;
    }
    if (c == written_ || !c.any()) return;
    if (Write(c)) {
      written_ = c;
      error_.clear();
    } else {
      error_ = "cannot replace " + target_;
      s.Log(
          "the caller's new level and expiry cannot be handed back: " + error_);
    }
  }

  bool any_written() const { return written_.any(); }
  // An earlier MODUSER.DAT was a link or no regular file, and not read.
  bool replaced_link() const { return replaced_link_; }
  const std::string& target() const { return target_; }
  // The last write's fault; empty when the last change was written.
  const std::string& error() const { return error_; }

 private:
  bool Write(const Changes& c) {
    if (read_back_ == ReadBack::kDoorSys) {
      return platform::ReplaceFile(
          target_, RewriteDoorSys(contents_, c.level, c.expiry), 0600);
    }
    std::optional<int64_t> expiry_unix;
    if (c.expiry.has_value()) {
      const ExpiryDate d = *ParseExpiry(*c.expiry);
      expiry_unix = platform::LocalMidnight(d.year, d.month, d.day);
    }
    return platform::ReplaceFile(
        target_, ModUserDat(existing_, c.level, expiry_unix, drop_.line_end),
        0600);
  }

  std::string contents_;  // the drop file as the BBS wrote it
  DropFile drop_;
  ReadBack read_back_;
  Standing came_with_;
  std::string target_;    // the file the BBS reads back
  std::string existing_;  // an earlier MODUSER.DAT
  bool replaced_link_ = false;
  Changes written_;
  std::string error_;
};

std::string ExpiryShown(const std::string& expiry) {
  return expiry.empty() ? "none" : expiry;
}

// True when two drop files name one caller (the same user number where
// both give one, else a name of one is a name of the other, in any case):
// a DOOR.SYS left by an earlier caller is not this caller's.
bool SameCaller(const DropFile& a, const DropFile& b) {
  if (a.user_number > 0 && b.user_number > 0) {
    return a.user_number == b.user_number;
  }
  const auto same = [](const std::string& x, const std::string& y) {
    return !x.empty() && x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) {
             return std::tolower(static_cast<unsigned char>(p)) ==
                    std::tolower(static_cast<unsigned char>(q));
           });
  };
  for (const std::string* x : {&a.alias, &a.real_name}) {
    for (const std::string* y : {&b.alias, &b.real_name}) {
      if (same(*x, *y)) return true;
    }
  }
  return false;
}

// A DOOR.SYS (its name in any case) in the directory of `path` that reads
// as one of `package`; false when there is none.
bool ReadDoorSysBeside(const std::string& path, BbsPackage package,
                       DropFile* out) {
  const std::string dir = DirectoryOf(path);
  const std::optional<std::vector<std::string>> names =
      platform::ListDirectory(dir);
  if (!names.has_value()) return false;
  for (const std::string& name : *names) {
    if (DropFileKindOfName(name) != DropFileKind::kDoorSys) continue;
    std::string contents, error;
    bool not_regular = false;
    return platform::ReadRegularFile(dir + "/" + name, &contents,
                                     &not_regular) &&
           !not_regular &&
           ParseDropFile(DropFileKind::kDoorSys, contents, NameChoice::kAlias,
                         package, out, &error);
  }
  return false;
}

// The file name of `path` without its directory: a refusal may reach the
// caller's screen (some BBS software shows the door's standard error), so
// it names no folders of the board.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when what the BBS holds for the caller (`level`, and `expiry`
// MM-DD-YY read with `first_19xx`; empty where the BBS has none, which
// never runs out, or its drop file gives none, which is taken as given)
// is at least what the store still had to be given by hand
// (`pending_level`, `pending_expiry`).
bool HoldsWhatWasPending(int level, const std::string& expiry,
                         int first_19xx, int pending_level,
                         const std::string& pending_expiry) {
  if (level < pending_level) return false;
  const int pending = ExpiryDayOrder(pending_expiry, kDoorFirst19xx);
  return pending == 0 || expiry.empty() ||
         ExpiryDayOrder(expiry, first_19xx) >= pending;
}

int RunDoor(const DoorOptions& a) {
  const int ways = static_cast<int>(a.stdio) + static_cast<int>(a.socket) +
                   static_cast<int>(!a.connect.empty());
  if (ways > 1) {
    return UsageError("--stdio, --socket and --connect exclude each other");
  }
  std::string connect_host;
  int connect_port = 0;
  if (!a.connect.empty() &&
      (!SplitAddress(a.connect, &connect_host, &connect_port) ||
       connect_port == 0)) {
    return UsageError("--connect takes HOST:PORT, such as 127.0.0.1:5000");
  }
  // Names are not looked up; this machine's own is known.
  if (connect_host == "localhost") connect_host = "127.0.0.1";
  const std::string& path = a.dropfile;
  const std::string shown = FileNameOf(path);
  const BbsPackage package =
      BbsPackageOfName(a.bbs).value_or(BbsPackage::kGeneric);
  std::optional<DropFileKind> kind;
  if (!a.format.empty()) {
    kind = DropFileKindOfFormat(a.format);
    if (!kind.has_value()) {
      return UsageError("--format " + a.format +
                        ": the kinds are DOOR.SYS, DOOR32.SYS, DORINFO, "
                        "CHAIN.TXT, DOORFILE.SR and SFDOORS.DAT");
    }
  } else {
    kind = DropFileKindOfName(path);
    if (!kind.has_value()) {
      return Fail(shown +
                  ": a drop file is called DOOR.SYS, DOOR32.SYS, "
                  "DORINFOn.DEF, CHAIN.TXT, DOORFILE.SR or SFDOORS.DAT (or "
                  "--format names its kind)");
    }
  }
  std::string contents;
  if (!platform::ReadWholeFile(path, &contents, nullptr)) {
    return Fail("cannot read the drop file " + shown);
  }
  DropFile drop;
  std::string error;
  const NameChoice choice =
      a.name == "real" ? NameChoice::kReal : NameChoice::kAlias;
  if (!ParseDropFile(*kind, contents, choice, package, &drop, &error)) {
    return Fail(shown + ": " + error);
  }
  if (drop.node == 0) drop.node = DropFileNodeOfName(path);
  const ReadBack read_back_kind = DropFileReadBack(package, drop.kind);
  const bool read_back = read_back_kind != ReadBack::kNone;
  if (a.socket) {
    if (drop.kind != DropFileKind::kDoor32Sys) {
      return Fail(shown + ": --socket takes a DOOR32.SYS (a " +
                  DropFileKindName(drop.kind) + " names no socket)");
    }
    // Line 2 decides: BBS software on Linux hands over the caller's
    // socket but may write comm type 0 (local) on line 1 whatever the
    // connection.
    if (!platform::IsSocket(drop.comm_handle)) {
      return Fail(shown + ": line 2: comm handle " +
                  std::to_string(drop.comm_handle) +
                  " is not an open socket, which --socket needs");
    }
  }
  // Software that writes both files may give a DOOR32.SYS's minutes in
  // seconds: the DOOR.SYS beside it is trusted.
  std::string minutes_note;
  if (drop.kind == DropFileKind::kDoor32Sys) {
    DropFile beside;
    if (ReadDoorSysBeside(path, package, &beside) &&
        SameCaller(beside, drop) &&
        beside.minutes_left != drop.minutes_left) {
      minutes_note = "the DOOR32.SYS gives " +
                     std::to_string(drop.minutes_left) +
                     " minutes left, the DOOR.SYS beside it " +
                     std::to_string(beside.minutes_left) +
                     ": the DOOR.SYS's are taken";
      drop.minutes_left = beside.minutes_left;
    }
  }

  HandBack hand_back(path, contents, drop, read_back_kind);
  if (!hand_back.Begin(&error)) return Fail(error);

  // SIGTERM or SIGINT from the BBS ends the visit as a hang-up does (the
  // caller's changes saved and handed back, then the exit), never at once.
  platform::InstallVisitSignalHandlers();
  TerminalFacts facts;
  facts.emulation = drop.emulation;
  std::unique_ptr<Connection> connection;
  int connected_fd = -1;
  if (!a.connect.empty()) {
    // The BBS bridges the caller's line to its port as plain bytes, as a
    // serial line would carry them: no telnet on it.
    connected_fd = platform::ConnectTcp(connect_host, connect_port);
    if (connected_fd < 0) {
      return Fail("cannot connect to " + a.connect +
                  " (--connect: the BBS listens there for the door)");
    }
    connection =
        std::make_unique<FdConnection>(connected_fd, connected_fd, facts);
  } else if (a.socket) {
    // The BBS has negotiated telnet with the caller already.
    connection = std::make_unique<TelnetConnection>(
        drop.comm_handle, TelnetConnection::Start::kAlreadyNegotiated);
  } else {
    if (platform::IsTerminal(0) && !platform::EnterRawMode(0)) {
      return Fail("cannot put the terminal into raw mode");
    }
    connection = std::make_unique<FdConnection>(0, 1, facts);
  }
  // The BBS's minutes for this call, with warnings at 5 and 1 minute
  // left; a caller with none left is told so at once.
  CallLimits limits;
  limits.idle_ms = a.idle_seconds * 1000;
  limits.idle_warning_ms = a.idle_warning_seconds * 1000;
  // A file that does not know the minutes left gives the longest call.
  const int minutes = drop.minutes_given ? drop.minutes_left : kMaxCallMinutes;
  limits.call_ms =
      minutes > 0 ? std::min(minutes, kMaxCallMinutes) * 60 * 1000 : 1;
  LimitedConnection limited(*connection, limits);

  NodeHooks hooks;
  hooks.emulation = drop.emulation;
  hooks.ansi_check_ms = kAnsiCheckMs;
  // The caller is on the BBS's line: a receipt goes to them over it.
  hooks.network_transfer = true;
  hooks.transfer_stall_ms = a.transfer_timeout_s * 1000;
  std::string known_as;
  bool own_login = false;
  int start_level = 0;
  std::string start_expiry;
  // The row's own values, and whether they were still to be given on the
  // BBS by hand.
  int stored_level = 0;
  std::string stored_expiry;
  bool was_pending = false;
  std::string pending_kind;
  // What the BBS holds for the caller as the visit starts, and whether the
  // store owes it more (to be given by hand since an earlier visit).
  int bbs_level = 0;
  std::string bbs_expiry;
  bool owed = false;
  hooks.note = Note;
  hooks.way = std::string("door ") + DropFileKindName(drop.kind);
  hooks.prepared = [&](Visit& v, std::string*) {
    // The BBS keeps the caller: its level and expiry are the ones the door
    // starts from, whatever this host's database last saw. Where the drop
    // file gives none (the level of a DOORFILE.SR; the expiry where the BBS
    // does not read it back) the store's own values are the caller's. An
    // expiry that is none or past is given to the door blank, from which
    // its rule counts an item's days from today.
    known_as = v.user.name;
    own_login = !v.user.password_hash.empty();
    stored_level = v.user.level;
    stored_expiry = v.user.expiry;
    was_pending = !v.user.pending.empty();
    pending_kind = v.user.pending;
    const platform::Date d = platform::Today();
    const ExpiryDate today{d.year, d.month, d.day};
    if (drop.level_given) v.user.level = drop.level;
    v.user.expiry =
        read_back ? ExpiryFromToday(drop.expiry, kBbsFirst19xx, today)
                  : ExpiryFromToday(v.user.expiry, kDoorFirst19xx, today);
    bbs_level = v.user.level;
    bbs_expiry = v.user.expiry;
    hand_back.SetCameWith(bbs_level, bbs_expiry);
    // A BBS that reads this visit back gets what an earlier visit left to
    // be given by hand and the BBS does not hold yet: the door starts from
    // it (a purchase adds to it), and it is handed back with the visit.
    if (read_back && was_pending && !own_login &&
        !HoldsWhatWasPending(v.user.level, drop.expiry, kBbsFirst19xx,
                             stored_level, stored_expiry)) {
      owed = true;
      v.user.level = std::max(v.user.level, stored_level);
      const std::string owed_expiry =
          ExpiryFromToday(stored_expiry, kDoorFirst19xx, today);
      if (ExpiryOrder(owed_expiry) > ExpiryOrder(v.user.expiry)) {
        v.user.expiry = owed_expiry;
      }
    }
    start_level = v.user.level;
    start_expiry = v.user.expiry;
    v.session->FillUserRecord(v.user);
    if (own_login) {
      // A login of this host's own keeps its row: the BBS's values are the
      // BBS's. Its purchases leave the message only.
      v.session->SetCaller(nullptr);
      v.row.user_id = 0;
    } else {
      // The upgrade is stored with the sysop's message in one commit (and,
      // for a BBS that reads nothing back, the mark that the sysop gives
      // it by hand), as on the other ways in; the user record keeps the
      // BBS's values and the door's, for the hand-back.
      v.session->SetMergeIntoRecord(false);
      if (!read_back) v.session->SetPendingMark(DropFileKindName(drop.kind));
    }
    // A purchase a crash cuts off is completed at the next start; the
    // BBS gets nothing back then, so the sysop gives it by hand.
    v.row.pending = DropFileKindName(drop.kind);
    if (!minutes_note.empty()) v.session->Log(minutes_note);
    return true;
  };
  hooks.watch_record = [&hand_back](const Session& s) { hand_back.Update(s); };
  hooks.finish = [&](Visit& v) {
    const Session& s = *v.session;
    s.ReadUserRecord(&v.user);
    VisitEnd end;
    std::string& line = end.line;
    line = "door visit on node " + std::to_string(drop.node) + " by " +
           known_as + " ended";
    switch (limited.end()) {
      case LimitedConnection::End::kNone:
        if (s.input_ended()) line += " (the caller hung up)";
        break;
      case LimitedConnection::End::kGone:
        line += " (the caller hung up)";
        break;
      case LimitedConnection::End::kIdle:
        line += " (idle timeout)";
        break;
      case LimitedConnection::End::kTimeLimit:
        line += " (time limit)";
        break;
      case LimitedConnection::End::kStopped:
        line += " (shutdown)";
        break;
    }
    // v.user holds what the door set; the caller keeps the higher level
    // and the later expiry of that and what they came with.
    const Standing handed = HigherOf({start_level, start_expiry}, v.user);
    const bool door_changed =
        v.user.level != start_level || v.user.expiry != start_expiry;
    // What the BBS is to be given: more than it came with.
    const bool changed =
        handed.level != bbs_level || handed.expiry != bbs_expiry;
    if (owed) {
      line += "; owed since a " + pending_kind + " visit: level " +
              std::to_string(start_level) + ", expiry " +
              ExpiryShown(start_expiry);
    }
    if (door_changed) {
      line += "; level " + std::to_string(start_level) +
              (v.user.level < start_level
                   ? " kept (the door set " + std::to_string(v.user.level) +
                         ")"
                   : " to " + std::to_string(handed.level)) +
              ", expiry " + ExpiryShown(start_expiry) +
              (handed.expiry != v.user.expiry
                   ? " kept (the door set " + ExpiryShown(v.user.expiry) + ")"
                   : " to " + ExpiryShown(handed.expiry));
    }
    if (door_changed || owed) {
      if (!changed) {
        // Nothing to hand back.
      } else if (!read_back) {
        line += std::string(", to be given on the BBS by hand (it does not "
                            "read a ") +
                DropFileKindName(drop.kind) + " back)";
      } else if (!hand_back.error().empty()) {
        line += ", NOT handed back to the BBS: " + hand_back.error();
        end.status = Fail(hand_back.error());
      } else if (hand_back.any_written()) {
        line += ", written to " + hand_back.target();
        if (hand_back.replaced_link()) {
          line += " (in place of a link, which was not followed)";
        }
      }
    }
    v.user.level = handed.level;
    v.user.expiry = handed.expiry;
    // A caller with a login of this host's own keeps their row: the BBS's
    // values are the BBS's.
    std::string save_error;
    if (own_login) {
      line += "; the user row (a login of this host) is left alone";
    } else if (Stored stored; !SaveUser(v.db, &v.user, &save_error, &stored)) {
      line += "; cannot save the user row: " + save_error;
      end.status = Fail("cannot save user " + known_as + ": " + save_error);
    } else {
      v.session->NoteKept(stored, "the record of " + known_as, save_error);
      if (changed && !read_back &&
          !SetUserPending(v.db, v.user.id, DropFileKindName(drop.kind),
                          &save_error)) {
        line += "; cannot mark the user row as to be given by hand: " +
                save_error;
      }
      // A BBS that reads this visit back holds what was to be given by
      // hand (it did already, or it was handed back now): nothing is left
      // to give.
      if (read_back && was_pending && hand_back.error().empty()) {
        if (SetUserPending(v.db, v.user.id, "", &save_error)) {
          line += "; nothing left to give by hand";
        } else {
          line += "; cannot clear the mark to give by hand: " + save_error;
        }
      }
    }
    return end;
  };

  VisitRequest request;
  request.store = a.store;
  request.user = Cp437ToUtf8(drop.name);
  request.door_caller = true;
  request.bbs = !a.board.empty()                   ? a.board
                : package == BbsPackage::kGeneric ? std::string()
                                                   : BbsPackageName(package);
  request.bbs_user = drop.user_number;
  request.db_path = a.db_path;
  request.raw_cp437 = a.raw_cp437;
  Visit v;
  const int status = RunNode(v, request, limited, hooks, &error);
  if (connected_fd >= 0) platform::CloseDescriptor(connected_fd);
  if (!error.empty()) return Fail(error);
  return status;
}

}  // namespace

void AddDoorCommands(CLI::App& app, int* status) {
  auto options = std::make_shared<DoorOptions>();
  CLI::App* door = app.add_subcommand(
      "door",
      "one visit under other BBS software: the caller from its drop file "
      "(DOOR.SYS, DOOR32.SYS, DORINFOn.DEF, CHAIN.TXT, DOORFILE.SR or "
      "SFDOORS.DAT), on the connection it hands over");
  door->add_option("STORE", options->store, "the store directory")->required();
  door->add_option("DROPFILE", options->dropfile,
                   "the drop file the BBS wrote for this caller")
      ->required();
  door->add_option("--format", options->format,
                   "the drop file's kind when its name does not say it: "
                   "DOOR.SYS, DOOR32.SYS, DORINFO, CHAIN.TXT, DOORFILE.SR or "
                   "SFDOORS.DAT");
  door->add_option("--bbs", options->bbs,
                   "the BBS package that runs the door, for what its drop "
                   "files mean and what it reads back: synchronet, enigma, "
                   "wwiv, mystic or generic")
      ->check(CLI::IsMember({"synchronet", "enigma", "wwiv", "mystic",
                             "generic"},
                            CLI::ignore_case))
      ->capture_default_str();
  door->add_option("--board", options->board,
                   "NAME: the BBS this door serves, where several BBSes of "
                   "one package share the store (a caller is one BBS's user "
                   "number); default: the --bbs package")
      ->check([](const std::string& v) {
        return v.empty() || v.size() > 32 ? std::string("1 to 32 characters")
                                          : std::string();
      });
  door->add_option("--name", options->name,
                   "the caller's name in the store: alias (the drop file's "
                   "alias where it has one, else the real name) or real (the "
                   "real name where it has one, else the alias)")
      ->check(CLI::IsMember({"alias", "real"}))
      ->capture_default_str();
  door->add_flag("--stdio", options->stdio,
                 "the caller on standard input and output (the default)");
  door->add_flag("--socket", options->socket,
                 "the caller on the telnet socket DOOR32.SYS names on line 2 "
                 "(whatever comm type line 1 says)");
  door->add_option("--connect", options->connect,
                   "HOST:PORT: connect to the port the BBS listens on for the "
                   "door and take the caller there (plain bytes)");
  door->add_option("--db", options->db_path,
                   "the host database (default: STORE/harbex.db)");
  door->add_option("--transfer-timeout", options->transfer_timeout_s,
                   "seconds a file transfer waits for the caller's receiver")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  door->add_flag("--cp437", options->raw_cp437,
                 "pass code page 437 bytes through unconverted (for the "
                 "terminals of BBS callers)");
  door->add_option("--idle", options->idle_seconds,
                   "seconds without a key before the caller is dropped (a "
                   "warning and a bell come a minute before); 0: no limit")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
  door->add_option("--idle-warning", options->idle_warning_seconds,
                   "seconds before the idle drop that the warning comes")
      ->check(CLI::Range(0, 86400))
      ->group("");
  door->callback([options, status] { *status = RunDoor(*options); });
}

}  // namespace harbex
