/*
 * Builds small physics worlds piece by piece: a world with or without gravity, static slabs and
 * mesh floors, and moving bodies and assemblies. The functions that add a body or assembly append
 * it to the world and return its index, which tests use afterwards to set velocities and read
 * results. Indices are returned rather than references because a later addition may reallocate the
 * vector.
 */
#pragma once
// Small worlds for the controller, solver and substep tests.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "expect_vec.hpp"
#include "vexmora_physics/sim.hpp"

namespace sim_fixture {

using namespace vexmora_physics;

// Zero leaves the source list empty instead of adding a source of zero strength.
inline PhysicsWorld world_with_gravity(float g = -9.8f) {
  std::vector<GravitySource> gravity;
  if (g != 0.0f) gravity.push_back(GravitySource::uniform(Vec3(0, g, 0)));
  return build_physics_world(World{}, {}, std::move(gravity), DVec3(0), vexmora_core::layers::default_layer_table());
}

/// A slab whose top face is at y = top.
inline void add_slab(PhysicsWorld& w, float top, float thickness = 1.0f, float half = 20.0f) {
  add_static_box(w, DVec3(0, top - thickness * 0.5f, 0), Vec3(half, thickness * 0.5f, half), Quat{}, ColliderTag{});
}

inline std::size_t add_sphere(PhysicsWorld& w, Vec3 p, float r = 0.5f) {
  SimBody b;
  b.shape_kind = SimBody::kSphere;
  b.radius = r;
  // The three positions start equal, so the new body has no apparent motion from an earlier place.
  b.position = b.prev_position = b.held_position = p;
  w.bodies.push_back(b);
  // contact_caches runs parallel to bodies, so both must grow together to keep the indices
  // matched.
  w.contact_caches.emplace_back();
  return w.bodies.size() - 1;
}

// p is the capsule's middle and half_segment reaches from there to a cap centre. With the
// defaults, the lowest point is 0.9 below p.
inline std::size_t add_capsule(PhysicsWorld& w, Vec3 p, float r = 0.4f, float half_segment = 0.5f,
                               float slope_deg = 45.0f) {
  SimBody b;
  b.shape_kind = SimBody::kCapsule;
  b.radius = r;
  b.shape_size = Vec3(half_segment, 0, 0);
  b.slope_limit = slope_deg * 0.017453292f;
  b.foot_probe = true;
  b.position = b.prev_position = b.held_position = p;
  w.bodies.push_back(b);
  w.contact_caches.emplace_back();
  return w.bodies.size() - 1;
}

inline std::size_t add_box_body(PhysicsWorld& w, Vec3 p, Vec3 half) {
  SimBody b;
  b.shape_kind = SimBody::kBox;
  b.shape_size = half;
  // The radius of a box is its smallest half extent, the largest ball that fits inside.
  b.radius = std::fmin(half.x, std::fmin(half.y, half.z));
  b.position = b.prev_position = b.held_position = p;
  w.bodies.push_back(b);
  w.contact_caches.emplace_back();
  return w.bodies.size() - 1;
}

inline AssemblyPart part(std::uint32_t kind, Vec3 size, Vec3 offset = Vec3(0), float mass = 1.0f,
                         std::uint64_t id = 1) {
  AssemblyPart p;
  p.kind = kind;
  p.size = size;
  p.offset = offset;
  p.mass = mass;
  p.id = id;
  return p;
}

inline std::size_t add_assembly(PhysicsWorld& w, Vec3 p, std::vector<AssemblyPart> parts) {
  w.assemblies.push_back(build_compound_shape(p, Quat{}, std::move(parts)));
  return w.assemblies.size() - 1;
}

inline std::size_t add_ball_assembly(PhysicsWorld& w, Vec3 p, float r = 0.5f) {
  return add_assembly(w, p, {part(AssemblyPart::kSphere, Vec3(r, 0, 0))});
}

/// A flat square mesh floor at y = 0 made of n x n cells of two triangles.
inline void add_mesh_floor(PhysicsWorld& w, int n, float size) {
  std::vector<Vec3> v;
  std::vector<std::uint32_t> idx;
  const float step = size / static_cast<float>(n);
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) v.emplace_back(-size * 0.5f + x * step, 0.0f, -size * 0.5f + z * step);
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      const auto a = static_cast<std::uint32_t>(z * (n + 1) + x);
      const auto b = a + 1, c = a + static_cast<std::uint32_t>(n + 1), d = c + 1;
      // This order makes both face normals point up. With n = 4, the cell at x = 1, z = 0 has a =
      // 1, b = 2, c = 6 and d = 7.
      idx.insert(idx.end(), {a, c, b, b, c, d});
    }
  add_static_mesh(w, DVec3(0), v, idx, {}, {}, ColliderTag{});
}

using physics_test::expect_vec;

// 120 of these steps make one simulated second.
constexpr float kStep = 1.0f / 120.0f;

}  // namespace sim_fixture
