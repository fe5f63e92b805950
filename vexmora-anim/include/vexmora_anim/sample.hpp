#pragma once
// Animator states: a clip or a blend space, optionally mirrored, sampled
// into a pose at a state time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexmora_anim/lib.hpp"
#include "vexmora_anim/mirror.hpp"

namespace vexmora_anim {

/// Blend parameters by name; a missing name reads as 0.
using ParamMap = std::unordered_map<std::string, float>;

struct AnimState {
  std::string name;
  /// For a blend state, the clip whose duration and events make the cycle.
  /// Shared: every animator built from one controller reads the same keys,
  /// which keeps a crowd's key data in cache. Never null.
  std::shared_ptr<const Clip> clip = std::make_shared<const Clip>();
  /// Sorted distinct joints that sampling this state can change.
  std::vector<std::uint32_t> joints;
  std::optional<BlendSpace> blend;
  std::optional<float> fade_in;
  std::optional<float> fps;
  std::shared_ptr<const MirrorRig> mirror;
  float speed = 1.0f;
  bool looped = true;

  AnimState() = default;
  /// A clip state; its joints are the clip's.
  AnimState(std::string name, Clip clip, float speed = 1.0f, bool looped = true);
  AnimState(std::string name, std::shared_ptr<const Clip> clip, float speed = 1.0f, bool looped = true);

  /// Attaches a blend space, widening the joints by every point's clip.
  static AnimState with_blend(AnimState state, BlendSpace blend);
  /// Plays the state mirrored, widening the joints by their partners.
  static AnimState with_mirror(AnimState state, std::shared_ptr<const MirrorRig> rig);

  /// Overwrites `pose` where this state animates, at state time `x`.
  void sample(float x, const ParamMap& params, std::vector<Trs>& pose) const;
};

}  // namespace vexmora_anim
