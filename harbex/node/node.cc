#include "harbex/node/node.h"

#include "harbex/common/console.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

// The host window's context: the session, and the hooks that watch the
// door's host commands.
struct NodeWindow {
  Session* session;
  const NodeHooks* hooks;
};

intptr_t NodeWindowProc(void* context, HostWindow window, uint32_t message,
                        uintptr_t wparam, intptr_t lparam) {
  NodeWindow* w = static_cast<NodeWindow*>(context);
  if (message == WINMSG_COMMAND && w->hooks->watch_record) {
    w->hooks->watch_record(*w->session);
  }
  return SessionWindowProc(w->session, window, message, wparam, lparam);
}

// The usual end: the caller's row saved, "visit by NAME ended".
VisitEnd SaveCaller(Visit& v, std::string* error) {
  VisitEnd end;
  std::string why;
  if (!SaveVisitor(&v, &why)) {
    *error = "cannot save user " + v.user.name + ": " + why;
    end.status = kStatusFault;
    return end;
  }
  end.line = "visit by " + v.user.name + " ended";
  return end;
}

int RunClaimed(Visit& v, const VisitRequest& request, Connection& connection,
               const NodeHooks& hooks, std::string* error) {
  VisitRequest r = request;
  r.network_transfer = hooks.network_transfer;
  r.transfer_stall_ms = hooks.transfer_stall_ms;
  if (!PrepareVisit(r, connection, &v, error)) {
    if (!hooks.closed_notice.empty()) connection.Write(hooks.closed_notice);
    return kStatusFault;
  }
  if (hooks.note && !v.spool_notice.empty()) hooks.note(v.spool_notice);
  if (hooks.prepared && !hooks.prepared(v, error)) return kStatusFault;
  // After `prepared`: the row keeps the values the door starts from.
  BeginVisitRow(&v, hooks.way);
  void (*main_export)(HostWindow) = nullptr;
  if (!DoorExport(v.door, "HARBEX_MAIN", &main_export, error)) {
    return kStatusFault;
  }

  Session& s = *v.session;
  s.SetNode(hooks.node);
  switch (hooks.emulation) {
    case TerminalFacts::Emulation::kPlain:
      s.SetPlain(true);
      break;
    case TerminalFacts::Emulation::kAnsi:
      s.SetPlain(false);
      break;
    case TerminalFacts::Emulation::kUnknown:
      s.SetPlain(!s.DetectAnsi(hooks.ansi_check_ms));
      break;
  }

  {
    NodeWindow context{&s, &hooks};
    DoorWindow window(NodeWindowProc, &context);
    if (window.handle() == 0) {
      *error = "cannot create the host window";
      return kStatusFault;
    }
    if (hooks.log_begin) {
      s.Log("visit by " + v.user.name + " begins (" +
            (s.options().plain ? "plain" : "ANSI") + " terminal)");
    }
    main_export(window.handle());
    window.Drain();
  }
  platform::RestoreTerminal();
  if (hooks.watch_record) hooks.watch_record(s);

  RemoveReceipts(&v);
  const VisitEnd end = hooks.finish ? hooks.finish(v) : SaveCaller(v, error);
  if (!end.line.empty()) s.Log(end.line);
  // Never told that it failed: what the disk could not take yet is
  // stored once it can.
  if (!v.db.held.empty()) {
    connection.Write(std::string("\r\n*** ") + kUpgradePending + " ***\r\n");
  }
  return end.status;
}

}  // namespace

DoorWindow::DoorWindow(Session& s)
    : window_(WinMsgCreateWindow(SessionWindowProc, &s)) {}

DoorWindow::DoorWindow(WinMsgProc proc, void* context)
    : window_(WinMsgCreateWindow(proc, context)) {}

DoorWindow::~DoorWindow() {
  if (window_ != 0) WinMsgDestroyWindow(window_);
}

void DoorWindow::Drain(const std::function<void(const WinMsgPosted&)>& each) {
  if (window_ == 0) return;
  WinMsgPosted posted;
  while (WinMsgTakePosted(window_, &posted) == 1) {
    if (each) each(posted);
  }
}

int RunNode(Visit& v, const VisitRequest& request, Connection& connection,
            const NodeHooks& hooks, std::string* error) {
  error->clear();
  if (hooks.claim) {
    const int status = hooks.claim();
    if (status != 0) return status;
  }
  const int status = RunClaimed(v, request, connection, hooks, error);
  if (hooks.release) hooks.release();
  if (!v.db.held.empty() && hooks.hang_up) hooks.hang_up();
  KeepHeldWrites(&v);
  // Only once what the visit wrote is stored: a row left by writes still
  // held makes the next start complete the order.
  if (v.db.held.empty()) EndVisitRow(&v);
  return status;
}

}  // namespace harbex
