#pragma once
// A rigged import bound for animation: the skeleton in its final joint order
// (bones re-attached as the model's rig overrides ask, skin roots following
// the skinned mesh's node), pivots, the model's clips in that order, the
// rest-pose palette and each mesh's skin.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "project/rig_overrides.hpp"
#include "vexmora_anim/lib.hpp"
#include "vexmora_assets/gltf_rig.hpp"

namespace vexmora_editor::anim {

using vexmora_anim::Mat4;

/// One mesh's skin, in the binding's joint numbering.
struct MeshSkin {
  std::vector<vexmora_assets::ModelVertex> vertices;
  std::vector<std::array<std::uint16_t, 4>> joints;
  std::vector<std::array<float, 4>> weights;
  std::vector<std::uint32_t> skin_joints;  ///< skeleton joint per skin-joint slot
  std::vector<Mat4> inverse_binds;         ///< as imported (may be fewer than `skin_joints`)
};

struct RigBinding {
  /// Moves the model's box centre to the origin.
  Mat4 model_offset{1.0f};
  vexmora_anim::Skeleton skeleton;
  std::vector<vexmora_anim::Clip> clips;
  /// Per mesh: the joint standing for the mesh's own node.
  std::vector<std::uint32_t> mesh_joints;
  /// Per joint: model offset x the joint's rest-pose global matrix.
  std::vector<Mat4> rest_matrices;
  /// Per mesh; none for a mesh without skin.
  std::vector<std::optional<MeshSkin>> skins;
  /// Per mesh: the skin store base its joints and weights were uploaded at
  /// (0: none). Filled by model installation.
  std::vector<std::uint32_t> mesh_slots;
  /// Per joint: some mesh hangs on it.
  std::vector<bool> joint_has_mesh;
};

/// Binds an imported rig with its overrides. Pure: reads only its inputs and
/// never fails; re-parent entries that name no bone, the bone itself or a
/// bone below it are passed over silently.
RigBinding bind_model_rig(const vexmora_assets::ImportedRig& rig, const project::RigOverrides& overrides);

}  // namespace vexmora_editor::anim
