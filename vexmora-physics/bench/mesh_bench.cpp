// Triangle-mesh collider on a 100,000-triangle height map: building, ray
// casts and nearest-point queries.
#include <benchmark/benchmark.h>

#include "height_map.hpp"
#include "vexmora_physics/mesh_shape.hpp"

namespace {

using namespace physics_bench;

const HeightMap& terrain() {
  static const HeightMap m = make_height_map();
  return m;
}

const vexmora_physics::MeshShape& mesh() {
  // Built on first use and kept for the whole run, so the ray and nearest-point benchmarks share
  // one mesh. The result is dereferenced unchecked, so the terrain must stay a mesh that the
  // builder accepts.
  static const auto shape = vexmora_physics::build_mesh_shape(terrain().vertices, terrain().indices, {}, {});
  return *shape;
}

void BM_MeshBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto shape = vexmora_physics::build_mesh_shape(terrain().vertices, terrain().indices, {}, {});
    benchmark::DoNotOptimize(shape.get());
  }
  state.counters["triangles"] = static_cast<double>(terrain().indices.size() / 3);
}
BENCHMARK(BM_MeshBuild)->Unit(benchmark::kMillisecond);

void BM_MeshRayCast(benchmark::State& state) {
  const auto rays = make_rays(4096);
  // Fetching the mesh before the loop keeps its construction out of the timing.
  const auto& m = mesh();
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division. It works because 4096 is a power of two, so the
    // ray count and the mask must change together.
    const Ray& r = rays[i++ & 4095];
    hits += m.ray_cast(r.origin, r.dir, r.length).tag == vexmora_physics::RayTag::Hit;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MeshRayCast);

void BM_MeshNearestPoint(benchmark::State& state) {
  const auto points = make_near_points(4096);
  const auto& m = mesh();
  std::size_t i = 0, found = 0;
  // Summing the found flags uses each result, so the query cannot be dropped as dead code, and
  // also gives the share reported below.
  for (auto _ : state) found += vexmora_physics::closest_point_on_mesh(m, points[i++ & 4095]).found;
  state.SetItemsProcessed(state.iterations());
  state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MeshNearestPoint);

}  // namespace
