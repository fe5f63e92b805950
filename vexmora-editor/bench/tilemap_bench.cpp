// The tile-map step on the no-op GPU device: over an unchanged 1024 x 1024
// map it costs about one pass of the signature's hash over the cells (three
// cells in eight are filled, so that the map's meshes fit the tile maps'
// share: every cell is still hashed, filled or not); and the
// CPU half of rebuilding a 256 x 256 map of animated tiles (animation, page
// lists, meshes) against the mesh builder alone on the same cells.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/editor.hpp"
#include "support/noop_editor.hpp"
#include "vexmora_core/hash.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_tiles/grid.hpp"
#include "vx_bench/ratios.hpp"
#include "world/tilemap_meshes.hpp"

using namespace vexmora_editor;
using vexmora_core::matter::Matter;

namespace {
constexpr std::uint32_t kBig = 1024, kSmall = 256;

// Cells cycling through a 16 x 16 sheet, every one drawn.
std::vector<std::uint32_t> cells(std::uint32_t side) {
  std::vector<std::uint32_t> out(std::size_t{side} * side);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(i % 256);
  return out;
}

// The same, with only three cells of every eight filled: a 1024 x 1024 map
// filled whole would need 304 MiB of meshes, past the tile maps' share.
std::vector<std::uint32_t> sparse_cells(std::uint32_t side) {
  std::vector<std::uint32_t> out = cells(side);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i % 8 >= 3) out[i] = vexmora_tiles::kEmptyTile;
  return out;
}

void BM_UnchangedMapStep(benchmark::State& state) {
  auto [e, node] = bench_support::noop_editor("/nonexistent-tilemap-bench",
                                              Matter(Matter::Tilemap{kBig, kBig, 1.0f, sparse_cells(kBig), ""}));
  vexmora_core::material::Material m;
  m.sheet_cols = 16;
  m.sheet_rows = 16;
  e->world.entities.insert(node.index, node.generation, m);
  world::update_tilemap_meshes(*e);  // the first frame builds the mesh
  if (world::tilemap_meshes(*e).meshes.at(node.to_bits()).pieces.size() != 1) state.SkipWithError("no mesh");
  const std::uint64_t serial = e->window.raster->content_serial;
  for (auto _ : state) world::update_tilemap_meshes(*e);
  if (e->window.raster->content_serial != serial) state.SkipWithError("an unchanged map was written");
}
BENCHMARK(BM_UnchangedMapStep)->Unit(benchmark::kMillisecond);

void BM_HashOfTheCells(benchmark::State& state) {
  const std::vector<std::uint32_t> data = sparse_cells(kBig);
  for (auto _ : state) {
    const auto bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    benchmark::DoNotOptimize(vexmora_core::hash::siphash13({bytes, data.size() * sizeof(std::uint32_t)}));
  }
}
BENCHMARK(BM_HashOfTheCells)->Unit(benchmark::kMillisecond);

// Every tile of the sheet steps through two frames at 8 steps a second; the
// clock stands at a step that shows a frame.
vexmora_tiles::TileSet animated_sheet() {
  vexmora_tiles::TileSet set;
  set.texture = "sheet.png";
  set.sheet_cols = 16;
  set.sheet_rows = 16;
  for (std::uint32_t id = 0; id < 256; ++id) {
    vexmora_tiles::TileInfo info;
    info.frames = {(id + 1) % 256, (id + 2) % 256};
    info.anim_fps = 8.0f;
    set.tiles.emplace(id, info);
  }
  return set;
}

void BM_AnimatedRebuildCpuHalf(benchmark::State& state) {
  const vexmora_tiles::TileSet set = animated_sheet();
  const Matter::Tilemap map{kSmall, kSmall, 1.0f, cells(kSmall), "tilesets/t.tileset.ron"};
  const std::vector<world::TilemapPage> pages = world::tilemap_pages({}, &set);
  const std::vector<vexmora_core::math::Vec2> texels(pages.size(), vexmora_core::math::Vec2(1.0f / 256.0f));
  for (auto _ : state) {
    auto meshes = world::tilemap_page_meshes(map, &set, pages, texels, 0.125f);
    benchmark::DoNotOptimize(meshes.data());
  }
}
BENCHMARK(BM_AnimatedRebuildCpuHalf)->Unit(benchmark::kMillisecond);

void BM_MeshBuilderAlone(benchmark::State& state) {
  const std::vector<std::uint32_t> data = cells(kSmall);
  for (auto _ : state) {
    auto mesh = vexmora_render::make_tilemap_mesh(kSmall, kSmall, 1.0f, 16, 16,
                                                  vexmora_core::math::Vec2(1.0f / 256.0f), data);
    benchmark::DoNotOptimize(mesh.vertices.data());
  }
}
BENCHMARK(BM_MeshBuilderAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_UnchangedMapStep", "BM_HashOfTheCells",
        "step over an unchanged 1024 x 1024 map / one hash of its cells", "at most 1.5"},
       {"BM_AnimatedRebuildCpuHalf", "BM_MeshBuilderAlone",
        "CPU half of an animated 256 x 256 rebuild / the mesh builder alone", "at most 1.3"}});
}
