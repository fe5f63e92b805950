/*
 * Checks shape queries against answers worked out by hand: signed distance, outward normals, ray
 * casts and triangle collection for spheres, capsules, boxes, prisms and meshes. Distances are
 * negative inside the solid shapes, and the tests pin the fallback given where a direction has no
 * meaning, such as a sphere's centre. The mesh tests build their shapes through build_mesh_shape,
 * several of them through the shared square_floor helper, whose downward winding matters to the
 * normals expected. The last test feeds a small list of colliders to sweep_candidates and compares
 * the indices it answers.
 */
#include "vexmora_physics/shapes.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "expect_vec.hpp"
#include "vexmora_physics/mesh_shape.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace shapes_test {

using namespace vexmora_physics;

using physics_test::expect_vec;

// At the centre no direction points outward, so both normal calls fall back to +y. A sphere has a
// definite outside, so normal_facing ignores the direction passed in: (1, 0, 0) still yields (0,
// 0, -1).
TEST(SphereShape, Operations) {
  SphereShape s(Vec3(0), 2.0f);
  EXPECT_FLOAT_EQ(s.distance(Vec3(5, 0, 0)), 3.0f);
  EXPECT_FLOAT_EQ(s.distance(Vec3(0)), -2.0f);
  EXPECT_EQ(s.normal(Vec3(0)), Vec3(0, 1, 0));
  EXPECT_EQ(s.try_normal(Vec3(0)), Vec3(0, 1, 0));
  EXPECT_EQ(s.normal_facing(Vec3(0, 0, -3), Vec3(1, 0, 0)), Vec3(0, 0, -1));
  EXPECT_FALSE(s.bounding_box());
  EXPECT_EQ(s.ray_cast(Vec3(9, 0, 0), Vec3(-1, 0, 0), 20).tag, RayTag::Unsupported);
  std::vector<SurfaceTriangle> out;
  EXPECT_FALSE(s.collect_triangles(Vec3(-9), Vec3(9), out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(s.as_terrain());
  EXPECT_FALSE(s.surface_at(Vec3(0)));
}

TEST(CapsuleShape, Operations) {
  CapsuleShape c(Vec3(0, -1, 0), Vec3(0, 1, 0), 0.5f);
  // The nearest point of the segment is (0, 0.5, 0), so the result is 2 - 0.5. For the next point,
  // the projection is clamped to the end (0, 1, 0), giving 3 - 1 - 0.5.
  EXPECT_FLOAT_EQ(c.distance(Vec3(2, 0.5f, 0)), 1.5f);
  EXPECT_FLOAT_EQ(c.distance(Vec3(0, 3, 0)), 1.5f);
  EXPECT_EQ(c.normal(Vec3(0, -4, 0)), Vec3(0, -1, 0));
  auto b = c.bounding_sphere();
  ASSERT_TRUE(b);
  // Half the segment length plus the cap radius: 1 + 0.5.
  EXPECT_FLOAT_EQ(b->radius, 1.5f);
  // Equal end points: a sphere.
  CapsuleShape dot(Vec3(1, 1, 1), Vec3(1, 1, 1), 0.5f);
  // A zero-length segment must not lead to a division by zero; the distance is 3 - 0.5 from the
  // single point.
  EXPECT_FLOAT_EQ(dot.distance(Vec3(1, 1, 4)), 2.5f);
  EXPECT_EQ(dot.normal(Vec3(1, 1, 4)), Vec3(0, 0, 1));
}

TEST(BoxShape, FaceNormalsPointOutward) {
  const Quat turned = glm::angleAxis(0.6f, glm::normalize(Vec3(1, 2, 3)));
  for (Quat world : {Quat(), turned}) {
    // BoxShape takes the world-to-local rotation, hence the conjugate. Passing the world rotation
    // itself would turn the box the wrong way, and the turned case would fail.
    BoxShape box(glm::conjugate(world), Vec3(0), Vec3(1, 2, 3));
    for (int k = 0; k < 3; ++k)
      for (float s : {-1.0f, 1.0f}) {
        Vec3 local(0.0f);
        local[k] = s * box.half_extents[k];
        Vec3 axis(0.0f);
        axis[k] = s;
        const Vec3 p = rotate(world, local);
        SCOPED_TRACE(testing::Message() << "axis " << k << " side " << s);
        EXPECT_NEAR(box.distance(p), 0.0f, 1e-5f);
        expect_vec(box.normal(p), rotate(world, axis), 0.01f);
      }
  }
  BoxShape box(Quat(), Vec3(0), Vec3(1, 2, 3));
  // Inside, the nearest face decides: the half extents are 1, 2 and 3, so the x faces win at -1.
  EXPECT_FLOAT_EQ(box.distance(Vec3(0)), -1.0f);
  // The point lies 3 beyond the x face, 4 beyond the y face and level with the z face, so the
  // distance to the edge is 5.
  EXPECT_FLOAT_EQ(box.distance(Vec3(4, 6, 3)), 5.0f);
}

TEST(BoxShape, CollectTriangles) {
  const Quat world = glm::angleAxis(0.4f, Vec3(0, 0, 1));
  BoxShape box(glm::conjugate(world), Vec3(1, 0, 0), Vec3(1, 0.5f, 2));
  std::vector<SurfaceTriangle> out;
  EXPECT_TRUE(box.collect_triangles(Vec3(-100), Vec3(100), out));
  // Six faces of two triangles.
  ASSERT_EQ(out.size(), 12u);
  for (const SurfaceTriangle& t : out) {
    const Vec3 n = glm::cross(t.b - t.a, t.c - t.a);
    EXPECT_GT(glm::dot(n, t.na), 0.0f);  // counter-clockwise seen from outside
    EXPECT_GT(glm::dot((t.a + t.b + t.c) / 3.0f - box.centre, t.na), 0.0f);
    EXPECT_EQ(t.na, t.nb);
    EXPECT_EQ(t.na, t.nc);
  }
  // A query box beyond the bounding cube appends nothing and still answers true.
  out.clear();
  EXPECT_TRUE(box.collect_triangles(Vec3(10), Vec3(11), out));
  EXPECT_TRUE(out.empty());
  // Only the triangles of the top (+z) face reach a box above it.
  BoxShape plain(Quat(), Vec3(0), Vec3(1, 1, 1));
  // The query starts exactly at the face's height, so touching counts. The side faces also reach z
  // = 1, but only at x or y = ±1, outside the query's ±0.5.
  EXPECT_TRUE(plain.collect_triangles(Vec3(-0.5f, -0.5f, 1.0f), Vec3(0.5f, 0.5f, 5.0f), out));
  ASSERT_EQ(out.size(), 2u);
  for (const SurfaceTriangle& t : out) EXPECT_EQ(t.na, Vec3(0, 0, 1));
}

TEST(PrismShape, Distances) {
  // A unit square outline, depth 2.
  PrismShape prism(Quat(), {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, Vec3(0), 1.0f);
  // Measured from the shape's origin, not the middle of the outline: the farthest corner is (1, 1,
  // ±1).
  EXPECT_FLOAT_EQ(prism.bounding_radius, std::sqrt(3.0f));
  EXPECT_EQ(prism.distance(Vec3(1, 0.5f, 0)), 0.0f);    // on a side wall
  EXPECT_EQ(prism.distance(Vec3(0, 0.25f, 0.5f)), 0.0f);
  // The side walls are 0.5 away and the end caps 1, so the walls decide.
  EXPECT_FLOAT_EQ(prism.distance(Vec3(0.5f, 0.5f, 0)), -0.5f);
  EXPECT_FLOAT_EQ(prism.distance(Vec3(3, 0.5f, 0)), 2.0f);
  EXPECT_FLOAT_EQ(prism.distance(Vec3(0.5f, 0.5f, 4)), 3.0f);
  expect_vec(prism.normal(Vec3(3, 0.5f, 0)), Vec3(1, 0, 0));
  std::vector<SurfaceTriangle> out;
  EXPECT_FALSE(prism.collect_triangles(Vec3(-9), Vec3(9), out));
}

// A 4 by 4 square at y = 0. It has one surface name but no per-triangle surface indices, which is
// why surface_at finds nothing on it.
std::unique_ptr<MeshShape> square_floor() {
  const std::vector<Vec3> v{{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}};
  return build_mesh_shape(v, std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, {}, {"grass"});
}

TEST(MeshShapeOps, OnTheSurface) {
  auto m = square_floor();  // wound so that its face normal points down
  ASSERT_TRUE(m);
  const Vec3 p(1, 0, 1);
  EXPECT_EQ(m->distance(p), 0.0f);
  // With zero offset from the surface there is no direction to normalise, so try_normal is empty
  // while normal falls back to +y, even though the face normal is -y.
  EXPECT_FALSE(m->try_normal(p));
  expect_vec(m->normal(p), Vec3(0, 1, 0));
  expect_vec(m->normal_facing(p, Vec3(0, -1, 0)), Vec3(0, 1, 0));
  expect_vec(m->normal_facing(p, Vec3(0, 1, 0)), Vec3(0, -1, 0));
  // Just off the surface, the answer is still the face's own axis turned against the direction,
  // not the reversed direction itself.
  expect_vec(m->normal_facing(Vec3(1, 0.01f, 1), Vec3(0.6f, -0.8f, 0)), Vec3(0, 1, 0));
  // Above the surface: away from it.
  EXPECT_FLOAT_EQ(m->distance(Vec3(1, 2, 1)), 2.0f);
  expect_vec(*m->try_normal(Vec3(1, -2, 1)), Vec3(0, -1, 0));
  expect_vec(m->normal_facing(Vec3(1, 2, 1), Vec3(1, 0, 0)), Vec3(0, 1, 0));
  EXPECT_FALSE(m->surface_at(p));  // no per-triangle surfaces were given
}

TEST(MeshShapeOps, BeyondReach) {
  auto m = square_floor();
  const Vec3 far(100, 100, 100);
  const Vec3 dir(0, 0, 1);
  // A fixed large distance stands for "nothing within reach". The normal calls then have no
  // triangle to use: normal gives +y and normal_facing the reversed direction.
  EXPECT_EQ(m->distance(far), 1000000.0f);
  EXPECT_EQ(m->normal(far), Vec3(0, 1, 0));
  EXPECT_FALSE(m->try_normal(far));
  EXPECT_FALSE(m->surface_at(far));
  EXPECT_EQ(m->normal_facing(far, dir), -dir);
}

TEST(MeshShapeOps, RayCast) {
  auto m = square_floor();
  RayAnswer r = m->ray_cast(Vec3(1, 5, 1), Vec3(0, -1, 0), 10);
  ASSERT_EQ(r.tag, RayTag::Hit);
  EXPECT_FLOAT_EQ(r.distance, 5.0f);
  EXPECT_EQ(r.normal, Vec3(0, 1, 0));  // turned to face the origin
  r = m->ray_cast(Vec3(1, -5, 1), Vec3(0, 1, 0), 10);
  ASSERT_EQ(r.tag, RayTag::Hit);
  EXPECT_EQ(r.normal, Vec3(0, -1, 0));
  // Ends short of the floor; negative and NaN reach.
  EXPECT_EQ(m->ray_cast(Vec3(1, 5, 1), Vec3(0, -1, 0), 4.9f).tag, RayTag::Miss);
  EXPECT_EQ(m->ray_cast(Vec3(1, 5, 1), Vec3(0, -1, 0), -1).tag, RayTag::Miss);
  EXPECT_EQ(m->ray_cast(Vec3(1, 5, 1), Vec3(0, -1, 0), NAN).tag, RayTag::Miss);
  // Parallel to the floor outside its slab: a miss.
  EXPECT_EQ(m->ray_cast(Vec3(-10, 1, 1), Vec3(1, 0, 0), 100).tag, RayTag::Miss);
  // A slanted ray walking several cells.
  const Vec3 dir = glm::normalize(Vec3(1, -1, 0.5f));
  r = m->ray_cast(Vec3(0.1f, 3, 0.2f), dir, 100);
  ASSERT_EQ(r.tag, RayTag::Hit);
  // The direction's y is -2/3, so the hit is 4.5 along the ray, near (3.1, 0, 1.7) and well inside
  // the square.
  EXPECT_NEAR(r.distance, 3.0f / -dir.y, 1e-4f);
}

TEST(MeshShapeOps, EqualHitsKeepTheLowerIndex) {
  // The same triangle twice: both are hit at the same distance.
  const std::vector<Vec3> v{{0, 0, 0}, {4, 0, 0}, {0, 0, 4}, {0, 0, 0}, {0, 0, 4}, {4, 0, 0}};
  auto m = build_mesh_shape(v, std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}, {}, {});
  ASSERT_TRUE(m);
  const RayAnswer r = m->ray_cast(Vec3(1, 3, 1), Vec3(0, -1, 0), 10);
  ASSERT_EQ(r.tag, RayTag::Hit);
  EXPECT_EQ(r.normal, Vec3(0, 1, 0));
  // The first triangle's face normal is (0, -1, 0) and the second's (0, 1, 0):
  // approaching from below along +y, the lower index decides.
  expect_vec(m->normal_facing(Vec3(1, 0, 1), Vec3(0.0f, 1.0f, 0.0f)), Vec3(0, -1, 0));
  std::vector<SurfaceTriangle> out;
  EXPECT_TRUE(m->collect_triangles(Vec3(0.5f, -1, 0.5f), Vec3(1, 1, 1), out));
  ASSERT_EQ(out.size(), 2u);
  // Triangles are collected in index order with the normals of their winding, unlike ray_cast,
  // which turns the normal towards the ray's origin.
  EXPECT_EQ(out[0].na, Vec3(0, -1, 0));
  EXPECT_EQ(out[1].na, Vec3(0, 1, 0));
  out.clear();
  EXPECT_TRUE(m->collect_triangles(Vec3(10), Vec3(11), out));
  EXPECT_TRUE(out.empty());
}

// Carries what the sweep needs from a collider. The tests fill it by position in braces, so the
// field order matters, and the unique_ptr makes it move-only.
struct TestCollider {
  Vec3 position;
  std::uint32_t layer = 0;
  bool trigger = false;
  std::unique_ptr<Shape> shape;
};

TEST(SweepCandidates, BoundsLayersAndTriggers) {
  std::vector<TestCollider> list;
  list.push_back({Vec3(10, 0, 0), 0, false, std::make_unique<SphereShape>(Vec3(0), 1.0f)});
  list.push_back({Vec3(10, 5, 0), 0, false, std::make_unique<SphereShape>(Vec3(0), 1.0f)});
  list.push_back({Vec3(20, 0, 0), 3, false, std::make_unique<SphereShape>(Vec3(0), 1.0f)});
  list.push_back({Vec3(30, 0, 0), 0, true, std::make_unique<SphereShape>(Vec3(0), 1.0f)});
  // This floor lies 0.5 below the path, exactly the sweep radius used first, so a bare touch must
  // be kept. The next one, 3 above, needs the larger radius.
  list.push_back({Vec3(5, -0.5f, -2), 0, false, square_floor()});
  list.push_back({Vec3(5, 3, -2), 0, false, square_floor()});
  std::span<const TestCollider> view(list);
  const Vec3 dir(1, 0, 0);
  // Index 1 is out of reach and index 3 is a trigger, which is left out even with every layer bit
  // set.
  EXPECT_EQ(sweep_candidates(view, ~0u, 0.5f, Vec3(0), dir, 100), (std::vector<std::size_t>{0, 2, 4}));
  // The mask has only bit 0 set, which drops the sphere on layer 3.
  EXPECT_EQ(sweep_candidates(view, 1u, 0.5f, Vec3(0), dir, 100), (std::vector<std::size_t>{0, 4}));
  // Radius 4 reaches the sphere 5 above the path and the raised floor.
  EXPECT_EQ(sweep_candidates(view, 1u, 4.0f, Vec3(0), dir, 100), (std::vector<std::size_t>{0, 1, 4, 5}));
  // The sweep ends at x = 3.5 including its radius, short of the floor that begins at x = 5.
  EXPECT_EQ(sweep_candidates(view, ~0u, 0.5f, Vec3(0), dir, 3), (std::vector<std::size_t>{}));
  EXPECT_TRUE(sweep_candidates(view, ~0u, 0.5f, Vec3(0), dir, -1).empty());
  EXPECT_TRUE(sweep_candidates(view, ~0u, 0.5f, Vec3(0), dir, NAN).empty());
}

}  // namespace shapes_test
