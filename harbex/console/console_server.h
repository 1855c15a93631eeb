// harbex console: the sysop's console in the browser. Sysops log in with
// their own accounts (harbex sysop add), never a caller's; the pages show
// the orders, the bank export and its marking, the callers, the messages,
// who is on now and how sales go.
//
// The pages are plain HTML forms, made by the server; the session is a
// random token in an HttpOnly, SameSite=Strict cookie of its own name, and
// every request that changes anything or shows a full bank number is a
// POST that carries the session's CSRF token. Log-ins are rate-limited per
// address (an IPv6 caller: its /64) and per sysop, whatever the address;
// a sysop removed or given a new password is out at the next request.
// Every export, download, mark and "show" goes to harbex.log with
// the sysop's name.
#ifndef VENDORIA_HARBEX_CONSOLE_CONSOLE_SERVER_H_
#define VENDORIA_HARBEX_CONSOLE_CONSOLE_SERVER_H_

#include <memory>
#include <string>

#include "harbex/web/http_front.h"

namespace harbex::console {

struct ConsoleOptions {
  std::string store;    // the store directory
  std::string db_path;  // empty: the store's own harbex.db
  std::string from;     // a store text file whose [ach] names the originator
  int mends = 0;        // times ordmend rewrote the orders file
  web::FrontOptions front{"127.0.0.1:8081", {}, {}, {}, {}};
  int requests_per_minute = 600;
  int logins_per_minute = 10;
  // A sysop's account waits this long after 5 failed log-ins from any
  // addresses, twice as long after each further one, up to 15 minutes.
  int account_wait_seconds = 2;
  int idle_minutes = 30;
  int max_sessions = 20;
};

// Why `options` may not serve ("" when they may): another address than
// loopback only over TLS.
std::string ListenProblem(const ConsoleOptions& options);

class ConsoleServer {
 public:
  ConsoleServer();
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Opens the database and binds the address; false with *error.
  bool Start(const ConsoleOptions& options, std::string* error);
  const std::string& url() const;
  // What the sysop should know before the first log-in (no sysop can log
  // in yet); empty when nothing.
  const std::string& notice() const;
  bool Run();
  // Loads the certificate and key again (see web::ReloadFront).
  bool Reload(std::string* error);
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace harbex::console

#endif  // VENDORIA_HARBEX_CONSOLE_CONSOLE_SERVER_H_
