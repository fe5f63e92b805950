// The world step: substeps, the origin, queued forces, contact events,
// synchronisation with the nodes, the write-back and buoyancy.
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "sim_fixture.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace step_test {

using namespace sim_fixture;
using vexmora_core::ecs::Transform;
namespace matter = vexmora_core::matter;

// The substep test expects two fixed steps for this length and twelve for 0.1, so both come to a
// step of 1/120.
constexpr float kTick = 1.0f / 60.0f;

// Gives the body at this index an entity of generation 0. Contact events name the linked entity
// and not the index, so a test picks the numbers it expects to read back.
void link(PhysicsWorld& w, std::size_t body, std::uint32_t entity) {
  BodyLink l;
  l.entity = Entity{entity, 0};
  l.body = body;
  w.links.push_back(l);
}

// The root given here is what a queued force is matched against and what contact events report.
void link_assembly(PhysicsWorld& w, std::size_t assembly, std::uint32_t root) {
  w.assembly_links.push_back(AssemblyLink{Entity{root, 0}, assembly});
}

using Event = std::tuple<std::uint8_t, std::uint8_t, std::uint32_t, std::uint32_t>;  // phase, kind, a, b

// Copies the events into comparable tuples and empties the world's list, so a call returns what
// was raised since the previous one.
std::vector<Event> take_events(PhysicsWorld& w) {
  std::vector<Event> out;
  for (const ContactEvent& e : w.contact_events) out.emplace_back(e.phase, e.kind, e.a, e.b);
  w.contact_events.clear();
  return out;
}

// The tests use a node's place in the list as its entity index, so reordering the text breaks
// them. Text that fails to parse records a test failure but still returns a store, an empty one.
World from_scene(const std::string& nodes) {
  auto scene = vexmora_scene::read_scene_text("(name: \"t\", nodes: [" + nodes + "])");
  EXPECT_TRUE(scene) << (scene ? "" : scene.error().to_string());
  World store;
  if (scene) vexmora_scene::instantiate_scene(*scene, store);
  return store;
}

// Reads the substep count off the velocity, since a constant force adds the same amount in each
// substep. A zero or NaN length still runs one substep.
TEST(WorldStep, SubstepCountAndQueuedForces) {
  struct Case {
    float dt;
    int substeps;
  };
  for (const Case c : {Case{0.0f, 1}, Case{kTick, 2}, Case{0.1f, 12}, Case{std::nanf(""), 1}}) {
    PhysicsWorld w = world_with_gravity(0.0f);
    add_ball_assembly(w, Vec3(0));
    link_assembly(w, 0, 9);
    w.assemblies[0].gravity = false;
    w.queued_forces.push_back(QueuedForce{false, DVec3(0), 9, Vec3(2, 0, 0), Vec3(0)});
    w.queued_forces.push_back(QueuedForce{false, DVec3(0), 77, Vec3(100, 0, 0), Vec3(0)});  // no such root
    physics_world_step(w, c.dt, std::nullopt);
    // Force over mass times the time covered: for kTick that is 2 / mass * fixed_step * 2. Gravity
    // is off, so nothing else adds to x.
    const float v = 2.0f / w.assemblies[0].mass * w.fixed_step * static_cast<float>(c.substeps);
    EXPECT_NEAR(w.assemblies[0].velocity.x, v, 1e-5f) << c.dt;
    EXPECT_TRUE(w.queued_forces.empty());
    physics_world_step(w, kTick, std::nullopt);
    EXPECT_NEAR(w.assemblies[0].velocity.x, v, 1e-5f) << "the force is gone after its step";
  }
}

TEST(WorldStep, ForceAtAPointAlsoTurns) {
  PhysicsWorld w = world_with_gravity(0.0f);
  add_ball_assembly(w, Vec3(0));
  link_assembly(w, 0, 9);
  // With the flag true the point counts. It lies one unit above the assembly's position, so the
  // force both pushes and turns.
  w.queued_forces.push_back(QueuedForce{true, DVec3(0, 1, 0), 9, Vec3(1, 0, 0), Vec3(0)});
  physics_world_step(w, kTick, std::nullopt);
  EXPECT_GT(w.assemblies[0].velocity.x, 0.0f);
  EXPECT_LT(w.assemblies[0].angular_velocity.z, 0.0f);  // r = +y, F = +x: torque along -z
}

TEST(WorldStep, RebasesAtTheDistance) {
  PhysicsWorld w = world_with_gravity(0.0f);
  const std::size_t b = add_sphere(w, Vec3(3, 0, 0));
  w.bodies[b].gravity = false;
  physics_world_step(w, kTick, DVec3(4095.99, 0, 0));
  EXPECT_EQ(w.origin, DVec3(0));
  physics_world_step(w, kTick, DVec3(4096, 0.4, -0.5));
  // The new origin has whole coordinates: 0.4 goes to 0 and -0.5 to -1, where truncation would
  // give 0. The shift is the old origin minus the new one; added to a position it keeps the body
  // in place in the world, here 3 - 4096 on x and 0 + 1 on z.
  EXPECT_EQ(w.origin, DVec3(4096, 0, -1));
  EXPECT_EQ(w.origin_shift, DVec3(-4096, 0, 1));
  expect_vec(w.bodies[b].position, Vec3(3 - 4096, 0, 1));
  // The write-back blends from the previous position to the current one, so a previous position
  // left in the old frame would sweep the body across 4096 units.
  EXPECT_EQ(w.prev_positions[b], w.bodies[b].position) << "the step starts from the shifted position";
}

TEST(WorldStep, TouchingBodiesEnterStayAndExit) {
  PhysicsWorld w = world_with_gravity(0.0f);
  for (float x : {0.0f, 0.9f}) {
    const std::size_t i = add_sphere(w, Vec3(x, 0, 0));
    w.bodies[i].gravity = false;
    link(w, i, 20 - static_cast<std::uint32_t>(i));  // entities 20 and 19: a is the smaller
  }
  std::vector<std::vector<Event>> seen;
  for (int k = 0; k < 3; ++k) {
    physics_world_step(w, kTick, std::nullopt);
    seen.push_back(take_events(w));
  }
  // Moving the body by hand ends the contact. The exit depends on the pair remembered from the
  // tick before, and once it is raised the pair must be forgotten.
  w.bodies[1].position.x = 5.0f;
  physics_world_step(w, kTick, std::nullopt);
  seen.push_back(take_events(w));
  physics_world_step(w, kTick, std::nullopt);
  seen.push_back(take_events(w));
  const std::vector<std::vector<Event>> expected = {{{ContactEvent::kEnter, 0, 19, 20}},
                                                    {{ContactEvent::kStay, 0, 19, 20}},
                                                    {{ContactEvent::kStay, 0, 19, 20}},
                                                    {{ContactEvent::kExit, 0, 19, 20}},
                                                    {}};
  EXPECT_EQ(seen, expected);
}

TEST(WorldStep, TriggerEventsAndOwners) {
  // A trigger body inside an owned solid box and an ownerless one; a plain
  // body inside an owned trigger box; a kinematic-free world otherwise.
  PhysicsWorld w = world_with_gravity(0.0f);
  add_static_box(w, DVec3(0), Vec3(1), Quat{}, ColliderTag{7});
  add_static_box(w, DVec3(10, 0, 0), Vec3(1), Quat{}, ColliderTag{});
  // Without an owner there is no entity to name on this side, so the trigger body in this box,
  // entity 4, must raise nothing.
  w.statics.back().owner.reset();
  add_static_box(w, DVec3(20, 0, 0), Vec3(1), Quat{}, ColliderTag{8, 0, true});
  for (float x : {0.0f, 10.0f}) {
    const std::size_t i = add_sphere(w, Vec3(x, 0, 0), 0.3f);
    w.bodies[i].trigger = true;
    w.bodies[i].gravity = false;
    link(w, i, 3 + static_cast<std::uint32_t>(i));
  }
  const std::size_t plain = add_sphere(w, Vec3(20, 0, 0), 0.3f);
  w.bodies[plain].gravity = false;
  link(w, plain, 12);
  physics_world_step(w, kTick, std::nullopt);
  // Body 0 is entity 3 in the box of owner 7, and the plain body is entity 12 in the trigger box
  // of owner 8. The smaller number comes first whichever side is the trigger.
  const std::vector<Event> expected = {{ContactEvent::kEnter, 1, 3, 7}, {ContactEvent::kEnter, 1, 8, 12}};
  EXPECT_EQ(take_events(w), expected);
  ASSERT_EQ(w.touching.size(), 2u);
  EXPECT_EQ(w.touching.begin()->second.kind, 1);
}

TEST(WorldStep, AssemblyEventsOnlyAgainstBodiesAndAssemblies) {
  PhysicsWorld w = world_with_gravity();
  add_slab(w, 0.0f);
  // The floor has an owner, so the silence checked below cannot come from a missing entity.
  w.statics.back().owner = 1;
  add_ball_assembly(w, Vec3(0, 0.5f, 0));
  link_assembly(w, 0, 5);
  for (int k = 0; k < 30; ++k) physics_world_step(w, kTick, std::nullopt);
  EXPECT_TRUE(take_events(w).empty()) << "resting on static ground raises nothing";

  const std::size_t ball = add_sphere(w, Vec3(3, 0.5f, 0));
  link(w, ball, 2);
  add_ball_assembly(w, Vec3(3, 2.5f, 0));
  link_assembly(w, 1, 6);
  bool hit = false;
  for (int k = 0; k < 60 && !hit; ++k) {
    physics_world_step(w, kTick, std::nullopt);
    // Taking the events empties the list, so they must be searched in the same tick. Matching the
    // exact pair keeps other contacts of the ball from counting as the hit.
    for (const Event& e : take_events(w))
      hit = hit || (std::get<0>(e) == ContactEvent::kEnter && std::get<1>(e) == 0 && std::get<2>(e) == 2 &&
                    std::get<3>(e) == 6);
  }
  EXPECT_TRUE(hit) << "an assembly falling on a body raises a collision";
}

// The pair is stored under its ordered key, so (5, 3) and (3, 5) meet in one entry. The second
// insert leaves the point and normal alone, and ordering the key does not flip the normal.
TEST(WorldStep, FirstInfoForAPairWins) {
  TouchMap t;
  insert_touch(t, 5, 3, ContactInfo{DVec3(1, 0, 0), Vec3(0, 1, 0), 0});
  insert_touch(t, 3, 5, ContactInfo{DVec3(2, 0, 0), Vec3(0, -1, 0), 1});
  ASSERT_EQ(t.size(), 1u);
  const auto& [key, info] = *t.begin();
  EXPECT_EQ(key, std::make_pair(3u, 5u));
  EXPECT_EQ(info.point, DVec3(1, 0, 0));
  EXPECT_EQ(info.normal, Vec3(0, 1, 0)) << "the normal keeps the first caller's direction";
}

// Spheres at one point: each body keeps at most its bound of touching
// pairs and the step at most its own, taken in the step's order (lowest body
// first), and the first pair left out names the body it was refused for.
// Two worlds built alike leave out the same pairs.
TEST(WorldStep, TouchingPairsAreBoundedPerBodyAndPerStep) {
  // The first 257 bodies touch each other, 256 pairs each, which leaves
  // nothing for the next body until the bodies after it begin a pile of
  // their own.
  const std::size_t clique = kTouchesPerBody * (kTouchesPerBody + 1) / 2;
  // With a bound of 256 the clique is 257 * 256 / 2 = 32896 pairs, and each body in it is exactly
  // full. One body more adds no pair, because the partners it could have are all full. With 1200
  // bodies further piles form until the step's own limit is reached.
  struct Case {
    std::size_t bodies, pairs;
    bool left_out;
  } cases[] = {
      {kTouchesPerBody + 1, clique, false},
      {kTouchesPerBody + 2, clique, true},
      {1200, kTouchesPerStep, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bodies);
    auto pile = [&] {
      PhysicsWorld w = world_with_gravity(0.0f);
      for (std::size_t i = 0; i < c.bodies; ++i) {
        add_sphere(w, Vec3(0.0f));
        w.bodies[i].gravity = false;
        link(w, i, static_cast<std::uint32_t>(100 + i));
      }
      physics_world_step(w, kTick, std::nullopt);
      return w;
    };
    PhysicsWorld w = pile();
    EXPECT_EQ(w.touching.size(), c.pairs);
    std::map<std::uint32_t, std::size_t> per_body;
    for (const auto& [key, info] : w.touching) ++per_body[key.first], ++per_body[key.second];
    for (const auto& [entity, n] : per_body) EXPECT_LE(n, kTouchesPerBody) << entity;
    ASSERT_EQ(w.contact_cap_hit.has_value(), c.left_out);
    if (c.left_out) {
      // Body 0, entity 100, comes first and fills up with the 256 bodies after it. Its pair with
      // body 257 is the first one refused, in the 1200 case too.
      EXPECT_TRUE(w.contact_cap_hit->per_body);
      EXPECT_EQ(w.contact_cap_hit->body, std::optional<std::uint32_t>(100));
    }
    PhysicsWorld again = pile();
    EXPECT_EQ(take_events(w), take_events(again));
  }
}

TEST(WorldWriteBack, PositionsInTheParentFrameClampedAlpha) {
  World store = from_scene(
      "(name: \"p\", transform: (translation: (10.0, 0.0, 0.0))),"
      "(name: \"b\", parent: Some(0), transform: (translation: (1.0, 2.0, 0.0)), rigidbody: Some((gravity: false)))");
  PhysicsWorld w = build_physics_world(store, {}, {}, DVec3(0), vexmora_core::layers::default_layer_table());
  ASSERT_EQ(w.bodies.size(), 1u);
  w.prev_positions = {Vec3(11, 2, 0)};
  w.bodies[0].position = Vec3(13, 2, 0);
  struct Case {
    float alpha;
    double x;
  };
  // The parent stands at x = 10, so local x is the blended world x minus 10. Alpha 1.7 is held to
  // 1 and gives 13 - 10 = 3, -0.2 is held to 0 and gives 11 - 10 = 1, and 0.5 gives 12 - 10 = 2.
  for (const Case c : {Case{1.7f, 3.0}, Case{-0.2f, 1.0}, Case{0.5f, 2.0}}) {
    const std::uint64_t before = store.changes();
    write_interpolated_poses(w, store, c.alpha);
    EXPECT_GT(store.changes(), before) << "the write goes through the store's mutable access";
    EXPECT_NEAR(store.get<Transform>(1)->position.x, c.x, 1e-5) << c.alpha;
    EXPECT_NEAR(store.get<Transform>(1)->position.y, 2.0, 1e-5);
  }
}

TEST(WorldWriteBack, AlignUpAndRotationLocks) {
  World store = from_scene(
      "(name: \"a\", rigidbody: Some((align_up: true, gravity: false)))," 
      "(name: \"l\", transform: (rotation: (0.0, 0.0, 0.0, 1.0)), rigidbody: Some((lock_rot: (false, true, false), gravity: false)))");
  PhysicsWorld w = build_physics_world(store, {}, {}, DVec3(0), vexmora_core::layers::default_layer_table());
  ASSERT_EQ(w.links.size(), 2u);

  // align_up: the node's up (0, 1, 0) turns towards +x by 35% of what is left.
  w.bodies[0].up = Vec3(1, 0, 0);
  // The angle still to turn: 90 degrees, then 58.5, about 38.0 and about 24.7.
  float left = glm::radians(90.0f);
  for (int k = 0; k < 3; ++k) {
    write_body_pose(w, store, w.links[0], Vec3(0));
    const Vec3 up = rotate(store.get<Transform>(0)->rotation, Vec3(0, 1, 0));
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN.
    const float now = std::acos(std::clamp(glm::dot(up, Vec3(1, 0, 0)), -1.0f, 1.0f));
    EXPECT_NEAR(now, left * 0.65f, 1e-3f) << k;
    left = now;
  }

  // A held yaw survives a turn the node was given; pitch and roll follow it.
  const Quat held = glm::angleAxis(0.5f, Vec3(0, 1, 0));
  w.links[1].held_rotation = held;
  const Quat turned = glm::angleAxis(1.2f, Vec3(0, 1, 0)) * glm::angleAxis(0.3f, Vec3(1, 0, 0));
  // The node now has yaw 1.2 and pitch 0.3. The write must put the locked yaw back to 0.5 and keep
  // the new pitch.
  store.get_mut<Transform>(1)->rotation = turned;
  write_body_pose(w, store, w.links[1], Vec3(0));
  const Quat expected = glm::angleAxis(0.5f, Vec3(0, 1, 0)) * glm::angleAxis(0.3f, Vec3(1, 0, 0));
  // A quaternion and its negative are the same rotation, so the sign of the dot product is
  // dropped.
  EXPECT_NEAR(std::fabs(glm::dot(store.get<Transform>(1)->rotation, expected)), 1.0f, 1e-5f);
}

TEST(WorldSync, TakesOverNodeChanges) {
  World store = from_scene(
      "(name: \"k\", transform: (translation: (1.0, 2.0, 3.0)), rigidbody: Some((mode: Kinematic))),"
      "(name: \"c\", rigidbody: Some((capsule: true, radius: 0.5, height: 3.0))),"
      "(name: \"m\", transform: (scale: (-2.0, 1.0, 1.0)), rigidbody: Some((boxed: true)))");
  PhysicsWorld w = build_physics_world(store, {}, {}, DVec3(0), vexmora_core::layers::default_layer_table());
  ASSERT_EQ(w.bodies.size(), 3u);
  store.get_mut<Transform>(0)->position = DVec3(4, 2, 3);
  store.get_mut<matter::RigidBody>(1)->lock_pos = {false, true, false};
  // The lock is switched on while the body's height differs from its node's, and it must hold the
  // 7 the body has reached.
  w.bodies[1].position.y = 7.0f;
  store.insert(2, store.generations()[2], matter::Trigger{});
  sync_bodies_from_ecs(w, store);
  expect_vec(w.bodies[0].position, Vec3(4, 2, 3));
  expect_vec(w.bodies[0].prev_position, Vec3(1, 2, 3));
  ASSERT_EQ(w.kinematic_colliders.size(), 1u);
  EXPECT_EQ(w.kinematic_colliders[0].entity, 0u);
  EXPECT_TRUE(w.bodies[1].lock_y);
  EXPECT_EQ(w.bodies[1].held_position.y, 7.0f);
  // A capsule is stored by the half length of its straight part: 3.0 / 2 - 0.5 = 1.
  EXPECT_FLOAT_EQ(w.bodies[1].shape_size.x, 1.0f);
  EXPECT_TRUE(w.bodies[2].trigger);
  expect_vec(w.bodies[2].shape_size, Vec3(1.0f, 0.5f, 0.5f));  // a mirrored box keeps its size
  const auto snapshot = collider_snapshot(w, store);
  ASSERT_EQ(snapshot.size(), 2u) << "triggers are not in the snapshot";
  EXPECT_EQ(snapshot[1].entity, 1u);

  // A call replaces the marks of the previous one instead of adding to them, which is why the
  // empty set below releases body 1.
  mark_bodies_in_set(w, {1});
  EXPECT_FALSE(w.bodies[0].held);
  EXPECT_TRUE(w.bodies[1].held);
  mark_bodies_in_set(w, {});
  EXPECT_FALSE(w.bodies[1].held);
}

TEST(WorldBuoyancy, DisplacedWaterOverMass) {
  PhysicsWorld w = world_with_gravity();
  EXPECT_TRUE(buoyancy_list(w).empty());
  WaterVolume pool;
  pool.kind = 1;
  pool.extents = Vec3(10);
  pool.density = 1000.0f;
  pool.entity = 42;
  w.water_volumes.push_back(pool);
  const std::size_t b = add_sphere(w, Vec3(0), 0.5f);
  w.bodies[b].mass = 1.0f;
  link(w, b, 3);
  add_sphere(w, Vec3(50, 0, 0));  // dry
  link(w, 1, 4);
  const auto list = buoyancy_list(w);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].entity.index, 3u);
  EXPECT_EQ(list[0].water, 42u);
  // Displaced volume times density over mass: 4/3 * pi * 0.5^3 = 0.5236, times 1000, over 1.
  EXPECT_NEAR(list[0].ratio, 523.6f, 0.05f);
}

}  // namespace step_test
