/*
 * Checks the mesh's derived link data and the builder that turns walkable cells into rectangles
 * joined by portals. Link adjacency and component labels are cached, so a test that edits links
 * after reading them has to call invalidate_link_caches before the change shows. Fields are drawn
 * as text, one character a cell: '#' is a hole, a digit is a height in tenths, and a letter is
 * another area at height 0.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fields.hpp"
#include "vexmora_nav/mesh.hpp"

using namespace vexmora_nav;
using test_support::field_from;
using test_support::mesh_from;

namespace {

/// Two 2 × 1 islands, polygons 0 and 1, with nothing between them.
NavMesh islands() { return mesh_from({"..#.."}); }

// The link stays enabled and two-way by default, which the expected adjacency relies on. Its end
// positions are left unset because these tests join polygons by id alone.
OffMeshLink link_between(std::uint32_t a, std::uint32_t b) {
  OffMeshLink l;
  l.from_poly = a;
  l.to_poly = b;
  return l;
}

}  // namespace

TEST(NavMeshModel, ComponentsAdjacencyAndCoverage) {
  NavMesh empty;
  EXPECT_TRUE(empty.component_labels().empty());
  EXPECT_EQ(empty.coverage().component_count, 0u);
  EXPECT_EQ(empty.coverage().total_area, 0.0f);
  // With no area at all the share must be 0, not the NaN that 0 / 0 would give.
  EXPECT_EQ(empty.coverage().largest_share, 0.0f);
  EXPECT_TRUE(empty.link_adjacency().empty());

  NavMesh m = islands();
  ASSERT_EQ(m.polys.size(), 2u);
  m.links.push_back(link_between(0, 1));
  m.links[0].enabled = false;
  // This read also fills the cache, which the stale read after enabling the link depends on.
  EXPECT_EQ(m.component_labels(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(m.coverage().component_count, 2u);
  EXPECT_FLOAT_EQ(m.coverage().largest_share, 0.5f);
  m.links[0].enabled = true;
  EXPECT_EQ(m.component_labels(), (std::vector<std::uint32_t>{0, 1})) << "kept until discarded";
  m.invalidate_link_caches();
  EXPECT_EQ(m.component_labels(), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_FLOAT_EQ(m.coverage().largest_share, 1.0f);

  // A one-way link is listed only under its start, yet joins both sides; an
  // unresolved end joins nothing.
  NavMesh one_way = islands();
  one_way.links = {link_between(1, 0), link_between(0, kNoPoly), link_between(0, 1)};
  one_way.links[0].bidirectional = false;
  const auto& adj = one_way.link_adjacency();
  // An entry holds the link's index and whether it is walked from its start. Link 0 runs one way
  // from 1 to 0 and so is missing here; link 1 is listed although its far end is unresolved.
  EXPECT_EQ(adj[0], (std::vector<NavLinkEnd>{{1, true}, {2, true}}));
  EXPECT_EQ(adj[1], (std::vector<NavLinkEnd>{{0, true}, {2, false}}));
  // Drops the two-way link, leaving the one-way link as the sole join between the islands.
  one_way.links.pop_back();
  one_way.invalidate_link_caches();
  EXPECT_EQ(one_way.component_labels(), (std::vector<std::uint32_t>{0, 0}));
  // Now just the unresolved link is left, so the islands fall apart again.
  one_way.links.erase(one_way.links.begin());
  one_way.invalidate_link_caches();
  EXPECT_EQ(one_way.component_labels(), (std::vector<std::uint32_t>{0, 1}));
}

TEST(NavMeshModel, FiltersAndEmptyLike) {
  NavQueryFilter none;
  none.include_mask = 0;
  // Area 40 lies past the bits of the mask, so even a mask of 0 lets it through.
  EXPECT_TRUE(area_allowed(none, 40));
  EXPECT_FALSE(area_allowed(none, 3));
  EXPECT_TRUE(NavQueryFilter{}.is_default());
  NavQueryFilter nan_cost;
  nan_cost.costs[5] = std::nanf("");
  EXPECT_FALSE(nan_cost.is_default());

  NavMesh m = islands();
  m.obstacles.push_back({0, 0, 1, 1, 1, 0, 1});
  m.next_obstacle_id = 1;
  m.anchor = DVec3(5, 6, 7);
  const NavMesh e = NavMesh::empty_like(m);
  EXPECT_TRUE(e.polys.empty() && e.portals.empty() && e.obstacles.empty());
  // The id counter starts over together with the obstacle list, while the anchor is kept.
  EXPECT_EQ(e.next_obstacle_id, 0u);
  EXPECT_EQ(e.anchor, m.anchor);
  EXPECT_EQ(e.areas, default_nav_areas());
  // These coordinates are exact in 32-bit floats, so the round trip can be compared without a
  // tolerance.
  EXPECT_EQ(to_world(m, to_local(m, DVec3(10.5, 6, 7))), DVec3(10.5, 6, 7));
}

namespace {

struct PortalSpec {
  std::uint64_t a, b;
  Vec3 p1, p2;  // unordered ends
};

struct BuildCase {
  const char* what;
  std::vector<std::string> rows;
  float step;
  std::vector<std::array<std::uint64_t, 4>> rects;  // x, z, width, depth
  std::vector<PortalSpec> portals;
};

}  // namespace

TEST(PolygonBuild, Rectangles) {
  // Rectangles grow along x first, then along z: the L gives its full top row to polygon 0 and the
  // 1 × 3 rest to polygon 1. A height gap of 0.3 over a climb of 0.25 prevents both merging and
  // joining, whereas a change of area prevents merging alone. In the last case the hole at (1, 3)
  // keeps polygons 0 and 2 apart.
  const BuildCase cases[] = {
      {"flat 10 × 4", {"..........", "..........", "..........", ".........."}, 0.25f, {{0, 0, 10, 4}}, {}},
      {"L shape",
       {"....", ".###", ".###", ".###"},
       0.25f,
       {{0, 0, 4, 1}, {0, 1, 1, 3}},
       {{0, 1, Vec3(0, 0, 1), Vec3(1, 0, 1)}}},
      {"floors 0 and 0.3 apart", {"...333"}, 0.25f, {{0, 0, 3, 1}, {3, 0, 3, 1}}, {}},
      {"areas differ", {"..aa"}, 0.25f, {{0, 0, 2, 1}, {2, 0, 2, 1}}, {{0, 1, Vec3(2, 0, 0), Vec3(2, 0, 1)}}},
      {"contacts with a gap make one portal",
       {"..", "..", "..", ".#", "..", ".."},
       0.0f,
       {{0, 0, 2, 3}, {0, 3, 1, 3}, {1, 4, 1, 2}},
       {{0, 1, Vec3(0, 0, 3), Vec3(1, 0, 3)}, {1, 2, Vec3(1, 0, 4), Vec3(1, 0, 6)}}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.what);
    const NavMesh m = mesh_from(c.rows, c.step);
    ASSERT_EQ(m.polys.size(), c.rects.size());
    for (std::size_t i = 0; i < c.rects.size(); ++i) {
      const NavPoly& p = m.polys[i];
      EXPECT_EQ((std::array<std::uint64_t, 4>{p.x, p.z, p.width, p.depth}), c.rects[i]) << "polygon " << i;
      EXPECT_EQ(p.center.x, (p.min_x + p.max_x) / 2);
    }
    std::size_t entries = 0;
    for (const auto& list : m.portals) entries += list.size();
    // Each joint is stored on both sides. The total also catches surplus portals, which the search
    // below would not notice.
    EXPECT_EQ(entries, 2 * c.portals.size());
    for (const PortalSpec& s : c.portals) {
      for (auto [a, b] : {std::pair{s.a, s.b}, std::pair{s.b, s.a}}) {
        const auto it = std::find_if(m.portals[a].begin(), m.portals[a].end(),
                                     [&](const NavPortal& q) { return q.neighbour == b; });
        ASSERT_NE(it, m.portals[a].end());
        const NavPortal& q = *it;
        // Either order of the ends passes here; the left and right rule is tested separately
        // below.
        const bool same = (q.left == s.p1 && q.right == s.p2) || (q.left == s.p2 && q.right == s.p1);
        EXPECT_TRUE(same) << a << "→" << b;
      }
    }
  }
}

TEST(PolygonBuild, HeightsStayWithinTheClimb) {
  // A ramp rising 0.1 a cell merges into rectangles no taller than the climb.
  const NavMesh ramp = mesh_from({"0123456789", "0123456789"}, 0.3f);
  for (const NavPoly& p : ramp.polys) EXPECT_LE(p.max_y - p.min_y, 0.3f + 1e-6f);
  // Without polygons the loop above would pass unchecked. The ramp rises 0.9 in total, so a climb
  // of 0.3 needs several.
  EXPECT_GT(ramp.polys.size(), 1u);

  // Portal ends are ordered: left of the line from this centre to the other.
  const NavMesh two = mesh_from({"..", ".."}, 0.25f);
  ASSERT_EQ(two.polys.size(), 1u);
  const NavMesh l = mesh_from({"....", ".###"}, 0.25f);
  for (std::uint64_t a = 0; a < 2; ++a) {
    const NavPortal& q = l.portals[a][0];
    const Vec3 A = l.polys[a].center, B = l.polys[q.neighbour].center;
    // A 2D cross product in x-z, larger further to the left. From polygon 0, centre (2, 0.5),
    // towards polygon 1, centre (0.5, 1.5), the end (0, 1) gives 1.25 and (1, 1) gives 0.25, so
    // (0, 1) is the left one.
    auto side = [&](Vec3 p) { return (p.z - A.z) * (B.x - A.x) - (p.x - A.x) * (B.z - A.z); };
    EXPECT_GE(side(q.left), side(q.right));
  }
}

TEST(PolygonBuild, StackedFloorsGoToTheNearerMiddle) {
  // Column 1 holds a walkway at 0 and a bridge at 2.0; the polygon grown from
  // (0, 0) at height 0 takes the walkway, the bridge seeds its own.
  WalkableField f = field_from({"..."});
  // Index 2 comes right after column 1's walkway cell, which keeps the cells in column order. The
  // region list needs a matching entry, and the column starts must be computed again after the
  // insertion.
  f.cells.insert(f.cells.begin() + 2, WalkableCell{1, 0, 2.0f, 0});
  f.region.push_back(0);
  f.column_start = column_starts(f.cells, 3, 1);
  const NavMesh m = *build_nav_polys(f, test_support::step_settings(0.25f));
  ASSERT_EQ(m.polys.size(), 2u);
  EXPECT_EQ(m.polys[0].width, 3u);
  EXPECT_EQ(m.polys[1].x, 1u);
  EXPECT_EQ(m.polys[1].min_y, 2.0f);
  EXPECT_TRUE(m.portals[0].empty());
  // A field without cells gives no mesh at all rather than an empty one.
  EXPECT_FALSE(build_nav_polys(WalkableField{}, {}));
}
