// One caller's life on the network, in a process of its own that the
// server forks for each connection (each caller gets the door loaded
// afresh in it).
#include <memory>
#include <string>

#include "door/vndra.h"
#include "harbex/common/console.h"
#include "harbex/connection/fd_connection.h"
#include "harbex/connection/ssh_connection.h"
#include "harbex/connection/telnet_connection.h"
#include "harbex/node/limited_connection.h"
#include "harbex/node/login.h"
#include "harbex/node/node.h"
#include "harbex/node/node_run.h"
#include "harbex/node/server_link.h"
#include "harbex/node/visit.h"
#include "platform/host_files.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/winmsg.h"

namespace harbex {
namespace {

constexpr int kNegotiationWaitMs = 1500;
constexpr int kAnsiCheckMs = 1000;
// A client gets a few seconds for the key exchange, and only then the
// login's minute: one that stalls before it has a session holds nothing
// for long.
constexpr int kSshKeyExchangeMs = 5 * 1000;
constexpr int kSshLoginMs = 60 * 1000;
constexpr int kSshBusyMs = 10 * 1000;

void NodeLog(const std::string& store, int node, const std::string& line) {
  // An SSH caller in the key exchange has no node yet.
  const std::string who = node > 0 ? "node " + std::to_string(node) : "ssh";
  HostLog::OfStore(store, who).Write(line);
}

std::string Greeting(int node) {
  return "\r\nVendoria board, node " + std::to_string(node) + ".\r\n";
}

// The caller's visit once logged in: the node claimed, the door run, the
// caller saved, the node released. The server, when there is one, stores
// the visit's writes for it (`link`). Returns the node's exit status.
int RunVisit(const NodeOptions& a, const std::string& store, Connection& c,
             LimitedConnection& limited, const UserRow& user,
             ServerLink& link) {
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
  hooks.note = Note;
  hooks.prepared = [&link](Visit& v, std::string*) {
    if (link.open()) v.db.delegate = &link;
    return true;
  };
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
  // The caller has been told goodbye (and that the upgrade is pending).
  hooks.hang_up = [&a] { platform::ShutdownSocket(a.fd); };
  VisitRequest request;
  request.store = store;
  request.user = user.name;
  request.raw_cp437 = facts.charset == TerminalFacts::Charset::kCp437;
  // The server completes what a node cut off leaves, when it reaps it.
  request.recover = false;
  hooks.way = "node " + std::to_string(a.node);
  Visit v;
  const int status = RunNode(v, request, limited, hooks, &error);
  if (!error.empty()) return Fail(error);
  return status;
}

}  // namespace

int RunNodeCall(const NodeOptions& a) {
  platform::InstallNodeSignalHandlers();
  std::string store, error;
  if (a.fd < 0) return UsageError("--fd names the caller's socket");
  if (!FindStore(a.store, &store, &error)) {
    platform::CloseDescriptor(a.fd);
    return Fail(error);
  }
  const CallLimits limits = ToCallLimits(a.limits);
  ServerLink link(a.link);
  LoginCounter counter;
  counter.failed = [&link](const std::string& account) {
    return link.LoginFailed(account);
  };
  counter.account_wait = [&link](const std::string& account) {
    return link.AccountWait(account);
  };
  counter.logged_in = [&link](const std::string& account) {
    link.LoggedIn(account);
  };
  if (a.kind == "ssh") {
    // libssh is loaded here, in this caller's node only.
    SshModule module;
    if (!module.Load(&error)) {
      platform::CloseDescriptor(a.fd);
      NodeLog(store, a.node, "SSH caller from " + a.address + " left: " + error);
      return Fail(error);
    }
    const std::unique_ptr<SshConnection> connection = module.NewConnection();
    SshConnection& ssh = *connection;
    if (!ssh.Handshake(a.fd, store + "/" + kSshHostKeyFile, kSshKeyExchangeMs,
                       &error)) {
      NodeLog(store, a.node, "SSH caller from " + a.address + " left: " + error);
      return 0;
    }
    // Only now does the call count against the board's caps: the server
    // gives it its node, or a refusal to tell the caller once they are in
    // (without a password).
    NodeOptions b = a;
    std::string refusal;
    if (a.link >= 0 && !link.SessionUp(&b.node, &refusal)) return 0;
    if (!refusal.empty()) {
      if (ssh.Login(1, kSshBusyMs, nullptr, nullptr, &error)) {
        ssh.Write("\r\n" + refusal + "\r\n");
      }
      return 0;
    }
    HostDb db;
    if (!OpenHostDb(db, store + "/" + kDbFileName, true, &error)) {
      return Fail(error);
    }
    // The known caller whose password was just wrong, for the count of
    // the account's failures; an account that waits has no password
    // checked. `verified`: the stored hash the accepted password matched.
    std::string wrong_for;
    std::string verified;
    const bool in = ssh.Login(
        kLoginTries, kSshLoginMs,
        [&](const std::string& user, const std::string& password) {
          wrong_for.clear();
          verified.clear();
          if (!NameFault(user).empty() || link.AccountWait(user) > 0) {
            return false;
          }
          if (PasswordAccepted(db, user, password, &verified)) return true;
          wrong_for = user;
          return false;
        },
        [&] { return link.LoginFailed(wrong_for); }, &error);
    if (!in) {
      CloseHostDb(db);
      NodeLog(store, b.node, "SSH caller from " + a.address + " left: " + error);
      return ssh.login_failed() ? kNodeLoginFailed : 0;
    }
    LimitedConnection limited(ssh, limits);
    limited.Write(Greeting(b.node));
    UserRow user;
    const LoginResult r = CheckOrRegister(limited, db, ssh.user(),
                                          ssh.password(), &user, counter,
                                          verified);
    CloseHostDb(db);
    if (r != LoginResult::kLoggedIn) {
      NodeLog(store, b.node, "SSH caller from " + a.address +
                                 " did not register");
      return r == LoginResult::kFailed ? kNodeLoginFailed : 0;
    }
    return RunVisit(b, store, ssh, limited, user, link);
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
  limited.Write(Greeting(a.node));
  HostDb db;
  std::string db_error;
  auto open_db = [&]() -> HostDb* {
    if (db.db == nullptr &&
        !OpenHostDb(db, store + "/" + kDbFileName, true, &db_error)) {
      return nullptr;
    }
    return &db;
  };
  UserRow user;
  int tries = 0;
  const LoginResult r =
      RunLogin(limited, open_db,
               telnet.Terminal().charset == TerminalFacts::Charset::kCp437,
               &user, &tries, counter);
  CloseHostDb(db);
  if (!db_error.empty()) return Fail(db_error);
  if (r != LoginResult::kLoggedIn) {
    NodeLog(store, a.node,
            "caller from " + a.address + " did not log in (" +
                std::to_string(tries) + " failed tries)");
    return r == LoginResult::kFailed && tries > 0 ? kNodeLoginFailed : 0;
  }
  return RunVisit(a, store, telnet, limited, user, link);
}


}  // namespace harbex
