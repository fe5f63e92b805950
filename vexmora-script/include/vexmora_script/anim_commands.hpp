#pragma once
// What scripts hand the animation runtime and what it hands back: the
// animator commands a frame's scripts queue (applied in call order at the
// next animator pass) and the animator table the queries read, rebuilt by
// the play step after each pass.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <vexmora_core/math.hpp>

#include "vexmora_script/euler.hpp"

namespace vexmora_script {

// ---- a script's bone writes, queued for one frame --------------------------

struct BoneWriteSet {
  std::string bone;
  std::optional<vexmora_core::math::Vec3> position;
  /// The angles as the script gave them: the animator pass turns them into
  /// the rotation (`from_euler`), off the script's call.
  std::optional<Euler> rotation;
  float weight = 1.0f;
  bool add = false;
};
struct BoneWriteReach {
  std::string end_bone;
  std::optional<std::string> root_bone;
  std::optional<std::string> mid_bone;
  vexmora_core::math::DVec3 target{0.0};
  std::optional<vexmora_core::math::DVec3> pole;
  float weight = 1.0f;
};
struct BoneWriteLookAt {
  std::vector<std::string> bones;  ///< root-most first
  vexmora_core::math::DVec3 target{0.0};
  std::optional<vexmora_core::math::Vec3> axis;
  float limit = 0.0f;  ///< degrees
  float weight = 1.0f;
};
using BoneWrite = std::variant<BoneWriteSet, BoneWriteReach, BoneWriteLookAt>;

/// One animator request a script queued, for the node of `entity`.
struct AnimCommand {
  struct Play {
    std::string state;
    std::optional<std::string> layer;
    std::optional<float> fade;
    bool restart = false;
  };
  struct Stop {
    std::optional<std::string> layer;
    std::optional<float> fade;
  };
  struct AnimatorSpeed {
    float speed = 1.0f;
  };
  struct LayerWeight {
    std::string layer;
    float weight = 1.0f;
  };
  struct Seek {
    std::optional<std::string> layer;
    float time = 0.0f;
  };
  struct Enabled {
    bool enabled = true;
  };
  struct Culling {
    std::uint8_t mode = 0;  ///< 0 always, 1 when visible, 2 reduced
  };
  struct LayerSpeed {
    std::string layer;
    float speed = 1.0f;
  };
  struct Param {
    std::string name;
    float value = 0.0f;
  };
  using Kind = std::variant<Play, Stop, AnimatorSpeed, LayerWeight, Seek, Enabled, Culling, LayerSpeed, Param,
                            BoneWrite>;

  std::uint32_t entity = 0;
  Kind kind;
};

// ---- the table scripts read ------------------------------------------------

struct LayerStatus {
  std::string layer;
  std::optional<std::string> state;  ///< absent while the layer plays nothing
  float time = 0.0f;
  bool finished = false;
};

struct StateEvents {
  std::string state;
  std::vector<std::pair<float, std::string>> events;  ///< (time, function), in clip order
  float duration = 0.0f;
};
/// One entry per state of every layer, layers and states in order.
using StateEventTable = std::vector<StateEvents>;

struct FrameAnimator {
  std::vector<LayerStatus> layers;
  std::shared_ptr<const StateEventTable> events;
};
/// By entity index.
using FrameAnimatorTable = std::unordered_map<std::uint32_t, FrameAnimator>;

// ---- the posed bones scripts read ----------------------------------------

/// One animated node's bones as the last animator pass posed them: the
/// names in joint order (shared while the skeleton stays the same) and a
/// model-space matrix per joint, the model offset included. A joint beyond
/// the matrices counts as not posed.
struct BonePose {
  std::shared_ptr<const std::vector<std::string>> names;
  std::vector<vexmora_core::math::Mat4> matrices;
  std::uint64_t stamp = 0;
};

/// The posed bones of every animated node, by entity index. Once a frame
/// after the animator pass: `advance_pose_stamp`, `store_node_pose` for
/// each posed node, `prune_pose_cache`.
struct PoseCache {
  std::uint64_t stamp = 0;
  std::unordered_map<std::uint32_t, BonePose> entries;
};

inline void advance_pose_stamp(PoseCache& cache) { ++cache.stamp; }

/// Replaces the node's entry with these bones, stamped with this frame.
inline void store_node_pose(PoseCache& cache, std::uint32_t node,
                            std::shared_ptr<const std::vector<std::string>> names,
                            const std::vector<vexmora_core::math::Mat4>& matrices) {
  BonePose& entry = cache.entries[node];
  if (entry.names != names) entry.names = std::move(names);
  entry.matrices.assign(matrices.begin(), matrices.end());
  entry.stamp = cache.stamp;
}

/// Drops the nodes this frame did not pose.
inline void prune_pose_cache(PoseCache& cache) {
  std::erase_if(cache.entries, [&](const auto& kv) { return kv.second.stamp != cache.stamp; });
}

}  // namespace vexmora_script
