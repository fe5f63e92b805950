/*
 * Drives whole worlds through move_character and physics_substep and checks the resulting
 * positions, velocities and contact flags. A typical test builds a world with the sim_fixture
 * helpers, sets a velocity on a body or assembly, steps, and reads the state back by index. The
 * character tests cover sweeping, slopes, ground snapping, sleep and the caches kept between
 * substeps. The rest cover water forces, the limits on the time step, resting assemblies and
 * moving the world's origin. Many bounds follow from kStep and a gravity of 9.8, which changes a
 * velocity by about 0.082 per substep.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "sim_fixture.hpp"
#include "vexmora_physics/mesh_shape.hpp"

namespace {

using namespace sim_fixture;

TEST(Character, FastSphereStopsShortOfTheSlab) {
  PhysicsWorld w = world_with_gravity();
  add_slab(w, 0.0f);
  const std::size_t i = add_sphere(w, Vec3(0, 1.3f, 0));
  w.bodies[i].restitution = 0.5f;
  // The move is about 0.83 in one step, longer than the radius and than the 0.8 gap, so it has to
  // be traced.
  w.bodies[i].velocity = Vec3(0, -100, 0);
  move_character(w, i, kStep);
  // The trace from y 1.3 meets the slab after 0.8; the body stops 0.001 short.
  EXPECT_NEAR(w.bodies[i].position.y, 0.501f, 1e-5f);
  // Gravity is added before the move, so the bounce reflects about -100.08 and leaves with half of
  // it, 50.04.
  const float v_in = -100.0f - 9.8f * kStep;
  EXPECT_NEAR(w.bodies[i].velocity.y, -0.5f * v_in, 1e-3f);
  ASSERT_FALSE(w.static_contacts.empty());
  expect_vec(w.static_contacts[0].normal, {0, 1, 0});
}

TEST(Character, SlowSpheresAndBoxesNeverSweep) {
  PhysicsWorld w = world_with_gravity(0);
  add_slab(w, 0.0f, 0.02f);
  // A move of a quarter unit with radius 0.5 is pushed out, not traced: it
  // ends exactly on the surface instead of 0.001 short of a traced hit.
  const std::size_t s = add_sphere(w, Vec3(0, 0.6f, 0));
  // Unhindered, the sphere would end at 0.35, overlapping the slab by 0.15; the push-out lifts it
  // to 0.5.
  w.bodies[s].velocity = Vec3(0, -0.25f / kStep, 0);
  move_character(w, s, kStep);
  EXPECT_NEAR(w.bodies[s].position.y, 0.5f, 1e-5f);
  // A box crossing the thin slab in one move passes through it.
  const std::size_t b = add_box_body(w, Vec3(5, 0.5f, 0), Vec3(0.2f));
  // The box goes from 0.5 to -0.5, where its top at -0.3 is already below the slab's underside at
  // -0.02, so no overlap is left to push it back.
  w.bodies[b].velocity = Vec3(0, -1.0f / kStep, 0);
  move_character(w, b, kStep);
  EXPECT_LT(w.bodies[b].position.y, -0.4f);
}

// A ramp of `deg` degrees rising toward +x; answers its surface normal.
Vec3 add_ramp(PhysicsWorld& w, float deg) {
  // The box is centred on the origin with half thickness 1, so its upper surface lies 1 along the
  // returned normal.
  const float a = glm::radians(deg);
  const Quat q = glm::angleAxis(a, Vec3(0, 0, 1));
  add_static_box(w, DVec3(0), Vec3(30, 1, 5), q, ColliderTag{});
  return rotate(q, Vec3(0, 1, 0));
}

// The same 30 degree ramp is ground under a 45 degree limit and a wall under a 20 degree limit.
TEST(Character, CapsuleOnARamp) {
  for (const float limit : {45.0f, 20.0f}) {
    SCOPED_TRACE(limit);
    PhysicsWorld w = world_with_gravity();
    const Vec3 n = add_ramp(w, 30.0f);
    const Vec3 downhill = glm::normalize(Vec3(-n.y, n.x, 0));
    const float r = 0.4f, hs = 0.5f;
    // The lower cap's centre is placed r + 0.001 off the ramp, then hs is added straight up to
    // reach the capsule's middle, since the capsule stays upright on the slope.
    const std::size_t i = add_capsule(w, n * (1.0f + r + 0.001f) + Vec3(0, hs, 0), r, hs, limit);
    for (int step = 0; step < 120; ++step) {
      // Set afresh before every substep so that gravity and contacts cannot build up or use up the
      // speed.
      w.bodies[i].velocity = downhill * 2.0f;
      physics_substep(w, kStep);
      const SimBody& b = w.bodies[i];
      if (limit == 45.0f) {
        ASSERT_TRUE(b.grounded) << "substep " << step;
        ASSERT_TRUE(b.ground_normal);
        EXPECT_GT(glm::dot(*b.ground_normal, n), 0.99f);
      } else {
        ASSERT_FALSE(b.grounded) << "substep " << step;
        // The capsule starts 0.001 clear of the ramp, so the wall normal is only required from the
        // second substep on.
        if (step > 0) {
          ASSERT_TRUE(b.wall_normal) << "substep " << step;
        }
      }
    }
    // One second at 2 units per second covers about 1.73 along -x; the looser bound allows for
    // losses at the contact.
    EXPECT_LT(w.bodies[i].position.x, -1.0f);
  }
}

// A capsule standing on a slab at y 0, settled and grounded.
std::size_t standing_capsule(PhysicsWorld& w) {
  // The capsule starts with its foot exactly on the slab: radius 0.4 plus half segment 0.5. The
  // five substeps here are counted by the sleep test, so a change to their number must be made
  // there too.
  add_slab(w, 0.0f);
  const std::size_t i = add_capsule(w, Vec3(0, 0.4f + 0.5f, 0));
  for (int k = 0; k < 5; ++k) physics_substep(w, kStep);
  EXPECT_TRUE(w.bodies[i].grounded);
  return i;
}

TEST(Character, JumpIsNotSnappedBackButASmallHopIs) {
  PhysicsWorld w = world_with_gravity();
  const std::size_t i = standing_capsule(w);
  const float y0 = w.bodies[i].position.y;
  w.bodies[i].velocity = Vec3(0, 5, 0);
  physics_substep(w, kStep);
  // After gravity the speed is about 4.92, a rise of 0.041 in one substep. Snapping to the ground
  // would cancel it.
  EXPECT_GT(w.bodies[i].position.y, y0 + 0.04f);
  EXPECT_GT(w.bodies[i].velocity.y, 4.8f);

  PhysicsWorld w2 = world_with_gravity();
  const std::size_t j = standing_capsule(w2);
  // This speed is less than gravity removes in one substep, so the body is already moving down
  // again and has to stay on the ground.
  w2.bodies[j].velocity = Vec3(0, 0.05f, 0);
  physics_substep(w2, kStep);
  EXPECT_NEAR(w2.bodies[j].position.y, y0, 1e-4f);
  EXPECT_TRUE(w2.bodies[j].grounded);
}

TEST(Character, RestingBodyFallsAsleepAndWakes) {
  PhysicsWorld w = world_with_gravity();
  const std::size_t i = standing_capsule(w);
  int substeps = 5;
  while (!w.bodies[i].asleep && substeps < 200) {
    physics_substep(w, kStep);
    ++substeps;
  }
  ASSERT_TRUE(w.bodies[i].asleep);
  // 62 substeps are just over half a second, the longest that a body at rest may take to fall
  // asleep.
  EXPECT_LE(substeps, 5 + 62);
  EXPECT_EQ(w.bodies[i].velocity, Vec3(0));
  const Vec3 p = w.bodies[i].position;
  physics_substep(w, kStep);
  EXPECT_TRUE(w.bodies[i].asleep);
  EXPECT_TRUE(w.bodies[i].grounded);  // from the cached contacts
  EXPECT_EQ(w.bodies[i].position, p);
  // A velocity written from outside is enough to wake the body; no separate call is made.
  w.bodies[i].velocity = Vec3(0.1f, 0, 0);
  physics_substep(w, kStep);
  EXPECT_FALSE(w.bodies[i].asleep);
  EXPECT_GT(w.bodies[i].position.x, p.x);
}

// Three bodies with special flags share one world for a second: one ignores gravity and the floor,
// one falls without making contacts, and one has its x fixed while its y is still solved.
TEST(Character, PushboxOnlyTriggerAndLocks) {
  PhysicsWorld w = world_with_gravity();
  add_slab(w, 0.0f);
  const std::size_t push = add_sphere(w, Vec3(0, -0.2f, 0));
  w.bodies[push].pushbox_only = true;
  w.bodies[push].velocity = Vec3(1, -2, 0);
  const std::size_t trig = add_sphere(w, Vec3(3, 0.5f, 0));
  w.bodies[trig].trigger = true;
  const std::size_t locked = add_sphere(w, Vec3(-3, 0.45f, 0));
  w.bodies[locked].lock_x = true;
  w.bodies[locked].held_position.x = -3.0f;
  // The wall's face is at x = -3.3 and the sphere reaches to -3.5, so the contact pushes it
  // towards +x while the lock must hold.
  add_static_box(w, DVec3(-3.8, 1, 0), Vec3(0.5f, 2, 2), Quat{}, ColliderTag{});  // a wall touching it
  for (int k = 0; k < 120; ++k) {
    w.bodies[locked].velocity.x = 3.0f;
    physics_substep(w, kStep);
    for (const BodyContact& c : w.static_contacts) ASSERT_NE(c.body, trig);
    ASSERT_FALSE(w.bodies[trig].grounded);
    ASSERT_FALSE(w.bodies[trig].asleep);
    ASSERT_EQ(w.bodies[locked].position.x, -3.0f);
    ASSERT_EQ(w.bodies[locked].velocity.x, 0.0f);
  }
  // Straight-line motion with the starting velocity, starting inside the slab, shows that neither
  // gravity nor contacts acted.
  expect_vec(w.bodies[push].position, Vec3(0, -0.2f, 0) + Vec3(1, -2, 0) * (120 * kStep), 1e-3f);
  expect_vec(w.bodies[push].velocity, {1, -2, 0}, 0);
  EXPECT_LT(w.bodies[trig].position.y, -3.0f);  // fell through the floor
  EXPECT_NEAR(w.bodies[locked].position.y, 0.5f, 1e-3f);
}

// Two identical slabs are met at the same distance by a move of 1.5, long enough to be traced. The
// contact must name collider 0, so that the result does not hang on the order of the search.
TEST(Character, EqualSweepDistancesPickTheLowerIndex) {
  PhysicsWorld w = world_with_gravity(0);
  add_slab(w, 0.0f, 0.1f);
  add_slab(w, 0.0f, 0.1f);
  const std::size_t i = add_sphere(w, Vec3(0, 2, 0));
  w.bodies[i].velocity = Vec3(0, -180, 0);
  move_character(w, i, kStep);
  ASSERT_FALSE(w.static_contacts.empty());
  EXPECT_EQ(w.static_contacts[0].collider, 0u);
  EXPECT_GT(w.bodies[i].position.y, 0.49f);
}

// A character keeps the mesh triangles it gathered from one substep to the
// next; a mesh put in the collider's place must be read afresh, even where
// the new mesh numbers its triangles differently.
TEST(Character, ReplacedMeshIsReadAfresh) {
  PhysicsWorld w = world_with_gravity();
  add_mesh_floor(w, 4, 16.0f);
  const std::size_t i = add_capsule(w, Vec3(0.3f, 0.4f + 0.5f, 0.3f));
  for (int k = 0; k < 10; ++k) physics_substep(w, kStep);
  ASSERT_TRUE(w.bodies[i].grounded);
  std::vector<Vec3> v;
  std::vector<std::uint32_t> idx;
  constexpr int n = 32;
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) v.emplace_back(-16.0f + x, 0.25f, -16.0f + z);
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      const auto a = static_cast<std::uint32_t>(z * (n + 1) + x);
      const auto b = a + 1, c = a + static_cast<std::uint32_t>(n + 1), d = c + 1;
      idx.insert(idx.end(), {a, c, b, b, c, d});
    }
  // The shape is swapped in place, so the collider keeps its index and position. The old mesh has
  // 32 triangles and the new one 2048, so a remembered index is still in range but names a
  // triangle elsewhere.
  w.statics[0].shape = build_mesh_shape(v, idx, {}, {});
  for (int k = 0; k < 10; ++k) physics_substep(w, kStep);
  EXPECT_TRUE(w.bodies[i].grounded);
  EXPECT_NEAR(w.bodies[i].position.y, 0.25f + 0.9f, 0.01f);
}

TEST(Character, CallsFromOutsideASubstepCheckTheGridEachTime) {
  PhysicsWorld w = world_with_gravity(0);
  const std::size_t i = add_sphere(w, Vec3(0, 0.45f, 0));
  move_character(w, i, kStep);
  // Outside a substep the grid is not left marked as current, so a collider added between two
  // calls is noticed by the second.
  EXPECT_FALSE(w.grid_current);
  EXPECT_NEAR(w.bodies[i].position.y, 0.45f, 1e-6f);
  add_slab(w, 0.0f);
  const auto rebuilds = w.grid_rebuilds;
  move_character(w, i, kStep);
  EXPECT_GT(w.grid_rebuilds, rebuilds);
  EXPECT_FALSE(w.grid_current);
  EXPECT_NEAR(w.bodies[i].position.y, 0.5f, 1e-5f);
}

TEST(Water, SubmergedFractionOfABall) {
  WaterVolume pool;
  pool.kind = 1;
  pool.centre = Vec3(0, -5, 0);
  pool.extents = Vec3(10, 5, 10);
  const std::vector<WaterVolume> v{pool};
  // With the surface at y = 0 and x the centre's depth over the radius, the fraction is (2 + 3x -
  // x³) / 4. For x = 0.5 that is 3.375 / 4 = 0.84375, and for x = -0.5 the remaining 0.15625.
  EXPECT_NEAR(submerged_fraction(v, Vec3(0, -0.5f, 0), 1.0f), 0.84375f, 1e-6f);
  EXPECT_NEAR(submerged_fraction(v, Vec3(0, 0.5f, 0), 1.0f), 0.15625f, 1e-6f);
  EXPECT_EQ(submerged_fraction(v, Vec3(0, -3, 0), 1.0f), 1.0f);
  EXPECT_EQ(submerged_fraction(v, Vec3(0, 3, 0), 1.0f), 0.0f);
  EXPECT_EQ(submerged_fraction(v, Vec3(20, -3, 0), 1.0f), 0.0f);  // beside the pool
  std::vector<WaterVolume> frozen = v;
  frozen[0].frozen = true;
  EXPECT_FALSE(water_sample(frozen, Vec3(0, -1, 0)).found);
  EXPECT_FALSE(water_force(frozen, Vec3(0, -1, 0), 1, 1, Vec3(0), Vec3(0, -9.8f, 0), kStep));

  // Fully under water, a ball of density 1 and mass (4/3) pi is lifted by g.
  const auto a = water_force(v, Vec3(0, -3, 0), 1, 4.18879f, Vec3(0), Vec3(0, -9.8f, 0), kStep);
  ASSERT_TRUE(a);
  // The result is an acceleration from the water alone; adding gravity is left to the caller, and
  // here the two cancel.
  expect_vec(*a, {0, 9.8f, 0}, 1e-3f);
  // Drag never reverses the velocity within the step.
  const auto d = water_force(v, Vec3(0, -3, 0), 1, 0.001f, Vec3(100, 0, 0), Vec3(0), kStep);
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->x, -100.0f / kStep, 1.0f);
}

TEST(Substep, DtClampAndNegativeDt) {
  PhysicsWorld w = world_with_gravity(0);
  const std::size_t a = add_ball_assembly(w, Vec3(0));
  w.assemblies[a].velocity = Vec3(1, 0, 0);
  physics_substep(w, 0.5f);
  // A step of 0.5 is cut to 0.1, so at speed 1 the ball moves 0.1.
  EXPECT_NEAR(w.assemblies[a].position.x, 0.1f, 1e-6f);
  w.assemblies[a].prev_position = Vec3(7);
  physics_substep(w, -1.0f);
  EXPECT_NEAR(w.assemblies[a].position.x, 0.1f, 1e-6f);
  // A negative step moves nothing but still brings prev_position up to the current position.
  EXPECT_EQ(w.assemblies[a].prev_position, w.assemblies[a].position);
}

TEST(Substep, RestingSnapAtTheThreshold) {
  // The threshold is strict: 0.049 is snapped to rest and 0.05 is kept. Friction is zero so that
  // it cannot slow the ball and blur the boundary, and the ball starts 0.001 inside the slab to
  // have a contact.
  for (const float speed : {0.049f, 0.05f}) {
    PhysicsWorld w = world_with_gravity();
    add_slab(w, 0.0f);
    const std::size_t a = add_ball_assembly(w, Vec3(0, 0.499f, 0));
    w.assemblies[a].friction = 0.0f;
    w.assemblies[a].velocity = Vec3(speed, 0, 0);
    w.assemblies[a].angular_velocity = Vec3(0, speed, 0);
    physics_substep(w, kStep);
    EXPECT_TRUE(w.assemblies[a].grounded);
    if (speed < 0.05f) {
      EXPECT_EQ(w.assemblies[a].velocity, Vec3(0));
      EXPECT_EQ(w.assemblies[a].angular_velocity, Vec3(0));
    } else {
      EXPECT_NEAR(w.assemblies[a].velocity.x, speed, 1e-6f);
    }
  }
}

TEST(Substep, AssemblyOnABodyNeverSnaps) {
  PhysicsWorld w = world_with_gravity();
  const std::size_t b = add_sphere(w, Vec3(0));
  w.bodies[b].held = true;
  const std::size_t a = add_ball_assembly(w, Vec3(0, 0.99f, 0));
  w.assemblies[a].friction = 0.0f;
  w.assemblies[a].velocity = Vec3(0.01f, 0, 0);
  // Both directions of the contact push it up, so it touches down every
  // few substeps; the flag the pair phase leaves never stops it.
  int grounded = 0;
  for (int k = 0; k < 30; ++k) {
    physics_substep(w, kStep);
    grounded += w.assemblies[a].grounded ? 1 : 0;
    // The speed of 0.01 is well under the 0.05 resting threshold, so a single snap would set it to
    // zero and fail here.
    ASSERT_GT(w.assemblies[a].velocity.x, 0.009f) << k;
  }
  EXPECT_GE(grounded, 3);
}

TEST(Substep, SleepCheckRunsWhenTheClockReachesOneSecond) {
  PhysicsWorld w = world_with_gravity(0);
  w.sleep_clock = 0.98f;
  physics_substep(w, 0.01f);
  EXPECT_NEAR(w.sleep_clock, 0.99f, 1e-6f);
  physics_substep(w, 0.01f);
  // Reaching one second resets the clock to exactly 0, so the next interval starts from nothing.
  EXPECT_EQ(w.sleep_clock, 0.0f);
}

TEST(OriginShift, ZeroDeltaRestingBodyAndGravitySources) {
  PhysicsWorld w = world_with_gravity();
  const std::size_t i = standing_capsule(w);
  w.gravity_sources.push_back(GravitySource::point(Vec3(1, 2, 3), 0, 1));
  w.gravity_sources.push_back(GravitySource::celestial(Vec3(4, 5, 6), 0, 1, 1));

  PhysicsWorld same = world_with_gravity();
  standing_capsule(same);
  same.gravity_sources = w.gravity_sources;
  // shift_origin takes the new origin, not an offset, so passing the current one is a shift of
  // zero. Both worlds were built by the same steps, and comparing bytes also catches a change from
  // 0 to -0, which == would miss.
  shift_origin(same, w.origin);
  EXPECT_EQ(std::memcmp(&same.bodies[i].position, &w.bodies[i].position, sizeof(Vec3)), 0);
  EXPECT_EQ(std::memcmp(&same.statics[0].position, &w.statics[0].position, sizeof(Vec3)), 0);
  EXPECT_EQ(same.origin, w.origin);

  const Vec3 before = w.bodies[i].position;
  shift_origin(w, DVec3(5000, 0, -3000));
  EXPECT_EQ(w.origin, DVec3(5000, 0, -3000));
  expect_vec(w.bodies[i].position, before + Vec3(-5000, 0, 3000), 1e-3f);
  expect_vec(w.statics[0].position, Vec3(-5000, -0.5f, 3000), 1e-3f);
  // A point source is a place and moves with the world: 1 - 5000 and 3 + 3000. The celestial
  // source's vector stays as it was.
  expect_vec(w.gravity_sources[1].vector, {-4999, 2, 3003}, 1e-3f);
  expect_vec(w.gravity_sources[2].vector, {4, 5, 6}, 0);
  // Keeps just the uniform source, so the body is pulled straight down as it was when it settled.
  w.gravity_sources.resize(1);
  for (int k = 0; k < 30; ++k) {
    physics_substep(w, kStep);
    // Grounded from the first substep after the shift, so what the body remembers of its contacts
    // must still fit at the new coordinates.
    ASSERT_TRUE(w.bodies[i].grounded);
  }
  EXPECT_NEAR(w.bodies[i].position.y, before.y, 1e-3f);
}

}  // namespace
