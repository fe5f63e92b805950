// 1,000,000 `input.action("Jump")` calls (Jump held, the default input map)
// against 1,000,000 calls of a C function registered through the same
// script-function shim that answers a constant boolean, looked up the same
// way (a field of a global table frozen as the engine's own tables are), in
// the same state and run; reports the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

extern "C" {
#include <lua.h>
}

#include <vexmora_input/system.hpp>

// The shim every script function is registered through (header only).
#include "../src/runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vx_luau/state.hpp"
#include "vx_luau/values.hpp"

namespace {

namespace vi = vexmora_input;

struct ConstantAnswer {
  bool value = true;
};

int constant_answer(lua_State* L) {
  lua_pushboolean(L, vexmora_script::runtime::record_of<ConstantAnswer>(L).value);
  return 1;
}

// CPU time of this thread: the machine may be shared, wall time is noisy.
double input_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr std::string_view kLoops =
    "return function() local n = 0 for i = 1, 1000000 do if input.action('Jump') then n = n + 1 end end "
    "return n end,\n"
    "       function() local n = 0 for i = 1, 1000000 do if ANCHOR.action('Jump') then n = n + 1 end end "
    "return n end";

void BM_InputActionVersusConstant(benchmark::State& state) {
  auto host = vexmora_script::install_global_api();
  {
    auto actions = host.input_actions->borrow_mut();
    vi::system::install_input_map(*actions, vi::default_input_map());
    const auto jump = vi::find_action_index(actions->map.actions, "Jump");
    if (!jump) std::abort();
    actions->frame_frames.at(0).held = 1ull << *jump;
  }
  lua_State* L = host.state();
  lua_createtable(L, 0, 1);
  vexmora_script::runtime::push_script_function(L, ConstantAnswer{}, constant_answer);
  lua_setfield(L, -2, "action");
  // Every table of the engine's API is read-only to scripts, so reading one
  // of its fields reads through the frozen table's proxy (about a third of
  // an input.action call): the anchor's table is frozen the same way.
  vx_luau::set_readonly(L, -1, true);
  lua_setglobal(L, "ANCHOR");
  if (!vx_luau::load(L, kLoops, "bench") || !vx_luau::pcall(L, 0, 2)) std::abort();
  const int action_loop = lua_gettop(L) - 1, anchor_loop = lua_gettop(L);

  double action_s = 0, anchor_s = 0;
  for (auto _ : state) {
    const double t0 = input_cpu_seconds();
    lua_pushvalue(L, action_loop);
    lua_call(L, 0, 1);
    const double t1 = input_cpu_seconds();
    lua_pushvalue(L, anchor_loop);
    lua_call(L, 0, 1);
    const double t2 = input_cpu_seconds();
    // Both loops must have seen every answer true: Jump is held.
    if (lua_tonumber(L, -1) != 1e6 || lua_tonumber(L, -2) != 1e6) std::abort();
    lua_pop(L, 2);
    action_s += t1 - t0;
    anchor_s += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["action_ms"] = action_s / n * 1e3;
  state.counters["anchor_ms"] = anchor_s / n * 1e3;
  state.counters["ratio"] = action_s / anchor_s;
}
BENCHMARK(BM_InputActionVersusConstant)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
