/*
 * Checks replacing a box of a level mesh with a separately baked region. The level is cut along
 * the box's x-z outline, the region's polygons are clipped to it, and portals are made between the
 * pieces. Obstacles stay on the level and are carved into the result, while base holds the mesh
 * from before carving. Results are judged by area, by portal counts and by polygons looked up
 * through their exact bounds, and some are compared with a mesh spliced another way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/fields.hpp"
#include "vexmora_nav/carve.hpp"
#include "vexmora_nav/path.hpp"
#include "vexmora_nav/splice.hpp"

namespace splice_test {

using namespace vexmora_nav;

/// A mesh of one polygon over [x0, x1] × [z0, z1] at height 0: origin 0,
/// cell 1, region `region`.
NavMesh one_poly(float x0, float z0, float x1, float z1, std::uint32_t region = 0) {
  NavMesh m;
  m.cell_size = 1.0f;
  m.settings = test_support::step_settings(0.25f);
  // The mesh and its settings each carry a cell size, so both are set to 1.
  m.settings.cell_size = 1.0f;
  m.areas = default_nav_areas();
  NavPoly p;
  // The cell fields can be cast straight from the bounds because the origin is 0 and a cell is 1;
  // the bounds passed in must be whole and not negative.
  p.x = static_cast<std::uint64_t>(x0);
  p.z = static_cast<std::uint64_t>(z0);
  p.width = static_cast<std::uint64_t>(x1 - x0);
  p.depth = static_cast<std::uint64_t>(z1 - z0);
  p.region = region;
  p.min_x = x0;
  p.min_z = z0;
  p.max_x = x1;
  p.max_z = z1;
  p.center = Vec3((x0 + x1) / 2, 0, (z0 + z1) / 2);
  m.polys.push_back(p);
  m.portals.resize(1);
  return m;
}

// Overlapping polygons count twice, so a wrong total reveals both gaps and overlaps.
float total_area(const NavMesh& m) {
  float a = 0;
  for (const NavPoly& p : m.polys) a += (p.max_x - p.min_x) * (p.max_z - p.min_z);
  return a;
}

// Pairs are directed, so a proper joint appears as both (a, b) and (b, a). Repeated portals
// collapse in the set; portal_entries is what reveals those.
std::set<std::pair<std::uint64_t, std::uint64_t>> linked_pairs(const NavMesh& m) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::size_t p = 0; p < m.portals.size(); ++p)
    for (const NavPortal& q : m.portals[p]) out.insert({p, q.neighbour});
  return out;
}

std::size_t portal_entries(const NavMesh& m) {
  std::size_t n = 0;
  for (const auto& l : m.portals) n += l.size();
  return n;
}

// Exact comparison works because the tests use bounds that floats hold exactly. ADD_FAILURE is
// used since a fatal assertion is not possible in a function that returns a value.
std::size_t index_of(const NavMesh& m, float x0, float z0, float x1, float z1) {
  for (std::size_t i = 0; i < m.polys.size(); ++i) {
    const NavPoly& p = m.polys[i];
    if (p.min_x == x0 && p.min_z == z0 && p.max_x == x1 && p.max_z == z1) return i;
  }
  ADD_FAILURE() << "no polygon over [" << x0 << ", " << x1 << "] x [" << z0 << ", " << z1 << "]";
  return m.polys.size();
}

// Compares position by position, so the same polygons or portals in another order count as
// different.
bool same_polys_and_portals(const NavMesh& a, const NavMesh& b) {
  if (a.polys.size() != b.polys.size() || a.portals.size() != b.portals.size()) return false;
  for (std::size_t i = 0; i < a.polys.size(); ++i) {
    const NavPoly &p = a.polys[i], &q = b.polys[i];
    if (p.min_x != q.min_x || p.min_z != q.min_z || p.max_x != q.max_x || p.max_z != q.max_z ||
        p.region != q.region || p.x != q.x || p.width != q.width || p.center != q.center)
      return false;
    if (a.portals[i].size() != b.portals[i].size()) return false;
    for (std::size_t k = 0; k < a.portals[i].size(); ++k) {
      const NavPortal &r = a.portals[i][k], &s = b.portals[i][k];
      if (r.neighbour != s.neighbour || r.left != s.left || r.right != s.right) return false;
    }
  }
  return true;
}

const Vec3 kMiddle(5, 0, 5);
// The full size of the box, not half of it: around kMiddle it covers [4, 6] in x and z.
const Vec3 kTwo(2, 2, 2);

TEST(RegionSplice, EmptyRegionCutsTheBoxOutAndJoinsThePieces) {
  NavMesh level = one_poly(0, 0, 10, 10);
  // empty_like keeps the level's settings and anchor, so a region without polygons still passes
  // the checks for a mismatch.
  const auto n = splice_nav_region(level, kMiddle, kTwo, NavMesh::empty_like(level));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 4u);
  // 100 less the 2 × 2 box. The west and east pieces take the full depth, 40 each, and the south
  // and north ones fill the 2 wide strip between them, 8 each.
  EXPECT_FLOAT_EQ(total_area(level), 96.0f);
  const std::size_t w = index_of(level, 0, 0, 4, 10), e = index_of(level, 6, 0, 10, 10),
                    s = index_of(level, 4, 0, 6, 4), north = index_of(level, 4, 6, 6, 10);
  const std::set<std::pair<std::uint64_t, std::uint64_t>> want{{w, s}, {s, w}, {w, north}, {north, w},
                                                               {e, s}, {s, e}, {e, north}, {north, e}};
  EXPECT_EQ(linked_pairs(level), want);
  ASSERT_TRUE(level.base.has_value());
  EXPECT_EQ(level.base->polys.size(), 4u);
  EXPECT_FALSE(navmesh_damage(level).has_value());
}

TEST(RegionSplice, RegionPolygonJoinsThePiecesOnlyWhereTheLevelWasCut) {
  NavMesh level = one_poly(0, 0, 10, 10);
  const NavMesh region = one_poly(4, 4, 6, 6);
  const auto n = splice_nav_region(level, kMiddle, kTwo, region);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 5u);
  EXPECT_FLOAT_EQ(total_area(level), 100.0f);
  const std::size_t mid = index_of(level, 4, 4, 6, 6);
  EXPECT_EQ(level.portals[mid].size(), 4u);
  // Eight joints stored on both sides: four among the outer pieces and four around the middle.
  EXPECT_EQ(portal_entries(level), 16u);
  for (const NavPoly& p : level.polys) EXPECT_EQ(p.region, 0u);
}

bool path_completes(const NavMesh& m, Vec3 from, Vec3 to) {
  // The small search distance matters: a point in an empty box must not snap to a piece beside it.
  // (4.5, 0, 5) is 0.5 from the west piece, so no route is found there.
  const auto path = find_nav_path(m, from, to, 0.1f, NavQueryFilter{});
  return path && path->complete;
}

TEST(RegionSplice, SplicingABoxAgainJoinsTheLevelPolygonsAroundIt) {
  // The second splice finds the level already cut at the box border: the
  // polygons around the box only touch it, and those the first region did
  // not reach are no neighbour of anything inside. The result must be the
  // same as splicing the full region once.
  NavMesh once = one_poly(0, 0, 10, 10);
  const NavMesh full = one_poly(4, 4, 6, 6);
  ASSERT_EQ(splice_nav_region(once, kMiddle, kTwo, full).value_or(0), 5u);
  ASSERT_EQ(portal_entries(once), 16u);

  struct Case {
    const char* name;
    NavMesh first;
  };
  const NavMesh blank = one_poly(0, 0, 10, 10);
  const Case cases[] = {
      {"the same region twice", full},
      {"nothing baked the first time", NavMesh::empty_like(blank)},
      {"the first region reached only the west border", one_poly(4, 4, 5, 6)},
  };
  const Vec3 outside(1, 0, 5), in_box(4.5f, 0, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavMesh level = one_poly(0, 0, 10, 10);
    ASSERT_TRUE(splice_nav_region(level, kMiddle, kTwo, c.first).has_value());
    // The point at x 4.5 is covered by both non-empty first regions, the narrow one [4, 5]
    // included, so just the empty one leaves no route.
    EXPECT_EQ(path_completes(level, outside, in_box), !c.first.polys.empty());
    // value_or(0) turns an error into a count that cannot match.
    ASSERT_EQ(splice_nav_region(level, kMiddle, kTwo, full).value_or(0), 5u);
    EXPECT_EQ(portal_entries(level), 16u);
    EXPECT_TRUE(same_polys_and_portals(level, once));
    EXPECT_TRUE(path_completes(level, outside, in_box));
    // Enters from the east, the side that the narrow first region did not touch, so this join has
    // to come from the second splice.
    EXPECT_TRUE(path_completes(level, Vec3(9, 0, 5), Vec3(5.5f, 0, 5)));
    EXPECT_FALSE(navmesh_damage(level).has_value());
  }
}

TEST(RegionSplice, ClipsRegionPolygonsToTheBoxAndKeepsTheirPortals) {
  // Region polygons [0, 5] and [5, 10] along x over the whole depth; the box
  // [3, 7]² keeps [3, 5] and [5, 7] of them, joined as in the region.
  NavMesh level = one_poly(0, 0, 10, 10);
  NavMesh region = one_poly(0, 0, 5, 10);
  NavMesh right = one_poly(5, 0, 10, 10);
  region.polys.push_back(right.polys[0]);
  // One joint at x = 5 over the full depth, listed on both sides with its ends swapped.
  region.portals = {{{1, Vec3(5, 0, 10), Vec3(5, 0, 0)}}, {{0, Vec3(5, 0, 0), Vec3(5, 0, 10)}}};
  // The box cuts the level into four pieces and keeps two clipped region polygons, six in all.
  ASSERT_EQ(splice_nav_region(level, kMiddle, Vec3(4, 1, 4), region).value_or(0), 6u);
  const std::size_t a = index_of(level, 3, 3, 5, 7), b = index_of(level, 5, 3, 7, 7);
  ASSERT_EQ(level.portals[a].size(), 1u + 3u);  // its twin, west, south and north pieces
  const auto twin = std::find_if(level.portals[a].begin(), level.portals[a].end(),
                                 [&](const NavPortal& p) { return p.neighbour == b; });
  ASSERT_NE(twin, level.portals[a].end());
  EXPECT_EQ(twin->left, Vec3(5, 0, 10));  // copied, not clipped
  EXPECT_FLOAT_EQ(total_area(level), 100.0f);
  EXPECT_FALSE(navmesh_damage(level).has_value());
}

TEST(RegionSplice, BoxAwayFromTheLevelAddsUnjoinedPolygons) {
  NavMesh level = one_poly(0, 0, 10, 10);
  const NavMesh region = one_poly(18, 18, 26, 26);
  ASSERT_EQ(splice_nav_region(level, Vec3(22, 0, 22), Vec3(4, 2, 4), region).value_or(0), 2u);
  const std::size_t r = index_of(level, 20, 20, 24, 24);
  // The region's polygon is added after the level's own, which keeps id 0.
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(portal_entries(level), 0u);
  // Both came in with region 0. As nothing joins them, they must end up with different ids.
  EXPECT_NE(level.polys[0].region, level.polys[1].region);
}

TEST(RegionSplice, ObstaclesAreCarvedIntoTheSplicedMesh) {
  const NavMesh region = one_poly(4, 4, 6, 6);
  NavMesh with = one_poly(0, 0, 10, 10);
  const std::uint32_t id = with.add_obstacle(Vec3(5, 0, 1), Vec3(2, 2, 1));
  const std::uint64_t revision = with.revision;
  ASSERT_TRUE(splice_nav_region(with, kMiddle, kTwo, region).has_value());
  // Cutting, joining and carving again count as one change together.
  EXPECT_EQ(with.revision, revision + 1);
  ASSERT_EQ(with.obstacles.size(), 1u);
  EXPECT_EQ(with.obstacles[0].id, id);

  // The same steps in the other order: obstacle after splice must give the same mesh as obstacle
  // before splice.
  NavMesh then = one_poly(0, 0, 10, 10);
  ASSERT_TRUE(splice_nav_region(then, kMiddle, kTwo, region).has_value());
  then.add_obstacle(Vec3(5, 0, 1), Vec3(2, 2, 1));
  EXPECT_TRUE(same_polys_and_portals(with, then));
  ASSERT_TRUE(with.base && then.base);
  // The bases agree in size too, so carving before the splice did not leak into the mesh kept for
  // later carving.
  EXPECT_EQ(with.base->polys.size(), then.base->polys.size());
}

TEST(RegionSplice, ErrorsLeaveTheLevelUntouched) {
  struct Case {
    const char* name;
    DVec3 anchor;
    // This and agent_radius are added to the region's settings, so 0 means no mismatch.
    float max_jump;
    float agent_radius;
    Vec3 size;
    std::optional<SpliceError> error;
  };
  // The first row is wrong in both anchor and settings and shows that the anchor is reported
  // first. A width of -0.0 counts as none. A box without height is accepted, since the cut needs
  // extent in x and z alone.
  const Case cases[] = {
      {"anchor wins over settings", DVec3(0, 0, 1), 9.0f, 3.0f, kTwo, SpliceError::AnchorMismatch},
      {"max_jump alone", DVec3(0), 9.0f, 0.0f, kTwo, SpliceError::SettingsMismatch},
      {"no depth", DVec3(0), 0.0f, 0.0f, Vec3(4, 0, 0), SpliceError::NoWidth},
      {"no width", DVec3(0), 0.0f, 0.0f, Vec3(-0.0f, 3, 4), SpliceError::NoWidth},
      {"flat box", DVec3(0), 0.0f, 0.0f, Vec3(4, 0, 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavMesh level = one_poly(0, 0, 10, 10);
    // With an obstacle the level has a base as well, so the checks below can show that a failed
    // splice leaves that alone too.
    level.add_obstacle(Vec3(1, 0, 1), Vec3(1, 1, 1));
    (void)level.poly_index();
    // A full copy taken before the splice, against which the level is compared after an error.
    const NavMesh before = level;
    NavMesh region = one_poly(4, 4, 6, 6);
    region.anchor = c.anchor;
    region.settings.max_jump += c.max_jump;
    region.settings.agent_radius += c.agent_radius;
    const auto r = splice_nav_region(level, kMiddle, c.size, region);
    if (!c.error) {
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), *c.error);
    EXPECT_TRUE(same_polys_and_portals(level, before));
    ASSERT_TRUE(level.base.has_value());
    EXPECT_EQ(level.base->polys.size(), before.base->polys.size());
    EXPECT_EQ(level.revision, before.revision);
  }
  EXPECT_EQ(splice_error_text(SpliceError::SettingsMismatch),
            "the region was baked for a different character \xE2\x80\x94 one level cannot have two agent radii in it");
  EXPECT_EQ(splice_error_text(SpliceError::NoWidth), "the region has no width");
  EXPECT_EQ(splice_error_text(SpliceError::AnchorMismatch),
            "the region was baked around a different anchor \xE2\x80\x94 bake it with the mesh's own origin and "
            "anchor, or its polygons describe somewhere else");
}

TEST(RegionSplice, CutRegionKeepsItsIdOnTheFirstPartAndFreshIdsElsewhere) {
  // A strip [0, 10] × [0, 2] cut in two by a box over its middle with an
  // empty region: the west part keeps region 3, the east one gets a new id.
  NavMesh level = one_poly(0, 0, 10, 2, 3);
  // The box covers x 4..6 and z -2..4, more than the strip's depth, so no south or north piece
  // remains to connect the two parts.
  ASSERT_EQ(splice_nav_region(level, Vec3(5, 0, 1), Vec3(2, 2, 6), NavMesh::empty_like(level)).value_or(0), 2u);
  EXPECT_EQ(level.polys[index_of(level, 0, 0, 4, 2)].region, 3u);
  // One past 3, the only id in use before the cut.
  EXPECT_EQ(level.polys[index_of(level, 6, 0, 10, 2)].region, 4u);
}

}  // namespace splice_test
