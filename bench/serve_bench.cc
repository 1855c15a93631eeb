// harbex serve under load, beside a floor: the demo store served on
// loopback telnet to 200 and to 500 scripted callers at once, each
// registering, browsing the catalogue, buying two items and leaving; and
// the same numbers of callers on a trivial forking server (a fork for each
// connection, a prompt, an answer to each key) in the same run. Prints the
// time from connecting to the "Your name:" prompt, the time from a store
// key to the screen's answer, the memory of a node process, and the calls
// served, each beside the floor's. Not a test: run it by hand.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harbex/db/host_db.h"
#include "harbex/testing/harbex_test_support.h"
#include "platform/net.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStepSeconds = 60;  // the longest a screen's answer may take
// The prompt the floor's server and a node's telnet login both end with.
constexpr char kPrompt[] = "Your name: ";
// The floor server's answer to every key (the screen keeps no CR).
constexpr char kFloorAnswer[] = "OK\r\n";
constexpr char kFloorAnswerSeen[] = "OK\n";

// A scripted telnet caller: agrees to the server's options, reports the
// type "ansi" and a window of 80 x 24, and keeps commands off the screen.
class Caller {
 public:
  explicit Caller(int port)
      : start_(Clock::now()), fd_(platform::ConnectTcp("127.0.0.1", port)) {}
  ~Caller() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0 && !failed_; }

  // Waits for the first prompt; the time from before the connect to it.
  bool Connected(std::vector<double>* connect) {
    if (fd_ < 0 || !Wait(kPrompt)) return Fail();
    connect->push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start_)
            .count());
    return true;
  }

  // Sends `keys` (Enter as CR NUL) and waits for `answer`; the time from
  // the send to the answer is one latency.
  bool Step(const std::string& keys, const std::string& answer,
            std::vector<double>* latencies) {
    const std::string out = harbex_test::TelnetEscape(keys, /*cr_nul=*/true);
    const auto sent = Clock::now();
    if (!keys.empty() && !platform::SendAll(fd_, out, 10000)) return Fail();
    if (!Wait(answer)) return Fail();
    if (!keys.empty()) {
      latencies->push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - sent)
              .count());
    }
    return true;
  }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  bool Wait(const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(kStepSeconds);
    for (;;) {
      const size_t at = screen_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                Clock::now())
              .count());
      if (left <= 0) return false;
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char chunk[8192];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      std::string data, reply;
      for (ssize_t i = 0; i < n; ++i) {
        telnet_.Take(static_cast<unsigned char>(chunk[i]), &data, &reply);
      }
      if (!reply.empty()) platform::SendAll(fd_, reply, 10000);
      for (char c : data) Show(static_cast<unsigned char>(c));
    }
  }
  // Keeps CSI sequences and carriage returns off the screen.
  void Show(unsigned char b) {
    if (state_ == 1) {  // after ESC
      state_ = b == '[' ? 2 : 0;
    } else if (state_ == 2) {
      if (b >= 0x40 && b <= 0x7e) state_ = 0;
    } else if (b == 27) {
      state_ = 1;
    } else if (b != '\r') {
      screen_ += static_cast<char>(b);
    }
  }

  Clock::time_point start_;
  int fd_;
  bool failed_ = false;
  harbex_test::TelnetDecoder telnet_{{"ansi", 80, 24}};
  int state_ = 0;  // 0: text, 1: after ESC, 2: in a CSI sequence
  std::string screen_;
  size_t seen_ = 0;
};

// What one pass of callers measured.
// Now on the steady clock, ms.
double NowMs() {
  return std::chrono::duration<double, std::milli>(
             Clock::now().time_since_epoch())
      .count();
}

struct Figures {
  std::vector<double> connect;  // connect to the first prompt, ms
  std::vector<double> login;    // the login's answers (each hashes), ms
  std::vector<double> keys;     // a store key to its answer, ms
  std::vector<double> purchase; // of these, the key that stores the order
  int served = 0;               // calls that went to their end
  long node_rss_kb = 0;         // one node: resident (median over nodes)
  long node_pss_kb = 0;         // its proportional share of what it maps
  uintmax_t orders = 0;         // records in VNDRAU.DAT
  // The purchase keys' stretch: the first one sent to the last one
  // answered, ms on the steady clock.
  double purchases_from = std::numeric_limits<double>::infinity();
  double purchases_to = 0;
  void Add(const Figures& o) {
    purchases_from = std::min(purchases_from, o.purchases_from);
    purchases_to = std::max(purchases_to, o.purchases_to);
    connect.insert(connect.end(), o.connect.begin(), o.connect.end());
    login.insert(login.end(), o.login.begin(), o.login.end());
    keys.insert(keys.end(), o.keys.begin(), o.keys.end());
    purchase.insert(purchase.end(), o.purchase.begin(), o.purchase.end());
    served += o.served;
  }
  // The purchase key sent at `sent` has just been answered.
  void Purchased(double sent) {
    purchase.push_back(keys.back());
    purchases_from = std::min(purchases_from, sent);
    purchases_to = std::max(purchases_to, NowMs());
  }
  // Purchases answered a second over their stretch.
  double OrdersPerSecond() const {
    const double ms = purchases_to - purchases_from;
    return ms > 0 ? purchase.size() * 1000.0 / ms : 0;
  }
};

// The store's keys of one call: from the banner's question to the
// thank-you screen, then leaving.
constexpr std::pair<const char*, const char*> kStoreScript[] = {
    {"\r", "Press Enter"},
    {"\r", "xit"},
    {"1", "Total Amount : $25.00"},
    {"3", "Total Amount : $30.00"},
    {"c", "Is that correct?"},
    {"y", "(Q)uit :"},
    {"1", "checking account?"},
    {"\r", "usiness check?"},
    {"p", "Joint Account?"},
    {"n", "First Name"},
    {"JOHN\r", "Last Name"},
    {"SMITH\r", "Street Address"},
    {"12 MAIN ST\r", "City"},
    {"SPRINGFIELD\r", "State"},
    {"IL\r", "Zip Code"},
    {"62701\r", "Phone Number"},
    {"2175550100\r", "Check Number"},
    {"1001\r", "Routing Number"},
    {"011000015\r", "Checking Account Number"},
    {"987654321\r", "to Abort transaction"},
    {"x", "bort transaction : "},
    {"d", "State abbreviation : "},
    {"IL1234567\r", "(Y)es (N)o (A)bort"},
    {"y", "Thank you for using Paywell Express"},
    {"\r", "Download a Receipt?"},
    {"n", "Thank you for visiting"},
    {"\r", "Goodbye!"},
};
// The key whose answer comes once the order is stored.
constexpr size_t kPurchaseKey = 23;
static_assert(std::string_view(kStoreScript[kPurchaseKey].second) ==
              "Thank you for using Paywell Express");

// One caller's call on the board: registers, browses, buys items 1 and 3,
// leaves. True when the call went to its goodbye.
bool BoardCall(int port, int n, std::latch* connected, std::latch* in,
               Figures* f) {
  Caller c(port);
  const std::string name = "Bench Caller " + std::to_string(n);
  const std::string password = "pw" + std::to_string(1000 + n * 7919);
  const std::pair<std::string, const char*> login[] = {
      {name + "\r", "Register? (y/N) "},
      {"y\r", "Choose a password: "},
      {password + "\r", "Type it again: "},
      {password + "\r", "Would you like to continue?"},
  };
  const char* missed = kPrompt;
  bool ok = c.Connected(&f->connect);
  connected->arrive_and_wait();
  for (const auto& [keys, answer] : login) {
    if (!ok) break;
    missed = answer;
    ok = c.Step(keys, answer, &f->login);
  }
  in->arrive_and_wait();
  if (!ok) goto failed;
  for (size_t i = 0; i < std::size(kStoreScript); ++i) {
    missed = kStoreScript[i].second;
    const double sent = NowMs();
    if (!c.Step(kStoreScript[i].first, missed, &f->keys)) goto failed;
    if (i == kPurchaseKey) f->Purchased(sent);
  }
  return true;
failed:
  std::fprintf(stderr, "caller %d: no \"%s\" within %d s\n", n, missed,
               kStepSeconds);
  return false;
}

// The same caller on the floor's server: the prompt, then as many keys as
// the store's script, each answered at once.
bool FloorCall(int port, std::latch* connected, std::latch* in, Figures* f) {
  Caller c(port);
  const bool ok = c.Connected(&f->connect);
  connected->arrive_and_wait();
  in->arrive_and_wait();
  if (!ok) return false;
  for (size_t i = 0; i < std::size(kStoreScript); ++i) {
    const double sent = NowMs();
    if (!c.Step(kStoreScript[i].first, kFloorAnswerSeen, &f->keys)) {
      return false;
    }
    if (i == kPurchaseKey) f->Purchased(sent);
  }
  return true;
}

// Runs `call` for `callers` callers at once, a thread each. They all
// connect first and wait for each other's prompts (`connected`), so that
// the connect times are those of a burst of connections alone; then they
// log in and wait for each other again (`in`), so that the store's keys
// are timed with every caller in the store and none hashing a password.
void RunCallers(
    int callers,
    const std::function<bool(int, std::latch*, std::latch*, Figures*)>& call,
    Figures* all) {
  std::mutex mutex;
  std::latch connected(callers);
  std::latch in(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      Figures mine;
      mine.served = call(i, &connected, &in, &mine) ? 1 : 0;
      std::lock_guard<std::mutex> lock(mutex);
      all->Add(mine);
    });
  }
  for (std::thread& t : threads) t.join();
}

// A kB figure of /proc/PID/`file`'s line `label`, or 0.
long ProcKb(int64_t pid, const char* file, const std::string& label) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(label, 0) == 0) return std::atol(line.c_str() + label.size());
  }
  return 0;
}

// The trivial forking server of the floor, on the listening socket
// `listener`: a child forked for each connection sends the prompt and then
// answers every read with kFloorAnswer. The purchase key's answer waits,
// as a purchase must, until a record of an order's size is appended to
// `orders` and on the disk (fdatasync): the least a stored purchase needs.
[[noreturn]] void RunFloorServer(int listener, const std::string& orders) {
  signal(SIGCHLD, SIG_IGN);  // children reap themselves
  fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) & ~O_NONBLOCK);
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    if (fork() == 0) {
      close(listener);
      const std::string prompt =
          std::string("\r\nVendoria board, node 1.\r\n\r\n") + kPrompt;
      (void)!write(fd, prompt.data(), prompt.size());
      char chunk[512];
      const char record[375] = {};
      for (size_t key = 0; read(fd, chunk, sizeof chunk) > 0; ++key) {
        if (key == kPurchaseKey) {
          const int out = open(orders.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
          (void)!write(out, record, sizeof record);
          fdatasync(out);
          close(out);
        }
        (void)!write(fd, kFloorAnswer, sizeof kFloorAnswer - 1);
      }
      _exit(0);
    }
    close(fd);
  }
}

// Starts the floor's server as a process of its own, this program started
// afresh (`--floor-server`), so that it forks from a small process as the
// board's server does. Returns its pid; *port its port.
pid_t StartFloorServer(const std::string& orders, int* port) {
  std::string error;
  const int listener = platform::ListenTcp("127.0.0.1", 0, &error);
  if (listener < 0) return -1;
  *port = platform::LocalPort(listener);
  const pid_t pid = fork();
  if (pid == 0) {
    fcntl(listener, F_SETFD, 0);
    const std::string fd = std::to_string(listener);
    execl("/proc/self/exe", "serve_bench", "--floor-server", fd.c_str(),
          orders.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(listener);
  return pid;
}

// Each pass's figures by name, for the table at the end.
std::map<std::string, Figures>& Passes() {
  static std::map<std::string, Figures> passes;
  return passes;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

void Report(benchmark::State& state, const Figures& f) {
  state.counters["connect_p50_ms"] = Percentile(f.connect, 0.5);
  state.counters["connect_p99_ms"] = Percentile(f.connect, 0.99);
  state.counters["key_p50_ms"] = Percentile(f.keys, 0.5);
  state.counters["key_p99_ms"] = Percentile(f.keys, 0.99);
  state.counters["served"] = f.served;
  if (f.node_rss_kb > 0) {
    state.counters["node_rss_kb"] = static_cast<double>(f.node_rss_kb);
    state.counters["node_pss_kb"] = static_cast<double>(f.node_pss_kb);
    state.counters["orders_stored"] = static_cast<double>(f.orders);
    state.counters["login_p99_ms"] = Percentile(f.login, 0.99);
  }
}

void BM_Floor(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int port = 0;
    const std::string orders =
        (fs::temp_directory_path() / ("serve_bench_floor_" + std::to_string(getpid())))
            .string();
    const pid_t server = StartFloorServer(orders, &port);
    if (server <= 0) {
      state.SkipWithError("the floor's server did not start");
      return;
    }
    Figures f;
    RunCallers(
        callers,
        [port](int, std::latch* connected, std::latch* in, Figures* mine) {
          return FloorCall(port, connected, in, mine);
        },
        &f);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    fs::remove(orders);
    Report(state, f);
    Passes()["floor " + std::to_string(callers)] = f;
  }
}

void BM_Board(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::string root =
        (fs::temp_directory_path() / ("serve_bench_" + std::to_string(getpid())))
            .string();
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string store = root + "/store";
    if (harbex_test::InstallDemoStore(store, 120).status != 0) {
      state.SkipWithError("cannot install the demo store");
      return;
    }
    int out = -1;
    const pid_t server = harbex_test::StartWithOutput(
        {harbex_test::HarbexPath(), "serve", store, "--no-ssh", "--telnet",
         "127.0.0.1:0", "--nodes", std::to_string(callers + 10),
         "--per-address", std::to_string(callers + 10)},
        &out);
    if (server <= 0) return;
    const std::string announce = harbex_test::ReadUntil(
        out,
        [](const std::string& text) {
          return harbex_test::HasLineAfter(text, "telnet 127.0.0.1:");
        },
        kStepSeconds);
    const int port = harbex_test::PortAfter(announce, "telnet 127.0.0.1:");
    if (port <= 0) {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
      state.SkipWithError("the server did not start");
      return;
    }

    Figures f;
    std::atomic<bool> done{false};
    // One node's memory while the callers are in the store: the median
    // over the nodes on, taken at the moment most are on.
    std::thread sampler([&] {
      size_t most = 0;
      for (int i = 0; i < 1200 && !done.load(); ++i) {
        harbex::HostDb db;
        std::string error;
        std::vector<harbex::NodeRow> nodes;
        if (harbex::OpenHostDb(db, store + "/harbex.db", false, &error) &&
            harbex::ListNodes(db, &nodes, &error) && nodes.size() > most) {
          std::vector<std::pair<long, long>> kb;
          for (const harbex::NodeRow& n : nodes) {
            kb.emplace_back(ProcKb(n.pid, "status", "VmRSS:"),
                            ProcKb(n.pid, "smaps_rollup", "Pss:"));
          }
          std::sort(kb.begin(), kb.end());
          if (kb[kb.size() / 2].first > 0) {
            most = nodes.size();
            f.node_rss_kb = kb[kb.size() / 2].first;
            f.node_pss_kb = kb[kb.size() / 2].second;
          }
        }
        harbex::CloseHostDb(db);
        usleep(20000);
      }
    });
    RunCallers(
        callers,
        [port](int n, std::latch* connected, std::latch* in, Figures* mine) {
          return BoardCall(port, n, connected, in, mine);
        },
        &f);
    done = true;
    sampler.join();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    close(out);
    f.orders = fs::exists(store + "/VNDRAU.DAT")
                   ? fs::file_size(store + "/VNDRAU.DAT") / 375
                   : 0;
    Report(state, f);
    Passes()["board " + std::to_string(callers)] = f;
    fs::remove_all(root);
  }
}

// The floors run first, so that each board pass has its floor beside it.
BENCHMARK(BM_Floor)->Arg(200)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Board)->Arg(200)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The board beside its floor, with the goals.
void PrintTable() {
  std::printf("\n%-44s %10s %10s %7s %s\n", "what", "board", "floor", "ratio",
              "goal");
  auto row = [](const std::string& what, double board, double floor,
                const std::string& goal, bool met) {
    char ratio[16] = "-";
    if (floor > 0) std::snprintf(ratio, sizeof ratio, "%.1fx", board / floor);
    std::printf("%-44s %10.1f %10.1f %7s %s %s\n", what.c_str(), board, floor,
                ratio, goal.c_str(), goal.empty() ? "" : met ? "met" : "MISSED");
  };
  for (const int callers : {200, 500}) {
    const auto b = Passes().find("board " + std::to_string(callers));
    const auto f = Passes().find("floor " + std::to_string(callers));
    if (b == Passes().end() || f == Passes().end()) continue;
    const std::string at = " at " + std::to_string(callers);
    const double connect = Percentile(b->second.connect, 0.5);
    const double connect_floor = Percentile(f->second.connect, 0.5);
    row("connect to prompt p50 (ms)" + at, connect, connect_floor,
        callers == 200 ? "<= 3x" : "", connect <= 3 * connect_floor);
    row("connect to prompt p99 (ms)" + at, Percentile(b->second.connect, 0.99),
        Percentile(f->second.connect, 0.99), "", true);
    const double key = Percentile(b->second.keys, 0.99);
    const double key_floor = Percentile(f->second.keys, 0.99);
    row("store key p99 (ms)" + at, key, key_floor, "<= 2x",
        key <= 2 * key_floor);
    row("store key p50 (ms)" + at, Percentile(b->second.keys, 0.5),
        Percentile(f->second.keys, 0.5), "", true);
    row("purchase key p50 (ms)" + at, Percentile(b->second.purchase, 0.5),
        Percentile(f->second.purchase, 0.5), "", true);
    row("purchase key p99 (ms)" + at, Percentile(b->second.purchase, 0.99),
        Percentile(f->second.purchase, 0.99), "", true);
    row("orders per second (purchase keys)" + at, b->second.OrdersPerSecond(),
        f->second.OrdersPerSecond(), "", true);
    row("calls served" + at, b->second.served, f->second.served,
        "all " + std::to_string(callers), b->second.served == callers);
    std::printf("%-44s %10ju %10s\n", ("orders stored" + at).c_str(),
                b->second.orders, "-");
    std::printf("%-44s %10.1f %10s %7s %s %s\n",
                ("node resident (MB)" + at).c_str(),
                b->second.node_rss_kb / 1024.0, "-", "-", "<= 6 MB",
                b->second.node_rss_kb <= 6 * 1024 ? "met" : "MISSED");
    std::printf("%-44s %10.1f\n", ("node proportional share (MB)" + at).c_str(),
                b->second.node_pss_kb / 1024.0);
    std::printf("%-44s %10.1f\n", ("login answer p99 (ms)" + at).c_str(),
                Percentile(b->second.login, 0.99));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--floor-server") {
    RunFloorServer(std::atoi(argv[2]), argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
