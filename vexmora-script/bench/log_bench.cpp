// 1000 `log("x")` calls through the host against 1000 of the layer's own
// `print("x")` collecting into a vector (no location), in the same run;
// reports the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vx_luau/state.hpp"

namespace {

constexpr std::string_view kLogLoop = "return function() for i = 1, 1000 do log(\"x\") end end";
constexpr std::string_view kPrintLoop = "return function() for i = 1, 1000 do print(\"x\") end end";

// CPU time of this thread: the machine may be shared, wall time is noisy.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Leaves the returned function on the stack.
void load_loop(lua_State* L, std::string_view source) {
  if (!vx_luau::load(L, source, "bench") || !vx_luau::pcall(L, 0, 1)) std::abort();
}

void BM_HostLogVersusLayerPrint(benchmark::State& state) {
  auto host = vexmora_script::install_global_api();
  lua_State* H = host.state();
  load_loop(H, kLogLoop);

  lua_State* P = vx_luau::open_state();
  std::vector<std::string> lines;
  vx_luau::set_print_handler(P, [&lines](std::string_view s) { lines.emplace_back(s); });
  load_loop(P, kPrintLoop);

  double log_s = 0, print_s = 0;
  for (auto _ : state) {
    double t0 = cpu_seconds();
    lua_pushvalue(H, -1);
    lua_call(H, 0, 0);
    auto drained = vexmora_script::drain_console(host);
    double t1 = cpu_seconds();
    lua_pushvalue(P, -1);
    lua_call(P, 0, 0);
    lines.clear();
    double t2 = cpu_seconds();
    benchmark::DoNotOptimize(drained);
    log_s += t1 - t0;
    print_s += t2 - t1;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["log_us"] = log_s / n * 1e6;
  state.counters["print_us"] = print_s / n * 1e6;
  state.counters["ratio"] = log_s / print_s;
  vx_luau::close_state(P);
}
BENCHMARK(BM_HostLogVersusLayerPrint)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
