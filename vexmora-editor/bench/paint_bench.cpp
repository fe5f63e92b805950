// Paint on the no-op GPU device: carrying a node's vertex paint over a
// 10,000-face map mesh (a sphere of 100 sides and 100 rings) after one face
// is deleted, against triangulating that mesh alone; and the atlas layout of
// a 20,000-triangle part, in milliseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "app/editor.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_map/solids.hpp"
#include "vexmora_map/triangulate.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"
#include "support/noop_editor.hpp"
#include "vx_bench/ratios.hpp"
#include "world/map_edit.hpp"
#include "world/map_paint.hpp"
#include "world/paint_mesh.hpp"

using namespace vexmora_editor;
namespace vr = vexmora_render;
namespace m = vexmora_core::matter;

namespace {

// 100 sides times 100 rings must give 10,000 faces; any other count aborts, since the erase at
// index 5000 and the stated mesh size rest on it.
vexmora_scene::MapMesh sphere_mesh() {
  vexmora_scene::MapShapeSpec spec;
  spec.kind = vexmora_scene::ShapeKind::Sphere;
  spec.sides = 100;
  spec.rings = 100;
  auto mesh = vexmora_map::build_primitive_mesh(spec);
  if (mesh.faces.size() != 10000) std::abort();
  return mesh;
}

// Leaves 9,999 faces: those before index 5000 keep their index and each later one moves down by
// one, so old and new faces no longer line up by position.
vexmora_scene::MapMesh one_face_less() {
  auto mesh = sphere_mesh();
  mesh.faces.erase(mesh.faces.begin() + 5000);
  return mesh;
}

// The anchor: it triangulates the same mesh that BM_CarryMapPaint puts in the map tables, built
// once outside the timed loop.
void BM_TriangulateMesh(benchmark::State& state) {
  const auto mesh = one_face_less();
  for (auto _ : state) benchmark::DoNotOptimize(vexmora_map::triangulate_polygon(mesh));
}
BENCHMARK(BM_TriangulateMesh)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_CarryMapPaint(benchmark::State& state) {
  // Id 1 ties the setup together: the node's map mesh, its vertex paint and the table entries
  // filled below all use it.
  auto [e, node] = bench_support::noop_editor("/nonexistent-paint-bench", m::Matter(m::Matter::MapMesh{1}));
  e->world.entities.insert(node.index, node.generation, m::VertexPaint{1});

  // The painted full sphere and the keys of its last rebuild.
  const auto full = sphere_mesh();
  const auto full_parts = vexmora_map::triangulate_polygon(full);
  const auto full_keys = world::map_paint_signature(full, full_parts);
  world::PaintTables& paint = world::paint_tables(*e);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;
  for (const auto& p : full_parts) {
    std::vector<std::uint32_t> colors(p.positions.size());
    // Colors differ within a part, as the vertex index fills the bits under the top byte: vertex 5
    // gets 0xFF000005.
    for (std::size_t i = 0; i < colors.size(); ++i) colors[i] = 0xFF000000u | std::uint32_t(i);
    regions.emplace_back(vr::alloc_vertex_paint(*e->window.raster, *e->window.gpu, colors), colors.size());
  }
  // Size of the paint store with just the full sphere's regions in it; each pass cuts back to
  // this, so paint added by one carry does not pile up into the next.
  const std::size_t store = e->window.raster->vpaint.size();
  world::MapTables& maps = world::map_tables(*e);
  maps.map_meshes[1] = one_face_less();

  for (auto _ : state) {
    // Each pass must start from the full sphere's keys and regions with mesh 1 marked as rebuilt,
    // or later passes would time a carry from already carried state. The reset stays off the
    // clock.
    state.PauseTiming();
    paint.map_paint_signatures[1] = full_keys;
    paint.vertex_paint_regions[1] = regions;
    e->window.raster->vpaint.resize(store);
    maps.map_rebuilt.insert(1);
    state.ResumeTiming();
    world::carry_map_paint(*e);
  }
  // No reset follows the last pass, so unchanged regions mean that the carry did nothing and its
  // time is void.
  if (paint.vertex_paint_regions[1] == regions) std::abort();  // the paint moved
}
BENCHMARK(BM_CarryMapPaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_AtlasLayout(benchmark::State& state) {
  // A 100 x 100 grid of cells, two triangles each, of varying sizes.
  world::PaintMeshPart part;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      // Sides run from 0.5 to 1.4, under the spacing of 2, so cells never touch. For x = 3, y = 2:
      // 47 % 10 = 7, giving 1.2.
      const float s = 0.5f + float((x * 7 + y * 13) % 10) / 10.0f;
      const float px = float(x) * 2.0f, py = float(y) * 2.0f;
      const float corners[4][2] = {{px, py}, {px + s, py}, {px + s, py + s}, {px, py + s}};
      // Taken before the four corners are added, so the indices point at this cell's own vertices:
      // base 4 gives 4, 5, 6 and 4, 6, 7.
      const std::uint32_t base = std::uint32_t(part.vertices.size());
      for (const auto& c : corners) part.vertices.push_back(vr::MeshVertex{{c[0], c[1], 0}, {0, 0, 1}, {0, 0}});
      for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) part.indices.push_back(base + i);
    }
  if (part.indices.size() != 60000) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(world::layout_paint_atlas(part));
}
BENCHMARK(BM_AtlasLayout)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

// The atlas layout has no anchor, so it is left out of the ratio pair and printed afterwards, with
// nanoseconds divided by 1e6 to give milliseconds.
int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_CarryMapPaint", "BM_TriangulateMesh",
        "carry_map_paint after one face is deleted / triangulate_polygon of that mesh", "at most 2.5"}},
      {.print_after = [](const vx_bench::RatioReporter& r) {
        std::printf("build_paint_atlas of a 20,000-triangle part: %.3f ms\n", r.nanoseconds("BM_AtlasLayout") / 1e6);
      }});
}
