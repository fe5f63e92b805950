#pragma once
// The once-a-frame step of every animator: instances pruned and rebuilt,
// the scripts' queued animator commands carried out, each animator advanced
// unless it is disabled, hidden, out of view or waiting for its reduced-rate
// turn, and its pose written out: skin palettes for rigged models (with the
// scripts' bone writes), node transforms and component properties for node
// hierarchies. Returns the events fired. Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "anim/runtime.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::anim {

struct RigBinding;

using vexmora_script::AnimCommand;

/// What the animators are culled against: nothing at all (a server), only
/// hidden nodes (no camera), or the active camera's cone.
struct AnimViewNone {};
struct AnimViewNoCamera {};
struct AnimViewCamera {
  vexmora_core::math::DVec3 position{0.0};
  vexmora_core::math::DVec3 direction{0.0, 0.0, -1.0};  ///< unit
  double half_angle = 0.0;                              ///< radians
};
using AnimView = std::variant<AnimViewNone, AnimViewNoCamera, AnimViewCamera>;

/// A fired clip event: the animated node and the function to call on it.
struct AnimEvent {
  std::uint32_t entity = 0;
  std::string function;
  bool operator==(const AnimEvent&) const = default;
};

/// A message and the once-only key it is shown under.
using KeyedMessages = std::vector<std::pair<std::string, std::string>>;

/// Beyond this distance a Reduced animator advances every third frame.
inline constexpr double kReducedRateDistance = 30.0;

std::vector<AnimEvent> update_animators(ShellAnim& anim, World& world, const RigMap& rigs, float dt,
                                        std::vector<AnimCommand> commands, const AnimView& view);

/// The joint named `name`; otherwise queues "anim:<operation>: no bone ..."
/// with a suggestion of the nearest joint name (or the list of them) under
/// the key "<index>:bone:<name>".
std::optional<std::uint32_t> bone_index_or_report(const vexmora_anim::Skeleton& skeleton, const std::string& name,
                                                  std::string_view operation, std::uint32_t index,
                                                  KeyedMessages& messages);

/// Takes world points into the model's space: the inverse of the entity's
/// world transform times the model offset, so the entity's own position
/// lands on the model's import centre.
glm::dmat4 model_from_world(const vexmora_core::ecs::Transform& world_transform, const RigBinding& binding);

/// The instance's joint matrices for its animator's pose adjusted by its bone
/// writes (before the model offset); world targets are taken into the
/// model's space through the entity's world transform. The animator itself
/// is left unchanged.
void pose_with_bone_writes(AnimatorInstance& instance, const RigBinding& binding,
                           const vexmora_core::ecs::Transform& world_transform, std::uint32_t index,
                           KeyedMessages& messages);

/// The view the play step culls against: the active camera's cone when it is
/// a perspective camera, otherwise the no-camera form.
AnimView play_anim_view(const World& world);

/// Refreshes the scripts' bone poses from the skin palettes of this frame's
/// pass: every rig-bound node's bone names and joint matrices (the model
/// offset included); nodes no longer posed leave the cache.
void store_bone_poses(const AnimRuntime& runtime, const World& world, const RigMap& rigs,
                      vexmora_script::PoseCache& cache);

/// The play step's animation: the update over the frame's delta (the queued
/// single steps' time while paused), its counts into the performance
/// counters, each event to its scripts, then the messages to the Console.
void run_animators(app::Editor& e, float dt);

}  // namespace vexmora_editor::anim
