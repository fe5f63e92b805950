// 100,000 `draw.line` calls through the host against 100,000 calls of a bare
// C function that reads the same arguments and appends the same record (two
// 64-bit points, RGBA, a flag) to a vector, in the same state and run;
// reports the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "vexmora_script/api.hpp"
#include "vexmora_script/draw_lists.hpp"
#include "vexmora_script/host.hpp"
#include "vx_luau/state.hpp"

namespace {

std::vector<vexmora_script::DrawLine> g_bare_lines;

// The baseline: the same reads and the same append, with nothing around them.
int bare_line(lua_State* L) {
  const vexmora_core::math::DVec3 a{luaL_checknumber(L, 1), luaL_checknumber(L, 2), luaL_checknumber(L, 3)};
  const vexmora_core::math::DVec3 b{luaL_checknumber(L, 4), luaL_checknumber(L, 5), luaL_checknumber(L, 6)};
  const vexmora_script::Rgba c{static_cast<float>(luaL_checknumber(L, 7)),
                               static_cast<float>(luaL_checknumber(L, 8)),
                               static_cast<float>(luaL_checknumber(L, 9)),
                               static_cast<float>(lua_isnoneornil(L, 10) ? 1.0 : luaL_checknumber(L, 10))};
  g_bare_lines.push_back(vexmora_script::DrawLine{a, b, c, false});
  return 0;
}

constexpr std::string_view kDrawLoop =
    "local f = ... return function() for i = 1, 100000 do f(i, 0, 0, i, 1, 0, 1, 0.5, 0) end end";

// CPU time of this thread: the machine may be shared, wall time is noisy.
double draw_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Leaves the loop over the function on top of the stack.
void load_draw_loop(lua_State* L) {
  if (!vx_luau::load(L, kDrawLoop, "bench")) std::abort();
  lua_insert(L, -2);
  if (!vx_luau::pcall(L, 1, 1)) std::abort();
}

void BM_DrawLineVersusBareAppend(benchmark::State& state) {
  auto host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  lua_getglobal(L, "draw");
  lua_getfield(L, -1, "line");
  lua_remove(L, -2);
  load_draw_loop(L);
  const int draw_loop = lua_gettop(L);
  lua_pushcfunction(L, bare_line);
  load_draw_loop(L);
  const int bare_loop = lua_gettop(L);

  double draw_s = 0, bare_s = 0;
  for (auto _ : state) {
    const double t0 = draw_cpu_seconds();
    lua_pushvalue(L, draw_loop);
    lua_call(L, 0, 0);
    host.draw_lines->borrow_mut()->clear();
    const double t1 = draw_cpu_seconds();
    lua_pushvalue(L, bare_loop);
    lua_call(L, 0, 0);
    g_bare_lines.clear();
    const double t2 = draw_cpu_seconds();
    draw_s += t1 - t0;
    bare_s += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["draw_ms"] = draw_s / n * 1e3;
  state.counters["bare_ms"] = bare_s / n * 1e3;
  state.counters["ratio"] = draw_s / bare_s;
}
BENCHMARK(BM_DrawLineVersusBareAppend)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
