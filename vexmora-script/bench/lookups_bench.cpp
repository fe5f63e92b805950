// On a 10,000-node snapshot: `find` of a switched-on name against a C
// function that looks the name up in an unordered_map and pushes a fresh
// one-field table with the node metatable; and `findTagged` of a tag on 100
// nodes against building the same list table from a prepared id list. Each
// pair runs in the same host and the same run; reports the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vx_luau/state.hpp"

namespace {

// Both baseline closures hold a raw pointer to one of these as a light userdata, which Lua neither
// copies nor keeps alive, so it must stay at its address for as long as they can be called.
struct LookupBaseline {
  std::unordered_map<std::string, std::uint32_t> names;
  std::vector<std::uint32_t> tagged;
};

// Leaves one new table on the stack. `__id` is stored before the metatable is attached, so the
// store is a plain write that no `__newindex` can intercept.
void push_plain_handle(lua_State* L, std::uint32_t id) {
  lua_createtable(L, 0, 1);
  lua_pushnumber(L, id);
  lua_setfield(L, -2, "__id");
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
  lua_setmetatable(L, -2);
}

int baseline_find(lua_State* L) {
  auto* b = static_cast<LookupBaseline*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::size_t n = 0;
  const char* s = lua_tolstring(L, 1, &n);
  auto it = b->names.find(std::string(s, n));
  if (it == b->names.end()) {
    lua_pushnil(L);
    return 1;
  }
  push_plain_handle(L, it->second);
  return 1;
}

// The argument is never read: the list was picked out when the scene was built, so what is timed
// is only the building of the tables.
int baseline_tagged(lua_State* L) {
  auto* b = static_cast<LookupBaseline*>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_createtable(L, static_cast<int>(b->tagged.size()), 0);
  for (std::size_t i = 0; i < b->tagged.size(); ++i) {
    push_plain_handle(L, b->tagged[i]);
    // Lua lists start at 1, so `tagged[0]` goes to slot 1 and, with 100 tagged nodes, `tagged[99]`
    // to slot 100.
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_list_mt");
  lua_setmetatable(L, -2);
  return 1;
}

double lookup_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The closures set up in the constructor point at this object's own `baseline`, so a scene has to
// be used where it was built; a copy's closures would still point into the first one.
struct LookupScene {
  vexmora_core::ecs::World world;
  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  LookupBaseline baseline;

  LookupScene() {
    for (int i = 0; i < 10000; ++i) {
      auto e = world.spawn();
      world.insert(e, vexmora_core::ecs::Transform{});
      world.insert(e, vexmora_core::matter::Name{"n" + std::to_string(i)});
      baseline.names.emplace("n" + std::to_string(i), e.index);
      // True for i = 0, 100, ..., 9900, which makes 100 nodes.
      if (i % 100 == 0) {
        world.insert(e, vexmora_core::matter::Tags{{"crowd"}});
        baseline.tagged.push_back(e.index);
      }
    }
    vexmora_script::check_scene_resync(host, world);
    lua_State* L = host.state();
    lua_pushlightuserdata(L, &baseline);
    lua_pushcclosure(L, baseline_find, 1);
    lua_setglobal(L, "baseline_find");
    lua_pushlightuserdata(L, &baseline);
    lua_pushcclosure(L, baseline_tagged, 1);
    lua_setglobal(L, "baseline_tagged");
  }

  // The loop function of `body` (run 1000 times), left in the registry.
  int loop(std::string_view body) {
    lua_State* L = host.state();
    // The four functions are copied into locals when the chunk runs, so neither side pays for a
    // global lookup per call. The baselines must already be globals by then, and `body` must be an
    // expression, since its value is assigned to `r`.
    const std::string src = "local find, findTagged, baseline_find, baseline_tagged = find, findTagged, "
                            "baseline_find, baseline_tagged\nreturn function() for i = 1, 1000 do local r = " +
                            std::string(body) + " end end";
    if (!vx_luau::load(L, src, "bench") || !vx_luau::pcall(L, 0, 1)) std::abort();
    return vx_luau::ref(L);
  }

  double time(int fn) {
    lua_State* L = host.state();
    const double t0 = lookup_cpu_seconds();
    vx_luau::push_ref(L, fn);
    lua_call(L, 0, 0);
    return lookup_cpu_seconds() - t0;
  }
};

void run_pair(benchmark::State& state, std::string_view api, std::string_view base) {
  LookupScene scene;
  const int a = scene.loop(api);
  const int b = scene.loop(base);
  double ta = 0, tb = 0;
  for (auto _ : state) {
    ta += scene.time(a);
    tb += scene.time(b);
    // A full collection outside both timed spans keeps one iteration's dropped tables from being
    // collected at the next one's expense.
    lua_gc(scene.host.state(), LUA_GCCOLLECT, 0);
  }
  // Calls per side, as each loop makes 1000: 50 iterations give n = 50,000, and 0.1 s in total
  // then reads as 2 us per call.
  const double n = static_cast<double>(state.iterations()) * 1000.0;
  state.counters["api_us"] = ta / n * 1e6;
  state.counters["baseline_us"] = tb / n * 1e6;
  state.counters["ratio"] = ta / tb;
}

void BM_FindVersusMapLookup(benchmark::State& state) { run_pair(state, "find('n5000')", "baseline_find('n5000')"); }
BENCHMARK(BM_FindVersusMapLookup)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FindTaggedVersusPreparedList(benchmark::State& state) {
  run_pair(state, "findTagged('crowd')", "baseline_tagged('crowd')");
}
BENCHMARK(BM_FindTaggedVersusPreparedList)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
