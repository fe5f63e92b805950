/*
 * Exercises the spatial queries on a navigation mesh: the polygon buckets, nearest-polygon lookup,
 * straight-line raycast and area-weighted sampling. Apart from the bucket test, the filled meshes
 * are assembled by hand from boxes, so a polygon's id is its place in the list and joins exist
 * just where a test adds portals. Tables of named cases drive the lookups and raycasts, and the
 * trace name shows which row failed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/fields.hpp"
#include "vexmora_nav/index.hpp"

using namespace vexmora_nav;
using test_support::mesh_from;

namespace {

const NavQueryFilter kAll{};

// Sets the float bounds, heights and centre alone; the cell fields x, z, width and depth keep
// their defaults, as does the area.
NavPoly box(float x0, float z0, float x1, float z1, float y0 = 0, float y1 = 0) {
  NavPoly p;
  p.min_x = x0, p.min_z = z0, p.max_x = x1, p.max_z = z1, p.min_y = y0, p.max_y = y1;
  p.center = Vec3((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2);
  return p;
}

NavMesh of_polys(std::vector<NavPoly> polys, float cell = 1.0f, float step = 0.25f) {
  NavMesh m;
  m.polys = std::move(polys);
  // Portal lists are indexed by polygon id, so each polygon needs one, even if empty. Boxes that
  // touch are therefore not joined unless a test says so.
  m.portals.resize(m.polys.size());
  m.cell_size = cell;
  m.settings.step_height = step;
  m.areas = default_nav_areas();
  return m;
}

}  // namespace

TEST(PolyIndex, BucketsHoldEveryPolygonInOrder) {
  const NavMesh m = mesh_from({"....#...", "..#.....", "........", "#......."});
  const PolyIndex& idx = m.poly_index();
  EXPECT_GE(idx.nx, 1u);
  // One entry more than there are buckets, which gives the last bucket an end like the others.
  EXPECT_EQ(idx.cell_start.size(), idx.nx * idx.nz + 1);
  for (std::uint64_t j = 0; j < idx.nz; ++j)
    for (std::uint64_t i = 0; i < idx.nx; ++i) {
      const auto b = idx.bucket(i, j);
      EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
    }
  const PolyIndex none = build_poly_index({}, 1.0f);
  EXPECT_EQ(none.nx, 0u);
  EXPECT_FALSE(nearest_poly(NavMesh{}, Vec3(0), 10, kAll));
}

TEST(NearestPoly, DistancesTiesAndBadPoints) {
  // Polygon 1 is stacked over polygon 0's right half, 1.0 higher.
  const NavMesh m = of_polys({box(0, 0, 4, 4), box(2, 0, 6, 4, 1, 1), box(10, 10, 11, 11, 0.5f, 0.5f)});
  struct Case {
    const char* what;
    Vec3 p;
    float max_dist;
    // Empty when no hit is expected; q is then not looked at.
    std::optional<std::uint64_t> poly;
    Vec3 q;
  };
  const float nan = std::nanf(""), inf = INFINITY;
  // In the tie, (3, 0.5, 2) lies 0.5 above polygon 0 and 0.5 below polygon 1. A NaN search
  // distance still finds the polygon the point lies on, while a NaN or infinite point finds none,
  // even with an infinite distance.
  const Case cases[] = {
      {"0.8 above, 0.5 search", Vec3(10.5f, 1.3f, 10.5f), 0.5f, {}, {}},
      {"0.8 above, 1.0 search", Vec3(10.5f, 1.3f, 10.5f), 1.0f, 2, Vec3(10.5f, 0.5f, 10.5f)},
      {"equal distance: lower id", Vec3(3, 0.5f, 2), 1.0f, 0, Vec3(3, 0, 2)},
      {"max_dist 0 inside", Vec3(1, 0, 1), 0.0f, 0, Vec3(1, 0, 1)},
      {"max_dist 0 outside", Vec3(1, 0.01f, 1), 0.0f, {}, {}},
      {"negative max_dist", Vec3(1, 0, 1), -1.0f, {}, {}},
      {"NaN point", Vec3(nan, 0, 1), 5.0f, {}, {}},
      {"infinite point", Vec3(inf, 0, 1), inf, {}, {}},
      {"NaN distance", Vec3(1, 0, 1), nan, 0, Vec3(1, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hit = nearest_poly(m, c.p, c.max_dist, kAll);
    // Has to be fatal: below, c.poly is dereferenced whenever there is a hit.
    ASSERT_EQ(hit.has_value(), c.poly.has_value());
    if (hit) {
      EXPECT_EQ(hit->poly, *c.poly);
      EXPECT_EQ(hit->point, c.q);
    }
  }
  NavQueryFilter no_zero;
  // Clears bit 0, the area the boxes have by default, so the point lying on polygon 0 finds
  // nothing.
  no_zero.include_mask = ~1u;
  EXPECT_FALSE(nearest_poly(m, Vec3(1, 0, 1), 0.5f, no_zero));
  EXPECT_EQ(nav_region_of(m, Vec3(1, 0, 1), 0.5f), 0u);
}

TEST(NavRaycast, WalksUntilTheSurfaceEnds) {
  // 0 and 1 side by side at heights 0 and 0.5 (not joined); 2 continues 0
  // through a portal 0.6 higher.
  NavMesh m = of_polys({box(0, 0, 4, 2), box(4, 0, 8, 2, 0.5f, 0.5f), box(0, 2, 4, 4, 0.6f, 0.6f)});
  // A joint is stored once on each side with its ends swapped, because left and right are seen
  // from the polygon being left. Height 0.3 is midway between 0 and 0.6.
  m.portals[0].push_back({2, Vec3(0, 0.3f, 2), Vec3(4, 0.3f, 2)});
  m.portals[2].push_back({0, Vec3(4, 0.3f, 2), Vec3(0, 0.3f, 2)});
  struct Case {
    const char* what;
    Vec3 from, to;
    bool blocked;
    Vec3 at;
  };
  // Without a polygon within 0.5 of the start, the ray is blocked at the start itself. The step
  // from 0 to 0.5 exceeds the climb of 0.25, so both rays heading past x = 4 stop there.
  const Case cases[] = {
      {"off the mesh", Vec3(-5, 0, -5), Vec3(1, 0, 1), true, Vec3(-5, 0, -5)},
      {"same x-z", Vec3(1, 0, 1), Vec3(1, 7, 1), false, {}},
      {"inside one polygon", Vec3(0.5f, 0, 0.5f), Vec3(3.5f, 0, 1.5f), false, {}},
      {"up a step that is no portal", Vec3(2, 0, 1), Vec3(6, 0, 1), true, Vec3(4, 0, 1)},
      {"through a portal, any height", Vec3(2, 0, 1), Vec3(2, 0, 3), false, {}},
      {"out of the buckets", Vec3(2, 0, 1), Vec3(20, 0, 1), true, Vec3(4, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NavRaycastHit hit = nav_raycast(m, c.from, c.to, 0.5f, kAll);
    EXPECT_EQ(hit.blocked, c.blocked);
    if (c.blocked) {
      EXPECT_NEAR(hit.point.x, c.at.x, 1e-5);
      EXPECT_NEAR(hit.point.z, c.at.z, 1e-5);
    }
  }

  // 1.05 over steps of 0.15 is seven steps in 32-bit floats (the wider
  // quotient lies just past 7), so the last point reached is the sixth.
  const NavMesh fine = of_polys({box(0, 0, 1, 0.3f)}, 0.3f);
  // The step is half the cell size. Seven steps from 0.0501 put the sixth point at 0.9501 and the
  // seventh at 1.1001, past the box's end at 1. Eight steps of 0.13125 would stop at about 0.9689
  // instead, so the check below tells the two counts apart.
  const NavRaycastHit edge = nav_raycast(fine, Vec3(0.0501f, 0, 0.15f), Vec3(1.1001f, 0, 0.15f), 0.5f, kAll);
  EXPECT_TRUE(edge.blocked);
  EXPECT_NEAR(edge.point.x, 0.9501f, 1e-5);
}

TEST(Sampling, PicksByAreaAndClips) {
  const NavMesh m = of_polys({box(0, 0, 2, 1), box(2, 0, 4, 1, 1, 1)});
  const NavSampler all = nav_sampler(m, std::nullopt);
  ASSERT_EQ(all.rects.size(), 2u);
  EXPECT_FLOAT_EQ(all.total, 4.0f);
  EXPECT_EQ(sample_point(all, 0, 0.5f), Vec3(0, 0, 0.5f));
  EXPECT_EQ(sample_point(all, 1, 0), Vec3(4, 1, 0));
  // 0.75 of the total area 4 is 3: the first rectangle uses up 2, and the remaining 1 is half of
  // the second, giving x = 2 + 0.5 × 2 = 3.
  EXPECT_EQ(sample_point(all, 0.75f, 1), Vec3(3, 1, 1));
  // NaN counts as 0 and 2 is clamped to 1.
  EXPECT_EQ(sample_point(all, std::nanf(""), 2), Vec3(0, 0, 1));
  EXPECT_FALSE(sample_point(NavSampler{}, 0.5f, 0.5f));

  // A square touching polygon 1's edge only still yields it, with a tiny area.
  const NavSampler touching = nav_sampler(m, NavSquare{Vec3(-1, 0, 0.5f), 3.0f});
  ASSERT_EQ(touching.rects.size(), 2u);
  EXPECT_FLOAT_EQ(touching.rects[1].area, 0.000001f);
  EXPECT_EQ(touching.rects[0].max_x, 2.0f);

  NavQueryFilter only_none;
  only_none.include_mask = 0;
  EXPECT_FALSE(random_nav_point(m, std::nullopt, 0.5f, 0.5f, only_none));
  // A negative half side must still yield a point.
  EXPECT_TRUE(random_nav_point(m, NavSquare{Vec3(1, 0, 0.5f), -0.5f}, 0.5f, 0.5f, kAll));
}
