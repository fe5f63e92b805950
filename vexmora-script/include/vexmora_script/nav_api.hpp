#pragma once
// The `nav` table: questions about the level's navigation mesh, run-time
// obstacles and link switches, region re-measure requests, and the agents
// that scripts enrol with `nav.agent` and the host walks once a frame.
#include <optional>
#include <string_view>
#include <vector>

#include <vexmora_nav/mesh.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

/// The step that sets the global `nav`: its eight functions, the two
/// strides and the fifteen queries, in that order.
InstallStep nav_table_step(const ScriptHost& host);

/// Hands the host a new working copy of the level mesh (or none): the old
/// copy with every obstacle scripts cut into it goes, the crowd's revision
/// rises so that walkers plan again, and every agent's route filter is
/// resolved against the new mesh's area names.
void set_navmesh(ScriptHost& host, std::optional<vexmora_nav::NavMesh> mesh);

/// Rebuilds the route filter of every agent with a binding from its
/// avoided areas, area costs and link switches, matching area names
/// against `mesh` (the defaults without one).
void nav_agent_params_sync(ScriptNavAgents& nav, const vexmora_nav::NavMesh* mesh);

/// The drive mode a `drive` word selects, ASCII case ignored.
DriveMode parse_drive_mode(std::string_view word);

/// The frame's agent step, after every script's `update`: agents follow
/// their nodes and take their orders and teleports, the crowd steps, and
/// the nodes are moved or their bodies driven. Does nothing while no agent
/// exists.
void step_nav_agents(ScriptHost& host, float dt);

/// The methods of the agent and obstacle handles ("vexmora_nav_agent_mt:moveTo"
/// ...), whose metatables are made on first use and so are not in the
/// installer's list.
std::vector<InstalledName> nav_handle_method_names();

}  // namespace vexmora_script
