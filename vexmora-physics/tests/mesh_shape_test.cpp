#include "vexmora_physics/mesh_shape.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

// Named after the file: its helpers share a compile unit with other tests.
namespace mesh_shape_test {

using namespace vexmora_physics;

std::unique_ptr<MeshShape> two_floors() {
  const std::vector<Vec3> v{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 3}, {4, 0, 3}, {0, 4, 3}};
  const std::vector<std::uint32_t> i{0, 1, 2, 3, 4, 5};
  return build_mesh_shape(v, i, {}, {});
}

void expect_vec_tight(Vec3 actual, Vec3 expected, float tol = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

TEST(MeshShapeBuild, TwoFloorsMakeADenseGrid) {
  auto m = two_floors();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->grid.dense);
  EXPECT_EQ(m->grid.cell_counts, (std::array<std::uint64_t, 3>{3, 3, 2}));
  EXPECT_EQ(m->cell_min, CellKey(0, 0, 0));
  EXPECT_EQ(m->cell_max, CellKey(2, 2, 1));
  EXPECT_EQ(m->bounds_min, Vec3(0, 0, 0));
  EXPECT_EQ(m->bounds_max, Vec3(4, 4, 3));
  EXPECT_EQ(m->triangles[0].normal, Vec3(0, 0, 1));
  EXPECT_EQ(m->triangles[1].d, 3.0f);
  EXPECT_TRUE(mesh_cell_triangles(m->grid, CellKey(3, 0, 0)).empty());
  EXPECT_EQ(mesh_cell_triangles(m->grid, CellKey(2, 2, 1)).size(), 1u);
}

TEST(MeshShapeBuild, NearestPoints) {
  auto m = two_floors();
  struct Case {
    Vec3 p;
    bool found;
    Vec3 point;
    float d2;
    std::uint32_t tri;
  };
  const Case cases[] = {
      {{1, 1, 1.4f}, true, {1, 1, 0}, 1.96f, 0},
      {{1, 1, 1.5f}, true, {1, 1, 0}, 2.25f, 0},  // equal distances: the lower id
      {{1, 1, 6}, true, {1, 1, 3}, 9.0f, 1},
      {{1, 1, 20}, false, {}, 0, 0},
      {{10, 10, 1}, false, {}, 0, 0},
      {{-3, -3, 1}, true, {0, 0, 0}, 19.0f, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.p.x << "," << k.p.y << "," << k.p.z);
    const MeshNearest n = closest_point_on_mesh(*m, k.p);
    ASSERT_EQ(n.found, k.found);
    if (!k.found) continue;
    expect_vec_tight(n.point, k.point);
    EXPECT_NEAR(n.distance_squared, k.d2, 1e-5f);
    EXPECT_EQ(n.triangle, k.tri);
  }
}

TEST(MeshShapeBuild, EqualDistancesPickTheLowerIdWhereverItIsMet) {
  // The upper floor is triangle 0, met after the lower one by the cell walk.
  const std::vector<Vec3> v{{0, 0, 3}, {4, 0, 3}, {0, 4, 3}, {0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const std::vector<std::uint32_t> i{0, 1, 2, 3, 4, 5};
  auto m = build_mesh_shape(v, i, {}, {});
  const MeshNearest n = closest_point_on_mesh(*m, Vec3(1, 1, 1.5f));
  ASSERT_TRUE(n.found);
  EXPECT_EQ(n.triangle, 0u);
  EXPECT_EQ(n.point, Vec3(1, 1, 3));
}

// A rolling floor of 1.5-unit squares round the origin with a wall standing
// on it at x = 1.
std::unique_ptr<MeshShape> floor_with_wall() {
  std::vector<Vec3> v;
  std::vector<std::uint32_t> idx;
  constexpr int n = 12;
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) {
      const float px = x * 1.5f - 9.0f, pz = z * 1.5f - 9.0f;
      v.emplace_back(px, 0.3f * std::sin(px * 0.7f) * std::cos(pz * 0.5f), pz);
    }
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      const auto a = static_cast<std::uint32_t>(z * (n + 1) + x), b = a + 1, c = a + n + 1, d = c + 1;
      idx.insert(idx.end(), {a, c, b, b, c, d});
    }
  const auto w = static_cast<std::uint32_t>(v.size());
  v.insert(v.end(), {{1, -1, -3}, {1, -1, 3}, {1, 2, -3}, {1, 2, 3}});
  idx.insert(idx.end(), {w, w + 1, w + 2, w + 2, w + 1, w + 3});
  return build_mesh_shape(v, idx, {}, {});
}

// Every point of a region, and points outside it, get the full search's
// answer bit for bit, whatever triangle is guessed first.
TEST(MeshShapeRegion, AnswersAsTheFullSearch) {
  auto m = floor_with_wall();
  ASSERT_TRUE(m);

  std::vector<std::uint32_t> scratch;
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  const Vec3 centres[] = {{0.2f, 0.5f, 0.1f}, {0.9f, 0.4f, 0.0f}, {-4.0f, 1.0f, 2.5f}, {1.0f, 0.1f, 3.0f}};
  for (const Vec3& centre : centres) {
    const MeshRegion region = gather_mesh_region(*m, centre, 1.0f, scratch);
    ASSERT_TRUE(region.usable);
    std::uint32_t guess = 0xFFFFFFFFu;
    for (int k = 0; k < 400; ++k) {
      const Vec3 p = centre + (Vec3(next(), next(), next()) * 2.0f - 1.0f) * (k < 300 ? 0.577f : 1.5f);
      const MeshNearest full = closest_point_on_mesh(*m, p);
      const MeshNearest local = closest_point_in_region(*m, region, p, guess);
      SCOPED_TRACE(testing::Message() << p.x << "," << p.y << "," << p.z);
      ASSERT_EQ(local.found, full.found);
      EXPECT_EQ(local.triangle, full.triangle);
      EXPECT_EQ(local.point, full.point);
      EXPECT_EQ(local.distance_squared, full.distance_squared);
      guess = k % 3 == 0 ? static_cast<std::uint32_t>(k % m->triangles.size()) : local.triangle;
    }
  }
  // Beyond the reach of the full search a region is not usable.
  EXPECT_FALSE(gather_mesh_region(*m, Vec3(0, 50, 0), 1.0f, scratch).usable);
}

// A segment is declared beyond a bound only when the full search finds
// every point along it farther than that; an upright segment standing over
// the floor is, against the distance at its lower end.
TEST(MeshShapeRegion, SegmentBeyondHoldsAlongTheSegment) {
  auto m = floor_with_wall();
  ASSERT_TRUE(m);
  std::vector<std::uint32_t> scratch;
  const Vec3 centre(-3.0f, 0.9f, 1.0f);
  const MeshRegion region = gather_mesh_region(*m, centre, 1.0f, scratch);
  ASSERT_TRUE(region.usable);
  auto dist = [&](Vec3 p) { return mesh_distance_of(closest_point_on_mesh(*m, p)); };

  const Vec3 foot = centre + Vec3(0.1f, -0.5f, 0.0f), head = foot + Vec3(0, 1, 0);
  EXPECT_TRUE(region_segment_beyond(*m, region, foot + Vec3(0, 0.02f, 0), head, dist(foot)));
  EXPECT_FALSE(region_segment_beyond(*m, region, foot, head, dist(foot)));  // touches the bound at the foot
  EXPECT_FALSE(region_segment_beyond(*m, region, foot + Vec3(0, 0.02f, 0), head + Vec3(0, 5, 0), 0.0f));  // leaves

  std::uint32_t state = 777;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  int beyond = 0;
  for (const Vec3& c : {centre, Vec3(0.6f, 0.8f, 0.0f), Vec3(1.3f, 0.5f, -1.0f)}) {
    const MeshRegion r = gather_mesh_region(*m, c, 1.0f, scratch);
    ASSERT_TRUE(r.usable);
    for (int k = 0; k < 300; ++k) {
      const Vec3 a = c + (Vec3(next(), next(), next()) * 2.0f - 1.0f) * 0.55f;
      const Vec3 b = c + (Vec3(next(), next(), next()) * 2.0f - 1.0f) * 0.55f;
      const float bound = std::min(dist(a), dist(b)) * (0.6f + 0.45f * next());
      if (!region_segment_beyond(*m, r, a, b, bound)) continue;
      ++beyond;
      for (int i = 0; i <= 200; ++i) {
        const Vec3 p = a + (b - a) * (static_cast<float>(i) / 200.0f);
        ASSERT_GT(dist(p), bound) << p.x << "," << p.y << "," << p.z;
      }
    }
  }
  EXPECT_GT(beyond, 100);
}

TEST(MeshShapeBuild, IndicesAndSurfaces) {
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Seven indices: two triangles, the seventh ignored.
  auto m = build_mesh_shape(v, std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2, 0}, {}, {});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->triangles.size(), 2u);
  EXPECT_TRUE(m->triangle_surfaces.empty());

  // A dropped triangle keeps its surface entry; missing entries mean none.
  const std::vector<std::uint32_t> idx{0, 1, 2, 0, 0, 1, 0, 1, 9, 1, 3, 2, 0, 1, 3};
  const std::vector<std::uint16_t> surf{5, 6, 7, 1};
  m = build_mesh_shape(v, idx, surf, {"a", "b"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->triangle_surfaces, (std::vector<std::uint16_t>{5, 1, kNoSurface}));
  EXPECT_EQ(m->surface_at(Vec3(0.3f, 0.8f, 0.1f)), std::optional<std::string_view>("b"));
  EXPECT_EQ(m->surface_at(Vec3(0.1f, 0.1f, 0.1f)), std::nullopt);  // index 5 is past the names

  // Non-finite corners are dropped like degenerate triangles.
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Vec3> bad{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {inf, 0, 0}, {NAN, 1, 1}};
  m = build_mesh_shape(bad, std::vector<std::uint32_t>{0, 1, 3, 0, 4, 2, 0, 1, 2}, {}, {});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->triangles.size(), 1u);
}

TEST(MeshShapeBuild, WideTriangleSpansCells) {
  const std::vector<Vec3> v{{1, 0, 0}, {5, 0, 0}, {1, 1, 0}};
  auto m = build_mesh_shape(v, std::vector<std::uint32_t>{0, 1, 2}, {}, {});
  ASSERT_TRUE(m);
  for (int x : {0, 1, 2}) EXPECT_EQ(mesh_cell_triangles(m->grid, CellKey(x, 0, 0)).size(), 1u) << x;
  EXPECT_TRUE(mesh_cell_triangles(m->grid, CellKey(3, 0, 0)).empty());
}

TEST(MeshShapeBuild, AllDegenerateGivesTheEmptyShape) {
  const std::vector<Vec3> v{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  auto m = build_mesh_shape(v, std::vector<std::uint32_t>{0, 1, 2, 0, 0, 0}, {}, {});
  ASSERT_TRUE(m);
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(m->triangles.empty());
  EXPECT_FALSE(m->grid.dense);
  EXPECT_TRUE(m->grid.sparse.empty());
  EXPECT_EQ(m->bounds_min, Vec3(inf));
  EXPECT_EQ(m->bounds_max, Vec3(-inf));
  EXPECT_EQ(m->bounding_centre, Vec3(0));
  EXPECT_EQ(m->bounding_radius, 0.0f);
  EXPECT_FALSE(closest_point_on_mesh(*m, Vec3(0)).found);
  EXPECT_EQ(m->ray_cast(Vec3(0, 0, 5), Vec3(0, 0, -1), 10).tag, RayTag::Miss);
}

TEST(MeshShapeBuild, SparseGridAnswersLikeDense) {
  // Two small triangles far apart: the box of cells is far too large for a dense grid.
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5000, 5000, 0}, {5001, 5000, 0}, {5000, 5001, 0}};
  auto m = build_mesh_shape(v, std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}, {}, {});
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->grid.dense);
  EXPECT_EQ(mesh_cell_triangles(m->grid, CellKey(2500, 2500, 0)).size(), 1u);
  const MeshNearest n = closest_point_on_mesh(*m, Vec3(5000.25f, 5000.25f, 1));
  ASSERT_TRUE(n.found);
  EXPECT_EQ(n.triangle, 1u);
  const RayAnswer r = m->ray_cast(Vec3(-10, 0.25f, 0.5f), Vec3(1, 0, 0), 1e5f);
  EXPECT_EQ(r.tag, RayTag::Miss);  // parallel to the plane z = 0, above it
  const RayAnswer h = m->ray_cast(Vec3(5000.2f, 5000.2f, 7), Vec3(0, 0, -1), 100);
  ASSERT_EQ(h.tag, RayTag::Hit);
  EXPECT_FLOAT_EQ(h.distance, 7.0f);
}

TEST(MeshShapeBuild, RefusesMeshesThatFileTooManyEntries) {
  // A two-triangle floor 2.8 km wide still fits.
  const std::vector<Vec3> floor{{0, 0, 0}, {2800, 0, 0}, {2800, 2800, 0}, {0, 2800, 0}};
  EXPECT_TRUE(build_mesh_shape(floor, std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, {}, {}));
  const std::vector<Vec3> wider{{0, 0, 0}, {2900, 0, 0}, {2900, 2900, 0}, {0, 2900, 0}};
  EXPECT_FALSE(build_mesh_shape(wider, std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, {}, {}));
  const std::vector<Vec3> huge{{0, 0, 0}, {1e6f, 0, 0}, {0, 1e6f, 0}};
  EXPECT_FALSE(build_mesh_shape(huge, std::vector<std::uint32_t>{0, 1, 2}, {}, {}));
  const std::vector<Vec3> thin{{-1e30f, 0, 0}, {1e30f, 0, 0}, {0, 1, 0}};
  EXPECT_FALSE(build_mesh_shape(thin, std::vector<std::uint32_t>{0, 1, 2}, {}, {}));
}

// A single triangle spanning a large box, as a few hundred bytes of hostile
// model can ask for: it is filed in the cells its plane crosses, not in the
// whole block of its box (a slanted one used to file millions of entries and
// take seconds to build), and every query still finds it wherever it lies.
TEST(MeshShapeBuild, ATriangleSpanningALargeBoxFilesOnlyTheCellsItCrosses) {
  struct Case {
    const char* name;
    std::vector<Vec3> corners;
    std::size_t most_entries;
  };
  const Case cases[] = {
      {"slanted sliver", {{0, 0, 0}, {300, 300, 300}, {0, 1, 0}}, 100000},
      {"diagonal wall", {{0, 0, 0}, {2000, 2000, 0}, {0, 0, 3.5f}}, 10000},
      {"tilted sheet", {{-100, -100, -40}, {150, -90, 60}, {-80, 170, 10}}, 60000},
  };
  for (const Case& c : cases) {
    auto m = build_mesh_shape(c.corners, std::vector<std::uint32_t>{0, 1, 2}, {}, {});
    ASSERT_TRUE(m) << c.name;
    EXPECT_LE(m->grid.cell_entries.size(), c.most_entries) << c.name;
    const Vec3 a = c.corners[0], b = c.corners[1], cc = c.corners[2];
    const Vec3 n = m->face_normal(0);
    for (float u : {0.02f, 0.3f, 0.6f})
      for (float v : {0.01f, 0.2f, 0.35f}) {
        const Vec3 on = a + (b - a) * u + (cc - a) * v;
        const MeshNearest near = closest_point_on_mesh(*m, on + n * 0.3f);
        ASSERT_TRUE(near.found) << c.name << " " << u << " " << v;
        EXPECT_NEAR(std::sqrt(near.distance_squared), 0.3f, 1e-3f) << c.name;
        const RayAnswer hit = m->ray_cast(on + n * 5.0f, -n, 10.0f);
        ASSERT_EQ(hit.tag, RayTag::Hit) << c.name << " " << u << " " << v;
        EXPECT_NEAR(hit.distance, 5.0f, 1e-2f) << c.name;
        std::vector<SurfaceTriangle> found;
        m->collect_triangles(on - Vec3(0.5f), on + Vec3(0.5f), found);
        EXPECT_EQ(found.size(), 1u) << c.name;
      }
  }
}

}  // namespace mesh_shape_test
