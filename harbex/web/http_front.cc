#include "harbex/web/http_front.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "harbex/common/listen.h"
#include "harbex/connection/address.h"
#include "harbex/web/address_range.h"
#include "platform/event_poll.h"
#include "platform/net.h"
#include "platform/terminal.h"

namespace harbex::web {
namespace {

using Clock = std::chrono::steady_clock;

// The header a request carries once the front has judged it came over
// HTTPS through a trusted proxy; the caller's own is never handed on.
constexpr char kForwardedProto[] = "X-Forwarded-Proto";
constexpr size_t kReadChunk = 16 * 1024;
// How often the front looks for connections past their deadlines.
constexpr int kSweepMs = 250;
// How long a refused connection's further bytes are read and dropped.
constexpr int kLingerSeconds = 2;

const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

// A reply the front makes itself, before any route: the connection closes
// after it. Over TLS it carries Strict-Transport-Security as every reply
// of the routes does.
std::string FrontReply(int status, bool tls) {
  return "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n" +
         (tls ? std::string("Strict-Transport-Security: ") +
                    kStrictTransportSecurity + "\r\n"
              : "") + "\r\n";
}

}  // namespace

bool IsHttps(const httplib::Request& req) {
  return req.ssl != nullptr || req.get_header_value(kForwardedProto) == "https";
}

bool ParseListen(const std::string& text, std::string* host, int* port) {
  return SplitAddress(text, host, port);
}

struct HttpFront::Impl {
  struct Listener {
    int fd = -1;
    Routes* routes = nullptr;
    const TlsContext* tls = nullptr;
  };
  // kLingering: refused, the reply sent; what the caller still sends is
  // read and dropped for a while, so that closing cannot reset the
  // connection before the caller has read the reply.
  enum class State { kFree, kHandshake, kReading, kWriting, kLingering };
  // A connection's place. The places are made once and reused; a poll
  // event names its place and the place's generation, so an event that
  // comes after its connection closed is known and dropped.
  struct Conn {
    std::mutex mu;  // held by the thread that handles it, or the sweep
    uint32_t index = 0;
    uint32_t generation = 0;
    State state = State::kFree;
    int fd = -1;
    SSL* ssl = nullptr;
    const Listener* listener = nullptr;
    std::string peer;  // the connection's own address
    bool trusted = false;
    std::string in;   // read, not yet served
    std::string out;  // to write
    size_t out_at = 0;
    bool close_after = false;  // close once `out` is written
    bool continued = false;    // "100 Continue" sent for this request
    int served = 0;
    Clock::time_point deadline;
    int timeout_status = 0;  // the reply when the deadline passes (0: none)
    // The request being served.
    RequestHead head;
    std::string caller;
    bool https = false;

    uint64_t tag() const { return (uint64_t{generation} << 32) | index; }
  };
  // Listener tags: above every connection's.
  static constexpr uint64_t kListenerTag = uint64_t{1} << 63;

  FrontLimits limits;
  AddressRanges proxies;
  platform::EventPoll poll;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<Conn>> places;
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> next_sweep{0};

  // The free places, the open count and the connections per address.
  std::mutex table_mu;
  std::vector<uint32_t> free_places;
  std::unordered_map<std::string, int> per_address;
  int open = 0;
  bool listeners_paused = false;

  ~Impl() {
    for (auto& c : places) {
      if (c->state != State::kFree) Release(c.get());
    }
    for (auto& l : listeners) platform::CloseDescriptor(l->fd);
  }

  Clock::duration IdleTime() const {
    return std::chrono::seconds(limits.idle_seconds + 1);
  }

  // Frees a connection's resources (its lock held).
  void Release(Conn* c) {
    if (c->ssl != nullptr) SSL_free(c->ssl);
    c->ssl = nullptr;
    platform::CloseDescriptor(c->fd);
    c->fd = -1;
    c->state = State::kFree;
    ++c->generation;
    c->in.clear();
    c->in.shrink_to_fit();
    c->out.clear();
    c->out.shrink_to_fit();
    c->head = RequestHead();
  }

  // Closes a connection (its lock held) and gives its place back.
  void Close(Conn* c) {
    poll.Remove(c->fd);
    if (c->ssl != nullptr && c->state != State::kHandshake) {
      SSL_shutdown(c->ssl);
    }
    platform::ShutdownSending(c->fd);
    const std::string peer = std::move(c->peer);
    Release(c);
    std::lock_guard<std::mutex> lock(table_mu);
    auto it = per_address.find(peer);
    if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
    --open;
    free_places.push_back(c->index);
    if (listeners_paused && open < limits.max_connections) {
      listeners_paused = false;
      for (size_t i = 0; i < listeners.size(); ++i) {
        poll.Rearm(listeners[i]->fd, false, kListenerTag | i);
      }
    }
  }

  // Sends a reply of the front's own, as far as the socket takes it now,
  // and closes.
  void Refuse(Conn* c, int status) {
    const std::string reply = FrontReply(status, c->ssl != nullptr);
    if (c->ssl != nullptr) {
      if (c->state == State::kHandshake) {
        Close(c);
        return;
      }
      SSL_write(c->ssl, reply.data(), static_cast<int>(reply.size()));
      SSL_shutdown(c->ssl);
    } else {
      platform::SendNow(c->fd, reply.data(), reply.size());
    }
    platform::ShutdownSending(c->fd);
    c->state = State::kLingering;
    c->timeout_status = 0;
    c->deadline = Clock::now() + std::chrono::seconds(kLingerSeconds);
    Arm(c, false);
  }

  // Drops what a refused caller still sends; closes at its end.
  void Linger(Conn* c) {
    char buffer[kReadChunk];
    for (;;) {
      const int64_t n = platform::ReceiveNow(c->fd, buffer, sizeof buffer);
      if (n == platform::kWouldBlock) {
        Arm(c, false);
        return;
      }
      if (n <= 0) {
        Close(c);
        return;
      }
    }
  }

  void Arm(Conn* c, bool write) { poll.Rearm(c->fd, write, c->tag()); }

  void Accept(size_t which) {
    const Listener* l = listeners[which].get();
    for (int accepted = 0; accepted < 64; ++accepted) {
      std::string peer_text;
      const int fd = platform::AcceptTcp(l->fd, &peer_text);
      if (fd < 0) break;
      const std::string peer = CallerAddressText(peer_text);
      const bool trusted = proxies.Contains(peer);
      Conn* c = nullptr;
      bool full = false;
      {
        std::lock_guard<std::mutex> lock(table_mu);
        int& count = per_address[peer];
        if (platform::SetNonBlocking(fd) && !free_places.empty() &&
            (trusted || count < limits.connections_per_address)) {
          ++count;
          ++open;
          c = places[free_places.back()].get();
          free_places.pop_back();
          full = open >= limits.max_connections;
          if (full) listeners_paused = true;
        } else if (count == 0) {
          per_address.erase(peer);
        }
      }
      if (c == nullptr) {
        // Over plain HTTP the caller is told; a TLS caller could read no
        // reply before a handshake, the work this refusal spares.
        if (l->tls == nullptr) {
          const std::string reply = FrontReply(503, false);
          platform::SendNow(fd, reply.data(), reply.size());
        }
        platform::ShutdownSending(fd);
        platform::CloseDescriptor(fd);
        continue;
      }
      std::lock_guard<std::mutex> lock(c->mu);
      c->fd = fd;
      c->listener = l;
      c->peer = peer;
      c->trusted = trusted;
      c->served = 0;
      c->close_after = false;
      c->continued = false;
      c->out_at = 0;
      c->timeout_status = 0;
      c->deadline = Clock::now() + std::chrono::seconds(limits.head_seconds);
      if (l->tls != nullptr) {
        c->state = State::kHandshake;
        c->ssl = l->tls->NewConnection();
        if (c->ssl == nullptr || SSL_set_fd(c->ssl, fd) != 1) {
          ERR_clear_error();
          Close(c);
          continue;
        }
        SSL_set_accept_state(c->ssl);
      } else {
        c->state = State::kReading;
        c->deadline = Clock::now() + IdleTime();
      }
      poll.Add(fd, false, c->tag());
      if (full) return;  // the listener is re-armed when a connection closes
    }
    poll.Rearm(l->fd, false, kListenerTag | which);
  }

  // Reads what has come. False when the caller has ended the stream.
  bool ReadSome(Conn* c, bool* tls_wants_write) {
    *tls_wants_write = false;
    char buffer[kReadChunk];
    // Never more than a head and a body can hold, so a flood stops here.
    const size_t most = limits.max_head_bytes + limits.max_body + kReadChunk;
    while (c->in.size() < most) {
      if (c->ssl != nullptr) {
        const int n = SSL_read(c->ssl, buffer, sizeof buffer);
        if (n > 0) {
          c->in.append(buffer, static_cast<size_t>(n));
          continue;
        }
        const int e = SSL_get_error(c->ssl, n);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          *tls_wants_write = e == SSL_ERROR_WANT_WRITE;
          return true;
        }
        return false;
      }
      const int64_t n = platform::ReceiveNow(c->fd, buffer, sizeof buffer);
      if (n > 0) {
        c->in.append(buffer, static_cast<size_t>(n));
      } else {
        return n == platform::kWouldBlock;
      }
    }
    return true;
  }

  void SendNowOrNever(Conn* c, const std::string& text) {
    if (c->ssl != nullptr) {
      SSL_write(c->ssl, text.data(), static_cast<int>(text.size()));
    } else {
      platform::SendNow(c->fd, text.data(), text.size());
    }
  }

  enum class Verdict { kWait, kServe, kClosed };

  // Looks at what has been read: a whole request to serve, more to wait
  // for, or a request that broke a bound (refused and closed).
  Verdict Judge(Conn* c) {
    if (c->in.empty()) return Verdict::kWait;
    if (c->timeout_status == 0) {
      // The request's first byte: its head has a bounded time to come.
      c->timeout_status = 408;
      c->deadline = Clock::now() + std::chrono::seconds(limits.head_seconds);
    }
    c->head = ScanRequestHead(c->in, limits);
    switch (c->head.result) {
      case RequestHead::kIncomplete:
        if (c->head.head_size != 0 && c->head.expects_continue &&
            !c->continued) {
          c->continued = true;
          SendNowOrNever(c, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        return Verdict::kWait;
      case RequestHead::kRefused:
        Refuse(c, c->head.status);
        return Verdict::kClosed;
      case RequestHead::kComplete:
        break;
    }
    c->caller = c->peer;
    c->https = c->ssl != nullptr;
    if (c->trusted) {
      const std::string forwarded = CallerAddressText(c->head.forwarded_for);
      unsigned char bytes[16];
      if (platform::ParseNumericAddress(forwarded, bytes)) c->caller = forwarded;
      c->https = c->https || SameFieldName(c->head.forwarded_proto, "https");
    }
    c->timeout_status = 0;
    return Verdict::kServe;
  }

  // Writes what the socket takes now: true when all is written; otherwise
  // the connection is armed for the rest, or closed on a failure.
  bool Flush(Conn* c) {
    while (c->out_at < c->out.size()) {
      const size_t left = c->out.size() - c->out_at;
      bool want_read = false;
      int64_t n = 0;
      if (c->ssl != nullptr) {
        const int r = SSL_write(
            c->ssl, c->out.data() + c->out_at,
            static_cast<int>(std::min<size_t>(left, size_t{1} << 20)));
        if (r > 0) {
          n = r;
        } else {
          const int e = SSL_get_error(c->ssl, r);
          ERR_clear_error();
          n = e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ
                  ? platform::kWouldBlock
                  : platform::kSocketFailed;
          want_read = e == SSL_ERROR_WANT_READ;
        }
      } else {
        n = platform::SendNow(c->fd, c->out.data() + c->out_at, left);
      }
      if (n > 0) {
        c->out_at += static_cast<size_t>(n);
      } else if (n == platform::kWouldBlock) {
        if (c->state != State::kWriting) {
          c->state = State::kWriting;
          c->deadline =
              Clock::now() + std::chrono::seconds(limits.write_seconds);
        }
        Arm(c, !want_read);
        return false;
      } else {
        Close(c);
        return false;
      }
    }
    c->out.clear();
    c->out_at = 0;
    return true;
  }

  // One whole request, as the front read it (HandedOnRequest): httplib
  // parses that and runs its route; the reply is collected whole and
  // written at once.
  class RequestStream : public httplib::Stream {
   public:
    RequestStream(Conn* c, std::string request)
        : c_(c), request_(std::move(request)) {}
    bool is_readable() const override { return at_ < request_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
      const size_t n = std::min(size, request_.size() - at_);
      std::copy_n(request_.data() + at_, n, ptr);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
      c_->out.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
      ip = c_->caller;
      port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
      ip.clear();
      port = 0;
    }
    socket_t socket() const override { return c_->fd; }

   private:
    Conn* c_;
    const std::string request_;
    size_t at_ = 0;
  };

  void Serve(Conn* c) {
    RequestStream stream(
        c, HandedOnRequest(c->head, std::string_view(c->in).substr(
                                        c->head.head_size)));
    bool closed = false;
    const bool close =
        ++c->served >= limits.requests_per_connection || stopping;
    const bool ok = c->listener->routes->process_request(
        stream, close, closed, [c](httplib::Request& req) {
          req.ssl = c->ssl;
          // The request as handed on holds no X-Forwarded-Proto: this one
          // says what the front judged.
          if (c->https && c->ssl == nullptr) {
            req.set_header(kForwardedProto, "https");
          }
        });
    c->close_after = !ok || closed || close;
    c->in.erase(0, c->head.size);
    c->head = RequestHead();
    c->continued = false;
  }

  // A connection's event (its lock held): the handshake, reading and
  // serving requests, writing what a reply left.
  void Handle(Conn* c) {
    if (c->state == State::kLingering) {
      Linger(c);
      return;
    }
    if (c->state == State::kHandshake) {
      const int r = SSL_do_handshake(c->ssl);
      if (r != 1) {
        const int e = SSL_get_error(c->ssl, r);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          Arm(c, e == SSL_ERROR_WANT_WRITE);
        } else {
          Close(c);
        }
        return;
      }
      c->state = State::kReading;
      c->deadline = Clock::now() + IdleTime();
    }
    if (c->state == State::kWriting) {
      if (!Flush(c)) return;
      if (!Replied(c)) return;
    }
    for (;;) {
      bool tls_wants_write = false;
      const bool more = ReadSome(c, &tls_wants_write);
      const Verdict v = Judge(c);
      if (v == Verdict::kClosed) return;
      if (v == Verdict::kWait) {
        if (!more) {
          Close(c);
        } else {
          Arm(c, tls_wants_write);
        }
        return;
      }
      Serve(c);
      if (!Flush(c) || !Replied(c)) return;
      // A request that came with this one is served at once; TLS may hold
      // bytes the poll cannot see. Otherwise the poll waits for the next.
      if (c->in.empty() && (c->ssl == nullptr || !SSL_has_pending(c->ssl))) {
        Arm(c, false);
        return;
      }
    }
  }

  // A reply written out: closes when it was the last, or waits for the
  // next request. False when closed.
  bool Replied(Conn* c) {
    if (c->close_after || stopping) {
      Close(c);
      return false;
    }
    c->state = State::kReading;
    c->timeout_status = 0;
    c->deadline = Clock::now() + IdleTime();
    return true;
  }

  void Sweep() {
    const Clock::time_point now = Clock::now();
    for (auto& place : places) {
      Conn* c = place.get();
      // A connection being handled is not idle.
      std::unique_lock<std::mutex> lock(c->mu, std::try_to_lock);
      if (!lock.owns_lock() || c->state == State::kFree || now < c->deadline) {
        continue;
      }
      if (c->timeout_status != 0 && c->state == State::kReading) {
        Refuse(c, c->timeout_status);
      } else {
        Close(c);
      }
    }
  }

  // One of the serving threads: waits for an event and handles it.
  void Poll() {
    for (;;) {
      const uint64_t tag = poll.Wait(kSweepMs);
      if (tag == platform::EventPoll::kWoken || stopping) return;
      if (tag != platform::EventPoll::kNothing) {
        if ((tag & kListenerTag) != 0) {
          Accept(static_cast<size_t>(tag & ~kListenerTag));
        } else {
          Conn* c = places[static_cast<uint32_t>(tag)].get();
          std::lock_guard<std::mutex> lock(c->mu);
          // An event of a connection that has closed since is dropped.
          if (c->generation == static_cast<uint32_t>(tag >> 32) &&
              c->state != State::kFree) {
            Handle(c);
          }
        }
      }
      const int64_t now = Clock::now().time_since_epoch().count();
      int64_t due = next_sweep.load();
      if (now >= due &&
          next_sweep.compare_exchange_strong(
              due, now + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::milliseconds(kSweepMs))
                             .count())) {
        Sweep();
      }
    }
  }
};

HttpFront::HttpFront(const FrontLimits& limits) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
}

HttpFront::~HttpFront() = default;

bool HttpFront::TrustProxies(const std::vector<std::string>& ranges,
                             std::string* error) {
  for (const std::string& r : ranges) {
    if (!impl_->proxies.Add(r)) {
      *error = "--trusted-proxy takes ADDR or ADDR/BITS, not '" + r + "'";
      return false;
    }
  }
  return true;
}

int HttpFront::Listen(const std::string& host, int port, Routes* routes,
                      const TlsContext* tls, std::string* error) {
  const int fd = ListenForCallers(host, port, error);
  if (fd < 0) return -1;
  auto l = std::make_unique<Impl::Listener>();
  l->fd = fd;
  l->routes = routes;
  l->tls = tls;
  routes->set_payload_max_length(impl_->limits.max_body);
  // The Keep-Alive header tells callers these; an idle connection is
  // closed a second later than it says, so that a caller never sends on a
  // connection the front is closing.
  routes->set_keep_alive_timeout(impl_->limits.idle_seconds);
  routes->set_keep_alive_max_count(
      static_cast<size_t>(impl_->limits.requests_per_connection));
  impl_->listeners.push_back(std::move(l));
  return platform::LocalPort(fd);
}

bool HttpFront::Run() {
  Impl& m = *impl_;
  if (!m.poll.ok()) return false;
  // A connection past the process's descriptor limit could not be
  // accepted and would keep the listener ready: the places stay below it,
  // with room for the database, the door's files and the log.
  constexpr int kOtherDescriptors = 64;
  const int places = std::max(
      1, std::min(m.limits.max_connections,
                  platform::RaiseOpenFileLimit() - kOtherDescriptors));
  m.limits.max_connections = places;
  for (int i = 0; i < places; ++i) {
    m.places.push_back(std::make_unique<Impl::Conn>());
    m.places.back()->index = static_cast<uint32_t>(i);
  }
  for (int i = places - 1; i >= 0; --i) {
    m.free_places.push_back(static_cast<uint32_t>(i));
  }
  for (size_t i = 0; i < m.listeners.size(); ++i) {
    m.poll.Add(m.listeners[i]->fd, false, Impl::kListenerTag | i);
  }
  // The serving threads, this one among them: a slow caller holds a
  // connection's place, never a thread; a thread is held only while a
  // whole request is served.
  std::vector<std::thread> threads;
  for (int i = 1; i < std::max(1, m.limits.workers); ++i) {
    threads.emplace_back([&m] { m.Poll(); });
  }
  m.Poll();
  for (std::thread& t : threads) t.join();
  for (auto& c : m.places) {
    std::lock_guard<std::mutex> lock(c->mu);
    if (c->state != Impl::State::kFree) m.Close(c.get());
  }
  return true;
}

void HttpFront::Stop() {
  impl_->stopping = true;
  impl_->poll.WakeAll();
}

void AddFrontOptions(CLI::App* command, FrontOptions* o) {
  command
      ->add_option("--listen", o->listen,
                   "the address and port to serve on (ADDR:PORT; port 0 "
                   "takes a free one)")
      ->capture_default_str();
  command->add_option("--tls-cert", o->tls.cert_file,
                      "serve HTTPS with this certificate (PEM)");
  command->add_option("--tls-key", o->tls.key_file,
                      "the certificate's private key (PEM, owner-only)");
  command->add_option("--redirect-http", o->redirect_http,
                      "also listen for plain HTTP on ADDR:PORT, only to "
                      "redirect to HTTPS");
  command->add_option("--trusted-proxy", o->trusted_proxies,
                      "a reverse proxy (ADDR or ADDR/BITS, repeatable) whose "
                      "X-Forwarded-For and X-Forwarded-Proto are believed");
  command
      ->add_option("--connections-per-address",
                   o->limits.connections_per_address,
                   "connections one address may hold open at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
}

namespace {

std::string UrlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Routes that answer every request with a redirect to the same path over
// HTTPS on `https_port`.
std::unique_ptr<Routes> RedirectRoutes(int https_port) {
  auto routes = std::make_unique<Routes>();
  routes->set_pre_routing_handler([https_port](const httplib::Request& req,
                                               httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    // The name the caller used, without its port; a name that is no host
    // name is not sent back.
    if (!host.empty() && host.front() == '[') {
      host = host.substr(0, host.find(']') + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    const bool plain = !host.empty() &&
                       host.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                           "0123456789.-[]:") == std::string::npos;
    if (!plain) {
      res.status = 400;
      res.set_content("no host\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string target = req.target.empty() || req.target[0] != '/'
                             ? std::string("/")
                             : req.target;
    res.status = 301;
    res.set_header("Location", "https://" + host +
                                   (https_port == 443
                                        ? ""
                                        : ":" + std::to_string(https_port)) +
                                   target);
    return httplib::Server::HandlerResponse::Handled;
  });
  return routes;
}

}  // namespace

bool StartFront(const FrontOptions& options, Routes* routes, HttpFront* front,
                StartedFront* started, std::string* error) {
  std::string host;
  int port = 0;
  if (!ParseListen(options.listen, &host, &port)) {
    *error = "--listen takes ADDR:PORT, such as 127.0.0.1:8080";
    return false;
  }
  std::string redirect_host;
  int redirect_port = 0;
  if (!options.redirect_http.empty()) {
    if (!options.tls.enabled()) {
      *error = "--redirect-http redirects to HTTPS: it needs --tls-cert and "
               "--tls-key";
      return false;
    }
    if (!ParseListen(options.redirect_http, &redirect_host, &redirect_port)) {
      *error = "--redirect-http takes ADDR:PORT, such as 0.0.0.0:80";
      return false;
    }
  }
  if (!front->TrustProxies(options.trusted_proxies, error)) return false;
  if (options.tls.enabled()) {
    started->tls = TlsContext::Load(options.tls, error);
    if (started->tls == nullptr) return false;
  }
  const int bound = front->Listen(host, port, routes, started->tls.get(), error);
  if (bound < 0) return false;
  started->url = std::string(started->tls ? "https" : "http") + "://" +
                 UrlHost(host) + ":" + std::to_string(bound) + "/";
  if (!options.redirect_http.empty()) {
    started->redirect = RedirectRoutes(bound);
    const int r = front->Listen(redirect_host, redirect_port,
                                started->redirect.get(), nullptr, error);
    if (r < 0) return false;
    started->redirect_url =
        "http://" + UrlHost(redirect_host) + ":" + std::to_string(r) + "/";
  }
  return true;
}

bool ReloadFront(const FrontOptions& options, StartedFront* started,
                 std::string* error) {
  return started->tls == nullptr || started->tls->Reload(options.tls, error);
}

}  // namespace harbex::web
