// Milliseconds per tick (the mean of ticks 60 to 600) for piles of one-box
// assemblies on a floor, and scene rays per second into a 100,000-triangle
// mesh with 1,000 body proxies.
#include <benchmark/benchmark.h>

#include "pile_scene.hpp"

namespace {

using namespace physics_bench;

void BM_PileTick(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(pile_seconds_per_tick(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_PileTick)->Arg(200)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SceneRays(benchmark::State& state) {
  const HeightMap map = make_height_map();
  const RayScene scene = ray_scene(map);
  const std::vector<Ray> rays = make_rays(4096);
  std::size_t i = 0, hits = 0;
  for (auto _ : state) hits += scene_ray(scene, rays[i++ & 4095]) ? 1 : 0;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SceneRays);

}  // namespace

BENCHMARK_MAIN();
