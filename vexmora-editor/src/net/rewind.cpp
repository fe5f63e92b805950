#include "net/rewind.hpp"

#include <unordered_map>

#include "vexmora_core/transform.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::ecs::Entity;

// The session's numbered nodes as one array, rebuilt when its numbering
// changed (a node numbered, forgotten or renumbered with the scene). A node
// that died since is caught where the array is read.
const std::vector<std::pair<Entity, std::uint64_t>>& rewind_numbered_nodes(
    std::vector<std::pair<Entity, std::uint64_t>>& nodes, std::uint64_t& next_id,
    const vexmora_net::NetSession& session, bool rebuild) {
  if (!rebuild && nodes.size() == session.net_entities.size() && next_id == session.next_net_id) return nodes;
  nodes.clear();
  for (const auto& [net_id, entity] : session.net_entities) nodes.emplace_back(entity, net_id);
  next_id = session.next_net_id;
  return nodes;
}

}  // namespace

void record_rewind_tick(const vexmora_core::ecs::World& world, const vexmora_net::NetSession& session,
                        const std::vector<vexmora_script::SyncedScriptState>& synced, std::uint64_t tick,
                        anim::ReplicaHistory& history, std::vector<std::pair<Entity, std::uint64_t>>& nodes,
                        std::uint64_t& nodes_next_id) {
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> synced_by_node;
  for (std::size_t k = 0; k < synced.size(); ++k) synced_by_node[synced[k].node].push_back(k);
  std::vector<anim::ReplicaRecord> records;
  if (history.size() >= vexmora_net::kSnapshotHistory) {
    records = std::move(history.front().second);
    history.pop_front();
  }
  // The oldest tick's records are overwritten in place: no record is built
  // or torn down, and their script lists keep their room. A node found dead
  // means the array is stale: it is rebuilt and the tick recorded again, the
  // dead nodes left out.
  std::size_t used = 0;
  const auto fill = [&](const std::vector<std::pair<Entity, std::uint64_t>>& numbered, bool rebuilt) {
    used = 0;
    records.reserve(numbered.size());
    for (const auto& [entity, net_id] : numbered) {
      if (!world.is_alive(entity)) {
        if (!rebuilt) return false;
        continue;
      }
      const auto* transform = world.get<vexmora_core::ecs::Transform>(entity.index);
      if (!transform) continue;
      if (used == records.size()) records.emplace_back();
      anim::ReplicaRecord& record = records[used++];
      record.net_id = net_id;
      record.position = transform->position;
      record.scripts.clear();
      if (synced_by_node.empty()) continue;
      if (auto found = synced_by_node.find(entity.index); found != synced_by_node.end())
        for (const std::size_t k : found->second) record.scripts.emplace_back(synced[k].kind, synced[k].values);
    }
    return true;
  };
  if (!fill(rewind_numbered_nodes(nodes, nodes_next_id, session, false), false))
    fill(rewind_numbered_nodes(nodes, nodes_next_id, session, true), true);
  records.resize(used);
  vexmora_net::push_snapshot_history(history, tick, std::move(records));
}


std::optional<RewindView> build_rewind_view(const vexmora_core::ecs::World& world,
                                            const vexmora_net::NetSession* session,
                                            const anim::ReplicaHistory& history, std::uint64_t now,
                                            std::uint64_t sender, std::optional<std::uint64_t> seen) {
  if (!seen || !session) return std::nullopt;
  return anim::rewind_view(world, session->net_entities, history, now, sender, *seen);
}

}  // namespace vexmora_editor::net
