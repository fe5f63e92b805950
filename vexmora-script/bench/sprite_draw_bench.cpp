// 100,000 `b:draw(x, y, z, 1, 0, 3)` calls on a sprite batch handle against
// 100,000 calls of a bare C function that reads the same arguments and
// appends the same eleven floats to a vector, in the same state and run;
// reports the ratio, and whether the batch's list still allocated once it
// had grown (it is emptied, not freed, between rounds as between frames).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_core/transform.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vx_luau/state.hpp"

namespace {

std::vector<std::array<float, 11>> g_bare_sprites;

int bare_sprite(lua_State* L) {
  const float x = static_cast<float>(luaL_checknumber(L, 2)), y = static_cast<float>(luaL_checknumber(L, 3));
  const float z = lua_isnoneornil(L, 4) ? 0.0f : static_cast<float>(luaL_checknumber(L, 4));
  const float s = lua_isnoneornil(L, 5) ? 1.0f : static_cast<float>(luaL_checknumber(L, 5));
  const float rot = lua_isnoneornil(L, 6) ? 0.0f : static_cast<float>(luaL_checknumber(L, 6));
  const float cell = lua_isnoneornil(L, 7) ? 0.0f : static_cast<float>(luaL_checknumber(L, 7));
  g_bare_sprites.push_back({1, 1, 1, 1, s, s, x, y, z, rot, cell});
  return 0;
}

double sprite_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_SpriteDrawVersusBareAppend(benchmark::State& state) {
  vexmora_core::ecs::World world;
  const auto batch = world.spawn();
  world.insert(batch, vexmora_core::ecs::Transform{});
  world.insert(batch, vexmora_core::matter::Matter{vexmora_core::matter::Matter::SpriteBatch{}});
  auto host = vexmora_script::install_global_api();
  vexmora_script::check_scene_resync(host, world);
  lua_State* L = host.state();
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
  lua_setglobal(L, "MT");
  lua_pushcfunction(L, bare_sprite);
  lua_setglobal(L, "BARE");
  const std::string source =
      "local b = setmetatable({__id = " + std::to_string(batch.index) +
      "}, MT):sprites()\n"
      "local bare = { draw = BARE }\n"
      "return function() for i = 1, 100000 do b:draw(i, 0, 0, 1, 0, 3) end end,\n"
      "       function() for i = 1, 100000 do bare:draw(i, 0, 0, 1, 0, 3) end end";
  if (!vx_luau::load(L, source, "bench") || !vx_luau::pcall(L, 0, 2)) std::abort();
  const int draw_loop = lua_gettop(L) - 1, bare_loop = lua_gettop(L);

  double draw_s = 0, bare_s = 0;
  double regrowths = 0;
  const void* first_data = nullptr;
  for (auto _ : state) {
    const double t0 = sprite_cpu_seconds();
    lua_pushvalue(L, draw_loop);
    lua_call(L, 0, 0);
    const double t1 = sprite_cpu_seconds();
    lua_pushvalue(L, bare_loop);
    lua_call(L, 0, 0);
    g_bare_sprites.clear();
    const double t2 = sprite_cpu_seconds();
    draw_s += t1 - t0;
    bare_s += t2 - t1;
    {
      auto lists = host.sprite_draw_lists->borrow();
      const auto& list = lists->at(batch.index);
      // A list that moved after the first round allocated again.
      if (first_data && list.data() != first_data) regrowths += 1;
      first_data = list.data();
    }
    vexmora_script::clear_sprite_draw_lists(host);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["draw_ms"] = draw_s / n * 1e3;
  state.counters["bare_ms"] = bare_s / n * 1e3;
  state.counters["ratio"] = draw_s / bare_s;
  state.counters["regrowths"] = regrowths;
}
BENCHMARK(BM_SpriteDrawVersusBareAppend)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
