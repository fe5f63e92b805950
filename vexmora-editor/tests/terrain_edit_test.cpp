/*
 * Edits are queued the way a script would queue them, then one call of apply_terrain_edits stands
 * for a tick. The tests then read what it left behind: yield reports, the resident field and its
 * baked volume, the physics collider's copy, cached scatter cells and console texts. Each scene
 * has its own editor, so nothing carries over between tests. Where a test needs a collider, the
 * slab has to be resident before Play starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/play_step.hpp"
#include "play/play_physics.hpp"
#include "support/terrain_fixture.hpp"
#include "terrain/terrain_edit.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_physics/terrain_shape.hpp"
#include "world/physics_world.hpp"
#include "world/scatter_cells.hpp"

namespace terrain_edit_test {

using namespace vexmora_editor;
using test_support::TerrainScene;
using vexmora_core::ecs::Entity;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_script::TerrainEdit;
using vexmora_script::TerrainEditKind;

// A flat slab (the flat start) as a resident terrain.
Entity slab(TerrainScene& s, const std::string& name, std::uint32_t id, DVec3 at = DVec3(0.0),
            Vec3 scale = Vec3(1.0f)) {
  const Entity e = s.terrain_node(name, id, at, scale);
  // The box is 32 by 6 by 32 units with its top at y = 0, so an edit at the origin is centred on
  // the surface.
  vexmora_field::Field f(1.0f);
  f.fill_box(Vec3(-16.0f, -6.0f, -16.0f), Vec3(16.0f, 0.0f, 16.0f), Vec3(0.35f, 0.6f, 0.28f));
  // Resident terrains are keyed by the entity's bits, not by the terrain id in its Matter; two
  // slabs therefore need two entities.
  s.editor.terrain.resident_terrains.insert_or_assign(e.to_bits(), terrain::build_terrain_volume(std::move(f)));
  return e;
}

std::uint64_t queue(TerrainScene& s, TerrainEditKind kind, DVec3 at, float radius) {
  TerrainEdit edit;
  edit.kind = static_cast<std::uint8_t>(kind);
  edit.position = at;
  edit.radius = radius;
  edit.strength = 1.0f;
  // Strength, colour and slot are the same for every kind, so a test varies only the kind, the
  // place and the radius.
  edit.colour = {1.0f, 0.0f, 0.0f};
  edit.slot = 3;
  return vexmora_script::queue_terrain_edit(*s.editor.script.terrain->borrow_mut(), edit);
}

std::deque<vexmora_script::TerrainYieldReport> take_yields(TerrainScene& s) {
  // The exchange leaves an empty list behind, so the next call sees only reports made after this
  // one.
  return std::exchange(s.editor.script.terrain->borrow_mut()->yields, {});
}

TEST(TerrainEdits, AtMost64EditsATickOldestFirst) {
  TerrainScene s;
  slab(s, "Ground", 1);
  // One more than a tick takes: the first apply reports ids 1 to 64 and the second the leftover
  // 65. All of them hit the same spot, yet each has a report of its own.
  for (int i = 0; i < 65; ++i) queue(s, TerrainEditKind::Lower, DVec3(0.0), 0.5f);
  terrain::apply_terrain_edits(s.editor);
  auto yields = take_yields(s);
  ASSERT_EQ(yields.size(), 64u);
  EXPECT_EQ(yields.front().id, 1u);
  EXPECT_EQ(yields.back().id, 64u);
  terrain::apply_terrain_edits(s.editor);
  yields = take_yields(s);
  ASSERT_EQ(yields.size(), 1u);
  EXPECT_EQ(yields.front().id, 65u);

  // Without a resident terrain an edit is dropped without a report.
  TerrainScene empty;
  // The queue must end up empty as well; an edit left in it would strike a terrain that became
  // resident later.
  queue(empty, TerrainEditKind::Lower, DVec3(0.0), 1.0f);
  terrain::apply_terrain_edits(empty.editor);
  EXPECT_TRUE(empty.editor.script.terrain->borrow()->edits.empty());
  EXPECT_TRUE(take_yields(empty).empty());
}

TEST(TerrainEdits, AScaledTerrainReportsWorldVolumes) {
  TerrainScene plain;
  slab(plain, "Plain", 1);
  queue(plain, TerrainEditKind::Lower, DVec3(1.0, 0.0, 2.0), 3.0f);
  terrain::apply_terrain_edits(plain.editor);
  const auto unscaled = take_yields(plain);
  ASSERT_EQ(unscaled.size(), 1u);
  // Without this, a dig that removed nothing would let the comparison below pass as 0 = 8 * 0.
  ASSERT_GT(unscaled[0].removed, 0.0);

  TerrainScene big;
  slab(big, "Big", 1, DVec3(100.0, 0.0, 0.0), Vec3(2.0f, 5.0f, 5.0f));
  // In the slab's own frame this is the plain edit again: (102 - 100) / 2 = 1, 4 / 2 = 2 and
  // radius 6 / 2 = 3. Only the x scale counts, so the world volume is 2 * 2 * 2 = 8 times the
  // plain one, not 2 * 5 * 5 = 50.
  queue(big, TerrainEditKind::Lower, DVec3(102.0, 0.0, 4.0), 6.0f);
  terrain::apply_terrain_edits(big.editor);
  const auto scaled = take_yields(big);
  ASSERT_EQ(scaled.size(), 1u);
  EXPECT_NEAR(scaled[0].removed, 8.0 * unscaled[0].removed, 1e-6 * scaled[0].removed);
  // The removed volume is split between untextured ground and texture slots, and the parts must
  // add up to the whole. No texture was painted here, so the slot list may be empty.
  EXPECT_NEAR(scaled[0].untextured + (scaled[0].slots.empty() ? 0.0 : scaled[0].slots[0].second),
              scaled[0].removed, 1e-6 * scaled[0].removed);
}

TEST(TerrainEdits, TheNearestSurfaceTakesTheEdit) {
  TerrainScene s;
  const Entity near = slab(s, "Near", 1);
  const Entity far = slab(s, "Far", 2, DVec3(0.0, 50.0, 0.0));
  // Far's top is at y = 50, half a unit above this point, while Near's is 49.5 below it. Comparing
  // the whole set also proves that Near was left alone.
  queue(s, TerrainEditKind::Raise, DVec3(3.0, 49.5, 0.0), 1.0f);
  terrain::apply_terrain_edits(s.editor);
  EXPECT_EQ(s.editor.terrain.edited_terrains, std::set<std::uint64_t>{far.to_bits()});
  (void)near;
}

TEST(TerrainEdits, OverlappingEditsShareOneRebakeAndFarOnesDoNot) {
  struct Case {
    double second_x;
    std::uint64_t boxes;
  } cases[] = {{1.5, 1}, {12.0, 2}};
  // With radius 1 the first edit spans x from -1 to 1. A second at 1.5 spans 0.5 to 2.5 and
  // overlaps it, giving one box; at 12 it spans 11 to 13 and gets a box of its own. The edit count
  // and the stamp follow the boxes, not the two queued edits.
  for (const Case& c : cases) {
    TerrainScene s;
    const Entity ground = slab(s, "Ground", 1);
    queue(s, TerrainEditKind::Lower, DVec3(0.0), 1.0f);
    queue(s, TerrainEditKind::Lower, DVec3(c.second_x, 0.0, 0.0), 1.0f);
    terrain::apply_terrain_edits(s.editor);
    EXPECT_EQ(s.editor.terrain.terrain_edit_count, c.boxes) << c.second_x;
    const auto& region = s.editor.terrain.pending_volume_region;
    ASSERT_TRUE(region);
    EXPECT_EQ(region->entity, ground);
    EXPECT_TRUE(region->geometry_changed);
    EXPECT_LT(region->lo[0], region->hi[0]);
    EXPECT_EQ(s.editor.terrain.terrain_edit_stamps.at(ground.to_bits()).count, c.boxes);
    // The re-baked cells match a fresh bake of the edited field.
    const auto& terrain = s.editor.terrain.resident_terrains.at(ground.to_bits());
    const vexmora_field::TerrainVolume& v = terrain.volume;
    // The middle cell of the region is the sample: its centre lies half a cell past its low
    // corner, and cells are stored with x running fastest, then y, then z. With nx = 4 and ny = 3,
    // cell (1, 2, 1) is at 1 + 4 * (2 + 3 * 1) = 21.
    const std::uint32_t i = (region->lo[0] + region->hi[0]) / 2, j = (region->lo[1] + region->hi[1]) / 2,
                        k = (region->lo[2] + region->hi[2]) / 2;
    const Vec3 size = 2.0f * v.half / Vec3(float(v.nx), float(v.ny), float(v.nz));
    const Vec3 p = v.centre - v.half + (Vec3(float(i), float(j), float(k)) + 0.5f) * size;
    EXPECT_EQ(v.distances[i + v.nx * (j + v.ny * k)], terrain.field.sample(p));
    EXPECT_FALSE(s.editor.terrain.remesh_lists.at(ground.to_bits()).empty());
  }
}

TEST(TerrainEdits, PaintLeavesCollisionAndGeometryAlone) {
  TerrainScene s;
  const Entity ground = slab(s, "Ground", 1);
  frame::start_play(s.editor);
  auto* sim = s.editor.world.physics->simulation();
  ASSERT_TRUE(sim);
  vexmora_physics::TerrainFieldCollider* collider = nullptr;
  for (auto& st : sim->statics)
    if (st.owner == ground.index && st.shape) collider = st.shape->as_terrain_mut();
  // The pointer leads into this run's statics, so Play must not be restarted while it is in use.
  ASSERT_TRUE(collider);
  const auto before = collider->field.snapshot();

  queue(s, TerrainEditKind::Paint, DVec3(0.0), 2.0f);
  queue(s, TerrainEditKind::PaintTexture, DVec3(4.0, 0.0, 0.0), 2.0f);
  terrain::apply_terrain_edits(s.editor);
  EXPECT_TRUE(s.editor.terrain.edited_terrains.contains(ground.to_bits()));
  EXPECT_TRUE(s.editor.terrain.terrain_edit_stamps.contains(ground.to_bits()));
  EXPECT_FALSE(s.editor.terrain.remesh_lists.at(ground.to_bits()).empty());
  ASSERT_TRUE(s.editor.terrain.pending_volume_region);
  // Paint still asks for a volume update and a remesh; only the flag tells that the shape stayed
  // the same.
  EXPECT_FALSE(s.editor.terrain.pending_volume_region->geometry_changed);
  EXPECT_EQ(collider->field.snapshot(), before);
  EXPECT_TRUE(take_yields(s).empty()) << "paint reports nothing";

  // A dig reaches the collider's copy.
  queue(s, TerrainEditKind::Lower, DVec3(0.0), 2.0f);
  terrain::apply_terrain_edits(s.editor);
  const auto& field = s.editor.terrain.resident_terrains.at(ground.to_bits()).field;
  // The point is half a unit under the old top and well inside the dig. The collider holds a field
  // of its own, so equal samples show that the dig was made in both.
  EXPECT_EQ(collider->field.sample(Vec3(0.0f, -0.5f, 0.0f)), field.sample(Vec3(0.0f, -0.5f, 0.0f)));
  EXPECT_NE(collider->field.snapshot(), before);
  EXPECT_TRUE(s.console_texts().empty());
}

TEST(TerrainEdits, AMissingColliderIsReportedOncePerPlay) {
  TerrainScene s;
  frame::start_play(s.editor);  // built before the terrain is resident: no collider
  const Entity ground = slab(s, "Ground", 1);
  const std::string warning = "terrain edit on node #" + std::to_string(ground.index) +
                              " couldn't reach the physics sim (no matching terrain collider) \xE2\x80\x94 collision "
                              "may not match the surface until Play restarts";
  for (int i = 0; i < 2; ++i) {
    queue(s, TerrainEditKind::Lower, DVec3(0.0), 1.0f);
    terrain::apply_terrain_edits(s.editor);
  }
  EXPECT_EQ(s.console_texts(), std::vector<std::string>{warning});
  EXPECT_EQ(s.editor.terrain.terrain_edit_count, 2u) << "the field is edited all the same";
  // Play starts again; the terrain's collider is gone once more.
  frame::start_play(s.editor);
  // The slab is resident by now, so its collider is taken out by hand to bring the warning back.
  std::erase_if(s.editor.world.physics->simulation()->statics,
                [&](const vexmora_physics::StaticCollider& c) { return c.owner == ground.index; });
  queue(s, TerrainEditKind::Lower, DVec3(6.0, 0.0, 6.0), 1.0f);
  terrain::apply_terrain_edits(s.editor);
  // The console folds the repeat into the entry's count.
  EXPECT_EQ(s.console_texts(), std::vector<std::string>{warning});
  // Two means one warning per Play. The texts alone can't show this, since repeats are folded: a
  // warning for the second edit of the first Play would have made it 3.
  EXPECT_EQ(s.editor.app.console.entries().back().count, 2u) << "warned again after Play restarted";
}

// A geometry edit lets go exactly the scatter cells around it of each
// layer, in that layer's frame, reaching a terrain or not; a paint edit
// and a world without layers let go of nothing.
TEST(TerrainEdits, GeometryEditsLetGoTheScatterCellsAroundThem) {
  namespace sc = vexmora_core::scatter;
  TerrainScene s;
  auto& cache = s.editor.world.scatter_cell_cache;
  world::ScatterLayerView a, b;
  for (auto* v : {&a, &b}) {
    v->layer.half_x = v->layer.half_z = 40.0;
    v->layer.chunk = 4.0;
  }
  a.id = 1;
  b.id = 2;
  b.frame.position = DVec3(20.0, 0.0, 0.0);
  // Radius 60 reaches past the layer's corners, which are about 56.6 from its centre (40 times the
  // root of 2), so the cache starts with the whole layer. Keys carry the layer id, so equal chunks
  // of the two layers stay apart.
  for (const auto* v : {&a, &b})
    for (const sc::ChunkKey& k : sc::scatter_fill_region(v->layer, DVec3(0.0), 60.0)) cache[{v->id, k}] = {};
  const std::size_t all = cache.size();

  queue(s, TerrainEditKind::Lower, DVec3(6.0, 0.0, 0.0), 3.0f);
  terrain::apply_terrain_edits(s.editor);
  EXPECT_EQ(cache.size(), all);  // no layers this frame

  s.editor.world.scatter_layers = {a, b};
  queue(s, TerrainEditKind::Paint, DVec3(6.0, 0.0, 0.0), 3.0f);
  terrain::apply_terrain_edits(s.editor);
  EXPECT_EQ(cache.size(), all);

  queue(s, TerrainEditKind::Lower, DVec3(6.0, 0.0, 0.0), 3.0f);
  terrain::apply_terrain_edits(s.editor);
  std::size_t gone = 0;
  for (const auto* v : {&a, &b}) {
    // The same world point is x = 6 in the first layer and 6 - 20 = -14 in the second, so each
    // layer loses different chunks.
    const DVec3 local = vexmora_core::ecs::transform_point_to_local(v->frame, DVec3(6.0, 0.0, 0.0));
    const auto around = sc::scatter_fill_region(v->layer, local, 3.0);
    gone += around.size();
    for (const sc::ChunkKey& k : around) EXPECT_FALSE(cache.contains({v->id, k}));
  }
  // Rules out a pass with nothing to let go; the size check after it then proves that no other
  // cell went.
  EXPECT_GT(gone, 0u);
  EXPECT_EQ(cache.size(), all - gone);
}

}  // namespace terrain_edit_test
