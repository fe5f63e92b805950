// Terrain costs, in one run so they can be compared:
// - the bake of the default planet into its 192-cell volume, against a loop
//   that only samples the field at the same cell centres (the bake should
//   stay within 1.5 times that loop);
// - a 10,000-triangle mesh turned into a distance volume at resolution 128;
// - one tick of 64 queued dig edits of radius 8 on the resident planet.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/editor.hpp"
#include "support/default_planet.hpp"
#include "terrain/terrain_edit.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_field/mesh2sdf.hpp"
#include "vexmora_field/terrain.hpp"
#include "vexmora_field/volume.hpp"
#include "vexmora_script/terrain_queue.hpp"

using namespace vexmora_editor;
using vexmora_field::Vec3;

namespace {

using bench_support::default_planet;

// Fetching the planet before the loop keeps its one-time generation, done on the first call in the
// process, out of the timed bakes.
void BM_BakeDefaultPlanet(benchmark::State& state) {
  const vexmora_field::Field& planet = default_planet();
  for (auto _ : state) {
    auto volume = planet.bake_volume(vexmora_field::kTerrainVolumeBudget);
    benchmark::DoNotOptimize(volume);
  }
}
BENCHMARK(BM_BakeDefaultPlanet)->Unit(benchmark::kMillisecond);

// The baseline for the bake: one bake, made outside the timing, supplies only the grid's shape,
// and the loop then samples the field at those same cells.
void BM_SampleDefaultPlanetAtBakeCells(benchmark::State& state) {
  const vexmora_field::Field& planet = default_planet();
  const auto grid = planet.bake_volume(vexmora_field::kTerrainVolumeBudget);
  if (!grid) std::abort();
  // The box spans twice its half extent, so a half extent of 96 over 192 cells would give cells 1
  // unit wide.
  const Vec3 size = 2.0f * grid->half / Vec3(float(grid->nx), float(grid->ny), float(grid->nz));
  const Vec3 min = grid->centre - grid->half;
  // Sized once up front so the timed loop never allocates; the unchecked writes below rely on the
  // volume holding one distance per cell.
  std::vector<float> out(grid->distances.size());
  for (auto _ : state) {
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < grid->nz; ++k)
      for (std::uint32_t j = 0; j < grid->ny; ++j)
        for (std::uint32_t i = 0; i < grid->nx; ++i)
          out[at++] = planet.sample(min + (Vec3(float(i), float(j), float(k)) + 0.5f) * size);
    // Letting the pointer escape and then clobbering memory makes the stores count as observed;
    // without the pair the compiler could drop the sampling.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SampleDefaultPlanetAtBakeCells)->Unit(benchmark::kMillisecond);

void BM_MeshToSdf10000Triangles(benchmark::State& state) {
  // A sphere of 100 segments and 51 rings: 100 * 50 * 2 = 10,000 triangles.
  std::vector<Vec3> positions;
  std::vector<std::uint32_t> indices;
  const int seg = 100, rings = 51;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < seg; ++s) {
      // Dividing by rings - 1 puts the first and last rings on the poles, while phi divides by seg
      // so that the seam column is not stored twice.
      const float theta = 3.14159265f * float(r) / float(rings - 1);
      const float phi = 6.2831853f * float(s) / float(seg);
      positions.emplace_back(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
    }
  for (int r = 0; r + 1 < rings; ++r)
    for (int s = 0; s < seg; ++s) {
      // The modulo closes each ring: at s = 99 the next column is 0, so the last quad joins the
      // first.
      const auto a = std::uint32_t(r * seg + s), b = std::uint32_t(r * seg + (s + 1) % seg);
      const auto c = std::uint32_t((r + 1) * seg + s), d = std::uint32_t((r + 1) * seg + (s + 1) % seg);
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  for (auto _ : state) {
    auto volume = vexmora_field::mesh_to_sdf(positions, indices, 128);
    benchmark::DoNotOptimize(volume);
  }
  state.counters["triangles"] = double(indices.size() / 3);
}
BENCHMARK(BM_MeshToSdf10000Triangles)->Unit(benchmark::kMillisecond);

void BM_Apply64DigsOfRadius8(benchmark::State& state) {
  app::EditorInit init;
  init.project_dir = "/nonexistent-terrain-bench";
  auto e = std::make_unique<app::Editor>(std::move(init));
  e->app.console.echo = false;
  const auto node = e->world.entities.spawn();
  e->world.entities.insert(node, vexmora_core::ecs::Transform{});
  e->world.entities.insert(node, vexmora_core::matter::Matter{vexmora_core::matter::Matter::Terrain{1}});
  for (auto _ : state) {
    // Rebuilding the planet and filling the queue stay untimed; only apply_terrain_edits is
    // measured.
    state.PauseTiming();
    // Each iteration must start from an undug planet, since the previous one's digs changed the
    // resident volume.
    e->terrain.resident_terrains.clear();
    e->terrain.resident_terrains.emplace(node.to_bits(), terrain::build_terrain_volume(default_planet()));
    {
      // The inner block ends this mutable borrow before the edits are applied.
      auto queues = e->script.terrain->borrow_mut();
      for (int i = 0; i < 64; ++i) {
        vexmora_script::TerrainEdit edit;
        edit.kind = static_cast<std::uint8_t>(vexmora_script::TerrainEditKind::Lower);
        // Spreads the digs evenly round a circle of radius 120: i = 16 lands at about (0, 0, 120).
        // Neighbours are about 11.8 units apart, so digs of radius 8 overlap.
        const double a = 6.2831853 * i / 64.0;
        edit.position = vexmora_core::math::DVec3(120.0 * std::cos(a), 0.0, 120.0 * std::sin(a));
        edit.radius = 8.0f;
        vexmora_script::queue_terrain_edit(*queues, edit);
      }
      // Stops yields from piling up across iterations.
      queues->yields.clear();
    }
    state.ResumeTiming();
    terrain::apply_terrain_edits(*e);
  }
}
BENCHMARK(BM_Apply64DigsOfRadius8)->Unit(benchmark::kMillisecond);

}  // namespace
