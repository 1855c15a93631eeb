// harbex orders on a big store: the bank file (--export ach), the CSV file
// (--export csv) and the listing of 10^5 and 999,999 orders (the most one
// ACH batch holds), each run as the built program beside `cat` of the same
// orders file, in the same run.
//
// - Cat: `cat VNDRAU.DAT > /dev/null`, the floor: reading the file once.
// - Ach, Csv: `harbex orders STORE --export ach|csv FILE`, a new export
//   file written beside the store (and made to reach the disk, as every
//   export is); the one before is removed, untimed, before each run.
// - Listing: `harbex orders STORE > /dev/null`.
//
// Every run is a child process timed from start to exit; its peak
// resident memory comes from wait4's rusage. The counters give the median
// time, its ratio over Cat's median for the same file, and the largest
// peak resident size of the runs.
//
// The store lies in the build folder (or in $VENDORIA_BENCH_DIR) and is
// removed at the end, unless $VENDORIA_BENCH_KEEP is set.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bank/routing_scramble.h"
#include "harbex/store_tool/store_setup.h"
#include "store/records.h"

namespace {

namespace fs = std::filesystem;
namespace order = store::order;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;

std::string BenchDir() {
  const char* dir = std::getenv("VENDORIA_BENCH_DIR");
  return std::string(dir != nullptr ? dir : VENDORIA_BUILD_DIR) +
         "/export_bench";
}

std::string StoreDir(int64_t orders) {
  return BenchDir() + "/store-" + std::to_string(orders);
}

// The built program, or the one $VENDORIA_BENCH_HARBEX names (an older
// build, for figures before and after a change).
std::string Harbex() {
  const char* other = std::getenv("VENDORIA_BENCH_HARBEX");
  return other != nullptr ? other
                          : std::string(VENDORIA_BUILD_DIR) + "/harbex/harbex";
}

std::string DemoStoreText() {
  return std::string(VENDORIA_SOURCE_DIR) + "/demo/store.txt";
}

// Orders as the door stores them, most of them plain; a few in every
// hundred are processed, carry a company with a comma and quotes, a joint
// account holder, letters outside ASCII, or a routing number that does not
// read back (listed, never exported).
store::OrderRecord MakeOrder(int64_t i) {
  static const char* const kRoutings[] = {"011000015", "021000021",
                                          "121000248", "026009593"};
  store::OrderRecord r{};
  store::SetI32(r, order::kOrderDate, 26000 + static_cast<int>(i % 365));
  if (i % 100 == 7) {
    store::SetU8(r, order::kProcessed, 1);
    store::SetI32(r, order::kProcessedDate, 26300);
  }
  if (i % 100 == 13) store::SetText(r, order::kCompany, "SMITH, \"JONES\" & CO");
  store::SetText(r, order::kFirstName, "CUSTOMER");
  store::SetText(r, order::kLastName, "NUMBER" + std::to_string(i));
  if (i % 100 == 21) {
    store::SetText(r, order::kJointFirstName, "JANE");
    store::SetText(r, order::kJointLastName, "ROE");
  }
  store::SetText(r, order::kStreet, "1234 NORTHWEST BOULEVARD");
  store::SetText(r, order::kCity, i % 100 == 33 ? "M\x81NCHEN" : "SPRINGFIELD");
  store::SetText(r, order::kState, "IL");
  store::SetText(r, order::kZip, "62704");
  store::SetText(r, order::kAccountNumber,
                 std::to_string(100000000 + i % 900000000));
  store::SetText(r, order::kRoutingNumber,
                 i % 1000 == 999 ? std::string("77247744X")
                                 : bank::EncryptRouting(kRoutings[i % 4],
                                                        bank::kDefaultRoutingKey));
  store::SetText(r, order::kCheckNumber, std::to_string(1001 + i % 9000));
  store::SetText(r, order::kPhone, "2175551234");
  store::SetText(r, order::kLicenceNumber, "ILD1234567");
  store::SetFloat(r, order::kAmount, 9.95f + static_cast<float>(i % 1000));
  store::SetItemBought(r, 1 + static_cast<int>(i % 5), 1);
  if (i % 3 == 0) store::SetItemBought(r, 3, 1);
  return r;
}

// A store directory with the demo catalogue and `count` orders; made once
// a run.
const std::string& Store(int64_t count) {
  static std::map<int64_t, std::string> made;
  auto found = made.find(count);
  if (found != made.end()) return found->second;
  const std::string dir = StoreDir(count);
  fs::create_directories(dir);
  harbex::StoreSetup demo;
  std::string error;
  std::ifstream text_in(DemoStoreText(), std::ios::binary);
  std::stringstream text;
  text << text_in.rdbuf();
  if (!harbex::ParseStoreText(text.str(), &demo, &error)) {
    std::fprintf(stderr, "demo store: %s\n", error.c_str());
    std::exit(1);
  }
  std::ofstream(dir + "/" + store::kCatalogFileName, std::ios::binary)
      << harbex::BuildCatalog(demo);
  std::ofstream out(dir + "/" + store::kOrdersFileName,
                    std::ios::binary | std::ios::trunc);
  std::string block;
  for (int64_t i = 0; i < count; ++i) {
    const store::OrderRecord r = MakeOrder(i);
    block.append(reinterpret_cast<const char*>(r.data()), r.size());
    if (block.size() >= 4096 * order::kSize || i + 1 == count) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  return made.emplace(count, dir).first->second;
}

struct Run {
  double seconds = 0;
  long max_rss_kb = 0;
  bool ok = false;
};

// Runs `argv` with its standard output on `out_path`; its time and peak
// resident memory.
Run RunChild(const std::vector<std::string>& args, const std::string& out_path) {
  Run run;
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.max_rss_kb = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Cat's median for each file size, for the ratios.
std::map<int64_t, double> cat_seconds;

// Runs `args` once an iteration, its output on `out_path`; `made` (when
// given) is the file the run makes, removed before each run and after the
// last, untimed, so that every run writes a new file as a sysop's export
// does, and no run pays for freeing the last one's blocks.
void Measure(benchmark::State& state, const std::vector<std::string>& args,
             const std::string& out_path, const std::string& made = "") {
  const int64_t count = state.range(0);
  std::vector<double> seconds;
  long max_rss_kb = 0;
  for (auto _ : state) {
    if (!made.empty()) fs::remove(made);
    const Run run = RunChild(args, out_path);
    if (!run.ok) {
      state.SkipWithError(("failed: " + args[0] + " " + args[1]).c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    seconds.push_back(run.seconds);
    max_rss_kb = std::max(max_rss_kb, run.max_rss_kb);
  }
  const double median = Median(seconds);
  state.counters["median_ms"] = median * 1000;
  state.counters["max_rss_MB"] = static_cast<double>(max_rss_kb) / 1024;
  if (cat_seconds.count(count) != 0 && cat_seconds[count] > 0) {
    state.counters["x_cat"] = median / cat_seconds[count];
  } else {
    cat_seconds[count] = median;
  }
  state.SetItemsProcessed(state.iterations() * count);
  if (!made.empty()) fs::remove(made);
}

void Cat(benchmark::State& state) {
  const std::string& dir = Store(state.range(0));
  Measure(state, {"/bin/cat", dir + "/" + store::kOrdersFileName},
          "/dev/null");
}

void Export(benchmark::State& state, const char* format) {
  const std::string& dir = Store(state.range(0));
  const std::string file = dir + "/export." + format;
  Measure(state,
          {Harbex(), "orders", dir, "--export", format, file, "--from",
           DemoStoreText()},
          "/dev/null", file);
}

void Ach(benchmark::State& state) { Export(state, "ach"); }
void Csv(benchmark::State& state) { Export(state, "csv"); }

void Listing(benchmark::State& state) {
  const std::string& dir = Store(state.range(0));
  Measure(state, {Harbex(), "orders", dir}, "/dev/null");
}

// Cat first for each size, so that the ratios can be taken.
#define EXPORT_BENCH(name)                                             \
  BENCHMARK(name)->Arg(100000)->Arg(999999)->Iterations(kRuns)->UseManualTime() \
      ->Unit(benchmark::kMillisecond)
EXPORT_BENCH(Cat);
EXPORT_BENCH(Ach);
EXPORT_BENCH(Csv);
EXPORT_BENCH(Listing);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("VENDORIA_BENCH_KEEP") == nullptr) fs::remove_all(BenchDir());
  return 0;
}
