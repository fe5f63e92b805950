// What a Snapshot carries: node transforms, synced script variables and
// animator states, each sent when it changed since the target last heard
// of it (or always on a full snapshot), and the one broadcast Snapshot.
#include <algorithm>
#include <cmath>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/session.hpp"

namespace vexmora_net {

// Gives the complete current values, with no memory of what was sent: join_snapshot uses them as
// they are, and the broadcast passes them through changed_synced_vars. A record whose entity has
// no net id is skipped.
std::vector<SyncedScript> script_snapshot_entries(
    std::span<const SyncedVarsRecord> records, const std::unordered_map<Entity, std::uint64_t, EntityHash>& net_ids) {
  std::vector<SyncedScript> out;
  for (const SyncedVarsRecord& record : records) {
    const auto id = net_ids.find(record.entity);
    if (id == net_ids.end()) continue;
    out.push_back(SyncedScript{id->second, record.script, record.vars});
  }
  return out;
}

// The unfiltered counterpart of build_animator_entries, used for a joining peer, who has heard of
// no animator yet.
std::vector<AnimatorState> animator_snapshot_entries(
    std::span<const NodeAnimatorState> records, const std::unordered_map<Entity, std::uint64_t, EntityHash>& net_ids) {
  std::vector<AnimatorState> out;
  for (const NodeAnimatorState& record : records) {
    const auto id = net_ids.find(record.entity);
    if (id == net_ids.end()) continue;
    out.push_back(quantise_animator(id->second, record));
  }
  return out;
}

// What was sent is remembered per target, with nullopt standing for the broadcast. A value of 5
// sent once is left out while it stays 5, goes out when it becomes 6, and goes out regardless on a
// full snapshot. Values are noted as sent here, so the caller must send the result.
std::vector<SyncedScript> NetSession::changed_synced_vars(std::span<const SyncedScript> entries, bool full,
                                                          SnapshotTarget target,
                                                          const std::function<bool(std::uint64_t)>* relevant) {
  std::vector<SyncedScript> out;
  for (const SyncedScript& entry : entries) {
    // Passing over an entry leaves its memory alone, so a change made while it was irrelevant
    // still goes out once it is relevant again.
    if (relevant && !(*relevant)(entry.net_id)) continue;
    SyncedScript changed{entry.net_id, entry.script, {}};
    for (const SyncedVar& var : entry.vars) {
      SentVarKey key{target, entry.script, entry.net_id, var.key};
      auto sent = sent_vars.find(key);
      if (sent != sent_vars.end()) {
        if (!full && sent->second == var.value) continue;
        sent->second = var.value;
      } else {
        sent_vars.emplace(std::move(key), var.value);
      }
      changed.vars.push_back(var);
    }
    if (!changed.vars.empty()) out.push_back(std::move(changed));
  }
  return out;
}

// A playing layer's time moves every tick, so it is not compared with the time last sent but with
// where that layer should be by now. Steady playback therefore adds nothing between full
// snapshots; a jump, a new clip or a changed weight or speed does.
std::vector<AnimatorState> NetSession::build_animator_entries(std::uint64_t tick, bool full, SnapshotTarget target,
                                                              const std::function<bool(std::uint64_t)>* relevant) {
  std::vector<AnimatorState> out;
  for (const NodeAnimatorState& state : animator_states) {
    const auto id = entity_net_ids.find(state.entity);
    if (id == entity_net_ids.end()) continue;
    if (relevant && !(*relevant)(id->second)) continue;
    AnimatorState entry = quantise_animator(id->second, state);
    const SentAnimatorKey key{target, id->second, state.slot};
    auto sent = sent_animators.find(key);
    // The layer counts must match before the loop below may index both lists with the same i.
    bool unchanged = sent != sent_animators.end() && sent->second.speed == entry.speed &&
                     sent->second.layers.size() == entry.layers.size();
    if (unchanged) {
      const SentAnimator& cached = sent->second;
      // The ticks are unsigned, so a tick at or before the cached one counts as no time passed
      // instead of wrapping to a huge number.
      const float elapsed = tick > cached.tick ? static_cast<float>(tick - cached.tick) : 0.0f;
      for (std::size_t i = 0; i < entry.layers.size() && unchanged; ++i) {
        const SentAnimatorLayer& was = cached.layers[i];
        const AnimatorLayer& now = entry.layers[i];
        if (was.clip != now.state || was.weight != now.weight) {
          unchanged = false;
          break;
        }
        // For such a layer an equal clip and weight is enough, and its time is not looked at.
        if (now.state == 0xFFFF) continue;
        // Where the layer should be had it played on at its rate since.
        float predicted = elapsed * tick_seconds * was.rate + static_cast<float>(was.time) / 100.0f;
        const float length = was.clip_length;
        const float current = state.layers[i].time;
        float error;
        // Example for a 2 s loop last sent at 1.8 s with rate 1: after 0.3 s the prediction is
        // 2.1, wrapped to 0.1. If the layer is really at 1.95, the plain difference is 1.85 but
        // the way across the loop point is 0.15, still over 0.1, so it is sent.
        if (was.looped && length > 0.000001f) {
          predicted = std::fmod(predicted, length);
          // fmod keeps the sign, so playing backwards can give -0.3, which is 1.7 in a 2 s loop.
          if (predicted < 0.0f) predicted += length;
          error = std::abs(predicted - current);
          const float other = length - error;
          if (other < error) error = other;
        } else if (length > 0.000001f) {
          // A clip that does not loop stops at its ends: a prediction of 2.4 for a 2 s clip
          // becomes 2.0 and matches a finished layer.
          error = std::abs(std::clamp(predicted, 0.0f, length) - current);
        } else {
          error = std::abs(predicted - current);
        }
        if (error > 0.1f) unchanged = false;
      }
    }
    if (unchanged && !full) continue;
    // Written only when the entry is sent. Renewing it on skipped ticks would move the starting
    // point of the prediction, and small errors could add up without ever passing the limit.
    SentAnimator cache;
    cache.tick = tick;
    cache.speed = entry.speed;
    cache.layers.reserve(entry.layers.size());
    for (std::size_t i = 0; i < entry.layers.size(); ++i) {
      const LayerState& layer = state.layers[i];
      // State, time and weight are kept as quantised for sending, so the next comparison starts
      // from what the target was given.
      cache.layers.push_back(SentAnimatorLayer{layer.clip_length, entry.layers[i].state, entry.layers[i].time,
                                               entry.layers[i].weight, layer.looped, layer.rate});
    }
    sent_animators[key] = std::move(cache);
    out.push_back(std::move(entry));
  }
  return out;
}

// One snapshot serves all peers, so its memory is kept under nullopt, apart from that of the
// per-client snapshots.
void NetSession::send_broadcast_snapshot(World& world, std::uint64_t tick, bool full) {
  wire::Snapshot snapshot{epoch, tick, full, {}, {}, {}};
  const bool watched_fighters_hidden = rollback_active && !match_has_watchers();
  if (const auto* column = world.column<Replicated>()) {
    snapshot.transforms.reserve(column->size());
    NetIdMap<SentTransform>& sent_broadcast = sent_transforms.of(std::nullopt);
    // The table mostly holds the nodes in column order.
    std::size_t sent_cursor = 0;
    for (const auto& entry : column->dense()) {
      const Replicated& settings = entry.value;
      if (!settings.transform) continue;
      // Every player of a match simulates rollback nodes itself; a peer
      // that watches the match sees them as the host has them.
      if (watched_fighters_hidden && settings.mode == Replicated::kRollback) continue;
      const auto id = entity_net_ids.find(entry.entity);
      if (id == entity_net_ids.end()) continue;
      const auto* transform = world.get<vexmora_core::ecs::Transform>(entry.entity.index);
      if (!transform) continue;
      const std::array<double, 3> position{transform->position.x, transform->position.y, transform->position.z};
      const std::array<float, 4> rotation{transform->rotation.x, transform->rotation.y, transform->rotation.z,
                                          transform->rotation.w};
      auto [sent, fresh] = sent_broadcast.try_emplace_from(id->second, SentTransform{}, sent_cursor);
      // Compared as numbers, so a NaN always counts as a change.
      const bool same = !fresh && sent->position == position && sent->rotation == rotation;
      // A new node has just been given a default SentTransform, so fresh is needed above:
      // otherwise a node standing exactly at the default would look unchanged.
      if (same && !full) continue;
      *sent = SentTransform{position, rotation};
      // Filled where it lies: a temporary copied in costs more than the rest.
      NodeTransform& node = snapshot.transforms.emplace_back();
      node.net_id = id->second;
      node.position = position;
      node.rotation = rotation;
      // Velocity and grounded only accompany a transform that is being sent; they do not cause an
      // entry by themselves.
      if (settings.physics) {
        if (const auto body = body_states.find(entry.entity); body != body_states.end()) {
          node.velocity = body->second.velocity;
          node.grounded = body->second.grounded;
        }
      }
    }
  }
  snapshot.synced = changed_synced_vars(script_snapshot_entries(synced_vars, entity_net_ids), full, std::nullopt,
                                        nullptr);
  snapshot.animators = build_animator_entries(tick, full, std::nullopt, nullptr);
  // A full snapshot goes out even when empty, while an empty partial one is dropped. Nothing was
  // noted as sent in that case, so dropping it loses no change.
  if (!full && snapshot.transforms.empty() && snapshot.synced.empty() && snapshot.animators.empty()) return;
  send_to_peers(WireMessage{std::move(snapshot)}, DeliveryMode::Sequenced);
}

}  // namespace vexmora_net
