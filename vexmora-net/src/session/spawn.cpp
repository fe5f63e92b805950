#include "vexmora_net/spawn.hpp"

#include <string>
#include <utility>

#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/nodes_text.hpp"

namespace vexmora_net {

std::vector<vexmora_core::ecs::Entity> net_spawn_nodes(NetSession& session, vexmora_core::ecs::World& world,
                                                       std::span<const vexmora_scene::NodeDoc> nodes,
                                                       std::optional<PeerId> owner) {
  if (nodes.empty()) return {};
  std::vector<vexmora_core::ecs::Entity> entities = vexmora_scene::spawn_scene_nodes(nodes, world);

  const std::uint64_t first = session.next_net_id;
  session.next_net_id += entities.size();
  session.register_spawned_nodes(world, entities, first, owner);

  // A list too deeply nested to write still spawns on the host; peers then
  // receive an empty list rather than nothing at all.
  auto written = vexmora_scene::write_node_list(nodes);
  std::string text = written ? std::move(*written) : std::string();

  session.spawn_records[first] = SpawnRecord{text, owner};
  session.spawn_groups[first] = entities;
  session.send_to_peers(WireMessage{wire::Spawn{session.epoch, first, std::move(text), owner}},
                        DeliveryMode::Reliable);
  return entities;
}

}  // namespace vexmora_net
