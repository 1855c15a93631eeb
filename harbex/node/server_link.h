// What a node and the board's server tell each other over a socket pair
// the server hands the node: the node reports the events the server counts
// across nodes (an SSH caller's session is up, a login try failed) and
// waits for the server's answer. One short line each way.
#ifndef VENDORIA_HARBEX_NODE_SERVER_LINK_H_
#define VENDORIA_HARBEX_NODE_SERVER_LINK_H_

#include <string>
#include <string_view>

namespace harbex {

// The node's lines.
constexpr std::string_view kLinkSessionUp = "session";
constexpr std::string_view kLinkLoginFailed = "failed";
// The server's answers: "node N" (the session's node), "busy TEXT" (tell
// the caller TEXT and hang up), "go" (the address may try again), "stop"
// (it may not: the call ends).
constexpr std::string_view kLinkNode = "node ";
constexpr std::string_view kLinkBusy = "busy ";
constexpr std::string_view kLinkGo = "go";
constexpr std::string_view kLinkStop = "stop";
// The longest line either side sends.
constexpr size_t kLinkMaxLine = 200;

// The node's end. Without a server (fd -1) the node decides alone: its
// own node number, and every failed try counted only within the call.
class ServerLink {
 public:
  explicit ServerLink(int fd) : fd_(fd) {}
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // An SSH caller's key exchange is done: the server's answer, either the
  // node's number in *node or the text to tell the caller in *refusal.
  // False when the server did not answer.
  bool SessionUp(int* node, std::string* refusal);
  // A failed login try: false once the caller's address may try no more.
  bool LoginFailed();

 private:
  bool Ask(std::string_view line, std::string* answer);

  int fd_;
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_NODE_SERVER_LINK_H_
