// Interest management: which replicated nodes each client hears about, and
// in what order they share the client's byte budget. The per-client memory
// (known nodes, grown priorities, occluded counts) keeps the choice stable
// from one snapshot to the next.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/session.hpp"

namespace vexmora_net {

namespace {

// A key that orders floats as their total order does.
std::int32_t session_interest_total_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

// Transform entry sizes the budget counts: without and with body motion.
constexpr std::uint64_t kSessionInterestEntry = 48;
constexpr std::uint64_t kSessionInterestBodyEntry = 61;

struct SessionInterestNode {
  const Replicated* settings = nullptr;
  std::uint64_t net_id = 0;
  Entity entity;
  std::array<double, 3> position{};
  std::array<float, 4> rotation{};
};

// Membership of this snapshot's relevant set: a flag per candidate.
struct SessionInterestRelevant {
  const std::unordered_map<std::uint64_t, std::size_t>* index;
  const std::vector<std::uint8_t>* flags;
  bool contains(std::uint64_t net_id) const {
    const auto at = index->find(net_id);
    return at != index->end() && (*flags)[at->second] != 0;
  }
};

}  // namespace

bool occlusion_hides(ClientInterest& interest, std::uint64_t net_id, bool occluded, std::uint8_t grace) {
  if (!occluded) {
    interest.blocked.erase(net_id);
    return false;
  }
  if (!interest.known.contains(net_id)) return true;
  std::uint8_t& count = interest.blocked[net_id];
  if (count < 255) ++count;
  return count > grace;
}

std::vector<std::uint64_t> select_snapshot_nodes(ClientInterest& interest,
                                                 std::span<const SnapshotCandidate> candidates, double radius,
                                                 std::uint64_t budget) {
  struct Ranked {
    std::uint64_t net_id;
    float priority;
    std::uint64_t size;
    float* accumulated;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(candidates.size());
  for (const SnapshotCandidate& c : candidates) {
    float p = c.changed ? 3.0f : 1.0f;
    if (c.has_owner) p += 1.5f;
    if (c.owned_here) p += 100.0f;
    if (c.always_relevant) p += 50.0f;
    if (radius > 0.0 && c.has_distance)
      p += static_cast<float>(2.0 * (1.0 - std::clamp(c.distance / radius, 0.0, 1.0)));
    if (!interest.known.contains(c.net_id)) p += 4.0f;
    auto [entry, fresh] = interest.priority.try_emplace(c.net_id, p);
    if (!fresh) entry->second += p;
    // Map entries stay where they are while the map grows.
    ranked.push_back({c.net_id, entry->second, c.size, &entry->second});
  }
  const auto before = [](const Ranked& a, const Ranked& b) {
    const auto ka = session_interest_total_key(a.priority);
    const auto kb = session_interest_total_key(b.priority);
    return ka != kb ? ka > kb : a.net_id < b.net_id;
  };
  // Net ids are unique, so the order is total: any sort gives the same list,
  // and a list already in order (the common steady state) needs none.
  if (!std::is_sorted(ranked.begin(), ranked.end(), before)) std::sort(ranked.begin(), ranked.end(), before);
  std::vector<std::uint64_t> out;
  std::uint64_t total = 0;
  for (const Ranked& r : ranked) {
    if (!out.empty() && (r.size > budget || total > budget - r.size)) continue;
    out.push_back(r.net_id);
    total += r.size;
    *r.accumulated = 0.0f;
    interest.known.insert(r.net_id);
  }
  return out;
}

void NetSession::build_snapshots(World& world, std::uint64_t tick, bool full, const LineOfSightTest& blocked,
                                 const InterestSettings& settings) {
  const double rate = tick_seconds > 0.0f ? 1.0 / (2.0 * static_cast<double>(tick_seconds)) : 30.0;
  const double per_snapshot = std::max(static_cast<double>(settings.budget) / rate, 64.0);
  const std::uint64_t budget = per_snapshot >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                      : static_cast<std::uint64_t>(per_snapshot);

  std::vector<SessionInterestNode> nodes;
  if (const auto* column = world.column<Replicated>()) {
    for (const auto& entry : column->dense()) {
      if (!entry.value.transform) continue;
      const auto id = entity_net_ids.find(entry.entity);
      if (id == entity_net_ids.end()) continue;
      const auto* transform = world.get<vexmora_core::ecs::Transform>(entry.entity.index);
      if (!transform) continue;
      nodes.push_back({&entry.value, id->second, entry.entity,
                       {transform->position.x, transform->position.y, transform->position.z},
                       {transform->rotation.x, transform->rotation.y, transform->rotation.z, transform->rotation.w}});
    }
  }
  std::unordered_map<std::uint64_t, std::size_t> node_of;
  node_of.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) node_of.emplace(nodes[i].net_id, i);

  std::vector<std::uint8_t> relevant_flags(nodes.size());
  std::vector<SentTransform*> sent_of(nodes.size());
  std::vector<SnapshotCandidate> pending;
  std::size_t relevant_count = 0;
  const SessionInterestRelevant relevant{&node_of, &relevant_flags};
  const std::function<bool(std::uint64_t)> is_relevant = [&relevant](std::uint64_t id) {
    return relevant.contains(id);
  };
  const std::vector<PeerId> targets = peers;
  for (const PeerId peer : targets) {
    ClientInterest& interest = client_interest[peer];
    InterestStats stats;
    std::optional<std::array<double, 3>> viewpoint;
    for (const SessionInterestNode& node : nodes) {
      if (node.settings->owner == peer) {
        viewpoint = node.position;
        break;
      }
    }
    const bool sight = viewpoint && settings.line_of_sight;

    std::fill(relevant_flags.begin(), relevant_flags.end(), 0);
    relevant_count = 0;
    pending.clear();
    for (std::size_t at = 0; at < nodes.size(); ++at) {
      const SessionInterestNode& node = nodes[at];
      const bool known = interest.known.contains(node.net_id);
      const bool owned = node.settings->owner == peer;
      double d = 0.0;
      if (viewpoint) {
        const double dx = node.position[0] - (*viewpoint)[0];
        const double dy = node.position[1] - (*viewpoint)[1];
        const double dz = node.position[2] - (*viewpoint)[2];
        d = std::sqrt(dx * dx + dy * dy + dz * dz);
      }
      if (!owned && !node.settings->always_relevant) {
        const auto over = relevance.empty() ? relevance.end() : relevance.find({peer, node.net_id});
        if (over != relevance.end()) {
          if (!over->second) {
            ++stats.hidden;
            continue;
          }
        } else if (viewpoint && (std::isnan(d) || d > (known ? settings.radius + settings.margin : settings.radius))) {
          ++stats.culled_distance;
          continue;
        } else if (sight && occlusion_hides(interest, node.net_id, blocked && blocked(*viewpoint, node.position),
                                            settings.occlusion_grace)) {
          ++stats.culled_sight;
          continue;
        }
      }
      relevant_flags[at] = 1;
      ++relevant_count;
      const auto sent = sent_transforms.find({SnapshotTarget(peer), node.net_id});
      sent_of[at] = sent == sent_transforms.end() ? nullptr : &sent->second;
      const bool changed = sent == sent_transforms.end() || !(sent->second.position == node.position) ||
                           !(sent->second.rotation == node.rotation);
      if (changed || full || !known)
        pending.push_back({viewpoint.has_value(), d, node.net_id,
                           node.settings->physics ? kSessionInterestBodyEntry : kSessionInterestEntry, changed,
                           node.settings->owner.has_value(), owned, node.settings->always_relevant});
    }

    for (const std::uint64_t gone : departed_nodes(interest, relevant)) {
      interest.known.erase(gone);
      interest.priority.erase(gone);
      interest.blocked.erase(gone);
      sent_transforms.erase({SnapshotTarget(peer), gone});
      // Only a spawned node can be made again when it comes back; a scene
      // node stays where the client last saw it.
      if (spawn_records.contains(gone)) send_to(peer, WireMessage{wire::Despawn{epoch, gone}}, DeliveryMode::Reliable);
    }

    const std::vector<std::uint64_t> taken = select_snapshot_nodes(interest, pending, settings.radius, budget);
    stats.relevant = relevant_count;
    stats.sent = taken.size();
    stats.deferred = pending.size() - taken.size();

    wire::Snapshot snapshot{epoch, tick, full, {}, {}, {}};
    snapshot.transforms.reserve(taken.size());
    for (const std::uint64_t net_id : taken) {
      const auto at = node_of.find(net_id);
      if (at == node_of.end()) continue;
      const SessionInterestNode& node = nodes[at->second];
      stats.bytes += node.settings->physics ? kSessionInterestBodyEntry : kSessionInterestEntry;
      NodeTransform entry{net_id, node.position, node.rotation, std::nullopt, std::nullopt};
      if (node.settings->physics) {
        if (const auto body = body_states.find(node.entity); body != body_states.end()) {
          entry.velocity = body->second.velocity;
          entry.grounded = body->second.grounded;
        }
      }
      if (SentTransform* was = sent_of[at->second]) {
        *was = SentTransform{node.position, node.rotation};
      } else {
        sent_transforms[{SnapshotTarget(peer), net_id}] = SentTransform{node.position, node.rotation};
      }
      snapshot.transforms.push_back(std::move(entry));
    }
    interest_stats[peer] = stats;
    snapshot.synced = changed_synced_vars(full, peer, &is_relevant);
    snapshot.animators = build_animator_entries(tick, full, peer, &is_relevant);
    if (full || !snapshot.transforms.empty() || !snapshot.synced.empty() || !snapshot.animators.empty())
      send_to(peer, WireMessage{std::move(snapshot)}, DeliveryMode::Sequenced);
  }
}

}  // namespace vexmora_net
