// The host's HTTP(S) front: one thread waits on every connection (epoll)
// and reads each request, its headers and body, within a deadline and
// bounds (request_head.h); only a whole request goes to a worker thread,
// where cpp-httplib runs its routes on the request as the front read it.
// A slow or hostile caller so holds a connection, never a worker: one
// address can open a bounded number of connections, a request's head has
// a bounded number of lines and bytes and a bounded time to arrive, and
// the other callers are served.
//
// With TLS the front makes the handshake and reads and writes through
// OpenSSL. Behind a reverse proxy the caller's address and scheme come
// from X-Forwarded-For and X-Forwarded-Proto, only on connections from the
// proxies the sysop trusts.
//
// A server built on the front (the storefront, a sysop's console) gives it
// its routes as a Routes (an httplib::Server that never listens itself),
// and takes its command line options with AddFrontOptions and StartFront.
#ifndef VENDORIA_HARBEX_WEB_HTTP_FRONT_H_
#define VENDORIA_HARBEX_WEB_HTTP_FRONT_H_

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "harbex/web/request_head.h"
#include "harbex/web/tls.h"

namespace CLI {
class App;
}

namespace harbex::web {

// Routes a front serves: handlers, limits and headers as on any
// httplib::Server, whose request processing the front calls.
class Routes : public httplib::Server {
 public:
  using httplib::Server::process_request;
};

// The value of Strict-Transport-Security, which every reply over HTTPS
// carries: the front's own as well as the routes'.
inline constexpr char kStrictTransportSecurity[] = "max-age=31536000";

// Whether the request came over HTTPS: its own connection, or a trusted
// proxy's that said so.
bool IsHttps(const httplib::Request& req);

class HttpFront {
 public:
  explicit HttpFront(const FrontLimits& limits = FrontLimits());
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // The proxies ("ADDR[/BITS]") whose X-Forwarded-For and
  // X-Forwarded-Proto name the caller; false with *error on a bad one.
  bool TrustProxies(const std::vector<std::string>& ranges,
                    std::string* error);
  // Serves `routes` on `host`:`port` (0: a free port), over TLS when `tls`
  // is given (it must outlive the front). The bound port, or -1 with
  // *error.
  int Listen(const std::string& host, int port, Routes* routes,
             const TlsContext* tls, std::string* error);
  // Serves until Stop; false when the front could not wait on its
  // connections.
  bool Run();
  // Makes Run return after the requests being served; safe from any
  // thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "ADDR:PORT" (port 0: any free one); an IPv6 address in brackets,
// "[::1]:8080". (SplitAddress, for the servers on the front.)
bool ParseListen(const std::string& text, std::string* host, int* port);

// What a sysop chooses on the command line for a server on the front.
struct FrontOptions {
  std::string listen;  // ADDR:PORT
  TlsOptions tls;
  std::string redirect_http;  // ADDR:PORT of a plain listener that redirects
  std::vector<std::string> trusted_proxies;
  FrontLimits limits;
};

// Adds --listen (with `options`->listen as its default), --tls-cert,
// --tls-key, --redirect-http, --trusted-proxy and
// --connections-per-address to `command`.
void AddFrontOptions(CLI::App* command, FrontOptions* options);

// A front started from the sysop's options: the TLS context it serves
// with, the routes of the redirecting listener, and where it listens.
struct StartedFront {
  std::unique_ptr<TlsContext> tls;
  std::unique_ptr<Routes> redirect;
  std::string url;           // "https://127.0.0.1:8443/"
  std::string redirect_url;  // empty without a redirecting listener
};

// Sets `front` (made with `options`.limits) up from `options` to serve
// `routes`: loads and checks the
// certificate and key, binds the listener and the redirecting one, trusts
// the proxies. False with *error (one line).
bool StartFront(const FrontOptions& options, Routes* routes, HttpFront* front,
                StartedFront* started, std::string* error);

// Loads the certificate and key of `options` again (a renewed certificate)
// for the connections to come; those open keep theirs. True without TLS;
// false with *error (one line) when the files are not fit, and the ones in
// use stay.
bool ReloadFront(const FrontOptions& options, StartedFront* started,
                 std::string* error);

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_HTTP_FRONT_H_
