// Net ids of replicated nodes. Scene and layer nodes are numbered by
// position: host and clients build the same scene from the same files and
// walk the same column in the same order, so they agree on every id. Only
// nodes created during the session travel with their ids.
#include <algorithm>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/session.hpp"

namespace vexmora_net {

namespace {

InterpBuffer session_replication_buffer(const Replicated& settings) {
  InterpBuffer buffer;
  buffer.interp = settings.interp;
  buffer.interp_delay = settings.interp_delay;
  return buffer;
}

}  // namespace

// Walks the Transform column, so a node with Replicated but no Transform gets no id here.
void NetSession::register_scene_replicated(const World& world) {
  const auto* transforms = world.column<vexmora_core::ecs::Transform>();
  if (!transforms) return;
  for (const auto& entry : transforms->dense()) {
    const Replicated* settings = world.get<Replicated>(entry.entity.index);
    if (!settings) continue;
    // The id is drawn only after the Replicated test, so other nodes use none up. If the first and
    // third of three nodes are replicated and the counter stands at 1, they get 1 and 2.
    const std::uint64_t net_id = next_net_id++;
    net_entities[net_id] = entry.entity;
    entity_net_ids[entry.entity] = net_id;
    if (is_client) interp_buffers[net_id] = session_replication_buffer(*settings);
  }
}

// Ids count up from first_net_id over the replicated entities alone, without gaps, and next_net_id
// is left untouched. The returned count tells the caller how many ids were used.
std::uint64_t NetSession::register_layer_replicated(const World& world, std::span<const Entity> entities,
                                                    std::uint64_t first_net_id) {
  std::uint64_t count = 0;
  for (const Entity entity : entities) {
    const Replicated* settings = world.get<Replicated>(entity.index);
    if (!settings) continue;
    const std::uint64_t net_id = first_net_id + count++;
    net_entities[net_id] = entity;
    entity_net_ids[entity] = net_id;
    // try_emplace keeps a buffer that already exists for this id, with the samples in it, where
    // the other two registrations replace it.
    if (is_client) interp_buffers.try_emplace(net_id, session_replication_buffer(*settings));
  }
  return count;
}

// Here an id follows the entity's place in the list, skipped entities included. With first_net_id
// 40 and settings on entities 0 and 2 only, the ids are 40 and 42. Both ends must therefore pass
// the list in the same order.
void NetSession::register_spawned_nodes(World& world, std::span<const Entity> entities, std::uint64_t first_net_id,
                                        std::optional<PeerId> owner) {
  for (std::size_t k = 0; k < entities.size(); ++k) {
    const Entity entity = entities[k];
    Replicated settings;
    if (const Replicated* own = world.get<Replicated>(entity.index)) {
      settings = *own;
    } else if (k != 0) {
      continue;  // only the list's first node registers without settings of its own
    }
    // The given owner replaces the one in the node's own settings, and an empty one clears it.
    settings.owner = owner;
    const std::uint64_t net_id = first_net_id + k;
    world.insert(entity, settings);
    net_entities[net_id] = entity;
    entity_net_ids[entity] = net_id;
    if (is_client) interp_buffers[net_id] = session_replication_buffer(settings);
  }
}

// The order matters: the old tables go first, then numbering restarts and the scene is registered,
// and only then are held messages replayed, since they may name ids that registration has just
// assigned.
void NetSession::reset_replication(World& world) {
  net_entities.clear();
  entity_net_ids.clear();
  spawn_records.clear();
  spawn_groups.clear();
  layers.clear();
  layer_ops.clear();
  relevance.clear();
  client_interest.clear();
  interest_stats.clear();
  sent_transforms.clear();
  sent_vars.clear();
  sent_animators.clear();
  interp_buffers.clear();
  animator_history.clear();
  animator_started.clear();
  scene_pending = false;
  // Position only yields matching ids if each side starts counting from the same number.
  next_net_id = 1;
  register_scene_replicated(world);
  // What arrived for this scene while it loaded applies now, in order. A
  // replayed message may itself be held again only if a new scene began.
  std::deque<WireMessage> held;
  // Swapped out first, so that a message held again during the replay lands in the emptied member
  // and not in the deque being walked.
  held.swap(held_messages);
  for (WireMessage& message : held) handle_server_message(world, std::move(message));
}

// A node named in rollback_filter counts even while rollback_active is false; the Replicated mode
// counts only while it is true. An unknown id gives false.
bool NetSession::is_rollback_simulated(const World& world, std::uint64_t net_id) const {
  const auto found = net_entities.find(net_id);
  if (found == net_entities.end()) return false;
  const Entity entity = found->second;
  if (!rollback_filter.empty() && rollback_filter.contains(entity.index)) return true;
  if (rollback_active) {
    if (const Replicated* settings = world.get<Replicated>(entity.index))
      return settings->mode == Replicated::kRollback;
  }
  return false;
}

// entity_net_ids is keyed by entity and is not touched here, so the caller has to erase that entry
// itself, as despawn_replicated does.
void NetSession::forget_net_id(std::uint64_t net_id) {
  net_entities.erase(net_id);
  interp_buffers.erase(net_id);
  sent_transforms.erase_net_id(net_id);
  // The net id is only one part of these keys, so the whole table is scanned.
  std::erase_if(sent_vars, [net_id](const auto& entry) { return entry.first.net_id == net_id; });
  std::erase_if(sent_animators, [net_id](const auto& entry) { return entry.first.net_id == net_id; });
  for (auto& [peer, interest] : client_interest) {
    interest.known.erase(net_id);
    interest.priority.erase(net_id);
    interest.blocked.erase(net_id);
  }
  std::erase_if(relevance, [net_id](const auto& entry) { return entry.first.second == net_id; });
}

// An entity without a net id is ignored: it is neither despawned nor announced.
void NetSession::despawn_replicated(World& world, Entity entity) {
  const auto found = entity_net_ids.find(entity);
  if (found == entity_net_ids.end()) return;
  // Copied out because the loop below erases the entry that found points to, while the message at
  // the end still needs the id.
  const std::uint64_t root = found->second;
  std::vector<Entity> group;
  if (auto spawned_group = spawn_groups.find(root); spawned_group != spawn_groups.end()) {
    // The list is moved out before its map entry is erased, which would otherwise destroy it.
    group = std::move(spawned_group->second);
    spawn_groups.erase(spawned_group);
  } else {
    group.push_back(entity);
  }
  spawn_records.erase(root);
  for (const Entity member : group) {
    // A group member may have no net id; it is still despawned from the world.
    if (auto mapped = entity_net_ids.find(member); mapped != entity_net_ids.end()) {
      const std::uint64_t net_id = mapped->second;
      entity_net_ids.erase(mapped);
      forget_net_id(net_id);
    }
    world.despawn(member);
  }
  // One message with the root's id stands for the whole group.
  send_to_peers(WireMessage{wire::Despawn{epoch, root}}, DeliveryMode::Reliable);
}

// Returns false, with nothing changed or sent, when the entity has no net id.
bool NetSession::set_owner(World& world, Entity entity, std::optional<PeerId> owner) {
  const auto found = entity_net_ids.find(entity);
  if (found == entity_net_ids.end()) return false;
  const std::uint64_t net_id = found->second;
  Replicated settings;
  if (const Replicated* own = world.get<Replicated>(entity.index)) settings = *own;
  settings.owner = owner;
  world.insert(entity, settings);
  // Not every id has a spawn record; where one exists, its owner must stay in step with the
  // component.
  if (auto record = spawn_records.find(net_id); record != spawn_records.end()) record->second.owner = owner;
  send_to_peers(WireMessage{wire::SetOwner{epoch, net_id, owner}}, DeliveryMode::Reliable);
  return true;
}

}  // namespace vexmora_net
