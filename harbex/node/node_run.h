// What the server and its nodes share: the limits' options, the node's exit
// statuses and the host key's file.
#ifndef VENDORIA_HARBEX_NODE_NODE_RUN_H_
#define VENDORIA_HARBEX_NODE_NODE_RUN_H_

#include <string>
#include <vector>

#include "harbex/node/limited_connection.h"

namespace CLI {
class App;
}

namespace harbex {

// A node's exit statuses besides 0 and the usual faults.
constexpr int kNodeLoginFailed = 3;  // the call ended on failed tries
constexpr int kNodeUserBusy = 4;     // the caller is on another node

// The SSH host key in the store directory, made on the first start.
constexpr char kSshHostKeyFile[] = "ssh_host_ed25519_key";

// The call's limits as the command line gives them.
struct NodeLimitOptions {
  int idle_seconds = 300;
  int minutes = 60;
  // For tests and special boards: the limit in seconds (over --minutes),
  // the idle warning's lead and the time-limit warnings, in seconds.
  int call_seconds = 0;
  int idle_warning_seconds = 60;
  std::vector<int> call_warning_seconds = {300, 60};
  // A file transfer fails when the caller's receiver is silent this long.
  int transfer_timeout_seconds = 60;
};

// One network caller's node: the caller's socket and where it came from.
struct NodeOptions {
  std::string store;
  int fd = -1;
  std::string kind = "telnet";
  int node = 1;
  std::string address;
  int link = -1;  // the server's end of the talk (server_link.h), or none
  NodeLimitOptions limits;
};

// The caller's whole call on the node: the telnet negotiation or the SSH
// key exchange, the login, the visit. The node's exit status.
int RunNodeCall(const NodeOptions& options);

void AddLimitOptions(CLI::App* command, NodeLimitOptions* o);
CallLimits ToCallLimits(const NodeLimitOptions& o);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_NODE_NODE_RUN_H_
