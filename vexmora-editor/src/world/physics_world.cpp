/*
 * Puts two physics worlds behind one interface: one whose steps and pose writes do nothing, and
 * one that passes its calls on to the free functions of vexmora_physics along with the simulation
 * it owns. Both classes are local here, so callers get them through the two factories.
 */
#include "world/physics_world.hpp"

#include <utility>

#include "vexmora_physics/world.hpp"

namespace vexmora_editor::world {

namespace {
class EmptyPhysicsWorld final : public PhysicsWorld {
 public:
  void step(float, std::optional<vexmora_core::math::DVec3>) override {}
  void write_interpolated_poses(vexmora_core::ecs::World&, float) override {}
};

class SimulatedPhysicsWorld final : public PhysicsWorld {
 public:
  explicit SimulatedPhysicsWorld(vexmora_physics::PhysicsWorld world) : world_(std::move(world)) {}
  void step(float dt, std::optional<vexmora_core::math::DVec3> focus) override {
    vexmora_physics::physics_world_step(world_, dt, focus);
  }
  void write_interpolated_poses(vexmora_core::ecs::World& store, float alpha) override {
    vexmora_physics::write_interpolated_poses(world_, store, alpha);
  }
  // The pointer aims into this object: it dangles once the handle is destroyed.
  vexmora_physics::PhysicsWorld* simulation() override { return &world_; }

 private:
  vexmora_physics::PhysicsWorld world_;
};
}  // namespace

std::unique_ptr<PhysicsWorld> empty_physics_world() { return std::make_unique<EmptyPhysicsWorld>(); }

std::unique_ptr<PhysicsWorld> simulated_physics_world(vexmora_physics::PhysicsWorld world) {
  return std::make_unique<SimulatedPhysicsWorld>(std::move(world));
}

}  // namespace vexmora_editor::world
