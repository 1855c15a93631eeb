// The host command channel: every line, key, question, display file, file
// transfer, sysop message and user-record access of the door is one of
// these numbered commands, sent to the host's window.
//
// Each command (except HostGuiClose, which is posted) goes out with
// WinMsgSendMessage(window, WINMSG_COMMAND, number, buffer address) and is
// handled before the call returns. Requests are zero-terminated texts of at
// most 255 characters in a 256-byte buffer; replies are read up to their
// zero byte and never past the buffer, even when the host writes no zero.
#ifndef VENDORIA_HOST_HOST_COMMANDS_H_
#define VENDORIA_HOST_HOST_COMMANDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/winmsg.h"

namespace host {

// Command numbers (the wparam of WINMSG_COMMAND).
enum Command : uint16_t {
  kCmdPrint = 10001,
  kCmdPause = 10002,
  kCmdInputLine = 10003,
  kCmdClearScreen = 10004,
  kCmdAskYesNo = 10008,
  kCmdGetKey = 10009,
  kCmdShowFile = 10010,
  kCmdCallerGone = 10013,
  kCmdSetActivity = 10019,
  kCmdExpandMacro = 10020,
  kCmdSendFile = 10026,
  kCmdTerminalMode = 10028,
  kCmdUserRecord = 10030,
  kCmdMessageBegin = 10050,
  kCmdMessageLine = 10051,
  kCmdMessageEnd = 10052,
  kCmdGuiTitle = 10053,
  kCmdGuiData = 10080,
  kCmdGuiClose = 10082,  // posted
};

constexpr size_t kBufferSize = 256;

void HostPrint(HostWindow w, std::string_view text);
// text + carriage return (13), no line feed; a 255-character text goes out
// without it.
void HostPrintLine(HostWindow w, std::string_view text);
void HostPause(HostWindow w);
// Returns the caller's line, cut to `max_length` characters.
std::string HostInputLine(HostWindow w, int16_t max_length);
void HostClearScreen(HostWindow w);
// True only when the reply's first byte is 'Y'.
bool HostAskYesNo(HostWindow w, std::string_view question, bool default_yes);
// The reply's first byte (the key pressed; the host answers with one of
// `allowed`).
char HostGetKey(HostWindow w, std::string_view allowed);
void HostShowFile(HostWindow w, std::string_view name);
bool HostCallerGone(HostWindow w);
void HostSetActivity(HostWindow w, std::string_view text);
// The host's expansion of a macro such as "@1@".
std::string HostExpandMacro(HostWindow w, std::string_view macro);
void HostSendFile(HostWindow w, std::string_view path, int16_t protocol);
// The reply's first byte: 'M' for a plain terminal, another letter for ANSI.
char HostTerminalMode(HostWindow w);
// The address of the caller's user record, or nullptr when the host gave 0.
uint8_t* HostUserRecord(HostWindow w);
void HostMessageBegin(HostWindow w, std::string_view sender,
                      std::string_view recipient, std::string_view subject,
                      int16_t line_count, int16_t second_number, bool flag);
void HostMessageLine(HostWindow w, std::string_view text);
void HostMessageEnd(HostWindow w);
void HostGuiTitle(HostWindow w, std::string_view title);
void HostGuiData(HostWindow w, int32_t frame_id, std::string_view text);
// Posted, not sent: returns before the host sees it.
void HostGuiClose(HostWindow w, uint16_t value);

}  // namespace host

#endif  // VENDORIA_HOST_HOST_COMMANDS_H_
