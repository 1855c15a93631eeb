#include "harbex/web/http_front.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "harbex/web/address_range.h"
#include "platform/event_poll.h"
#include "platform/net.h"
#include "platform/terminal.h"

namespace harbex::web {
namespace {

using Clock = std::chrono::steady_clock;

// The header a request carries once the front has judged it came over
// HTTPS through a trusted proxy; any the caller sent is removed first.
constexpr char kForwardedProto[] = "X-Forwarded-Proto";
constexpr char kForwardedFor[] = "X-Forwarded-For";
constexpr size_t kReadChunk = 16 * 1024;
// How often the front looks for connections past their deadlines.
constexpr int kSweepMs = 250;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// A reply the front makes itself, before any route: the connection closes
// after it.
std::string FrontReply(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

RequestHead ScanRequestHead(std::string_view bytes, const FrontLimits& limits) {
  RequestHead head;
  const size_t end = bytes.find("\r\n\r\n");
  const std::string_view h =
      end == std::string_view::npos ? bytes : bytes.substr(0, end + 2);
  const size_t lines = static_cast<size_t>(std::count(h.begin(), h.end(), '\n'));
  if (lines > static_cast<size_t>(limits.max_head_lines) ||
      (end == std::string_view::npos ? bytes.size()
                                      : end + 4) > limits.max_head_bytes) {
    head.result = RequestHead::kTooLarge;
    return head;
  }
  if (end == std::string_view::npos) return head;
  head.head_size = end + 4;
  bool have_length = false;
  size_t length = 0;
  // The header lines after the request line.
  size_t at = h.find("\r\n") + 2;
  while (at < h.size()) {
    size_t eol = h.find("\r\n", at);
    if (eol == std::string_view::npos) eol = h.size();
    const std::string_view line = h.substr(at, eol - at);
    at = eol + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameName(name, "Content-Length")) {
      size_t n = 0;
      auto [p, ec] =
          std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc() ||
          p != value.data() + value.size() || (have_length && n != length)) {
        head.result = RequestHead::kBad;
        return head;
      }
      have_length = true;
      length = n;
    } else if (SameName(name, "Transfer-Encoding")) {
      head.result = RequestHead::kNoLength;
      return head;
    } else if (SameName(name, "Expect")) {
      head.expects_continue = SameName(value, "100-continue");
    } else if (SameName(name, kForwardedFor)) {
      const size_t comma = value.rfind(',');
      head.forwarded_for = std::string(
          Trim(comma == std::string_view::npos ? value
                                               : value.substr(comma + 1)));
    } else if (SameName(name, kForwardedProto)) {
      head.forwarded_proto = std::string(value);
    }
  }
  if (length > limits.max_body) {
    head.body_too_long = true;
    head.size = head.head_size;
    head.result = RequestHead::kComplete;
    return head;
  }
  head.size = head.head_size + length;
  head.result =
      bytes.size() >= head.size ? RequestHead::kComplete : RequestHead::kIncomplete;
  return head;
}

bool IsHttps(const httplib::Request& req) {
  return req.ssl != nullptr || req.get_header_value(kForwardedProto) == "https";
}

bool ParseListen(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  }
  const std::string p = text.substr(colon + 1);
  int value = -1;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
  if (h.empty() || ec != std::errc() || end != p.data() + p.size() ||
      value < 0 || value > 65535) {
    return false;
  }
  *host = h;
  *port = value;
  return true;
}

struct HttpFront::Impl {
  // What the poll reports: a listener or a connection.
  struct Polled {
    bool is_listener;
  };
  struct Listener : Polled {
    int fd = -1;
    Routes* routes = nullptr;
    SSL_CTX* tls = nullptr;
  };
  enum class State { kHandshake, kReading, kWorking, kWriting };
  struct Conn : Polled {
    int fd = -1;
    SSL* ssl = nullptr;
    Listener* listener = nullptr;
    std::string peer;  // the connection's own address
    bool trusted = false;
    State state = State::kReading;
    bool wants_write = false;  // armed for writing (TLS may want either)
    std::string in;            // read, not yet served
    std::string out;           // to write
    size_t out_at = 0;
    bool close_after = false;  // close once `out` is written
    bool continued = false;    // "100 Continue" sent for this request
    int served = 0;
    Clock::time_point deadline;
    int timeout_status = 0;  // the reply when the deadline passes (0: none)
    // The request a worker serves.
    RequestHead head;
    std::string caller;
    bool https = false;
  };

  FrontLimits limits;
  AddressRanges proxies;
  platform::EventPoll poll;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::unordered_set<Conn*> conns;  // the front thread's alone
  std::unordered_map<std::string, int> per_address;
  bool listeners_paused = false;
  std::atomic<bool> stopping{false};

  // Whole requests for the workers, and connections they hand back.
  std::mutex mu;
  std::condition_variable work_ready;
  std::deque<Conn*> work;
  std::vector<Conn*> returned;
  bool workers_stop = false;
  std::vector<std::thread> workers;

  ~Impl() {
    for (Conn* c : conns) Free(c);
    for (auto& l : listeners) platform::CloseDescriptor(l->fd);
  }

  Clock::duration IdleTime() const {
    return std::chrono::seconds(limits.idle_seconds + 1);
  }

  void Free(Conn* c) {
    if (c->ssl != nullptr) SSL_free(c->ssl);
    platform::CloseDescriptor(c->fd);
    delete c;
  }

  void Close(Conn* c) {
    poll.Remove(c->fd);
    if (c->ssl != nullptr) SSL_shutdown(c->ssl);
    platform::ShutdownSending(c->fd);
    auto it = per_address.find(c->peer);
    if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
    conns.erase(c);
    Free(c);
    if (listeners_paused &&
        static_cast<int>(conns.size()) < limits.max_connections) {
      listeners_paused = false;
      for (auto& l : listeners) poll.Rearm(l->fd, false, l.get());
    }
  }

  // Sends a reply of the front's own, as far as the socket takes it now,
  // and closes.
  void Refuse(Conn* c, int status) {
    const std::string reply = FrontReply(status);
    if (c->ssl != nullptr) {
      if (c->state != State::kHandshake) {
        SSL_write(c->ssl, reply.data(), static_cast<int>(reply.size()));
      }
    } else {
      platform::SendNow(c->fd, reply.data(), reply.size());
    }
    Close(c);
  }

  void Arm(Conn* c, bool write) {
    c->wants_write = write;
    poll.Rearm(c->fd, write, c);
  }

  void Accept(Listener* l) {
    for (int accepted = 0; accepted < 64; ++accepted) {
      std::string peer_text;
      const int fd = platform::AcceptTcp(l->fd, &peer_text);
      if (fd < 0) break;
      const std::string peer = CallerAddressText(peer_text);
      const bool trusted = proxies.Contains(peer);
      int& count = per_address[peer];
      if (!platform::SetNonBlocking(fd) ||
          (!trusted && count >= limits.connections_per_address)) {
        const std::string reply = FrontReply(503);
        platform::SendNow(fd, reply.data(), reply.size());
        platform::ShutdownSending(fd);
        platform::CloseDescriptor(fd);
        if (count == 0) per_address.erase(peer);
        continue;
      }
      ++count;
      auto* c = new Conn;
      c->is_listener = false;
      c->fd = fd;
      c->listener = l;
      c->peer = peer;
      c->trusted = trusted;
      c->deadline = Clock::now() + std::chrono::seconds(limits.head_seconds);
      conns.insert(c);
      if (l->tls != nullptr) {
        c->ssl = SSL_new(l->tls);
        if (c->ssl == nullptr || SSL_set_fd(c->ssl, fd) != 1) {
          ERR_clear_error();
          Close(c);
          continue;
        }
        SSL_set_accept_state(c->ssl);
        c->state = State::kHandshake;
      } else {
        c->state = State::kReading;
        c->deadline = Clock::now() + IdleTime();
      }
      poll.Add(fd, false, c);
      if (static_cast<int>(conns.size()) >= limits.max_connections) {
        listeners_paused = true;
        return;  // the listener is re-armed when a connection closes
      }
    }
    poll.Rearm(l->fd, false, l);
  }

  // The TLS handshake, as far as the caller's bytes allow.
  void Handshake(Conn* c) {
    const int r = SSL_do_handshake(c->ssl);
    if (r == 1) {
      c->state = State::kReading;
      c->deadline = Clock::now() + IdleTime();
      Read(c);
      return;
    }
    const int e = SSL_get_error(c->ssl, r);
    ERR_clear_error();
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      Arm(c, e == SSL_ERROR_WANT_WRITE);
      return;
    }
    Close(c);
  }

  // Reads what has come; a whole request goes to a worker.
  void Read(Conn* c) {
    bool ended = false;
    bool blocked = false;
    bool tls_wants_write = false;
    char buffer[kReadChunk];
    // Never more than a head and a body can hold, so a flood stops here.
    const size_t most = limits.max_head_bytes + limits.max_body + kReadChunk;
    while (!ended && !blocked && c->in.size() < most) {
      if (c->ssl != nullptr) {
        const int n = SSL_read(c->ssl, buffer, sizeof buffer);
        if (n > 0) {
          c->in.append(buffer, static_cast<size_t>(n));
          continue;
        }
        const int e = SSL_get_error(c->ssl, n);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          blocked = true;
          tls_wants_write = e == SSL_ERROR_WANT_WRITE;
        } else {
          ended = true;
        }
      } else {
        const int64_t n = platform::ReceiveNow(c->fd, buffer, sizeof buffer);
        if (n > 0) {
          c->in.append(buffer, static_cast<size_t>(n));
        } else if (n == platform::kWouldBlock) {
          blocked = true;
        } else {
          ended = true;
        }
      }
    }
    if (!Judge(c)) return;
    if (ended) {
      Close(c);
      return;
    }
    Arm(c, tls_wants_write);
  }

  // Looks at what has been read: hands a whole request to a worker, or
  // refuses one that broke a bound. False when the connection has left the
  // front's reading (to a worker, or closed).
  bool Judge(Conn* c) {
    if (c->in.empty()) return true;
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
          static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          if (c->ssl != nullptr) {
            SSL_write(c->ssl, kContinue.data(),
                      static_cast<int>(kContinue.size()));
          } else {
            platform::SendNow(c->fd, kContinue.data(), kContinue.size());
          }
        }
        return true;
      case RequestHead::kTooLarge:
        Refuse(c, 431);
        return false;
      case RequestHead::kNoLength:
        Refuse(c, 411);
        return false;
      case RequestHead::kBad:
        Refuse(c, 400);
        return false;
      case RequestHead::kComplete:
        break;
    }
    c->caller = c->peer;
    c->https = c->ssl != nullptr;
    if (c->trusted) {
      const std::string forwarded = CallerAddressText(c->head.forwarded_for);
      unsigned char bytes[16];
      if (platform::ParseNumericAddress(forwarded, bytes)) c->caller = forwarded;
      c->https = c->https || SameName(c->head.forwarded_proto, "https");
    }
    c->state = State::kWorking;
    c->timeout_status = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      work.push_back(c);
    }
    work_ready.notify_one();
    return false;
  }

  // Writes what the socket takes now; true when all is written.
  bool WriteNow(Conn* c, bool* failed, bool* tls_wants_read) {
    *failed = false;
    *tls_wants_read = false;
    while (c->out_at < c->out.size()) {
      const size_t left = c->out.size() - c->out_at;
      if (c->ssl != nullptr) {
        const int n = SSL_write(c->ssl, c->out.data() + c->out_at,
                                static_cast<int>(std::min<size_t>(left, 1 << 20)));
        if (n > 0) {
          c->out_at += static_cast<size_t>(n);
          continue;
        }
        const int e = SSL_get_error(c->ssl, n);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
          *tls_wants_read = e == SSL_ERROR_WANT_READ;
          return false;
        }
        *failed = true;
        return false;
      }
      const int64_t n = platform::SendNow(c->fd, c->out.data() + c->out_at, left);
      if (n > 0) {
        c->out_at += static_cast<size_t>(n);
      } else if (n == platform::kWouldBlock) {
        return false;
      } else {
        *failed = true;
        return false;
      }
    }
    return true;
  }

  // A worker's connection, back in the front: written out, or waiting for
  // room to write, or for the next request.
  void Resume(Conn* c) {
    bool failed = false;
    bool wants_read = false;
    if (!WriteNow(c, &failed, &wants_read)) {
      if (failed) {
        Close(c);
        return;
      }
      c->state = State::kWriting;
      c->timeout_status = 0;
      c->deadline = Clock::now() + std::chrono::seconds(limits.write_seconds);
      Arm(c, !wants_read);
      return;
    }
    c->out.clear();
    c->out_at = 0;
    if (c->close_after || stopping) {
      Close(c);
      return;
    }
    c->state = State::kReading;
    c->continued = false;
    c->timeout_status = 0;
    c->deadline = Clock::now() + IdleTime();
    // A request that came with the last one is served at once; TLS may
    // hold bytes the poll cannot see, so the socket is read before waiting.
    if (!Judge(c)) return;
    Read(c);
  }

  void Event(Conn* c) {
    switch (c->state) {
      case State::kHandshake:
        Handshake(c);
        break;
      case State::kReading:
        Read(c);
        break;
      case State::kWriting:
        Resume(c);
        break;
      case State::kWorking:
        break;  // never armed while a worker has it
    }
  }

  void Sweep() {
    const Clock::time_point now = Clock::now();
    std::vector<Conn*> late;
    for (Conn* c : conns) {
      if (c->state != State::kWorking && now >= c->deadline) late.push_back(c);
    }
    for (Conn* c : late) {
      if (c->timeout_status != 0 && c->state == State::kReading) {
        Refuse(c, c->timeout_status);
      } else {
        Close(c);
      }
    }
  }

  // One whole request, in a worker thread: httplib parses it and runs its
  // route; the reply is collected and written by the front.
  class RequestStream : public httplib::Stream {
   public:
    explicit RequestStream(Conn* c) : c_(c) {}
    bool is_readable() const override { return at_ < c_->head.size; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
      const size_t n = std::min(size, c_->head.size - at_);
      std::copy_n(c_->in.data() + at_, n, ptr);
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
    size_t at_ = 0;
  };

  void Serve(Conn* c) {
    RequestStream stream(c);
    bool closed = false;
    const bool close = c->head.body_too_long ||
                       ++c->served >= limits.requests_per_connection ||
                       stopping;
    const bool ok = c->listener->routes->process_request(
        stream, close, closed, [c](httplib::Request& req) {
          req.remote_addr = c->caller;
          req.ssl = c->ssl;
          // These mean what the front judged, never what a caller wrote.
          auto drop = [&req](const char* name) {
            auto range = req.headers.equal_range(name);
            req.headers.erase(range.first, range.second);
          };
          drop(kForwardedFor);
          drop(kForwardedProto);
          drop("REMOTE_ADDR");
          drop("Expect");  // answered by the front already
          req.set_header("REMOTE_ADDR", c->caller);
          if (c->https && c->ssl == nullptr) {
            req.set_header(kForwardedProto, "https");
          }
        });
    c->close_after = !ok || closed || close;
    c->in.erase(0, c->head.size);
    c->head = RequestHead();
  }

  void Work() {
    for (;;) {
      Conn* c = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu);
        work_ready.wait(lock, [this] { return workers_stop || !work.empty(); });
        if (work.empty()) return;
        c = work.front();
        work.pop_front();
      }
      Serve(c);
      {
        std::lock_guard<std::mutex> lock(mu);
        returned.push_back(c);
      }
      poll.Wake();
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
  const int fd = platform::ListenTcp(host, port, error);
  if (fd < 0) return -1;
  auto l = std::make_unique<Impl::Listener>();
  l->is_listener = true;
  l->fd = fd;
  l->routes = routes;
  l->tls = tls != nullptr ? tls->ctx() : nullptr;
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
  for (auto& l : m.listeners) m.poll.Add(l->fd, false, l.get());
  for (int i = 0; i < std::max(1, m.limits.workers); ++i) {
    m.workers.emplace_back([&m] { m.Work(); });
  }
  bool ok = true;
  std::vector<void*> ready;
  Clock::time_point next_sweep = Clock::now();
  while (!m.stopping) {
    if (!m.poll.Wait(&ready, kSweepMs)) {
      ok = false;
      break;
    }
    for (void* tag : ready) {
      auto* p = static_cast<Impl::Polled*>(tag);
      if (p->is_listener) {
        m.Accept(static_cast<Impl::Listener*>(p));
      } else {
        m.Event(static_cast<Impl::Conn*>(p));
      }
    }
    std::vector<Impl::Conn*> back;
    {
      std::lock_guard<std::mutex> lock(m.mu);
      back.swap(m.returned);
    }
    for (Impl::Conn* c : back) m.Resume(c);
    if (Clock::now() >= next_sweep) {
      m.Sweep();
      next_sweep = Clock::now() + std::chrono::milliseconds(kSweepMs);
    }
  }
  // The requests being served finish; their replies are written as far
  // as the sockets take them, then every connection closes.
  {
    std::lock_guard<std::mutex> lock(m.mu);
    m.workers_stop = true;
  }
  m.work_ready.notify_all();
  for (std::thread& t : m.workers) t.join();
  m.workers.clear();
  for (Impl::Conn* c : m.returned) {
    bool failed = false;
    bool wants_read = false;
    m.WriteNow(c, &failed, &wants_read);
  }
  m.returned.clear();
  std::vector<Impl::Conn*> all(m.conns.begin(), m.conns.end());
  for (Impl::Conn* c : all) m.Close(c);
  return ok;
}

void HttpFront::Stop() {
  impl_->stopping = true;
  impl_->poll.Wake();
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

}  // namespace harbex::web
