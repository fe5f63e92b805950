#pragma once
// Bone commands applied to a pose after the animator: direct writes, a
// two-bone reach and a look-at chain. Reach and look-at targets, poles and
// axes are in the skeleton's model space; write values are the joint's
// local values.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "vexmora_anim/lib.hpp"

namespace vexmora_anim {

struct BoneCommand {
  struct Write {
    std::uint8_t add = 0;  ///< 0 sets, 1 adds
    float weight = 1.0f;
    std::uint64_t joint = 0;
    std::uint8_t has_position = 0;
    Vec3 position{0.0f};
    std::uint8_t has_rotation = 0;  ///< bit 0
    Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  ///< need not be unit length
  };
  struct Reach {
    Vec3 target{0.0f};
    float weight = 1.0f;
    std::uint64_t root = 0, mid = 0, end = 0;
    std::uint8_t has_pole = 0;  ///< bit 0
    Vec3 pole{0.0f};
  };
  struct LookAt {
    Vec3 target{0.0f};
    Vec3 axis{0.0f, 0.0f, 1.0f};  ///< in model space at the rest pose
    float limit = 3.14159265f;    ///< radians
    float weight = 1.0f;
    std::vector<std::uint64_t> bones;  ///< root-most first; the last one aims
  };
  std::variant<Write, Reach, LookAt> command;
};

/// Applies the commands in order to `pose`; a command naming a joint at or
/// beyond `joint_count` (or beyond the pose or skeleton), or one that cannot
/// be solved, is skipped. Never fails.
void apply_bone_commands(const Skeleton& skeleton, std::vector<Trs>& pose, std::size_t joint_count,
                         std::span<const BoneCommand> commands);

}  // namespace vexmora_anim
