// The per-frame map rebuild of one changed 10,000-face mesh (a sphere of 100
// sides and 100 rings) on the no-op GPU device, in milliseconds: triangulation,
// renderer data and the slot writes into the slot it already holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/editor.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_map/solids.hpp"
#include "vexmora_render/device.hpp"
#include "support/noop_editor.hpp"
#include "world/map_edit.hpp"

using namespace vexmora_editor;
namespace vr = vexmora_render;

namespace {
void BM_RebuildOneChangedMesh(benchmark::State& state) {
  auto [e, node] = bench_support::noop_editor("/nonexistent-map-bench",
                                             vexmora_core::matter::Matter(vexmora_core::matter::Matter::MapMesh{1}));
  vexmora_scene::MapShapeSpec spec;
  spec.kind = vexmora_scene::ShapeKind::Sphere;
  spec.sides = 100;
  spec.rings = 100;
  world::MapTables& t = world::map_tables(*e);
  t.map_meshes[1] = vexmora_map::build_primitive_mesh(spec);
  if (t.map_meshes[1].faces.size() != 10000) std::abort();
  t.map_dirty.insert(1);
  world::rebuild_map_meshes(*e);  // the first upload allocates the slot

  double total = 0.0;
  for (auto _ : state) {
    t.map_dirty.insert(1);
    const auto t0 = std::chrono::steady_clock::now();
    world::rebuild_map_meshes(*e);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double ms = 1e3 * total / static_cast<double>(state.iterations());
  state.counters["rebuild_ms"] = ms;
  std::printf("rebuild_map_meshes of one changed 10,000-face mesh: %.3f ms\n", ms);
}
BENCHMARK(BM_RebuildOneChangedMesh)->Unit(benchmark::kMillisecond)->MinTime(1.0);
}  // namespace
