// Instantiating a generated scene of 100,000 nodes into a fresh World: node
// components, parent links by id and by position, the scene-wide entities.
// Reports nodes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vexmora_scene/instantiate.hpp"

namespace {

using namespace vexmora_scene;

constexpr std::size_t kNodes = 100'000;

// The scene is built once, on the first call, and shared afterwards. The benchmark calls this
// before its loop, so the building is not timed.
const SceneDoc& generated_scene() {
  static const SceneDoc scene = [] {
    SceneDoc s;
    s.name = "bench";
    s.nodes.reserve(kNodes);
    for (std::size_t i = 0; i < kNodes; ++i) {
      NodeDoc n;
      n.name = "node " + std::to_string(i);
      n.transform.translation = {static_cast<double>(i), 1.0, -2.0};
      switch (i % 4) {
        case 0: n.matter = matter_doc::Primitive{}; break;
        case 1: n.matter = matter_doc::Mesh{"models/crate.glb"}; break;
        case 2: n.matter = matter_doc::PointLight{}; break;
        default: break;  // Empty
      }
      n.id = static_cast<std::uint32_t>(i);
      if (i > 0) {
        // Ids equal positions, so both kinds of link follow the same rule: node 7 names parent 3
        // by id, node 6 names parent 3 by position. i / 2 is below i for every i above 0, so a
        // parent precedes its children and no cycle can arise.
        if (i % 2) {
          n.parent_id = static_cast<std::uint32_t>(i / 2);
        } else {
          n.parent = i / 2;
        }
      }
      if (i % 8 == 0) n.scripts.push_back(ScriptDoc{"spin", true, {{"speed", 1.5f}}, {}, {}});
      if (i % 3 == 0) n.extras.edit().tags = {"prop", "level1"};
      if (i % 5 == 0) n.material = MaterialDoc{};
      s.nodes.push_back(std::move(n));
    }
    return s;
  }();
  return scene;
}

void BM_InstantiateScene(benchmark::State& state) {
  const SceneDoc& scene = generated_scene();
  for (auto _ : state) {
    World world;
    instantiate_scene(scene, world);
    benchmark::DoNotOptimize(world.changes());
    // The world is moved into an inner scope so that its destructor runs while the clock is
    // stopped; left alone, it would be destroyed at the end of the timed loop body.
    state.PauseTiming();
    { World gone = std::move(world); }  // tear-down is not timed
    state.ResumeTiming();
  }
  // kIsRate divides the total by the elapsed time: 10 iterations in 0.5 s give 2,000,000 nodes per
  // second.
  state.counters["nodes_per_second"] =
      benchmark::Counter(static_cast<double>(kNodes) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InstantiateScene)->Unit(benchmark::kMillisecond);

}  // namespace
