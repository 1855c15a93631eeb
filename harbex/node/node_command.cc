// harbex node: one caller's life on the network, in a process of its own
// that the server starts for each connection (so each caller gets the door
// loaded afresh). Not for the sysop's hand: `harbex serve` runs it with
// the accepted socket.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "door/vndra.h"
#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/connection/fd_connection.h"
#include "harbex/connection/ssh_connection.h"
#include "harbex/connection/telnet_connection.h"
#include "harbex/node/limited_connection.h"
#include "harbex/node/login.h"
#include "harbex/node/node.h"
#include "harbex/node/node_run.h"
#include "harbex/node/visit.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/winmsg.h"

namespace harbex {
namespace {

constexpr int kNegotiationWaitMs = 1500;
constexpr int kAnsiCheckMs = 1000;
constexpr int kSshLoginMs = 60 * 1000;
constexpr int kSshBusyMs = 10 * 1000;

struct NodeOptions {
  std::string store;
  int fd = -1;
  std::string kind = "telnet";
  int node = 1;
  std::string address;
  std::string busy;  // only tell the SSH caller this and hang up
  NodeLimitOptions limits;
};

void NodeLog(const std::string& store, int node, const std::string& line) {
  platform::AppendToFile(store + "/" + kLogFileName,
                         DbTimeText() + " node " + std::to_string(node) +
                             ": " + line + "\n");
}

// The caller's visit once logged in: the node claimed, the door run, the
// caller saved, the node released. Returns the node's exit status.
int RunVisit(const NodeOptions& a, const std::string& store, Connection& c,
             LimitedConnection& limited, const UserRow& user) {
  HostDb db;
  std::string error;
  NodeHooks hooks;
  hooks.node = a.node;
  hooks.ansi_check_ms = kAnsiCheckMs;
  const TerminalFacts facts = c.Terminal();
  hooks.emulation = facts.emulation;
  // The caller receives a sent file with their terminal program.
  hooks.network_transfer = true;
  hooks.transfer_stall_ms = a.limits.transfer_timeout_seconds * 1000;
  hooks.closed_notice = "The store is closed just now.\r\n";
  hooks.claim = [&]() {
    std::string claim_error;
    if (!OpenHostDb(db, store + "/" + kDbFileName, true, &claim_error)) {
      c.Write("The board cannot serve you just now.\r\n");
      return Fail(claim_error);
    }
    bool busy = false;
    NodeRow row{a.node, platform::ProcessId(), user.name, a.address,
                DbTimeText(), ""};
    if (!ClaimNode(db, row, &busy, &claim_error)) {
      CloseHostDb(db);
      c.Write("The board cannot serve you just now.\r\n");
      return Fail(claim_error);
    }
    if (busy) {
      CloseHostDb(db);
      c.Write("\r\n" + user.name +
              " is on another node already: one node at a time. Goodbye.\r\n");
      NodeLog(store, a.node, Shown(user.name) + " refused: on another node");
      return kNodeUserBusy;
    }
    NodeLog(store, a.node, Shown(user.name) + " logged in");
    return 0;
  };
  hooks.release = [&]() {
    std::string release_error;
    ReleaseNode(db, a.node, platform::ProcessId(), &release_error);
    CloseHostDb(db);
    const LimitedConnection::End end = limited.end();
    NodeLog(store, a.node,
            Shown(user.name) + " ended: " +
                (end == LimitedConnection::End::kNone
                     ? "logged off"
                     : LimitedConnection::EndName(end)));
    if (end == LimitedConnection::End::kNone) {
      c.Write("\r\nThank you for calling. Goodbye!\r\n");
    }
  };
  VisitRequest request;
  request.store = store;
  request.user = user.name;
  request.raw_cp437 = facts.charset == TerminalFacts::Charset::kCp437;
  Visit v;
  const int status = RunNode(v, request, limited, hooks, &error);
  if (!error.empty()) return Fail(error);
  return status;
}

int RunNodeCommand(const NodeOptions& a) {
  platform::InstallNodeSignalHandlers();
  std::string store, error;
  if (a.fd < 0) return UsageError("--fd names the caller's socket");
  if (!FindStore(a.store, &store, &error)) {
    platform::CloseDescriptor(a.fd);
    return Fail(error);
  }
  const CallLimits limits = ToCallLimits(a.limits);
  const std::string greeting = "\r\nVendoria board, node " +
                               std::to_string(a.node) + ".\r\n";
  if (a.kind == "ssh" && !a.busy.empty()) {
    // An SSH caller can only be told something once the key exchange is
    // done: in, without a password, and out again.
    SshConnection ssh;
    if (ssh.Accept(a.fd, store + "/" + kSshHostKeyFile, 1, kSshBusyMs, nullptr,
                   &error)) {
      ssh.Write("\r\n" + a.busy + "\r\n");
    }
    return 0;
  }
  if (a.kind == "ssh") {
    HostDb db;
    if (!OpenHostDb(db, store + "/" + kDbFileName, true, &error)) {
      platform::CloseDescriptor(a.fd);
      return Fail(error);
    }
    SshConnection ssh;
    const bool in = ssh.Accept(
        a.fd, store + "/" + kSshHostKeyFile, kLoginTries, kSshLoginMs,
        [&db](const std::string& user, const std::string& password) {
          return NameFault(user).empty() &&
                 PasswordAccepted(db, user, password);
        },
        &error);
    if (!in) {
      CloseHostDb(db);
      NodeLog(store, a.node, "SSH caller from " + a.address + " left: " + error);
      return ssh.login_failed() ? kNodeLoginFailed : 0;
    }
    LimitedConnection limited(ssh, limits);
    limited.Write(greeting);
    UserRow user;
    const LoginResult r =
        CheckOrRegister(limited, db, ssh.user(), ssh.password(), &user);
    CloseHostDb(db);
    if (r != LoginResult::kLoggedIn) {
      NodeLog(store, a.node, "SSH caller from " + a.address +
                                 " did not register");
      return r == LoginResult::kFailed ? kNodeLoginFailed : 0;
    }
    return RunVisit(a, store, ssh, limited, user);
  }
  if (a.kind != "telnet") {
    platform::CloseDescriptor(a.fd);
    return UsageError("--kind is telnet or ssh");
  }
  TelnetConnection telnet(a.fd, TelnetConnection::Start::kNegotiate);
  if (!telnet.AwaitNegotiation(kNegotiationWaitMs)) return 0;
  // Plain text needs no telnet escaping: the last words of a shutdown go
  // straight to the socket, even once the telnet side reads as gone.
  FdConnection notice(a.fd, a.fd);
  LimitedConnection limited(telnet, limits, &notice);
  limited.Write(greeting);
  HostDb db;
  if (!OpenHostDb(db, store + "/" + kDbFileName, true, &error)) {
    return Fail(error);
  }
  UserRow user;
  int tries = 0;
  const LoginResult r =
      RunLogin(limited, db,
               telnet.Terminal().charset == TerminalFacts::Charset::kCp437,
               &user, &tries);
  CloseHostDb(db);
  if (r != LoginResult::kLoggedIn) {
    NodeLog(store, a.node,
            "caller from " + a.address + " did not log in (" +
                std::to_string(tries) + " failed tries)");
    return r == LoginResult::kFailed && tries >= kLoginTries ? kNodeLoginFailed
                                                            : 0;
  }
  return RunVisit(a, store, telnet, limited, user);
}

}  // namespace

void AddNodeCommands(CLI::App& app, int* status) {
  auto o = std::make_shared<NodeOptions>();
  CLI::App* node = app.add_subcommand(
      "node", "one caller's visit on a socket (started by harbex serve)");
  node->group("");  // not listed: the server starts it
  node->add_option("STORE", o->store, "the store directory")->required();
  node->add_option("--fd", o->fd, "the caller's socket")->required();
  node->add_option("--kind", o->kind, "telnet or ssh");
  node->add_option("--node", o->node, "the node number");
  node->add_option("--address", o->address, "where the caller came from");
  node->add_option("--busy", o->busy,
                   "only tell the caller this text and hang up (SSH)");
  AddLimitOptions(node, &o->limits);
  node->callback([o, status] { *status = RunNodeCommand(*o); });
}

}  // namespace harbex
