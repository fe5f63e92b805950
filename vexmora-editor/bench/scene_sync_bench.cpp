// An unchanged frame's renderer sync over 2,000 static collidable Mesh nodes
// with materials (every shape already baked, the material revision already
// synced), against its anchor in the same run: a bare loop of 4,000
// unordered_map::find of the same occluder keys. And a cached
// surface_set_for against one such find. All on the no-op GPU device.
// Goals: the sync at most 2 x its anchor, the cached set at most 1.5 x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/editor.hpp"
#include "render/preload.hpp"
#include "render/scene_sync.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vx_bench/ratios.hpp"

namespace scene_sync_bench {
using namespace vexmora_editor;
namespace vr = vexmora_render;
namespace vm = vexmora_core::matter;

// The figures printer spells out "4000 finds" as text, which is two passes over this many keys, so
// changing the count means changing that text too.
constexpr int kNodes = 2000;

// Holds one editor with its scene and one occluder key per candidate. The constructor brings
// everything to the settled state that the timed loops rely on.
struct SyncFixture {
  std::unique_ptr<app::Editor> editor;
  std::vector<render::OccluderKey> keys;
  SyncFixture() {
    app::EditorInit init;
    init.project_dir = "/nonexistent-scene-sync-bench";
    editor = std::make_unique<app::Editor>(std::move(init));
    editor->app.console.echo = false;
    auto gpu = vr::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::NOOP});
    if (!gpu) std::abort();
    // The device has to be in the window before the next two lines, since both the raster tables
    // and the raymarcher are created from it.
    editor->window.gpu = std::move(*gpu);
    editor->window.raster = vr::create_raster_tables(*editor->window.gpu);
    editor->window.raymarch = vr::create_raymarcher(*editor->window.gpu);
    auto& world = editor->world.entities;
    for (int i = 0; i < kNodes; ++i) {
      const auto entity = world.spawn();
      // 40 model paths against 50 scales repeat together every 200 nodes: nodes 0 and 200 share
      // path and scale and differ in position.
      world.insert(entity, vm::Matter{vm::Matter::Mesh{"models/prop_" + std::to_string(i % 40) + ".gltf"}});
      vexmora_core::ecs::Transform t;
      t.position = {i * 3.0, 0.0, 0.0};
      t.scale = vexmora_core::math::Vec3(1.0f + static_cast<float>(i % 50) * 0.01f);
      world.insert(entity, t);
      world.insert(entity, vm::Collidable{});
      vexmora_core::material::Material m;
      m.texture = "textures/t" + std::to_string(i % 64) + ".png";
      world.insert(entity, m);
    }
    // Every shape baked already: an empty volume stands for each.
    auto& r = editor->render;
    const auto volume = std::make_shared<const vexmora_field::TerrainVolume>();
    for (const render::OccluderCandidate& c : render::occluder_candidates(world)) {
      // The same volume is entered twice, under the entity's bits and under its key, so both the
      // per-entity record and the cache by key are filled before the first sync.
      r.occluders[c.entity.to_bits()] = {c.key, volume};
      r.occluder_cache[c.key] = volume;
      keys.push_back(c.key);
    }
    render::raise_material_revision(*editor);
    // Set after the raise, so that the two revisions are equal when timing starts.
    r.materials_synced_revision = r.material_revision;
    render::sync_scene_to_renderer(*editor);  // packs the atlas once
  }
};

// Built on the first call, which each benchmark makes ahead of its timed loop, and shared from
// then on: whatever one benchmark changes in the editor, the next one sees.
SyncFixture& sync_fixture() {
  static SyncFixture f;
  return f;
}

void BM_UnchangedSceneSync(benchmark::State& state) {
  app::Editor& e = *sync_fixture().editor;
  for (auto _ : state) {
    render::sync_scene_to_renderer(e);
    render::sync_scene_materials(e);
  }
  // Checked once, after the loop, so it adds nothing to the measured time. The fixture entered one
  // occluder per candidate, and a count other than 2,000 fails the run.
  if (e.render.field_volumes_dirty || e.render.occluders.size() != kNodes) state.SkipWithError("the scene changed");
}
BENCHMARK(BM_UnchangedSceneSync)->Unit(benchmark::kMicrosecond);

void BM_KeyFinds(benchmark::State& state) {
  const auto& keys = sync_fixture().keys;
  std::unordered_map<render::OccluderKey, std::uint64_t, render::OccluderKeyHash> map;
  // Filled before timing. Equal keys fall into one entry, which keeps the last index.
  for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = i;
  for (auto _ : state)
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& k : keys) benchmark::DoNotOptimize(map.find(k));
}
BENCHMARK(BM_KeyFinds)->Unit(benchmark::kMicrosecond);

void BM_CachedSurfaceSet(benchmark::State& state) {
  app::Editor& e = *sync_fixture().editor;
  vr::Raster& raster = *e.window.raster;
  const vr::Gpu& gpu = *e.window.gpu;
  // 4 x 4 pixels of 4 bytes each, 64 bytes in all.
  const std::vector<std::uint8_t> px(4 * 4 * 4, 128);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 8; ++i)
    ids.push_back(vr::add_texture(raster, gpu, {4, 4, px}, vr::FilterMode::Smooth, vr::WrapMode::Repeat));
  // Asks for the pairs (0,4), (1,5), (2,6) and (3,7) ahead of timing. The timed call repeats (2,6)
  // with the same remaining arguments, so its set has already been requested once.
  for (int i = 0; i < 4; ++i) (void)vr::surface_set_for(raster, gpu, true, ids[i], ids[i + 4], {}, {}, {});
  for (auto _ : state) benchmark::DoNotOptimize(vr::surface_set_for(raster, gpu, true, ids[2], ids[6], {}, {}, {}));
}
BENCHMARK(BM_CachedSurfaceSet);

void BM_OneKeyFind(benchmark::State& state) {
  const auto& keys = sync_fixture().keys;
  std::unordered_map<render::OccluderKey, std::uint64_t, render::OccluderKeyHash> map;
  for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = i;
  // Taken from the keys just inserted, so the lookup is a hit; it needs at least 18 keys.
  const render::OccluderKey& key = keys[17];
  for (auto _ : state) benchmark::DoNotOptimize(map.find(key));
}
BENCHMARK(BM_OneKeyFind);

// The names must match the benchmark functions exactly. Each pair prints on its own, and only when
// both times are above zero, which also keeps the division defined: 150 us against 100 us prints
// 1.50.
void print_scene_sync_figures(const vx_bench::RatioReporter& r) {
  const double sync = r.nanoseconds("BM_UnchangedSceneSync") / 1e3, finds = r.nanoseconds("BM_KeyFinds") / 1e3;
  if (sync > 0 && finds > 0)
    std::printf("unchanged sync %.1f us, 4000 finds %.1f us: ratio %.2f (goal at most 2.00)\n", sync, finds,
                sync / finds);
  const double set = r.nanoseconds("BM_CachedSurfaceSet"), find = r.nanoseconds("BM_OneKeyFind");
  if (set > 0 && find > 0)
    std::printf("cached surface_set_for %.1f ns, one find %.1f ns: ratio %.2f (goal at most 1.50)\n", set, find,
                set / find);
}

}  // namespace scene_sync_bench

int main(int argc, char** argv) {
  // The list of pairs is empty because the printer passed here works out both ratios itself.
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = scene_sync_bench::print_scene_sync_figures});
}
