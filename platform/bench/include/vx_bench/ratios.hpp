#pragma once
// A console reporter that keeps every benchmark's time and, after the run,
// prints how each measured benchmark compares with its anchor from the same
// run. With repetitions the medians decide.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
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
      real_times_[name] = run.GetAdjustedRealTime() * nanoseconds_per_unit(run.time_unit);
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

  /// The kept time of a benchmark in nanoseconds (0 when it did not run):
  /// CPU time, or the benchmark's own time when it uses real or manual time.
  /// `name` is the function name with its arguments ("BM_Step/1000").
  double nanoseconds(const std::string& name) const { return kept(times_, name); }

  /// The kept wall-clock time in nanoseconds, whatever time the benchmark uses.
  double real_nanoseconds(const std::string& name) const { return kept(real_times_, name); }

  /// The kept value of a counter ("bytes_per_second", "items_per_second" or
  /// one of the benchmark's own), 0 when there is none.
  double counter(const std::string& name, const std::string& counter_name) const {
    return kept(rates_, name + "#" + counter_name);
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

  static double kept(const std::map<std::string, double>& figures, const std::string& key) {
    const auto it = figures.find(key);
    return it == figures.end() ? 0.0 : it->second;
  }

  std::vector<Ratio> ratios_;
  std::map<std::string, double> times_;
  std::map<std::string, double> real_times_;
  std::map<std::string, double> rates_;
};

/// What a program adds to its ratios.
struct RunOptions {
  /// Prints the program's own figures after the ratios, from the kept times and counters.
  std::function<void(const RatioReporter&)> print_after = {};
  /// Repetitions (run in random interleaving) when the command line asks for none:
  /// for benchmarks whose single runs drift too much to compare.
  int default_repetitions = 0;
  /// Whether those repetitions interleave; off where one benchmark leaves
  /// the machine in a state that the next one's time would carry.
  bool interleave = true;
};

/// Runs the benchmarks named on the command line with `ratios` printed after them.
inline int run_with_ratios(int argc, char** argv, std::vector<Ratio> ratios, const RunOptions& options = {}) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=" + std::to_string(options.default_repetitions);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool repetitions_given = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).starts_with("--benchmark_repetitions")) repetitions_given = true;
  if (options.default_repetitions > 0 && !repetitions_given) {
    args.push_back(repetitions.data());
    if (options.interleave) args.push_back(interleave.data());
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (options.print_after) {
    options.print_after(reporter);
    std::fflush(stdout);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace vx_bench
