#pragma once
// Moving the world: the character controller that moves every body through
// one substep, water buoyancy and drag, the substep itself with the
// integration of assemblies, and the floating-origin shift.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vexmora_physics/world.hpp"

namespace vexmora_physics {

struct WaterSample {
  bool found = false;
  std::uint32_t entity = 0;
  float depth = 0.0f;
  Vec3 up{0.0f, 1.0f, 0.0f};
  float density = 0.0f;
};

/// The deepest water at the point (frozen volumes are skipped).
WaterSample water_sample(std::span<const WaterVolume> volumes, Vec3 point);
/// How much of the ball lies in water, from 0 to 1.
float submerged_fraction(std::span<const WaterVolume> volumes, Vec3 centre, float radius);
/// Buoyancy and drag on a ball as an acceleration; none when it is dry.
std::optional<Vec3> water_force(std::span<const WaterVolume> volumes, Vec3 point, float radius, float mass,
                                Vec3 velocity, Vec3 gravity, float dt);

/// Moves one body through one substep. The index must name a body. Called
/// from outside a substep, it brings the static grid up to date itself.
void move_character(PhysicsWorld& world, std::size_t body, float dt);

/// One substep of one assembly: integration and its static contacts.
void integrate_assembly(PhysicsWorld& world, std::size_t assembly, float dt);

/// Advances the world by one substep of `dt` seconds (clamped to [0, 0.1]).
void physics_substep(PhysicsWorld& world, float dt);

/// Moves the floating origin; every stored position keeps naming the same
/// world point.
void shift_origin(PhysicsWorld& world, DVec3 new_origin);

}  // namespace vexmora_physics
