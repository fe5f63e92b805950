/*
 * Runs write, reach and look-at commands over three-joint skeletons and checks the pose they leave
 * behind. A test copies the rest pose, often disturbs it, and hands it to `apply`, which edits it
 * in place. Results are then read either from the joints' local transforms or, for positions and
 * aim, from the global matrices built out of the whole parent chain. Commands that cannot be
 * carried out are expected to leave the pose alone and not to stop the ones after them.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "test_util.hpp"
#include "vexmora_anim/ik.hpp"

namespace vexmora_anim {
namespace {
using namespace vexmora_anim::testing;
using Cmd = BoneCommand;

/// A limb along +y: root at the origin, mid at 1, end at 1 + `lower`.
Skeleton limb(float lower = 1.0f) {
  return Skeleton({joint(std::nullopt, Trs{}, "root"), joint(0, at(Vec3(0, 1, 0)), "mid"),
                   joint(1, at(Vec3(0, lower, 0)), "end")});
}

// Column 3 of a global matrix holds the translation, so this is where joint `j` ends up once its
// ancestors' transforms are applied.
Vec3 world(const Skeleton& sk, const Pose& pose, std::size_t j) {
  std::vector<Mat4> g;
  global_joint_matrices(sk, pose, g);
  return Vec3(g[j][3]);
}

void apply(const Skeleton& sk, Pose& pose, std::vector<Cmd> cmds) { apply_bone_commands(sk, pose, pose.size(), cmds); }

TEST(BoneCommands, Writes) {
  const Skeleton sk = limb();
  struct Case {
    std::uint8_t add;
    Vec3 expected;
  };
  // At weight 0.5 an added write gives (2, 0, 0) + 0.5 * (0, 1, 0) = (2, 0.5, 0), while a plain
  // write goes halfway from (2, 0, 0) to (0, 1, 0), which is (1, 0.5, 0).
  for (const Case& c : {Case{1, Vec3(2, 0.5f, 0)}, Case{0, Vec3(1, 0.5f, 0)}}) {
    Pose pose = sk.rest_pose();
    pose[1].translation = Vec3(2, 0, 0);
    apply(sk, pose, {Cmd{Cmd::Write{.add = c.add, .weight = 0.5f, .joint = 1, .has_position = 1, .position = Vec3(0, 1, 0)}}});
    expect_vec_near(pose[1].translation, c.expected, 1e-6f, c.add ? "add" : "set");
    // Only `has_position` was set, so the rotation must still be exactly the identity.
    EXPECT_EQ(pose[1].rotation, Quat(1, 0, 0, 0));
  }
  // Length is 2√2; normalised, this is 90° about z. The writes below must give the unit form.
  const Quat unnormalised = vexmora_core::math::quat_xyzw(0, 0, 2, 2);
  const Quat unit = glm::normalize(unnormalised);
  Pose pose = sk.rest_pose();
  // Starting away from the identity lets the weight 0 check tell "unchanged" from "reset".
  pose[2].rotation = about(Vec3(1, 0, 0), 0.4f);
  const Quat start = pose[2].rotation;
  apply(sk, pose, {Cmd{Cmd::Write{.weight = 0.0f, .joint = 2, .has_rotation = 1, .rotation = unnormalised}}});
  expect_rot_near(pose[2].rotation, start, 1e-6f, "weight 0");
  apply(sk, pose, {Cmd{Cmd::Write{.weight = 7.0f, .joint = 2, .has_rotation = 1, .rotation = unnormalised}}});
  expect_rot_near(pose[2].rotation, unit, 1e-6f, "weight clamps to 1");
  // The bone already holds `unit` from the write before, so adding it in full gives 90° + 90° =
  // 180° about z.
  apply(sk, pose, {Cmd{Cmd::Write{.add = 1, .weight = 1.0f, .joint = 2, .has_rotation = 1, .rotation = unit}}});
  expect_rot_near(pose[2].rotation, unit * unit, 1e-6f, "add turns in the local frame");
  // A zero rotation, a bad index, and the next command still applies.
  apply(sk, pose,
        {Cmd{Cmd::Write{.joint = 2, .has_rotation = 1, .rotation = Quat(0, 0, 0, 0)}},
         Cmd{Cmd::Write{.joint = 3, .has_position = 1, .position = Vec3(9)}},
         Cmd{Cmd::Write{.joint = 0, .has_position = 1, .position = Vec3(0, 0, 4)}}});
  expect_rot_near(pose[2].rotation, unit * unit, 1e-6f, "zero rotation ignored");
  EXPECT_EQ(pose[0].translation, Vec3(0, 0, 4));
}

TEST(BoneCommands, ReachClampsItsDistance) {
  struct Case {
    const char* what;
    float lower;
    Vec3 target;
    float distance;
  };
  // With bones of length 1 and `lower`, the end can lie between |1 - lower| and 1 + lower from the
  // root. The first two targets fall outside that range, so the expected distances sit 0.0001
  // inside its limits: 2 - 0.0001 and 0.5 + 0.0001. The third, √2, is within reach and is met as
  // given.
  const Case cases[] = {
      {"far", 1.0f, Vec3(5, 1, 0), 1.9999f},
      {"at the root", 0.5f, Vec3(0, 0, 0), 0.5001f},
      {"within", 1.0f, Vec3(1, 1, 0), std::sqrt(2.0f)},
  };
  for (const Case& c : cases) {
    const Skeleton sk = limb(c.lower);
    Pose pose = sk.rest_pose();
    pose[1].rotation = about(Vec3(0, 0, 1), 0.3f);  // start bent
    pose[2].rotation = about(Vec3(1, 0, 0), 0.2f);
    apply(sk, pose, {Cmd{Cmd::Reach{.target = c.target, .root = 0, .mid = 1, .end = 2}}});
    const Vec3 end = world(sk, pose, 2);
    EXPECT_NEAR(glm::length(end), c.distance, 2e-4f) << c.what;
    // A target on the root has no direction, and normalising it would give NaN, so that case
    // checks the distance alone.
    if (glm::length(c.target) > 0) expect_vec_near(glm::normalize(end), glm::normalize(c.target), 1e-4f, c.what);
    // Reach turns the root and mid joints; the end joint keeps its own local rotation.
    expect_rot_near(pose[2].rotation, about(Vec3(1, 0, 0), 0.2f), 1e-6f, c.what);
  }
}

TEST(BoneCommands, ReachBendsAStraightLimb) {
  const Skeleton sk = limb();
  // The target lies on the line of the straight limb, so the bones themselves define no bend plane
  // and the side must come from the pole or a fallback.
  const Vec3 target(0, 1.5f, 0);
  struct Case {
    const char* what;
    std::uint8_t has_pole;
    // Only the part of the pole off the root-to-target line picks the side: (0, 1, 1) bends
    // towards +z, (-1, 1, 0) towards -x.
    Vec3 pole;
    Vec3 side;  // which way the mid joint should go
  };
  // Without a pole the bend axis is the perpendicular chosen from +y, (0, 0, -1).
  const Case cases[] = {{"no pole", 0, Vec3(0), Vec3(1, 0, 0)},
                        {"pole +z", 1, Vec3(0, 1, 1), Vec3(0, 0, 1)},
                        {"pole -x", 1, Vec3(-1, 1, 0), Vec3(-1, 0, 0)}};
  for (const Case& c : cases) {
    Pose pose = sk.rest_pose();
    apply(sk, pose, {Cmd{Cmd::Reach{.target = target, .root = 0, .mid = 1, .end = 2, .has_pole = c.has_pole, .pole = c.pole}}});
    expect_vec_near(world(sk, pose, 2), target, 1e-4f, c.what);
    const Vec3 mid = world(sk, pose, 1);
    // Two unit bones spanning 1.5 put the mid joint at height 0.75 and √(1 - 0.75²) ≈ 0.66 to the
    // side, clear of the 0.5 threshold.
    EXPECT_GT(glm::dot(mid, c.side), 0.5f) << c.what;
    // Taking away the sideways and the y parts leaves the offset out of the bend plane, which must
    // vanish.
    EXPECT_NEAR(glm::length(mid - glm::dot(mid, c.side) * c.side - Vec3(0, mid.y, 0)), 0.0f, 1e-4f) << c.what;
  }
}

TEST(BoneCommands, ReachSkipsWhatItCannotSolve) {
  const Skeleton sk = limb();
  const Pose rest = sk.rest_pose();
  const float inf = std::numeric_limits<float>::infinity();
  // In order: no weight, an end index past the three joints, a NaN target, an infinite target, and
  // root equal to mid.
  const std::vector<Cmd> skipped = {
      Cmd{Cmd::Reach{.target = Vec3(1, 1, 0), .weight = 0.0f, .root = 0, .mid = 1, .end = 2}},
      Cmd{Cmd::Reach{.target = Vec3(1, 1, 0), .root = 0, .mid = 1, .end = 3}},
      Cmd{Cmd::Reach{.target = Vec3(NAN, 1, 0), .root = 0, .mid = 1, .end = 2}},
      Cmd{Cmd::Reach{.target = Vec3(inf, 1, 0), .root = 0, .mid = 1, .end = 2}},
      Cmd{Cmd::Reach{.target = Vec3(1, 1, 0), .root = 0, .mid = 0, .end = 2}},  // a zero-length bone
  };
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    Pose pose = rest;
    apply(sk, pose, {skipped[i]});
    for (std::size_t j = 0; j < pose.size(); ++j) expect_trs_near(pose[j], rest[j], 1e-6f, "case " + std::to_string(i));
  }
  Pose bad_skeleton_pose = rest;
  // Here the target is valid but the root's position is not, so the joint positions become NaN.
  // The pose cannot be compared whole, as NaN never equals itself; an untouched mid rotation shows
  // that the command was skipped.
  bad_skeleton_pose[0].translation = Vec3(NAN);
  apply(sk, bad_skeleton_pose, {Cmd{Cmd::Reach{.target = Vec3(1, 1, 0), .root = 0, .mid = 1, .end = 2}}});
  EXPECT_EQ(bad_skeleton_pose[1].rotation, rest[1].rotation);
}

TEST(BoneCommands, LookAtSpreadsAndLimits) {
  // Three bones up +y, aiming along +y; the target lies 90° off, along +x.
  const Skeleton sk({joint(std::nullopt, Trs{}, "a"), joint(0, at(Vec3(0, 1, 0)), "b"), joint(1, at(Vec3(0, 1, 0)), "c")});
  const Vec3 target(10, 2, 0);
  auto aim_of = [&](const Pose& pose) {
    std::vector<Mat4> g;
    global_joint_matrices(sk, pose, g);
    return matrix_rotation(g[2]) * Vec3(0, 1, 0);
  };
  const float pi = std::numbers::pi_v<float>;
  struct Case {
    float limit;
    float first_angle;  // how far bone a turns
    float aim_off;      // angle left between the aim and +x
  };
  // The 90° turn is shared equally by three bones, 30° (pi/6) each. A limit of 45° caps the total,
  // not the share: 15° (pi/12) each, with 45° left over. The turn is measured from where c starts,
  // (0, 2, 0), from which the target lies straight along +x. Turning a and b carries c to about
  // (1.37, 1.37), yet the expected aim is still +x.
  for (const Case& c : {Case{pi, pi / 6, 0.0f}, Case{0.0f, 0.0f, pi / 2}, Case{pi / 4, pi / 12, pi / 4}}) {
    Pose pose = sk.rest_pose();
    apply(sk, pose, {Cmd{Cmd::LookAt{.target = target, .axis = Vec3(0, 1, 0), .limit = c.limit, .bones = {0, 1, 2}}}});
    EXPECT_NEAR(glm::angle(pose[0].rotation), c.first_angle, 1e-4f) << c.limit;
    // Rounding can push the dot product just past 1, where `acos` gives NaN, hence the clamp.
    EXPECT_NEAR(std::acos(std::clamp(glm::dot(aim_of(pose), Vec3(1, 0, 0)), -1.0f, 1.0f)), c.aim_off, 1e-3f) << c.limit;
  }
  // Weight 0, an empty list and a bad index change nothing.
  for (const Cmd& cmd : {Cmd{Cmd::LookAt{.target = target, .axis = Vec3(0, 1, 0), .weight = 0.0f, .bones = {0, 1, 2}}},
                         Cmd{Cmd::LookAt{.target = target, .axis = Vec3(0, 1, 0), .bones = {}}},
                         Cmd{Cmd::LookAt{.target = target, .axis = Vec3(0, 1, 0), .bones = {0, 5}}},
                         Cmd{Cmd::LookAt{.target = target, .axis = Vec3(0), .bones = {0, 1}}}}) {
    Pose pose = sk.rest_pose();
    apply(sk, pose, {cmd});
    // One bad index cancels the whole command: with bones {0, 5} even bone 0 keeps its identity
    // rest rotation.
    for (const Trs& t : pose) expect_rot_near(t.rotation, Quat(1, 0, 0, 0), 1e-6f);
  }
}

}  // namespace
}  // namespace vexmora_anim
