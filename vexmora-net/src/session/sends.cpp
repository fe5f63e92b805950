// What the shell, the scripts and the host's update do to a session between
// polls: announcements to the peers, the rollback match start, script
// messages out and bulk data in, voice forwarding, and the full snapshot of
// a newly admitted peer.
#include <algorithm>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/session.hpp"

namespace vexmora_net {

// On the host the call only waits in the outbox: server_tick swaps the whole outbox out and sends
// it, or puts a call aimed at the host straight into the inbox.
vexmora_core::Result<void> NetSession::queue_rpc(std::string_view name, SaveValue args, RpcTarget target,
                                                 bool with_input) {
  // Checked before anything is queued, so a refused argument comes back to the caller as an error
  // naming the rpc and leaves the outbox as it was.
  if (auto refused = replicated_value_error(classify_net_value(args)))
    return vexmora_core::fail("net.rpc(\"" + std::string(name) + "\"): " + refused->text());
  std::optional<std::uint64_t> stamp;
  // The stamp stays empty on the host, and on a client whose newest_snapshot_tick is still 0, even
  // when with_input is asked for.
  if (with_input && is_client && newest_snapshot_tick != 0) stamp = newest_snapshot_tick;
  outbox.push_back({OutboxItem::Call{stamp, target, std::string(name), std::move(args)}});
  return {};
}

// The two limits are the ones receive_data_chunk refuses on, so a message let through here is not
// turned away there for its name or size. Change them together.
vexmora_core::Result<void> NetSession::queue_send(std::string_view name, std::vector<std::uint8_t> payload,
                                                  RpcTarget target) {
  if (name.size() > kMaxDataName)
    return vexmora_core::fail("net.send: a name is at most " + std::to_string(kMaxDataName) + " bytes");
  if (payload.size() > kMaxDataTotal)
    return vexmora_core::fail("net.send(\"" + std::string(name) + "\"): " + std::to_string(payload.size()) +
                              " bytes is over the 16 MB a single message may be");
  // The receiver tells partial transfers apart by sender and id, so two that overlap must not
  // share one. After 0xFFFFFFFF the count goes on at 1, passing over 0.
  const std::uint32_t id = next_transfer_id;
  next_transfer_id = next_transfer_id == 0xFFFFFFFFu ? 1 : next_transfer_id + 1;
  outbox.push_back({OutboxItem::Send{target, std::string(name), std::move(payload), id}});
  return {};
}

// The epoch goes up before the message is built, so the Scene message already carries the new one,
// as do the layer messages and snapshots made after it.
void NetSession::send_scene(std::string_view scene_path) {
  scene = std::string(scene_path);
  ++epoch;
  send_to_peers(WireMessage{wire::Scene{epoch, scene}}, DeliveryMode::Reliable);
}

// The first id is read before registering moves the counter. With next_net_id at 40 and three ids
// taken, the layer is announced with 40 and the next free id is 43. Only that first id travels,
// not a list, so the order of the entities matters.
void NetSession::send_layer_load(World& world, std::string_view layer, std::string_view scene_path,
                                 std::array<double, 3> offset, bool environment, std::span<const Entity> entities) {
  const std::uint64_t first = next_net_id;
  next_net_id += register_layer_replicated(world, entities, first);
  // The record keeps the entities because send_layer_unload is given nothing but the layer's name
  // and must find them again.
  layers.push_back(LayerRecord{std::string(layer), std::string(scene_path), {entities.begin(), entities.end()},
                               offset, environment, first});
  send_to_peers(WireMessage{wire::LayerLoad{epoch, std::string(layer), std::string(scene_path), offset, environment,
                                            first}},
                DeliveryMode::Reliable);
}

// An unknown name returns false and sends nothing. If two records share a name, the one loaded
// first goes.
bool NetSession::send_layer_unload(std::string_view layer) {
  const auto found =
      std::find_if(layers.begin(), layers.end(), [layer](const LayerRecord& record) { return record.layer == layer; });
  if (found == layers.end()) return false;
  // Taken out before the erase, which destroys the record and leaves the iterator invalid.
  const std::vector<Entity> entities = std::move(found->entities);
  layers.erase(found);
  forget_entities(entities);
  send_to_peers(WireMessage{wire::LayerUnload{epoch, std::string(layer)}}, DeliveryMode::Reliable);
  return true;
}

// Clears what the last match left on host and client alike. The rest is the host's alone: it
// either ends the match or picks the seats, sets the deadlines and announces the start.
void NetSession::start_rollback_match(bool active, std::uint8_t delay, std::uint64_t seed) {
  rollback_active = active;
  rollback_seed = seed;
  // The capped delay is also the one sent in RollbackStart, so the peers are told the value the
  // host uses.
  input_delay = std::min(delay, kMaxInputDelay);
  // These tables must start empty because their intake favours what is already there. With an old
  // frontier of 900 left in place, record_peer_frontier would ignore this match's tick 5, and
  // record_peer_input would drop an input for any tick still queued.
  peer_inputs.clear();
  pending_inputs.clear();
  peer_frontiers.clear();
  local_frontier = 0;
  // The reach of a peer's inputs is measured from this match's own ticks:
  // the last match's tick would let in, as this match's, the inputs a
  // watcher stamped for the session just before it heard of the match.
  local_tick = 0;
  // record_state_hash takes one report per peer and tick, so an old report for tick 30 would keep
  // out the new one.
  state_hashes.clear();
  state_details.clear();
  state_detail_bytes.clear();
  // The last match's referee checksums and verdicts are of its own ticks:
  // kept, a report of this match's tick 30 would be judged against the
  // referee's tick 30 of the match before.
  referee_checksums.clear();
  referee_wrong_peers.clear();
  referee_outvoted_ticks.clear();
  desync_ticks.clear();
  judged_tick = 0;
  detail_ticks.clear();
  departed_peers.clear();
  paced_at = 0;
  paced_tick = 0;
  peer_pace.clear();
  stall_told.clear();
  input_seen.clear();
  referee_strikes.clear();
  if (is_client) return;
  // The players that waited for the match to end are heard of now; the one
  // starting seats them.
  std::vector<PeerId> waited;
  // The exchange empties seat_waiting while its peers are copied out. They are announced at the
  // end of either branch, once the seats are settled.
  for (const auto& [peer, at] : std::exchange(seat_waiting, {})) waited.push_back(peer);
  // A polled_at that still has its default value means no poll has set it, so the clock is read
  // instead.
  const SessionClock::time_point now = polled_at == SessionClock::time_point{} ? SessionClock::now() : polled_at;
  // Must be worked out before match_started_at is overwritten further down, since it measures the
  // age of the previous match.
  const bool was_young = match_origin && now - match_started_at < kYoungMatch;
  if (!active) {
    rollback_peers.clear();
    match_show_by.clear();
    match_origin.reset();
    for (const PeerId peer : waited) announce_peer(peer);
    return;
  }
  rollback_peers.clear();
  // Peer 0 is the host, which takes the first seat without a deadline.
  rollback_peers.push_back(0);
  match_show_by.clear();
  // Ending a match leaves the number alone, so the next start still gets a new one: 1, then 2,
  // then 3.
  rollback_match = rollback_match ? *rollback_match + 1 : 1;
  // A peer that has not shown it plays is seated only while its first
  // input may still be on its way, and must show it soon; one that said
  // nothing for longer is not a player, and holds this match for nothing.
  for (const PeerId peer : peers) {
    const auto waiting = unseated.find(peer);
    if (waiting != unseated.end()) {
      if (now - waiting->second.welcomed > kSeatWhileShowing) continue;
      // The minimum can only bring the deadline forward, so starting another match gives a peer no
      // extra time.
      waiting->second.close_by = std::min(waiting->second.close_by, now + kShowInMatch);
    }
    rollback_peers.push_back(peer);
    // Each must send the match's inputs soon: a seat it does not play holds
    // everyone back.
    match_show_by[peer] = now + kShowInMatch;
  }
  send_to_peers(WireMessage{wire::RollbackStart{rollback_peers, input_delay, seed, rollback_match}},
                DeliveryMode::Reliable);
  // A match started while the one before was young keeps its first start;
  // the host alone has no match to keep.
  match_started_at = now;
  // If matches A, B and C each start within kYoungMatch of the one before, all three keep A's
  // start as their origin, because the age is measured from the latest start and not from the
  // origin.
  if (rollback_peers.size() < 2) match_origin.reset();
  else if (!was_young || !match_origin) match_origin = now;
  for (const PeerId peer : waited) announce_peer(peer);
}

// A departed peer is still listed in rollback_peers, so both tables have to be asked.
bool NetSession::plays_in_match(PeerId peer) const {
  return rollback_active && !departed_peers.contains(peer) &&
         std::find(rollback_peers.begin(), rollback_peers.end(), peer) != rollback_peers.end();
}

// A connected peer without a seat counts as a watcher, and so does one marked as departed from the
// match. send_broadcast_snapshot relies on this to decide whether rollback nodes are sent.
bool NetSession::match_has_watchers() const {
  if (is_client || !rollback_active) return false;
  return std::any_of(peers.begin(), peers.end(), [this](PeerId peer) { return !plays_in_match(peer); });
}

// Equal settings return early, because the clearing below makes everything count as unsent. With
// the count back at 0, the next snapshot is number 1, and 1 % 30 == 1 makes it a full one.
void NetSession::set_interest_settings(const InterestSettings& settings) {
  if (settings == interest_settings) return;
  interest_settings = settings;
  client_interest.clear();
  interest_stats.clear();
  sent_transforms.clear();
  sent_vars.clear();
  sent_animators.clear();
  snapshot_count = 0;
}

// No decision removes the entry, which differs from storing true or false. While interest is
// disabled, a single false entry makes server_tick build a snapshot per client, and erasing the
// last one brings the broadcast back. A node without a net id returns false.
bool NetSession::set_relevance(Entity node, PeerId peer, std::optional<bool> decision) {
  const auto found = entity_net_ids.find(node);
  if (found == entity_net_ids.end()) return false;
  if (decision) {
    relevance[{peer, found->second}] = *decision;
  } else {
    relevance.erase({peer, found->second});
  }
  return true;
}

// Each chunk repeats the name and total, which the receiver compares every time. A payload of two
// and a half chunks gives three messages, at offsets 0, kDataChunk and twice kDataChunk.
std::vector<std::vector<std::uint8_t>> send_data(std::uint32_t transfer, std::string_view name,
                                                 std::span<const std::uint8_t> payload) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t offset = 0;
  // The body runs once even for an empty payload, so the receiver still gets a chunk of total 0
  // and can complete the transfer.
  do {
    const std::size_t length = std::min<std::size_t>(kDataChunk, payload.size() - offset);
    const auto chunk = payload.subspan(offset, length);
    out.push_back(encode_wire_message(WireMessage{wire::Data{transfer, std::string(name),
                                                             static_cast<std::uint32_t>(payload.size()),
                                                             static_cast<std::uint32_t>(offset),
                                                             {chunk.begin(), chunk.end()}, 0}}));
    offset += length;
  } while (offset < payload.size());
  return out;
}

std::vector<IncomingTransfer> NetSession::incoming_transfers() const {
  std::vector<IncomingTransfer> out;
  out.reserve(data_transfers.size());
  for (const auto& [key, transfer] : data_transfers)
    out.push_back({key.first, transfer.name, static_cast<std::uint32_t>(transfer.bytes.size()), transfer.total});
  // A stable sort keeps transfers of the same sender and name in the table's own order, which is
  // by transfer id.
  std::stable_sort(out.begin(), out.end(), [](const IncomingTransfer& a, const IncomingTransfer& b) {
    return a.from != b.from ? a.from < b.from : a.name < b.name;
  });
  return out;
}

// A frame offered on the host or before the welcome is dropped and uses up no sequence number.
void NetSession::send_voice_up(std::span<const std::uint8_t> frame) {
  if (!is_client || !welcomed) return;
  send_to(0, WireMessage{wire::VoiceUp{voice_seq, {frame.begin(), frame.end()}}}, DeliveryMode::Sequenced);
  ++voice_seq;
}

// A speaker with no entry in voice_forward is heard by everyone, while one with an empty list is
// heard by no one. The frame is encoded once and the same bytes go to each listener.
void NetSession::relay_voice(PeerId speaker, std::uint16_t seq, std::span<const std::uint8_t> frame) {
  const auto forward = voice_forward.find(speaker);
  const bool forwarded = forward != voice_forward.end();
  const auto bytes =
      encode_wire_message(WireMessage{wire::Voice{speaker, seq, {frame.begin(), frame.end()}}});
  // A list may name peers that are no longer connected, or the speaker itself, and both are passed
  // over.
  auto hears = [&](PeerId listener) {
    return listener != speaker && std::find(peers.begin(), peers.end(), listener) != peers.end();
  };
  if (forwarded) {
    for (PeerId listener : forward->second)
      if (hears(listener)) transport->send(listener, DeliveryMode::Sequenced, bytes);
  } else {
    for (PeerId listener : peers)
      if (listener != speaker) transport->send(listener, DeliveryMode::Sequenced, bytes);
  }
  // The host is not reached through the transport: it hears a speaker when there is no list or
  // when the list names peer 0.
  const bool host_hears =
      !forwarded || std::find(forward->second.begin(), forward->second.end(), PeerId{0}) != forward->second.end();
  if (speaker != 0 && host_hears) {
    // A full buffer gives up its oldest frame for the new one.
    if (voice_frames.size() >= kVoiceFrames) voice_frames.pop_front();
    voice_frames.push_back(VoiceFrame{speaker, seq, {frame.begin(), frame.end()}});
  }
}

void NetSession::set_voice_forward(PeerId peer, std::vector<PeerId> listeners) {
  voice_forward[peer] = std::move(listeners);
}

// Counts the announced totals, not the bytes that arrived: a 10 MB transfer with 1 MB received
// weighs 10 MB. Keys sort by sender first, so one sender's transfers lie side by side.
std::uint64_t NetSession::data_in_flight(PeerId sender, std::size_t* open) const {
  std::uint64_t bytes = 0;
  std::size_t count = 0;
  for (auto it = data_transfers.lower_bound({sender, 0}); it != data_transfers.end() && it->first.first == sender;
       ++it) {
    bytes += it->second.total;
    ++count;
  }
  if (open) *open = count;
  return bytes;
}

// Chunks must arrive in order without gaps, as each offset has to equal the bytes already held.
// False means the chunk was refused.
bool NetSession::receive_data_chunk(PeerId sender, const wire::Data& chunk) {
  if (chunk.total > kMaxDataTotal || chunk.name.size() > kMaxDataName) return false;
  const std::pair<PeerId, std::uint32_t> key{sender, chunk.transfer};
  auto found = data_transfers.find(key);
  if (found == data_transfers.end()) {
    // The limits are checked only when a transfer opens, since its whole total is counted from
    // then on.
    std::size_t open = 0;
    const std::uint64_t in_flight = data_in_flight(sender, &open);
    if (open >= kMaxOpenTransfers || in_flight + chunk.total > kMaxDataInFlight) return false;
    found = data_transfers.emplace(key, PartialTransfer{chunk.name, {}, chunk.total}).first;
  }
  PartialTransfer& transfer = found->second;
  // Any mismatch discards the whole partial transfer. Its later chunks then find no entry, open an
  // empty one and fail here too, because their offset is not 0.
  if (transfer.total != chunk.total || transfer.name != chunk.name || chunk.offset != transfer.bytes.size() ||
      std::uint64_t{chunk.offset} + chunk.chunk.size() > transfer.total) {
    data_transfers.erase(found);
    return false;
  }
  transfer.bytes.insert(transfer.bytes.end(), chunk.chunk.begin(), chunk.chunk.end());
  // Also true at once for a total of 0, whose first chunk is its last.
  if (transfer.bytes.size() == transfer.total) {
    inbox.push_back({InboxItem::Transfer{std::move(transfer.name), std::move(transfer.bytes), sender}});
    data_transfers.erase(found);
  }
  return true;
}

void NetSession::forget_entities(std::span<const Entity> entities) {
  for (const Entity entity : entities) {
    const auto found = entity_net_ids.find(entity);
    if (found == entity_net_ids.end()) continue;
    // Copied before the erase, because the id is still needed to clear the tables keyed by it.
    const std::uint64_t net_id = found->second;
    entity_net_ids.erase(found);
    forget_net_id(net_id);
    std::erase_if(animator_history, [net_id](const auto& entry) { return entry.first.first == net_id; });
    std::erase_if(animator_started, [net_id](const auto& entry) { return entry.first == net_id; });
  }
}

// Replaces the whole set: an entity missing from states has no body state until it is given again.
void NetSession::set_body_states(std::span<const std::pair<Entity, BodyState>> states) {
  // Refilled in place: the table keeps its buckets from tick to tick.
  body_states.clear();
  for (const auto& [entity, state] : states) body_states[entity] = state;
}

// Reads the current state without touching the sent tables, so what the broadcast believes it has
// sent stays true for the other peers. Returns nothing when there is no node, variable or animator
// to tell of.
std::optional<wire::Snapshot> NetSession::join_snapshot(const World& world, std::uint64_t tick) const {
  wire::Snapshot snapshot{epoch, tick, true, {}, {}, {}};
  if (const auto* replicated = world.column<Replicated>()) {
    for (const auto& entry : replicated->dense()) {
      if (!entry.value.transform) continue;
      const auto net_id = entity_net_ids.find(entry.entity);
      if (net_id == entity_net_ids.end()) continue;
      const auto* transform = world.get<vexmora_core::ecs::Transform>(entry.entity.index);
      if (!transform) continue;
      NodeTransform node;
      node.net_id = net_id->second;
      node.position = {transform->position.x, transform->position.y, transform->position.z};
      node.rotation = {transform->rotation.x, transform->rotation.y, transform->rotation.z, transform->rotation.w};
      if (entry.value.physics) {
        if (const auto body = body_states.find(entry.entity); body != body_states.end()) {
          node.velocity = body->second.velocity;
          node.grounded = body->second.grounded;
        }
      }
      snapshot.transforms.push_back(std::move(node));
    }
  }
  snapshot.synced = script_snapshot_entries(synced_vars, entity_net_ids);
  snapshot.animators = animator_snapshot_entries(animator_states, entity_net_ids);
  if (snapshot.transforms.empty() && snapshot.synced.empty() && snapshot.animators.empty()) return std::nullopt;
  return snapshot;
}

// A record whose net id has no entity is left out. The list is a copy, so the caller may despawn
// while walking it.
std::vector<Entity> NetSession::entities_owned_by(PeerId peer) const {
  std::vector<Entity> out;
  for (const auto& [net_id, record] : spawn_records) {
    if (record.owner != peer) continue;
    if (const auto entity = net_entities.find(net_id); entity != net_entities.end()) out.push_back(entity->second);
  }
  return out;
}

}  // namespace vexmora_net
