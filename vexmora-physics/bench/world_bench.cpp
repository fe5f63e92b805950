// The physics world: building it from 10,000 bodies, rebuilding the static
// grid over 10,000 boxes and querying it with 100,000 spheres.
#include <benchmark/benchmark.h>

#include "grid_boxes.hpp"
#include "vexmora_core/matter.hpp"

namespace {

using namespace physics_bench;
namespace matter = vexmora_core::matter;

void BM_BuildWorld_10000Bodies(benchmark::State& state) {
  vexmora_physics::World store;
  for (int i = 0; i < 10000; ++i) {
    const auto e = store.spawn();
    vexmora_core::ecs::Transform t;
    // Bodies stand one unit apart on a 100 by 100 sheet in x and y; body 250 is at (50, 2, 0).
    t.position = DVec3(i % 100, i / 100, 0);
    store.insert(e, t);
    matter::RigidBody rb;
    rb.shape = static_cast<std::uint8_t>(i % 3);
    store.insert(e, rb);
  }
  for (auto _ : state) {
    // The store is filled once outside the loop and only read here, so each pass builds from the
    // same input.
    auto w = vexmora_physics::build_physics_world(store, {}, {}, DVec3(0), vexmora_core::layers::default_layer_table());
    benchmark::DoNotOptimize(w.bodies.data());
  }
}
BENCHMARK(BM_BuildWorld_10000Bodies)->Unit(benchmark::kMillisecond);

void BM_RebuildGrid_10000Boxes(benchmark::State& state) {
  auto w = world_with_boxes(make_boxes());
  for (auto _ : state) {
    // The fingerprint has to be cleared in every iteration, since a rebuild over unchanged boxes
    // could otherwise skip the work being measured.
    w.grid_fingerprint = 0;  // force a full pass
    vexmora_physics::rebuild_static_grid(w);
  }
}
BENCHMARK(BM_RebuildGrid_10000Boxes)->Unit(benchmark::kMillisecond);

// Runs 100,000 queries through `query` (one of the grid queries) into one list.
template <auto query>
void grid_queries(benchmark::State& state) {
  auto w = world_with_boxes(make_boxes());
  // The grid must exist before the first query, and building it here leaves it out of the timing.
  vexmora_physics::rebuild_static_grid(w);
  const auto queries = make_queries();
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    std::size_t found = 0;
    for (const GridQuery& q : queries) {
      // Clearing keeps the capacity, so the list soon stops allocating, and it makes out.size()
      // count this query's results alone.
      out.clear();
      query(w, q.centre, q.radius, out);
      found += out.size();
    }
    benchmark::DoNotOptimize(found);
  }
  // One iteration runs the whole query list, so the reported rate is queries per second, not
  // passes per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries.size()));
}

void BM_GridQueries_100000(benchmark::State& state) { grid_queries<&vexmora_physics::grid_query_sphere>(state); }
BENCHMARK(BM_GridQueries_100000)->Unit(benchmark::kMillisecond);

void BM_GridOverlapQueries_100000(benchmark::State& state) { grid_queries<&vexmora_physics::grid_query_overlaps>(state); }
BENCHMARK(BM_GridOverlapQueries_100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
