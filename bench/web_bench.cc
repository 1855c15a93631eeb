// harbex web under load: the demo store's storefront on loopback, driven by
// 1, 16 and 64 keep-alive clients at once for a few seconds each: the page
// (GET /index.html), the catalogue (POST /api/store of a logged-in caller)
// and whole orders (POST /api/order, each stored by the door with its
// upgrade and the sysop's message). Beside them, the floor: Debian's nginx
// serving the same page and catalogue bytes as static files, in the same
// run. Prints requests a second, the 50th and 99th percentile latency and
// the ratio to the floor. Not a test: run it by hand (see README.md).
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harbex/testing/harbex_test_support.h"
#include "platform/net.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double g_seconds = 3.0;  // each scenario's length
std::string g_rows = "page,catalogue,orders";  // which rows to run

// One keep-alive HTTP/1.1 connection that sends a request and reads its
// whole reply.
class Client {
 public:
  // From the loopback address 127.0.0.`from` (2 to 254), so that every
  // client is a caller of its own to the server's per-address limits.
  Client(int port, int from) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(from));
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    if (fd_ < 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) !=
            0 ||
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The reply's status (0 on a failure); its body goes to *body, its
  // head to *head.
  int Exchange(const std::string& request, std::string* body,
               std::string* head = nullptr) {
    if (!platform::SendAll(fd_, request, 10000)) return 0;
    for (;;) {
      const size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        const char* key = "\r\nContent-Length: ";
        const size_t at = buffer_.find(key);
        if (at != std::string::npos && at < end) {
          length = std::strtoul(buffer_.c_str() + at + std::strlen(key),
                                nullptr, 10);
        }
        if (buffer_.size() >= end + 4 + length) {
          const int status = std::atoi(buffer_.c_str() + 9);
          if (body != nullptr) *body = buffer_.substr(end + 4, length);
          if (head != nullptr) *head = buffer_.substr(0, end + 2);
          buffer_.erase(0, end + 4 + length);
          return status;
        }
      }
      char chunk[65536];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return 0;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

std::string Post(const std::string& path, const std::string& body,
                 const std::string& cookie = "", const std::string& csrf = "") {
  std::string r = "POST " + path + " HTTP/1.1\r\nHost: bench\r\n";
  if (!cookie.empty()) r += "Cookie: harbex_session=" + cookie + "\r\n";
  if (!csrf.empty()) r += "X-CSRF-Token: " + csrf + "\r\n";
  return r + "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
}

// A logged-in caller of the storefront.
struct Caller {
  std::string cookie;
  std::string csrf;
};

// The value of "key":"..." in a JSON text.
std::string JsonString(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\":\"";
  const size_t at = json.find(k);
  if (at == std::string::npos) return "";
  const size_t start = at + k.size();
  return json.substr(start, json.find('"', start) - start);
}

struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long failed = 0;
};

// What one slice of load measured.
struct Sample {
  std::vector<double> latencies_ms;
  double seconds = 0;
  long failed = 0;
};

// `clients` threads, each on its own connection, send request(i) in a
// loop for `seconds`.
Sample Load(int port, int clients, double seconds,
            const std::function<std::string(int)>& request) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<long> failed{0};
  std::atomic<bool> go{false};
  const auto until = [seconds] {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
  };
  Clock::time_point end;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      auto c = std::make_unique<Client>(port, 2 + i);
      const std::string req = request(i);
      while (!go) std::this_thread::yield();
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        int status = c->ok() ? c->Exchange(req, nullptr) : 0;
        if (status == 0) {
          // The server closes a connection after its most requests (as
          // nginx does); a new one takes over, as a browser's would.
          c = std::make_unique<Client>(port, 2 + i);
          status = c->ok() ? c->Exchange(req, nullptr) : 0;
        }
        if (status != 200) {
          ++failed;
          if (status == 0) return;
          continue;
        }
        latencies[i].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0)
                .count());
      }
    });
  }
  end = until();
  const auto start = Clock::now();
  go = true;
  for (std::thread& t : threads) t.join();
  Sample sample;
  sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sample.failed = failed;
  for (const auto& l : latencies) {
    sample.latencies_ms.insert(sample.latencies_ms.end(), l.begin(), l.end());
  }
  return sample;
}

Figures Summarize(const std::vector<Sample>& samples) {
  std::vector<double> all;
  double seconds = 0;
  Figures f;
  for (const Sample& s : samples) {
    all.insert(all.end(), s.latencies_ms.begin(), s.latencies_ms.end());
    seconds += s.seconds;
    f.failed += s.failed;
  }
  std::sort(all.begin(), all.end());
  if (all.empty() || seconds <= 0) return f;
  f.per_second = all.size() / seconds;
  f.p50_ms = all[all.size() / 2];
  f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return f;
}

// The storefront and its floor in turns of a quarter of g_seconds each, so
// that both see the same load of the machine.
void Measure(int port, int floor_port, int clients,
             const std::function<std::string(int)>& ours,
             const std::function<std::string(int)>& floor, Figures* figure,
             Figures* floor_figure) {
  constexpr int kTurns = 4;
  std::vector<Sample> a, b;
  for (int t = 0; t < kTurns; ++t) {
    if (floor_port > 0) b.push_back(Load(floor_port, clients, g_seconds / kTurns, floor));
    a.push_back(Load(port, clients, g_seconds / kTurns, ours));
  }
  *figure = Summarize(a);
  *floor_figure = Summarize(b);
}

int FreePort() {
  std::string error;
  const int fd = platform::ListenTcp("127.0.0.1", 0, &error);
  const int port = platform::LocalPort(fd);
  close(fd);
  return port;
}

// Debian's nginx serving `dir` on a free loopback port: its pid, or -1.
pid_t StartNginx(const std::string& dir, int* port) {
  *port = FreePort();
  const std::string conf = dir + "/nginx.conf";
  harbex_test::WriteAll(
      conf, "daemon off;\nworker_processes auto;\npid " + dir +
                "/nginx.pid;\nerror_log " + dir +
                "/error.log warn;\nevents { worker_connections 1024; }\n"
                "http {\n  access_log off;\n  client_body_temp_path " +
                dir + "/body;\n  proxy_temp_path " + dir +
                "/proxy;\n  fastcgi_temp_path " + dir +
                "/fastcgi;\n  uwsgi_temp_path " + dir +
                "/uwsgi;\n  scgi_temp_path " + dir +
                "/scgi;\n  keepalive_requests 100000;\n  server {\n"
                "    listen 127.0.0.1:" +
                std::to_string(*port) + ";\n    root " + dir +
                "/www;\n  }\n}\n");
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(),
          "-e", (dir + "/error.log").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    const int fd = platform::ConnectTcp("127.0.0.1", *port);
    if (fd >= 0) {
      close(fd);
      return pid;
    }
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

void Row(const char* what, int clients, const Figures& f, const Figures* floor,
         const char* goal) {
  char ratio[32] = "-";
  if (floor != nullptr && floor->per_second > 0) {
    std::snprintf(ratio, sizeof ratio, "%.2f x", f.per_second / floor->per_second);
  }
  char floor_text[32] = "-";
  if (floor != nullptr) {
    std::snprintf(floor_text, sizeof floor_text, "%.0f/s", floor->per_second);
  }
  std::printf("%-10s %7d %11.0f/s %8.2f ms %8.2f ms %12s %9s %6ld  %s\n", what,
              clients, f.per_second, f.p50_ms, f.p99_ms, floor_text, ratio,
              f.failed, goal);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) g_seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--rows") == 0) g_rows = argv[i + 1];
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string root = harbex_test::MakeTempDir("vendoria-web-bench");
  const std::string store = root + "/store";
  if (harbex_test::InstallDemoStore(store, 120).status != 0) {
    std::fprintf(stderr, "cannot install the demo store\n");
    return 1;
  }
  int out = -1;
  const pid_t server = harbex_test::StartWithOutput(
      {harbex_test::HarbexPath(), "web", store, "--listen", "127.0.0.1:0",
       "--requests-per-minute", "1000000", "--logins-per-minute", "1000000",
       "--connections-per-address", "10000", "--max-sessions", "10000"},
      &out);
  std::fprintf(stderr, "harbex web: process %d\n", static_cast<int>(server));
  const std::string said = harbex_test::ReadUntil(
      out, [](const std::string& t) { return t.find("/\n") != std::string::npos; },
      30);
  const int port = harbex_test::PortAfter(said, "http://127.0.0.1:");
  if (port <= 0) {
    std::fprintf(stderr, "harbex web did not start: %s\n", said.c_str());
    return 1;
  }

  // 64 callers, each signed up and in the store; the page's and the
  // catalogue's bytes for the floor.
  constexpr int kMost = 64;  // the most clients of a row
  std::vector<Caller> callers(kMost);
  std::string page;
  std::string catalogue;
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kMost; ++i) {
      threads.emplace_back([&, i] {
        Client c(port, 2 + i);
        std::string body;
        std::string head;
        const std::string name = "Bench Caller " + std::string(1, 'A' + i / 26) +
                                 std::string(1, 'A' + i % 26);
        if (c.Exchange(Post("/api/register", "{\"name\":\"" + name +
                                                 "\",\"password\":\"password" +
                                                 std::to_string(i) + "\"}"),
                       &body, &head) != 200) {
          return;
        }
        callers[i].csrf = JsonString(body, "csrf");
        const char* key = "Set-Cookie: harbex_session=";
        const size_t at = head.find(key);
        if (at != std::string::npos) {
          const size_t start = at + std::strlen(key);
          callers[i].cookie = head.substr(start, head.find(';', start) - start);
        }
        std::string front;
        if (c.Exchange(Post("/api/store", "{}", callers[i].cookie,
                            callers[i].csrf),
                       &front) != 200) {
          callers[i].cookie.clear();
        }
        if (i == 0) catalogue = front;
      });
    }
    for (std::thread& t : threads) t.join();
    Client c(port, 2);
    c.Exchange(Get("/index.html"), &page);
  }
  for (const Caller& c : callers) {
    if (c.cookie.empty() || c.csrf.empty()) {
      std::fprintf(stderr, "a caller could not sign up or open the store\n");
      kill(server, SIGTERM);
      return 1;
    }
  }

  // The floor: the same bytes as static files.
  const std::string www = root + "/floor/www";
  fs::create_directories(www);
  harbex_test::WriteAll(www + "/index.html", page);
  harbex_test::WriteAll(www + "/store.json", catalogue);
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  int floor_port = 0;
  const pid_t nginx = StartNginx(root + "/floor", &floor_port);
  if (nginx < 0) std::fprintf(stderr, "no nginx: the floor is left out\n");

  std::printf("harbex web, %zu-byte page, %zu-byte catalogue, %.1f s a row\n",
              page.size(), catalogue.size(), g_seconds);
  std::printf("%-10s %7s %13s %11s %11s %12s %9s %6s  %s\n", "what", "clients",
              "requests", "p50", "p99", "floor", "ratio", "failed", "goal");
  const auto order = [&](int i) {
    const Caller& c = callers[i];
    char body[1024];
    std::snprintf(body, sizeof body,
                  "{\"business\":false,\"joint\":false,\"useSocialSecurity\":"
                  "false,\"firstName\":\"Pat\",\"lastName\":\"Doe\","
                  "\"street\":\"%d Main St\",\"city\":\"Springfield\","
                  "\"state\":\"IL\",\"zip\":\"62701\",\"phone\":\"5551234567\","
                  "\"checkNumber\":\"%d\",\"routingNumber\":\"011000015\","
                  "\"accountNumber\":\"9%03d55555\",\"licenceNumber\":"
                  "\"IL%d\",\"items\":[1,3],\"authorized\":true,"
                  "\"confirmed\":true}",
                  i, 100 + i, i, 10000 + i);
    return Post("/api/order", body, c.cookie, c.csrf);
  };
  const auto wanted = [](const char* row) {
    return g_rows.find(row) != std::string::npos;
  };
  const int floor_at = nginx > 0 ? floor_port : 0;
  for (int clients : {1, 16, 64}) {
    if (!wanted("page")) break;
    Figures f, floor;
    const auto page = [](int) { return Get("/index.html"); };
    Measure(port, floor_at, clients, page, page, &f, &floor);
    Row("page", clients, f, nginx > 0 ? &floor : nullptr,
        clients == 16 ? ">= 0.5 x floor" : "");
  }
  for (int clients : {1, 16, 64}) {
    if (!wanted("catalogue")) break;
    Figures f, floor;
    Measure(
        port, floor_at, clients,
        [&](int i) {
          return Post("/api/store", "{}", callers[i].cookie, callers[i].csrf);
        },
        [](int) { return Get("/store.json"); }, &f, &floor);
    Row("catalogue", clients, f, nginx > 0 ? &floor : nullptr,
        clients == 16 ? ">= 0.5 x floor" : "");
  }
  for (int clients : {1, 16, 64}) {
    if (!wanted("orders")) break;
    Figures f, none;
    Measure(port, 0, clients, order, order, &f, &none);
    Row("orders", clients, f, nullptr,
        clients == 16 ? ">= 2000/s, p99 <= 20 ms" : "");
  }

  if (nginx > 0) {
    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
  }
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  fs::remove_all(root);
  return 0;
}
