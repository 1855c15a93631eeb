#include "host/host_commands.h"

#include <cstring>
#include <string>

#include "store/text.h"

namespace host {
namespace {

// The reply area of HostCallerGone and HostTerminalMode: the host writes
// one letter (and may add a zero); hosts are promised at least five bytes.
constexpr size_t kShortReplySize = 8;

// Where a host's text fields are cut before HostMessageBegin joins them.
constexpr size_t kMessageFieldMax = 90;

// One command's buffer: zero-filled, then the request (at most 255
// characters, so the last byte always stays zero for the request).
struct Buffer {
  char bytes[kBufferSize];

  explicit Buffer(std::string_view request) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, request.data(),
                request.size() < kBufferSize - 1 ? request.size()
                                                 : kBufferSize - 1);
  }

  // `request` followed by one `last` character, the whole cut to 255
  // characters, as CutText of the joined text would give.
  Buffer(std::string_view request, char last) : Buffer(request) {
    if (request.size() < kBufferSize - 1) bytes[request.size()] = last;
  }

  // The reply: the bytes up to the first zero, and never more than 255 of
  // them, whatever the host wrote.
  std::string Text() const {
    return std::string(bytes, strnlen(bytes, kBufferSize - 1));
  }
};

intptr_t Address(void* p) { return reinterpret_cast<intptr_t>(p); }

void Send(HostWindow w, Command number, intptr_t lparam) {
  // The result is never used: every answer is read from the buffer.
  WinMsgSendMessage(w, WINMSG_COMMAND, number, lparam);
}

// Sends `request` in a fresh buffer and returns the reply text.
std::string SendText(HostWindow w, Command number, std::string_view request) {
  Buffer buffer(request);
  Send(w, number, Address(buffer.bytes));
  return buffer.Text();
}

// The same for a command whose reply the door never reads.
void SendRequest(HostWindow w, Command number, std::string_view request) {
  Buffer buffer(request);
  Send(w, number, Address(buffer.bytes));
}

// Sends a command with a short reply area and returns the reply's first
// byte (0 when the host wrote nothing).
char SendShort(HostWindow w, Command number) {
  char reply[kShortReplySize] = {};
  Send(w, number, Address(reply));
  return reply[0];
}

std::string_view Cut(std::string_view text, size_t max) {
  return text.size() > max ? text.substr(0, max) : text;
}

}  // namespace

void HostPrint(HostWindow w, std::string_view text) {
  SendRequest(w, kCmdPrint, text);
}

void HostPrintLine(HostWindow w, std::string_view text) {
  // Text and carriage return are one string of at most 255 characters.
  Buffer buffer(text, '\r');
  Send(w, kCmdPrint, Address(buffer.bytes));
}

void HostPause(HostWindow w) { Send(w, kCmdPause, 0); }

std::string HostInputLine(HostWindow w, int16_t max_length) {
  std::string line = SendText(w, kCmdInputLine, store::IntText(max_length));
  // The fields that receive the answer are sized for the maximum.
  if (max_length <= 0) return "";
  if (line.size() > static_cast<size_t>(max_length)) line.resize(max_length);
  return line;
}

void HostClearScreen(HostWindow w) { Send(w, kCmdClearScreen, 0); }

bool HostAskYesNo(HostWindow w, std::string_view question, bool default_yes) {
  std::string request = store::CutText(
      std::string(default_yes ? "Y" : "N") + std::string(question));
  Buffer buffer(request);
  Send(w, kCmdAskYesNo, Address(buffer.bytes));
  return buffer.bytes[0] == 'Y';
}

char HostGetKey(HostWindow w, std::string_view allowed) {
  Buffer buffer(allowed);
  Send(w, kCmdGetKey, Address(buffer.bytes));
  return buffer.bytes[0];
}

void HostShowFile(HostWindow w, std::string_view name) {
  SendRequest(w, kCmdShowFile, name);
}

bool HostCallerGone(HostWindow w) {
  return SendShort(w, kCmdCallerGone) == 'Y';
}

void HostSetActivity(HostWindow w, std::string_view text) {
  SendRequest(w, kCmdSetActivity, text);
}

std::string HostExpandMacro(HostWindow w, std::string_view macro) {
  return SendText(w, kCmdExpandMacro, macro);
}

void HostSendFile(HostWindow w, std::string_view path, int16_t protocol) {
  SendRequest(w, kCmdSendFile,
              store::IntText(protocol) + "~" + std::string(path));
}

char HostTerminalMode(HostWindow w) { return SendShort(w, kCmdTerminalMode); }

uint8_t* HostUserRecord(HostWindow w) {
  // The reply's first pointer-sized bytes hold the record's native address,
  // least significant byte first.
  Buffer buffer("");
  Send(w, kCmdUserRecord, Address(buffer.bytes));
  uintptr_t address = 0;
  for (size_t i = 0; i < sizeof(uintptr_t); ++i) {
    address |= static_cast<uintptr_t>(static_cast<uint8_t>(buffer.bytes[i]))
               << (8 * i);
  }
  return reinterpret_cast<uint8_t*>(address);
}

void HostMessageBegin(HostWindow w, std::string_view sender,
                      std::string_view recipient, std::string_view subject,
                      int16_t line_count, int16_t second_number, bool flag) {
  std::string joined = std::string(Cut(sender, kMessageFieldMax)) + "~" +
                       std::string(Cut(recipient, kMessageFieldMax)) + "~" +
                       std::string(Cut(subject, kMessageFieldMax)) + "~" +
                       store::IntText(line_count) + "~" +
                       store::IntText(second_number);
  // The flag always goes out: the joined fields are cut so that they and
  // "~Y" or "~N" fit the buffer with its zero.
  const std::string flag_text = flag ? "~Y" : "~N";
  joined = std::string(Cut(joined, store::kMaxText - flag_text.size()));
  SendRequest(w, kCmdMessageBegin, joined + flag_text);
}

void HostMessageLine(HostWindow w, std::string_view text) {
  SendRequest(w, kCmdMessageLine, text);
}

void HostMessageEnd(HostWindow w) { Send(w, kCmdMessageEnd, 0); }

void HostGuiTitle(HostWindow w, std::string_view title) {
  SendRequest(w, kCmdGuiTitle, title);
}

void HostGuiData(HostWindow w, int32_t frame_id, std::string_view text) {
  SendRequest(w, kCmdGuiData,
              store::IntText(frame_id) + ";" + std::string(text));
}

void HostGuiClose(HostWindow w, uint16_t value) {
  // The value travels in lparam, sign-extended from 16 bits.
  WinMsgPostMessage(w, WINMSG_COMMAND, kCmdGuiClose,
                    static_cast<intptr_t>(static_cast<int16_t>(value)));
}

}  // namespace host
