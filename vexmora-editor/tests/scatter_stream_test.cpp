// Scatter streaming and drawing: cells around a moving anchor are placed
// nearest first within a per-frame budget and let go outside the keep band,
// a cell placed again holds the same props, props rest on the terrain and
// follow their parent node, and a view draws each prop with the level its
// distance picks, on layer 0 only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "play/scatter_protos.hpp"
#include "play/scatter_stream.hpp"
#include "project/models.hpp"
#include "render/scatter_draw.hpp"
#include "support/terrain_fixture.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_script/host.hpp"

namespace scatter_stream_test {

using namespace vexmora_editor;
namespace sc = vexmora_core::scatter;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;

// The seed is fixed and the scale range is the single value 1, so placement can be repeated and no
// prop varies in size. The one level reaches to the outer distance, with no fade before it.
world::ScatterLayerView flat_layer(std::uint32_t id, double half, double chunk, float outer) {
  world::ScatterLayerView v;
  v.id = id;
  v.layer.kind = sc::ScatterKind::Flat;
  v.layer.half_x = half;
  v.layer.half_z = half;
  v.layer.chunk = chunk;
  v.layer.per_chunk = 4;
  v.layer.seed = 7;
  v.layer.scale_min = v.layer.scale_max = 1.0f;
  v.levels = {{"a", outer}};
  v.fade = 0.0f;
  return v;
}

std::size_t cells_of(const world::ScatterCellCache& cache, std::uint32_t source) {
  return static_cast<std::size_t>(
      std::count_if(cache.begin(), cache.end(), [&](const auto& e) { return e.first.source == source; }));
}

TEST(ScatterStream, ACellPlacedAgainHoldsTheSameProps) {
  std::vector<world::ScatterLayerView> layers{flat_layer(1, 20.0, 4.0, 12.0f)};
  world::ScatterCellCache cache;
  // One call places no more than the frame budget, so the calls go on until one finds nothing left
  // to place.
  while (play::stream_scatter_cells(layers, cache, DVec3(0.0), {}) != 0) {
  }
  ASSERT_FALSE(cache.empty());
  // This is a copy, and the key and props below refer into it, so they stay valid when the cell is
  // erased from the live cache.
  const world::ScatterCellCache first = cache;
  // A removed prop stays in its cell: drawing leaves it out, so removing and
  // restoring it never places the cell again.
  const auto& [key, props] = *first.begin();
  ASSERT_FALSE(props.empty());
  layers[0].layer.removed.insert(props[0].instance.id);
  cache.erase(key);
  // Just the erased cell is missing, so exactly one is placed. The comparison after it covers
  // every cell and its props, the removed one included.
  EXPECT_EQ(play::stream_scatter_cells(layers, cache, DVec3(0.0), {}), 1u);
  EXPECT_TRUE(cache == first);
  EXPECT_EQ(layers[0].layer.removed.size(), 1u);
}

TEST(ScatterStream, TheBudgetAndTheKeepBandHoldForAMovingAnchor) {
  // Two sources share one cache and one budget, with outer ranges of 40 and 8, so cells must be
  // kept apart by source as well as by position.
  std::vector<world::ScatterLayerView> layers{flat_layer(1, 500.0, 4.0, 40.0f),
                                              flat_layer(2, 500.0, 4.0, 8.0f)};
  world::ScatterCellCache cache;
  const auto& a = layers[0];
  for (const DVec3& anchor : {DVec3(0.0), DVec3(30.0, 0.0, -10.0), DVec3(80.0, 5.0, 0.0)}) {
    // The region comes back nearest first, which the check on the first frame relies on when it
    // takes the leading cells.
    const auto want = sc::scatter_fill_region(a.layer, anchor, 40.0);
    std::size_t placed = 0;
    for (int frame = 0; frame < 100; ++frame) {
      const std::size_t n = play::stream_scatter_cells(layers, cache, anchor, {});
      EXPECT_LE(n, play::kScatterCellsPerFrame);
      // Nearest first: whatever of the region is missing lies no nearer than
      // what is there.
      if (frame == 0 && n == play::kScatterCellsPerFrame && want.size() > n) {
        // The count covers both sources. At the first anchor the cache starts empty, so this holds
        // only if the whole budget of that frame went to the first source.
        for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(cache.contains({1, want[i]})) << i;
      }
      placed += n;
      // A call that places nothing means the region is full; the limit of 100 frames keeps a
      // stream that never settles from hanging the test.
      if (n == 0) break;
    }
    EXPECT_GT(placed, 0u);
    for (const sc::ChunkKey& k : want) EXPECT_TRUE(cache.contains({1, k}));
    // The keep band reaches 4 past the outer range of 40. Cells between the two may stay from an
    // earlier anchor, but none may lie beyond it.
    const auto band = sc::scatter_fill_region(a.layer, anchor, 44.0);
    const std::unordered_set<std::int64_t> packed = [&] {
      std::unordered_set<std::int64_t> s;
      // Packs a cell into one number, for example (2, -1) into 2000005. Two different cells could
      // share a number only if their b values differed by a multiple of 1000003, far more than
      // this layer spans.
      for (const auto& k : band) s.insert(k.a * 1000003 + k.b);
      return s;
    }();
    for (const auto& [key, props] : cache) {
      if (key.source == 1) {
        EXPECT_TRUE(packed.contains(key.cell.a * 1000003 + key.cell.b));
      }
    }
  }
  // A source no longer listed loses its cells.
  layers.erase(layers.begin());
  // A single call must let go of all the cells of the dropped source; the frame budget limits
  // placing, not removal.
  play::stream_scatter_cells(layers, cache, DVec3(80.0, 5.0, 0.0), {});
  EXPECT_EQ(cells_of(cache, 1), 0u);
  EXPECT_GT(cells_of(cache, 2), 0u);
}

// A flat slab with its top at y 0, resident.
vexmora_core::ecs::Entity slab(test_support::TerrainScene& s, DVec3 at) {
  const auto e = s.terrain_node("Ground", 1, at);
  vexmora_field::Field f(1.0f);
  f.fill_box(Vec3(-16.0f, -6.0f, -16.0f), Vec3(16.0f, 0.0f, 16.0f), Vec3(0.5f));
  // The volume is stored under the node's entity bits, the same key the test later erases to take
  // the terrain away. The field is moved into it and must not be used afterwards.
  s.editor.terrain.resident_terrains.insert_or_assign(e.to_bits(),
                                                      terrain::build_terrain_volume(std::move(f)));
  return e;
}

vexmora_script::ScatterSource script_source(std::uint32_t id) {
  vexmora_script::ScatterSource s;
  s.id = id;
  s.layer = flat_layer(id, 6.0, 4.0, 30.0f).layer;
  // The layer is laid out at height 3, well above the slab, so a prop's height tells whether it
  // was seated on the terrain.
  s.layer.center = DVec3(0.0, 3.0, 0.0);
  s.levels = {{"a", 30.0f}};
  return s;
}

TEST(ScatterStream, PropsRestOnTheTerrainAndFollowTheirParent) {
  test_support::TerrainScene s;
  s.editor.window.free_camera.position = DVec3(0.0, 5.0, 0.0);
  // The slab's top is at 0 in its own frame, so the node's offset puts the ground at -1 in the
  // world.
  const auto ground = slab(s, DVec3(0.0, -1.0, 0.0));
  namespace m = vexmora_core::matter;
  const auto cart = s.w().spawn();
  vexmora_core::ecs::Transform t;
  t.position = DVec3(0.0, 0.0, 2.0);
  s.w().insert(cart, t);
  s.w().insert(cart, m::Name{"Cart"});
  {
    auto state = s.editor.script.scatter->borrow_mut();
    state->sources.push_back(script_source(1));
    state->sources.push_back(script_source(2));
    state->sources.back().parent = "Cart";
    state->sources.push_back(script_source(3));
    state->sources.back().parent = "Nobody";
  }
  // Two updates, so that a missing parent reported on every update would be counted twice below.
  for (int i = 0; i < 2; ++i) play::update_scatter_placements(s.editor);
  auto& cache = s.editor.world.scatter_cell_cache;
  ASSERT_GT(cells_of(cache, 1), 0u);
  // Every prop must have come down from height 3 to the ground at -1, including those of the
  // source whose parent is missing.
  for (const auto& [key, props] : cache)
    for (const auto& p : props) EXPECT_NEAR(p.instance.position.y, -1.0, 0.05) << key.source;
  // Index 1 is the source with id 2, whose frame has taken the cart's position.
  EXPECT_EQ(s.editor.script.scatter->borrow()->sources[1].frame.position, DVec3(0.0, 0.0, 2.0));
  const auto texts = s.console_texts();
  EXPECT_EQ(
      std::count(
          texts.begin(), texts.end(),
          "scatter: source 3's parent `Nobody` is not in the scene \xE2\x80\x94 its props stay where they "
          "were laid out"),
      1);
  // Another resident terrain: every cell is placed and seated again.
  s.editor.terrain.resident_terrains.erase(ground.to_bits());
  play::update_scatter_placements(s.editor);
  // With no terrain left the props return to the height they were laid out at. The cart stands at
  // height 0, so following it adds nothing to the 3.
  for (const auto& [key, props] : cache)
    for (const auto& p : props) EXPECT_DOUBLE_EQ(p.instance.position.y, 3.0);
}

// A layer with two levels, up to 10 and up to 20, whose parts use meshes 1 and 2, so the mesh of a
// drawn item tells which level was picked. The draw list points into the layers vector: changes to
// the layer are seen when drawing, but adding another layer could move it and leave the pointer
// dangling.
struct Drawn {
  Drawn() {
    layers.push_back(flat_layer(1, 100.0, 4.0, 0.0f));
    world::ScatterLayerView& v = layers.back();
    v.levels = {{"red", 10.0f}, {"white", 20.0f}};
    v.fade = 4.0f;
    render::ScatterDrawLevel near, far;
    near.distance = 10.0;
    near.parts.push_back({.mesh = 1});
    far.distance = 20.0;
    far.parts.push_back({.mesh = 2});
    draw.push_back({&layers.back(), {near, far}});
  }
  // Each prop gets a cell of its own, keyed by its id and not by its position. The view is at the
  // origin, so x is the prop's distance.
  void prop(std::uint64_t id, double x) {
    sc::ScatterInstance p;
    p.id = id;
    p.position = DVec3(x, 0.0, 0.0);
    cache[{1, {static_cast<std::int64_t>(id), 0}}] = {p};
  }
  std::vector<vexmora_render::MeshDrawItem> items() const {
    std::vector<vexmora_render::MeshDrawItem> out;
    render::scatter_mesh_items(draw, cache, DVec3(0.0), nullptr, out);
    return out;
  }
  std::vector<world::ScatterLayerView> layers;
  std::vector<render::ScatterDrawLayer> draw;
  world::ScatterCellCache cache;
};

TEST(ScatterDraw, EachPropDrawsWithTheLevelItsDistancePicksShrinkingBeforeTheOuterRange) {
  struct Case {
    double x;
    std::uint32_t mesh;  // 0: not drawn
    float scale;
  };
  // Over the last 4 units the scale is (20 - x) / 4, held at 1 at most: 12 gives 2 and so 1, 18
  // gives 0.5, 19 gives 0.25. At 20 nothing is left to draw. A prop at exactly 10 still belongs to
  // the nearer level.
  for (const Case c : {Case{3.0, 1, 1.0f}, Case{10.0, 1, 1.0f}, Case{12.0, 2, 1.0f}, Case{18.0, 2, 0.5f},
                       Case{19.0, 2, 0.25f}, Case{20.0, 0, 0.0f}, Case{20.5, 0, 0.0f}}) {
    Drawn d;
    d.prop(1, c.x);
    const auto items = d.items();
    if (c.mesh == 0) {
      EXPECT_TRUE(items.empty()) << c.x;
      continue;
    }
    ASSERT_EQ(items.size(), 1u) << c.x;
    EXPECT_EQ(items[0].mesh, c.mesh) << c.x;
    // The length of one axis of the instance matrix is the drawn scale.
    const Vec3 axis(items[0].instance.m1);
    EXPECT_NEAR(glm::length(axis), c.scale, 1e-5) << c.x;
    EXPECT_NEAR(items[0].instance.m3.x, c.x, 1e-5) << c.x;
  }
  // A fade that is not a number is no fade; a removed prop is not drawn.
  Drawn d;
  // Distance 18 is where the table above expects half size, so full size here shows that the fade
  // was ignored.
  d.layers[0].fade = std::nanf("");
  d.prop(1, 18.0);
  d.prop(2, 5.0);
  d.layers[0].layer.removed.insert(2);
  const auto items = d.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NEAR(glm::length(Vec3(items[0].instance.m1)), 1.0f, 1e-5);
}

TEST(ScatterDraw, AViewWhoseCullMaskLeavesOutLayerZeroDrawsNoProp) {
  test_support::TerrainScene s;
  s.editor.project.models.loaded_models["a"] = project::LoadedModel{.mesh_ids = {5}, .size = 0.0f};
  // The part is entered directly, so no prototype update has to run first; its columns are then
  // set to the identity, which leaves the prop at its own place.
  play::scatter_prototypes(s.editor).parts["a"] = {world::ScatterPart{0, 5, {}, "a", 0}};
  auto& proto = play::scatter_prototypes(s.editor).parts["a"][0];
  proto.columns = {vexmora_core::math::Vec4(1, 0, 0, 0), vexmora_core::math::Vec4(0, 1, 0, 0),
                   vexmora_core::math::Vec4(0, 0, 1, 0), vexmora_core::math::Vec4(0, 0, 0, 1)};
  s.editor.world.scatter_layers.push_back(flat_layer(1, 10.0, 4.0, 30.0f));
  sc::ScatterInstance p;
  p.position = DVec3(0.2, 0.0, 0.2);
  s.editor.world.scatter_cell_cache[{1, {0, 0}}] = {p};
  const vexmora_render::ViewState state;
  const vexmora_render::DrawStores stores;
  // Only the lowest bit may matter: 1 alone draws the prop, and the mask with every other bit set
  // draws nothing.
  for (const std::uint32_t mask : {0xFFFFFFFFu, 1u, 0xFFFFFFFEu, 0u}) {
    vexmora_render::DrawRecords out;
    render::append_scatter_draws(s.editor, state, DVec3(0.0, -0.5, 0.0), mask, stores, out);
    EXPECT_EQ(out.meshes.size(), (mask & 1u) ? 1u : 0u) << mask;
  }
}

}  // namespace scatter_stream_test
