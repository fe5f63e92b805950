/*
 * Checks how a world answers questions about a place: the gravity there, the static colliders near
 * it, the contacts of a resting body and the nearest surface. The tests start from an empty world
 * and edit its lists directly. In the grid tests a rebuild must follow such an edit before a query
 * can see it, and queries answer with indices into the list of statics. The sleep tests share a
 * fixture with a sphere on a box: falling asleep caches the contact, replaying turns the cache
 * back into contacts, and the sleep update checks that the support is still there.
 */
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "expect_vec.hpp"
#include "vexmora_physics/world.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace world_grid_test {

using namespace vexmora_physics;
using vexmora_core::layers::default_layer_table;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The sources are taken by value and moved into the world, so callers can pass a temporary list.
PhysicsWorld empty_world(std::vector<GravitySource> gravity = {}) {
  return build_physics_world(World{}, {}, std::move(gravity), DVec3(0), default_layer_table());
}

using physics_test::expect_vec;

// The answers are candidates, not exact hits: colliders sharing a cell with the query and those in
// the large list can appear without touching the sphere. The tests compare their order too.
std::vector<std::uint32_t> query(const PhysicsWorld& w, Vec3 c, float r) {
  std::vector<std::uint32_t> out;
  grid_query_sphere(w, c, r, out);
  return out;
}

TEST(Gravity, Sources) {
  EXPECT_EQ(gravity_at(empty_world(), Vec3(1, 2, 3)), Vec3(0));

  // Zero at a Point or a Celestial centre.
  const PhysicsWorld point = empty_world({GravitySource::point(Vec3(1, 0, 0), 5, 0)});
  EXPECT_EQ(gravity_at(point, Vec3(1, 0, 0)), Vec3(0));
  expect_vec(gravity_at(point, Vec3(4, 0, 0)), {-5, 0, 0});
  // The last argument is the range. Here it is 2 and the point is 3 away, so there is no pull; the
  // 0 used above sets no limit.
  const PhysicsWorld ranged = empty_world({GravitySource::point(Vec3(0), 5, 2)});
  EXPECT_EQ(gravity_at(ranged, Vec3(3, 0, 0)), Vec3(0));
  const PhysicsWorld planet = empty_world({GravitySource::celestial(Vec3(0), 1000, 0, 10)});
  EXPECT_EQ(gravity_at(planet, Vec3(0)), Vec3(0));

  // Inside the body the pull grows linearly to mu / R^2 at the surface.
  expect_vec(gravity_at(planet, Vec3(0, 5, 0)), {0, -5, 0});
  // The surface value is 1000 / 10^2 = 10. Half way to the centre it is half of that, 5, and at
  // twice the radius 1000 / 20^2 = 2.5.
  expect_vec(gravity_at(planet, Vec3(0, 10, 0)), {0, -10, 0});
  expect_vec(gravity_at(planet, Vec3(0, 20, 0)), {0, -2.5f, 0});

  const PhysicsWorld mixed = empty_world({GravitySource::uniform(Vec3(0, -9.8f, 0)), GravitySource::celestial(Vec3(0), 100, 0, 0)});
  expect_vec(gravity_at(mixed, Vec3(10, 0, 0)), {-1, -9.8f, 0});
}

TEST(Gravity, NestedSpheresOfInfluence) {
  // Sun at the origin (unlimited), moon at x = 100 with influence 20.
  const PhysicsWorld w = empty_world({GravitySource::celestial(Vec3(0), 10000, 0, 0),
                                      GravitySource::celestial(Vec3(100, 0, 0), 100, 20, 0),
                                      GravitySource::celestial(Vec3(100, 0, 0), 900, 20, 0)});
  // A single celestial source acts, the one with the smallest influence around the point. The
  // first moon pulls with 100 / 10^2 = 1; the second would give 9, and adding the sun would also
  // change the result.
  expect_vec(gravity_at(w, Vec3(110, 0, 0)), {-1, 0, 0});          // the first moon: equal radii
  expect_vec(gravity_at(w, Vec3(-100, 0, 0)), {1, 0, 0}, 1e-5f);   // outside: the sun
}

TEST(Gravity, SurfaceSourceFollowsItsCollider) {
  PhysicsWorld w = empty_world();
  add_static_sphere(w, DVec3(0, -10, 0), 5, ColliderTag{});
  // A surface source names a collider by index and pulls against its surface normal, here straight
  // down. Index 7 names no collider and must add nothing.
  w.gravity_sources = {GravitySource::surface(0, 3), GravitySource::surface(7, 3)};
  expect_vec(gravity_at(w, Vec3(0, 0, 0)), {0, -3, 0});
}

TEST(StaticGrid, RebuildsOnlyWhenTheSpheresChange) {
  PhysicsWorld w = empty_world();
  rebuild_static_grid(w);
  EXPECT_EQ(w.grid_count, 0u);
  EXPECT_EQ(w.static_grid.cell_size, 1.0f);
  EXPECT_TRUE(query(w, Vec3(0), 100).empty());
  EXPECT_TRUE(w.grid_current);

  add_static_sphere(w, DVec3(0), 1, ColliderTag{1});
  add_static_sphere(w, DVec3(50, 0, 0), 1, ColliderTag{2});
  rebuild_static_grid(w);
  const auto rebuilds = w.grid_rebuilds;
  rebuild_static_grid(w);
  EXPECT_EQ(w.grid_rebuilds, rebuilds);
  // The cell is four times the mean radius, here 4 * 1.
  EXPECT_FLOAT_EQ(w.static_grid.cell_size, 4.0f);
  EXPECT_EQ(query(w, Vec3(0.5f, 0, 0), 0.1f), std::vector<std::uint32_t>{0});
  EXPECT_EQ(query(w, Vec3(49, 0, 0), 0.1f), std::vector<std::uint32_t>{1});
  EXPECT_EQ(query(w, Vec3(0, 0, 0), 100.0f), (std::vector<std::uint32_t>{0, 1}));

  // The position is written directly and nothing announces it, so the rebuild has to notice the
  // move by comparing the colliders with what it filed last time.
  w.statics[1].position = Vec3(-50, 0, 0);
  rebuild_static_grid(w);
  EXPECT_EQ(w.grid_rebuilds, rebuilds + 1);
  EXPECT_TRUE(query(w, Vec3(49, 0, 0), 0.1f).empty());
  EXPECT_EQ(query(w, Vec3(-49, 0, 0), 0.1f), std::vector<std::uint32_t>{1});
}

TEST(StaticGrid, LargeList) {
  // 32 unit spheres and one of radius 1024: the mean radius is 32, the cell
  // 128, so 1024 is exactly 8 cells and still goes into cells.
  PhysicsWorld w = empty_world();
  add_static_sphere(w, DVec3(0), 1024, ColliderTag{});
  for (int i = 0; i < 32; ++i) add_static_sphere(w, DVec3(i * 3, 0, 0), 1, ColliderTag{});
  rebuild_static_grid(w);
  EXPECT_FLOAT_EQ(w.static_grid.cell_size, 128.0f);
  EXPECT_TRUE(w.static_grid.always.empty());
  EXPECT_EQ(query(w, Vec3(1000, 0, 0), 1)[0], 0u);

  // A non-finite collider lands in the large list and every query sees it.
  add_static_sphere(w, DVec3(kNaN, 0, 0), 1, ColliderTag{});
  add_static_sphere(w, DVec3(0), kInf, ColliderTag{});
  rebuild_static_grid(w);
  EXPECT_EQ(w.static_grid.always, (std::vector<std::uint32_t>{33, 34}));
  // A NaN centre belongs to no cell, which leaves the large list as the whole answer.
  EXPECT_EQ(query(w, Vec3(kNaN), 1), (std::vector<std::uint32_t>{33, 34}));
}

// Every sphere is filed in each cell its box touches, in collider order,
// however many cells one sphere covers; a rebuild over kept cells files
// them afresh.
TEST(StaticGrid, CellsHoldEverySphereThatTouchesThem) {
  struct Ball {
    DVec3 centre;
    float radius;
  };
  // Works out the expected cells by brute force from the grid's own cell size, which changes with
  // the mean radius. Filling them by ascending index makes the comparison check the order within a
  // cell as well.
  auto check = [](const PhysicsWorld& w, const std::vector<Ball>& balls) {
    using vexmora_core::geometry::CellCoord;
    const double cell = w.static_grid.cell_size;
    std::unordered_map<CellCoord, std::vector<std::uint32_t>, vexmora_core::geometry::CellCoordHash> want;
    for (std::uint32_t i = 0; i < balls.size(); ++i) {
      const Ball& b = balls[i];
      int lo[3], hi[3];
      for (int a = 0; a < 3; ++a) {
        // Both ends are inclusive, with the low end rounded down and the high end up. Radius 1024
        // over cell 128 gives -8 to 8, so 17 cells per axis.
        lo[a] = static_cast<int>(std::floor((b.centre[a] - b.radius) / cell));
        hi[a] = static_cast<int>(std::ceil((b.centre[a] + b.radius) / cell));
      }
      for (int z = lo[2]; z <= hi[2]; ++z)
        for (int y = lo[1]; y <= hi[1]; ++y)
          for (int x = lo[0]; x <= hi[0]; ++x) want[{x, y, z}].push_back(i);
    }
    std::size_t filled = 0;
    for (const auto& [c, items] : w.static_grid.cells) {
      // A rebuild may keep cells that no longer hold anything, so empty ones do not count. Each
      // filled cell must be expected, and the equal count at the end shows that no expected cell
      // is absent.
      if (items.empty()) continue;
      ++filled;
      auto it = want.find(c);
      ASSERT_NE(it, want.end()) << c.x << " " << c.y << " " << c.z;
      EXPECT_EQ(items, it->second) << c.x << " " << c.y << " " << c.z;
    }
    EXPECT_EQ(filled, want.size());
  };
  // One sphere of 8 cells' radius (17^3 cells) among 32 small ones.
  std::vector<Ball> balls{{DVec3(0), 1024}};
  for (int i = 0; i < 32; ++i) balls.push_back({DVec3(i * 37 - 500, i * 11, -i * 23), 1});
  PhysicsWorld w = empty_world();
  for (const Ball& b : balls) add_static_sphere(w, b.centre, b.radius, ColliderTag{});
  rebuild_static_grid(w);
  ASSERT_FLOAT_EQ(w.static_grid.cell_size, 128.0f);
  check(w, balls);
  // Moved spheres, fewer cells: the kept ones are emptied or refilled.
  balls[0].radius = 300;
  for (int i = 1; i < 33; ++i) balls[i].centre += DVec3(64, -64, 200);
  w.statics.clear();
  for (const Ball& b : balls) add_static_sphere(w, b.centre, b.radius, ColliderTag{});
  rebuild_static_grid(w);
  check(w, balls);
}

TEST(StaticGrid, UnboundedColliderMakesTheCellInfinite) {
  PhysicsWorld w = empty_world();
  vexmora_field::Field field(1.0f);
  // Terrain has no bounding sphere, so it goes to the large list and the cell size becomes
  // infinite. Dividing by infinity puts 5000 and -9000 in the same cell, which is why the far
  // query below still returns the sphere. No mesher is needed, as nothing here asks for the
  // surface.
  w.statics.push_back(StaticCollider{7, std::make_unique<TerrainShape>(Quat{}, 1.0f, true, field, nullptr)});
  add_static_sphere(w, DVec3(5000, 0, 0), 1, ColliderTag{});
  rebuild_static_grid(w);
  EXPECT_EQ(w.static_grid.always, std::vector<std::uint32_t>{0});
  EXPECT_EQ(query(w, Vec3(-9000, 0, 0), 1), (std::vector<std::uint32_t>{0, 1}));
}

std::vector<std::uint32_t> overlaps(const PhysicsWorld& w, Vec3 c, float r) {
  std::vector<std::uint32_t> out;
  grid_query_overlaps(w, c, r, out);
  return out;
}

TEST(StaticGrid, OverlapQueryKeepsTheCellAnswersThatReachTheBox) {
  // Spheres of mixed sizes, some sharing cells, one in the large list; the
  // overlap query must answer exactly the large list plus the cell answers
  // whose sphere box overlaps the query box, for small and wide queries.
  PhysicsWorld w = empty_world();
  std::uint32_t seed = 5;
  auto next = [&] {
    // The unsigned product wraps around by definition. The top 24 bits divided by 2^24 give a
    // float from 0 up to but not including 1, without rounding.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 300; ++i)
    add_static_sphere(w, DVec3(next() * 60 - 30, next() * 8, next() * 60 - 30), 0.2f + next() * (i % 7 ? 1 : 6),
                      ColliderTag{});
  add_static_sphere(w, DVec3(kNaN, 0, 0), 1, ColliderTag{});
  rebuild_static_grid(w);
  ASSERT_EQ(w.static_grid.always, std::vector<std::uint32_t>{300});
  for (int q = 0; q < 400; ++q) {
    const Vec3 c(next() * 70 - 35, next() * 10 - 1, next() * 70 - 35);
    const float r = q % 50 == 0 ? 40.0f : next() * 3;
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i : query(w, c, r)) {
      const auto b = w.statics[i].shape->bounding_sphere();
      const Vec3 gap = glm::abs(b->centre + w.statics[i].position - c) - (b->radius + r);
      // The boxes overlap when the gap is zero or less on all three axes. Collider 300 has a NaN
      // position, which fails every comparison, so it is let in by index.
      if (i == 300 || (gap.x <= 0 && gap.y <= 0 && gap.z <= 0)) expected.push_back(i);
    }
    ASSERT_EQ(overlaps(w, c, r), expected) << "query " << q;
  }
  EXPECT_EQ(overlaps(w, Vec3(kNaN), 1), std::vector<std::uint32_t>{300});
  EXPECT_EQ(overlaps(w, Vec3(0), kInf), std::vector<std::uint32_t>{300});
  // Such a query spans cell numbers far beyond the range of int, yet it must return all 300
  // spheres and the NaN one.
  EXPECT_EQ(overlaps(w, Vec3(0), 1e30f).size(), 301u);
  EXPECT_TRUE(overlaps(empty_world(), Vec3(0), 1).empty());

  // Moving a collider refiles it.
  w.statics[0].position = Vec3(500, 0, 0);
  rebuild_static_grid(w);
  EXPECT_EQ(overlaps(w, Vec3(500, 0, 0), 0.1f), (std::vector<std::uint32_t>{0, 300}));
}

// A sphere of radius 0.5 resting on a box whose top is at y = 0.5.
struct RestingSphere : ::testing::Test {
  void SetUp() override {
    w = empty_world({GravitySource::uniform(Vec3(0, -9.8f, 0))});
    add_static_box(w, DVec3(0), Vec3(5, 0.5f, 5), Quat{}, ColliderTag{1});
    // After the floor is removed, this sphere takes over index 0. A cached index 0 then still
    // names a collider, but one 30 units away that cannot hold the body up.
    add_static_sphere(w, DVec3(30, 0, 0), 1, ColliderTag{2});
    SimBody b;
    b.position = Vec3(0, 1, 0);
    b.radius = 0.5f;
    b.slope_limit = 0.8f;
    b.velocity = Vec3(1, 0, 0);
    w.bodies.push_back(b);
    // The contact caches run parallel to the bodies, so a body added by hand needs its own entry.
    w.contact_caches.emplace_back();
    w.links.push_back(BodyLink{Quat{}, Entity{0, 0}, 0});
  }
  PhysicsWorld w;
};

TEST_F(RestingSphere, SleepCachesTheFloorAndWakesWithoutIt) {
  set_body_asleep(w, 0, true);
  EXPECT_TRUE(w.bodies[0].asleep);
  EXPECT_EQ(w.bodies[0].velocity, Vec3(0));
  ASSERT_EQ(w.contact_caches[0].size(), 1u);
  EXPECT_EQ(w.contact_caches[0][0].collider, 0u);
  expect_vec(w.contact_caches[0][0].normal, {0, 1, 0}, 1e-6f);
  expect_vec(w.contact_caches[0][0].point, {0, 0.5f, 0}, 1e-6f);

  replay_cached_contacts(w, 0);
  EXPECT_TRUE(w.bodies[0].grounded);
  ASSERT_EQ(w.static_contacts.size(), 1u);
  EXPECT_EQ(w.static_contacts[0].body, 0u);

  update_sleeping_bodies(w);
  EXPECT_TRUE(w.bodies[0].asleep);
  // Removes by owner, so the 1 is the floor's tag and not its index.
  remove_static_colliders(w, 1);
  update_sleeping_bodies(w);
  EXPECT_FALSE(w.bodies[0].asleep);
  EXPECT_EQ(w.contact_caches[0].size(), 1u);  // the old cache stays

  set_body_asleep(w, 5, true);  // not a body: nothing
}

TEST_F(RestingSphere, CacheNamingARemovedColliderIsSkipped) {
  set_body_asleep(w, 0, true);
  w.statics.clear();
  // Emptied first, so that a contact found afterwards could only come from the replay. The cached
  // index 0 is now past the end of the statics.
  w.static_contacts.clear();
  replay_cached_contacts(w, 0);
  EXPECT_TRUE(w.static_contacts.empty());
  EXPECT_FALSE(w.bodies[0].grounded);
}

TEST_F(RestingSphere, HeldBodiesAreNotRevisited) {
  set_body_asleep(w, 0, true);
  w.bodies[0].held = true;
  w.statics.clear();
  // An unheld sleeper without its floor would wake here; a held one is passed over and stays
  // asleep.
  update_sleeping_bodies(w);
  EXPECT_TRUE(w.bodies[0].asleep);
}

TEST_F(RestingSphere, ContactClassification) {
  classify_body_contact(w, 0, Vec3(1, 0, 0));
  classify_body_contact(w, 0, glm::normalize(Vec3(1, 1, 0)));
  classify_body_contact(w, 0, Vec3(0, 1, 0));
  EXPECT_TRUE(w.bodies[0].grounded);
  EXPECT_EQ(*w.bodies[0].ground_normal, Vec3(0, 1, 0));
  EXPECT_EQ(*w.bodies[0].wall_normal, Vec3(1, 0, 0));  // 45 degrees is beyond 0.8 rad
  EXPECT_EQ(*w.bodies[0].last_normal, Vec3(0, 1, 0));

  w.gravity_sources.clear();  // no up direction: nothing grounds
  // The earlier calls left the flag set, so it is cleared to show that this call does not set it.
  w.bodies[0].grounded = false;
  classify_body_contact(w, 0, Vec3(0, 1, 0));
  EXPECT_FALSE(w.bodies[0].grounded);
}

TEST(Proxies, DistanceNormalAndNearest) {
  ColliderRecord box{SimBody::kBox, Vec3(1, 2, 3), 4, Vec3(10, 0, 0)};
  EXPECT_FLOAT_EQ(proxy_distance(box, Vec3(10, 5, 0)), 3.0f);
  EXPECT_FLOAT_EQ(proxy_distance(box, Vec3(10, 0, 0)), -1.0f);
  expect_vec(proxy_normal(box, Vec3(12, 0, 0)), {1, 0, 0});
  ColliderRecord cap{SimBody::kCapsule, Vec3(1, 0, 0), 5, Vec3(0), 0.5f};
  // The straight part reaches 1 up and down from the centre with radius 0.5: above the end 3 - 1 -
  // 0.5 = 1.5, and beside it 2 - 0.5 = 1.5.
  EXPECT_FLOAT_EQ(proxy_distance(cap, Vec3(0, 3, 0)), 1.5f);
  EXPECT_FLOAT_EQ(proxy_distance(cap, Vec3(2, 0.5f, 0)), 1.5f);

  PhysicsWorld w = empty_world();
  add_static_sphere(w, DVec3(0, -5, 0), 1, ColliderTag{});
  w.kinematic_colliders.push_back(box);
  // Candidate 9 is past the end of the statics and must be skipped.
  const std::uint32_t candidates[] = {0, 9};
  const NearestSurface near_static = nearest_surface(candidates, w, ~0u, Vec3(0, -2, 0));
  EXPECT_TRUE(near_static.static_hit);
  EXPECT_FLOAT_EQ(near_static.distance, 2.0f);
  const NearestSurface near_body = nearest_surface(candidates, w, ~0u, Vec3(10, 3, 0));
  EXPECT_TRUE(near_body.body_hit && !near_body.static_hit);
  // The index is the place in the list of kinematic colliders, not the record's entity, which is
  // 4.
  EXPECT_EQ(near_body.index, 0u);
  EXPECT_FALSE(nearest_surface(candidates, w, 0u, Vec3(0)).static_hit);

  SimBody b;
  b.shape_kind = SimBody::kBox;
  b.shape_size = Vec3(1, 2, 2);
  // The bounding sphere reaches the box's corner: sqrt(1 + 4 + 4) = 3.
  EXPECT_FLOAT_EQ(body_bounds(b).radius, 3.0f);
}

}  // namespace world_grid_test
