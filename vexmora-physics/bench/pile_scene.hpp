#pragma once
// The shared scenes of the tick benchmarks: one-box assemblies piled in
// columns of five on a floor slab, and body proxies scattered over the
// benchmark height map for the ray queries. Deterministic.
#include <chrono>
#include <optional>
#include <vector>

#include "height_map.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_physics/queries.hpp"
#include "vexmora_physics/world.hpp"

namespace physics_bench {

using vexmora_core::math::Vec3;

constexpr float kGravity = -9.81f;
constexpr float kFloorHalf = 60.0f;  // the slab's half size; its top is y = 0
constexpr float kBoxHalf = 0.5f;

/// Centres of `count` unit boxes: columns of five, 1.5 apart on a grid of 16
/// columns per row, each level a little staggered so the piles settle.
inline std::vector<Vec3> pile_lattice(int count) {
  std::vector<Vec3> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int column = i / 5, level = i % 5;
    out.emplace_back(static_cast<float>(column % 16) * 1.5f - 12.0f + 0.05f * static_cast<float>(level),
                     0.55f + 1.05f * static_cast<float>(level), static_cast<float>(column / 16) * 1.5f - 12.0f);
  }
  return out;
}

/// Centres of 1,000 balls of radius 0.5 floating over the 224 x 224 map.
inline std::vector<Vec3> proxy_lattice() {
  std::vector<Vec3> out;
  for (int z = 0; z < 25; ++z)
    for (int x = 0; x < 40; ++x)
      out.emplace_back(3.0f + static_cast<float>(x) * 5.5f + static_cast<float>(z % 3), 7.0f + static_cast<float>((x + z) % 4),
                       4.0f + static_cast<float>(z) * 8.8f);
  return out;
}

constexpr int kWarmTicks = 59;   // ticks 1 to 59 settle the piles
constexpr int kTimedTicks = 541;  // ticks 60 to 600 are timed

inline vexmora_physics::PhysicsWorld pile_world(int count) {
  using namespace vexmora_physics;
  PhysicsWorld w = build_physics_world(World{}, {}, {GravitySource::uniform(Vec3(0, kGravity, 0))}, DVec3(0),
                                       vexmora_core::layers::default_layer_table());
  add_static_box(w, DVec3(0, -0.5, 0), Vec3(kFloorHalf, 0.5f, kFloorHalf), Quat{}, ColliderTag{1});
  std::uint32_t id = 10;
  for (const Vec3& at : pile_lattice(count)) {
    AssemblyPart p;
    p.kind = AssemblyPart::kBox;
    p.size = Vec3(kBoxHalf);
    p.mass = 1.0f;
    p.id = id + 1;
    w.assembly_links.push_back(AssemblyLink{Entity{id, 0}, w.assemblies.size()});
    w.assemblies.push_back(build_compound_shape(at, Quat{}, {p}));
    id += 2;
  }
  return w;
}

/// Seconds per tick over ticks 60 to 600 of a fresh pile.
inline double pile_seconds_per_tick(int count) {
  vexmora_physics::PhysicsWorld w = pile_world(count);
  for (int k = 0; k < kWarmTicks; ++k) {
    vexmora_physics::physics_world_step(w, 1.0f / 60.0f, std::nullopt);
    w.contact_events.clear();
  }
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kTimedTicks; ++k) {
    vexmora_physics::physics_world_step(w, 1.0f / 60.0f, std::nullopt);
    w.contact_events.clear();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() / kTimedTicks;
}

/// The height map as a static mesh and 1,000 ball proxies over it.
struct RayScene {
  vexmora_physics::PhysicsWorld world;
  std::vector<vexmora_physics::ColliderRecord> proxies;
  vexmora_physics::ProxyIndex index;  // over `proxies`, built once as a snapshot's would be
};

inline RayScene ray_scene(const HeightMap& map) {
  using namespace vexmora_physics;
  RayScene s{build_physics_world(World{}, {}, {}, DVec3(0), vexmora_core::layers::default_layer_table()), {}};
  add_static_mesh(s.world, DVec3(0), map.vertices, map.indices, {}, {}, ColliderTag{1});
  std::uint32_t id = 100;
  for (const Vec3& c : proxy_lattice()) {
    ColliderRecord r;
    r.entity = id++;
    r.position = c;
    r.radius = 0.5f;
    s.proxies.push_back(r);
  }
  s.index = index_proxies(s.proxies);
  return s;
}

/// As a script's raycast: the static hit, unless a body is strictly nearer.
inline std::optional<vexmora_physics::SceneHit> scene_ray(const RayScene& s, const Ray& r) {
  auto hit = vexmora_physics::raycast_colliders(s.world.statics, r.origin, r.dir, r.length, ~0u);
  auto body = vexmora_physics::raymarch_bodies(s.index, r.origin, r.dir, hit ? hit->distance : r.length, {}, ~0u);
  if (body && (!hit || body->distance < hit->distance)) return body;
  return hit;
}

}  // namespace physics_bench
