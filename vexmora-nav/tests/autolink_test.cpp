/*
 * Checks which drops and jumps are found between separate floors. Each case builds a heightfield
 * from character rows or by hand, runs it through build_walkable_field and passes the result to
 * find_auto_links, so erosion and region labels shape the expected counts. Expected positions are
 * the centres of cells left after erosion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "support/bake_shapes.hpp"
#include "vexmora_nav/autolink.hpp"
#include "vexmora_nav/walkable.hpp"

using namespace vexmora_nav;
using test_support::heightfield_from;

namespace {

NavBakeSettings links(float radius, float drop, float jump, float cell_size) {
  NavBakeSettings s;
  s.agent_radius = radius;
  s.agent_height = 2;
  s.step_height = 0.3f;
  s.cell_size = cell_size;
  s.max_drop = drop;
  s.max_jump = jump;
  return s;
}

AutoLinks search(const Heightfield& hf, const NavBakeSettings& s, std::span<const NavAreaVolume> volumes = {},
                 std::uint32_t first_id = 0) {
  // No floor left means no field, and so an empty result.
  const auto field = build_walkable_field(hf, s, volumes);
  if (!field) return {};
  return find_auto_links(*field, hf, s, volumes, first_id);
}

}  // namespace

TEST(AutoLinks, DropsOffALedgeOnePerBucket) {
  // Floor at 1.0 (x 0..5) above floor at 0 (x 6..13), 12 rows of cells 0.5.
  const std::vector<std::string> rows(12, "22222200000000");
  const auto hf = heightfield_from(rows, 0.5f, 0.5f);
  const AutoLinks found = search(hf, links(0.25f, 2, 0, 0.5f), {}, 7);
  // Centres of rows 1 to 10 run from z 0.75 to 5.25, which touches the unit buckets 0 to 5.
  ASSERT_EQ(found.links.size(), 6u);  // erosion keeps rows 1..10, buckets of 1 unit
  EXPECT_EQ(found.drops, 6u);
  EXPECT_EQ(found.jumps, 0u);
  EXPECT_FALSE(found.capped);
  std::set<int> buckets;
  for (std::size_t n = 0; n < found.links.size(); ++n) {
    const OffMeshLink& l = found.links[n];
    EXPECT_EQ(l.name, "drop " + std::to_string(n + 1));
    EXPECT_EQ(l.id, 7 + n);
    EXPECT_EQ(l.kind, OffMeshLinkKind::Drop);
    EXPECT_FALSE(l.bidirectional);
    EXPECT_EQ(l.from_poly, kNoPoly);
    // Column 5 is a border cell because the floor beyond it is 1.0 lower, more than the 0.3 step,
    // so column 4 with its centre at 4.5 * 0.5 = 2.25 becomes the edge.
    EXPECT_EQ(l.from.x, 2.25f);  // the last upper cell left by the erosion
    EXPECT_EQ(l.from.y, 1.0f);
    EXPECT_EQ(l.to.x, 3.75f);  // the first lower cell left by the erosion
    EXPECT_EQ(l.to.y, 0.0f);
    EXPECT_EQ(l.to.z, l.from.z);
    EXPECT_FLOAT_EQ(l.cost, std::sqrt(1.5f * 1.5f + 1.0f));
    buckets.insert(static_cast<int>(std::floor(l.from.z)));
  }
  EXPECT_EQ(buckets.size(), 6u);

  // The ledge is 1.0 high: a limit of 0.5 is too small for it, and 0 allows no drops.
  EXPECT_TRUE(search(hf, links(0.25f, 0.5f, 0, 0.5f)).links.empty());
  EXPECT_TRUE(search(hf, links(0.25f, 0, 0, 0.5f)).links.empty());
}

TEST(AutoLinks, JumpsAGapBothWaysOnce) {
  const std::vector<std::string> rows(4, "0000   0000");
  const auto hf = heightfield_from(rows, 0.5f);
  // With radius 0 nothing is eroded. From 1.75 to 3.75 is exactly the limit of 2, and the limit of
  // 1 further down is too short.
  const AutoLinks found = search(hf, links(0, 0, 2, 0.5f));
  ASSERT_EQ(found.links.size(), 2u);  // rows 0-1 and 2-3 share a bucket each
  EXPECT_EQ(found.jumps, 2u);
  for (const OffMeshLink& l : found.links) {
    EXPECT_EQ(l.kind, OffMeshLinkKind::Jump);
    EXPECT_TRUE(l.bidirectional);
    EXPECT_EQ(l.from.x, 1.75f);  // found at i = 4 from column 3
    EXPECT_EQ(l.to.x, 3.75f);
  }
  EXPECT_EQ(found.links[0].name, "jump 1");
  EXPECT_TRUE(search(hf, links(0, 0, 1, 0.5f)).links.empty());

  // Joined round the far end, both sides are one region: nothing to link.
  std::vector<std::string> joined = rows;
  joined.push_back("00000000000");
  EXPECT_TRUE(search(heightfield_from(joined, 0.5f), links(0, 0, 2, 0.5f)).links.empty());
}

TEST(AutoLinks, JumpBeatsDrop) {
  Heightfield hf;
  hf.width = 3;
  hf.depth = 1;
  hf.cell_size = 0.5f;
  hf.spans = {{2.0f, 2.0f, true}, {0.5f, 0.5f, true}, {1.8f, 1.8f, true}};
  hf.column_start = {0, 1, 1, 3};
  NavBakeSettings s = links(0, 2, 2, 0.5f);
  // The lower span in column 2 has 1.8 - 0.5 = 1.3 free above it, so it counts as floor for a
  // height of 1 but not of 2. From 2.0 there is then a drop of 1.5 and a jump to 1.8, just 0.2
  // lower; one link may remain.
  s.agent_height = 1;
  const AutoLinks found = search(hf, s);
  ASSERT_EQ(found.links.size(), 1u);
  EXPECT_EQ(found.links[0].kind, OffMeshLinkKind::Jump);
  EXPECT_EQ(found.links[0].to.y, 1.8f);
}

TEST(AutoLinks, RefusedWhereTheWayIsBarred) {
  struct Case {
    const char* name;
    std::string row;
    float unit;
    bool blocking_volume;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"open drop", "222 000", 0.5f, false, 1},
      {"wall between", "222w000", 0.5f, false, 0},
      {"blocking volume on the way", "222 000", 0.5f, true, 0},
      {"landing under an overhang", "666ooo", 0.5f, false, 0},
      {"landing in the open", "666000", 0.5f, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hf = heightfield_from({c.row}, 0.5f, c.unit);
    std::vector<NavAreaVolume> volumes;
    if (c.blocking_volume) {
      NavAreaVolume v;  // x 1.55..1.95, y 0.3..0.7: between the floors, on no cell
      // 5 * (x - 1.75) stays within ±1 for x 1.55 to 1.95, and likewise for y around 0.5; the
      // factor 0.1 makes z reach from -10 to 10.
      v.to_unit_box = vexmora_core::math::Mat4(1.0f);
      v.to_unit_box[0][0] = 5;
      v.to_unit_box[1][1] = 5;
      v.to_unit_box[2][2] = 0.1f;
      v.to_unit_box[3] = vexmora_core::math::Vec4(-1.75f * 5, -0.5f * 5, 0, 1);
      v.blocks = true;
      volumes.push_back(v);
    }
    EXPECT_EQ(search(hf, links(0, 4, 0, 0.5f), volumes).links.size(), c.expected);
  }
}

TEST(AutoLinks, StopsAtTheLimit) {
  // Stripes of floor 1.0 between stripes at 0: two drops per raised cell.
  std::string stripes;
  // 65 columns give 32 raised stripes, each with a drop on both sides: 64 links a row. 63 rows
  // give 4032, 64 give exactly 4096 and already count as capped, and 100 would give 6400.
  for (int x = 0; x < 65; ++x) stripes += x % 2 ? '2' : '0';
  for (const auto& [rows, count, capped] :
       {std::tuple{63, 4032u, false}, std::tuple{64, 4096u, true}, std::tuple{100, 4096u, true}}) {
    SCOPED_TRACE(rows);
    const auto hf = heightfield_from(std::vector<std::string>(rows, stripes), 1.0f, 0.5f);
    const AutoLinks found = search(hf, links(0, 2, 0, 1));
    EXPECT_EQ(found.links.size(), count);
    EXPECT_EQ(found.drops, count);
    EXPECT_EQ(found.capped, capped);
  }
}
