// The crowd on level F: ms per step (mean of steps 60 to 599) for 100 and
// 1,000 agents walking the query pairs, and ms to add a 1 m box to the mesh
// while it holds 50 others.
#include <benchmark/benchmark.h>

#include <chrono>

#include "../tests/support/crowd.hpp"
#include "vexmora_nav/carve.hpp"

using namespace vexmora_nav;

namespace {

void BM_CrowdStep(benchmark::State& state) {
  static const NavMesh mesh = test_support::level_f_mesh();
  for (auto _ : state) {
    NavAgents crowd = test_support::level_f_crowd(static_cast<std::size_t>(state.range(0)));
    double total = 0;
    for (int i = 0; i < 600; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      crowd.step(&mesh, 1.0f / 60);
      const auto t1 = std::chrono::steady_clock::now();
      if (i >= 60) total += std::chrono::duration<double>(t1 - t0).count();
    }
    state.SetIterationTime(total / 540);
    benchmark::DoNotOptimize(test_support::crowd_hash(crowd));
  }
}
BENCHMARK(BM_CrowdStep)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AddBox(benchmark::State& state) {
  const auto pairs = test_support::level_f_pairs();
  NavMesh mesh = test_support::level_f_mesh();
  for (int i = 1; i <= 50; ++i) mesh.add_obstacle(pairs[i].a, Vec3(1, 1, 1));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint32_t id = mesh.add_obstacle(pairs[0].a, Vec3(1, 1, 1));
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    mesh.remove_obstacle(id);
  }
  state.counters["polys"] = static_cast<double>(mesh.polys.size());
}
BENCHMARK(BM_AddBox)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
