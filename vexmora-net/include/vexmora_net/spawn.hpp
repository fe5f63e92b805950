#pragma once
// Spawning a node list on the host: the nodes join the host's world, take
// network ids, and every peer (now, and each one admitted later) receives
// the same list as text.
#include <optional>
#include <span>
#include <vector>

#include "vexmora_net/session.hpp"
#include "vexmora_scene/node_doc.hpp"

namespace vexmora_net {

/// Instantiates `nodes` into `world` in record order, reserves one network
/// id per node from the session's `next_net_id`, registers the replicated
/// ones (the first always) with `owner`, keeps the spawn record and group
/// under the first id and sends one `Spawn` to every peer. Returns the new
/// entities in record order; an empty list spawns, reserves and sends nothing.
std::vector<vexmora_core::ecs::Entity> net_spawn_nodes(NetSession& session, vexmora_core::ecs::World& world,
                                                       std::span<const vexmora_scene::NodeDoc> nodes,
                                                       std::optional<PeerId> owner);

}  // namespace vexmora_net
