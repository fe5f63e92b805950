#pragma once
// What the fixed tick asks of the physics world. Until Play start builds the
// world from the scene's bodies, an empty world stands in: ticks run as in a
// world without bodies.
#include <memory>
#include <optional>

#include "vexmora_core/math.hpp"

namespace vexmora_core::ecs {
class World;
}

namespace vexmora_editor::world {

class PhysicsWorld {
 public:
  virtual ~PhysicsWorld() = default;
  /// One step of `dt` seconds; the floating origin follows `focus` when given.
  virtual void step(float dt, std::optional<vexmora_core::math::DVec3> focus) = 0;
  /// Writes every moving body's pose, blended by `alpha` (clamped to [0, 1])
  /// between its previous and current tick pose, into the world.
  virtual void write_interpolated_poses(vexmora_core::ecs::World& world, float alpha) = 0;
};

/// A physics world without bodies.
std::unique_ptr<PhysicsWorld> empty_physics_world();

}  // namespace vexmora_editor::world
