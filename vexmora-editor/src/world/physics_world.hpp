#pragma once
// The physics world of Play as the frame sees it. Play start builds it from
// the scene (play/play_physics.hpp); tests put a stand-in of their own in its
// place, one whose steps cost what they say and that has no simulation.
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "vexmora_core/math.hpp"

namespace vexmora_core::ecs {
class World;
}
namespace vexmora_physics {
struct PhysicsWorld;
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
  /// The bodies, colliders and contacts behind it; null for a stand-in.
  virtual vexmora_physics::PhysicsWorld* simulation() { return nullptr; }
};

/// A physics world without bodies.
std::unique_ptr<PhysicsWorld> empty_physics_world();

/// The frame's handle on a simulated world.
std::unique_ptr<PhysicsWorld> simulated_physics_world(vexmora_physics::PhysicsWorld world);

/// The world transform a node had when its static colliders were last made.
struct ColliderPlacement {
  vexmora_core::math::Quat rotation{};
  vexmora_core::math::DVec3 position{0.0};
  vexmora_core::math::Vec3 scale{1.0f};
};

/// Entity index -> its placement; emptied by every physics build.
using ColliderPlacements = std::unordered_map<std::uint32_t, ColliderPlacement>;

/// What the scripts read of the physics world between their passes (the
/// lent static colliders, the origin, the body proxies, the assemblies) and
/// the bookkeeping around it; defined in play/play_physics.hpp, kept behind
/// a pointer so that this header stays free of the physics records.
struct PhysicsViews;
struct PhysicsViewsDeleter {
  void operator()(PhysicsViews* views) const;
};

}  // namespace vexmora_editor::world
