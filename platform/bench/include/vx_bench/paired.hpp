#pragma once
// Two sides of a comparison drawn frame for frame in one loop, so both meet
// the same load, caches and clock on a shared machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace vx_bench {

/// The middle value (the upper of the two middle ones for an even count);
/// 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

/// Medians of a paired run: each side's seconds a frame, and of the ratios
/// of the pairs (ours over the anchor's).
struct PairedMedians {
  double anchor_seconds = 0.0, ours_seconds = 0.0, ratio = 0.0;
};

/// Each iteration draws one frame of each side; which goes first alternates,
/// so neither always follows the other. The iteration time is ours (the
/// benchmark uses manual time).
template <class Anchor, class Ours>
PairedMedians time_in_pairs(benchmark::State& state, Anchor&& anchor, Ours&& ours) {
  auto seconds_of = [](auto&& draw) {
    const auto t0 = std::chrono::steady_clock::now();
    draw();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> anchor_s, ours_s, ratios;
  bool anchor_first = true;
  for (auto _ : state) {
    double a = 0.0, o = 0.0;
    if (anchor_first) {
      a = seconds_of(anchor);
      o = seconds_of(ours);
    } else {
      o = seconds_of(ours);
      a = seconds_of(anchor);
    }
    anchor_first = !anchor_first;
    state.SetIterationTime(o);
    anchor_s.push_back(a);
    ours_s.push_back(o);
    ratios.push_back(o / a);
  }
  return {median(anchor_s), median(ours_s), median(ratios)};
}

}  // namespace vx_bench
