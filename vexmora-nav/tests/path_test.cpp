/*
 * Checks route finding, from the search through polygons to the pulled list of corners, on meshes
 * small enough to work out by hand. An unreachable goal still gives a route, marked incomplete,
 * while a start off the mesh gives none. The link cases edit a newly made mesh before its first
 * query, so no cached link data can be stale.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/fields.hpp"
#include "vexmora_nav/index.hpp"
#include "vexmora_nav/path.hpp"

using namespace vexmora_nav;
using test_support::mesh_from;

namespace {

const NavQueryFilter kAnyPoly{};

/// Polygons 0 (x 0..2) and 1 (x 3..5), one cell deep, joined by link 0 (id 9).
NavMesh islands_with_link() {
  NavMesh m = mesh_from({"..#.."});
  // The ends lie at x 1.5 and 3.5, half a unit from the polygon centres at 1 and 4.
  OffMeshLink l;
  l.id = 9;
  l.from = Vec3(1.5f, 0, 0.5f);
  l.to = Vec3(3.5f, 0, 0.5f);
  l.from_poly = 0;
  l.to_poly = 1;
  l.cost = 1.0f;
  m.links.push_back(l);
  return m;
}

// The bounds are inclusive because the last corner of a partial route may be clamped onto the
// polygon's border.
bool inside(const NavPoly& p, Vec3 v) {
  return v.x >= p.min_x && v.x <= p.max_x && v.z >= p.min_z && v.z <= p.max_z && v.y >= p.min_y && v.y <= p.max_y;
}

}  // namespace

TEST(PathSearch, SamePolygonAndPortals) {
  const NavMesh l = mesh_from({"....", ".###", ".###", ".###"});
  auto same = find_nav_path(l, Vec3(0.5f, 0, 0.5f), Vec3(3.5f, 0, 0.5f), 2, kAnyPoly);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->corners, (std::vector<Vec3>{Vec3(0.5f, 0, 0.5f), Vec3(3.5f, 0, 0.5f)}));
  EXPECT_TRUE(same->complete);
  // The points differ by 0.00005 in height, below the tolerance for merging corners, so one corner
  // remains.
  auto one = find_nav_path(l, Vec3(0.5f, 0, 0.5f), Vec3(0.5f, 0.00005f, 0.5f), 2, kAnyPoly);
  EXPECT_EQ(one->corners.size(), 1u);

  // Around the inside corner of the L: the pulled route bends at (1, 0, 1).
  auto bend = find_nav_path(l, Vec3(3.5f, 0, 0.5f), Vec3(0.5f, 0, 3.5f), 2, kAnyPoly);
  ASSERT_TRUE(bend);
  EXPECT_TRUE(bend->complete);
  EXPECT_EQ(bend->corners, (std::vector<Vec3>{Vec3(3.5f, 0, 0.5f), Vec3(1, 0, 1), Vec3(0.5f, 0, 3.5f)}));
  EXPECT_FALSE(find_nav_path(l, Vec3(3.5f, 0, 3.5f), Vec3(0.5f, 0, 0.5f), 2, kAnyPoly)) << "start off the mesh";
}

TEST(PathSearch, AreaCosts) {
  NavMesh m = mesh_from({".."});
  m.areas.push_back({"mud", 3.0f});
  NavQueryFilter f;
  f.costs[1] = 2.0f;
  f.costs[5] = 4.0f;
  struct Case {
    std::uint32_t area;
    float cost;
  };
  // The cost is the mesh's area cost times the filter's. Mud is area 1: 3 × 2 = 6. Area 5 has no
  // entry in the mesh and counts as 1 there, giving 4, and area 40 has no entry in either.
  for (const Case& c : {Case{0, 1.0f}, Case{1, 6.0f}, Case{5, 4.0f}, Case{40, 1.0f}}) {
    EXPECT_EQ(nav_area_cost(m, f, c.area), c.cost) << c.area;
  }
  // A negative cost counts as 0: crossing costs nothing.
  const NavMesh two = mesh_from({".a"});
  NavQueryFilter negative;
  negative.costs[0] = -3.0f;
  negative.costs[1] = -1.0f;
  const NavCorridor c = search_nav_corridor(two, 0, 1, Vec3(1.5f, 0, 0.5f), negative);
  EXPECT_TRUE(c.complete);
  EXPECT_EQ(c.cost, 0.0f);
  // So does a link's own negative cost: only the walk to and from its ends counts.
  NavMesh linked = islands_with_link();
  linked.links[0].cost = -5.0f;
  const NavCorridor across = search_nav_corridor(linked, 0, 1, Vec3(4.5f, 0, 0.5f), kAnyPoly);
  EXPECT_TRUE(across.complete);
  // 0.5 from centre 1 to the link at 1.5, plus 0.5 from 3.5 to centre 4. The walk is measured to
  // the polygon's centre, not to the goal point at 4.5.
  EXPECT_FLOAT_EQ(across.cost, 1.0f);
}

TEST(PathSearch, Links) {
  const Vec3 a(0.5f, 0, 0.5f), b(4.5f, 0, 0.5f);
  const NavMesh m = islands_with_link();

  auto across = find_nav_path(m, a, b, 2, kAnyPoly);
  ASSERT_TRUE(across);
  EXPECT_TRUE(across->complete);
  EXPECT_EQ(across->corners, (std::vector<Vec3>{a, Vec3(1.5f, 0, 0.5f), Vec3(3.5f, 0, 0.5f), b}));
  // A crossing names the corner where it begins, the link's id, and 1 for from-to or 0 for the way
  // back. The segment from corner 1 to corner 2 is the jump.
  EXPECT_EQ(across->crossings, (std::vector<LinkCrossing>{{1, 9, 1}}));
  auto back = find_nav_path(m, b, a, 2, kAnyPoly);
  EXPECT_TRUE(back->complete);
  EXPECT_EQ(back->crossings, (std::vector<LinkCrossing>{{1, 9, 0}}));
  EXPECT_TRUE(nav_reachable(m, a, b, 2, kAnyPoly));

  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(NavMesh&, NavQueryFilter&);
    Vec3 from, to;
  };
  // 0xFE clears bit 0, the link's default kind, and ~8u clears bit 3, the area the link is given
  // in that case. The one-way case swaps the ends so that the link would have to be walked
  // backwards.
  const Case cases[] = {
      {"one-way, walked from its to end", [](NavMesh& m, NavQueryFilter&) { m.links[0].bidirectional = false; }, b, a},
      {"disabled", [](NavMesh& m, NavQueryFilter&) { m.links[0].enabled = false; }, a, b},
      {"unresolved end", [](NavMesh& m, NavQueryFilter&) { m.links[0].to_poly = kNoPoly; }, a, b},
      {"kind not allowed", [](NavMesh&, NavQueryFilter& f) { f.link_kinds = 0xFE; }, a, b},
      {"area not allowed", [](NavMesh& m, NavQueryFilter& f) { m.links[0].area = 3, f.include_mask = ~8u; }, a, b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavMesh changed = islands_with_link();
    NavQueryFilter f;
    c.change(changed, f);
    auto partial = find_nav_path(changed, c.from, c.to, 2, f);
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->complete);
    EXPECT_TRUE(partial->crossings.empty());
    // With the link unusable the start's polygon is the only one within reach, so the partial
    // route has to end in it.
    const auto start = nearest_poly(changed, c.from, 2, f);
    EXPECT_TRUE(inside(changed.polys[start->poly], partial->corners.back()));
    EXPECT_FALSE(nav_reachable(changed, c.from, c.to, 2, f));
  }
  // Without links, different regions answer false without a search.
  NavMesh split = mesh_from({"..#.."});
  split.polys[1].region = 1;
  EXPECT_FALSE(nav_reachable(split, a, b, 2, kAnyPoly));
}

TEST(PathSearch, PartialRouteEndsNearestTheGoal) {
  // Goal island (right) unreachable; the route ends in the polygon whose
  // centre is nearest the goal, at the goal clamped into its box.
  const NavMesh m = mesh_from({"...#..", "...#..", "...#.."});
  auto p = find_nav_path(m, Vec3(0.5f, 0, 0.5f), Vec3(5.5f, 0, 2.5f), 2, kAnyPoly);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->complete);
  // Polygon 0 covers x 0..3 and z 0..3, so the goal (5.5, 2.5) is clamped to (3, 2.5).
  EXPECT_EQ(p->corners.back(), Vec3(3, 0, 2.5f));
}

TEST(PathSearch, DedupCorners) {
  struct Case {
    std::vector<Vec3> in;
    std::size_t kept;
  };
  // Corners merge when x and z differ by less than 0.00001 and the height by no more than about
  // 0.0001. In the last row the second point is dropped and the third is compared with the last
  // one kept: 0.000012 from it, though just 0.000007 from the dropped one.
  const Case cases[] = {
      {{}, 0},
      {{Vec3(0)}, 1},
      {{Vec3(0), Vec3(0.000009f, 0.0001f, -0.000009f)}, 1},
      {{Vec3(0), Vec3(0.00001f, 0, 0)}, 2},
      {{Vec3(0), Vec3(0, 0.0002f, 0)}, 2},
      {{Vec3(0), Vec3(0.000005f, 0, 0), Vec3(0.000012f, 0, 0)}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(dedup_corners(c.in).size(), c.kept);
}

TEST(PathSearch, CorridorFollowsParents) {
  const std::vector<std::uint64_t> parent = {kNoParent, 0, 1, kNoParent};
  const std::vector<NavVia> via = {{0, kViaPortal}, {4, kViaLinkForward}, {0, kViaPortal}, {}};
  // The parents are followed back from 2 through 1 to 0 and the result is put in walking order.
  // Each step carries how its own polygon was entered, so link 4 stands at polygon 1.
  EXPECT_EQ(build_corridor(parent, via, 0, 2),
            (std::vector<CorridorStep>{{0, 0, kViaPortal}, {1, 4, kViaLinkForward}, {2, 0, kViaPortal}}));
  // Polygon 3 has no parent, so the walk back ends at once and the start 0 does not appear.
  EXPECT_EQ(build_corridor(parent, via, 0, 3), (std::vector<CorridorStep>{{3, 0, kViaPortal}}));
}
