/*
 * Checks how box obstacles cut holes into a baked mesh and how removing them brings the bake back.
 * Small meshes are drawn as rows of characters, obstacles are added and removed, and the resulting
 * polygons, portals, regions, links and revision are compared. A table of hand-made cases pins the
 * exact results. A seeded random test then shows that the outcome depends on the final list of
 * boxes and not on the way there, and checks the cut cell by cell against the bake.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "support/fields.hpp"
#include "vexmora_nav/carve.hpp"
#include "vexmora_nav/index.hpp"

using namespace vexmora_nav;
using test_support::mesh_from;

namespace {

// Gives n rows of n floor cells, which mesh_from turns into one polygon.
std::vector<std::string> square(int n) { return std::vector<std::string>(n, std::string(n, '.')); }

CarveRect rect_of(const NavPoly& p) { return {p.min_x, p.min_z, p.max_x, p.max_z}; }

// Keeps the polygon order, so comparing two lists also checks the order in which carving emits its
// pieces.
std::vector<CarveRect> rects(const NavMesh& m) {
  std::vector<CarveRect> out;
  for (const NavPoly& p : m.polys) out.push_back(rect_of(p));
  return out;
}

/// Every portal as (polygon, neighbour).
std::set<std::pair<std::uint64_t, std::uint64_t>> portal_pairs(const NavMesh& m) {
  // A set ignores the order of the portals but keeps the directions apart, so {0, 2} and {2, 0}
  // both have to be present.
  std::set<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::size_t p = 0; p < m.portals.size(); ++p)
    for (const NavPortal& q : m.portals[p]) out.insert({p, q.neighbour});
  return out;
}

template <class T>
bool same_bits(const T& a, const T& b) {
  // Compares storage and not values: a NaN equals itself and 0 differs from -0, the reverse of ==.
  // A type with padding bytes could differ here although its members are equal.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

::testing::AssertionResult same_mesh(const NavMesh& a, const NavMesh& b) {
  // Sizes are compared before each loop, since the loops index b with positions taken from a.
  // Revision, obstacles and ids are left out because they depend on the history, which may differ
  // between two meshes that must match.
  if (a.polys.size() != b.polys.size()) return ::testing::AssertionFailure() << "polygon counts differ";
  for (std::size_t i = 0; i < a.polys.size(); ++i) {
    const NavPoly &p = a.polys[i], &q = b.polys[i];
    if (p.x != q.x || p.z != q.z || p.width != q.width || p.depth != q.depth || p.region != q.region ||
        p.area != q.area || !same_bits(p.min_x, q.min_x) || !same_bits(p.min_z, q.min_z) ||
        !same_bits(p.max_x, q.max_x) || !same_bits(p.max_z, q.max_z) || !same_bits(p.min_y, q.min_y) ||
        !same_bits(p.max_y, q.max_y) || !same_bits(p.center, q.center))
      return ::testing::AssertionFailure() << "polygon " << i << " differs";
  }
  if (a.portals.size() != b.portals.size()) return ::testing::AssertionFailure() << "portal list counts differ";
  for (std::size_t i = 0; i < a.portals.size(); ++i) {
    if (a.portals[i].size() != b.portals[i].size()) return ::testing::AssertionFailure() << "portals of " << i;
    for (std::size_t k = 0; k < a.portals[i].size(); ++k) {
      const NavPortal &p = a.portals[i][k], &q = b.portals[i][k];
      if (p.neighbour != q.neighbour || !same_bits(p.left, q.left) || !same_bits(p.right, q.right))
        return ::testing::AssertionFailure() << "portal " << k << " of polygon " << i << " differs";
    }
  }
  if (a.links.size() != b.links.size()) return ::testing::AssertionFailure() << "link counts differ";
  for (std::size_t i = 0; i < a.links.size(); ++i) {
    const OffMeshLink &l = a.links[i], &k = b.links[i];
    if (l.id != k.id || l.name != k.name || !same_bits(l.from, k.from) || !same_bits(l.to, k.to) ||
        l.from_poly != k.from_poly || l.to_poly != k.to_poly || l.enabled != k.enabled)
      return ::testing::AssertionFailure() << "link " << i << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Leaves from_poly and to_poly at their defaults. A case that needs the ends bound to certain
// polygons sets them afterwards.
OffMeshLink link_to(Vec3 from, Vec3 to, std::uint32_t id) {
  OffMeshLink l;
  l.id = id;
  l.from = from;
  l.to = to;
  return l;
}

}  // namespace

// The edge cases of carving, one row each: a name and the check.
TEST(ObstacleCarving, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  // West and east (0 and 1) run the full depth, while south and north (2 and 3) fill only the
  // middle column. So each of the first two meets each of the last two, but west never touches
  // east, nor south north.
  const std::set<std::pair<std::uint64_t, std::uint64_t>> corner_portals{{0, 2}, {2, 0}, {0, 3}, {3, 0},
                                                                         {1, 2}, {2, 1}, {1, 3}, {3, 1}};
  // Listed as min x, min z, max x, max z. A box over 1..2 on both axes leaves west, east, south
  // and north, in that order.
  const std::vector<CarveRect> four_pieces{{0, 0, 1, 3}, {2, 0, 3, 3}, {1, 0, 2, 1}, {1, 2, 2, 3}};
  // A 3 × 3 polygon with one box; answers the number of polygons after.
  auto one_box = [](Vec3 centre, Vec3 size) {
    NavMesh m = mesh_from(square(3));
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda
    // returns a mesh. A box that cuts nothing still takes id 1 and raises the revision.
    EXPECT_EQ(m.add_obstacle(centre, size), 1u);
    EXPECT_EQ(m.revision, 1u);
    return m;
  };
  const Case cases[] = {
      {"a centre box leaves west, east, south and north with corner portals only",
       [&] {
         // Centre 1.5 with size 1 covers exactly the cell from 1 to 2 on x and z.
         const NavMesh m = one_box(Vec3(1.5f, 0, 1.5f), Vec3(1, 1, 1));
         EXPECT_EQ(rects(m), four_pieces);
         EXPECT_EQ(m.polys[0].width, 1u);
         EXPECT_EQ(m.polys[0].depth, 3u);
         // x, z, width and depth count cells, so a piece needs its own start cell and not that of
         // the polygon it was cut from.
         EXPECT_EQ(m.polys[1].x, 2u);
         EXPECT_EQ(m.polys[3].z, 2u);
         EXPECT_EQ(m.polys[3].width * m.polys[3].depth, 1u);
         EXPECT_EQ(portal_pairs(m), corner_portals);
         // The uncarved mesh is kept in base, still with its single polygon; taking obstacles away
         // depends on it.
         ASSERT_TRUE(m.base.has_value());
         EXPECT_EQ(m.base->polys.size(), 1u);
       }},
      {"a size-0 box inside a cell carves that cell",
       [&] {
         // The point (1.3, 1.7) lies in cell (1, 1). Boxes grow to whole cells, so the result
         // equals that of the full centre box.
         const NavMesh m = one_box(Vec3(1.3f, 0, 1.7f), Vec3(0, 0, 0));
         EXPECT_EQ(rects(m), four_pieces);
         EXPECT_EQ(portal_pairs(m), corner_portals);
       }},
      {"a box touching the east edge leaves the polygon whole",
       [&] { EXPECT_EQ(one_box(Vec3(3.5f, 0, 1.5f), Vec3(1, 1, 1)).polys.size(), 1u); }},
      {"a box touching the north edge leaves the polygon whole",
       [&] { EXPECT_EQ(one_box(Vec3(1.5f, 0, 3.5f), Vec3(1, 1, 1)).polys.size(), 1u); }},
      {"a box whose top is the floor cuts",
       [&] { EXPECT_EQ(one_box(Vec3(1.5f, -0.5f, 1.5f), Vec3(1, 1, 1)).polys.size(), 4u); }},
      {"a box wholly below the floor does not",
       [&] { EXPECT_EQ(one_box(Vec3(1.5f, -0.6f, 1.5f), Vec3(1, 1, 1)).polys.size(), 1u); }},
      {"a NaN centre or size takes an id and cuts nothing",
       [&] {
         EXPECT_EQ(one_box(Vec3(NAN, 0, 1.5f), Vec3(1, 1, 1)).polys.size(), 1u);
         EXPECT_EQ(one_box(Vec3(1.5f, 0, 1.5f), Vec3(1, NAN, 1)).polys.size(), 1u);
       }},
      {"a covered polygon vanishes and its links resolve again",
       [&] {
         // Polygon 0 (area 0) on x 0..2, polygon 1 (area 1) on x 2..7, joined.
         NavMesh m = mesh_from({"..aaaaa"});
         ASSERT_EQ(m.polys.size(), 2u);
         m.links.push_back(link_to(Vec3(0.5f, 0, 0.5f), Vec3(2.5f, 0, 0.5f), 10));
         m.links.push_back(link_to(Vec3(0.5f, 0, 0.5f), Vec3(6.5f, 0, 0.5f), 11));
         m.links[0].from_poly = m.links[1].from_poly = 0;
         m.links[0].to_poly = m.links[1].to_poly = 1;
         // Centre 4.5 with size 5 covers x 2..7, the whole of polygon 1. The first link's end at
         // 2.5 is near enough to move to polygon 0, while the second's at 6.5 is 4.5 away and ends
         // up with no polygon.
         const std::uint32_t id = m.add_obstacle(Vec3(4.5f, 0, 0.5f), Vec3(5, 1, 1));
         ASSERT_EQ(m.polys.size(), 1u);
         EXPECT_TRUE(m.portals[0].empty());
         EXPECT_EQ(m.links[0].to_poly, 0u);  // 0.5 from polygon 0
         EXPECT_EQ(m.links[1].to_poly, kNoPoly);
         EXPECT_EQ(m.links[1].from_poly, 0u);
         EXPECT_TRUE(m.remove_obstacle(id));
         // With the box gone the far end lies on polygon 1 again, so losing its polygon was not
         // permanent.
         EXPECT_EQ(m.links[1].to_poly, 1u);
       }},
      {"equal boxes take two ids and one removed keeps the cut",
       [&] {
         NavMesh m = mesh_from(square(3));
         const std::uint32_t a = m.add_obstacle(Vec3(1.5f, 0, 1.5f), Vec3(1, 1, 1));
         const std::uint32_t b = m.add_obstacle(Vec3(1.5f, 0, 1.5f), Vec3(1, 1, 1));
         EXPECT_EQ(a, 1u);
         EXPECT_EQ(b, 2u);
         // The second box still covers the same cell, so the four pieces have to stay until it
         // goes too.
         EXPECT_TRUE(m.remove_obstacle(a));
         EXPECT_EQ(m.polys.size(), 4u);
         EXPECT_EQ(clear_nav_obstacles(m), 1u);
         EXPECT_EQ(m.polys.size(), 1u);
         EXPECT_EQ(clear_nav_obstacles(m), 0u);
         // Two adds, one remove and one clear make 4. The second clear found nothing to remove and
         // does not count.
         EXPECT_EQ(m.revision, 4u);
         // The largest 32-bit value is not handed out as an id: with the counter there, adding
         // fails and answers 0.
         m.next_obstacle_id = 0xFFFFFFFFu;
         EXPECT_EQ(m.add_obstacle(Vec3(1.5f, 0, 1.5f), Vec3(1, 1, 1)), 0u);
       }},
      {"unknown ids answer false and leave the revision alone",
       [&] {
         NavMesh m = mesh_from(square(3));
         const std::uint32_t a = m.add_obstacle(Vec3(1.5f, 0, 1.5f), Vec3(1, 1, 1));
         m.add_obstacle(Vec3(0.5f, 0, 0.5f), Vec3(1, 1, 1));
         EXPECT_TRUE(m.remove_obstacle(a));
         // An id already used up, the 0 that stands for failure, and one that was never given. The
         // revision stays at 3 from two adds and one remove.
         for (const std::uint32_t unknown : {a, 0u, 99u}) {
           EXPECT_FALSE(m.remove_obstacle(unknown));
           EXPECT_EQ(m.revision, 3u);
           EXPECT_EQ(m.obstacles.size(), 1u);
         }
       }},
      {"removing the last obstacle restores the bake exactly",
       [&] {
         // Two heights, two areas and a link, so that portals and regions vary.
         NavMesh m = mesh_from({"....22..", "..a.22..", "..a.....", "........", "##..bb.."});
         // A region set by hand shows that removal restores the stored value, where carving would
         // assign regions of its own.
         m.polys[m.polys.size() - 1].region = 4;
         m.links.push_back(link_to(Vec3(0.5f, 0, 0.5f), Vec3(7.5f, 0, 3.5f), 3));
         m.links[0].from_poly = 0;
         m.links[0].to_poly = static_cast<std::uint32_t>(m.polys.size() - 1);
         const NavMesh original = m;
         std::vector<std::uint32_t> ids;
         ids.push_back(m.add_obstacle(Vec3(4, 0.2f, 1.5f), Vec3(2.5f, 1, 0.5f)));
         ids.push_back(m.add_obstacle(Vec3(0.5f, 0, 0.5f), Vec3(1, 1, 1)));
         ids.push_back(m.add_obstacle(Vec3(3.2f, 0, 3.1f), Vec3(6, 0.5f, 0.2f)));
         // Makes sure that the boxes really changed the mesh; otherwise the comparison after
         // removal would prove nothing.
         EXPECT_FALSE(same_mesh(m, original));
         for (const std::uint32_t id : ids) EXPECT_TRUE(m.remove_obstacle(id));
         EXPECT_TRUE(same_mesh(m, original));
         // Three adds and three removes. The revision goes on counting although the mesh is back
         // to its first state.
         EXPECT_EQ(m.revision, 6u);
       }},
      {"a dividing line gives the far side 1 + the highest region",
       [&] {
         NavMesh m = mesh_from({".....#.", ".....#.", ".....#."});
         ASSERT_EQ(m.polys.size(), 2u);
         m.polys[1].region = 7;
         // Covers x 2..3 over the full depth and splits polygon 0 into 0..2 and 3..5. The first
         // part keeps region 0, the second gets 1 + 7 = 8, and the strip beyond the wall keeps 7.
         m.add_obstacle(Vec3(2.5f, 0, 1.5f), Vec3(1, 1, 3));
         ASSERT_EQ(m.polys.size(), 3u);
         EXPECT_EQ(nav_region_of(m, Vec3(1, 0, 1.5f), 1), 0u);
         EXPECT_EQ(nav_region_of(m, Vec3(4, 0, 1.5f), 1), 8u);
         EXPECT_EQ(nav_region_of(m, Vec3(6.5f, 0, 1.5f), 1), 7u);
         // A box that leaves a way round keeps one region.
         NavMesh n = mesh_from(square(5));
         // Covers x 2..3 and z 0..4, so the row from z 4 to 5 still joins both sides.
         n.add_obstacle(Vec3(2.5f, 0, 2), Vec3(1, 1, 4));
         for (const NavPoly& p : n.polys) EXPECT_EQ(p.region, 0u);
       }},
      {"portal ends are ordered as the polygon build orders them",
       [&] {
         // Stored in the western polygon the left end is at the larger z, in
         // the eastern one at the smaller.
         NavMesh baked = mesh_from({"..aa"});
         ASSERT_EQ(baked.polys.size(), 2u);
         const auto pair = portal_between(baked.polys[0], 0, baked.polys[1], 1, 0.25f);
         ASSERT_TRUE(pair.has_value());
         ASSERT_EQ(baked.portals[0].size(), 1u);
         EXPECT_TRUE(same_bits(pair->first.left, baked.portals[0][0].left));
         EXPECT_TRUE(same_bits(pair->second.left, baked.portals[1][0].left));
         EXPECT_EQ(pair->first.left.z, 1.0f);
         EXPECT_EQ(pair->second.left.z, 0.0f);
         // A height gap equal to the tolerance still connects; a larger one does not.
         NavPoly high = baked.polys[1];
         // 0.25 has an exact float value, so the gap equals the tolerance without rounding and the
         // test hits the boundary itself.
         high.min_y = high.max_y = 0.25f;
         EXPECT_TRUE(portal_between(baked.polys[0], 0, high, 1, 0.25f).has_value());
         EXPECT_FALSE(portal_between(baked.polys[0], 0, high, 1, 0.2f).has_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failing ASSERT inside a check returns only from that lambda, so the remaining rows still
    // run.
    c.check();
  }
}

namespace {

struct Box {
  Vec3 centre, size;
};

NavMesh random_level(std::mt19937& rng) {
  // Gives 0 to n - 1, so each side of the level has 6 to 15 cells.
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const int w = 6 + below(10), d = 6 + below(10);
  std::vector<std::string> rows(d, std::string(w, '.'));
  for (auto& r : rows)
    for (auto& c : r) {
      const int k = below(20);
      // Out of 20 values one gives a hole, one area 1, one the height '3', two the height '1', and
      // the other fifteen plain floor. Polygons thus differ in both height and area.
      c = k == 0 ? '#' : k == 1 ? 'a' : k == 2 ? '3' : k < 5 ? '1' : '.';
    }
  NavMesh m = mesh_from(rows, 0.25f, below(2) ? 1.0f : 0.5f);
  for (int i = 0; i < 3; ++i) {
    const NavPoly& a = m.polys[below(static_cast<int>(m.polys.size()))];
    const NavPoly& b = m.polys[below(static_cast<int>(m.polys.size()))];
    m.links.push_back(link_to(a.center, b.center, static_cast<std::uint32_t>(i)));
  }
  return m;
}

Box random_box(std::mt19937& rng, const NavMesh& m) {
  std::uniform_real_distribution<float> u(0, 1);
  // Levels are at most 15 cells wide, so centres spread over 16 cells also fall outside some of
  // them.
  const float span = m.cell_size * 16;
  // Centres lie between -0.2 and 0.4 in height with boxes up to 0.4 tall, so some miss the floor
  // altogether. A centre at -0.2 with height 0.1 tops out at -0.15.
  return {Vec3(u(rng) * span, u(rng) * 0.6f - 0.2f, u(rng) * span),
          Vec3(u(rng) * 3 * m.cell_size, u(rng) * 0.4f, u(rng) * 3 * m.cell_size)};
}

}  // namespace

TEST(ObstacleCarving, RandomHistoriesDependOnlyOnTheFinalList) {
  // The fixed seed makes a failing round repeatable. The engine's numbers are set by the standard,
  // but the distributions may give others under another standard library.
  std::mt19937 rng(66);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const NavMesh bake = random_level(rng);
    std::vector<Box> list;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) list.push_back(random_box(rng, bake));

    NavMesh direct = bake;
    for (const Box& b : list) direct.add_obstacle(b.centre, b.size);

    // The same list reached through extra boxes added and taken away again.
    NavMesh winding = bake;
    std::vector<std::uint32_t> extras;
    for (const Box& b : list) {
      if (rng() % 2) {
        const Box e = random_box(rng, bake);
        extras.push_back(winding.add_obstacle(e.centre, e.size));
      }
      winding.add_obstacle(b.centre, b.size);
      // Takes away the newest extra box about half the time, so removals happen between additions
      // as well as at the end.
      if (!extras.empty() && rng() % 2) {
        EXPECT_TRUE(winding.remove_obstacle(extras.back()));
        extras.pop_back();
      }
    }
    for (const std::uint32_t id : extras) EXPECT_TRUE(winding.remove_obstacle(id));
    // Both now hold the same boxes in the same order but under different ids, and the meshes must
    // still agree bit for bit.
    ASSERT_TRUE(same_mesh(direct, winding));

    // Every cell of the bake lies in exactly one working polygon of its
    // height range, or in none when a box meeting that range covers it.
    const float c = bake.cell_size;
    for (const NavPoly& p : bake.polys) {
      for (std::uint64_t z = p.z; z < p.z + p.depth; ++z) {
        for (std::uint64_t x = p.x; x < p.x + p.width; ++x) {
          const float cx = (static_cast<float>(x) + 0.5f) * c, cz = (static_cast<float>(z) + 0.5f) * c;
          // Tests only the cell's centre, which relies on an obstacle's x and z bounds spanning
          // whole cells. Sides are strict, so touching does not cut. Heights are inclusive, so a
          // top level with the floor does.
          const bool covered = std::any_of(direct.obstacles.begin(), direct.obstacles.end(), [&](const NavObstacle& o) {
            return cx > o.min_x && cx < o.max_x && cz > o.min_z && cz < o.max_z && o.max_y >= p.min_y &&
                   o.min_y <= p.max_y;
          });
          // Pieces keep the exact height range of the polygon they came from, so == finds them
          // without a tolerance.
          const auto holders = std::count_if(direct.polys.begin(), direct.polys.end(), [&](const NavPoly& q) {
            return q.min_y == p.min_y && q.max_y == p.max_y && cx > q.min_x && cx < q.max_x && cz > q.min_z &&
                   cz < q.max_z;
          });
          ASSERT_EQ(holders, covered ? 0 : 1) << "cell " << x << "," << z;
        }
      }
    }
  }
}
