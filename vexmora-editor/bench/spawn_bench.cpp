// 1,000 script spawns of a cached 10-node prefab against building the same
// node list 1,000 times with the scene builder alone (the anchor), in the
// same run: once the prefab is cached a spawn costs little more than making
// its entities. Prints the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "play/spawn.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/nodes_text.hpp"
#include "vx_bench/scratch.hpp"

using namespace vexmora_editor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSpawns = 1000;

std::string ten_node_prefab() {
  std::string text =
      "[(name: \"Root\", matter: Primitive(shape: Cube, color: (0.9, 0.1, 0.1)), tags: [\"crate\"])";
  for (int i = 1; i < 10; ++i)
    text += ", (name: \"Part" + std::to_string(i) + "\", transform: (translation: (" + std::to_string(i) +
            ".0, 0.5, 0.0)), matter: Primitive(shape: Sphere, color: (0.1, 0.2, 0.9)), parent: Some(0))";
  return text + "]";
}

void BM_SpawnVersusSceneNodes(benchmark::State& state) {
  // The project is a scratch folder held as a root: the prefab is read
  // beneath it.
  const vx_bench::Scratch scratch("spawn-bench");
  const std::filesystem::path& dir = scratch.path();
  std::filesystem::create_directories(dir / "prefabs");
  std::ofstream(dir / "prefabs" / "crate.prefab.ron") << ten_node_prefab();
  {
    app::Editor editor{app::EditorInit{"bench", dir}};
    editor.app.console.echo = false;
    const auto nodes = vexmora_scene::read_node_list_text(ten_node_prefab());
    if (!nodes || nodes->size() != 10) {
      state.SkipWithError("the prefab did not read");
      return;
    }
    auto one_spawn = [] {
      vexmora_script::SpawnRequest r;
      r.prefab = "crate";
      r.position = vexmora_core::math::DVec3{1, 2, 3};
      return r;
    };
    play::spawn_for_script(editor, {one_spawn()}, {});  // fills the cache
    const auto* names = editor.world.entities.column<vexmora_core::matter::Name>();
    if (names == nullptr || names->size() != 10u) {
      state.SkipWithError("the prefab did not spawn its ten nodes");
      return;
    }

    // The fastest round of each: on a shared machine the slow rounds measure
    // the neighbours, not the code.
    double spawn_s = 1e9, nodes_s = 1e9;
    for (auto _ : state) {
      editor.world.entities = vexmora_core::ecs::World{};
      auto t0 = Clock::now();
      for (int i = 0; i < kSpawns; ++i) play::spawn_for_script(editor, {one_spawn()}, {});
      spawn_s = std::min(spawn_s, std::chrono::duration<double>(Clock::now() - t0).count());
      const auto* spawned = editor.world.entities.column<vexmora_core::matter::Name>();
      if (spawned == nullptr || spawned->size() != 10u * kSpawns) {
        state.SkipWithError("a spawn did not make its ten nodes");
        break;
      }

      vexmora_core::ecs::World world;
      auto t1 = Clock::now();
      for (int i = 0; i < kSpawns; ++i)
        benchmark::DoNotOptimize(vexmora_scene::spawn_scene_nodes(*nodes, world));
      nodes_s = std::min(nodes_s, std::chrono::duration<double>(Clock::now() - t1).count());
    }
    state.counters["spawns_ms"] = spawn_s * 1e3;
    state.counters["scene_nodes_ms"] = nodes_s * 1e3;
    state.counters["ratio"] = spawn_s / nodes_s;
    std::printf("1000 cached spawns / 1000 spawn_scene_nodes = %.3f (limit 1.3)\n", spawn_s / nodes_s);
  }
}
BENCHMARK(BM_SpawnVersusSceneNodes)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
