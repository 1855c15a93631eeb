#include "tests/support/scripted_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "door/vndra_user.h"
#include "store/records.h"

namespace testsupport {
namespace {

constexpr size_t kBufferSize = 256;
// The door promises at least this much room for the one-letter replies.
constexpr size_t kShortReplySize = 5;
constexpr size_t kUserRecordSize = 2048;
constexpr size_t kExpiryOffset = VNDRA_USER_EXPIRY_OFFSET;
constexpr size_t kExpiryWidth = VNDRA_USER_EXPIRY_WIDTH;
constexpr size_t kLevelOffset = VNDRA_USER_LEVEL_OFFSET;
static_assert(kUserRecordSize >= VNDRA_USER_RECORD_MIN_SIZE);

constexpr uint16_t kPrint = 10001;
constexpr uint16_t kInputLine = 10003;
constexpr uint16_t kAskYesNo = 10008;
constexpr uint16_t kGetKey = 10009;
constexpr uint16_t kCallerGone = 10013;
constexpr uint16_t kExpandMacro = 10020;
constexpr uint16_t kTerminalMode = 10028;
constexpr uint16_t kUserRecord = 10030;
constexpr uint16_t kGuiClose = 10082;

// Commands whose buffer is a reply area only: the door puts no request
// there, so the host does not read it.
bool IsReplyArea(uint16_t number) {
  return number == kCallerGone || number == kTerminalMode ||
         number == kUserRecord;
}

size_t ReplyRoom(uint16_t number) {
  return number == kCallerGone || number == kTerminalMode ? kShortReplySize
                                                          : kBufferSize;
}

// Writes `text` (cut to 255) and its zero into a 256-byte buffer.
void WriteReply(char* buffer, const std::string& text) {
  size_t n = text.size() < kBufferSize - 1 ? text.size() : kBufferSize - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

}  // namespace

ScriptedHost::ScriptedHost() : user_record_(kUserRecordSize, 0) {
  window_ = WinMsgCreateWindow(&ScriptedHost::Proc, this);
}

ScriptedHost::~ScriptedHost() { WinMsgDestroyWindow(window_); }

void ScriptedHost::Keys(const std::string& keys) {
  keys_.insert(keys_.end(), keys.begin(), keys.end());
}

void ScriptedHost::Line(const std::string& line) { lines_.push_back(line); }

void ScriptedHost::Answers(const std::string& yes_no) {
  answers_.insert(answers_.end(), yes_no.begin(), yes_no.end());
}

void ScriptedHost::SetMacro(const std::string& macro,
                            const std::string& expansion) {
  macros_[macro] = expansion;
}

void ScriptedHost::UseVisibleMacros() {
  for (int n = 1; n <= 10; ++n) {
    SetMacro("@" + std::to_string(n) + "@", "<" + std::to_string(n) + ">");
  }
}

void ScriptedHost::RawReply(uint16_t number,
                            const std::vector<uint8_t>& bytes) {
  raw_replies_[number] = bytes;
}

void ScriptedHost::SetUser(const std::string& expiry, uint8_t level) {
  for (size_t i = 0; i < kExpiryWidth; ++i) {
    user_record_[kExpiryOffset + i] =
        i < expiry.size() ? static_cast<uint8_t>(expiry[i]) : 0;
  }
  user_record_[kLevelOffset] = level;
}

std::string ScriptedHost::UserExpiry() const {
  std::string text;
  for (size_t i = 0; i < kExpiryWidth; ++i) {
    char c = static_cast<char>(user_record_[kExpiryOffset + i]);
    if (c == 0) break;
    text += c;
  }
  return text;
}

uint8_t ScriptedHost::UserLevel() const { return user_record_[kLevelOffset]; }

std::vector<RecordedCommand> ScriptedHost::CommandsOf(uint16_t number) const {
  std::vector<RecordedCommand> result;
  for (const RecordedCommand& c : commands_) {
    if (c.number == number) result.push_back(c);
  }
  return result;
}

std::vector<std::string> ScriptedHost::Printed() const {
  std::vector<std::string> result;
  for (const RecordedCommand& c : commands_) {
    if (c.number == kPrint) result.push_back(c.request);
  }
  return result;
}

std::vector<std::string> ScriptedHost::ScreenLines() const {
  std::string screen;
  for (const std::string& text : Printed()) screen += text;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < screen.size()) {
    size_t cr = screen.find('\r', start);
    if (cr == std::string::npos) {
      lines.push_back(screen.substr(start));
      break;
    }
    lines.push_back(screen.substr(start, cr - start));
    start = cr + 1;
  }
  return lines;
}

void ScriptedHost::TakePosted() {
  WinMsgPosted m;
  while (WinMsgTakePosted(window_, &m)) {
    RecordedCommand c;
    c.number = static_cast<uint16_t>(m.wparam);
    c.posted = true;
    c.value = m.lparam;
    commands_.push_back(c);
  }
}

intptr_t ScriptedHost::Proc(void* context, HostWindow, uint32_t message,
                            uintptr_t wparam, intptr_t lparam) {
  if (message != WINMSG_COMMAND) return 0;
  ScriptedHost* host = static_cast<ScriptedHost*>(context);
  if (wparam == kGuiClose) {
    // A posted close handed over with WinMsgDispatch: lparam is its value,
    // not a buffer.
    RecordedCommand c;
    c.number = kGuiClose;
    c.posted = true;
    c.value = lparam;
    host->commands_.push_back(c);
    return 0;
  }
  return host->Handle(
      static_cast<uint16_t>(wparam), reinterpret_cast<char*>(lparam));
}

intptr_t ScriptedHost::Handle(uint16_t number, char* buffer) {
  RecordedCommand c;
  c.number = number;
  c.has_buffer = buffer != nullptr;
  if (buffer != nullptr && !IsReplyArea(number)) {
    c.request.assign(buffer, strnlen(buffer, kBufferSize));
    for (size_t i = c.request.size(); i < kBufferSize; ++i) {
      if (buffer[i] != 0) c.clean_tail = false;
    }
  }
  commands_.push_back(c);
  if (buffer == nullptr) return 0;

  auto raw = raw_replies_.find(number);
  if (raw != raw_replies_.end()) {
    size_t room = ReplyRoom(number);
    std::memcpy(buffer, raw->second.data(),
                raw->second.size() < room ? raw->second.size() : room);
    raw_replies_.erase(raw);
    return 1;
  }

  switch (number) {
    case kInputLine:
      if (lines_.empty()) {
        ran_dry_ = true;
        WriteReply(buffer, "");
      } else {
        WriteReply(buffer, lines_.front());
        lines_.pop_front();
      }
      break;
    case kAskYesNo:
      if (answers_.empty()) {
        ran_dry_ = true;
        WriteReply(buffer, "N");
      } else {
        WriteReply(buffer, std::string(1, answers_.front()));
        answers_.pop_front();
      }
      break;
    case kGetKey:
      if (keys_.empty()) {
        ran_dry_ = true;
        buffer[1] = 0;  // the first allowed key stays in byte 0
      } else {
        WriteReply(buffer, std::string(1, keys_.front()));
        keys_.pop_front();
      }
      break;
    case kCallerGone: {
      bool gone = ran_dry_ || (gone_after_ >= 0 && gone_checks_ >= gone_after_);
      ++gone_checks_;
      buffer[0] = gone ? 'Y' : 'N';
      buffer[1] = 0;
      break;
    }
    case kTerminalMode:
      buffer[0] = terminal_mode_;
      buffer[1] = 0;
      break;
    case kExpandMacro: {
      auto it = macros_.find(c.request);
      WriteReply(buffer, it == macros_.end() ? "" : it->second);
      break;
    }
    case kUserRecord: {
      uintptr_t address = reinterpret_cast<uintptr_t>(user_record_.data());
      for (size_t i = 0; i < sizeof address; ++i) {
        buffer[i] = static_cast<char>(address >> (8 * i));
      }
      break;
    }
    default:
      break;  // commands without an answer leave the buffer alone
  }
  return 1;
}

// --- DoorCopy ---

std::string BuiltDoorPath() {
  const char* build = std::getenv("VENDORIA_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/door/libvndra.so";
}

DoorCopy::DoorCopy() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") +
      "/vendoria-door-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a directory from " << pattern;
    return;
  }
  dir_ = std::string(name.data()) + "/";
  // A copy, not a link: a file of its own is loaded as a module of its own,
  // with its state starting as zero bytes.
  std::string door = dir_ + "libvndra.so";
  std::error_code error;
  std::filesystem::copy_file(BuiltDoorPath(), door, error);
  if (error) {
    ADD_FAILURE() << "cannot copy " << BuiltDoorPath() << ": "
                  << error.message();
    return;
  }
  handle_ = dlopen(door.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) ADD_FAILURE() << "dlopen: " << dlerror();
}

DoorCopy::~DoorCopy() {
  if (handle_ != nullptr) dlclose(handle_);
  if (!dir_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }
}

void DoorCopy::WriteFile(const std::string& name,
                         const std::vector<uint8_t>& bytes) {
  std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << Path(name);
}

std::vector<uint8_t> DoorCopy::ReadFile(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

void* DoorCopy::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) ADD_FAILURE() << "the door has no export " << name;
  return symbol;
}

void DoorCopy::Main(HostWindow w) {
  using Fn = void (*)(HostWindow);
  if (auto f = reinterpret_cast<Fn>(Symbol("HARBEX_MAIN"))) f(w);
}

void DoorCopy::DllGui(HostWindow w, int32_t* start, int32_t* close,
                      uint16_t v) {
  using Fn = void (*)(HostWindow, int32_t*, int32_t*, uint16_t);
  if (auto f = reinterpret_cast<Fn>(Symbol("HARBEX_DLLGUI"))) {
    f(w, start, close, v);
  }
}

void DoorCopy::End(uint16_t a, uint16_t b) {
  using Fn = void (*)(uint16_t, uint16_t);
  if (auto f = reinterpret_cast<Fn>(Symbol("HARBEX_END"))) f(a, b);
}

void DoorCopy::Frame(HostWindow w, int32_t id, char* data,
                     uint16_t close_value) {
  using Fn = void (*)(HostWindow, int32_t, char*, uint16_t);
  if (auto f = reinterpret_cast<Fn>(Symbol("HARBEX_FRAME"))) {
    f(w, id, data, close_value);
  }
}

int16_t DoorCopy::ErrorCheck(const char* check, const char* routing,
                             const char* account) {
  using Fn = int16_t (*)(const char*, const char*, const char*);
  auto f = reinterpret_cast<Fn>(Symbol("ERRORCHECK"));
  return f != nullptr ? f(check, routing, account) : -1;
}

void DoorCopy::EncryptRouting(unsigned char result[256],
                              const char* routing) {
  using Fn = void (*)(unsigned char*, const char*);
  if (auto f = reinterpret_cast<Fn>(Symbol("ENCRYPTROUTING"))) {
    f(result, routing);
  }
}

// --- Data file builders ---

std::vector<uint8_t> MakeItem(const std::string& name, float price,
                              int16_t level, int16_t expiry_days) {
  store::ItemRecord r{};
  store::SetText(r, store::item::kName, name);
  store::SetFloat(r, store::item::kPrice, price);
  store::SetI16(r, store::item::kLevel, level);
  store::SetI16(r, store::item::kExpiryDays, expiry_days);
  return std::vector<uint8_t>(r.begin(), r.end());
}

std::vector<uint8_t> MakeConfig(const std::string& opening,
                                const std::string& closing,
                                const std::string& payee) {
  store::StoreConfig r{};
  store::SetText(r, store::config::kOpeningScreen, opening);
  store::SetText(r, store::config::kClosingScreen, closing);
  store::SetText(r, store::config::kPayeeName, payee);
  return std::vector<uint8_t>(r.begin(), r.end());
}

}  // namespace testsupport
