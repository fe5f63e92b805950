// The extra math against what a script would write without it, each pair in
// the same run: a million `r:int(1, 6)` against the layer's
// `math.random(1, 6)`, `math.clamp` against `math.min(math.max(...))`, and
// `table.map` of 1,000 numbers against a loop building the same table.
// Reports the times and the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

extern "C" {
#include <lua.h>
}

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vx_luau/state.hpp"

namespace math_bench {

constexpr std::string_view kRngInt =
    "local r = rng(7) return function() local s = 0 for i = 1, 1000000 do s = s + r:int(1, 6) end return s "
    "end";
constexpr std::string_view kMathRandom =
    "local random = math.random return function() local s = 0 for i = 1, 1000000 do s = s + random(1, 6) end "
    "return s end";
constexpr std::string_view kClamp =
    "local clamp = math.clamp return function() local s = 0 for i = 1, 100000 do s = s + clamp(i * 0.37 % 5, "
    "1, 3) "
    "end return s end";
constexpr std::string_view kMinMax =
    "local min, max = math.min, math.max return function() local s = 0 for i = 1, 100000 do "
    "s = s + min(max(i * 0.37 % 5, 1), 3) end return s end";
constexpr std::string_view kMap =
    "local list = {} for i = 1, 1000 do list[i] = i end local map = table.map local f = function(v) return v "
    "* 2 end "
    "return function() local s = 0 for k = 1, 100 do s = s + #map(list, f) end return s end";
constexpr std::string_view kLoop =
    "local list = {} for i = 1, 1000 do list[i] = i end local f = function(v) return v * 2 end "
    "return function() local s = 0 for k = 1, 100 do local out = {} for i = 1, #list do out[i] = f(list[i], "
    "i) end "
    "s = s + #out end return s end";

double bench_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A host with the loop function of `source` on its stack.
vexmora_script::ScriptHost bench_host(std::string_view source) {
  auto host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  if (!vx_luau::load(L, source, "bench") || !vx_luau::pcall(L, 0, 1)) std::abort();
  return host;
}

double bench_call(lua_State* L) {
  double t0 = bench_cpu_seconds();
  lua_pushvalue(L, -1);
  lua_call(L, 0, 1);
  lua_pop(L, 1);
  return bench_cpu_seconds() - t0;
}

// Times the two loops alternately; `ratio` is ours over theirs.
void compare(benchmark::State& state, std::string_view ours, std::string_view theirs, const char* ours_name,
             const char* theirs_name) {
  auto a = bench_host(ours);
  auto b = bench_host(theirs);
  double ta = 0, tb = 0;
  for (auto _ : state) {
    ta += bench_call(a.state());
    tb += bench_call(b.state());
  }
  double n = static_cast<double>(state.iterations());
  state.counters[ours_name] = ta / n * 1e3;
  state.counters[theirs_name] = tb / n * 1e3;
  state.counters["ratio"] = ta / tb;
}

void BM_RngIntVersusMathRandom(benchmark::State& state) {
  compare(state, kRngInt, kMathRandom, "rng_int_ms", "math_random_ms");
}
BENCHMARK(BM_RngIntVersusMathRandom)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ClampVersusMinMax(benchmark::State& state) {
  compare(state, kClamp, kMinMax, "clamp_ms", "min_max_ms");
}
BENCHMARK(BM_ClampVersusMinMax)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_TableMapVersusLoop(benchmark::State& state) { compare(state, kMap, kLoop, "map_ms", "loop_ms"); }
BENCHMARK(BM_TableMapVersusLoop)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace math_bench
