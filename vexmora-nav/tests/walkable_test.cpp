/*
 * Checks how a heightfield becomes a walkable field. Most inputs are drawn as text, turned into
 * spans and passed to the builder with settings that vary one limit at a time. The tests then
 * compare the surviving cells, their region ids and their areas with counts worked out by hand.
 * They cover erosion by radius, headroom, step joining, small-region removal and area volumes.
 */
#include <gtest/gtest.h>

#include "support/bake_shapes.hpp"
#include "vexmora_nav/walkable.hpp"

using namespace vexmora_nav;
using test_support::heightfield_from;

namespace {

NavBakeSettings walk(float radius, float height, float step, float cell_size, float min_area = 0) {
  NavBakeSettings s;
  s.agent_radius = radius;
  s.agent_height = height;
  s.step_height = step;
  s.cell_size = cell_size;
  s.min_region_area = min_area;
  return s;
}

/// The volume over the box centred at `c` with half extents `e`.
NavAreaVolume volume(Vec3 c, Vec3 e, std::uint8_t area, bool blocks) {
  NavAreaVolume v;
  // The matrix maps a point p to (p − c) / e, so the box becomes −1 to 1 on each axis. With centre
  // 1.5 and half extent 0.4, x = 1.9 maps to 1. The half extents must not be zero.
  v.to_unit_box = vexmora_core::math::Mat4(1.0f);
  v.to_unit_box[0][0] = 1 / e.x;
  v.to_unit_box[1][1] = 1 / e.y;
  v.to_unit_box[2][2] = 1 / e.z;
  v.to_unit_box[3] = vexmora_core::math::Vec4(-c.x / e.x, -c.y / e.y, -c.z / e.z, 1);
  v.area = area;
  v.blocks = blocks;
  return v;
}

}  // namespace

TEST(WalkableField, ErodesByTheAgentRadius) {
  const std::vector<std::string> square(10, std::string(10, '0'));
  auto hf = heightfield_from(square, 0.25f);
  // A radius of 0.3 reaches past one 0.25 cell, so two rings go and 6 × 6 cells remain of 10 × 10.
  const auto eroded = build_walkable_field(hf, walk(0.3f, 2, 0.25f, 0.25f), {});
  ASSERT_TRUE(eroded);
  ASSERT_EQ(eroded->cells.size(), 36u);
  for (const WalkableCell& c : eroded->cells) {
    EXPECT_TRUE(c.x >= 2 && c.x <= 7 && c.z >= 2 && c.z <= 7) << c.x << "," << c.z;
  }
  EXPECT_EQ(build_walkable_field(hf, walk(0, 2, 0.25f, 0.25f), {})->cells.size(), 100u);
  // A radius of 2 spans eight cells, more than the square has from edge to middle; the expected
  // result is no field at all, not an empty one.
  EXPECT_FALSE(build_walkable_field(hf, walk(2, 2, 0.25f, 0.25f), {}));

  // Cells along a step too high to climb are border cells too.
  const std::vector<std::string> step(5, "4444455555");
  // The two halves lie at 1.0 and 1.25. A step limit of exactly 0.25 joins them, and losing one
  // ring of 10 × 5 leaves 8 × 3 = 24. A limit of 0.2 parts them, and each 5 × 5 half keeps 3 × 3.
  hf = heightfield_from(step, 1.0f, 0.25f);
  EXPECT_EQ(build_walkable_field(hf, walk(0.5f, 2, 0.25f, 1), {})->cells.size(), 24u);
  const auto split = build_walkable_field(hf, walk(0.5f, 2, 0.2f, 1), {});
  EXPECT_EQ(split->cells.size(), 18u);
  EXPECT_EQ(split->region_count, 2u);
}

TEST(WalkableField, NeedsHeadroomAndJoinsSteps) {
  Heightfield slab;
  slab.width = slab.depth = 1;
  slab.cell_size = 1;
  // Spans list top, bottom, walkable: the gap between the floor at 0 and the slab's underside is
  // 1.5. An agent of height 2 fits only on top of the slab, while one of exactly 1.5 fits on both.
  slab.spans = {{0, 0, true}, {1.7f, 1.5f, true}};
  slab.column_start = {0, 2};
  const auto tall = build_walkable_field(slab, walk(0, 2, 0.25f, 1), {});
  ASSERT_EQ(tall->cells.size(), 1u);
  EXPECT_EQ(tall->cells[0].height, 1.7f);
  EXPECT_EQ(build_walkable_field(slab, walk(0, 1.5f, 0.25f, 1), {})->cells.size(), 2u);

  const auto hf = heightfield_from({"4455", "4455"}, 1.0f, 0.25f);
  EXPECT_EQ(build_walkable_field(hf, walk(0, 2, 0.25f, 1), {})->region_count, 1u);
  const auto two = build_walkable_field(hf, walk(0, 2, 0.2f, 1), {});
  EXPECT_EQ(two->region_count, 2u);
  EXPECT_EQ(two->region, (std::vector<std::uint32_t>{0, 0, 1, 1, 0, 0, 1, 1}));
}

TEST(WalkableField, DropsSmallRegions) {
  struct Case {
    const char* name;
    std::string row;
    float cell_size, min_area;
    std::vector<std::uint64_t> kept_x;
  };
  // The threshold in cells is the minimum area over the cell's area: 1 / (0.5 × 0.5) = 4. If every
  // region falls short, one is still kept.
  const std::vector<Case> cases = {
      {"threshold 4 drops 3 cells", "00000 000", 0.5f, 1, {0, 1, 2, 3, 4}},
      {"threshold 4 keeps the largest", "000 00", 0.5f, 1, {0, 1, 2}},
      {"threshold 1 drops nothing", "00000 000", 1, 1, {0, 1, 2, 3, 4, 6, 7, 8}},
      {"of two equal the higher id stays", "00000 00000", 1, 10, {6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = build_walkable_field(heightfield_from({c.row}, c.cell_size), walk(0, 2, 0.25f, c.cell_size, c.min_area), {});
    ASSERT_TRUE(f);
    std::vector<std::uint64_t> xs;
    for (const auto& cell : f->cells) xs.push_back(cell.x);
    EXPECT_EQ(xs, c.kept_x);
    EXPECT_EQ(f->column_start.back(), f->cells.size());
    // Ids must stay below the count after a removal, so a lone survivor that had id 1 has to
    // become 0.
    for (std::uint32_t r : f->region) EXPECT_LT(r, f->region_count);
  }
}

TEST(WalkableField, AreaVolumes) {
  const auto hf = heightfield_from({"000"}, 1.0f);
  // The middle volumes span x from 1.1 to 1.9 and so hold only the centre at 1.5, not those at 0.5
  // and 2.5.
  const NavAreaVolume middle_block = volume({1.5f, 0, 0.5f}, {0.4f, 1, 0.4f}, 0, true);
  const NavAreaVolume middle_area = volume({1.5f, 0, 0.5f}, {0.4f, 1, 0.4f}, 2, false);
  const NavAreaVolume all_area = volume({1.5f, 0, 0.5f}, {2, 1, 2}, 3, false);

  // Blocking wins even though a later volume gives the same cell an area, and the gap splits the
  // row into two regions.
  auto f = build_walkable_field(hf, walk(0, 2, 0.25f, 1), std::vector{middle_block, middle_area});
  ASSERT_EQ(f->cells.size(), 2u);
  EXPECT_EQ(f->region_count, 2u);
  // Where volumes overlap, the later one in the list sets the area.
  f = build_walkable_field(hf, walk(0, 2, 0.25f, 1), std::vector{all_area, middle_area});
  ASSERT_EQ(f->cells.size(), 3u);
  EXPECT_EQ(f->cells[0].area, 3);
  EXPECT_EQ(f->cells[1].area, 2);
  EXPECT_EQ(f->cells[2].area, 3);
}
