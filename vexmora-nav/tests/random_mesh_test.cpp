// Random meshes against a plain Dijkstra over the same graph: the A* corridor
// must cost the same and agree on whether the goal is reached; on flat meshes
// every pulled segment but the link crossings is walkable by the raycast.
#include <gtest/gtest.h>

#include <cmath>
#include <queue>
#include <random>

#include "vexmora_nav/index.hpp"
#include "vexmora_nav/path.hpp"

using namespace vexmora_nav;

namespace {

// Clamps negative weights to 0, and NaN as well, since a comparison with NaN is false. The
// reference needs the same clamping as the search or their costs would differ.
float w(float x) { return x > 0 ? x : 0.0f; }
double len(Vec3 a, Vec3 b) { return std::sqrt(double((a - b).x) * (a - b).x + double((a - b).y) * (a - b).y + double((a - b).z) * (a - b).z); }

// One engine feeds all the draws, so adding, removing or reordering a draw changes every mesh and
// query after it. below(n) needs n of at least 1, as its range is 0 to n - 1.
struct Random {
  std::mt19937 rng;
  float uni(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
};

NavMesh random_mesh(Random& r, bool flat) {
  WalkableField f;
  f.width = 10 + r.below(14);
  f.depth = 10 + r.below(14);
  f.cell_size = r.chance(0.5) ? 0.25f : 0.5f;
  f.origin = Vec3(r.uni(-3, 3), 0, r.uni(-3, 3));
  // Heights and areas come in 3 × 3 blocks so that rectangles form.
  std::vector<float> block_height(64 * 64);
  std::vector<std::uint8_t> block_area(64 * 64);
  // Blocks 0.2 apart are within the climb of 0.25 and can join; blocks 0.4 apart cannot, so uneven
  // meshes have both kinds of border.
  for (auto& h : block_height) h = flat ? 0.0f : 0.2f * static_cast<float>(r.below(3));
  for (auto& a : block_area) a = static_cast<std::uint8_t>(r.chance(0.5) ? 0 : r.below(4));
  // Row by row, x innermost, is the cell order that the column starts below are computed from.
  for (std::uint64_t z = 0; z < f.depth; ++z)
    for (std::uint64_t x = 0; x < f.width; ++x) {
      // Leaves about 15% of the cells as holes. With at least 100 cells, practically never is the
      // field empty, which the dereference of the build result relies on.
      if (r.chance(0.15)) continue;
      // A field has at most 23 cells a side, so block coordinates stay at 7 or below, well inside
      // the 64 × 64 tables.
      const std::size_t b = x / 3 + (z / 3) * 64;
      f.cells.push_back({x, z, block_height[b], block_area[b]});
    }
  f.region.assign(f.cells.size(), 0);
  f.column_start = column_starts(f.cells, f.width, f.depth);
  NavBakeSettings s;
  s.step_height = 0.25f;
  s.agent_height = 2.0f;
  NavMesh m = *build_nav_polys(f, s);
  m.areas.clear();
  for (int i = 0; i < 4; ++i) m.areas.push_back({"area" + std::to_string(i), r.uni(0.5f, 3.0f)});
  const int links = r.below(21);
  for (int i = 0; i < links; ++i) {
    OffMeshLink l;
    l.id = 100 + static_cast<std::uint32_t>(i);
    const std::uint32_t a = static_cast<std::uint32_t>(r.below(static_cast<int>(m.polys.size())));
    // May equal a, which makes a link from a polygon to itself. As costs are never negative, such
    // a link cannot shorten a route.
    const std::uint32_t b = static_cast<std::uint32_t>(r.below(static_cast<int>(m.polys.size())));
    auto point_in = [&](const NavPoly& p) { return Vec3(r.uni(p.min_x, p.max_x), p.min_y, r.uni(p.min_z, p.max_z)); };
    l.from = point_in(m.polys[a]);
    l.to = point_in(m.polys[b]);
    l.from_poly = a;
    // One link in ten has no far polygon, and both searches have to skip it.
    l.to_poly = r.chance(0.1) ? kNoPoly : b;
    l.bidirectional = r.chance(0.6);
    l.enabled = r.chance(0.8);
    l.cost = r.uni(0.0f, 4.0f);
    l.area = static_cast<std::uint8_t>(r.below(4));
    l.kind = static_cast<OffMeshLinkKind>(r.below(3));
    m.links.push_back(l);
  }
  return m;
}

NavQueryFilter random_filter(Random& r) {
  NavQueryFilter f;
  if (r.chance(0.3)) return f;
  for (int i = 0; i < 4; ++i) f.costs[i] = r.uni(0.5f, 2.0f);
  // Removes one of the four areas in use; links in that area are barred along with its polygons.
  if (r.chance(0.5)) f.include_mask = ~(1u << r.below(4));
  // Three bits for the three link kinds; 0 bars links altogether.
  if (r.chance(0.5)) f.link_kinds = static_cast<std::uint8_t>(r.below(8));
  return f;
}

/// Cost to reach `goal` from `start` over the same steps the search takes, or
/// nothing when it cannot be reached.
std::optional<double> dijkstra(const NavMesh& m, const NavQueryFilter& f, std::uint64_t start, std::uint64_t goal) {
  const std::size_t n = m.polys.size();
  auto pw = [&](std::uint64_t p) { return w(nav_area_cost(m, f, m.polys[p].area)); };
  std::vector<double> d(n, INFINITY);
  using E = std::pair<double, std::uint64_t>;
  // std::greater turns the queue into a min-heap, so the cheapest entry comes out first.
  std::priority_queue<E, std::vector<E>, std::greater<>> q;
  d[start] = 0;
  q.push({0, start});
  while (!q.empty()) {
    auto [dp, p] = q.top();
    q.pop();
    // Improved polygons are pushed again rather than updated in place, so an older, dearer entry
    // may still come out and is skipped.
    if (dp > d[p]) continue;
    auto relax = [&](std::uint64_t t, double c) {
      if (c < d[t]) {
        d[t] = c;
        q.push({c, t});
      }
    };
    for (const NavPortal& portal : m.portals[p]) {
      // The filter is applied to the polygon being entered; the start polygon itself is not tested
      // here.
      if (!area_allowed(f, m.polys[portal.neighbour].area)) continue;
      const Vec3 mid = (portal.left + portal.right) * 0.5f;
      // A step runs from centre to portal middle to centre, each half weighted by the polygon it
      // crosses. Halves of 2 and 1 with weights 1 and 3 cost 2 + 3 = 5.
      relax(portal.neighbour, dp + len(m.polys[p].center, mid) * pw(p) + len(mid, m.polys[portal.neighbour].center) * pw(portal.neighbour));
    }
    for (const OffMeshLink& l : m.links) {
      if (!l.enabled || l.to_poly == kNoPoly || !area_allowed(f, l.area)) continue;
      if (!((f.link_kinds >> static_cast<int>(l.kind)) & 1)) continue;
      // Direction 0 walks the link from its start, direction 1 back from its end, which needs a
      // two-way link.
      for (int dir = 0; dir < 2; ++dir) {
        if (dir == 1 && !l.bidirectional) continue;
        const std::uint64_t from = dir == 0 ? l.from_poly : l.to_poly, to = dir == 0 ? l.to_poly : l.from_poly;
        if (from != p || !area_allowed(f, m.polys[to].area)) continue;
        const Vec3 in = dir == 0 ? l.from : l.to, out = dir == 0 ? l.to : l.from;
        // Crossing costs the link's own cost times its area's weight, whatever the distance
        // between its ends: cost 1.5 in an area of weight 2 adds 3.
        relax(to, dp + len(m.polys[p].center, in) * pw(p) + w(w(nav_area_cost(m, f, l.area)) * l.cost) +
                      len(out, m.polys[to].center) * pw(to));
      }
    }
  }
  if (std::isinf(d[goal])) return std::nullopt;
  return d[goal];
}

}  // namespace

TEST(RandomMeshes, SearchMatchesDijkstraAndPulledSegmentsAreWalkable) {
  // The fixed seed repeats the same draws on a given standard library. Distributions may differ
  // between libraries, so the counts at the end are loose lower bounds.
  Random r{std::mt19937(20240607)};
  int searched = 0, complete = 0, flat_checked = 0;
  for (int mesh_no = 0; mesh_no < 40; ++mesh_no) {
    const bool flat = mesh_no % 2 == 0;
    const NavMesh m = random_mesh(r, flat);
    for (int q = 0; q < 25; ++q) {
      SCOPED_TRACE("mesh " + std::to_string(mesh_no) + " query " + std::to_string(q));
      const NavQueryFilter f = random_filter(r);
      const NavPoly& lo = m.polys.front();
      const NavPoly& hi = m.polys.back();
      auto point = [&] {
        // The margin of 1 around the outer polygons lets some points miss the mesh, so queries
        // without a route occur too.
        return Vec3(r.uni(lo.min_x - 1, hi.max_x + 1), r.uni(-0.2f, 0.6f), r.uni(lo.min_z - 1, hi.max_z + 1));
      };
      const Vec3 a = point(), b = point();
      const auto path = find_nav_path(m, a, b, 2, f);
      const auto s = nearest_poly(m, a, 2, f), e = nearest_poly(m, b, 2, f);
      // A route, complete or partial, must exist exactly when both ends find an allowed polygon
      // within 2.
      ASSERT_EQ(path.has_value(), s && e);
      if (!path) continue;
      ++searched;
      if (s->poly != e->poly) {
        const NavCorridor c = search_nav_corridor(m, s->poly, e->poly, e->point, f);
        const auto ref = dijkstra(m, f, s->poly, e->poly);
        ASSERT_EQ(c.complete, ref.has_value());
        ASSERT_EQ(path->complete, c.complete);
        if (ref) {
          // The tolerance is relative above a cost of 1 and absolute below it: at a cost of 50 the
          // two may differ by 0.005.
          EXPECT_NEAR(c.cost, *ref, 1e-4 * std::max(1.0, *ref));
          ++complete;
        }
      }
      if (!flat) continue;
      for (std::size_t i = 0; i + 1 < path->corners.size(); ++i) {
        // A crossing's corner index names the segment that starts there. That segment jumps along
        // a link and need not lie on the surface, so the raycast leaves it out.
        const bool crossing = std::any_of(path->crossings.begin(), path->crossings.end(),
                                          [&](const LinkCrossing& x) { return x.corner == i; });
        if (crossing) continue;
        const NavRaycastHit hit = nav_raycast(m, path->corners[i], path->corners[i + 1], 2, f);
        EXPECT_FALSE(hit.blocked) << "segment " << i << " blocked at " << hit.point.x << "," << hit.point.z;
        ++flat_checked;
      }
    }
  }
  // Out of 40 × 25 = 1000 queries, these floors make sure the comparisons above really ran instead
  // of being skipped.
  EXPECT_GT(searched, 700);
  EXPECT_GT(complete, 200);
  EXPECT_GT(flat_checked, 300);
}
