// Taking the snapshot of a 10,000-node world (primitives with materials,
// scripts and parents) against instantiating the same document into a fresh
// world, in the same run: the snapshot should cost no more than the load.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/snapshot.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using namespace vexmora_scene;

constexpr std::size_t kSnapshotNodes = 10'000;

const SceneDoc& snapshot_scene() {
  static const SceneDoc scene = [] {
    SceneDoc s;
    s.name = "bench";
    s.nodes.reserve(kSnapshotNodes);
    for (std::size_t i = 0; i < kSnapshotNodes; ++i) {
      NodeDoc n;
      n.name = "node " + std::to_string(i);
      n.transform.translation = {static_cast<double>(i), 1.0, -2.0};
      n.matter = matter_doc::Primitive{};
      n.material = MaterialDoc{};
      n.scripts.push_back(ScriptDoc{"spin", true, {{"speed", 1.5f}}, {}, {}});
      n.id = static_cast<std::uint32_t>(i + 1);
      if (i > 0) n.parent_id = static_cast<std::uint32_t>(i / 2 + 1);
      s.nodes.push_back(std::move(n));
    }
    return s;
  }();
  return scene;
}

void BM_SnapshotWorld(benchmark::State& state) {
  World world;
  instantiate_scene(snapshot_scene(), world);
  for (auto _ : state) {
    SceneDoc doc = snapshot_world_docs(world);
    benchmark::DoNotOptimize(doc.nodes.data());
    state.PauseTiming();
    { SceneDoc gone = std::move(doc); }  // freeing the document is not timed
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(kSnapshotNodes) * state.iterations());
}
BENCHMARK(BM_SnapshotWorld)->Unit(benchmark::kMillisecond);

void BM_InstantiateAnchor(benchmark::State& state) {
  const SceneDoc& scene = snapshot_scene();
  for (auto _ : state) {
    World world;
    instantiate_scene(scene, world);
    benchmark::DoNotOptimize(world.changes());
    state.PauseTiming();
    { World gone = std::move(world); }  // tear-down is not timed
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(kSnapshotNodes) * state.iterations());
}
BENCHMARK(BM_InstantiateAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_SnapshotWorld", "BM_InstantiateAnchor", "snapshot / instantiate_scene", "at most 1.0"}});
}
