#include "harbex/connection/telnet_connection.h"

#include <libtelnet.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "harbex/connection/deadline.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

// What the server does and asks the client to do. libtelnet answers the
// client's own requests from this table and refuses every other option.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

using Clock = std::chrono::steady_clock;

}  // namespace

TerminalFacts FactsForTerminalType(const std::string& type) {
  TerminalFacts facts;
  facts.type = type;
  const std::string t = Lower(type);
  if (t.empty()) return facts;
  // BBS terminal programs: the screen is code page 437 with ANSI colours.
  for (const char* bbs : {"ansi", "pcansi", "syncterm", "cp437", "scoansi",
                          "netrunner", "mtelnet", "qodem", "avatar"}) {
    if (StartsWith(t, bbs)) {
      facts.emulation = TerminalFacts::Emulation::kAnsi;
      facts.charset = TerminalFacts::Charset::kCp437;
      return facts;
    }
  }
  // Terminals of today's systems: ANSI sequences, UTF-8 text.
  for (const char* modern : {"xterm", "vt1", "vt2", "vt3", "vt5", "linux",
                             "screen", "tmux", "rxvt", "putty", "konsole",
                             "gnome", "alacritty", "kitty", "foot", "st-",
                             "wezterm", "iterm", "eterm", "cygwin", "mintty",
                             "ms-terminal", "contour"}) {
    if (StartsWith(t, modern)) {
      facts.emulation = TerminalFacts::Emulation::kAnsi;
      facts.charset = TerminalFacts::Charset::kUtf8;
      return facts;
    }
  }
  if (t == "dumb" || t == "unknown" || t == "network" || t == "tty") {
    facts.emulation = TerminalFacts::Emulation::kPlain;
  }
  return facts;
}

TelnetConnection::TelnetConnection(int fd, Start start) : fd_(fd) {
  telnet_ = telnet_init(kOptions, &TelnetConnection::OnEvent, 0, this);
  if (telnet_ == nullptr) {
    gone_ = true;
    return;
  }
  if (start == Start::kNegotiate) {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  } else {
    // The BBS asked its questions before the door started.
    got_type_ = got_size_ = true;
  }
}

TelnetConnection::~TelnetConnection() {
  if (telnet_ != nullptr) telnet_free(telnet_);
  platform::CloseDescriptor(fd_);
}

int TelnetConnection::Release() {
  const int fd = fd_;
  fd_ = -1;
  gone_ = true;
  return fd;
}

void TelnetConnection::OnEvent(telnet_t* telnet, telnet_event_t* event,
                               void* self) {
  (void)telnet;
  static_cast<TelnetConnection*>(self)->Handle(event);
}

void TelnetConnection::AddData(const char* data, size_t size) {
  if (raw_) {
    decoded_.append(data, size);
    after_cr_ = false;
    return;
  }
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (after_cr_ && (c == '\0' || c == '\n')) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    decoded_ += c;
  }
}

void TelnetConnection::Handle(telnet_event_t* event) {
  switch (event->type) {
    case TELNET_EV_DATA:
      AddData(event->data.buffer, event->data.size);
      return;
    case TELNET_EV_SEND:
      if (gathering_) {
        outgoing_.append(event->data.buffer, event->data.size);
      } else {
        Send(event->data.buffer, event->data.size);
      }
      return;
    case TELNET_EV_WILL:
      ++commands_seen_;
      if (event->neg.telopt == TELNET_TELOPT_TTYPE && !asked_type_) {
        asked_type_ = true;
        telnet_ttype_send(telnet_);
      }
      return;
    case TELNET_EV_WONT:
      ++commands_seen_;
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) got_type_ = true;
      if (event->neg.telopt == TELNET_TELOPT_NAWS) got_size_ = true;
      return;
    case TELNET_EV_TTYPE:
      ++commands_seen_;
      if (event->ttype.cmd == TELNET_TTYPE_IS && event->ttype.name != nullptr) {
        // Only printable names of a sane length say anything.
        std::string name(event->ttype.name,
                         strnlen(event->ttype.name, 64));
        bool printable = !name.empty();
        for (char c : name) printable = printable && c > 32 && c < 127;
        if (printable) {
          const int columns = facts_.columns;
          const int rows = facts_.rows;
          facts_ = FactsForTerminalType(name);
          facts_.columns = columns;
          facts_.rows = rows;
        }
        got_type_ = true;
      }
      return;
    case TELNET_EV_SUBNEGOTIATION:
      ++commands_seen_;
      if (event->sub.telopt == TELNET_TELOPT_NAWS && event->sub.size == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(event->sub.buffer);
        const int columns = (b[0] << 8) | b[1];
        const int rows = (b[2] << 8) | b[3];
        // Zero means "unknown"; absurd sizes are not believed.
        if (columns > 0 && columns <= 1000) facts_.columns = columns;
        if (rows > 0 && rows <= 1000) facts_.rows = rows;
        got_size_ = true;
      }
      return;
    case TELNET_EV_IAC:
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
    case TELNET_EV_ENVIRON:
    case TELNET_EV_MSSP:
    case TELNET_EV_ZMP:
    case TELNET_EV_COMPRESS:
      // Interrupt, break, are-you-there and the rest: never keys, never a
      // hang-up.
      ++commands_seen_;
      return;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      // A malformed sequence: libtelnet drops it and reads on.
      return;
  }
}

bool TelnetConnection::Pump(int timeout_ms) {
  if (gone_) return false;
  char chunk[4096];
  const int64_t n = platform::ReadInput(fd_, chunk, sizeof chunk, timeout_ms);
  if (n < 0) {
    gone_ = true;
    return false;
  }
  if (n > 0) telnet_recv(telnet_, chunk, static_cast<size_t>(n));
  return !gone_;
}

bool TelnetConnection::AwaitNegotiation(int wait_ms) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(wait_ms);
  while (!(got_type_ && got_size_)) {
    const int left = MsLeft(deadline);
    if (left == 0) break;
    if (!Pump(left)) return false;
  }
  return !gone_;
}

int64_t TelnetConnection::Read(char* buffer, size_t size, int timeout_ms) {
  if (size == 0) return 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  // Negotiation alone is not input: wait on until data comes, the time
  // runs out or the client goes.
  while (decoded_.empty()) {
    if (gone_) return kGone;
    const int wait = timeout_ms < 0 ? -1 : MsLeft(deadline);
    if (!Pump(wait)) return kGone;
    if (decoded_.empty() && timeout_ms >= 0 && MsLeft(deadline) == 0) {
      return kTimedOut;
    }
  }
  const size_t n = std::min(size, decoded_.size());
  std::memcpy(buffer, decoded_.data(), n);
  decoded_.erase(0, n);
  return static_cast<int64_t>(n);
}

void TelnetConnection::Send(const char* data, size_t size) {
  if (gone_ || size == 0) return;
  const bool sent =
      nonblocking_
          ? platform::WriteAllWithinNonBlocking(fd_, data, size, write_stall_ms_)
          : platform::WriteAllWithin(fd_, data, size, write_stall_ms_);
  nonblocking_ = true;
  if (!sent) gone_ = true;
}

bool TelnetConnection::Write(std::string_view bytes) {
  if (gone_) return false;
  // The layer cuts the bytes at every byte it escapes (IAC, CR); the
  // pieces go out together.
  gathering_ = true;
  telnet_send(telnet_, bytes.data(), bytes.size());
  gathering_ = false;
  Send(outgoing_.data(), outgoing_.size());
  outgoing_.clear();
  return !gone_;
}

}  // namespace harbex
