// The host's HTTP(S) front: one thread waits on every connection (epoll)
// and reads each request, its headers and body, within a deadline and
// bounds; only a whole request goes to a worker thread, where cpp-httplib
// parses it and runs its routes. A slow or hostile caller so holds a
// connection, never a worker: one address can open a bounded number of
// connections, a request's head has a bounded number of lines and bytes
// and a bounded time to arrive, and the other callers are served.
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

struct FrontLimits {
  int connections_per_address = 32;  // a trusted proxy is not bound by it
  int max_connections = 2000;        // open at once, all addresses
  int head_seconds = 10;    // from a request's first byte to its last
  int idle_seconds = 5;     // between the requests of a connection
  int write_seconds = 10;   // a reply the caller stalls in taking
  int max_head_lines = 100;
  size_t max_head_bytes = 32 * 1024;
  size_t max_body = 16 * 1024;  // a longer body is refused unread
  int requests_per_connection = 1000;
  // Threads that serve whole requests; more only wait on one another.
  int workers = 8;
};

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

// How far the bytes of a connection hold a whole request (the front's own
// reading, before cpp-httplib parses it).
struct RequestHead {
  enum Result {
    kIncomplete,  // more bytes are needed
    kComplete,    // head and body are in: `size` bytes
    kTooLarge,    // too many lines or bytes in the head: 431
    kNoLength,    // a body without Content-Length (chunked): 411
    kBad,         // an unreadable or twice-given Content-Length: 400
  } result = kIncomplete;
  size_t head_size = 0;  // through the blank line
  size_t size = 0;       // head and body; the head only for a long body
  bool body_too_long = false;  // Content-Length over the bound: refused
  bool expects_continue = false;  // "Expect: 100-continue"
  std::string forwarded_for;    // the last hop of X-Forwarded-For
  std::string forwarded_proto;  // X-Forwarded-Proto
};
RequestHead ScanRequestHead(std::string_view bytes, const FrontLimits& limits);

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_HTTP_FRONT_H_
