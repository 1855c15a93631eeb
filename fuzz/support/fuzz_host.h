// Support for the fuzz targets: a copy of the built door loaded in a store
// directory of its own, and a host window that answers the door's commands
// from the fuzz input while it checks every command against the promises of
// docs/host-api.md. A broken promise aborts the run with a message, which
// libFuzzer reports as a finding.
#ifndef VENDORIA_FUZZ_SUPPORT_FUZZ_HOST_H_
#define VENDORIA_FUZZ_SUPPORT_FUZZ_HOST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/vndra_user.h"
#include "platform/winmsg.h"

namespace fuzzsupport {

// Prints what broke and aborts.
[[noreturn]] void Fail(const char* condition, const std::string& detail);

#define FUZZ_CHECK(condition, detail)                        \
  do {                                                       \
    if (!(condition)) ::fuzzsupport::Fail(#condition, detail); \
  } while (0)

// Shows a byte string with its control bytes escaped, for messages.
std::string Shown(std::string_view bytes);

// Whether `text` has the form of an expiry date, MM-DD-YY (digits).
bool IsMmDdYy(std::string_view text);

// The door's exports, from a copy of the built libvndra.so in a temporary
// store directory that is removed when the process ends. The copy is made
// and loaded once per process; its state is module-wide, so a target that
// needs a known state sets it up through the exports.
struct Door {
  std::string dir;  // the store directory, with its trailing '/'
  void (*main)(HostWindow) = nullptr;
  void (*dll_gui)(HostWindow, int32_t*, int32_t*, uint16_t) = nullptr;
  void (*end)(uint16_t, uint16_t) = nullptr;
  void (*frame)(HostWindow, int32_t, char*, uint16_t) = nullptr;
  int16_t (*error_check)(const char*, const char*, const char*) = nullptr;
  void (*encrypt_routing)(unsigned char*, const char*) = nullptr;

  std::string Path(std::string_view name) const;
  void WriteFile(std::string_view name, std::string_view bytes) const;
  // The whole file; empty when it is missing.
  std::string ReadFile(std::string_view name) const;
  void RemoveFile(std::string_view name) const;
};
Door& LoadDoor();

// Writes `bytes` to `path`, replacing the file (aborts on failure).
void WriteWholeFile(const std::string& path, std::string_view bytes);
std::string ReadWholeFile(const std::string& path);

struct Command {
  uint16_t number = 0;
  std::string request;  // the buffer's text; empty for reply areas
};

// The size of the user record the host offers (the least the door may
// rely on), allocated exactly so that any access past it is found.
inline constexpr size_t kUserRecordSize = VNDRA_USER_RECORD_MIN_SIZE;
inline constexpr size_t kExpiryOffset = VNDRA_USER_EXPIRY_OFFSET;
inline constexpr size_t kExpiryWidth = VNDRA_USER_EXPIRY_WIDTH;
inline constexpr size_t kLevelOffset = VNDRA_USER_LEVEL_OFFSET;

// A host window whose procedure checks each command and asks `reply` for
// the answer. `reply` gets the command's number and request and returns
// the bytes to write into the buffer (nullopt leaves it untouched): at
// most the room of the buffer are written, with a zero after them when
// they leave room. For 10030 a non-empty reply gives the user record's
// address, an empty one none; for commands without a reply it is not
// asked.
class CheckingHost {
 public:
  using Reply =
      std::function<std::optional<std::string>(uint16_t, const std::string&)>;
  explicit CheckingHost(Reply reply);
  ~CheckingHost();
  CheckingHost(const CheckingHost&) = delete;
  CheckingHost& operator=(const CheckingHost&) = delete;

  HostWindow window() const { return window_; }
  const std::vector<Command>& commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }
  // More commands than this in one export call fail the run: the door
  // must not loop on without end.
  void SetCommandLimit(size_t limit) { command_limit_ = limit; }

  // The user record: set its bytes before an export, check it after.
  uint8_t* user_record() { return user_record_; }
  // Snapshots the user record; CheckUserRecord then finds any change
  // outside the expiry and level fields.
  void SnapshotUserRecord();
  void CheckUserRecord() const;

  // After an export returned: no message was left open.
  void CheckIdle() const;
  // The values of the posted commands (10082) queued for the window.
  std::vector<intptr_t> TakePosted();

  // Whether the door has been told the caller is gone, and how many
  // commands came since.
  bool told_gone() const { return told_gone_; }
  int commands_since_gone() const { return commands_since_gone_; }
  void ResetGone() {
    told_gone_ = false;
    commands_since_gone_ = 0;
  }

 private:
  static intptr_t Proc(void* context, HostWindow window, uint32_t message,
                       uintptr_t wparam, intptr_t lparam);
  void Handle(uint16_t number, char* buffer);

  Reply reply_;
  HostWindow window_ = 0;
  std::vector<Command> commands_;
  uint8_t* user_record_;
  std::vector<uint8_t> snapshot_;
  size_t command_limit_ = 100000;
  int message_lines_left_ = -1;  // -1: no message open
  bool told_gone_ = false;
  int commands_since_gone_ = 0;
};

}  // namespace fuzzsupport

#endif  // VENDORIA_FUZZ_SUPPORT_FUZZ_HOST_H_
