// 1,000,000 reads of `h.x` on a node handle against the same loop through a
// bare C `__index` that reads the handle's `__id`, looks the index up in an
// unordered_map<uint32_t, Transform> and pushes position.x, in the same run;
// reports the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vx_luau/state.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace {

using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;
using Clock = std::chrono::steady_clock;

constexpr const char* kReadLoop =
    "local h = ...\nlocal s = 0\nfor i = 1, 1000000 do s = s + h.x end\nreturn s\n";

std::unordered_map<std::uint32_t, Transform>* g_bare_transforms = nullptr;

int bare_index(lua_State* L) {
  lua_pushliteral(L, "__id");
  lua_rawget(L, 1);
  const double d = lua_tonumber(L, -1);
  lua_pop(L, 1);
  if (!(d >= 0.0 && d <= 4294967295.0 && d == std::trunc(d))) return 0;
  auto it = g_bare_transforms->find(static_cast<std::uint32_t>(d));
  if (it == g_bare_transforms->end()) return 0;
  lua_pushnumber(L, it->second.position.x);
  return 1;
}

// Runs the read loop on the handle at the top of the stack; seconds taken.
double time_loop(lua_State* L, int loop_ref) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, loop_ref);
  lua_pushvalue(L, -2);
  const auto start = Clock::now();
  if (lua_pcall(L, 1, 1, 0) != 0) {
    lua_pop(L, 1);
    return 0;
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  benchmark::DoNotOptimize(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return took;
}

void BM_HandleReadsVersusBareIndex(benchmark::State& state) {
  World world;
  for (int i = 0; i < 1000; ++i) {
    auto e = world.spawn();
    Transform t;
    t.position.x = i;
    world.insert(e, t);
  }
  auto host = vexmora_script::install_global_api();
  vexmora_script::check_scene_resync(host, world);
  lua_State* L = host.state();
  (void)vx_luau::load(L, kReadLoop, "reads");
  const int loop = vx_luau::ref(L);

  std::unordered_map<std::uint32_t, Transform> bare_transforms;
  for (const auto& e : world.column<Transform>()->dense()) bare_transforms.emplace(e.entity.index, e.value);
  g_bare_transforms = &bare_transforms;

  // The handle, and a table of the same form whose metatable is the bare one.
  (void)vexmora_script::make_node_handle(L, 500);
  const int handle = lua_gettop(L);
  lua_createtable(L, 0, 1);
  lua_pushnumber(L, 500);
  lua_setfield(L, -2, "__id");
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, bare_index);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  const int bare = lua_gettop(L);

  double handle_s = 0, bare_s = 0;
  for (auto _ : state) {
    lua_pushvalue(L, handle);
    handle_s += time_loop(L, loop);
    lua_pop(L, 1);
    lua_pushvalue(L, bare);
    bare_s += time_loop(L, loop);
    lua_pop(L, 1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["handle_ms"] = handle_s / n * 1e3;
  state.counters["bare_ms"] = bare_s / n * 1e3;
  state.counters["ratio"] = handle_s / bare_s;
  g_bare_transforms = nullptr;
  lua_settop(L, 0);
}
BENCHMARK(BM_HandleReadsVersusBareIndex)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
