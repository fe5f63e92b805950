#include "vexmora_physics/terrain_shape.hpp"
#include "expect_vec.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

namespace {

using namespace vexmora_physics;
using vexmora_field::ChunkKey;
using vexmora_field::Field;

using physics_test::expect_vec;

// A mesher that gives chunk (0, 0, 0) the given triangles and every other
// chunk nothing, counting its calls.
struct FakeMesher {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<std::uint32_t> indices;
  int* calls;

  ChunkSurface operator()(const Field&, ChunkKey key, std::uint32_t step, bool option) const {
    ++*calls;
    EXPECT_EQ(step, 1u);
    EXPECT_FALSE(option);
    ChunkSurface s;
    if (key != ChunkKey{0, 0, 0}) return s;
    // Positions are handed over relative to an origin.
    s.origin = Vec3(0.5f, 0, 0);
    for (Vec3 p : positions) s.positions.push_back(p - s.origin);
    s.normals = normals;
    s.indices = indices;
    return s;
  }
};

TerrainShape example_terrain(int* calls, Quat rotation = Quat(), float scale = 1.0f) {
  FakeMesher m{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, calls};
  return TerrainShape(rotation, scale, true, Field(1.0f), m);
}

TEST(TerrainShape, NearestSurfaceAndSmoothNormal) {
  int calls = 0;
  TerrainShape t = example_terrain(&calls);
  TerrainNearest n = terrain_closest_surface(t, Vec3(0.5f, 0.25f, 0.3f));
  ASSERT_TRUE(n.found);
  expect_vec(n.point, Vec3(0.5f, 0.25f, 0));
  expect_vec(n.normal, Vec3(0.3651f, 0.1826f, 0.9129f));
  n = terrain_closest_surface(t, Vec3(3.5f, 0.5f, 0.5f));
  ASSERT_TRUE(n.found);
  expect_vec(n.point, Vec3(2, 0, 0), 0.0f);
  expect_vec(n.normal, Vec3(1, 0, 0));
  EXPECT_FALSE(t.cache_in_use);
  // The triangle is filed under the cells it touches.
  EXPECT_EQ(t.cell_triangles.at(CellKey(2, 2, 0)).size(), 1u);
  EXPECT_EQ(t.cell_triangles.count(CellKey(3, 0, 0)), 0u);
}

TEST(TerrainShape, CacheFillsOnceUntilCleared) {
  int calls = 0;
  TerrainShape t = example_terrain(&calls);
  terrain_closest_surface(t, Vec3(0.5f, 0.25f, 0.3f));
  const int first = calls;
  EXPECT_EQ(first, 8);  // the chunks of the +-4 box around the point
  terrain_closest_surface(t, Vec3(0.6f, 0.25f, 0.3f));
  EXPECT_EQ(calls, first);
  clear_terrain_collider_caches(t);
  EXPECT_TRUE(t.meshed_cells.empty());
  EXPECT_TRUE(t.cell_triangles.empty());
  terrain_closest_surface(t, Vec3(0.5f, 0.25f, 0.3f));
  EXPECT_EQ(calls, 2 * first);
}

TEST(TerrainShape, FarFromTheSurfaceUsesTheField) {
  int calls = 0;
  TerrainShape t = example_terrain(&calls);
  // A chunk of deep air: its samples exceed the margin, so nothing is meshed.
  t.field.insert_chunk({3, 3, 3}, vexmora_field::FieldChunk(10.0f));
  const Vec3 p(100.5f, 100.5f, 100.5f);
  EXPECT_FALSE(terrain_closest_surface(t, p).found);
  EXPECT_EQ(calls, 0);
  EXPECT_FLOAT_EQ(t.distance(p), 10.0f);
  // Surface contact switched off: the field answers, nothing is meshed.
  t.surface_enabled = false;
  EXPECT_FALSE(terrain_closest_surface(t, Vec3(0.5f, 0.25f, 0.3f)).found);
  EXPECT_FLOAT_EQ(t.distance(Vec3(0.5f, 0.25f, 0.3f)), 4.0f);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(t.normal(Vec3(0.5f, 0.25f, 0.3f)), Vec3(0, 1, 0));  // the empty field has no gradient
  EXPECT_FALSE(t.try_normal(Vec3(0.5f, 0.25f, 0.3f)));
}

TEST(TerrainShape, ShapeOperationsRotateAndScale) {
  int calls = 0;
  const Quat turn = glm::angleAxis(glm::radians(90.0f), Vec3(1, 0, 0));  // local +z becomes world -y
  TerrainShape t = example_terrain(&calls, turn, 2.0f);
  EXPECT_EQ(t.as_terrain(), &t);
  EXPECT_EQ(t.as_terrain_mut(), &t);
  EXPECT_FALSE(t.bounding_sphere());
  EXPECT_EQ(t.ray_cast(Vec3(0), Vec3(1, 0, 0), 1).tag, RayTag::Unsupported);
  // Local (0.5, 0.25, 0.3) is world (1, -0.6, 0.5) at scale 2.
  const Vec3 world = rotate(turn, Vec3(0.5f, 0.25f, 0.3f) * 2.0f);
  EXPECT_NEAR(t.distance(world), 0.6f, 1e-5f);
  expect_vec(t.normal(world), rotate(turn, Vec3(0, 0, 1)));
  expect_vec(t.normal_facing(world, Vec3(1, 0, 0)), rotate(turn, Vec3(0, 0, 1)));
  // Below the triangle the distance is negative (against the surface normal).
  const Vec3 below = rotate(turn, Vec3(0.5f, 0.25f, -0.3f) * 2.0f);
  EXPECT_NEAR(t.distance(below), -0.6f, 1e-5f);
  expect_vec(t.normal(below), rotate(turn, Vec3(0, 0, 1)));
}

TEST(TerrainShape, CollectTrianglesOnceEach) {
  int calls = 0;
  // Two copies of one triangle: they share every cell.
  FakeMesher m{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {0, 1, 2, 0, 1, 2}, &calls};
  TerrainShape t(Quat(), 3.0f, true, Field(1.0f), m);
  std::vector<SurfaceTriangle> out;
  EXPECT_TRUE(t.collect_triangles(Vec3(-1), Vec3(1), out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].b, Vec3(6, 0, 0));  // scaled into world units
  EXPECT_EQ(out[0].na, Vec3(0, 0, 1));
  out.clear();
  EXPECT_TRUE(t.collect_triangles(Vec3(40), Vec3(41), out));
  EXPECT_TRUE(out.empty());
}

TEST(TerrainShape, BrokenMesherOutputIsSkipped) {
  int calls = 0;
  // An index past the vertex list, a degenerate triangle, a zero normal.
  FakeMesher m{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}},
               {{0, 0, 0}},
               {0, 1, 7, 0, 1, 3, 0, 1, 2, 4},
               &calls};
  TerrainShape t(Quat(), 1.0f, true, Field(1.0f), m);
  const TerrainNearest n = terrain_closest_surface(t, Vec3(0.5f, 0.5f, 1));
  ASSERT_TRUE(n.found);
  expect_vec(n.normal, Vec3(0, 0, 1));  // corner normals missing or zero: the face normal
  std::vector<SurfaceTriangle> out;
  t.collect_triangles(Vec3(-1), Vec3(3), out);
  EXPECT_EQ(out.size(), 1u);
}

// The field's own chunk mesher: a floor at height 10.25 over matter.
TEST(TerrainShape, FieldMesherFindsTheFloor) {
  Field f(1.0f);
  for (int cz = -1; cz <= 0; ++cz)
    for (int cx = -1; cx <= 0; ++cx) {
      f.insert_chunk({cx, -1, cz}, vexmora_field::FieldChunk(-4.0f));
      vexmora_field::DenseChunk& d = f.chunk_for_write({cx, 0, cz});
      for (std::size_t i = 0; i < d.distances.size(); ++i)
        d.distances[i] = std::clamp(static_cast<float>((i >> 5) & 31) - 10.25f, -4.0f, 4.0f);
    }
  TerrainShape t(Quat(), 1.0f, true, std::move(f), vexmora_field::mesh_chunk_job);
  const TerrainNearest n = terrain_closest_surface(t, Vec3(0.3f, 11.0f, -0.6f));
  ASSERT_TRUE(n.found);
  expect_vec(n.point, Vec3(0.3f, 10.25f, -0.6f), 1e-5f);
  expect_vec(n.normal, Vec3(0, 1, 0), 1e-6f);
  EXPECT_NEAR(t.distance(Vec3(0.3f, 11.0f, -0.6f)), 0.75f, 1e-5f);
  EXPECT_NEAR(t.distance(Vec3(-3.0f, 9.75f, 2.0f)), -0.5f, 1e-5f);
  std::vector<SurfaceTriangle> out;
  EXPECT_TRUE(t.collect_triangles(Vec3(-2, 9, -2), Vec3(2, 11, 2), out));
  ASSERT_FALSE(out.empty());
  for (const SurfaceTriangle& tri : out) EXPECT_EQ(tri.a.y, 10.25f);
}

}  // namespace
