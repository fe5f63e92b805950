// bake_navmesh of level B: 133,472 triangles, cell 0.3.
#include <benchmark/benchmark.h>

#include "../tests/support/level_b.hpp"
#include "vexmora_nav/mesh.hpp"

using namespace vexmora_nav;

// Bakes level B once per iteration, with the triangles and settings prepared outside the timed
// loop. The polygon count, link count and total area come from the last bake and are reported as
// counters. A bake that gives nothing ends the run with an error.
static void BM_BakeLevelB(benchmark::State& state) {
  const auto tris = test_support::level_b_triangles();
  const auto settings = test_support::level_b_settings();
  std::size_t polys = 0, links = 0;
  float area = 0;
  for (auto _ : state) {
    auto r = bake_navmesh(tris, settings, {}, {});
    if (!r) {
      state.SkipWithError("level B baked to nothing");
      return;
    }
    polys = r->mesh.polys.size();
    links = r->mesh.links.size();
    area = r->mesh.coverage().total_area;
    benchmark::DoNotOptimize(r);
  }
  state.counters["polys"] = static_cast<double>(polys);
  state.counters["links"] = static_cast<double>(links);
  state.counters["total_area"] = area;
}
BENCHMARK(BM_BakeLevelB)->Unit(benchmark::kMillisecond);
