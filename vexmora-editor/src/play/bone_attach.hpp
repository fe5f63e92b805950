#pragma once
// Nodes attached to a bone of a rigged model follow it: once a frame, after
// the animators have posed their skeletons and before particles and sound
// read node positions.
#include <unordered_map>
#include <vector>

#include "anim/runtime.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// The posed joint matrices of each rig-bound node (the model offset
/// included), by entity.
using BonePoses = std::unordered_map<anim::Entity, std::vector<vexmora_core::math::Mat4>, anim::EntityHash>;

/// Places every node with a `BoneAttach` at its bone, offset by the
/// attachment: the bone's posed matrix, else its rest matrix, else the
/// identity. An attachment whose target is not a rigged model with that
/// bone leaves its node where it is.
void apply_bone_attachments(anim::World& world, const anim::RigMap& rigs, const BonePoses& poses);

/// `apply_bone_attachments` over the record's world, models and poses.
void run_bone_attachments(app::Editor& e);

}  // namespace vexmora_editor::play
