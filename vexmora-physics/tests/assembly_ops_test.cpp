// Assemblies between steps: building from nodes, merging, splitting,
// impulses, teleports and the impact summary.
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "sim_fixture.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"

namespace {

using namespace sim_fixture;
using vexmora_core::ecs::Transform;

// The assembly argument is a slot in w.assemblies, so the assembly has to be added first. The
// operations under test take the root's entity index instead and find the slot through this link,
// so root and slot numbers can differ: in two_assemblies root 1 is slot 0 and root 2 is slot 1.
void link_assembly(PhysicsWorld& w, std::size_t assembly, std::uint32_t root) {
  w.assembly_links.push_back(AssemblyLink{Entity{root, 0}, assembly});
}

// Two assemblies: root 1 of two balls (parts 10, 11) at the origin, root 2 of
// one ball (part 20) at x = 5.
PhysicsWorld two_assemblies() {
  PhysicsWorld w = world_with_gravity(0.0f);
  // Equal masses at x = -1 and x = 1 put the centre of mass at the origin with a total mass of 2.
  // The second assembly also weighs 2.
  add_assembly(w, Vec3(0), {part(AssemblyPart::kSphere, Vec3(0.5f, 0, 0), Vec3(-1, 0, 0), 1.0f, 10),
                            part(AssemblyPart::kSphere, Vec3(0.5f, 0, 0), Vec3(1, 0, 0), 1.0f, 11)});
  link_assembly(w, 0, 1);
  add_assembly(w, Vec3(5, 0, 0), {part(AssemblyPart::kSphere, Vec3(0.5f, 0, 0), Vec3(0), 2.0f, 20)});
  link_assembly(w, 1, 2);
  return w;
}

// The nodes of a scene text put into a fresh store; false when it does not read.
bool instantiate_text(const std::string& text, World& store) {
  // A parse failure answers false before the store is touched, so a caller can assert on it
  // instead of working with an empty store.
  auto scene = vexmora_scene::read_scene_text(text);
  if (!scene) return false;
  vexmora_scene::instantiate_scene(*scene, store);
  return true;
}

TEST(Assemblies, BuildFromNodes) {
  World store;
  // Nodes take their store index from their place in this list, and parent refers to the same
  // index: lonely 0, cart 1, wheel 2, inner 3, bolt 4. The part ids expected below are these
  // indices.
  ASSERT_TRUE(instantiate_text(
      "(name: \"t\", nodes: ["
      "(name: \"lonely\", rigidbody: Some((assembly: true))),"
      "(name: \"cart\", transform: (translation: (0.0, 1.0, 0.0)), rigidbody: Some((assembly: true))),"
      "(name: \"wheel\", parent: Some(1), transform: (translation: (1.0, 0.0, 0.0)), rigidbody: Some(())),"
      "(name: \"inner\", parent: Some(1), rigidbody: Some((assembly: true))),"
      "(name: \"bolt\", parent: Some(3), rigidbody: Some(())),"
      "])",
      store));
  PhysicsWorld w = world_with_gravity(0.0f);
  const auto gen = store.generations();
  EXPECT_FALSE(build_assembly(w, Entity{0, gen[0]}, store)) << "no parts";
  EXPECT_FALSE(build_assembly(w, Entity{2, gen[2]}, store)) << "not a root";
  w.assembly_prev_poses.clear();  // aligned with no assemblies: the new one gets its pose
  ASSERT_TRUE(build_assembly(w, Entity{1, gen[1]}, store));
  EXPECT_FALSE(build_assembly(w, Entity{1, gen[1]}, store)) << "already built";
  ASSERT_EQ(w.assemblies.size(), 1u);
  ASSERT_EQ(w.assemblies[0].parts.size(), 1u) << "the nested root keeps its own part";
  EXPECT_EQ(w.assemblies[0].parts[0].id, 2u);
  EXPECT_EQ(w.assembly_prev_poses.size(), 1u);
  // Inner is a root in its own right although it hangs under cart, so bolt (4) goes to it and not
  // to cart.
  ASSERT_TRUE(build_assembly(w, Entity{3, gen[3]}, store));
  EXPECT_EQ(w.assemblies[1].parts[0].id, 4u);

  // Moving the wheel node and refreshing re-reads its pose.
  store.get_mut<Transform>(2)->position = DVec3(2, 0, 0);
  // The wheel moves from x = 1 to x = 2 under its root, so its offset must grow by exactly 1. The
  // offset is measured from the centre of mass found at build time; recentring on refresh would
  // leave this single part at zero.
  const Vec3 before = w.assemblies[0].parts[0].offset;
  refresh_assembly_parts(w, 1, store);
  expect_vec(w.assemblies[0].parts[0].offset, before + Vec3(1, 0, 0));

  // The argument is the root index. Slot 0 is freed and the last assembly moves into it, so the
  // link of root 3 must be rewritten from slot 1 to slot 0. Previous poses are matched to
  // assemblies by slot, and the list is emptied rather than left pointing at the old order.
  remove_assembly(w, 1);
  ASSERT_EQ(w.assemblies.size(), 1u);
  EXPECT_EQ(w.assembly_links[0].root.index, 3u);
  EXPECT_EQ(w.assembly_links[0].assembly, 0u) << "the last one took the freed slot";
  EXPECT_TRUE(w.assembly_prev_poses.empty());
}

// A root's scale divides its parts' offsets with its sign: under a mirrored
// root (or one squashed flat) a part stays at its own offset from the root,
// when built and when refreshed, instead of being flung a million units off,
// and a box part keeps a positive size.
TEST(Assemblies, ScaledRootsKeepTheirPartsNear) {
  // A mirrored root, a plain one, and one squashed almost flat in x with a negative sign.
  for (const char* scale : {"(-1.0, 1.0, 1.0)", "(1.0, 1.0, 1.0)", "(-0.0000001, 1.0, 1.0)"}) {
    SCOPED_TRACE(scale);
    World store;
    ASSERT_TRUE(
        instantiate_text(std::string("(name: \"t\", nodes: [") +
                             "(name: \"cart\", transform: (translation: (0.0, 1.0, 0.0), scale: " + scale +
                             "), rigidbody: Some((assembly: true))),"
                             "(name: \"wheel\", parent: Some(0), transform: (translation: (1.0, 0.0, 0.0)), "
                             "rigidbody: Some(())),"
                             "(name: \"crate\", parent: Some(0), transform: (translation: (1.0, 0.0, 0.0)),"
                             " rigidbody: Some((boxed: true, half_extents: (0.5, 0.5, 0.5)))),"
                             "])",
                         store));
    PhysicsWorld w = world_with_gravity(0.0f);
    w.assembly_prev_poses.clear();
    ASSERT_TRUE(build_assembly(w, Entity{0, store.generations()[0]}, store));
    const Assembly& a = w.assemblies[0];
    ASSERT_EQ(a.parts.size(), 2u);
    EXPECT_GT(a.parts[1].size.x, 0.0f) << "a mirrored box part keeps a positive size";
    // The parts sit 1 unit from the root, so the centre of mass can be no further away than that;
    // the extra 0.01 is rounding room.
    EXPECT_LT(glm::length(a.position - Vec3(0, 1, 0)), 1.01f);
    expect_vec(a.position + rotate(a.rotation, a.root_offset), Vec3(0, 1, 0));
    refresh_assembly_parts(w, 0, store);
    // Wheel and crate share one translation, so the centre of mass falls on both of them and their
    // offsets are zero under any of the three scales.
    for (const AssemblyPart& p : w.assemblies[0].parts) expect_vec(p.offset, Vec3(0));
  }
}

TEST(Assemblies, MergeAndSplitRefusals) {
  PhysicsWorld w = two_assemblies();
  // Merging a root with itself and naming a root that has no link are both refused.
  EXPECT_FALSE(merge_assemblies(w, 1, 1));
  EXPECT_FALSE(merge_assemblies(w, 1, 99));
  // Roots 1 and 3 differ but lead to the same slot, so comparing root indices alone would let
  // assembly 0 be merged into itself.
  w.assembly_links.push_back(AssemblyLink{Entity{3, 0}, 0});  // a second root naming assembly 0
  EXPECT_FALSE(merge_assemblies(w, 1, 3));
  w.assembly_links.pop_back();

  World store;
  const Entity n = store.spawn();
  const std::uint32_t none[] = {99};
  const std::uint32_t all[] = {10, 11};
  // Three refusals: no ids, an id that no part carries, and a list of both parts, which would
  // leave the old assembly empty.
  EXPECT_FALSE(split_assembly(w, 1, {}, n, store));
  EXPECT_FALSE(split_assembly(w, 1, none, n, store));
  EXPECT_FALSE(split_assembly(w, 1, all, n, store));
  // A refused split must leave the world as it was, with no half-made assembly and no part taken
  // out.
  EXPECT_EQ(w.assemblies.size(), 2u);
  EXPECT_EQ(w.assemblies[0].parts.size(), 2u);

  // The new root needs a Transform before the split that succeeds, because its position is written
  // there. Part 11 sits at x = 1, so the node ends up at (1, 0, 0).
  store.insert(n, Transform{});
  const std::uint32_t one[] = {11};
  ASSERT_TRUE(split_assembly(w, 1, one, n, store));
  ASSERT_EQ(w.assemblies.size(), 3u);
  EXPECT_EQ(w.assembly_links.back().root, n);
  expect_vec(Vec3(store.get<Transform>(n.index)->position), Vec3(1, 0, 0));
}

TEST(Assemblies, MergeKeepsMomentum) {
  PhysicsWorld w = two_assemblies();
  w.assemblies[0].velocity = Vec3(1, 0, 0);
  w.assemblies[1].velocity = Vec3(0, 0, 3);
  // Taken before the merge, which changes both mass and velocity. Here it is 2 * (1, 0, 0) + 2 *
  // (0, 0, 3) = (2, 0, 6), so the merged body of mass 4 moves at (0.5, 0, 1.5).
  const Vec3 p = w.assemblies[0].velocity * w.assemblies[0].mass + w.assemblies[1].velocity * w.assemblies[1].mass;
  ASSERT_TRUE(merge_assemblies(w, 1, 2));
  ASSERT_EQ(w.assemblies.size(), 1u);
  ASSERT_EQ(w.assembly_links.size(), 1u);
  expect_vec(w.assemblies[0].velocity * w.assemblies[0].mass, p);
  // Carried on through ticks, nothing else acting, momentum stays.
  for (int k = 0; k < 60; ++k) physics_world_step(w, 1.0f / 60.0f, std::nullopt);
  // Sixty ticks make one second; the wider tolerance leaves room for float error adding up over
  // the steps.
  expect_vec(w.assemblies[0].velocity * w.assemblies[0].mass, p, 1e-3f);
}

TEST(Assemblies, ImpulseAndTeleport) {
  PhysicsWorld w = two_assemblies();
  // Assembly positions are relative to w.origin while impulse points and teleport targets are
  // absolute doubles. A non-zero origin makes a forgotten conversion show up as a 100 unit error.
  w.origin = DVec3(100, 0, 0);
  Assembly& a = w.assemblies[0];
  // An impulse of 4 on a mass of 2 changes the speed by 2.
  apply_assembly_impulse(w, 1, Vec3(0, 4, 0), DVec3(a.position) + w.origin);
  expect_vec(a.velocity, Vec3(0, 2, 0));
  EXPECT_EQ(a.angular_velocity, Vec3(0)) << "through the centre of mass nothing turns";
  // One unit off centre in x, the same push has the arm (1, 0, 0) x (0, 4, 0) = (0, 0, 4), hence a
  // positive turn about z.
  apply_assembly_impulse(w, 1, Vec3(0, 4, 0), DVec3(a.position) + w.origin + DVec3(1, 0, 0));
  EXPECT_GT(a.angular_velocity.z, 0.0f);

  // Moves the root away from the centre of mass, so placing the centre on the target instead of
  // the root would miss by one unit.
  a.root_offset = Vec3(0, 1, 0);
  // One pose for each assembly, in slot order, so that the teleport has an entry to overwrite.
  w.assembly_prev_poses = {{a.position, a.rotation}, {w.assemblies[1].position, w.assemblies[1].rotation}};
  const Vec3 v = a.velocity;
  const DVec3 target(250.25, -3.5, 7.0);
  place_assembly_origin(w, 1, target);
  const DVec3 root = w.origin + DVec3(a.position + rotate(a.rotation, a.root_offset));
  EXPECT_NEAR(root.x, target.x, 1e-4);
  EXPECT_NEAR(root.y, target.y, 1e-4);
  EXPECT_NEAR(root.z, target.z, 1e-4);
  EXPECT_EQ(a.velocity, v);
  EXPECT_EQ(a.prev_position, a.position);
  EXPECT_EQ(w.assembly_prev_poses[0].first, a.position) << "no streak across the jump";
}

TEST(Assemblies, ImpactsSumPerPart) {
  PhysicsWorld w = two_assemblies();
  w.origin = DVec3(0, 10, 0);
  // The relative speed is set to twice the approach speed so that mixing up the two fields would
  // be noticed.
  auto contact = [](std::uint64_t assembly, std::uint64_t part_key, float impulse, float approach, Vec3 point) {
    AssemblyContact c;
    c.assembly = assembly;
    c.part_key = part_key;
    c.normal_impulse = impulse;
    c.approach_speed = approach;
    c.relative_speed = approach * 2.0f;
    c.point = point;
    return c;
  };
  // Slot 1 comes first in the list, yet root 1 is expected first in the result. Part 11 is hit
  // twice and its contacts are combined. Slot 7 has no assembly or link, so that contact is
  // dropped however large its impulse is.
  w.step_assembly_contacts = {contact(1, 20, 0.5f, 1.0f, Vec3(1, 0, 0)), contact(0, 11, 0.2f, 3.0f, Vec3(2, 0, 0)),
                              contact(0, 11, 0.7f, 1.0f, Vec3(3, 0, 0)), contact(7, 1, 9.0f, 9.0f, Vec3(0))};
  const auto impacts = assembly_impacts(w);
  ASSERT_EQ(impacts.size(), 2u);
  EXPECT_EQ(impacts[0].root, 1u);
  EXPECT_EQ(impacts[0].part, 11u);
  EXPECT_NEAR(impacts[0].impulse, 0.9f, 1e-6f);
  // The impulses add up to 0.9 and the speeds are the largest seen, but the point belongs to the
  // contact with the strongest impulse: 0.7 at x = 3, not the faster 0.2 at x = 2. Adding the
  // origin gives (3, 10, 0).
  EXPECT_EQ(impacts[0].point, DVec3(3, 10, 0));
  EXPECT_EQ(impacts[0].approach_speed, 3.0f);
  EXPECT_EQ(impacts[0].relative_speed, 6.0f);
  EXPECT_EQ(impacts[1].root, 2u);
}

}  // namespace
