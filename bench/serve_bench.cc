// harbex serve under load: the demo store served on loopback telnet, 200
// scripted callers at once, each registering, browsing the catalogue and
// buying two items. Prints the 50th and 99th percentile of the time from a
// key sent to the screen's answer, the memory of one node process, and the
// orders stored against the orders made. Not a test: run it by hand.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harbex/db/host_db.h"
#include "harbex/testing/harbex_test_support.h"
#include "platform/net.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCallers = 200;
constexpr int kStepSeconds = 60;  // the longest a screen's answer may take

// A scripted telnet caller: agrees to the server's options, reports the
// type "ansi" and a window of 80 x 24, and keeps commands off the screen.
class Caller {
 public:
  explicit Caller(int port) : fd_(platform::ConnectTcp("127.0.0.1", port)) {}
  ~Caller() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0 && !failed_; }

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

  int fd_;
  bool failed_ = false;
  harbex_test::TelnetDecoder telnet_{{"ansi", 80, 24}};
  int state_ = 0;  // 0: text, 1: after ESC, 2: in a CSI sequence
  std::string screen_;
  size_t seen_ = 0;
};

// One caller's call: registers, browses, buys items 1 and 3, leaves.
// True when the order was made (the thank-you screen came).
// The login's answers (a password hash each) go to `login`, the store's
// to `latencies`.
bool Call(int port, int n, std::vector<double>* login,
          std::vector<double>* latencies) {
  Caller c(port);
  const std::string name = "Bench Caller " + std::to_string(n);
  const std::string password = "pw" + std::to_string(1000 + n * 7919);
  const std::pair<const char*, const char*> script[] = {
      {"", "Your name: "},
      {nullptr, "Register? (y/N) "},
      {"y\r", "Choose a password: "},
      {nullptr, "Type it again: "},
      {nullptr, "Would you like to continue?"},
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
  };
  bool made = false;
  int step = 0;
  for (const auto& [keys, answer] : script) {
    std::string k = keys != nullptr ? keys : "";
    if (keys == nullptr) k = step == 1 ? name + "\r" : password + "\r";
    if (!c.Step(k, answer, step < 5 ? login : latencies)) {
      std::fprintf(stderr, "caller %d: no \"%s\" within %d s\n", n, answer,
                   kStepSeconds);
      return false;
    }
    ++step;
  }
  made = true;
  c.Step("\r", "Download a Receipt?", latencies);
  c.Step("n", "Thank you for visiting", latencies);
  c.Step("\r", "Goodbye!", latencies);
  return made;
}

long RssKb(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void BM_TwoHundredCallers(benchmark::State& state) {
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
         "127.0.0.1:0", "--nodes", std::to_string(kCallers + 10),
         "--per-address", std::to_string(kCallers + 10)},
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

    std::mutex mutex;
    std::vector<double> latencies, login;
    std::atomic<int> made{0};
    std::atomic<long> node_rss{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        std::vector<double> mine, mine_login;
        if (Call(port, i, &mine_login, &mine)) ++made;
        std::lock_guard<std::mutex> lock(mutex);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
        login.insert(login.end(), mine_login.begin(), mine_login.end());
      });
    }
    // One node's memory while the callers are on.
    for (int i = 0; i < 600 && node_rss.load() == 0; ++i) {
      harbex::HostDb db;
      std::string error;
      std::vector<harbex::NodeRow> nodes;
      if (harbex::OpenHostDb(db, store + "/harbex.db", false, &error) &&
          harbex::ListNodes(db, &nodes, &error) && !nodes.empty()) {
        std::vector<long> rss;
        for (const harbex::NodeRow& n : nodes) rss.push_back(RssKb(n.pid));
        std::sort(rss.begin(), rss.end());
        if (rss[rss.size() / 2] > 0) node_rss = rss[rss.size() / 2];
      }
      harbex::CloseHostDb(db);
      usleep(100000);
    }
    for (std::thread& t : callers) t.join();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    close(out);

    const auto orders = fs::exists(store + "/VNDRAU.DAT")
                            ? fs::file_size(store + "/VNDRAU.DAT") / 375
                            : 0;
    std::sort(latencies.begin(), latencies.end());
    std::sort(login.begin(), login.end());
    auto percentile_of = [](const std::vector<double>& v, double p) {
      if (v.empty()) return 0.0;
      return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
    };
    auto percentile = [&](double p) { return percentile_of(latencies, p); };
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["node_rss_kb"] = static_cast<double>(node_rss.load());
    state.counters["orders_made"] = made.load();
    state.counters["orders_stored"] = static_cast<double>(orders);
    state.counters["login_p99_ms"] = percentile_of(login, 0.99);
    std::printf(
        "%d callers: key to screen p50 %.1f ms, p99 %.1f ms (%zu keys in the "
        "store); login answers p50 %.1f ms, p99 %.1f ms; one node %ld kB "
        "resident; orders made %d, stored %ju\n",
        kCallers, percentile(0.50), percentile(0.99), latencies.size(),
        percentile_of(login, 0.5), percentile_of(login, 0.99), node_rss.load(),
        made.load(), static_cast<uintmax_t>(orders));
    fs::remove_all(root);
  }
}
BENCHMARK(BM_TwoHundredCallers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
