// ordmend over a file of 1,000,000 orders, beside plain passes that read
// every record and write it back unchanged over the same file: the floors
// it is measured against, in the same run.
//
// - RecordFloor: one read and one write of 375 bytes a record through two
//   descriptors, as `dd bs=375 conv=notrunc if=F of=F` does.
// - BlockFloor: one pread and one pwrite a block of 256 records, the
//   system calls ordmend's walk makes, without checking, formatting or
//   mending anything.
// - Ordmend: the whole program on the file (check, report, mend), its
//   report written to /dev/null. Its counters give its median time over
//   each floor's median.
//
// The file lies in the build folder (or in $VENDORIA_BENCH_DIR) and is
// removed at the end. Every run mends it again, which keeps it a valid
// orders file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ordmend/order_mend.h"
#include "store/records.h"

namespace {

namespace order = store::order;
using Clock = std::chrono::steady_clock;

constexpr int64_t kOrders = 1'000'000;
constexpr int kRuns = 5;

std::string OrdersPath() {
  const char* dir = std::getenv("VENDORIA_BENCH_DIR");
  return std::string(dir != nullptr ? dir : VENDORIA_BUILD_DIR) +
         "/ordmend_bench_orders/VNDRAU.DAT";
}

// Writes the orders file once: orders with names, an amount, a processed
// mark and date, and a scrambled routing number, as the door stores them.
void MakeOrdersFile(const std::string& path) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> block;
  block.reserve(1000 * order::kSize);
  for (int64_t i = 0; i < kOrders; ++i) {
    store::OrderRecord r{};
    store::SetI32(r, order::kOrderDate, 26000 + static_cast<int>(i % 365));
    store::SetU8(r, order::kProcessed, 1);
    store::SetI32(r, order::kProcessedDate, 26100);
    store::SetText(r, order::kFirstName, "CUSTOMER");
    store::SetText(r, order::kLastName, "NUMBER" + std::to_string(i));
    store::SetText(r, order::kStreet, "1234 NORTHWEST BOULEVARD");
    store::SetText(r, order::kCity, "SPRINGFIELD");
    store::SetText(r, order::kState, "IL");
    store::SetText(r, order::kZip, "62704");
    store::SetText(r, order::kAccountNumber, "123456789012");
    store::SetText(r, order::kRoutingNumber, "744777742");
    store::SetText(r, order::kCheckNumber, "1001");
    store::SetText(r, order::kPhone, "2175551234");
    store::SetText(r, order::kLicenceNumber, "ILD1234567");
    store::SetFloat(r, order::kAmount, 9.95f + static_cast<float>(i % 1000));
    store::SetItemBought(r, 1 + static_cast<int>(i % 18), 1);
    block.insert(block.end(), r.begin(), r.end());
    if (block.size() >= 1000 * order::kSize || i + 1 == kOrders) {
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
}

const std::string& Orders() {
  static const std::string path = [] {
    std::string p = OrdersPath();
    MakeOrdersFile(p);
    return p;
  }();
  return path;
}

// Median seconds of each benchmark, by name, for the ratios.
double record_floor_s = 0;
double block_floor_s = 0;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `pass` once per iteration, each timed by hand so that the median
// is known; returns it.
template <typename Pass>
double TimePasses(benchmark::State& state, Pass pass) {
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = Clock::now();
    pass();
    seconds.push_back(
        std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double median = Median(seconds);
  state.counters["median_ms"] = median * 1000;
  state.SetItemsProcessed(state.iterations() * kOrders);
  return median;
}

void RecordFloor(benchmark::State& state) {
  const std::string& path = Orders();
  record_floor_s = TimePasses(state, [&] {
    const int in = ::open(path.c_str(), O_RDONLY);
    const int out = ::open(path.c_str(), O_WRONLY);
    char record[order::kSize];
    while (::read(in, record, sizeof(record)) ==
           static_cast<ssize_t>(sizeof(record))) {
      if (::write(out, record, sizeof(record)) !=
          static_cast<ssize_t>(sizeof(record))) {
        state.SkipWithError("write failed");
        break;
      }
    }
    ::close(in);
    ::close(out);
  });
}

void BlockFloor(benchmark::State& state) {
  const std::string& path = Orders();
  block_floor_s = TimePasses(state, [&] {
    const int fd = ::open(path.c_str(), O_RDWR);
    std::vector<char> block(ordmend::kBlockRecords * order::kSize);
    for (off_t at = 0;; at += static_cast<off_t>(block.size())) {
      const ssize_t n = ::pread(fd, block.data(), block.size(), at);
      if (n <= 0) break;
      if (::pwrite(fd, block.data(), static_cast<size_t>(n), at) != n) {
        state.SkipWithError("write failed");
        break;
      }
    }
    ::close(fd);
  });
}

void Ordmend(benchmark::State& state) {
  const std::string& path = Orders();
  const char* argv[] = {"ordmend", path.c_str(), nullptr};
  std::ofstream report("/dev/null");
  std::ostringstream err;
  const double median = TimePasses(state, [&] {
    if (ordmend::RunOrdmend(2, argv, report, err) != ordmend::kExitDone) {
      state.SkipWithError("ordmend failed");
    }
  });
  if (record_floor_s > 0) {
    state.counters["x_record_floor"] = median / record_floor_s;
  }
  if (block_floor_s > 0) {
    state.counters["x_block_floor"] = median / block_floor_s;
  }
  std::printf(
      "ordmend on %lld orders: %.0f ms; record floor (dd bs=375) %.0f ms, "
      "ratio %.2f; block floor %.0f ms, ratio %.2f\n",
      static_cast<long long>(kOrders), median * 1000, record_floor_s * 1000,
      record_floor_s > 0 ? median / record_floor_s : 0, block_floor_s * 1000,
      block_floor_s > 0 ? median / block_floor_s : 0);
}

// The floors first, so that the ratios can be taken.
BENCHMARK(RecordFloor)->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockFloor)->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(Ordmend)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(
      std::filesystem::path(OrdersPath()).parent_path());
  return 0;
}
