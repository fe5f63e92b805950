#pragma once
// A small rigged import made in memory: an Armature with the mesh node Body,
// a skeleton Hips > Spine > Head exported beside it as roots of their own, one
// skinned mesh on Body and one rigid mesh on Head, and one clip.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexmora_anim/lib.hpp"
#include "vexmora_assets/gltf_rig.hpp"

namespace vexmora_editor::test_support {

inline vexmora_anim::Joint rig_joint(std::string name, std::optional<std::uint32_t> parent,
                                     vexmora_anim::Vec3 at) {
  vexmora_anim::Joint j;
  j.name = std::move(name);
  j.parent = parent;
  j.rest.translation = at;
  return j;
}

/// Joints: 0 Armature, 1 Body (under Armature), 2 Hips (root), 3 Spine, 4 Head.
inline vexmora_assets::ImportedRig skinned_rig() {
  using vexmora_anim::Vec3;
  vexmora_assets::ImportedRig rig;
  rig.name = "hero";
  rig.skeleton = vexmora_anim::Skeleton({rig_joint("Armature", std::nullopt, Vec3(0, 1, 0)),
                                         rig_joint("Body", 0u, Vec3(0, 0, 0)),
                                         rig_joint("Hips", std::nullopt, Vec3(0, 1, 0)),
                                         rig_joint("Spine", 2u, Vec3(0, 0.5f, 0)),
                                         rig_joint("Head", 3u, Vec3(0, 0.5f, 0))});
  vexmora_assets::RigMesh body;
  body.name = "Skin";
  body.joint = 1;
  body.vertices = {{{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0}}, {{0, 2, 0}, {0, 0, 1}, {0, 1}}};
  body.indices = {0, 1, 2};
  vexmora_assets::RigMeshSkin skin;
  skin.joints = {{0, 1, 0, 0}, {1, 2, 0, 0}, {2, 0, 0, 0}};
  skin.weights = {{0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}};
  skin.palette = {2, 3, 4};
  skin.inverse_binds.resize(3, vexmora_assets::Mat4Columns{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  body.skin = std::move(skin);
  vexmora_assets::RigMesh helmet;
  helmet.name = "Metal";
  helmet.joint = 4;
  helmet.base_color_image = 0u;
  helmet.vertices = {{{-1, 3, 0}, {0, 0, 1}, {0, 0}}, {{1, 3, 0}, {0, 0, 1}, {1, 0}}, {{0, 4, 0}, {0, 0, 1}, {0, 1}}};
  helmet.indices = {0, 1, 2};
  rig.meshes = {std::move(body), std::move(helmet)};
  rig.textures.push_back(vexmora_assets::ImportedTexture{std::vector<std::uint8_t>(2 * 2 * 4, 200), 2, 2});
  vexmora_anim::Clip clip;
  clip.name = "wave";
  clip.duration = 1.0f;
  for (std::uint32_t j : {4u, 2u, 3u}) {
    vexmora_anim::JointChannel c;
    c.joint = j;
    c.translation = vexmora_anim::KeyTrack3{{0.0f}, {Vec3(0, 0.5f, 0)}, {}, vexmora_anim::KeyMode::Linear};
    clip.channels.push_back(std::move(c));
  }
  rig.clips.push_back(std::move(clip));
  rig.extent = 4.0f;
  rig.center = {1.0f, 2.0f, 3.0f};
  return rig;
}

}  // namespace vexmora_editor::test_support
