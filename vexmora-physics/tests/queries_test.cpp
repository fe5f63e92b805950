// Rays, sweeps and overlaps over the static colliders and the body proxies.
#include "vexmora_physics/queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "sim_fixture.hpp"

namespace {

using namespace sim_fixture;

// With all bits set, the mask rules out no layer, so a test passing it sees colliders whatever
// their layer.
constexpr std::uint32_t kAll = ~0u;

ColliderRecord ball_proxy(std::uint32_t entity, Vec3 p, float r) {
  ColliderRecord c;
  c.entity = entity;
  c.position = p;
  c.radius = r;
  return c;
}

TEST(SceneQueries, UnusableDirectionsAnswerNone) {
  PhysicsWorld w = world_with_gravity(0.0f);
  add_static_sphere(w, DVec3(0), 1.0f, ColliderTag{3});
  const std::vector<ColliderRecord> proxies = {ball_proxy(4, Vec3(0), 1.0f)};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Besides zero, NaN and infinity, the list holds a finite vector too short to use: 1e-30 squared
  // underflows to 0 in float, so its computed length is 0 and it can't be normalised.
  for (const Vec3& d : {Vec3(0), Vec3(nan, 1, 0), Vec3(1e-30f, 0, 0), Vec3(std::numeric_limits<float>::infinity(), 0, 0)}) {
    EXPECT_FALSE(raycast_colliders(w.statics, Vec3(0, 5, 0), d, 10, kAll));
    EXPECT_FALSE(raymarch_bodies(proxies, Vec3(0, 5, 0), d, 10, {}, kAll));
    EXPECT_FALSE(spherecast_world(w.statics, proxies, Vec3(0, 5, 0), d, 0.5f, 10, {}, kAll, false));
    EXPECT_FALSE(capsulecast_world(w.statics, proxies, Vec3(0, 5, 0), d, 0.5f, 1, Vec3(0, 1, 0), 10, {}, kAll, false));
  }
}

TEST(SceneQueries, RaysOnMarchedColliders) {
  PhysicsWorld w = world_with_gravity(0.0f);
  add_static_sphere(w, DVec3(0), 1.0f, ColliderTag{3});
  // Starting inside: a hit at 0.
  auto inside = raycast_colliders(w.statics, Vec3(0.2f, 0, 0), Vec3(0, 0, 1), 10, kAll);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->distance, 0.0f);
  EXPECT_EQ(inside->owner, 3u);
  // Grazing: 0.01 from the surface hits, 0.03 passes.
  auto near = raycast_colliders(w.statics, Vec3(-5, 1.01f, 0), Vec3(2, 0, 0), 10, kAll);
  ASSERT_TRUE(near);
  // The wide tolerance leaves room for an early stop. If the march ends within 0.02 of a surface,
  // as plain_march below does, this ray stops where sqrt(1.01² + x²) drops under 1.02, about x =
  // -0.14, before the closest point at x = 0.
  EXPECT_NEAR(near->point.x, 0.0f, 0.2f);
  EXPECT_FALSE(raycast_colliders(w.statics, Vec3(-5, 1.03f, 0), Vec3(2, 0, 0), 10, kAll));
  // Straight on, the normal faces the ray.
  auto front = raycast_colliders(w.statics, Vec3(-5, 0, 0), Vec3(1, 0, 0), 10, kAll);
  ASSERT_TRUE(front);
  EXPECT_NEAR(front->distance, 4.0f, 0.02f);
  expect_vec(front->normal, Vec3(-1, 0, 0), 1e-3f);
  EXPECT_FALSE(raycast_colliders(w.statics, Vec3(-5, 0, 0), Vec3(1, 0, 0), 3.5f, kAll)) << "short of it";
  // The mask 2u has just bit 1 set, and the sphere's tag leaves it on layer 0.
  EXPECT_FALSE(raycast_colliders(w.statics, Vec3(-5, 0, 0), Vec3(1, 0, 0), 10, 2u)) << "masked out";
}

TEST(SceneQueries, RaysEndAfter512Steps) {
  // The ray runs 0.025 above a long slab: every step is 0.025 long, so the
  // march gives up long before the sphere at 50.
  PhysicsWorld w = world_with_gravity(0.0f);
  // The slab's top lies at y = 0, and 512 steps of 0.025 cover 12.8 units, far short of the
  // sphere's near side at x = 49. The slab sits on layer 1 so that the second ray can mask it out.
  add_static_box(w, DVec3(0, -0.5, 0), Vec3(100, 0.5f, 1), Quat{}, ColliderTag{1, 1});
  add_static_sphere(w, DVec3(50, 0, 0), 1.0f, ColliderTag{2});
  EXPECT_FALSE(raycast_colliders(w.statics, Vec3(0, 0.025f, 0), Vec3(1, 0, 0), 100, kAll));
  // With the slab masked out the same ray reaches the sphere.
  auto hit = raycast_colliders(w.statics, Vec3(0, 0.025f, 0), Vec3(1, 0, 0), 100, 1u << 0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->owner, 2u);
}

TEST(SceneQueries, TriggersStopNothingButOverlap) {
  PhysicsWorld w = world_with_gravity(0.0f);
  add_static_box(w, DVec3(5, 0, 0), Vec3(1), Quat{}, ColliderTag{6, 0, true});
  EXPECT_FALSE(raycast_colliders(w.statics, Vec3(0), Vec3(1, 0, 0), 20, kAll));
  EXPECT_FALSE(spherecast_world(w.statics, {}, Vec3(0), Vec3(1, 0, 0), 0.5f, 20, {}, kAll, false));
  const auto hits = overlap_colliders(w.statics, Vec3(5, 0, 0), 0.5f, kAll);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].owner, 6u);
  // An overlap's distance is a depth, not a gap: the query centre lies 1 inside the nearest face,
  // and the query radius of 0.5 is added to that.
  EXPECT_NEAR(hits[0].distance, 1.5f, 1e-5f);
  const auto tris = collect_triangles_in_box(w.statics, Vec3(4), Vec3(6), kAll);
  EXPECT_TRUE(tris.triangles.empty());
}

TEST(SceneQueries, BodiesAndSweeps) {
  PhysicsWorld w = world_with_gravity(0.0f);
  add_static_box(w, DVec3(0, -0.5, 0), Vec3(20, 0.5f, 20), Quat{}, ColliderTag{1});
  // Ball 8 stands in front of ball 7 on the ray's path, so reaching 7 at 5 - 0.5 = 4.5 shows that
  // the skip list is obeyed.
  const std::vector<ColliderRecord> proxies = {ball_proxy(7, Vec3(5, 1, 0), 0.5f), ball_proxy(8, Vec3(3, 1, 0), 0.5f)};
  const std::uint32_t skip8[] = {8};
  auto body = raymarch_bodies(proxies, Vec3(0, 1, 0), Vec3(1, 0, 0), 10, skip8, kAll);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->owner, 7u);
  EXPECT_NEAR(body->distance, 4.5f, 0.02f);

  // A sweep resting on the floor: without ignore-start it hits at once; with
  // it, it slides along and meets the body.
  auto stuck = spherecast_world(w.statics, proxies, Vec3(0, 0.5f, 0), Vec3(1, 0, 0), 0.5f, 10, skip8, kAll, false);
  ASSERT_TRUE(stuck);
  EXPECT_EQ(stuck->distance, 0.0f);
  EXPECT_EQ(stuck->owner, 1u);
  auto slide = spherecast_world(w.statics, proxies, Vec3(0, 0.5f, 0), Vec3(1, 0, 0), 0.5f, 10, skip8, kAll, true);
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->owner, 7u);

  // A capsule no taller than its radius is one sphere cast.
  auto sphere = spherecast_world(w.statics, proxies, Vec3(0, 2, 0), Vec3(1, -0.3f, 0), 0.4f, 10, {}, kAll, false);
  auto capsule = capsulecast_world(w.statics, proxies, Vec3(0, 2, 0), Vec3(1, -0.3f, 0), 0.4f, 0.3f, Vec3(0, 1, 0),
                                   10, {}, kAll, false);
  ASSERT_TRUE(sphere && capsule);
  // Compared without tolerance, since the short capsule has to give the very same answer as the
  // sphere cast, not a close one.
  EXPECT_EQ(sphere->distance, capsule->distance);
  EXPECT_EQ(sphere->owner, capsule->owner);
  EXPECT_EQ(sphere->point, capsule->point);

  // A proxy at a position that is not a number is nowhere, wherever it
  // stands in the list, in both forms of the march.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Both orders matter because comparisons with NaN are false: a nearest-so-far search that starts
  // on the NaN entry would never replace it, while one that meets it later passes over it
  // unnoticed.
  for (const auto& list : {std::vector<ColliderRecord>{ball_proxy(9, Vec3(nan), 0.5f), proxies[0]},
                           std::vector<ColliderRecord>{proxies[0], ball_proxy(9, Vec3(nan), 0.5f)}}) {
    const auto plain = raymarch_bodies(list, Vec3(0, 1, 0), Vec3(1, 0, 0), 10, {}, kAll);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->owner, 7u);
    const auto indexed = raymarch_bodies(index_proxies(list), Vec3(0, 1, 0), Vec3(1, 0, 0), 10, {}, kAll);
    ASSERT_TRUE(indexed);
    EXPECT_EQ(indexed->owner, 7u);
  }

  const auto inside = overlap_bodies(proxies, Vec3(5, 1, 0), 0.25f, {}, kAll);
  // Ball 8 is 2 units from the query centre, more than the two radii together (0.5 + 0.25), so one
  // overlap remains.
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_GT(inside[0].distance, 0.25f) << "a centre inside the proxy overlaps deeper than the radius";
}

// Measuring every eligible proxy at every step, as plainly as it can be said.
std::optional<SceneHit> plain_march(const std::vector<ColliderRecord>& proxies, Vec3 o, Vec3 d, float max) {
  d = d * (1.0f / glm::length(d));
  float t = 0.0f;
  // The march measures at t = 0 first, so a start on or inside a proxy answers with distance 0. It
  // gives up after 512 measurements or once t passes max.
  for (int step = 0; step < 512 && t <= max; ++step) {
    const Vec3 p = o + d * t;
    const ColliderRecord* best = nullptr;
    float e = 0.0f;
    for (const ColliderRecord& r : proxies) {
      // These two exclusions mirror the skip list and layer mask in the test below; change them
      // together, or the marches will no longer see the same proxies.
      if (r.entity == 13 || r.layer == 5) continue;
      const float di = proxy_distance(r, p);
      // The strict comparison lets the earlier proxy win a tie, which decides the owner reported
      // for equal distances.
      if (!best || di < e) e = di, best = &r;
    }
    if (!best) return std::nullopt;
    if (e < 0.02f) return SceneHit{best->entity, p, proxy_normal(*best, p), t};
    // No eligible proxy is nearer than e, so a step of e can't jump over one. Steps are at least
    // 0.02, so 512 of them cover at least 10.24 units, and a long grazing ray can run out before
    // max.
    t += std::max(e, 0.02f);
  }
  return std::nullopt;
}

TEST(SceneQueries, BodyMarchTakesTheStepsOfMeasuringEveryProxy) {
  std::vector<ColliderRecord> proxies;
  for (std::uint32_t i = 0; i < 300; ++i) {
    ColliderRecord r = ball_proxy(i, Vec3(std::fmod(i * 7.31f, 120.0f), std::fmod(i * 3.17f, 12.0f), std::fmod(i * 5.03f, 120.0f)),
                                  0.3f + 0.1f * (i % 5));
    // Cycling the shape kind and radius mixes proxies of different extents, so the nearest centre
    // need not belong to the nearest surface.
    r.shape_kind = i % 3;
    r.shape_size = Vec3(0.4f, 0.6f, 0.3f);
    if (i == 40) r.layer = 5;
    proxies.push_back(r);
  }
  const std::uint32_t skip[] = {13};
  const ProxyIndex index = index_proxies(proxies);
  for (int k = 0; k < 200; ++k) {
    // Rays start above every proxy centre (all below y = 12) and slope downwards. The fmod
    // patterns repeat exactly from run to run, so a failing k can be replayed.
    const Vec3 o(std::fmod(k * 1.7f, 120.0f), 14.0f, std::fmod(k * 2.3f, 120.0f));
    const Vec3 d(std::sin(k * 0.7f), -0.2f - std::fmod(k * 0.013f, 0.3f), std::cos(k * 0.3f));
    const float max = 5.0f + std::fmod(k * 0.9f, 60.0f);
    const auto want = plain_march(proxies, o, d, max);
    for (const auto& got : {raymarch_bodies(proxies, o, d, max, skip, ~(1u << 5)),
                            raymarch_bodies(index, o, d, max, skip, ~(1u << 5))}) {
      ASSERT_EQ(want.has_value(), got.has_value()) << k;
      if (!want) continue;
      EXPECT_EQ(want->owner, got->owner) << k;
      // Exact equality checks the whole path: t is a sum of the measured distances, so picking a
      // different nearest distance at one step would normally shift the final value.
      EXPECT_EQ(want->distance, got->distance) << k;
    }
  }
}

TEST(SceneQueries, TrianglesInABox) {
  PhysicsWorld w = world_with_gravity(0.0f);
  add_mesh_floor(w, 2, 4.0f);
  // Must come before the sphere is added, while back() is still the mesh. The floor's triangles
  // are then expected at y = 1, with the collider's position applied.
  w.statics.back().position = Vec3(0, 1, 0);
  add_static_sphere(w, DVec3(0), 1.0f, ColliderTag{});
  const auto got = collect_triangles_in_box(w.statics, Vec3(0.1f, 0.5f, 0.1f), Vec3(0.9f, 1.5f, 0.9f), kAll);
  // The sphere reaches into the box, whose nearest corner is about 0.52 from its centre, but has
  // no triangles to give, so it is counted here instead.
  EXPECT_EQ(got.without_triangles, 1u);
  ASSERT_FALSE(got.triangles.empty());
  EXPECT_EQ(got.triangles[0].a.y, 1.0f);
}



// The nearest hit over every triangle of a mesh, tested one by one.
std::optional<float> every_triangle(const std::vector<Vec3>& v, const std::vector<std::uint32_t>& idx, Vec3 o, Vec3 d,
                                    float max) {
  std::optional<float> best;
  for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
    const Vec3 a = v[idx[i]], e1 = v[idx[i + 1]] - a, e2 = v[idx[i + 2]] - a;
    const Vec3 h = glm::cross(d, e2);
    const float det = glm::dot(e1, h);
    // The limit scales with both edge lengths, so small triangles aren't mistaken for parallel
    // ones. The absolute value accepts hits from either face, and the negated test also drops a
    // NaN determinant.
    if (!(std::fabs(det) > glm::length(e1) * glm::length(e2) * 0.000001f)) continue;
    const Vec3 s = o - a, q = glm::cross(s, e1);
    const float u = glm::dot(s, h) / det, v2 = glm::dot(d, q) / det, t = glm::dot(e2, q) / det;
    // The slack of 0.0001 keeps a ray aimed at a shared edge from slipping between two triangles
    // through rounding. Hits behind the origin or past max don't count.
    if (u < -0.0001f || v2 < -0.0001f || u + v2 > 1.0001f || !(t >= 0.0f) || !(t <= max)) continue;
    if (!best || t < *best) best = t;
  }
  return best;
}

TEST(SceneQueries, MeshRaysFindTheNearestOfEveryTriangle) {
  std::vector<Vec3> v;
  std::vector<std::uint32_t> idx;
  constexpr int n = 24;
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x)
      v.emplace_back(x * 0.7f, 2.0f * std::sin(x * 0.5f) * std::cos(z * 0.3f), z * 0.7f);
  for (std::uint32_t z = 0; z < n; ++z)
    for (std::uint32_t x = 0; x < n; ++x) {
      // Each row has n + 1 = 25 vertices. For x = 0, z = 1, i is 25 and the square becomes
      // triangles (25, 50, 26) and (26, 50, 51).
      const std::uint32_t i = z * (n + 1) + x;
      idx.insert(idx.end(), {i, i + n + 1, i + 1, i + 1, i + n + 1, i + n + 2});
    }
  // A wall of three triangles standing on the map, so that some rays meet
  // more than one surface.
  v.insert(v.end(), {Vec3(3, -3, 8), Vec3(3, 4, 8), Vec3(14, -3, 8), Vec3(14, 4, 8)});
  const std::uint32_t w = static_cast<std::uint32_t>(v.size()) - 4;
  // The last triangle repeats the first with reversed winding, so rays through it meet two
  // surfaces at one distance.
  idx.insert(idx.end(), {w, w + 1, w + 2, w + 1, w + 3, w + 2, w, w + 2, w + 1});
  PhysicsWorld world = world_with_gravity(0.0f);
  // Placed at the origin without rotation, so the shape's own space matches the world's and the
  // loop can pass the same ray to both searches.
  ASSERT_TRUE(add_static_mesh(world, DVec3(0), v, idx, {}, {}, ColliderTag{4}));
  int hits = 0;
  for (int k = 0; k < 400; ++k) {
    const Vec3 o(std::fmod(k * 3.7f, 20.0f) - 2.0f, 6.0f - std::fmod(k * 1.3f, 9.0f), std::fmod(k * 2.9f, 20.0f));
    // Normalised so that the t found by every_triangle is a distance and can be compared with the
    // shape's answer.
    const Vec3 d = glm::normalize(Vec3(std::sin(k * 0.9f), -0.6f + std::fmod(k * 0.37f, 1.2f), std::cos(k * 1.1f)));
    const float max = 3.0f + std::fmod(k * 0.61f, 25.0f);
    const auto want = every_triangle(v, idx, o, d, max);
    const RayAnswer got = world.statics[0].shape->ray_cast(o, d, max);
    ASSERT_EQ(want.has_value(), got.tag == RayTag::Hit) << k;
    if (!want) continue;
    ++hits;
    // Exact again, so reordering the arithmetic in either search can break this even when both
    // find the same triangle.
    EXPECT_EQ(*want, got.distance) << k;
  }
  // Guards against a loop that agrees mostly on misses and so proves little about the nearest hit.
  EXPECT_GT(hits, 100);
}
}  // namespace
