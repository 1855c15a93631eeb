// One caller's session with the host: the window procedure that serves
// every host command a door sends, over the caller's connection (or, for
// the graphical script, frames written to standard output).
//
// Replies are written into the door's 256-byte command buffer, never past
// it, and always end with a zero byte. Requests are read up to their zero
// byte and never past the buffer either.
#ifndef VENDORIA_HARBEX_SESSION_H_
#define VENDORIA_HARBEX_SESSION_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/vndra_user.h"
#include "harbex/connection/connection.h"
#include "harbex/db/host_db.h"
#include "harbex/hostlog/host_log.h"
#include "platform/winmsg.h"

namespace harbex {

// The caller's user record as the door sees it: the expiry date and the
// security level where the door's layout puts them (door/vndra_user.h),
// and our own name field at 0 (zero-terminated); the rest is zero bytes.
constexpr size_t kUserRecordSize = 2048;
constexpr size_t kUserNameOffset = 0;
constexpr size_t kUserNameWidth = 36;
constexpr size_t kUserExpiryOffset = VNDRA_USER_EXPIRY_OFFSET;
constexpr size_t kUserExpiryWidth = VNDRA_USER_EXPIRY_WIDTH;
constexpr size_t kUserLevelOffset = VNDRA_USER_LEVEL_OFFSET;
static_assert(kUserRecordSize >= VNDRA_USER_RECORD_MIN_SIZE);
static_assert(kUserNameOffset + kUserNameWidth <= kUserExpiryOffset,
              "the name field ends before the door's fields");

constexpr size_t kCommandBufferSize = 256;

struct SessionOptions {
  bool plain = false;         // a plain-text terminal: no colours, no ESC bytes
  bool raw_cp437 = false;     // pass code page 437 bytes through unconverted
  bool gui = false;           // graphical script: frames go to the connection
  std::string store_dir;      // the real path of the store directory
  std::string display_dir;    // where display files are looked up
  std::string downloads_dir;  // where HostSendFile delivers files
  // A caller on a line of their own (a network node, a BBS's door) gets
  // sent files over the connection by the protocol the door names; a
  // caller at this machine's terminal gets them in downloads_dir.
  bool network_transfer = false;
  // A network transfer fails when the caller's receiver sends nothing for
  // this long.
  int transfer_stall_ms = 60 * 1000;
  HostLog log;              // the host's log; by default none
  int escape_wait_ms = 60;  // how long the rest of a key sequence may take
};

// One caller's session: built from its options and the caller's
// connection, it answers the door's host commands. Its read-ahead, echo
// and line state are its own.
class Session {
 public:
  // The graphical title (10053) and data (10080) requests, as code page
  // 437 text; the web storefront collects the frames a door call sends.
  using GuiSink =
      std::function<void(uint16_t number, std::string_view request)>;

  // `connection` is the caller's byte stream: the session reads keys from
  // it and writes the screen (or, for the graphical script, the frames) to
  // it. It must outlive the session.
  Session(SessionOptions options, Connection& connection);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Where sysop messages and the node's activity go; none when null.
  void SetDatabase(HostDb* db) { db_ = db; }
  // The caller's row as last stored. When set, a change the door makes to
  // the user record is saved at once (with the sysop's message it comes
  // with, in one transaction), so a node that dies after a purchase keeps
  // the upgrade. Null: nothing is saved during the visit.
  void SetCaller(UserRow* user) { user_ = user; }
  // The server's node number; 0 for this machine's terminal.
  void SetNode(int node) { node_ = node; }
  // The visit's row (VisitRow) and the orders file's record count when the
  // visit began: a purchase's message names the order it completes among
  // the records from there on, so that a start can tell a completed order
  // from one a crash left. Without it (orders_from < 0) messages name none.
  // `row_unsynced`: the row's commit was not waited for; it is made
  // durable at the first question to the caller.
  void SetVisit(int64_t visit_id, int64_t orders_from,
                bool row_unsynced = false) {
    visit_id_ = visit_id;
    orders_from_ = orders_from;
    orders_before_key_ = -1;
    orders_to_ = -1;
    visit_row_unsynced_ = row_unsynced;
  }
  // From now on the session keeps the salted digests (NameDigest) of the
  // lines the caller types that hold no digit, upper case as the door
  // stores names, and writes them into visit row `row_id` (durable) when
  // the caller picks Y among a one-key question's choices and they changed
  // since: the answer that stores an order is such a one (the yes/no
  // questions before it, a joint account's, need no write of their own),
  // so a start that finds several visits cut off can tell whose order it
  // is, at one commit a purchase.
  void KeepNameDigests(int64_t row_id, uint64_t salt) {
    names_row_ = row_id;
    names_salt_ = salt;
    names_.clear();
    names_changed_ = false;
  }
  // When not empty, a save that raises the caller also marks the user row
  // as to be given the upgrade by hand (UserRow::pending), in the same
  // commit.
  void SetPendingMark(std::string mark) { pending_mark_ = std::move(mark); }
  // With false, a save leaves the user record as the door left it (the
  // caller's row then holds those values, not the stored ones merged with
  // them): for a BBS's caller, whose values are the BBS's.
  void SetMergeIntoRecord(bool merge) { merge_into_record_ = merge; }
  void SetPlain(bool plain) { options_.plain = plain; }
  // When set, the graphical requests go to `sink` instead of the
  // connection.
  void SetGuiSink(GuiSink sink) { gui_sink_ = std::move(sink); }
  // The caller sends no keys (a graphical client): input has ended.
  void EndInput() { input_ended_ = true; }

  // Serves one host command. `buffer` is null for the commands without
  // data.
  void HandleCommand(uint16_t number, char* buffer);

  // Sends the cursor-position request and waits up to `timeout_ms` for the
  // terminal's answer: true when it answered (it takes ANSI sequences).
  // Other bytes that arrive meanwhile stay as input.
  bool DetectAnsi(int timeout_ms);

  // Writes `cp437` to the terminal: line ends as carriage return and line
  // feed, ESC bytes dropped on a plain terminal, converted to UTF-8 unless
  // raw_cp437. A failed write means the caller is gone.
  void Emit(std::string_view cp437);

  // The user record from a stored user, and back; ClearUserRecord leaves
  // zero bytes.
  void FillUserRecord(const UserRow& user);
  void ReadUserRecord(UserRow* user) const;
  void ClearUserRecord() { user_record_.fill(0); }

  // Saves the caller's level and expiry when the door changed them in the
  // user record since the last save (merged with what is stored, see
  // SaveUser); the record then holds the stored values. False when a save
  // failed (logged).
  bool SaveCallerIfChanged();

  // Adds a dated line to the host's log.
  void Log(std::string_view line) const;
  // After a write of the session's database that succeeded: when the
  // database did not take it (`stored` says where it went instead, `error`
  // why), says so, `what` naming it ("the record of NAME"): in the log, and
  // for a write held in memory also on the sysop's console. False when the
  // database took it.
  bool NoteKept(Stored stored, const std::string& what,
                const std::string& error) const;

  const SessionOptions& options() const { return options_; }
  // End of input, hang-up or Ctrl-C.
  bool input_ended() const { return input_ended_; }
  // The last activity line (code page 437).
  const std::string& activity() const { return activity_; }
  void ClearActivity() { activity_.clear(); }
  // Where sent files went.
  const std::vector<std::string>& delivered() const { return delivered_; }
  const std::array<uint8_t, kUserRecordSize>& user_record() const {
    return user_record_;
  }
  int messages_stored() const { return messages_stored_; }

 private:
  struct Key;

  int64_t ReadSome(char* buffer, size_t size, int timeout_ms);
  bool WriteSome(std::string_view bytes);
  void PayLineEnd(std::string_view next);
  void WriteRaw(std::string_view bytes);
  int ReadByte(int timeout_ms);
  Key NextKey();
  void GetKey(char* buffer);
  void AskYesNo(char* buffer);
  void InputLine(char* buffer);
  void Pause();
  void ClearScreen();
  void CallerGone(char* buffer);
  void ShowFile(char* buffer);
  void SendFileOverLine(int protocol, const std::string& source);
  void SendFile(char* buffer);
  void UserRecord(char* buffer);
  bool UserChanged(UserRow* changed) const;
  void TakeSavedUser(const UserRow& saved);
  void NoteOrdersBefore();
  void NoteTypedLine(const std::string& line);
  void StoreNameDigests(std::string_view answer);
  void MessageBegin(char* buffer);
  void MessageLine(char* buffer);
  void MessageEnd();

  SessionOptions options_;
  Connection& connection_;
  HostDb* db_ = nullptr;
  UserRow* user_ = nullptr;
  int node_ = 0;
  int64_t visit_id_ = 0;
  int64_t orders_from_ = -1;
  // The orders file's record count at the last question to the caller,
  // and when the door last asked for the user record (-1: not since).
  int64_t orders_before_key_ = -1;
  int64_t orders_to_ = -1;
  bool visit_row_unsynced_ = false;
  int64_t names_row_ = 0;  // 0: no digests kept
  uint64_t names_salt_ = 0;
  std::vector<uint64_t> names_;
  bool names_changed_ = false;
  std::string pending_mark_;
  bool merge_into_record_ = true;

  std::string input_;         // bytes read ahead and not yet used
  bool input_ended_ = false;  // end of input, hang-up or Ctrl-C
  bool after_cr_ = false;     // the last byte written was a carriage return
  // A one-key answer was echoed; its line ends before the next output
  // unless that output starts a line of its own.
  bool line_end_owed_ = false;
  bool last_key_cr_ = false;  // the last key read was a carriage return

  std::array<uint8_t, kUserRecordSize> user_record_{};
  std::string activity_;

  bool message_open_ = false;
  int message_announced_ = 0;
  MessageRow message_;
  int messages_stored_ = 0;

  // Logs each partial record the door kept aside beside the orders file
  // since the last look (at the session's start, then at each message).
  void NoteKeptTails();
  std::vector<std::string> kept_tails_;

  std::vector<std::string> delivered_;
  GuiSink gui_sink_;
};

// The window procedure; `context` is the Session.
intptr_t SessionWindowProc(void* context, HostWindow window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam);

// `text` with each of the colour macros @1@ @2@ @3@ @4@ @5@ @7@ @9@ @10@
// replaced by its ANSI colour sequence, or by nothing on a plain terminal.
// Other text is left alone.
std::string ExpandMacros(std::string_view text, bool plain);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_SESSION_H_
