/*
 * Builds a world with a rippled static floor and a square of capsules, then steers the capsules by
 * overwriting their horizontal velocity. Floor vertices and walker start heights both come from
 * floor_height, so a change there moves both together. A caller passes the floor to make_world,
 * calls add_walkers once, then calls set_walk before each substep. Walkers and world.bodies are
 * matched by index, so neither list may be reordered in between.
 */
#pragma once
// The walking-capsule scene shared by the substep benchmark and its Bullet
// comparison: a 20,000-triangle floor (100 x 100 cells of two triangles over
// 200 x 200 units, gently rolling) and capsules of radius 0.4 and height 1.8
// walking at 2 units per second, turning back every 600 substeps.
#include <cmath>
#include <cstdint>
#include <vector>

#include "vexmora_physics/sim.hpp"

namespace physics_bench {

using vexmora_physics::Vec3;

struct FloorMesh {
  std::vector<Vec3> vertices;
  std::vector<std::uint32_t> indices;
};

inline float floor_height(float x, float z) { return 0.3f * std::sin(x * 0.11f) * std::cos(z * 0.07f); }

inline FloorMesh make_floor() {
  FloorMesh m;
  constexpr int n = 100;
  constexpr float size = 200.0f, step = size / n;
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) {
      const float px = -size * 0.5f + x * step, pz = -size * 0.5f + z * step;
      m.vertices.emplace_back(px, floor_height(px, pz), pz);
    }
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      // A row holds n + 1 = 101 vertices, so c lies one row on from a. The last cell, x = z = 99,
      // has a = 10098 and d = 10200, the final vertex. Both triangles are wound to face up.
      const auto a = static_cast<std::uint32_t>(z * (n + 1) + x);
      const auto b = a + 1, c = a + static_cast<std::uint32_t>(n + 1), d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

struct Walker {
  Vec3 start;
  Vec3 walk;  // horizontal velocity
};

inline std::vector<Walker> make_walkers(int count) {
  std::vector<Walker> w;
  // For 1,000 walkers side is 32 and spacing 5, so starts run from -77.5 to 77.5. At 120 substeps
  // a second one leg covers 10 units, which keeps walkers off the floor's edge at 100.
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(count))));
  const float spacing = 160.0f / static_cast<float>(side);
  for (int i = 0; i < count; ++i) {
    const float x = -80.0f + spacing * (static_cast<float>(i % side) + 0.5f);
    const float z = -80.0f + spacing * (static_cast<float>(i / side) + 0.5f);
    const float a = 0.61f * static_cast<float>(i);
    w.push_back({Vec3(x, floor_height(x, z) + 0.9f + 0.05f, z), Vec3(std::cos(a), 0, std::sin(a)) * 2.0f});
  }
  return w;
}

inline Vec3 walk_at(const Walker& w, long substep) { return (substep / 600) % 2 == 0 ? w.walk : -w.walk; }

inline vexmora_physics::PhysicsWorld make_world(const FloorMesh& floor) {
  using namespace vexmora_physics;
  PhysicsWorld world = build_physics_world(World{}, {}, {GravitySource::uniform(Vec3(0, -9.8f, 0))}, DVec3(0),
                                           vexmora_core::layers::default_layer_table());
  add_static_mesh(world, DVec3(0), floor.vertices, floor.indices, {}, {}, ColliderTag{});
  return world;
}

inline void add_walkers(vexmora_physics::PhysicsWorld& world, const std::vector<Walker>& walkers) {
  using namespace vexmora_physics;
  for (const Walker& w : walkers) {
    SimBody b;
    b.shape_kind = SimBody::kCapsule;
    b.radius = 0.4f;
    b.shape_size = Vec3(0.5f, 0, 0);
    b.slope_limit = 45.0f * 0.017453292f;
    b.foot_probe = true;
    b.friction = 0.0f;
    b.position = b.prev_position = b.held_position = w.start;
    world.bodies.push_back(b);
    // Contact caches run parallel to bodies, one entry for each, so both lists grow together.
    world.contact_caches.emplace_back();
  }
}

inline void set_walk(vexmora_physics::PhysicsWorld& world, const std::vector<Walker>& walkers, long substep) {
  for (std::size_t i = 0; i < walkers.size(); ++i) {
    const Vec3 v = walk_at(walkers[i], substep);
    // The vertical velocity is left alone, so gravity and floor contacts still decide it.
    world.bodies[i].velocity.x = v.x;
    world.bodies[i].velocity.z = v.z;
  }
}

}  // namespace physics_bench
