// Binding a rigged import: re-parenting (explicit and of skin roots), the
// parents-first order, pivots, rest matrices, and the clips and skins that
// follow the new joint order.
#include <gtest/gtest.h>

#include "anim/rig_binding.hpp"
#include "support/rig_fixture.hpp"

using namespace vexmora_editor;
using vexmora_anim::Vec3;
using test_support::rig_joint;

namespace {
std::vector<std::string> names(const anim::RigBinding& b) {
  std::vector<std::string> out;
  for (const auto& j : b.skeleton.joints) out.push_back(j.name);
  return out;
}
std::vector<int> parents(const anim::RigBinding& b) {
  std::vector<int> out;
  for (const auto& j : b.skeleton.joints) out.push_back(j.parent ? int(*j.parent) : -1);
  return out;
}
std::vector<std::uint32_t> channel_joints(const anim::RigBinding& b) {
  std::vector<std::uint32_t> out;
  for (const auto& c : b.clips[0].channels) out.push_back(c.joint);
  return out;
}
vexmora_assets::ImportedRig unskinned_rig() {
  auto rig = test_support::skinned_rig();
  rig.meshes[0].skin.reset();
  return rig;
}
project::RigOverrides reparent(std::map<std::string, std::string> m) {
  project::RigOverrides o;
  o.reparent = std::move(m);
  return o;
}
}  // namespace

TEST(RigBinding, WithoutSkinsOrOverridesTheImportStands) {
  auto rig = unskinned_rig();
  rig.skeleton.joints[3].pivot = Vec3(0, 7, 0);
  rig.skeleton = vexmora_anim::Skeleton(rig.skeleton.joints);
  const anim::RigBinding b = anim::bind_model_rig(rig, {});
  EXPECT_EQ(names(b), (std::vector<std::string>{"Armature", "Body", "Hips", "Spine", "Head"}));
  EXPECT_EQ(parents(b), (std::vector<int>{-1, 0, -1, 2, 3}));
  EXPECT_EQ(channel_joints(b), (std::vector<std::uint32_t>{4, 2, 3}));
  EXPECT_EQ(b.model_offset[3], glm::vec4(-1, -2, -3, 1));
  std::vector<vexmora_anim::Mat4> globals;
  vexmora_anim::global_joint_matrices(b.skeleton, b.skeleton.rest_pose(), globals);
  for (std::size_t i = 0; i < globals.size(); ++i) EXPECT_EQ(b.rest_matrices[i], b.model_offset * globals[i]);
  // Pivots: the centre of the meshes on a joint, else the imported one.
  EXPECT_FLOAT_EQ(b.skeleton.joints[1].pivot.y, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(b.skeleton.joints[4].pivot.y, 10.0f / 3.0f);
  EXPECT_EQ(b.skeleton.joints[3].pivot, Vec3(0, 7, 0));
  EXPECT_EQ(b.joint_has_mesh, (std::vector<bool>{false, true, false, false, true}));
  EXPECT_EQ(b.mesh_slots, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_FALSE(b.skins[0]);

  // A pivot named in the overrides wins over the meshes' centre.
  project::RigOverrides o;
  o.pivot["Head"] = {1, 2, 3};
  EXPECT_EQ(anim::bind_model_rig(rig, o).skeleton.joints[4].pivot, Vec3(1, 2, 3));
}

TEST(RigBinding, SkinRootsFollowTheMeshNodesParent) {
  // Hips and Spine come before the Armature that holds the skinned Body.
  vexmora_assets::ImportedRig rig = test_support::skinned_rig();
  rig.skeleton = vexmora_anim::Skeleton({rig_joint("Hips", std::nullopt, Vec3(0, 1, 0)),
                                         rig_joint("Spine", 0u, Vec3(0, 0.5f, 0)),
                                         rig_joint("Armature", std::nullopt, Vec3(0, 1, 0)),
                                         rig_joint("Body", 2u, Vec3(0, 0, 0))});
  rig.meshes.resize(1);
  rig.meshes[0].joint = 3;
  rig.meshes[0].skin->palette = {0, 1};
  rig.clips[0].channels.resize(2);
  rig.clips[0].channels[0].joint = 1;
  rig.clips[0].channels[1].joint = 0;

  const anim::RigBinding b = anim::bind_model_rig(rig, {});
  EXPECT_EQ(names(b), (std::vector<std::string>{"Armature", "Body", "Hips", "Spine"}));
  EXPECT_EQ(parents(b), (std::vector<int>{-1, 0, 0, 2}));
  // Hips keeps its place in model space: it rested where the Armature is.
  EXPECT_EQ(b.skeleton.joints[2].rest.translation, Vec3(0));
  EXPECT_EQ(b.mesh_joints, std::vector<std::uint32_t>{1});
  EXPECT_EQ(b.skins[0]->skin_joints, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(channel_joints(b), (std::vector<std::uint32_t>{2, 3}));  // renumbered, then sorted
  EXPECT_EQ(b.skeleton.find("Spine"), 3u);

  // The mesh node mapped to the empty text: its skin roots stay roots (and
  // the node itself becomes one).
  const anim::RigBinding kept = anim::bind_model_rig(rig, reparent({{"Body", ""}}));
  EXPECT_EQ(names(kept), (std::vector<std::string>{"Hips", "Spine", "Armature", "Body"}));
  EXPECT_EQ(parents(kept), (std::vector<int>{-1, 0, -1, -1}));
  EXPECT_EQ(kept.skeleton.joints[3].rest.translation, Vec3(0, 1, 0));
}

TEST(RigBinding, ReparentEntriesThatCannotApplyAreSkipped) {
  const auto rig = unskinned_rig();
  struct Case {
    std::map<std::string, std::string> map;
    std::vector<int> parents;
  };
  const Case cases[] = {
      {{{"Hips", "Hips"}}, {-1, 0, -1, 2, 3}},      // onto itself
      {{{"Hips", "Head"}}, {-1, 0, -1, 2, 3}},      // under its own child
      {{{"Nobody", "Head"}}, {-1, 0, -1, 2, 3}},    // no such bone
      {{{"Spine", "nobody"}}, {-1, 0, -1, -1, 3}},  // an unknown parent makes a root
      {{{"Spine", ""}}, {-1, 0, -1, -1, 3}},
      {{{"Armature", "Hips"}, {"Hips", "Armature"}}, {-1, 0, 1, 0, 3}},  // byte order: Armature first
  };
  for (const Case& c : cases) {
    const anim::RigBinding b = anim::bind_model_rig(rig, reparent(c.map));
    EXPECT_EQ(parents(b), c.parents) << c.map.begin()->first << " -> " << c.map.begin()->second;
  }
  // A bone made a root keeps its model-space rest placement.
  const anim::RigBinding spine = anim::bind_model_rig(rig, reparent({{"Spine", ""}}));
  EXPECT_EQ(spine.skeleton.joints[3].rest.translation, Vec3(0, 1.5f, 0));
  // Armature under Hips, and Hips then not under the Armature below it.
  const anim::RigBinding swapped = anim::bind_model_rig(rig, reparent({{"Armature", "Hips"}, {"Hips", "Armature"}}));
  EXPECT_EQ(names(swapped), (std::vector<std::string>{"Hips", "Spine", "Head", "Armature", "Body"}));
}

TEST(RigBinding, ParentsFirstAfterChains) {
  vexmora_assets::ImportedRig rig;
  rig.skeleton = vexmora_anim::Skeleton({rig_joint("A", std::nullopt, Vec3(1, 0, 0)),
                                         rig_joint("B", std::nullopt, Vec3(0, 2, 0)),
                                         rig_joint("C", std::nullopt, Vec3(0, 0, 3))});
  const anim::RigBinding b = anim::bind_model_rig(rig, reparent({{"B", "C"}, {"C", "A"}}));
  EXPECT_EQ(names(b), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(parents(b), (std::vector<int>{-1, 0, 1}));
  std::vector<vexmora_anim::Mat4> g;
  vexmora_anim::global_joint_matrices(b.skeleton, b.skeleton.rest_pose(), g);
  EXPECT_EQ(glm::vec3(g[2][3]), Vec3(0, 2, 0));  // B has not moved
}
