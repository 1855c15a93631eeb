#include "fuzz/support/fuzz_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fuzzsupport {
namespace {

constexpr size_t kBufferSize = 256;
constexpr size_t kShortReplyRoom = 5;  // the least the door promises

constexpr uint16_t kPause = 10002, kInputLine = 10003,
                   kClearScreen = 10004, kAskYesNo = 10008, kGetKey = 10009,
                   kCallerGone = 10013,
                   kExpandMacro = 10020,
                   kSendFile = 10026, kTerminalMode = 10028,
                   kUserRecord = 10030, kMessageBegin = 10050,
                   kMessageLine = 10051, kMessageEnd = 10052,
                   kGuiTitle = 10053, kGuiData = 10080, kGuiClose = 10082;

bool IsDecimal(std::string_view text, bool allow_minus) {
  if (allow_minus && !text.empty() && text[0] == '-') text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The format each request must have (docs/host-api.md, section 3).
void CheckRequest(uint16_t number, const std::string& request) {
  const std::string shown = std::to_string(number) + ": " + Shown(request);
  switch (number) {
    case kInputLine:
      FUZZ_CHECK(IsDecimal(request, true), "input line maximum, " + shown);
      break;
    case kAskYesNo:
      FUZZ_CHECK(!request.empty() && (request[0] == 'Y' || request[0] == 'N'),
                 "yes/no default, " + shown);
      break;
    case kGetKey:
      FUZZ_CHECK(!request.empty(), "no allowed keys, " + shown);
      for (char c : request) {
        FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'),
                   "allowed keys are capitals and digits, " + shown);
      }
      break;
    case kSendFile: {
      FUZZ_CHECK(request.size() > 3 && request[1] == '~' &&
                     std::strchr("12356", request[0]) != nullptr &&
                     request[2] == '/',
                 "send file request, " + shown);
      FUZZ_CHECK(std::filesystem::is_regular_file(request.substr(2)),
                 "send file names no file, " + shown);
      break;
    }
    case kMessageBegin: {
      const std::vector<std::string> f = Split(request, '~');
      // The door's own message: to the sysop, about a purchase.
      FUZZ_CHECK(f.size() == 6 && f[0] == "VENDORIA" && f[1] == "SYSOP" &&
                     f[2] == "PURCHASE" && IsDecimal(f[3], false) &&
                     f[4] == "0" && f[5] == "Y",
                 "message begin request, " + shown);
      break;
    }
    case kGuiTitle:
      FUZZ_CHECK(request == "Vendoria for Windows", "title, " + shown);
      break;
    case kGuiData: {
      const size_t semicolon = request.find(';');
      FUZZ_CHECK(semicolon != std::string::npos &&
                     IsDecimal(request.substr(0, semicolon), false),
                 "graphical data request, " + shown);
      const long id = std::strtol(request.c_str(), nullptr, 10);
      FUZZ_CHECK(id >= 635000 && id <= 635020, "frame id, " + shown);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void Fail(const char* condition, const std::string& detail) {
  std::fprintf(stderr, "\n*** broken promise: %s\n*** %s\n", condition,
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

bool IsMmDdYy(std::string_view e) {
  if (e.size() != 8 || e[2] != '-' || e[5] != '-') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7}) {
    if (e[i] < '0' || e[i] > '9') return false;
  }
  return true;
}

std::string Shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  FUZZ_CHECK(out.good(), "cannot write " + path);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

std::string Door::Path(std::string_view name) const {
  return dir + std::string(name);
}

void Door::WriteFile(std::string_view name, std::string_view bytes) const {
  WriteWholeFile(Path(name), bytes);
}

std::string Door::ReadFile(std::string_view name) const {
  return ReadWholeFile(Path(name));
}

void Door::RemoveFile(std::string_view name) const {
  std::error_code ignored;
  std::filesystem::remove(Path(name), ignored);
}

namespace {

Door* loaded_door = nullptr;

void RemoveStore() {
  if (loaded_door == nullptr) return;
  std::error_code ignored;
  std::filesystem::remove_all(loaded_door->dir, ignored);
}

template <typename F>
void Resolve(void* handle, const char* name, F*& out) {
  out = reinterpret_cast<F*>(dlsym(handle, name));
  FUZZ_CHECK(out != nullptr, std::string("the door has no export ") + name);
}

}  // namespace

Door& LoadDoor() {
  if (loaded_door != nullptr) return *loaded_door;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/vendoria-fuzz-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  FUZZ_CHECK(mkdtemp(name.data()) != nullptr, "cannot make " + pattern);
  Door* door = new Door;
  door->dir = std::string(name.data()) + "/";
  loaded_door = door;
  std::atexit(RemoveStore);
  // A copy of its own: the loaded door's data files lie beside it.
  const std::string copy = door->Path("libvndra.so");
  std::error_code error;
  std::filesystem::copy_file(VENDORIA_DOOR_PATH, copy, error);
  FUZZ_CHECK(!error, "cannot copy " VENDORIA_DOOR_PATH ": " + error.message());
  void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  FUZZ_CHECK(handle != nullptr, std::string("dlopen: ") + dlerror());
  Resolve(handle, "HARBEX_MAIN", door->main);
  Resolve(handle, "HARBEX_DLLGUI", door->dll_gui);
  Resolve(handle, "HARBEX_END", door->end);
  Resolve(handle, "HARBEX_FRAME", door->frame);
  Resolve(handle, "ERRORCHECK", door->error_check);
  Resolve(handle, "ENCRYPTROUTING", door->encrypt_routing);
  return *door;
}

CheckingHost::CheckingHost(Reply reply)
    : reply_(std::move(reply)), user_record_(new uint8_t[kUserRecordSize]) {
  std::memset(user_record_, 0, kUserRecordSize);
  window_ = WinMsgCreateWindow(&CheckingHost::Proc, this);
  FUZZ_CHECK(window_ != 0, "cannot create a window");
}

CheckingHost::~CheckingHost() {
  WinMsgDestroyWindow(window_);
  delete[] user_record_;
}

void CheckingHost::SnapshotUserRecord() {
  snapshot_.assign(user_record_, user_record_ + kUserRecordSize);
}

void CheckingHost::CheckUserRecord() const {
  for (size_t i = 0; i < kUserRecordSize; ++i) {
    const bool expiry = i >= kExpiryOffset && i < kExpiryOffset + kExpiryWidth;
    if (expiry || i == kLevelOffset) continue;
    FUZZ_CHECK(user_record_[i] == snapshot_[i],
               "the door changed user record byte " + std::to_string(i));
  }
  const bool expiry_changed =
      std::memcmp(user_record_ + kExpiryOffset, snapshot_.data() + kExpiryOffset,
                  kExpiryWidth) != 0;
  if (expiry_changed) {
    const std::string expiry(
        reinterpret_cast<const char*>(user_record_ + kExpiryOffset),
        kExpiryWidth);
    for (size_t i = 0; i < kExpiryWidth; ++i) {
      const bool dash = i == 2 || i == 5;
      FUZZ_CHECK(dash ? expiry[i] == '-' : (expiry[i] >= '0' && expiry[i] <= '9'),
                 "new expiry is not MM-DD-YY: " + Shown(expiry));
    }
  }
}

void CheckingHost::CheckIdle() const {
  FUZZ_CHECK(message_lines_left_ < 0, "a message was begun and not ended");
}

std::vector<intptr_t> CheckingHost::TakePosted() {
  std::vector<intptr_t> values;
  WinMsgPosted m;
  while (WinMsgTakePosted(window_, &m)) {
    FUZZ_CHECK(m.message == WINMSG_COMMAND && m.wparam == kGuiClose,
               "posted command " + std::to_string(m.wparam));
    values.push_back(m.lparam);
  }
  return values;
}

intptr_t CheckingHost::Proc(void* context, HostWindow window, uint32_t message,
                            uintptr_t wparam, intptr_t lparam) {
  CheckingHost* host = static_cast<CheckingHost*>(context);
  FUZZ_CHECK(window == host->window_, "a command for another window");
  FUZZ_CHECK(message == WINMSG_COMMAND,
             "message " + std::to_string(message) + " is not a command");
  FUZZ_CHECK(wparam != kGuiClose, "10082 was sent, not posted");
  FUZZ_CHECK(wparam >= 10001 && wparam <= 10080,
             "unknown command " + std::to_string(wparam));
  host->Handle(static_cast<uint16_t>(wparam), reinterpret_cast<char*>(lparam));
  return 0;
}

void CheckingHost::Handle(uint16_t number, char* buffer) {
  const std::string name = "command " + std::to_string(number);
  if (told_gone_) ++commands_since_gone_;
  FUZZ_CHECK(commands_.size() < command_limit_,
             "more than " + std::to_string(command_limit_) +
                 " commands: the door does not end");
  // No other command comes between a message's begin and its end, and the
  // line count is met exactly.
  if (message_lines_left_ >= 0) {
    FUZZ_CHECK(number == kMessageLine || number == kMessageEnd,
               name + " inside a message");
    if (number == kMessageLine) {
      FUZZ_CHECK(message_lines_left_ > 0, "more message lines than counted");
      --message_lines_left_;
    } else {
      FUZZ_CHECK(message_lines_left_ == 0,
                 std::to_string(message_lines_left_) +
                     " counted message lines missing");
      message_lines_left_ = -1;
    }
  } else {
    FUZZ_CHECK(number != kMessageLine && number != kMessageEnd,
               name + " outside a message");
  }

  const bool no_buffer =
      number == kPause || number == kClearScreen || number == kMessageEnd;
  if (no_buffer) {
    FUZZ_CHECK(buffer == nullptr, name + " carries a buffer");
    commands_.push_back({number, {}});
    return;
  }
  FUZZ_CHECK(buffer != nullptr, name + " carries no buffer");

  if (number == kCallerGone || number == kTerminalMode) {
    for (size_t i = 0; i < kShortReplyRoom; ++i) {
      FUZZ_CHECK(buffer[i] == 0, name + ": reply area not zero-filled");
    }
    commands_.push_back({number, {}});
    const std::optional<std::string> answer = reply_(number, {});
    if (!answer) return;
    const std::string& reply = *answer;
    if (number == kCallerGone && !reply.empty() && reply[0] == 'Y') {
      told_gone_ = true;
    }
    std::memcpy(buffer, reply.data(), std::min(reply.size(), kShortReplyRoom));
    if (reply.size() < kShortReplyRoom) buffer[reply.size()] = 0;
    return;
  }
  if (number == kUserRecord) {
    commands_.push_back({number, {}});
    const std::optional<std::string> answer = reply_(number, {});
    if (!answer) return;
    const bool record = !answer->empty();
    const uintptr_t address =
        record ? reinterpret_cast<uintptr_t>(user_record_) : 0;
    for (size_t i = 0; i < sizeof address; ++i) {
      buffer[i] = static_cast<char>(address >> (8 * i));
    }
    return;
  }

  // A request: a zero-terminated text of at most 255 bytes, the rest zero.
  const size_t length = strnlen(buffer, kBufferSize);
  FUZZ_CHECK(length < kBufferSize, name + ": request of 256 bytes");
  for (size_t i = length; i < kBufferSize; ++i) {
    FUZZ_CHECK(buffer[i] == 0, name + ": bytes after the request's zero");
  }
  std::string request(buffer, length);
  CheckRequest(number, request);
  if (number == kMessageBegin) {
    message_lines_left_ = std::atoi(Split(request, '~')[3].c_str());
  }
  commands_.push_back({number, request});

  const bool has_reply = number == kInputLine || number == kAskYesNo ||
                         number == kGetKey || number == kExpandMacro;
  if (!has_reply) return;
  const std::optional<std::string> answer = reply_(number, request);
  if (!answer) return;
  const std::string& reply = *answer;
  std::memcpy(buffer, reply.data(), std::min(reply.size(), kBufferSize));
  if (reply.size() < kBufferSize) buffer[reply.size()] = 0;
}

}  // namespace fuzzsupport
