// harbex web: the storefront over HTTP. Callers log in with the host's
// user base (yescrypt password hashes), browse the catalogue the door
// feeds, fill in the check draft and order; the page's requests become the
// door's graphical frames.
//
// Sessions are random tokens in an HttpOnly, SameSite=Strict cookie; every
// request that changes anything carries the session's CSRF token in the
// X-CSRF-Token header and a JSON body. Requests are bounded in size, in
// rate per address (an IPv6 caller: its /64) and in the number of
// sessions; failed log-ins make an account wait, whatever the address;
// a new password ends the caller's sessions at their next request. Over HTTPS the cookie is
// Secure and every reply carries Strict-Transport-Security.
#ifndef VENDORIA_HARBEX_WEB_WEB_SERVER_H_
#define VENDORIA_HARBEX_WEB_WEB_SERVER_H_

#include <memory>
#include <string>

#include "harbex/web/http_front.h"

namespace harbex::web {

struct WebLimits {
  int requests_per_minute = 300;  // every request, per address
  int logins_per_minute = 20;     // log-in and sign-up attempts, per address
  // A caller's account waits this long after 5 failed log-ins from any
  // addresses, twice as long after each further one, up to 15 minutes.
  int account_wait_seconds = 2;
  int max_sessions = 200;         // logged-in callers at once
  int idle_minutes = 30;          // a session unused this long ends
  size_t max_body = 16 * 1024;    // bytes in one request body
};

struct WebOptions {
  std::string store;    // the store directory
  std::string db_path;  // empty: the store's own harbex.db
  // Where and how it listens: --listen, TLS, the redirecting listener,
  // the trusted proxies.
  FrontOptions front{"127.0.0.1:8080", {}, {}, {}, {}};
  WebLimits limits;
};

class WebServer {
 public:
  WebServer();
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Loads the door, opens the database and binds the address; false with
  // *error.
  bool Start(const WebOptions& options, std::string* error);
  // Where the storefront is ("http://127.0.0.1:8080/"), and the plain
  // listener that redirects to it (empty when none).
  const std::string& url() const;
  const std::string& redirect_url() const;
  // Serves until Stop; false when serving failed.
  bool Run();
  // Loads the certificate and key again (see ReloadFront).
  bool Reload(std::string* error);
  // Makes Run return; safe from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_WEB_SERVER_H_
