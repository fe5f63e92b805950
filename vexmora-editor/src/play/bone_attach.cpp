/*
 * Moves each attached node to its bone by composing the bone's matrix in the target's model space
 * with the attachment's offset. The result is written as a local transform, so a node that is not
 * a direct child of its target is converted through world space first. It reads the palettes as
 * they stand, hence must run after posing.
 */
#include "play/bone_attach.hpp"

#include <optional>
#include <string>

#include "anim/rig_binding.hpp"
#include "app/editor.hpp"
#include "vexmora_core/geometry.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_editor::play {

namespace m = vexmora_core::matter;
using vexmora_core::ecs::Transform;

void apply_bone_attachments(anim::World& world, const anim::RigMap& rigs, const BonePoses& poses) {
  const auto* column = world.column<m::BoneAttach>();
  if (!column) return;
  struct Attached {
    std::uint32_t node;
    m::BoneAttach attach;
  };
  // A copy: writing the transforms below must not disturb the walk.
  std::vector<Attached> list;
  for (const auto& entry : column->dense()) list.push_back({entry.entity.index, entry.value});

  for (const Attached& a : list) {
    const anim::Entity target = a.attach.parent;
    // Holding the full entity, not just its index, keeps a reused slot from passing for the old
    // target.
    if (!world.is_alive(target)) continue;
    const m::Matter* matter = world.get<m::Matter>(target.index);
    const auto* mesh = matter ? matter->as<m::Matter::Mesh>() : nullptr;
    if (!mesh || mesh->asset_path.empty()) continue;
    auto model = rigs.find(mesh->asset_path);
    if (model == rigs.end() || !model->second.rig) continue;
    const anim::RigBinding& rig = *model->second.rig;
    // The model's bone-name map: of two bones named alike, the later one.
    const std::optional<std::uint32_t> joint = rig.skeleton.find(a.attach.bone);
    if (!joint) continue;
    const std::size_t bone = *joint;

    vexmora_core::math::Mat4 matrix(1.0f);
    auto pose = poses.find(target);
    // A pose too short for this bone counts as missing, and the rest matrix is tried next.
    if (pose != poses.end() && bone < pose->second.size())
      matrix = pose->second[bone];
    else if (bone < rig.rest_matrices.size())
      matrix = rig.rest_matrices[bone];
    const Transform in_target = vexmora_core::ecs::compose_transform(
        vexmora_core::geometry::transform_from_matrix(vexmora_core::math::DMat4(matrix)), a.attach.offset);

    Transform local = in_target;
    const m::Parent* parent = world.get<m::Parent>(a.node);
    // A direct child can use the placement as it is. Otherwise, without rotation or scale: target
    // at x 10, bone at x 1 and parent at x 4 give world x 11 and local x 7.
    if (!parent || parent->entity != target) {
      const Transform world_placement =
          vexmora_core::ecs::compose_transform(vexmora_core::ecs::world_transform(world, target.index), in_target);
      local = parent ? vexmora_core::ecs::relative_transform(
                           vexmora_core::ecs::world_transform(world, parent->entity.index), world_placement)
                     : world_placement;
    }
    // Nodes without a transform are passed over; none is added.
    if (Transform* t = world.get_mut<Transform>(a.node)) *t = local;
  }
}

void run_bone_attachments(app::Editor& e) {
  apply_bone_attachments(e.world.entities, e.project.models.loaded_models, e.anim.runtime.skin_palettes);
}

}  // namespace vexmora_editor::play
