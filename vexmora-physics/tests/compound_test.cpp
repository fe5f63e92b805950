/*
 * Checks the arithmetic of compound bodies: mass, centre and inertia when built, then what merging
 * and splitting conserve, and last the sample points of a part. Bodies are built from part lists
 * given relative to a root node; the build shifts the offsets so that they are measured from the
 * centre of mass and stores the way back in root_offset. That gives the relation used throughout:
 * position + rotate(rotation, root_offset) is the root's origin. Merge and split change the body
 * passed in, so expected values are taken from it beforehand.
 */
#include "vexmora_physics/compound.hpp"

#include <cmath>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "expect_vec.hpp"
#include "vexmora_physics/shapes.hpp"

namespace {

using namespace vexmora_physics;
using vexmora_core::math::quat_xyzw;

using physics_test::expect_vec;

// The meaning of size depends on kind: a sphere has its radius in x, a box has half extents, and a
// capsule has its radius in x and half the length of its core segment in y.
AssemblyPart compound_part(std::uint32_t kind, Vec3 size, Vec3 offset, float mass, std::uint64_t id,
                  Quat rotation = Quat{}) {
  AssemblyPart p;
  p.kind = kind;
  p.size = size;
  p.offset = offset;
  p.mass = mass;
  p.id = id;
  p.rotation = rotation;
  return p;
}

// The box is turned a quarter about z and the capsule a quarter about x, so an inertia sum that
// ignored part rotation would give different numbers.
std::vector<AssemblyPart> three_parts() {
  return {compound_part(AssemblyPart::kSphere, {0.5f, 0, 0}, {1, 0, 0}, 2.0f, 10),
          compound_part(AssemblyPart::kBox, {0.5f, 1.0f, 1.5f}, {-1, 2, 0}, 3.0f, 11, quat_xyzw(0, 0, 0.707107f, 0.707107f)),
          compound_part(AssemblyPart::kCapsule, {0.25f, 0.75f, 0}, {0, 0, 1}, 1.5f, 12, quat_xyzw(0.707107f, 0, 0, 0.707107f))};
}

// The body is turned 30 degrees about y, which keeps body axes and world axes apart in the checks.
Assembly three_part_body() {
  return build_compound_shape({10, 20, 30}, quat_xyzw(0, 0.258819f, 0, 0.965926f), three_parts());
}

// Angular momentum about the world origin.
Vec3 angular_momentum(const Assembly& a) {
  // The inverse tensor is inverted back, so this works only for bodies whose inverse inertia is
  // not singular. The second term is the orbital share; without it the sums before and after a
  // merge would not match, since the centre of mass moves.
  const Mat3 inertia = glm::inverse(world_inverse_inertia(a));
  return inertia * a.angular_velocity + a.mass * glm::cross(a.position, a.velocity);
}

TEST(Compound, ThreePartBodyHasItsMassCentreAndInertia) {
  const Assembly a = three_part_body();
  EXPECT_NEAR(a.mass, 6.5f, 1e-5f);
  expect_vec(a.position, {9.98215f, 20.92308f, 30.27678f});
  // In x the centre is (2 * 1 + 3 * -1 + 1.5 * 0) / 6.5 = -0.15385 from the root, so the root lies
  // at +0.15385 from the centre, and the first part moves from 1 to 1.15385.
  expect_vec(a.root_offset, {0.15385f, -0.92308f, -0.23077f});
  ASSERT_EQ(a.parts.size(), 3u);
  expect_vec(a.parts[0].offset, {1.15385f, -0.92308f, -0.23077f});
  expect_vec(a.parts[1].offset, {-0.84615f, 1.07692f, -0.23077f});
  expect_vec(a.parts[2].offset, {0.15385f, -0.92308f, 0.76923f});
  // This tensor is in body axes, before the 30 degree turn; world_inverse_inertia gives the turned
  // one.
  expect_vec(a.inverse_inertia[0], {0.12363f, -0.06470f, 0.00923f});
  expect_vec(a.inverse_inertia[1], {-0.06470f, 0.13645f, -0.01592f});
  expect_vec(a.inverse_inertia[2], {0.00923f, -0.01592f, 0.08000f});
  // The reference point comes back as the root node's origin.
  expect_vec(a.position + rotate(a.rotation, a.root_offset), {10, 20, 30});
  EXPECT_EQ(a.velocity, Vec3(0.0f));
  EXPECT_FLOAT_EQ(a.friction, 0.4f);
  EXPECT_TRUE(a.active && a.gravity && !a.anchored);
}

TEST(Compound, OneSpherePart) {
  // A solid sphere of mass 2 and radius 1 has inertia 0.4 * 2 * 1 = 0.8, whose inverse is 1.25.
  // The centre lands on the part at 5 + 1 = 6, which leaves the root at -1.
  const Assembly a = build_compound_shape({5, 0, 0}, Quat{}, {compound_part(AssemblyPart::kSphere, {1, 0, 0}, {1, 0, 0}, 2, 1)});
  expect_vec(a.position, {6, 0, 0});
  expect_vec(a.parts[0].offset, {0, 0, 0});
  expect_vec(a.root_offset, {-1, 0, 0});
  EXPECT_FLOAT_EQ(a.mass, 2.0f);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(a.inverse_inertia[c][r], c == r ? 1.25f : 0.0f, 1e-5f);
}

TEST(Compound, MasslessPartWeighsTheFloorAndKeepsItsMass) {
  const Assembly a = build_compound_shape({0, 0, 0}, Quat{},
                                          {compound_part(AssemblyPart::kSphere, {1, 0, 0}, {0, 0, 0}, 1, 1),
                                           compound_part(AssemblyPart::kSphere, {1, 0, 0}, {10, 0, 0}, 0, 2)});
  // The massless part counts as 0.0001 in the total and in the centre, pulling it about 0.001
  // towards x = 10, while the mass stored on the part stays 0.
  EXPECT_NEAR(a.mass, 1.0001f, 1e-6f);
  EXPECT_NEAR(a.position.x, 10.0f * 0.0001f / 1.0001f, 1e-6f);
  EXPECT_EQ(a.parts[1].mass, 0.0f);
}

TEST(Compound, FlatTensorGivesZeroInverseInertia) {
  // A zero-size box at the centre: no inertia at all, so the body never turns.
  const Assembly a = build_compound_shape({0, 0, 0}, Quat{}, {compound_part(AssemblyPart::kBox, {0, 0, 0}, {0, 0, 0}, 1, 1)});
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(a.inverse_inertia[c][r], 0.0f);
  // Inverting an all-zero tensor would give infinities or NaN, which would then spread into the
  // rotation of the body.
  EXPECT_TRUE(std::isfinite(world_inverse_inertia(a)[0][0]));
}

TEST(CompoundDeath, EmptyPartListStops) {
  EXPECT_DEATH(build_compound_shape({0, 0, 0}, Quat{}, {}), "a compound needs at least one shape");
}

TEST(Compound, MergeKeepsLinearAndAngularMomentum) {
  Assembly a = three_part_body();
  a.velocity = {1, -2, 0.5f};
  a.angular_velocity = {0.3f, 1.0f, -0.2f};
  a.restitution = 0.7f;
  Assembly b = build_compound_shape({12, 19, 31}, quat_xyzw(0.2f, 0, 0, 0.9797959f),
                                    {compound_part(AssemblyPart::kBox, {0.4f, 0.3f, 0.2f}, {0, 0, 0}, 4, 20),
                                     compound_part(AssemblyPart::kSphere, {0.3f, 0, 0}, {0, 1, 0}, 1, 21)});
  b.velocity = {-3, 0, 1};
  b.angular_velocity = {0, -0.5f, 2};
  // Set on b alone: the merged body must be anchored when either one was.
  b.anchored = true;
  const Vec3 p = a.mass * a.velocity + b.mass * b.velocity;
  const Vec3 l = angular_momentum(a) + angular_momentum(b);
  // Read before the merge moves the centre of mass; the root of a has to stay at this point
  // afterwards.
  const Vec3 root_world = a.position + rotate(a.rotation, a.root_offset);

  merge_compounds(a, b);
  ASSERT_EQ(a.parts.size(), 5u);
  // The parts of b follow the three of a, so its first part is at index 3.
  EXPECT_EQ(a.parts[3].id, 20u);
  const Vec3 p2 = a.mass * a.velocity;
  const Vec3 l2 = angular_momentum(a);
  for (int k = 0; k < 3; ++k) {
    // The allowed error scales with the length of the vector, since float error grows with the
    // size of the values.
    EXPECT_NEAR(p2[k], p[k], 1e-5f * glm::length(p));
    EXPECT_NEAR(l2[k], l[k], 1e-5f * glm::length(l));
  }
  expect_vec(a.position + rotate(a.rotation, a.root_offset), root_world);
  EXPECT_TRUE(a.anchored);
  EXPECT_FLOAT_EQ(a.restitution, 0.7f);
}

TEST(Compound, MergeOfRestingBodyHalvesVelocity) {
  Assembly a = build_compound_shape({0, 0, 0}, Quat{}, {compound_part(AssemblyPart::kSphere, {1, 0, 0}, {0, 0, 0}, 2, 1)});
  const Assembly b = build_compound_shape({3, 0, 0}, Quat{}, {compound_part(AssemblyPart::kSphere, {1, 0, 0}, {0, 0, 0}, 2, 2)});
  a.velocity = {4, 0, 0};
  merge_compounds(a, b);
  // Momentum 2 * 4 = 8 shared by a mass of 4 gives a speed of 2.
  expect_vec(a.velocity, {2, 0, 0});
  EXPECT_FALSE(a.anchored);
}

TEST(Compound, SplitPieceMovesWithTheOldBody) {
  Assembly c = three_part_body();
  c.velocity = {1, 0, 0};
  c.angular_velocity = {0, 2, 0};
  c.anchored = true;
  c.grounded = true;
  // The split rewrites c as the part that remains, so the old motion and centre have to be copied
  // first.
  const Assembly before = c;
  const std::uint64_t ids[] = {10, 12};
  auto piece = split_compound(c, ids);
  ASSERT_TRUE(piece);
  ASSERT_EQ(piece->parts.size(), 2u);
  EXPECT_EQ(piece->parts[0].id, 12u);  // reverse order
  EXPECT_EQ(piece->parts[1].id, 10u);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(c.parts[0].id, 11u);
  for (const Assembly* a : {&c, &*piece}) {
    // Each piece takes the velocity the old body had at the new centre, v + w x r, so a spinning
    // body does not jump when it comes apart.
    expect_vec(a->velocity, before.velocity + glm::cross(before.angular_velocity, a->position - before.position));
    expect_vec(a->angular_velocity, before.angular_velocity);
    expect_vec(a->prev_position, a->position);
    EXPECT_FALSE(a->anchored);
    EXPECT_FALSE(a->grounded);
  }
  // The root node stays where it was; mass is shared out.
  expect_vec(c.position + rotate(c.rotation, c.root_offset), {10, 20, 30});
  // The piece has no root node yet, so its reference point is its own centre of mass.
  EXPECT_EQ(piece->root_offset, Vec3(0.0f));
  EXPECT_NEAR(c.mass + piece->mass, before.mass, 1e-5f);
}

TEST(Compound, EmptyOrFullSplitAnswersNone) {
  // An empty list, an unknown id and a list of all parts. In the last case nothing would be left
  // in c, so the split is refused and c keeps its parts and velocity.
  for (std::vector<std::uint64_t> ids : {std::vector<std::uint64_t>{}, {99}, {10, 11, 12}}) {
    Assembly c = three_part_body();
    c.velocity = {1, 2, 3};
    EXPECT_FALSE(split_compound(c, ids));
    EXPECT_EQ(c.parts.size(), 3u);
    EXPECT_EQ(c.velocity, Vec3(1, 2, 3));
  }
}

TEST(Compound, PartWorldPoints) {
  const Assembly a = build_compound_shape(
      {0, 0, 0}, Quat{},
      {compound_part(AssemblyPart::kBox, {1, 2, 3}, {0, 0, 0}, 1, 1),
       compound_part(AssemblyPart::kCapsule, {0.5f, 2, 0}, {0, 0, 0}, 1, 2, quat_xyzw(0, 0, 0.7071068f, 0.7071068f)),
       compound_part(AssemblyPart::kSphere, {0.7f, 0, 0}, {0, 0, 0}, 1, 3)});
  const PartPoints box = part_world_points(a, 0);
  // Eight corners and then the centre. The corner index counts with z fastest and x slowest, so
  // index 1 flips z, index 2 flips y and index 7 is all positive.
  ASSERT_EQ(box.count, 9u);
  EXPECT_EQ(box.radius, 0.0f);
  expect_vec(box.points[0], {-1, -2, -3});
  expect_vec(box.points[1], {-1, -2, 3});
  expect_vec(box.points[2], {-1, 2, -3});
  expect_vec(box.points[7], {1, 2, 3});
  expect_vec(box.points[8], {0, 0, 0});
  const PartPoints cap = part_world_points(a, 1);
  // A capsule gives the two ends of its core segment, the local -y end first, with the radius
  // reported apart. That is why the first point lands on +x after the quarter turn.
  ASSERT_EQ(cap.count, 2u);
  expect_vec(cap.points[0], {2, 0, 0});  // local y turned onto -x
  expect_vec(cap.points[1], {-2, 0, 0});
  EXPECT_FLOAT_EQ(cap.radius, 0.5f);
  const PartPoints ball = part_world_points(a, 2);
  EXPECT_EQ(ball.count, 1u);
  EXPECT_FLOAT_EQ(ball.radius, 0.7f);
}

}  // namespace
