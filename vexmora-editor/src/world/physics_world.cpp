#include "world/physics_world.hpp"

namespace vexmora_editor::world {

namespace {
class EmptyPhysicsWorld final : public PhysicsWorld {
 public:
  void step(float, std::optional<vexmora_core::math::DVec3>) override {}
  void write_interpolated_poses(vexmora_core::ecs::World&, float) override {}
};
}  // namespace

std::unique_ptr<PhysicsWorld> empty_physics_world() { return std::make_unique<EmptyPhysicsWorld>(); }

}  // namespace vexmora_editor::world
