// Scatter props, each against its anchor in the same run (median CPU times):
// - the draw records of 50,000 resident props of one part, half of them
//   beyond the outer range, against a bare loop filling as many mesh items
//   with `make_raster_instance` of precomputed matrices; goal at most 1.5 x.
// - placing and seating one cell of 4,096 attempts over a flat terrain,
//   against `scatter_place` plus one bare `Field::raycast` per prop; goal at
//   most 1.2 x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/editor.hpp"
#include "glm/gtc/matrix_transform.hpp"
#include "play/scatter_stream.hpp"
#include "render/scatter_draw.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_core/matter.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace {

using namespace vexmora_editor;
namespace sc = vexmora_core::scatter;
namespace vr = vexmora_render;
using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;

constexpr int kProps = 50000;
constexpr double kRange = 100.0;

struct DrawScene {
  world::ScatterLayerView view;
  std::vector<render::ScatterDrawLayer> layers;
  world::ScatterCellCache cache;
  vr::Frustum frustum;
  std::vector<Mat4> matrices;  // of the props in range
  std::vector<vr::MeshDrawItem> out;

  DrawScene() {
    view.id = 1;
    view.levels = {{"rock", static_cast<float>(kRange)}};
    render::ScatterDrawLevel level;
    level.distance = kRange;
    level.parts.push_back({.mesh = 3});
    level.extent = 0.6f;
    layers.push_back({&view, {level}});
    // 500 cells of 100 props on rings about the camera: even ones within
    // the range, odd ones beyond it.
    for (int c = 0; c < kProps / 100; ++c) {
      auto& props = cache[{1, {c, 0}}];
      for (int k = 0; k < 100; ++k) {
        const int i = c * 100 + k;
        const double angle = 0.001 * i;
        const double r = (i % 2 == 0) ? 10.0 + 80.0 * (i % 97) / 97.0 : 120.0 + (i % 53);
        sc::ScatterInstance p;
        p.id = static_cast<std::uint64_t>(i);
        p.position = DVec3(r * std::cos(angle), 0.0, r * std::sin(angle));
        p.yaw = static_cast<float>(angle);
        p.scale = 1.0f;
        props.push_back(p);
        if (r <= kRange) matrices.push_back(glm::translate(Mat4(1.0f), Vec3(p.position)));
      }
    }
    frustum = vr::frustum_from_view_proj(glm::orthoRH_ZO(-200.0f, 200.0f, -200.0f, 200.0f, -200.0f, 200.0f));
    out.reserve(kProps);
  }
};

DrawScene& draw_scene() {
  static DrawScene s;
  return s;
}

void BM_ScatterRecords(benchmark::State& state) {
  DrawScene& s = draw_scene();
  for (auto _ : state) {
    s.out.clear();
    render::scatter_mesh_items(s.layers, s.cache, DVec3(0.0), &s.frustum, s.out);
    if (s.out.size() != s.matrices.size()) state.SkipWithError("not every prop in range was drawn");
    benchmark::DoNotOptimize(s.out.data());
  }
}
BENCHMARK(BM_ScatterRecords)->Unit(benchmark::kMicrosecond);

void BM_BareMeshItems(benchmark::State& state) {
  DrawScene& s = draw_scene();
  const vr::InstanceParams params;
  for (auto _ : state) {
    s.out.clear();
    for (const Mat4& m : s.matrices) s.out.push_back({std::nullopt, 3, vr::make_raster_instance(m, params)});
    benchmark::DoNotOptimize(s.out.data());
  }
}
BENCHMARK(BM_BareMeshItems)->Unit(benchmark::kMicrosecond);

struct SeatScene {
  // The project is an empty scratch folder of this run's own, held as a
  // root; the editor goes before it.
  vx_bench::Scratch scratch{"scatter-bench"};
  app::Editor editor{app::EditorInit{"bench", scratch.path()}};
  std::vector<world::ScatterLayerView> layers;
  world::ScatterCellCache cache;
  const vexmora_field::Field* field = nullptr;

  SeatScene() {
    editor.app.console.echo = false;
    auto& w = editor.world.entities;
    const auto e = w.spawn();
    w.insert(e, vexmora_core::ecs::Transform{});
    w.insert(e, vexmora_core::matter::Matter{vexmora_core::matter::Matter::Terrain{1}});
    vexmora_field::Field f(1.0f);
    f.fill_box(Vec3(-40.0f, -6.0f, -40.0f), Vec3(40.0f, 0.0f, 40.0f), Vec3(0.5f));
    auto [it, fresh] = editor.terrain.resident_terrains.insert_or_assign(
        e.to_bits(), terrain::build_terrain_volume(std::move(f)));
    field = &it->second.field;
    world::ScatterLayerView v;
    v.id = 1;
    v.layer.half_x = v.layer.half_z = 32.0;
    v.layer.chunk = 32.0;
    v.layer.per_chunk = 4096;
    v.layer.seed = 7;
    // The viewer stands over the one cell, whose range reaches no other.
    v.levels = {{"rock", 1.0f}};
    layers.push_back(v);
  }
};

SeatScene& seat_scene() {
  static SeatScene s;
  return s;
}

void BM_PlaceAndSeatCell(benchmark::State& state) {
  SeatScene& s = seat_scene();
  const play::ScatterSeat seat = [&s](const DVec3& p, const Vec3& n, double chunk) {
    return play::seat_on_terrain(s.editor, p, n, chunk);
  };
  std::size_t props = 0;
  for (auto _ : state) {
    s.cache.clear();
    if (play::stream_scatter_cells(s.layers, s.cache, DVec3(16.0, 1.0, 16.0), seat, 1) != 1)
      state.SkipWithError("the cell was not placed");
    props = s.cache.begin()->second.size();
    benchmark::DoNotOptimize(s.cache.begin()->second.data());
  }
  state.counters["props"] = static_cast<double>(props);
}
BENCHMARK(BM_PlaceAndSeatCell)->Unit(benchmark::kMicrosecond);

void BM_PlaceAndBareRaycasts(benchmark::State& state) {
  SeatScene& s = seat_scene();
  const world::ScatterLayerView& v = s.layers[0];
  const sc::ChunkKey cell = sc::scatter_chunk_key(v.layer, DVec3(16.0, 1.0, 16.0));
  for (auto _ : state) {
    std::vector<sc::ScatterInstance> props = sc::scatter_place(v.layer, cell);
    for (sc::ScatterInstance& p : props) {
      const Vec3 from = Vec3(p.position) + 64.0f * p.normal;
      if (const auto hit = s.field->raycast(from, -p.normal, 128.0f)) p.position = DVec3(*hit);
    }
    benchmark::DoNotOptimize(props.data());
  }
}
BENCHMARK(BM_PlaceAndBareRaycasts)->Unit(benchmark::kMicrosecond);

void print_scatter_figures(const vx_bench::RatioReporter& r) {
  const double records = r.nanoseconds("BM_ScatterRecords"), bare = r.nanoseconds("BM_BareMeshItems");
  if (records > 0 && bare > 0)
    std::printf(
        "\nrecords of 50000 props %.1f us, bare mesh items %.1f us: ratio %.3f (goal at most 1.500)\n",
        records / 1e3, bare / 1e3, records / bare);
  const double seat = r.nanoseconds("BM_PlaceAndSeatCell"), raw = r.nanoseconds("BM_PlaceAndBareRaycasts");
  if (seat > 0 && raw > 0)
    std::printf(
        "placing and seating a 4096-attempt cell %.1f us, placement and bare raycasts %.1f us: ratio %.3f "
        "(goal at most 1.200)\n",
        seat / 1e3, raw / 1e3, seat / raw);
}

}  // namespace

int main(int argc, char** argv) {
  // Single runs drift; five interleaved repetitions and their medians compare steadily.
  return vx_bench::run_with_ratios(argc, argv, {},
                                   {.print_after = print_scatter_figures, .default_repetitions = 5});
}
