// ui.make of a 1,000-element tree (a column of 111 rows, each a row holding
// eight texts): the first build against the same call repeated every frame
// on a tree that does not change, read and applied, in a heap that has the
// memory either needs, the two timed in turn in one loop; reports the
// ratio. The repeated build must add nothing to the world's journal. And 50,000 flat
// labels: the host's reconcile of an unchanged list against one layout of
// the same tree as a frame does it (gathered from the world, measured and
// arranged), which the reconcile must stay within twice of.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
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
#include "vexmora_script/ui_make.hpp"
#include "vexmora_ui/layout.hpp"
#include "vexmora_ui/tree.hpp"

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

// Both figures from one loop: each round builds the tree in a fresh world,
// then rebuilds it unchanged, so that the two are timed side by side under
// whatever the machine is doing at that moment, not seconds apart.
constexpr int kUnchangedPerRound = 4;

void BM_UiMakeFirstAndUnchanged(benchmark::State& state) {
  MakeBench b;
  using Clock = std::chrono::steady_clock;
  double first_s = 0, unchanged_s = 0;
  std::int64_t rounds = 0;
  for (auto _ : state) {
    b.fresh_world();
    const auto t0 = Clock::now();
    if (!b.frame()) state.SkipWithError("ui.make failed");
    const auto t1 = Clock::now();
    // The frame after a first build finds the nodes it made; from the next one on, the tree is as it was.
    if (!b.frame()) state.SkipWithError("ui.make failed");
    const auto journal = b.world.journal_end();
    const auto t2 = Clock::now();
    for (int i = 0; i < kUnchangedPerRound; ++i) {
      if (!b.frame()) state.SkipWithError("ui.make failed");
    }
    const auto t3 = Clock::now();
    if (b.world.journal_end() != journal) state.SkipWithError("an unchanged tree wrote to the journal");
    const double first = std::chrono::duration<double>(t1 - t0).count();
    const double unchanged = std::chrono::duration<double>(t3 - t2).count() / kUnchangedPerRound;
    first_s += first;
    unchanged_s += unchanged;
    ++rounds;
    state.SetIterationTime(first + unchanged);
  }
  if (const auto* made = b.world.column<vexmora_core::matter::Made>(); !made || made->size() != 1000)
    state.SkipWithError("the tree did not make 1,000 nodes");
  if (rounds > 0) {
    state.counters["first_build_ms"] = first_s * 1e3 / static_cast<double>(rounds);
    state.counters["unchanged_ms"] = unchanged_s * 1e3 / static_cast<double>(rounds);
  }
}
BENCHMARK(BM_UiMakeFirstAndUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond);

void print_make_figures(const vx_bench::RatioReporter& r) {
  const double first = r.counter("BM_UiMakeFirstAndUnchanged", "first_build_ms");
  const double unchanged = r.counter("BM_UiMakeFirstAndUnchanged", "unchanged_ms");
  if (first > 0 && unchanged > 0)
    std::printf("first build %.3f ms, unchanged tree %.3f ms\nunchanged tree / first build: %.2f (at most 0.5)\n", first,
                unchanged, unchanged / first);
}

constexpr int kFlatLabels = 50000;

std::vector<vexmora_ui::ElementDesc> flat_labels() {
  std::vector<vexmora_ui::ElementDesc> out(kFlatLabels);
  for (int i = 0; i < kFlatLabels; ++i) {
    out[i].kind = vexmora_ui::ElementKind::Text;
    out[i].properties.emplace_back("text", vexmora_ui::UiValue{std::string("label ") + std::to_string(i)});
    out[i].properties.emplace_back("textSize", vexmora_ui::UiValue{14.0f});
  }
  return out;
}

struct FlatBench {
  World world;
  vexmora_core::ecs::Entity container;
  std::vector<vexmora_ui::ElementDesc> labels = flat_labels();
  vexmora_script::ui_make::BuiltRecords records;
  FlatBench() {
    container = world.spawn();
    world.insert(container, Transform{});
    reconcile();
  }
  // As the host builds a tree without inline handlers.
  std::size_t reconcile() {
    std::vector<vexmora_script::ui_make::MadeNode> made;
    std::vector<std::uint32_t> despawn;
    vexmora_script::ui_make::rebuild_make_tree(world, container.index, labels, made, despawn,
                                               {.paths = false, .records = &records});
    return made.size() + despawn.size();
  }
};

std::array<float, 2> flat_char_measure(const vexmora_ui::TextSpec& text, bool, float) {
  return {8.0f * static_cast<float>(text.text.size()), 16.0f};
}

void BM_UiMakeFlatReconcile(benchmark::State& state) {
  FlatBench b;
  const auto journal = b.world.journal_end();
  for (auto _ : state) {
    if (b.reconcile() != kFlatLabels) state.SkipWithError("the labels were not all kept");
  }
  if (b.world.journal_end() != journal) state.SkipWithError("an unchanged list wrote to the journal");
}
BENCHMARK(BM_UiMakeFlatReconcile)->Unit(benchmark::kMillisecond);

// The layout a frame does: the layer's tree gathered from the world, as
// every use builds it afresh, then measured and arranged.
void BM_UiMakeFlatLayout(benchmark::State& state) {
  FlatBench b;
  for (auto _ : state) {
    const std::vector<vexmora_ui::UiNode> roots =
        vexmora_ui::ui_layer_roots(b.world, vexmora_ui::build_children_map(b.world), b.container.index);
    if (roots.size() != kFlatLabels) state.SkipWithError("the layer does not hold the labels");
    auto rects = vexmora_ui::ui_layout(roots, 1280.0f, 720.0f, flat_char_measure);
    benchmark::DoNotOptimize(rects);
  }
}
BENCHMARK(BM_UiMakeFlatLayout)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The heap keeps the memory it once had: large blocks come from the heap,
  // not from their own mappings (32 MiB is the most the allocator takes
  // here), and the heap's top is never handed back. Otherwise the first
  // build's time depends on whether the last world's memory went back to
  // the system while the teardown ran untimed: when it did, each build
  // spent about a thousand page faults taking it back, and any change in
  // how memory is laid out moved the ratio.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_UiMakeFlatReconcile", "BM_UiMakeFlatLayout", "50,000 labels reconciled / laid out once", "at most 2"}},
      // The medians of five decide. Each benchmark's five run together: a
      // first build run just after the 50,000-label ones pays for the memory
      // they leave behind, which would make the anchor slower than it is.
      {.print_after = print_make_figures, .default_repetitions = 5, .interleave = false});
}
