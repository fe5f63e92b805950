// ui.make of a 1,000-element tree (a column of 111 rows, each a row holding
// eight texts): the first build against the same call repeated every frame
// on a tree that does not change, read and applied; reports the ratio. The
// repeated build must add nothing to the world's journal.
#include <benchmark/benchmark.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vx_bench/ratios.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/ui_api.hpp"

namespace {

using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;

// 1 column + 111 rows + 888 texts = 1,000 elements.
constexpr const char* kBuildChunk = R"(
function build(node)
  local rows = {}
  for r = 1, 111 do
    local row = {"row", key = "r" .. r, gap = 4}
    for t = 1, 8 do
      row[t + 1] = {"text", text = "cell " .. r .. "." .. t, textSize = 14, w = 60, h = 20}
    end
    rows[r] = row
  end
  rows.gap = 2
  table.insert(rows, 1, "col")
  ui.make(node, rows)
end
)";

struct MakeBench {
  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  World world;
  vexmora_core::ecs::Entity container;
  MakeBench() {
    lua_State* L = host.state();
    if (luaL_loadstring(L, kBuildChunk) != 0 || lua_pcall(L, 0, 0, 0) != 0) lua_pop(L, 1);
    fresh_world();
  }
  void fresh_world() {
    world = World();
    container = world.spawn();
    world.insert(container, Transform{});
  }
  // One frame: the script's call, then the host's build.
  bool frame() {
    lua_State* L = host.state();
    lua_getglobal(L, "build");
    lua_createtable(L, 0, 1);
    lua_pushnumber(L, container.index);
    lua_setfield(L, -2, "__id");
    if (lua_pcall(L, 1, 0, 0) != 0) {
      lua_pop(L, 1);
      return false;
    }
    return vexmora_script::apply_script_requests(host, world).empty();
  }
};

void BM_UiMakeFirstBuild(benchmark::State& state) {
  MakeBench b;
  for (auto _ : state) {
    state.PauseTiming();
    b.fresh_world();
    state.ResumeTiming();
    if (!b.frame()) state.SkipWithError("ui.make failed");
  }
  if (const auto* made = b.world.column<vexmora_core::matter::Made>(); !made || made->size() != 1000)
    state.SkipWithError("the tree did not make 1,000 nodes");
}
BENCHMARK(BM_UiMakeFirstBuild)->Unit(benchmark::kMillisecond);

void BM_UiMakeUnchanged(benchmark::State& state) {
  MakeBench b;
  if (!b.frame()) state.SkipWithError("ui.make failed");
  const auto journal = b.world.journal_end();
  for (auto _ : state) {
    if (!b.frame()) state.SkipWithError("ui.make failed");
  }
  if (b.world.journal_end() != journal) state.SkipWithError("an unchanged tree wrote to the journal");
}
BENCHMARK(BM_UiMakeUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv, {{"BM_UiMakeUnchanged", "BM_UiMakeFirstBuild", "unchanged tree / first build", "at most 0.5"}});
}
