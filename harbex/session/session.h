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
#include <vector>

#include "harbex/connection/connection.h"
#include "door/vndra_user.h"
#include "harbex/db/host_db.h"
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
  std::string log_path;       // the host's log; empty for none
  int escape_wait_ms = 60;    // how long the rest of a key sequence may take
};

struct Session {
  SessionOptions options;
  // The caller's byte stream; the session reads keys from it and writes
  // the screen (or, for the graphical script, the frames) to it.
  Connection* connection = nullptr;
  HostDb* db = nullptr;  // where sysop messages go; may be null
  // The caller's row as last stored. When set, a change the door makes to
  // the user record is saved at once (with the sysop's message it comes
  // with, in one transaction), so a node that dies after a purchase keeps
  // the upgrade.
  UserRow* user = nullptr;
  int node = 0;  // the server's node number; 0 for this machine's terminal

  std::string input;         // bytes read ahead and not yet used
  bool input_ended = false;  // end of input, hang-up or Ctrl-C
  bool after_cr = false;     // the last byte written was a carriage return
  // A one-key answer was echoed; its line ends before the next output
  // unless that output starts a line of its own.
  bool line_end_owed = false;
  bool last_key_cr = false;  // the last key read was a carriage return

  std::array<uint8_t, kUserRecordSize> user_record{};
  std::string activity;  // the last activity line (code page 437)

  bool message_open = false;
  int message_announced = 0;
  MessageRow message;
  int messages_stored = 0;

  std::vector<std::string> delivered;  // where sent files went

  // When set, the graphical title (10053) and data (10080) requests go here,
  // as code page 437 text, instead of to the connection; the web storefront
  // collects the frames a door call sends this way.
  std::function<void(uint16_t number, std::string_view request)> gui_sink;
};

// The window procedure; `context` is the Session.
intptr_t SessionWindowProc(void* context, HostWindow window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam);

// Serves one host command. `buffer` is null for the commands without data.
void HandleCommand(Session& s, uint16_t number, char* buffer);

// Sends the cursor-position request and waits up to `timeout_ms` for the
// terminal's answer: true when it answered (it takes ANSI sequences). Other
// bytes that arrive meanwhile stay as input.
bool DetectAnsi(Session& s, int timeout_ms);

// Writes `cp437` to the terminal: line ends as carriage return and line
// feed, ESC bytes dropped on a plain terminal, converted to UTF-8 unless
// raw_cp437. A failed write means the caller is gone.
void Emit(Session& s, std::string_view cp437);

// The user record from a stored user, and back.
void FillUserRecord(Session& s, const UserRow& user);
void ReadUserRecord(const Session& s, UserRow* user);

// Saves the caller's level and expiry when the door changed them in the
// user record since the last save (merged with what is stored, see
// SaveUser); the record then holds the stored values. False when a save
// failed (logged).
bool SaveCallerIfChanged(Session& s);

// `text` with each of the colour macros @1@ @2@ @3@ @4@ @5@ @7@ @9@ @10@
// replaced by its ANSI colour sequence, or by nothing on a plain terminal.
// Other text is left alone.
std::string ExpandMacros(std::string_view text, bool plain);

// The display file for `base` among `names` (a folder's listing): the base
// name with .ANS (ANSI terminals only), .ASC, .TXT or no extension, in that
// order, compared without regard to case. Empty when none fits or `base`
// is not a plain name.
std::string FindDisplayFile(std::vector<std::string> names,
                            std::string_view base, bool plain);

// Adds a dated line to the host's log.
void Log(const Session& s, std::string_view line);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_SESSION_H_
