#pragma once
// A console reporter that keeps every benchmark's time and, after the run,
// prints how each measured benchmark compares with its anchor from the same
// run. With repetitions the medians decide.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vx_bench {

/// One printed line: `measured` ÷ `anchor` (times, or rates when `by_rate`),
/// and the bound the figure is held to ("at most 2.5"), if any.
struct Ratio {
  std::string measured;
  std::string anchor;
  std::string label;
  std::string bound = {};
  bool by_rate = false;
  std::string rate_counter = "items_per_second";
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      // A benchmark that times itself (manual or real time) is judged by that time.
      const double t = run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      times_[name] = t * nanoseconds_per_unit(run.time_unit);
      for (const auto& [counter, value] : run.counters) rates_[name + "#" + counter] = value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio& r : ratios_) {
      double a = 0, b = 0;
      if (r.by_rate) {
        a = rates_[r.measured + "#" + r.rate_counter];
        b = rates_[r.anchor + "#" + r.rate_counter];
      } else {
        a = times_[r.measured];
        b = times_[r.anchor];
      }
      if (a > 0 && b > 0)
        std::printf("%s: %.2f%s%s%s\n", r.label.c_str(), a / b, r.bound.empty() ? "" : " (", r.bound.c_str(),
                    r.bound.empty() ? "" : ")");
    }
    std::fflush(stdout);
  }

  /// The kept time of a benchmark in nanoseconds (0 when it did not run).
  double nanoseconds(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  static double nanoseconds_per_unit(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kNanosecond: return 1.0;
    }
    return 1.0;
  }

  std::vector<Ratio> ratios_;
  std::map<std::string, double> times_;
  std::map<std::string, double> rates_;
};

/// Runs the benchmarks named on the command line with `ratios` printed after them.
inline int run_with_ratios(int argc, char** argv, std::vector<Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vx_bench
