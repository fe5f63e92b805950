#pragma once
// Left-right pairing of bones by name and mirror images of poses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_anim/lib.hpp"

namespace vexmora_anim {

/// The partner's name of a bone: a side suffix (".L", "_r", " L" …) swaps
/// first; otherwise the first of Left/Right/left/right/LEFT/RIGHT found
/// anywhere is swapped once. No partner for names without a side marker.
std::optional<std::string> mirror_bone_name(std::string_view name);

/// What mirroring a pose on one skeleton needs; immutable once built and
/// shared read-only between the states that play mirrored.
struct MirrorRig {
  Skeleton skeleton;
  std::vector<std::uint32_t> mirror;  ///< partner per joint; a joint without one is its own
  std::vector<Mat4> rest_globals;
  std::vector<Mat4> inverse_rest_globals;

  explicit MirrorRig(const Skeleton& skeleton);

  /// Replaces `pose` by its image across the model's x = 0 plane, each joint
  /// taking its partner's motion; a pose of another length is left alone.
  void mirror_pose(std::vector<Trs>& pose) const;
};

}  // namespace vexmora_anim
