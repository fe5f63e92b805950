#pragma once
// The animator handle (`node:animator()`): its commands queue requests for
// the next animator pass, its queries read the animator table as the last
// pass left it.
#include <optional>
#include <string_view>
#include <vector>

#include <vexmora_core/result.hpp>
#include <vexmora_core/transform.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

/// The cells the animator and bone methods hold.
struct AnimCells {
  Shared<std::vector<AnimCommand>> commands;
  Shared<FrameAnimatorTable> view;
  Shared<PoseCache> poses;
  Shared<NodeSnapshot> snapshot;

  static AnimCells of(const ScriptHost& host);
};

/// Builds the animator methods table and its metatable (registered under
/// `vexmora_anim_mt`), then sets `animator` on the node method table under
/// construction at `node_methods`.
void set_animator_method(lua_State* L, int node_methods, const AnimCells& cells);

/// The animator methods as the installer lists them
/// ("vexmora_anim_mt:play" ...), in the order they are set.
std::vector<InstalledName> animator_method_names();

/// Sets `bonePos`, `boneRot` and `bones` on the node method table at
/// `node_methods`.
void set_bone_read_methods(lua_State* L, int node_methods, const AnimCells& cells);

/// The world transform of the node's bone `bone` as last posed: none while
/// the node has no pose or that joint has no matrix; the error
/// "node:{method}: no bone ..." with a hint when the model lacks the name.
vexmora_core::Result<std::optional<vexmora_core::ecs::Transform>> find_bone(const PoseCache& poses,
                                                                           const NodeSnapshot& snapshot,
                                                                           std::uint32_t node, std::string_view bone,
                                                                           std::string_view method);

/// Hands the animators' state after a pass to the queries.
void set_animator_view(ScriptHost& host, FrameAnimatorTable view);

/// Takes every animator command queued so far, leaving the queue empty
/// with the room it has grown to, so that a frame queuing as many as the
/// last one never regrows it.
std::vector<AnimCommand> take_anim_commands(ScriptHost& host);

}  // namespace vexmora_script
