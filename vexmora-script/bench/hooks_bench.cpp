// 10,000 nodes whose `update` does `node.x += dt`: one per-frame script pass
// against a plain Lua C-API loop that, per node, pushes a table, sets ten
// fields, calls the same function and reads the ten fields back, in the same
// run; reports the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/script.hpp>
#include <vx_luau/state.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vx_bench/scratch.hpp"

namespace {

using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 10000;
constexpr const char* kFields[10] = {"x", "y", "z", "scale_x", "scale_y", "scale_z", "scale", "yaw", "pitch", "roll"};

double plain_loop(lua_State* L, int fn_ref) {
  auto start = Clock::now();
  double sum = 0;
  for (int i = 0; i < kNodes; ++i) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn_ref);
    lua_createtable(L, 0, 10);
    for (int k = 0; k < 10; ++k) {
      lua_pushnumber(L, i + k);
      lua_setfield(L, -2, kFields[k]);
    }
    lua_pushvalue(L, -1);
    lua_insert(L, -3);  // table, fn, table
    lua_pushnumber(L, 1.0 / 60.0);
    if (lua_pcall(L, 2, 0, 0) != 0) lua_pop(L, 1);
    for (int k = 0; k < 10; ++k) {
      lua_getfield(L, -1, kFields[k]);
      sum += lua_tonumber(L, -1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_SceneScriptsVersusPlainLoop(benchmark::State& state) {
  // The scripts' folder is a scratch folder held as a root: the script is
  // read beneath it.
  const vx_bench::Scratch scratch("hooks-bench");
  const std::filesystem::path& root = scratch.path();
  std::ofstream(root / "mover.lua") << "function update(node, dt)\n  node.x += dt\nend\n";

  World world;
  for (int i = 0; i < kNodes; ++i) {
    auto e = world.spawn();
    world.insert(e, Transform{});
    vexmora_core::script::Scripts s;
    s.entries.push_back({"mover"});
    world.insert(e, std::move(s));
  }
  auto host = vexmora_script::install_global_api();
  float time = 0;
  vexmora_script::run_scene_scripts(host, world, root, 1.0f / 60.0f, time);  // loading
  vexmora_script::run_scene_scripts(host, world, root, 1.0f / 60.0f, time);
  // A script that did not load moves nothing: the pass would time no calls.
  for (const auto& e : world.column<Transform>()->dense())
    if (e.value.position.x <= 0) {
      state.SkipWithError("the mover script did not run");
      return;
    }

  lua_State* plain = vx_luau::open_state();
  (void)vx_luau::load(plain, "return function(node, dt) node.x = node.x + dt end", "plain");
  (void)vx_luau::pcall(plain, 0, 1);
  const int fn = vx_luau::ref(plain);

  std::vector<vexmora_core::ecs::Entity> list;
  for (const auto& e : world.column<Transform>()->dense()) list.push_back(e.entity);
  double pass_s = 0, plain_s = 0, driver_s = 0;
  for (auto _ : state) {
    time += 1.0f / 60.0f;
    auto t0 = Clock::now();
    vexmora_script::run_scene_scripts(host, world, root, 1.0f / 60.0f, time);
    pass_s += std::chrono::duration<double>(Clock::now() - t0).count();
    plain_s += plain_loop(plain, fn);
    auto t1 = Clock::now();
    vexmora_script::drive_script_tick(host, world, list, 1.0f / 60.0f, time, vexmora_script::kFramePhase, 0);
    driver_s += std::chrono::duration<double>(Clock::now() - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pass_ms"] = pass_s / n * 1e3;
  state.counters["plain_ms"] = plain_s / n * 1e3;
  state.counters["driver_ms"] = driver_s / n * 1e3;
  state.counters["ratio"] = pass_s / plain_s;
  vx_luau::close_state(plain);
}
BENCHMARK(BM_SceneScriptsVersusPlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
