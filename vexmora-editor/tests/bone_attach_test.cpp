// Nodes attached to a bone: placed at the posed bone (or its rest when no
// pose exists yet) under its target, through world space when the node
// hangs elsewhere, and left alone when the bone is not on the model.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <string>
#include <vector>

#include "anim/rig_binding.hpp"
#include "play/bone_attach.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace bone_attach_test {

using namespace vexmora_editor;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;

// The model hero.glb with bones of these names, each a child of the first
// (the first a root), at rest `height` units up their own.
anim::RigMap hero_rig(const std::vector<std::string>& names, const std::vector<float>& heights) {
  anim::RigBinding rig;
  std::vector<vexmora_anim::Joint> joints(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    joints[i].name = names[i];
    if (i > 0) joints[i].parent = 0u;
    rig.rest_matrices.push_back(glm::translate(Mat4(1.0f), Vec3(0, heights[i], 0)));
  }
  rig.skeleton = vexmora_anim::Skeleton(std::move(joints));
  anim::RigMap rigs;
  project::LoadedModel model;
  model.rig = std::move(rig);
  rigs.emplace("hero.glb", std::move(model));
  return rigs;
}

TEST(BoneAttach, AttachedNodesFollowTheirBone) {
  const anim::RigMap rigs = hero_rig({"Upper", "Lower"}, {0.0f, 1.0f});

  anim::World world;
  const anim::Entity hero = world.spawn();
  Transform at;
  at.position = DVec3(10, 0, 0);
  world.insert(hero, at);
  world.insert(hero, m::Matter{m::Matter::Mesh{"hero.glb"}});
  const auto attach = [&](std::string bone, bool parented) {
    const anim::Entity e = world.spawn();
    world.insert(e, Transform{});
    if (parented) world.insert(e, m::Parent{hero});
    Transform offset;
    offset.position = DVec3(0, 0, 1);
    world.insert(e, m::BoneAttach{offset, hero, std::move(bone)});
    return e;
  };
  const anim::Entity hat = attach("Lower", true);
  const anim::Entity free = attach("Lower", false);
  const anim::Entity lost = attach("Hand", true);
  const auto position = [&](anim::Entity e) { return world.get<Transform>(e.index)->position; };

  // No pose yet: the rest matrix.
  play::apply_bone_attachments(world, rigs, {});
  EXPECT_EQ(position(hat), DVec3(0, 1, 1));
  EXPECT_EQ(position(free), DVec3(10, 1, 1));
  EXPECT_EQ(position(lost), DVec3(0, 0, 0));

  // A pose turning Lower a quarter about +z to the left of the model origin.
  play::BonePoses poses;
  poses[hero] = {Mat4(1.0f), glm::translate(Mat4(1.0f), Vec3(-1, 0, 0)) *
                                 glm::mat4_cast(glm::angleAxis(1.5707964f, Vec3(0, 0, 1)))};
  play::apply_bone_attachments(world, rigs, poses);
  EXPECT_NEAR(position(hat).x, -1.0, 1e-6);
  EXPECT_NEAR(position(hat).z, 1.0, 1e-6);
  EXPECT_NEAR(position(free).x, 9.0, 1e-6);
  EXPECT_EQ(position(lost), DVec3(0, 0, 0));
  // A pose shorter than the skeleton falls back to the rest matrix.
  poses[hero].resize(1);
  play::apply_bone_attachments(world, rigs, poses);
  EXPECT_EQ(position(hat), DVec3(0, 1, 1));
}

// A bone is found as the model's bone-name map has it: of two bones named
// alike, the later one.
TEST(BoneAttach, ABoneNamedTwiceIsTheLaterOne) {
  const anim::RigMap rigs = hero_rig({"Root", "Tip", "Tip"}, {0.0f, 1.0f, 2.0f});

  anim::World world;
  const anim::Entity hero = world.spawn();
  world.insert(hero, Transform{});
  world.insert(hero, m::Matter{m::Matter::Mesh{"hero.glb"}});
  const anim::Entity hat = world.spawn();
  world.insert(hat, Transform{});
  world.insert(hat, m::Parent{hero});
  world.insert(hat, m::BoneAttach{Transform{}, hero, "Tip"});
  play::apply_bone_attachments(world, rigs, {});
  EXPECT_EQ(world.get<Transform>(hat.index)->position, DVec3(0, 2, 0));
}

}  // namespace bone_attach_test
