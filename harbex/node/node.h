// The one runner of a text visit: every way in (this machine's terminal,
// a network node, a BBS's door call) builds its connection, says what it
// knows of the caller's terminal, passes its hooks and lets RunNode do the
// rest: prepare the visit, pick plain or ANSI, create the host window, run
// the door, drain the window's posted messages, save the caller and write
// the end-of-visit line.
#ifndef VENDORIA_HARBEX_NODE_NODE_H_
#define VENDORIA_HARBEX_NODE_NODE_H_

#include <functional>
#include <string>

#include "harbex/connection/connection.h"
#include "harbex/node/visit.h"
#include "platform/winmsg.h"

namespace harbex {

// The host window a door talks to, serving a session's host commands
// (through `proc` with `context` when given); destroyed with the object.
// Every visit, text or graphical, gets its window here.
class DoorWindow {
 public:
  explicit DoorWindow(Session& s);
  DoorWindow(WinMsgProc proc, void* context);
  DoorWindow(const DoorWindow&) = delete;
  DoorWindow& operator=(const DoorWindow&) = delete;
  ~DoorWindow();

  // 0 when the window could not be created.
  HostWindow handle() const { return window_; }
  // Takes every message the door posted; `each`, when set, sees them.
  void Drain(const std::function<void(const WinMsgPosted&)>& each = nullptr);

 private:
  HostWindow window_ = 0;
};

// How a visit ended: its exit status and the line the log gets for it.
struct VisitEnd {
  int status = 0;
  std::string line;
};

struct NodeHooks {
  // What is known of the caller's terminal: plain or ANSI as told, or
  // kUnknown: the terminal is asked, and takes ANSI when it answers within
  // ansi_check_ms.
  TerminalFacts::Emulation emulation = TerminalFacts::Emulation::kUnknown;
  int ansi_check_ms = 500;
  int node = 0;  // the server's node number; 0 for the other ways in
  // The way in, as the visit's row names it ("local", "node 3", ...).
  std::string way = "local";
  // Sent files go over the connection (a caller on a line of their own),
  // failing when the receiver is silent for transfer_stall_ms.
  bool network_transfer = false;
  int transfer_stall_ms = 60 * 1000;
  // The "visit by NAME begins (plain|ANSI terminal)" line.
  bool log_begin = false;
  // Told to the caller when the store cannot be opened for the visit.
  std::string closed_notice;
  // Shows the sysop a notice that is no fault (the spool's, when writes of
  // an earlier visit were stored at the start).
  std::function<void(const std::string& notice)> note;

  // Before anything else (the network node claims its node): 0 to go on,
  // else the exit status the visit ends with (the caller told already).
  std::function<int()> claim;
  // After the visit when claim let it go on, whatever happened in it.
  std::function<void()> release;
  // Ends the caller's line, when the host has to wait on after the visit
  // (writes neither the database nor the spool could take yet, see
  // KeepHeldWrites); empty: the line stays until the process ends.
  std::function<void()> hang_up;
  // Once the visit is prepared, before the door runs: false with *error
  // ends it (the door command starts from the BBS's level and expiry).
  std::function<bool(Visit& v, std::string* error)> prepared;
  // Before each host command the door sends, and once after the door has
  // returned (the door command hands the caller's changes back).
  std::function<void(const Session& s)> watch_record;
  // Saves the caller and says how the visit ended; empty: the caller's row
  // is saved and the line is "visit by NAME ended".
  std::function<VisitEnd(Visit& v)> finish;
};

// Runs one text visit of `request` on `connection`; `v` is the caller's to
// read afterwards. Returns the exit status; a fault of the runner's own
// comes back in *error (the command reports it) with kStatusFault.
[[nodiscard]] int RunNode(Visit& v, const VisitRequest& request,
                          Connection& connection, const NodeHooks& hooks,
                          std::string* error);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_NODE_NODE_H_
