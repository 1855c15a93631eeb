#include "harbex/serve/server.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <map>
#include <vector>

#include "harbex/common/console.h"
#include "harbex/connection/ssh_connection.h"
#include "harbex/db/host_db.h"
#include "platform/host_files.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessageWaitMs = 2000;
// SSH callers turned away are told so by a short-lived process of their
// own (the key exchange comes first); at most this many at once, further
// ones only see the connection close.
constexpr size_t kMaxSshRefusals = 4;

struct Node {
  int number = 0;
  int64_t pid = 0;
  std::string kind;
  std::string address;  // ADDRESS:PORT
  std::string host;     // ADDRESS
  Clock::time_point since;
};

struct Listener {
  int fd = -1;
  std::string kind;
};

class Server {
 public:
  explicit Server(const ServeOptions& o) : o_(o) {}
  int Run();

 private:
  void ServerLog(const std::string& line) {
    platform::AppendToFile(store_ + "/" + kLogFileName,
                           DbTimeText() + " server: " + line + "\n");
  }
  void Accept(const Listener& l);
  void Reap();
  void StopAll();
  int FreeNode() const;

  ServeOptions o_;
  std::string store_;
  std::string self_;
  std::vector<Listener> listeners_;
  std::map<int64_t, Node> nodes_;  // by pid
  std::map<int64_t, std::string> refusals_;  // SSH refusals running: peer
  std::map<std::string, Clock::time_point> locked_;  // address: until
};

std::string HostOf(const std::string& peer) {
  std::string host;
  int port = 0;
  return SplitAddress(peer, &host, &port) ? host : peer;
}

int Server::FreeNode() const {
  for (int n = 1; n <= o_.nodes; ++n) {
    bool used = false;
    for (const auto& [pid, node] : nodes_) used = used || node.number == n;
    if (!used) return n;
  }
  return 0;
}

void Server::Accept(const Listener& l) {
  // Everything waiting, but a bounded number at one go.
  for (int i = 0; i < 64; ++i) {
    std::string peer;
    const int fd = platform::AcceptTcp(l.fd, &peer);
    if (fd < 0) return;
    const std::string host = HostOf(peer);
    const auto now = Clock::now();
    // Waits that are over go, so many addresses cannot fill the table.
    for (auto it = locked_.begin(); it != locked_.end();) {
      it = it->second <= now ? locked_.erase(it) : std::next(it);
    }
    const auto lock = locked_.find(host);
    int from_host = 0;
    for (const auto& [pid, node] : nodes_) from_host += node.host == host;
    std::string refusal;
    if (lock != locked_.end()) {
      refusal = "\r\nToo many failed logins from your address. Please try "
                "again later.\r\n";
      ServerLog(l.kind + " caller from " + peer +
                " refused: the address waits after failed logins");
    } else if (static_cast<int>(nodes_.size()) >= o_.nodes ||
               from_host >= o_.per_address) {
      refusal = "\r\nThe board is busy: all nodes are taken. Please call "
                "again later.\r\n";
      ServerLog(l.kind + " caller from " + peer + " refused: " +
                (from_host >= o_.per_address ? "too many calls from the address"
                                             : "all nodes busy"));
    }
    if (!refusal.empty()) {
      if (l.kind == "telnet") {
        platform::SendAll(fd, refusal, kMessageWaitMs);
      } else if (refusals_.size() < kMaxSshRefusals) {
        std::string text = refusal;
        while (!text.empty() && (text.front() == '\r' || text.front() == '\n'))
          text.erase(0, 1);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
          text.pop_back();
        const int64_t pid = platform::SpawnProgram(
            self_,
            {"harbex", "node", store_, "--fd", std::to_string(fd), "--kind",
             "ssh", "--address", peer, "--busy", text},
            fd);
        if (pid > 0) refusals_[pid] = peer;
      }
      platform::CloseDescriptor(fd);
      continue;
    }
    Node node;
    node.number = FreeNode();
    node.kind = l.kind;
    node.address = peer;
    node.host = host;
    node.since = now;
    std::vector<std::string> args = {"harbex", "node", store_,
                                     "--fd", std::to_string(fd),
                                     "--kind", l.kind,
                                     "--node", std::to_string(node.number),
                                     "--address", peer};
    for (const std::string& a : LimitArguments(o_.limits)) args.push_back(a);
    node.pid = platform::SpawnProgram(self_, args, fd);
    platform::CloseDescriptor(fd);
    if (node.pid < 0) {
      ServerLog("cannot start a node for " + peer);
      continue;
    }
    nodes_[node.pid] = node;
    ServerLog("node " + std::to_string(node.number) + ": " + l.kind +
              " caller from " + peer);
  }
}

void Server::Reap() {
  platform::ChildEnd end;
  while (platform::ReapChild(&end)) {
    if (refusals_.erase(end.pid) > 0) continue;
    auto it = nodes_.find(end.pid);
    if (it == nodes_.end()) continue;
    const Node& node = it->second;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             Clock::now() - node.since)
                             .count();
    std::string how =
        end.signal != 0 ? "killed by signal " + std::to_string(end.signal)
                        : "exit status " + std::to_string(end.exit_status);
    if (end.exit_status == kNodeLoginFailed) {
      locked_[node.host] =
          Clock::now() + std::chrono::seconds(o_.login_wait_seconds);
      how = "failed logins; " + node.host + " waits " +
            std::to_string(o_.login_wait_seconds) + " s";
    }
    ServerLog("node " + std::to_string(node.number) + ": " + node.address +
              " ended after " + std::to_string(seconds) + " s (" + how + ")");
    // A node that was killed cannot free its own row.
    HostDb db;
    std::string error;
    if (OpenHostDb(db, store_ + "/" + kDbFileName, false, &error)) {
      ReleaseNode(db, node.number, node.pid, &error);
      CloseHostDb(db);
    }
    nodes_.erase(it);
  }
}

void Server::StopAll() {
  ServerLog("stopping: " + std::to_string(nodes_.size()) + " nodes told");
  for (const Listener& l : listeners_) platform::CloseDescriptor(l.fd);
  listeners_.clear();
  for (const auto& [pid, node] : nodes_) {
    platform::SendSignal(pid, platform::Signal::kTerminate);
  }
  for (const auto& [pid, peer] : refusals_) {
    platform::SendSignal(pid, platform::Signal::kKill);
  }
  const auto deadline =
      Clock::now() + std::chrono::seconds(o_.stop_wait_seconds);
  while ((!nodes_.empty() || !refusals_.empty()) && Clock::now() < deadline) {
    std::vector<int> ready;
    platform::WaitForServerEvent({}, 100, &ready);
    Reap();
  }
  for (const auto& [pid, node] : nodes_) {
    ServerLog("node " + std::to_string(node.number) +
              " did not end in time: killed");
    platform::SendSignal(pid, platform::Signal::kKill);
  }
  for (const auto& [pid, node] : nodes_) {
    platform::ChildEnd end;
    platform::WaitChild(pid, 2000, &end);
  }
  nodes_.clear();
  HostDb db;
  std::string error;
  if (OpenHostDb(db, store_ + "/" + kDbFileName, false, &error)) {
    ClearNodes(db, &error);
    SetManyWriters(db, false, &error);
    CloseHostDb(db);
  }
  ServerLog("stopped");
}

int Server::Run() {
  std::string error;
  if (!FindStore(o_.store, &store_, &error)) return Fail(error);
  if (!platform::FileExists(store_ + "/" + kDoorFileName)) {
    return Fail("no door in " + store_ + " (" + kDoorFileName +
                " is missing; see harbex store install)");
  }
  if (o_.nodes < 1) return UsageError("--nodes is at least 1");
  self_ = platform::SelfExecutable();
  if (self_.empty()) return Fail("cannot find the harbex program itself");
  HostDb db;
  if (!OpenHostDb(db, store_ + "/" + kDbFileName, true, &error)) {
    return Fail(error);
  }
  ClearNodes(db, &error);  // rows of an earlier run
  if (!SetManyWriters(db, true, &error)) {
    ServerLog("the database stays without a write-ahead log: " + error);
  }
  CloseHostDb(db);

  struct Wanted {
    std::string kind;
    std::string text;
  };
  std::vector<Wanted> wanted = {{"telnet", o_.telnet}};
  if (!o_.no_ssh) {
    if (!EnsureSshHostKey(store_ + "/" + kSshHostKeyFile, &error)) {
      return Fail(error);
    }
    wanted.push_back({"ssh", o_.ssh});
  }
  std::string announce;
  for (const Wanted& w : wanted) {
    std::string address;
    int port = 0;
    if (!SplitAddress(w.text, &address, &port)) {
      return UsageError("--" + w.kind + " '" + w.text +
                        "' is not ADDRESS:PORT");
    }
    const int fd = platform::ListenTcp(address, port, &error);
    if (fd < 0) {
      for (const Listener& l : listeners_) platform::CloseDescriptor(l.fd);
      return Fail(error);
    }
    listeners_.push_back({fd, w.kind});
    const std::string where =
        (address.find(':') != std::string::npos ? "[" + address + "]"
                                                : address) +
        ":" + std::to_string(platform::LocalPort(fd));
    announce += w.kind + " " + where + "\n";
    ServerLog("listening for " + w.kind + " on " + where);
  }
  platform::InstallServerSignalHandlers();
  Out("harbex serve: " + store_ + ", " + std::to_string(o_.nodes) +
      " nodes\n" + announce);

  while (!platform::ServerStopRequested()) {
    std::vector<int> fds;
    for (const Listener& l : listeners_) fds.push_back(l.fd);
    std::vector<int> ready;
    if (!platform::WaitForServerEvent(fds, -1, &ready)) {
      StopAll();
      return Fail("the server's wait failed");
    }
    Reap();
    if (platform::ServerStopRequested()) break;
    for (const Listener& l : listeners_) {
      if (std::find(ready.begin(), ready.end(), l.fd) != ready.end()) {
        Accept(l);
      }
    }
  }
  StopAll();
  return 0;
}

}  // namespace

bool SplitAddress(const std::string& text, std::string* address, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  const std::string digits = text.substr(colon + 1);
  int value = -1;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() ||
      end != digits.data() + digits.size() || value < 0 || value > 65535) {
    return false;
  }
  *address = host;
  *port = value;
  return true;
}

int RunServer(const ServeOptions& options) {
  Server server(options);
  return server.Run();
}

}  // namespace harbex
