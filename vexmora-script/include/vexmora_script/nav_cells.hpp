#pragma once
// The script host's navigation state: its working copy of the level mesh,
// the crowd of agents with the script side of each, and the region
// re-measures scripts asked for. The `nav` table, the agent and obstacle
// handles and the host's agent step share these cells.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vexmora_core/math.hpp>
#include <vexmora_nav/agent.hpp>
#include <vexmora_nav/mesh.hpp>

namespace vexmora_script {

/// What the host does with an agent's movement after each crowd step.
enum class DriveMode : std::uint8_t {
  Auto = 0,       ///< body when the node has one, else transform
  Transform = 1,  ///< move the node to the agent
  Body = 2,       ///< give the node's body the agent's horizontal velocity
  Off = 3,        ///< leave the node alone
};

/// The script side of one agent.
struct AgentBinding {
  std::optional<vexmora_core::math::DVec3> goal;
  std::optional<vexmora_core::math::DVec3> pending_teleport;
  std::vector<std::string> avoid_areas;
  /// Sorted by name in byte order.
  std::vector<std::pair<std::string, float>> area_costs;
  vexmora_core::math::DVec3 position{};
  std::uint32_t node = 0;
  bool can_drop = true;
  bool can_jump = true;
  DriveMode drive_mode = DriveMode::Auto;
};

struct AgentIdHash {
  std::size_t operator()(const vexmora_nav::AgentId& id) const {
    return std::hash<std::uint64_t>{}((std::uint64_t{id.generation} << 32) | id.index);
  }
};

/// The crowd and the binding of every agent a script enrolled.
struct ScriptNavAgents {
  vexmora_nav::NavAgents agents;
  std::unordered_map<vexmora_nav::AgentId, AgentBinding, AgentIdHash> bindings;
};

/// The host's working copy of the level mesh, or nothing.
struct ScriptNavMesh {
  std::optional<vexmora_nav::NavMesh> mesh;
};

/// A box of the level a script asked to have measured again.
struct RebakeRequest {
  vexmora_core::math::DVec3 centre{};
  vexmora_core::math::Vec3 size{};
};

}  // namespace vexmora_script
