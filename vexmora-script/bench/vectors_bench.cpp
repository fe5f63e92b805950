// Fast `v:length()` against the layer's own `vector.magnitude(v)`, and the
// exact `(a + b * 0.5):length()` against the same expression in the fast
// form, each pair in the same run; reports the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

extern "C" {
#include <lua.h>
}

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/math_api.hpp"
#include "vx_luau/state.hpp"

namespace {

// Each source is a chunk that builds its vectors once and returns a closure looping 1,000 times,
// so compiling and construction stay outside the timed calls. host_with leaves that closure on top
// of a host's stack, where time_call expects it and keeps it for the next round. The two hosts of
// a pair take turns inside one loop, and their summed times give per-call means and a ratio.
constexpr std::string_view kLength =
    "local v = vec3(1, 2, 3) return function() local s = 0 for i = 1, 1000 do s = s + v:length() end return s end";
// The local copy of `vector` makes it an upvalue, so the loop pays for no global lookup on each
// pass.
constexpr std::string_view kMagnitude =
    "local v = vec3(1, 2, 3) local vector = vector return function() local s = 0 for i = 1, 1000 do "
    "s = s + vector.magnitude(v) end return s end";
constexpr std::string_view kMixed =
    "local a, b = vec3(1, 2, 3), vec3(4, 5, 6) return function() local s = 0 for i = 1, 1000 do "
    "s = s + (a + b * 0.5):length() end return s end";

double cpu_seconds() {
  // Only CPU time of the calling thread counts, so time spent descheduled does not enter the sums.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A host in the given form with the loop function of `source` on its stack.
vexmora_script::ScriptHost host_with(bool fast, std::string_view source) {
  auto host = vexmora_script::install_global_api();
  if (!vexmora_script::install_vec3_methods(host, fast)) std::abort();
  lua_State* L = host.state();
  if (!vx_luau::load(L, source, "bench") || !vx_luau::pcall(L, 0, 1)) std::abort();
  return host;
}

double time_call(lua_State* L) {
  double t0 = cpu_seconds();
  // lua_call consumes the function it runs, so a copy is pushed; popping the sum leaves the
  // original on top again.
  lua_pushvalue(L, -1);
  lua_call(L, 0, 1);
  lua_pop(L, 1);
  return cpu_seconds() - t0;
}

void BM_FastLengthVersusLayerMagnitude(benchmark::State& state) {
  auto method = host_with(true, kLength);
  auto layer = host_with(true, kMagnitude);
  double m = 0, l = 0;
  for (auto _ : state) {
    m += time_call(method.state());
    l += time_call(layer.state());
  }
  double n = static_cast<double>(state.iterations());
  // Microseconds per closure call, not per length: 0.02 s over 1,000 iterations gives 20, or 20 ns
  // a pass.
  state.counters["length_us"] = m / n * 1e6;
  state.counters["magnitude_us"] = l / n * 1e6;
  state.counters["ratio"] = m / l;
}
BENCHMARK(BM_FastLengthVersusLayerMagnitude)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_ExactMixedVersusFast(benchmark::State& state) {
  auto exact = host_with(false, kMixed);
  auto fast = host_with(true, kMixed);
  double e = 0, f = 0;
  for (auto _ : state) {
    e += time_call(exact.state());
    f += time_call(fast.state());
  }
  double n = static_cast<double>(state.iterations());
  state.counters["exact_us"] = e / n * 1e6;
  state.counters["fast_us"] = f / n * 1e6;
  // Above 1 means the exact form took longer; both sums cover the same iterations, so n cancels
  // out.
  state.counters["ratio"] = e / f;
}
BENCHMARK(BM_ExactMixedVersusFast)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
