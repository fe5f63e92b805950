/*
 * Checks left-right mirroring in three layers, each resting on the one before. Bone names are
 * turned into partner names, `MirrorRig` turns those into a table of joint indices, and the table
 * is used to swap and reflect poses across the x = 0 plane. Last, an animation state wrapped with
 * a rig must play a left-hand clip on the right hand.
 */
#include <gtest/gtest.h>

#include "test_util.hpp"
#include "vexmora_anim/mirror.hpp"
#include "vexmora_anim/sample.hpp"

namespace vexmora_anim {
namespace {
using namespace vexmora_anim::testing;

TEST(Mirror, BoneNames) {
  struct Case {
    const char* name;
    std::optional<std::string> partner;
  };
  // A side letter counts at the end of the name, after a dot, underscore or space, so "L" and
  // "Hand.Lx" have no partner. The suffix goes before a leading word ("Left.L" gives "Left.R"), a
  // single side is swapped ("LeftRight" gives "RightRight"), and the case of the name is kept.
  const Case cases[] = {
      {"Hand.L", "Hand.R"},      {"Hand.R", "Hand.L"},         {"arm_l", "arm_r"},       {"arm_r", "arm_l"},
      {"Leg L", "Leg R"},        {"Leg R", "Leg L"},           {"foot_L", "foot_R"},     {"toe.r", "toe.l"},
      {"LeftHand", "RightHand"}, {"hand_left", "hand_right"},  {"LEFTFOOT", "RIGHTFOOT"},
      {"Left.L", "Left.R"},      {"LeftRight", "RightRight"},  {"RightArm", "LeftArm"},
      {"Spine", std::nullopt},   {"L", std::nullopt},          {"", std::nullopt},
      {"Hand.Lx", std::nullopt}, {"hand.LEFT", "hand.RIGHT"},
  };
  for (const Case& c : cases) EXPECT_EQ(mirror_bone_name(c.name), c.partner) << c.name;
}

/// Hips at the origin, a spine above, and arms at ±x turned symmetrically.
Skeleton symmetric_skeleton() {
  return Skeleton({joint(std::nullopt, at(Vec3(0, 1, 0)), "Hips"), joint(0, at(Vec3(0, 0.5f, 0)), "Spine"),
                   joint(1, at(Vec3(0.3f, 0, 0), about(Vec3(0, 0, 1), -0.4f)), "Arm.L"),
                   joint(1, at(Vec3(-0.3f, 0, 0), about(Vec3(0, 0, 1), 0.4f)), "Arm.R"),
                   joint(2, at(Vec3(0.5f, 0, 0)), "Hand.L"), joint(3, at(Vec3(-0.5f, 0, 0)), "Hand.R")});
}

TEST(Mirror, RigPairsOnlyExistingPartners) {
  const MirrorRig rig(symmetric_skeleton());
  // Entry i is the partner of joint i; the hips and spine point to themselves, and 2/3 and 4/5
  // point to each other.
  EXPECT_EQ(rig.mirror, (std::vector<std::uint32_t>{0, 1, 3, 2, 5, 4}));
  // "Hand.L" has a partner name but no joint carries it, so the joint maps to itself.
  const MirrorRig lone(Skeleton({joint(std::nullopt, Trs{}, "Root"), joint(0, Trs{}, "Hand.L")}));
  EXPECT_EQ(lone.mirror, (std::vector<std::uint32_t>{0, 1}));
  const MirrorRig empty(Skeleton(std::vector<Joint>{}));
  EXPECT_TRUE(empty.mirror.empty());
}

TEST(Mirror, PosesOnSymmetricSkeleton) {
  const Skeleton sk = symmetric_skeleton();
  const MirrorRig rig(sk);

  Pose rest = sk.rest_pose();
  // The skeleton is its own mirror image, so its rest pose must come back unchanged.
  rig.mirror_pose(rest);
  for (std::size_t i = 0; i < rest.size(); ++i) expect_trs_near(rest[i], sk.joints[i].rest, 1e-5f, "rest joint " + std::to_string(i));

  Pose pose = sk.rest_pose();
  pose[0].translation += Vec3(1, 0, 0);
  pose[0].rotation = about(Vec3(0, 1, 0), 0.5f);
  pose[2].rotation = pose[2].rotation * about(Vec3(1, 2, 0.5f), 0.7f);
  pose[5].translation += Vec3(0.1f, 0.2f, -0.1f);
  Pose once = pose;
  rig.mirror_pose(once);
  expect_vec_near(once[0].translation, Vec3(-1, 1, 0), 1e-5f, "root moves to -x");
  expect_rot_near(once[0].rotation, about(Vec3(0, 1, 0), -0.5f), 1e-5f, "root turns the other way");
  // The left arm's swing is now on the right arm, reflected.
  const Quat l = pose[2].rotation;
  // Reflection across x = 0 keeps the x and w parts of a rotation and negates y and z.
  expect_rot_near(once[3].rotation, vexmora_core::math::quat_xyzw(l.x, -l.y, -l.z, l.w), 1e-5f, "arm");
  Pose twice = once;
  // Mirroring is its own inverse, so a second pass must restore the uneven pose.
  rig.mirror_pose(twice);
  for (std::size_t i = 0; i < pose.size(); ++i) expect_trs_near(twice[i], pose[i], 1e-5f, "twice joint " + std::to_string(i));

  // The rig covers six joints and this pose two, so most partner indices have no entry in it; the
  // pose must come back equal.
  Pose short_pose(2);
  rig.mirror_pose(short_pose);
  EXPECT_EQ(short_pose, Pose(2));
}

TEST(Mirror, MirroredStatesMoveThePartner) {
  const Skeleton sk = symmetric_skeleton();
  auto rig = std::make_shared<const MirrorRig>(sk);
  Clip clip;
  clip.duration = 1.0f;
  clip.channels.resize(1);
  clip.channels[0].joint = 4;  // Hand.L
  clip.channels[0].translation = KeyTrack3{{0}, {Vec3(0.5f, 0.2f, 0)}, {}, KeyMode::Linear};
  const AnimState st = AnimState::with_mirror(AnimState("wave", clip), rig);
  // The clip drives joint 4 alone, but the mirrored state also writes its partner, so both are
  // listed.
  EXPECT_EQ(st.joints, (std::vector<std::uint32_t>{4, 5}));
  Pose pose = sk.rest_pose();
  // Hand.R has no channel, so its rest is reflected onto Hand.L. The clip's (0.5, 0.2, 0) lands on
  // Hand.R as (-0.5, 0.2, 0).
  st.sample(0.0f, {}, pose);
  expect_trs_near(pose[4], sk.joints[4].rest, 1e-5f, "left hand at rest");
  expect_vec_near(pose[5].translation, Vec3(-0.5f, 0.2f, 0), 1e-5f, "right hand raised");
}

}  // namespace
}  // namespace vexmora_anim
