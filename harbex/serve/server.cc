#include "harbex/serve/server.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <deque>
#include <map>
#include <vector>

#include "harbex/common/console.h"
#include "harbex/common/listen.h"
#include "harbex/connection/deadline.h"
#include "harbex/connection/ssh_connection.h"
#include "harbex/db/host_db.h"
#include "harbex/node/login.h"
#include "harbex/node/login_limits.h"
#include "harbex/node/server_link.h"
#include "harbex/purchase/order_completion.h"
#include "platform/host_files.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessageWaitMs = 2000;
// The nodes' writes wait this long at most for the host database's lock
// (the server's loop waits with them); then each node writes its own.
constexpr int kStoreWaitMs = 2000;
// Failed logins from one address (an IPv6 caller: its /64) are counted
// over this window, whichever node saw them; kLoginTries of them make the
// address wait.
constexpr auto kFailureWindow = std::chrono::minutes(10);
// SSH callers still in their key exchange (or being told they cannot
// come in) hold no node; at most this many at once (or --nodes, when
// more), and --per-address from one address. Each has a few seconds.
constexpr int kMinSshHandshakes = 8;
// The SSH module's check at start: loading it and making a host key.
constexpr int kSshCheckMs = 10 * 1000;

constexpr char kLockedText[] =
    "Too many failed logins from your address. Please try again later.";
constexpr char kBusyText[] =
    "The board is busy: all nodes are taken. Please call again later.";

struct Node {
  int number = 0;  // 0: an SSH caller not yet given a node
  int64_t pid = 0;
  std::string kind;
  std::string address;  // ADDRESS:PORT
  std::string host;     // ADDRESS
  Clock::time_point since;
  int link = -1;      // the server's end of the node's reports
  std::string heard;  // the start of a report line
};

struct Listener {
  int fd = -1;
  std::string kind;
};

class Server {
 public:
  Server(const ServeOptions& o,
         const std::function<void(const std::string&)>& announce)
      : o_(o),
        announce_(announce),
        address_failures_({kLoginTries, std::chrono::duration_cast<
                                            std::chrono::seconds>(kFailureWindow),
                           std::chrono::seconds(o.login_wait_seconds)}),
        account_failures_(AccountWaits(o.account_wait_seconds)) {}
  bool Run(std::string* error);

 private:
  void ServerLog(const std::string& line) {
    HostLog::OfStore(store_, "server").Write(line);
  }
  void Accept(const Listener& l);
  // Starts the node program for `node` on the caller's socket `fd`;
  // false when it could not.
  bool StartNode(Node node, int fd);
  void Hear(int link);
  void Answer(Node& node, const std::string& line);
  // Stores the writes the nodes sent since the last time, together, and
  // answers each node.
  void StoreHeardWrites();
  // Why the caller from `host` may not have a node now, or empty.
  std::string Refusal(const std::string& host, std::string* why);
  // Counts a failed login from `host`, of the known caller `account`
  // (empty: no password was checked); false once the address must wait.
  bool LoginFailed(const std::string& host, const std::string& account);
  // The answer to a node that asks whether `account` may try a password.
  std::string AccountAnswer(const Node& node, const std::string& account);
  void CloseLink(Node& node);
  void Reap();
  void StopAll();
  int FreeNode() const;

  ServeOptions o_;
  std::function<void(const std::string&)> announce_;
  std::string store_;
  std::vector<Listener> listeners_;
  std::map<int64_t, Node> nodes_;  // by pid
  std::map<int, int64_t> links_;   // a node's link: its pid
  AddressFailures address_failures_;  // by AddressGroup
  AccountFailures account_failures_;
  // The nodes' writes not yet stored: the sender's pid and its text, and
  // the last activity line of each node.
  std::vector<std::pair<int64_t, std::string>> writes_;
  std::map<int64_t, std::string> activities_;
  // The connection that stores them; closed before every fork, so that no
  // node starts with the server's database state.
  HostDb writer_;
};

// Loads the SSH module and makes the host key at `key_path` when there is
// none, in a child that ends at once: libssh brings OpenSSL, which pins
// itself in a process for good, and every node forked from the server
// would hold it. False with *error, the child's one line, when SSH cannot
// be served.
bool PrepareSsh(const std::string& key_path, std::string* error) {
  int pair[2] = {-1, -1};
  if (!platform::SocketPair(pair)) {
    *error = "cannot start the SSH module's check";
    return false;
  }
  const int64_t pid = platform::ForkChild({pair[1]});
  if (pid == 0) {
    SshModule module;
    std::string why;
    const bool ok = module.Load(&why) && module.EnsureHostKey(key_path, &why);
    if (!ok) platform::SendAll(pair[1], why, kMessageWaitMs);
    platform::ExitProcess(ok ? 0 : 1);
  }
  platform::CloseDescriptor(pair[1]);
  if (pid < 0) {
    platform::CloseDescriptor(pair[0]);
    *error = "cannot start the SSH module's check";
    return false;
  }
  // Its line, to the end (at most a few kilobytes, within the time).
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSshCheckMs);
  std::string why;
  char chunk[512];
  while (why.size() < 4096) {
    const int left = MsLeft(deadline);
    if (left == 0) break;
    const int64_t n = platform::ReadInput(pair[0], chunk, sizeof chunk, left);
    if (n <= 0) break;
    why.append(chunk, static_cast<size_t>(n));
  }
  platform::CloseDescriptor(pair[0]);
  platform::ChildEnd end;
  if (!platform::WaitChild(pid, std::max(MsLeft(deadline), 100), &end)) {
    platform::SendSignal(pid, platform::Signal::kKill);
    platform::WaitChild(pid, 2000, &end);
    *error = "the SSH module's check did not end in time";
    return false;
  }
  if (end.exit_status != 0) {
    *error = !why.empty() ? why : "the SSH module's check failed";
    return false;
  }
  return true;
}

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

std::string Server::Refusal(const std::string& host, std::string* why) {
  if (address_failures_.Waits(AddressGroup(host), Clock::now())) {
    *why = "the address waits after failed logins";
    return kLockedText;
  }
  int on = 0, from_host = 0;
  for (const auto& [pid, node] : nodes_) {
    if (node.number == 0) continue;
    ++on;
    from_host += node.host == host;
  }
  if (from_host >= o_.per_address) {
    *why = "too many calls from the address";
    return kBusyText;
  }
  if (on >= o_.nodes) {
    *why = "all nodes busy";
    return kBusyText;
  }
  return std::string();
}

bool Server::LoginFailed(const std::string& host,
                         const std::string& account) {
  const auto now = Clock::now();
  if (!account.empty()) {
    const AccountFailures::Counted c = account_failures_.Failed(account, now);
    if (c.wait_seconds > 0) {
      ServerLog("the caller " + account + " waits " +
                std::to_string(c.wait_seconds) + " s before the next try: " +
                std::to_string(c.failures) + " failed logins (the last from " +
                host + ")");
    }
  }
  const std::string group = AddressGroup(host);
  bool started = false;
  const bool go_on = address_failures_.Failed(group, now, &started);
  if (started) {
    ServerLog(group + " waits " + std::to_string(o_.login_wait_seconds) +
              " s: " + std::to_string(kLoginTries) +
              " failed logins within 10 minutes");
  }
  return go_on;
}

std::string Server::AccountAnswer(const Node& node,
                                  const std::string& account) {
  const int64_t wait = account_failures_.WaitLeft(
      account, AddressGroup(node.host), Clock::now());
  // Only the start of each wait is logged (LoginFailed): a guesser refused
  // again and again does not fill the log.
  return wait <= 0 ? std::string(kLinkGo)
                   : std::string(kLinkWait) + std::to_string(wait);
}

bool Server::StartNode(Node node, int fd) {
  int pair[2] = {-1, -1};
  if (!platform::SocketPair(pair)) {
    ServerLog("cannot start a node for " + node.address);
    return false;
  }
  // A copy of the server (which has loaded nothing a node does not need)
  // runs the call; the door is loaded afresh in it.
  CloseHostDb(writer_);
  node.pid = platform::ForkChild({fd, pair[1]});
  if (node.pid == 0) {
    HostDbAfterFork();
    NodeOptions call;
    call.store = store_;
    call.fd = fd;
    call.kind = node.kind;
    call.node = node.number;
    call.address = node.address;
    call.link = pair[1];
    call.limits = o_.limits;
    platform::ExitProcess(RunNodeCall(call));
  }
  platform::CloseDescriptor(pair[1]);
  if (node.pid < 0) {
    platform::CloseDescriptor(pair[0]);
    ServerLog("cannot start a node for " + node.address);
    return false;
  }
  node.link = pair[0];
  links_[node.link] = node.pid;
  nodes_[node.pid] = node;
  return true;
}

void Server::Accept(const Listener& l) {
  // Everything waiting, but a bounded number at one go.
  for (int i = 0; i < 64; ++i) {
    std::string peer;
    const int fd = platform::AcceptTcp(l.fd, &peer);
    if (fd < 0) return;
    const std::string host = HostOf(peer);
    const auto now = Clock::now();
    Node node;
    node.kind = l.kind;
    node.address = peer;
    node.host = host;
    node.since = now;
    if (l.kind == "ssh") {
      // The caps are the session's; here only the key exchanges are
      // bounded.
      int handshakes = 0, from_host = 0;
      for (const auto& [pid, n] : nodes_) {
        if (n.number != 0) continue;
        ++handshakes;
        from_host += n.host == host;
      }
      if (handshakes >= std::max(kMinSshHandshakes, o_.nodes) ||
          from_host >= o_.per_address) {
        ServerLog("ssh caller from " + peer +
                  " dropped: too many key exchanges at once");
      } else {
        StartNode(node, fd);
      }
      platform::CloseDescriptor(fd);
      continue;
    }
    std::string why;
    const std::string refusal = Refusal(host, &why);
    if (!refusal.empty()) {
      platform::SendAll(fd, "\r\n" + refusal + "\r\n", kMessageWaitMs);
      ServerLog(l.kind + " caller from " + peer + " refused: " + why);
      platform::CloseDescriptor(fd);
      continue;
    }
    node.number = FreeNode();
    const bool started = StartNode(node, fd);
    platform::CloseDescriptor(fd);
    if (started) {
      ServerLog("node " + std::to_string(node.number) + ": " + l.kind +
                " caller from " + peer);
    }
  }
}

void Server::Answer(Node& node, const std::string& line) {
  std::string answer;
  if (line.rfind(kLinkStore, 0) == 0 || line.rfind(kLinkNames, 0) == 0) {
    writes_.emplace_back(node.pid, line);
    return;  // answered once stored
  }
  if (line.rfind(kLinkActivity, 0) == 0) {
    std::string activity;
    if (node.number != 0 &&
        ParseActivityText(line.substr(kLinkActivity.size()), &activity)) {
      activities_[node.pid] = activity;
    }
    return;
  }
  if (line == kLinkSessionUp) {
    if (node.number == 0) {
      std::string why;
      const std::string refusal = Refusal(node.host, &why);
      if (!refusal.empty()) {
        ServerLog(node.kind + " caller from " + node.address +
                  " refused: " + why);
        answer = std::string(kLinkBusy) + refusal;
      } else {
        node.number = FreeNode();
        ServerLog("node " + std::to_string(node.number) + ": " + node.kind +
                  " caller from " + node.address);
      }
    }
    if (answer.empty()) {
      answer = std::string(kLinkNode) + std::to_string(node.number);
    }
  } else if (std::string account;
             LinkLineName(line, kLinkLoginFailed, &account)) {
    answer = std::string(LoginFailed(node.host, account) ? kLinkGo : kLinkStop);
  } else if (LinkLineName(line, kLinkAccount, &account) &&
             !account.empty()) {
    answer = AccountAnswer(node, account);
  } else if (LinkLineName(line, kLinkLoggedIn, &account) &&
             !account.empty()) {
    account_failures_.LoggedIn(account, AddressGroup(node.host),
                               Clock::now());
    return;
  } else {
    CloseLink(node);  // not a node of ours talking
    return;
  }
  if (!platform::SendAll(node.link, answer + "\n", kMessageWaitMs)) {
    CloseLink(node);
  }
}

void Server::StoreHeardWrites() {
  if (writes_.empty() && activities_.empty()) return;
  std::vector<std::pair<int64_t, std::string>> senders;
  senders.swap(writes_);
  std::vector<NodeActivity> activities;
  for (const auto& [pid, activity] : activities_) {
    const auto node = nodes_.find(pid);
    if (node != nodes_.end()) {
      activities.push_back({node->second.number, pid, activity});
    }
  }
  activities_.clear();
  std::vector<PendingWrite> writes;
  std::vector<int64_t> writers;
  std::vector<std::pair<int64_t, std::string>> answers;
  for (const auto& [pid, line] : senders) {
    PendingWrite w;
    std::string why;
    const bool names = line.rfind(kLinkNames, 0) == 0;
    const std::string text =
        line.substr(names ? kLinkNames.size() : kLinkStore.size());
    if (names ? ParseVisitNamesText(text, &w, &why)
              : ParseWriteText(text, &w, &why)) {
      // A node sets the names of its own visit row only.
      w.pid = names ? pid : 0;
      writes.push_back(std::move(w));
      writers.push_back(pid);
    } else {
      // The node stores its own write itself once refused.
      ServerLog("a write of process " + std::to_string(pid) +
                " refused: " + why);
      answers.emplace_back(pid, std::string(kLinkRefused));
    }
  }
  std::string error;
  const bool stored =
      (writer_.db != nullptr ||
       OpenHostDb(writer_, store_ + "/" + kDbFileName, false, &error)) &&
      StoreWrites(writer_, &writes, activities, kStoreWaitMs, &error);
  if (!stored) {
    // Each node writes its own then, with its spool if it comes to that.
    ServerLog("the nodes' writes were not stored together: " + error);
    CloseHostDb(writer_);
  }
  for (size_t i = 0; i < writes.size(); ++i) {
    // Names that found no visit row of their node are refused (the node
    // then writes them itself).
    const bool no_row = writes[i].visit != 0 && !writes[i].with_names;
    if (stored && no_row) {
      ServerLog("the names of process " + std::to_string(writers[i]) +
                " refused: visit " + std::to_string(writes[i].visit) +
                " is no visit of that process");
    }
    answers.emplace_back(writers[i], stored && !no_row
                                         ? StoredAnswer(writes[i])
                                         : std::string(kLinkRefused));
  }
  for (const auto& [pid, answer] : answers) {
    const auto node = nodes_.find(pid);
    if (node == nodes_.end() || node->second.link < 0) continue;
    if (!platform::SendAll(node->second.link, answer + "\n",
                           kMessageWaitMs)) {
      CloseLink(node->second);
    }
  }
}

void Server::Hear(int link) {
  const auto found = links_.find(link);
  if (found == links_.end()) return;
  Node& node = nodes_[found->second];
  char chunk[4096];
  const int64_t n = platform::ReadInput(link, chunk, sizeof chunk, 0);
  if (n < 0) {
    CloseLink(node);
    return;
  }
  node.heard.append(chunk, static_cast<size_t>(n));
  for (size_t end = node.heard.find('\n'); end != std::string::npos;
       end = node.heard.find('\n')) {
    const std::string line = node.heard.substr(0, end);
    node.heard.erase(0, end + 1);
    Answer(node, line);
    if (node.link < 0) return;
  }
  if (node.heard.size() > kLinkMaxLine) CloseLink(node);
}

void Server::CloseLink(Node& node) {
  if (node.link < 0) return;
  links_.erase(node.link);
  platform::CloseDescriptor(node.link);
  node.link = -1;
  node.heard.clear();
}

void Server::Reap() {
  platform::ChildEnd end;
  while (platform::ReapChild(&end)) {
    auto it = nodes_.find(end.pid);
    if (it == nodes_.end()) continue;
    Node& node = it->second;
    CloseLink(node);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             Clock::now() - node.since)
                             .count();
    std::string how =
        end.signal != 0 ? "killed by signal " + std::to_string(end.signal)
                        : "exit status " + std::to_string(end.exit_status);
    if (end.exit_status == kNodeLoginFailed) how = "failed logins";
    const std::string who =
        node.number != 0 ? "node " + std::to_string(node.number) + ": "
                         : node.kind + " caller from ";
    ServerLog(who + node.address + " ended after " + std::to_string(seconds) +
              " s (" + how + ")");
    // A node that was killed (or failed) cannot have freed its own row;
    // one that ended as it should did, and the loop need not wait on the
    // database for it.
    const bool ended_well = end.signal == 0 &&
                            (end.exit_status == 0 ||
                             end.exit_status == kNodeLoginFailed ||
                             end.exit_status == kNodeUserBusy);
    if (node.number != 0 && !ended_well) {
      HostDb db;
      std::string error;
      if (OpenHostDb(db, store_ + "/" + kDbFileName, false, &error)) {
        ReleaseNode(db, node.number, node.pid, &error);
        // A purchase it was cut off in is completed now (the store's log
        // says so).
        RecoverStore(db, store_);
        CloseHostDb(db);
      }
    }
    nodes_.erase(it);
  }
}

void Server::StopAll() {
  ServerLog("stopping: " + std::to_string(nodes_.size()) + " nodes told");
  for (const Listener& l : listeners_) platform::CloseDescriptor(l.fd);
  listeners_.clear();
  for (auto& [pid, node] : nodes_) {
    CloseLink(node);
    // One still in its key exchange has nobody to tell.
    platform::SendSignal(pid, node.number != 0 ? platform::Signal::kTerminate
                                               : platform::Signal::kKill);
  }
  const auto deadline =
      Clock::now() + std::chrono::seconds(o_.stop_wait_seconds);
  while (!nodes_.empty() && Clock::now() < deadline) {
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
  CloseHostDb(writer_);
  HostDb db;
  std::string error;
  if (OpenHostDb(db, store_ + "/" + kDbFileName, false, &error)) {
    ClearNodes(db, &error);
    SetManyWriters(db, false, &error);
    CloseHostDb(db);
  }
  ServerLog("stopped");
}

bool Server::Run(std::string* error) {
  if (!FindStore(o_.store, &store_, error)) return false;
  if (!platform::FileExists(store_ + "/" + kDoorFileName)) {
    *error = "no door in " + store_ + " (" + kDoorFileName +
             " is missing; see harbex store install)";
    return false;
  }
  HostDb db;
  if (!OpenHostDb(db, store_ + "/" + kDbFileName, true, error)) {
    return false;
  }
  // What waits in the spool is stored, and its room taken, before the
  // first caller (the store's log says so).
  AttachStoreSpool(db, store_);
  std::string why;
  ClearNodes(db, &why);  // rows of an earlier run
  if (!SetManyWriters(db, true, &why)) {
    ServerLog("the database stays without a write-ahead log: " + why);
  }
  CloseHostDb(db);

  struct Wanted {
    std::string kind;
    std::string text;
  };
  std::vector<Wanted> wanted = {{"telnet", o_.telnet}};
  if (!o_.no_ssh) {
    if (!PrepareSsh(store_ + "/" + kSshHostKeyFile, error)) {
      return false;
    }
    wanted.push_back({"ssh", o_.ssh});
  }
  std::string announce;
  for (const Wanted& w : wanted) {
    std::string address;
    int port = 0;
    if (!SplitAddress(w.text, &address, &port)) {
      *error = "--" + w.kind + " '" + w.text + "' is not ADDRESS:PORT";
      return false;
    }
    const int fd = ListenForCallers(address, port, error);
    if (fd < 0) {
      for (const Listener& l : listeners_) platform::CloseDescriptor(l.fd);
      return false;
    }
    listeners_.push_back({fd, w.kind});
    const std::string where =
        (address.find(':') != std::string::npos ? "[" + address + "]"
                                                : address) +
        ":" + std::to_string(platform::LocalPort(fd));
    announce += w.kind + " " + where + "\n";
    ServerLog("listening for " + w.kind + " on " + where);
  }
  // A burst of callers beyond the kernel's queue is refused before the
  // server sees it; the README says how to raise it.
  const int queue = platform::ListenQueueLimit();
  if (queue > 0 && queue < o_.nodes) {
    ServerLog("the kernel keeps at most " + std::to_string(queue) +
              " connections waiting (net.core.somaxconn), fewer than "
              "--nodes: a burst of more callers loses some");
  }
  platform::InstallServerSignalHandlers();
  announce_("harbex serve: " + store_ + ", " + std::to_string(o_.nodes) +
            " nodes\n" + announce);
  // What the start freed (the database's caches, the spool's work: about
  // 200 kB) goes back to the system; every node forked from here would
  // otherwise hold it.
  platform::ReturnFreeMemory();

  while (!platform::ServerStopRequested()) {
    std::vector<int> fds;
    for (const Listener& l : listeners_) fds.push_back(l.fd);
    for (const auto& [link, pid] : links_) fds.push_back(link);
    std::vector<int> ready;
    if (!platform::WaitForServerEvent(fds, -1, &ready)) {
      StopAll();
      *error = "the server's wait failed";
      return false;
    }
    // A node's reports before its end: it waits for their answers.
    for (const int fd : ready) {
      if (links_.count(fd) != 0) Hear(fd);
    }
    StoreHeardWrites();
    Reap();
    if (platform::ServerStopRequested()) break;
    for (const Listener& l : listeners_) {
      if (std::find(ready.begin(), ready.end(), l.fd) != ready.end()) {
        Accept(l);
      }
    }
  }
  StopAll();
  return true;
}

}  // namespace

std::string BoardProgram() { return platform::ShippedFile("harbex-node"); }

bool RunServer(const ServeOptions& options,
               const std::function<void(const std::string&)>& announce,
               std::string* error) {
  Server server(options, announce);
  return server.Run(error);
}

}  // namespace harbex
