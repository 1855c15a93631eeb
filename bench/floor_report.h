// A console reporter that, after the usual Google Benchmark table, prints
// each measured figure beside its floor (a benchmark of the least work the
// same result needs, run in the same process) with the ratio and the goal.
//
// A benchmark run with --benchmark_repetitions is judged by its median.
#ifndef VENDORIA_BENCH_FLOOR_REPORT_H_
#define VENDORIA_BENCH_FLOOR_REPORT_H_

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct FloorPair {
  std::string what;        // the row's title
  std::string benchmark;   // the figure's benchmark name
  std::string floor;       // its floor's benchmark name ("" for none)
  double goal_ns;          // the figure must not exceed this; 0: no goal
  double goal_ratio = 0;   // nor this many times its floor; 0: no goal
};

class FloorReporter : public benchmark::ConsoleReporter {
 public:
  explicit FloorReporter(std::vector<FloorPair> pairs)
      : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate &&
                          run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.str();
      const double ns = run.GetAdjustedRealTime() * 1e9 /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      // A median, once seen, wins over the single repetitions.
      if (median) {
        medians_[name] = ns;
      } else if (!medians_.count(name)) {
        figures_[name] = ns;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-34s %12s %12s %8s %18s %s\n", "what", "figure", "floor",
                "ratio", "goal", "");
    for (const FloorPair& p : pairs_) {
      const double* figure = Find(p.benchmark);
      if (figure == nullptr) continue;
      const double* floor = p.floor.empty() ? nullptr : Find(p.floor);
      std::string ratio = "-";
      const bool has_ratio = floor != nullptr && *floor > 0;
      if (has_ratio) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1fx", *figure / *floor);
        ratio = text;
      }
      std::string goal;
      bool met = true;
      if (p.goal_ns > 0) {
        goal = "<= " + Time(p.goal_ns);
        met = *figure <= p.goal_ns;
      }
      if (p.goal_ratio > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "<= %.1fx", p.goal_ratio);
        goal += (goal.empty() ? "" : ", ") + std::string(text);
        met = met && has_ratio && *figure <= p.goal_ratio * *floor;
      }
      const bool has_goal = !goal.empty();
      std::printf("%-34s %12s %12s %8s %18s %s\n", p.what.c_str(),
                  Time(*figure).c_str(),
                  floor != nullptr ? Time(*floor).c_str() : "-",
                  ratio.c_str(), has_goal ? goal.c_str() : "-",
                  !has_goal ? "" : met ? "met" : "MISSED");
    }
    std::fflush(stdout);
  }

 private:
  const double* Find(const std::string& name) const {
    auto median = medians_.find(name);
    if (median != medians_.end()) return &median->second;
    auto single = figures_.find(name);
    return single != figures_.end() ? &single->second : nullptr;
  }

  static std::string Time(double ns) {
    char text[32];
    if (ns >= 1000.0) {
      std::snprintf(text, sizeof text, "%.1f us", ns / 1000.0);
    } else {
      std::snprintf(text, sizeof text, "%.1f ns", ns);
    }
    return text;
  }

  std::vector<FloorPair> pairs_;
  std::map<std::string, double> figures_;
  std::map<std::string, double> medians_;
};

// Runs the benchmarks chosen on the command line and prints the floor
// table for `pairs`. Returns main's exit status.
inline int RunWithFloors(int argc, char** argv, std::vector<FloorPair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FloorReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench

#endif  // VENDORIA_BENCH_FLOOR_REPORT_H_
