/*
 * Checks how a scene becomes a PhysicsWorld and how that world is edited afterwards. The tests
 * mostly write nodes as scene text, load them into an entity store and build the world from it; a
 * few fill the store in code or start from an empty one. Expected indices follow from node order,
 * since a node's place in the text is its entity index. Positions in the built world are relative
 * to its rounded origin, so checks away from zero subtract that origin first.
 */
#include "vexmora_physics/world.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexmora_core/matter.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace world_test {

using namespace vexmora_physics;
namespace matter = vexmora_core::matter;
using vexmora_core::ecs::Transform;
using vexmora_core::layers::default_layer_table;

// Node i of the scene text is entity i.
World from_scene(const std::string& text) {
  // A text that fails to parse marks the test as failed but does not stop it: the caller then gets
  // an empty store, so later count checks fail too.
  auto scene = vexmora_scene::read_scene_text(text);
  EXPECT_TRUE(scene) << (scene ? "" : scene.error().to_string());
  World store;
  if (scene) vexmora_scene::instantiate_scene(*scene, store);
  return store;
}

// The node list may end in a comma, which lets chain() append each node in the same form.
std::string scene_of(const std::string& nodes) { return "(name: \"t\", nodes: [" + nodes + "])"; }

PhysicsWorld build(const World& store, DVec3 focus = DVec3(0.0)) {
  return build_physics_world(store, {}, {}, focus, default_layer_table());
}

// The generation comes from the store, so the handle matches the entity now at that index. The
// index must lie within generations().
Entity entity(const World& store, std::uint32_t index) { return Entity{index, store.generations()[index]}; }

// A chain of `depth` plain nodes under an assembly root, with a body node at
// the bottom: the body's root is depth + 1 levels up.
std::string chain(int depth) {
  // The root is node 0 and link i becomes node i + 1, so each link's parent is the node just
  // before it. With depth 2 the nodes are root 0, links 1 and 2, and leaf 3, whose root is three
  // levels up.
  std::string nodes = "(name: \"root\", rigidbody: Some((assembly: true))),";
  for (int i = 0; i < depth; ++i) nodes += "(name: \"link\", parent: Some(" + std::to_string(i) + ")),";
  nodes += "(name: \"leaf\", parent: Some(" + std::to_string(depth) + "), rigidbody: Some(())),";
  return scene_of(nodes);
}

// A dynamic root yields an assembly when it has parts, and a body that reaches a root becomes a
// part instead of a body of its own.
TEST(WorldBuild, AssemblyRules) {
  struct Case {
    const char* what;
    std::string scene;
    std::size_t bodies, assemblies;
  };
  // The two chain cases sit on either side of the search limit. At 64 levels the leaf joins the
  // root, giving no body and one assembly. At 65 it stays a body, and the root, left without
  // parts, gives no assembly.
  const Case cases[] = {
      {"root without parts", scene_of("(name: \"r\", rigidbody: Some((assembly: true)))"), 0, 0},
      {"kinematic root is a body", scene_of("(name: \"r\", rigidbody: Some((assembly: true, mode: Kinematic)))"), 1, 0},
      {"root 64 levels up is found", chain(63), 0, 1},
      {"root 65 levels up is not found", chain(64), 1, 0},
      {"nested root keeps its parts",
       scene_of("(name: \"outer\", rigidbody: Some((assembly: true))),"
                "(name: \"inner\", parent: Some(0), rigidbody: Some((assembly: true))),"
                "(name: \"part\", parent: Some(1), rigidbody: Some(()))"),
       0, 1},
      {"disabled nodes are left out", scene_of("(name: \"b\", disabled: true, rigidbody: Some(()))"), 0, 0},
  };
  for (const Case& c : cases) {
    const World store = from_scene(c.scene);
    const PhysicsWorld w = build(store);
    EXPECT_EQ(w.bodies.size(), c.bodies) << c.what;
    EXPECT_EQ(w.assemblies.size(), c.assemblies) << c.what;
    // Each body needs one link and one contact cache, so the three counts must agree even when
    // they are zero.
    EXPECT_EQ(w.links.size(), w.bodies.size()) << c.what;
    EXPECT_EQ(w.contact_caches.size(), w.bodies.size()) << c.what;
  }
  const PhysicsWorld nested = build(from_scene(scene_of(
      "(name: \"outer\", rigidbody: Some((assembly: true))),"
      "(name: \"inner\", parent: Some(0), rigidbody: Some((assembly: true))),"
      "(name: \"part\", parent: Some(1), rigidbody: Some(()))")));
  // The part belongs to its nearest root, node 1. The outer root gets no parts and so no assembly,
  // which leaves one link. Stopping here on a wrong count protects the indexing below.
  ASSERT_EQ(nested.assembly_links.size(), 1u);
  EXPECT_EQ(nested.assembly_links[0].root.index, 1u);
  EXPECT_EQ(nested.assemblies[0].parts[0].id, 2u);
}

// Degenerate input is pulled into a usable range while building. Three of the nodes become bodies;
// the static wall goes to the statics.
TEST(WorldBuild, BodyRecordClamps) {
  const World store = from_scene(scene_of(
      "(name: \"light\", rigidbody: Some((mass: 0.0, slope_limit: 120.0))),"
      "(name: \"flat\", transform: (scale: (0.0, -2.0, 1.0)), rigidbody: Some((boxed: true, slope_limit: -5.0))),"
      "(name: \"short\", rigidbody: Some((capsule: true, radius: 0.5, height: 0.4, lock_pos: (false, false, false), two_d: true))),"
      "(name: \"wall\", transform: (scale: (0.0, 1.0, 1.0)), rigidbody: Some((boxed: true, mode: Static)))"));
  const PhysicsWorld w = build(store);
  ASSERT_EQ(w.bodies.size(), 3u);
  const SimBody& light = w.bodies[0];
  EXPECT_FLOAT_EQ(light.mass, 0.0001f);
  // The scene gives the slope limit in degrees and the record holds radians: 120 is cut to 90,
  // which is pi / 2, and the -5 of the next body is raised to 0.
  EXPECT_NEAR(light.slope_limit, 1.5707964f, 1e-6f);
  const SimBody& flat = w.bodies[1];
  EXPECT_EQ(flat.shape_kind, SimBody::kBox);
  // Half extents are half the scale without its sign, at least 0.001: 0 becomes 0.001, -2 becomes
  // 1 and 1 becomes 0.5. The radius below equals the smallest of them.
  EXPECT_EQ(flat.shape_size, Vec3(0.001f, 1.0f, 0.5f));
  EXPECT_FLOAT_EQ(flat.radius, 0.001f);
  EXPECT_EQ(flat.slope_limit, 0.0f);
  const SimBody& shorty = w.bodies[2];
  EXPECT_EQ(shorty.shape_kind, SimBody::kCapsule);
  // The x size is half the height less the radius, 0.2 - 0.5 = -0.3, which is held at 0.
  EXPECT_EQ(shorty.shape_size.x, 0.0f);
  // two_d locks z although lock_pos leaves all three axes free, and it locks rotation about x and
  // y while z can still turn.
  EXPECT_TRUE(shorty.foot_probe && shorty.lock_z);
  EXPECT_TRUE(w.links[2].lock_rot_x && w.links[2].lock_rot_y && !w.links[2].lock_rot_z);
  ASSERT_EQ(w.statics.size(), 1u);
  // The owner is the node's entity index, 3, not the collider's place in statics.
  EXPECT_EQ(w.statics[0].owner, 3u);
  const auto* box = dynamic_cast<const BoxShape*>(w.statics[0].shape.get());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->half_extents, Vec3(0.001f, 0.5f, 0.5f));
}

TEST(WorldBuild, FocusRoundsToTheOrigin) {
  const World store = from_scene(scene_of("(name: \"b\", transform: (translation: (12.0, 0.0, 10.0)), rigidbody: Some(()))"));
  const PhysicsWorld w = build(store, DVec3(12.4, -0.5, 10.5));
  // Halves round away from zero: 12.4 gives 12, -0.5 gives -1 and 10.5 gives 11. The body at (12,
  // 0, 10) is then stored as (0, 1, -1), and adding the origin restores its world position.
  EXPECT_EQ(w.origin, DVec3(12, -1, 11));
  EXPECT_EQ(w.bodies[0].position, Vec3(0, 1, -1));
  EXPECT_EQ(body_world_positions(w)[0].second, DVec3(12, 0, 10));
  // One fixed step is 1/120 s.
  EXPECT_FLOAT_EQ(w.fixed_step, 0.008333334f);
  EXPECT_EQ(w.rebase_distance, 4096.0);
}

TEST(WorldBuild, AssemblyFromNodes) {
  const World store = from_scene(scene_of(
      "(name: \"cart\", transform: (translation: (0.0, 1.0, 0.0), scale: (2.0, 2.0, 2.0)),"
      "  rigidbody: Some((assembly: true, restitution: 0.5, friction: 0.9))),"
      "(name: \"a\", parent: Some(0), transform: (translation: (1.0, 0.0, 0.0)), rigidbody: Some((mass: 1.0))),"
      "(name: \"b\", parent: Some(0), transform: (translation: (-1.0, 0.0, 0.0)), rigidbody: Some((mass: 0.0)))"));
  const PhysicsWorld w = build(store);
  ASSERT_EQ(w.assemblies.size(), 1u);
  const Assembly& a = w.assemblies[0];
  EXPECT_TRUE(w.bodies.empty());
  // Offsets are in the root's unscaled frame; a part mass is at least 0.001.
  EXPECT_NEAR(a.mass, 1.001f, 1e-6f);
  // The parts sit at x = 1 and x = -1 under the root, so the gap is 2 and not the 4 its scale
  // would make. Comparing a difference leaves out whatever point the offsets are measured from.
  EXPECT_NEAR(a.parts[0].offset.x - a.parts[1].offset.x, 2.0f, 1e-5f);
  EXPECT_FLOAT_EQ(a.restitution, 0.5f);
  EXPECT_FLOAT_EQ(a.friction, 0.9f);
  const auto states = assembly_motion_states(w);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].root, 0u);
}

// Follows the arrays that run parallel to bodies through a removal and an addition, where a missed
// update would pair a body with another one's data.
TEST(WorldBodies, AddAndRemove) {
  World store = from_scene(scene_of(
      "(name: \"a\", transform: (translation: (1.0, 0.0, 0.0)), rigidbody: Some(())),"
      "(name: \"b\", transform: (translation: (2.0, 0.0, 0.0)), rigidbody: Some(())),"
      "(name: \"c\", transform: (translation: (3.0, 0.0, 0.0)), rigidbody: Some(())),"
      "(name: \"cart\", rigidbody: Some((assembly: true))),"
      "(name: \"part\", parent: Some(3), rigidbody: Some(())),"
      "(name: \"wall\", rigidbody: Some((mode: Static))),"
      "(name: \"none\")"));
  PhysicsWorld w = build(store);
  ASSERT_EQ(w.bodies.size(), 3u);
  EXPECT_FALSE(add_body(w, entity(store, 0), store));  // already there
  EXPECT_FALSE(add_body(w, entity(store, 3), store));  // assembly root
  EXPECT_FALSE(add_body(w, entity(store, 4), store));  // assembly part
  EXPECT_FALSE(add_body(w, entity(store, 5), store));  // its collider exists
  EXPECT_FALSE(add_body(w, entity(store, 6), store));  // no RigidBody
  EXPECT_EQ(w.bodies.size(), 3u);

  w.prev_positions = {w.bodies[0].position, w.bodies[1].position, w.bodies[2].position};
  // This contact marks the third body's cache, so the test can see where it goes when the body
  // moves.
  w.contact_caches[2].push_back(CachedContact{7, Vec3(0), Vec3(0, 1, 0)});
  // The argument is an entity index, not a slot in bodies.
  remove_body(w, 0);
  ASSERT_EQ(w.bodies.size(), 2u);
  EXPECT_EQ(w.contact_caches.size(), 2u);
  // The last body moved into the freed slot, its cache with it.
  EXPECT_EQ(*find_body(w, 2), 0u);
  EXPECT_EQ(w.bodies[0].position, Vec3(3, 0, 0));
  ASSERT_EQ(w.contact_caches[0].size(), 1u);
  EXPECT_EQ(w.contact_caches[0][0].collider, 7u);
  EXPECT_EQ(w.links[0].entity.index, 1u);  // link order kept
  // Removal empties the previous positions, since the old list no longer matches the slots.
  EXPECT_TRUE(w.prev_positions.empty());

  // Adding back keeps prev_positions aligned only when it already was.
  w.prev_positions = {w.bodies[0].position, w.bodies[1].position};
  EXPECT_TRUE(add_body(w, entity(store, 0), store));
  // Two entries matched two bodies before the addition, so a third was appended.
  EXPECT_EQ(w.prev_positions.size(), 3u);
  EXPECT_EQ(w.contact_caches.size(), 3u);

  remove_body(w, 5);  // the static wall
  EXPECT_TRUE(w.statics.empty());
  EXPECT_TRUE(add_body(w, entity(store, 5), store));
  EXPECT_EQ(w.statics.size(), 1u);
}

// Changing the height keeps the capsule's lowest point in place by moving its centre.
TEST(WorldBodies, CapsuleHeight) {
  World store = from_scene(scene_of(
      "(name: \"cap\", transform: (translation: (0.0, 5.0, 0.0)), rigidbody: Some((capsule: true, radius: 0.5, height: 1.8))),"
      "(name: \"ball\", rigidbody: Some(()))"));
  PhysicsWorld w = build(store);
  EXPECT_NEAR(w.bodies[0].shape_size.x, 0.4f, 1e-6f);
  set_capsule_height(w, 0, 1.8f);
  EXPECT_NEAR(w.bodies[0].position.y, 5.0f, 1e-6f);
  // The height is recorded as an override even when it equals the current one and nothing moves.
  EXPECT_EQ(w.links[0].height_override, 1.8f);
  set_capsule_height(w, 0, 1.0f);
  // The half length goes from 1.8 / 2 - 0.5 = 0.4 to 1.0 / 2 - 0.5 = 0, so the centre drops by 0.4
  // to 4.6. The bottom stays at 4.1. The previous position drops as well, so the change does not
  // read as motion.
  EXPECT_NEAR(w.bodies[0].shape_size.x, 0.0f, 1e-6f);
  EXPECT_NEAR(w.bodies[0].position.y, 4.6f, 1e-6f);
  EXPECT_NEAR(w.bodies[0].prev_position.y, 4.6f, 1e-6f);
  // A height that is not a number leaves the position as it was.
  set_capsule_height(w, 0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_NEAR(w.bodies[0].position.y, 4.6f, 1e-6f);
  set_capsule_height(w, 1, 3.0f);  // a sphere: nothing
  EXPECT_FALSE(w.links[1].height_override);
  EXPECT_EQ(w.bodies[1].position, Vec3(0));
}

TEST(WorldStatics, Adders) {
  // An empty store still gives a world with its origin at (100, 0, 0), so the sphere at x = 101 is
  // stored at x = 1.
  PhysicsWorld w = build(World{}, DVec3(100, 0, 0));
  add_static_sphere(w, DVec3(101, 0, 0), -1.0f, ColliderTag{4, 2, true});
  ASSERT_EQ(w.statics.size(), 1u);
  EXPECT_EQ(w.statics[0].position, Vec3(1, 0, 0));
  EXPECT_TRUE(w.statics[0].trigger);
  EXPECT_EQ(w.statics[0].layer, 2);
  // A negative radius is raised to the minimum and not mirrored, unlike the negative box extent
  // further down.
  EXPECT_FLOAT_EQ(dynamic_cast<const SphereShape&>(*w.statics[0].shape).radius, 0.001f);
  add_static_capsule(w, DVec3(0), Vec3(0), 2.0f, 0.5f, ColliderTag{5});
  // A zero direction falls back to +y, which puts the end point b at the length of 2 along it.
  EXPECT_EQ(dynamic_cast<const CapsuleShape&>(*w.statics[1].shape).b, Vec3(0, 2, 0));
  const Vec2 tri[] = {{0, 0}, {1, 0}, {0, 1}};
  // Two points make no polygon, so the call adds nothing. Three points with zero depth are
  // accepted.
  add_static_polygon(w, DVec3(0), std::span(tri, 2), 1.0f, Quat{}, ColliderTag{6});
  EXPECT_EQ(w.statics.size(), 2u);
  add_static_polygon(w, DVec3(0), tri, 0.0f, Quat{}, ColliderTag{6});
  EXPECT_EQ(w.statics.size(), 3u);
  const Vec3 verts[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  const std::uint32_t idx[] = {0, 1, 2};
  // Two indices do not form a triangle: the call returns false and adds no collider.
  EXPECT_FALSE(add_static_mesh(w, DVec3(0), verts, std::span(idx, 2), {}, {}, ColliderTag{7}));
  EXPECT_TRUE(add_static_mesh(w, DVec3(0), verts, idx, {}, {}, ColliderTag{7}));
  add_static_box(w, DVec3(0), Vec3(-2, 0, 1), Quat{}, ColliderTag{6});
  // The vector is taken as half extents directly, without the halving used for a node's scale.
  EXPECT_EQ(dynamic_cast<const BoxShape&>(*w.statics[4].shape).half_extents, Vec3(2, 0.001f, 1));
  // The polygon and the box share owner 6 and both go, leaving the sphere, the capsule and the
  // mesh.
  remove_static_colliders(w, 6);
  ASSERT_EQ(w.statics.size(), 3u);
  EXPECT_EQ(w.statics[2].owner, 7u);
}

TEST(WorldBuild, TerrainVolumeCopiesItsField) {
  vexmora_field::Field field(0.5f);
  FieldShapeEntry entry;
  entry.position = DVec3(4, 0, 0);
  entry.field = &field;
  entry.entity = 9;
  entry.layer = 3;
  entry.surface_contact = false;
  const PhysicsWorld w = build_physics_world(World{}, std::span(&entry, 1), {}, DVec3(0), default_layer_table());
  ASSERT_EQ(w.statics.size(), 1u);
  EXPECT_EQ(w.statics[0].owner, 9u);
  EXPECT_EQ(w.statics[0].layer, 3);
  const TerrainShape* t = w.statics[0].shape->as_terrain();
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->surface_enabled);
  // The entry merely points at the caller's field. The shape must hold its own, so later edits to
  // the caller's field do not reach the collider.
  EXPECT_NE(&t->field, &field);
  EXPECT_FLOAT_EQ(t->field.voxel_size(), 0.5f);
}

// Each node carries a different bad value: a NaN radius, a NaN height and an infinite scale. The
// finite positions of its neighbours must come through unchanged.
TEST(WorldBuild, NonFiniteNodeTouchesNoOtherBody) {
  World store;
  for (int i = 0; i < 3; ++i) {
    const Entity e = store.spawn();
    Transform t;
    t.position = DVec3(i, 0, 0);
    if (i == 1) t.position.y = std::numeric_limits<double>::quiet_NaN();
    if (i == 2) t.scale = Vec3(std::numeric_limits<float>::infinity());
    store.insert(e, t);
    matter::RigidBody rb;
    rb.shape = i == 2 ? matter::RigidBody::kBox : matter::RigidBody::kSphere;
    rb.radius = i == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.5f;
    store.insert(e, rb);
  }
  PhysicsWorld w = build(store, DVec3(std::numeric_limits<double>::infinity(), 0, 0));
  // An infinite focus cannot be rounded to an origin, so the origin stays at zero.
  EXPECT_EQ(w.origin, DVec3(0));
  ASSERT_EQ(w.bodies.size(), 3u);
  EXPECT_EQ(w.bodies[0].position, Vec3(0, 0, 0));
  EXPECT_FLOAT_EQ(w.bodies[0].radius, 0.01f);
  // The NaN is kept in its own body and not replaced.
  EXPECT_TRUE(std::isnan(w.bodies[1].position.y));
  EXPECT_EQ(w.bodies[2].position, Vec3(2, 0, 0));
  // Nothing is checked after these two calls; they have to return with the NaN and infinite values
  // in the world.
  rebuild_static_grid(w);
  update_sleeping_bodies(w);
}

TEST(WorldBuild, TenThousandBodiesAndStatics) {
  World store;
  for (int i = 0; i < 20000; ++i) {
    const Entity e = store.spawn();
    Transform t;
    // Rows of 100 at unit spacing. Since 100 is even, a column's parity matches i, so static and
    // dynamic boxes stand in alternate columns.
    t.position = DVec3(i % 100, i / 100, 0);
    store.insert(e, t);
    matter::RigidBody rb;
    rb.shape = matter::RigidBody::kBox;
    rb.mode = i % 2 ? matter::RigidBody::kStatic : matter::RigidBody::kDynamic;
    store.insert(e, rb);
  }
  PhysicsWorld w = build(store);
  EXPECT_EQ(w.bodies.size(), 10000u);
  EXPECT_EQ(w.statics.size(), 10000u);
  rebuild_static_grid(w);
  // The grid must count each static; none may be dropped for size or number.
  EXPECT_EQ(w.grid_count, 10000u);
}

}  // namespace world_test
