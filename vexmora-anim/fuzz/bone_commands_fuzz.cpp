// Bytes as bone commands (any index, any float bits) on an 8-joint skeleton
// after an animator evaluation with a byte-chosen step; and the same bytes as
// a bone name to mirror. Nothing crashes or hangs and the pose keeps its length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <string_view>

#include "vexmora_anim/animator.hpp"
#include "vexmora_anim/ik.hpp"
#include "vexmora_anim/mirror.hpp"

namespace {
using namespace vexmora_anim;

struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  float number() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= uint32_t(byte()) << (8 * i);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  Vec3 vec() {
    const float x = number(), y = number();
    return Vec3(x, y, number());
  }
};

Skeleton make_skeleton() {
  const char* names[] = {"Hips", "Spine", "Arm.L", "Arm.R", "Hand.L", "Hand.R", "Head", "Tail"};
  const int parents[] = {-1, 0, 1, 1, 2, 3, 1, 0};
  std::vector<Joint> joints;
  for (int i = 0; i < 8; ++i) {
    Joint j;
    if (parents[i] >= 0) j.parent = std::uint32_t(parents[i]);
    j.name = names[i];
    j.rest.translation = Vec3(i % 2 ? 0.3f : -0.3f, 0.5f, 0.0f);
    if (i == 6) j.pivot = Vec3(0, 0.1f, 0);
    joints.push_back(j);
  }
  return Skeleton(std::move(joints));
}

Animator make_animator(const Skeleton& sk) {
  Clip clip;
  clip.duration = 1.0f;
  clip.events = {{"step", 0.0f}, {"hit", 0.5f}, {"end", 1.0f}};
  for (std::uint32_t j = 0; j < 9; ++j) {
    JointChannel ch;
    ch.joint = j;  // 8 lies beyond the skeleton
    ch.translation = KeyTrack3{{0, 0.5f, 1}, {Vec3(0), Vec3(0, 1, 0), Vec3(0)}, {KeyMode::Smooth}, KeyMode::EaseInOut};
    ch.rotation = KeyTrack4{{0, 1}, {Quat(1, 0, 0, 0), glm::angleAxis(1.0f, Vec3(0, 0, 1))}, {}, KeyMode::Smooth};
    clip.channels.push_back(ch);
  }
  auto rig = std::make_shared<const MirrorRig>(sk);
  std::vector<AnimState> base{AnimState("walk", clip), AnimState::with_mirror(AnimState("walk_m", clip), rig),
                              AnimState("once", clip, 2.0f, false)};
  std::vector<AnimLayer> layers;
  layers.emplace_back("base", std::move(base), 0);
  layers.emplace_back("upper", std::vector<AnimState>{AnimState("wave", clip, 1.0f, false)}, std::nullopt);
  layers[1].additive = true;
  Animator a(sk.rest_pose(), std::move(layers), 0.25f);
  a.sample_fps = 30.0f;
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)mirror_bone_name(std::string_view(reinterpret_cast<const char*>(data), size));

  static const Skeleton sk = make_skeleton();
  Animator an = make_animator(sk);
  Bytes in{data, size};
  an.play(1, 0, std::nullopt, false);
  anim_evaluate_pose(an, in.number());
  an.play(0, in.byte() % 4, in.number(), in.byte() & 1);
  anim_evaluate_pose(an, in.number());
  an.seek(in.byte() % 3, in.number());
  an.stop(in.byte() % 3, in.number());
  anim_evaluate_pose(an, in.number());

  std::vector<BoneCommand> cmds;
  while (in.n > 0 && cmds.size() < 32) {
    switch (in.byte() % 3) {
      case 0: {
        BoneCommand::Write w;
        w.add = in.byte();
        w.weight = in.number();
        w.joint = in.byte();
        w.has_position = in.byte();
        w.position = in.vec();
        w.has_rotation = in.byte();
        const Vec3 v = in.vec();
        w.rotation = Quat(in.number(), v.x, v.y, v.z);
        cmds.push_back({w});
        break;
      }
      case 1: {
        BoneCommand::Reach r;
        r.target = in.vec();
        r.weight = in.number();
        r.root = in.byte() % 10;
        r.mid = in.byte() % 10;
        r.end = in.byte() % 10;
        r.has_pole = in.byte();
        r.pole = in.vec();
        cmds.push_back({r});
        break;
      }
      default: {
        BoneCommand::LookAt l;
        l.target = in.vec();
        l.axis = in.vec();
        l.limit = in.number();
        l.weight = in.number();
        const int count = in.byte() % 5;
        for (int i = 0; i < count; ++i) l.bones.push_back(in.byte() % 10);
        cmds.push_back({l});
        break;
      }
    }
  }
  Pose pose = an.output;
  apply_bone_commands(sk, pose, pose.size(), cmds);
  if (pose.size() != sk.joints.size()) std::abort();
  return 0;
}
