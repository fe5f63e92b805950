// find_nav_path on level F: 1,000 point pairs, search distance 2.
#include <benchmark/benchmark.h>

#include "../tests/support/level_f.hpp"
#include "vexmora_nav/path.hpp"

using namespace vexmora_nav;

// Times one pass over all pairs per iteration, while the item rate counts single queries. The
// index and adjacency calls come before the loop, so whatever a first call costs stays out of the
// timing.
static void BM_FindNavPath(benchmark::State& state) {
  const NavMesh mesh = test_support::level_f_mesh();
  const auto pairs = test_support::level_f_pairs();
  const NavQueryFilter all;
  (void)mesh.poly_index();
  (void)mesh.link_adjacency();
  std::size_t corners = 0;
  for (auto _ : state) {
    for (const auto& p : pairs) {
      auto path = find_nav_path(mesh, p.a, p.b, 2.0f, all);
      // A pair without a path adds no corners but still counts as an item.
      corners += path ? path->corners.size() : 0;
      benchmark::DoNotOptimize(path);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs.size()));
  state.counters["polys"] = static_cast<double>(mesh.polys.size());
  benchmark::DoNotOptimize(corners);
}
BENCHMARK(BM_FindNavPath)->Unit(benchmark::kMillisecond);
