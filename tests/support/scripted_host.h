// Test support: a scripted host and fresh copies of the door.
//
// ScriptedHost is a window procedure that records every command it receives
// (number and request bytes, in order) and answers from a script. When a
// script queue runs dry the host answers as a caller who has gone: keys get
// the first allowed key, lines come back empty, questions get "N", and every
// HostCallerGone from then on says "Y" — so a test with a short script ends
// instead of hanging. `ran_dry()` tells whether that happened.
#ifndef VENDORIA_TESTS_SUPPORT_SCRIPTED_HOST_H_
#define VENDORIA_TESTS_SUPPORT_SCRIPTED_HOST_H_

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/winmsg.h"

namespace testsupport {

struct RecordedCommand {
  uint16_t number = 0;
  std::string request;  // the buffer's bytes up to its zero; "" for no buffer
  bool clean_tail = true;  // every byte after the request's zero was zero
  bool has_buffer = false;
  bool posted = false;    // HostGuiClose
  intptr_t value = 0;     // lparam of a posted command
};

class ScriptedHost {
 public:
  ScriptedHost();   // creates the window
  ~ScriptedHost();  // destroys it
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  HostWindow window() const { return window_; }

  // --- The script ---
  // HostGetKey answers: one character per key, in order.
  void Keys(const std::string& keys);
  // HostInputLine answers, in order (returned as given, even when longer
  // than the maximum asked for: the door must cut them).
  void Line(const std::string& line);
  // HostAskYesNo answers: 'Y' or 'N' (any byte is written as the reply).
  void Answers(const std::string& yes_no);
  // HostTerminalMode's letter ('M' plain; default 'A').
  void SetTerminalMode(char mode) { terminal_mode_ = mode; }
  // HostExpandMacro replies by macro name; unknown macros expand to "".
  void SetMacro(const std::string& macro, const std::string& expansion);
  // Colour codes that make transcripts readable: "@1@" -> "<1>", ... .
  void UseVisibleMacros();
  // HostCallerGone answers "N" for the next `checks` questions, then "Y".
  void GoneAfter(int checks) { gone_after_ = checks; }
  // Raw reply bytes for the next command of that number (all 256 bytes are
  // copied: lets a test leave out the zero terminator). One-shot.
  void RawReply(uint16_t number, const std::vector<uint8_t>& bytes);

  // The caller's user record (2048 bytes, zero at start); HostUserRecord
  // replies with its address.
  std::vector<uint8_t>& user_record() { return user_record_; }
  // Sets the expiry text at offset 108 (8 characters) and level at 1166.
  void SetUser(const std::string& expiry, uint8_t level);
  std::string UserExpiry() const;
  uint8_t UserLevel() const;

  // --- What happened ---
  const std::vector<RecordedCommand>& commands() const { return commands_; }
  // Only the commands of one number.
  std::vector<RecordedCommand> CommandsOf(uint16_t number) const;
  // The request texts of all HostPrint/HostPrintLine commands, in order.
  std::vector<std::string> Printed() const;
  // The screen as lines: print texts joined, split at each carriage return.
  std::vector<std::string> ScreenLines() const;
  // Takes posted messages for this window (HostGuiClose) into commands().
  void TakePosted();
  bool ran_dry() const { return ran_dry_; }
  void ClearLog() { commands_.clear(); }

 private:
  static intptr_t Proc(void* context, HostWindow window, uint32_t message,
                       uintptr_t wparam, intptr_t lparam);
  intptr_t Handle(uint16_t number, char* buffer);

  HostWindow window_ = 0;
  std::deque<char> keys_;
  std::deque<std::string> lines_;
  std::deque<char> answers_;
  char terminal_mode_ = 'A';
  std::map<std::string, std::string> macros_;
  int gone_after_ = -1;  // -1: never gone (until the script runs dry)
  int gone_checks_ = 0;
  std::map<uint16_t, std::vector<uint8_t>> raw_replies_;
  std::vector<uint8_t> user_record_;
  std::vector<RecordedCommand> commands_;
  bool ran_dry_ = false;
};

// A fresh copy of libvndra.so in a temporary store directory of its own,
// loaded with dlopen: ModuleDirectory is that directory and the door's state
// starts as zero bytes. The directory is removed afterwards.
class DoorCopy {
 public:
  DoorCopy();
  ~DoorCopy();
  DoorCopy(const DoorCopy&) = delete;
  DoorCopy& operator=(const DoorCopy&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& dir() const { return dir_; }  // with trailing '/'
  std::string Path(const std::string& name) const { return dir_ + name; }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> ReadFile(const std::string& name) const;

  // The door's exports.
  void Main(HostWindow w);
  void DllGui(HostWindow w, int32_t* start, int32_t* close, uint16_t v);
  void End(uint16_t a, uint16_t b);
  void Frame(HostWindow w, int32_t id, char* data, uint16_t close_value);
  int16_t ErrorCheck(const char* check, const char* routing,
                     const char* account);
  void EncryptRouting(unsigned char result[256], const char* routing);

  void* Symbol(const char* name) const;

 private:
  std::string dir_;
  void* handle_ = nullptr;
};

// Path of the built libvndra.so (from VENDORIA_BUILD_DIR).
std::string BuiltDoorPath();

// Builders for data files.
std::vector<uint8_t> MakeItem(const std::string& name, float price,
                              int16_t level = 0, int16_t expiry_days = 0);
std::vector<uint8_t> MakeConfig(const std::string& opening,
                                const std::string& closing,
                                const std::string& payee = "");

}  // namespace testsupport

#endif  // VENDORIA_TESTS_SUPPORT_SCRIPTED_HOST_H_
