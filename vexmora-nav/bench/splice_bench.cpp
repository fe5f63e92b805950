// splice_nav_region of a freshly baked 10 × 10 m region into level B's mesh,
// against re-carving the same mesh with one 10 × 10 m obstacle (which every
// splice ends with). Both report µs per call.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "../tests/support/level_b.hpp"
#include "vexmora_nav/carve.hpp"
#include "vexmora_nav/splice.hpp"

using namespace vexmora_nav;

namespace {

const Vec3 kBoxCentre(50, 0, 50);
const Vec3 kBoxSize(10, 12, 10);

struct SpliceLevel {
  NavMesh level;
  NavMesh region;
};

const SpliceLevel& splice_level() {
  static const SpliceLevel built = [] {
    const auto tris = test_support::level_b_triangles();
    const auto settings = test_support::level_b_settings();
    SpliceLevel s;
    s.level = bake_navmesh(tris, settings, {}, {})->mesh;
    // The region bake sees the level's triangles near the box, a cell beyond it.
    const float reach = kBoxSize.x / 2 + settings.cell_size;
    std::vector<NavTriangle> near;
    for (const NavTriangle& t : tris) {
      float lo_x = t[0].x, hi_x = t[0].x, lo_z = t[0].z, hi_z = t[0].z;
      for (const Vec3& v : t) {
        lo_x = std::min(lo_x, v.x), hi_x = std::max(hi_x, v.x);
        lo_z = std::min(lo_z, v.z), hi_z = std::max(hi_z, v.z);
      }
      if (hi_x > kBoxCentre.x - reach && lo_x < kBoxCentre.x + reach && hi_z > kBoxCentre.z - reach &&
          lo_z < kBoxCentre.z + reach)
        near.push_back(t);
    }
    s.region = bake_navmesh(near, settings, {}, {})->mesh;
    s.region.anchor = s.level.anchor;
    return s;
  }();
  return built;
}

}  // namespace

static void BM_SpliceRegion(benchmark::State& state) {
  const SpliceLevel& s = splice_level();
  NavMesh level = s.level;
  std::uint64_t polys = 0;
  for (auto _ : state) {
    polys = splice_nav_region(level, kBoxCentre, kBoxSize, s.region).value_or(0);
    benchmark::DoNotOptimize(level.polys.data());
  }
  state.counters["polys"] = static_cast<double>(polys);
  state.counters["region_polys"] = static_cast<double>(s.region.polys.size());
}
BENCHMARK(BM_SpliceRegion)->Unit(benchmark::kMicrosecond);

static void BM_CarveOneObstacle(benchmark::State& state) {
  NavMesh level = splice_level().level;
  level.add_obstacle(kBoxCentre, kBoxSize);
  for (auto _ : state) {
    carve_nav_obstacle(level);
    benchmark::DoNotOptimize(level.polys.data());
  }
  state.counters["polys"] = static_cast<double>(level.polys.size());
}
BENCHMARK(BM_CarveOneObstacle)->Unit(benchmark::kMicrosecond);
