// What a node and the board's server tell each other over a socket pair
// the server hands the node: the node reports the events the server counts
// across nodes (an SSH caller's session is up, a login try failed) and
// waits for the server's answer; during the visit it hands the server its
// writes of the host database (the server stores the writes of all nodes
// that come in together in one transaction and one sync). One line each
// way.
#ifndef VENDORIA_HARBEX_NODE_SERVER_LINK_H_
#define VENDORIA_HARBEX_NODE_SERVER_LINK_H_

#include <string>
#include <string_view>

#include "harbex/db/host_db.h"

namespace harbex {

// The node's lines.
constexpr std::string_view kLinkSessionUp = "session";
// "failed", or "failed NAME" when the known caller NAME gave a wrong
// password: answered "go" or "stop".
constexpr std::string_view kLinkLoginFailed = "failed";
// "account NAME" before a password of NAME is checked: answered "go" or
// "wait SECONDS" (the account waits after failed logins).
constexpr std::string_view kLinkAccount = "account";
// "in NAME": the caller NAME logged in; no answer.
constexpr std::string_view kLinkLoggedIn = "in";
// "store " and a WriteText: answered StoredAnswer or "refused" (the node
// writes it itself); "activity " and an ActivityText: no answer.
constexpr std::string_view kLinkStore = "store ";
// "names " and a VisitNamesText: answered as a store.
constexpr std::string_view kLinkNames = "names ";
constexpr std::string_view kLinkActivity = "activity ";
constexpr std::string_view kLinkRefused = "refused";
// The server's answers: "node N" (the session's node), "busy TEXT" (tell
// the caller TEXT and hang up), "go" (the address may try again), "stop"
// (it may not: the call ends).
constexpr std::string_view kLinkNode = "node ";
constexpr std::string_view kLinkBusy = "busy ";
constexpr std::string_view kLinkGo = "go";
constexpr std::string_view kLinkStop = "stop";
constexpr std::string_view kLinkWait = "wait ";
// The longest line either side sends (a write's text at most).
constexpr size_t kLinkMaxLine = 64 * 1024;

// Whether `line` is `word` alone (*name empty) or `word`, one blank and a
// caller's name (*name): at most 140 bytes, no control characters.
bool LinkLineName(std::string_view line, std::string_view word,
                  std::string* name);

// The node's end. Without a server (fd -1) the node decides alone: its
// own node number, and every failed try counted only within the call.
class ServerLink : public WriteDelegate {
 public:
  explicit ServerLink(int fd) : fd_(fd) {}
  ~ServerLink() override;
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // An SSH caller's key exchange is done: the server's answer, either the
  // node's number in *node or the text to tell the caller in *refusal.
  // False when the server did not answer.
  bool SessionUp(int* node, std::string* refusal);
  // A failed login try; `account`: the known caller whose password was
  // wrong (empty for a refused name or registration). False once the
  // caller's address may try no more.
  bool LoginFailed(const std::string& account);
  // Seconds the account `name` must still wait before its password is
  // checked, after failed logins on any node; 0 when it need not (or
  // there is no server to ask).
  int64_t AccountWait(const std::string& name);
  // The caller `name` logged in: the failed logins of the account end.
  void LoggedIn(const std::string& name);

  // The visit's writes (see WriteDelegate): a link that failed once is
  // closed, and refuses from then on.
  Outcome Store(const std::string& text, std::string* answer) override;
  Outcome StoreNames(const std::string& text, std::string* answer) override;
  void SetActivity(const std::string& activity) override;
  bool open() const { return fd_ >= 0; }

 private:
  // False when nothing came back within `wait_ms`; *sent says whether the
  // whole line went.
  bool Ask(std::string_view line, std::string* answer, int wait_ms,
           bool* sent = nullptr);
  void Close();
  // A write's line (`kind` and `text`) and its answer.
  Outcome StoreLine(std::string_view kind, const std::string& text,
                    std::string* answer);

  int fd_;
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_NODE_SERVER_LINK_H_
