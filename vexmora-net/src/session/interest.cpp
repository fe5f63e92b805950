// Interest management: which replicated nodes each client hears about, and
// in what order they share the client's byte budget. The per-client memory
// (known nodes, grown priorities, occluded counts) keeps the choice stable
// from one snapshot to the next.
#include <algorithm>
#include <array>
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

// A replicated node as every client's pass reads it, its settings copied in
// so the passes walk one array.
struct SessionInterestNode {
  std::uint64_t net_id = 0;
  std::uint64_t owner = 0;  ///< when has_owner
  Entity entity;
  std::array<double, 3> position{};
  std::array<float, 4> rotation{};
  bool has_owner = false;
  bool always_relevant = false;
  bool physics = false;
  bool owned_by(PeerId peer) const { return has_owner && owner == peer; }
};

// Membership of this snapshot's relevant set: a flag per candidate.
struct SessionInterestRelevant {
  const NetIdMap<std::size_t>* index;
  const std::vector<std::uint8_t>* flags;
  bool contains(std::uint64_t net_id) const {
    const std::size_t* at = index->find(net_id);
    return at && (*flags)[*at] != 0;
  }
};

// Whether the last-sent entry holds the node's transform, compared as
// numbers (std::array's == compares the same way, element by element).
bool session_interest_same(const SentTransform& sent, const SessionInterestNode& node) {
  return sent.position[0] == node.position[0] && sent.position[1] == node.position[1] &&
         sent.position[2] == node.position[2] && sent.rotation[0] == node.rotation[0] &&
         sent.rotation[1] == node.rotation[1] && sent.rotation[2] == node.rotation[2] &&
         sent.rotation[3] == node.rotation[3];
}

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

namespace {

// A candidate's share of this snapshot's priority, before what it grew.
// The four flag terms are halves and whole numbers, so their float sum is
// exact whatever the order: one table holds every combination, summed in
// the order the rule names them.
constexpr std::array<float, 16> kSessionInterestFlagTerms = [] {
  std::array<float, 16> terms{};
  for (std::size_t flags = 0; flags < terms.size(); ++flags) {
    float p = (flags & 1) ? 3.0f : 1.0f;
    if (flags & 2) p += 1.5f;
    if (flags & 4) p += 100.0f;
    if (flags & 8) p += 50.0f;
    terms[flags] = p;
  }
  return terms;
}();

float session_interest_priority(bool changed, bool has_owner, bool owned_here, bool always_relevant,
                                bool has_distance, double distance, bool known, double radius) {
  float p = kSessionInterestFlagTerms[static_cast<std::size_t>(changed) | static_cast<std::size_t>(has_owner) << 1 |
                                      static_cast<std::size_t>(owned_here) << 2 |
                                      static_cast<std::size_t>(always_relevant) << 3];
  if (radius > 0.0 && has_distance) p += static_cast<float>(2.0 * (1.0 - std::clamp(distance / radius, 0.0, 1.0)));
  if (!known) p += 4.0f;
  return p;
}

// A candidate with its grown priority, its caller's own index and whether
// the client knows it (the index's top bit), in 32 bytes: the list is
// written and read once per client and snapshot.
struct SessionInterestRanked {
  std::uint64_t net_id;
  std::uint64_t size;
  float* accumulated;
  float priority;
  std::uint32_t at_known;
  std::size_t at() const { return at_known & 0x7FFFFFFFu; }
  bool known() const { return (at_known >> 31) != 0; }
};
static_assert(sizeof(SessionInterestRanked) == 32);

// Whether `a` goes before `b`: higher grown priority first, then lower id.
bool session_interest_before(const SessionInterestRanked& a, const SessionInterestRanked& b) {
  const auto ka = session_interest_total_key(a.priority);
  const auto kb = session_interest_total_key(b.priority);
  return ka != kb ? ka > kb : a.net_id < b.net_id;
}

// The ranked candidates of one client's snapshot, with what ranking them
// learnt on the way: whether they came in order and their bytes in all.
struct SessionInterestRanking {
  std::vector<SessionInterestRanked> list;
  bool sorted = true;
  std::uint64_t bytes = 0;
  void clear(std::size_t room) {
    list.clear();
    list.reserve(room);
    sorted = true;
    bytes = 0;
  }
};

// Hands `take` the ranked candidates to send, as their `at`, most important
// first, within `budget` bytes (the first always goes); answers how many.
template <class Take>
std::size_t session_interest_take(ClientInterest& interest, SessionInterestRanking& ranking, std::uint64_t budget,
                                  Take&& take) {
  std::vector<SessionInterestRanked>& ranked = ranking.list;
  // Net ids are unique, so the order is total: any sort gives the same list,
  // and a list already in order (the common steady state) needs none.
  if (!ranking.sorted) std::sort(ranked.begin(), ranked.end(), session_interest_before);
  // When every entry fits, none is left out and the sums need no checks.
  const bool fits = ranking.bytes <= budget;
  std::size_t count = 0;
  std::uint64_t total = 0;
  for (const SessionInterestRanked& r : ranked) {
    if (!fits && count != 0 && (r.size > budget || total > budget - r.size)) continue;
    ++count;
    total += r.size;
    *r.accumulated = 0.0f;
    if (!r.known()) interest.known.insert(r.net_id);
    take(r.at());
  }
  return count;
}

// The ranking, kept from call to call: it is made once per client every
// snapshot, and a list made afresh each time showed in the cost.
SessionInterestRanking& session_interest_ranking() {
  thread_local SessionInterestRanking ranking;
  return ranking;
}

}  // namespace

std::vector<std::uint64_t> select_snapshot_nodes(ClientInterest& interest,
                                                 std::span<const SnapshotCandidate> candidates, double radius,
                                                 std::uint64_t budget, std::vector<std::size_t>* chosen) {
  SessionInterestRanking& ranking = session_interest_ranking();
  ranking.clear(candidates.size());
  interest.priority.reserve(interest.priority.size() + candidates.size());
  // The tables mostly hold the candidates in the order they come in.
  std::size_t known_cursor = 0;
  std::size_t priority_cursor = 0;
  // What ranking learns on the way is kept in locals, and the entry ahead
  // is compared from them, not read back from the list.
  std::vector<SessionInterestRanked>& list = ranking.list;
  bool sorted = true;
  std::uint64_t bytes = 0;
  std::int32_t ahead_key = 0;
  std::uint64_t ahead_id = 0;
  for (std::size_t at = 0; at < candidates.size(); ++at) {
    const SnapshotCandidate& c = candidates[at];
    const bool known = interest.known.contains_from(c.net_id, known_cursor);
    const float p = session_interest_priority(c.changed, c.has_owner, c.owned_here, c.always_relevant, c.has_distance,
                                              c.distance, known, radius);
    // The table has room for every candidate, so the kept pointers hold.
    auto [entry, fresh] = interest.priority.try_emplace_from(c.net_id, p, priority_cursor);
    const float grown = fresh ? p : (*entry += p);
    const std::int32_t key = session_interest_total_key(grown);
    // As std::is_sorted asks: no entry goes before the one ahead of it.
    if (at != 0 && (key != ahead_key ? key > ahead_key : c.net_id < ahead_id)) sorted = false;
    ahead_key = key;
    ahead_id = c.net_id;
    list.emplace_back(c.net_id, c.size, entry, grown, static_cast<std::uint32_t>(at) | (known ? 0x80000000u : 0u));
    bytes += c.size;
  }
  ranking.sorted = sorted;
  ranking.bytes = bytes;
  std::vector<std::uint64_t> out;
  out.reserve(candidates.size());
  if (chosen) {
    chosen->clear();
    chosen->reserve(candidates.size());
  }
  session_interest_take(interest, ranking, budget, [&](std::size_t at) {
    out.push_back(candidates[at].net_id);
    if (chosen) chosen->push_back(at);
  });
  return out;
}

void NetSession::build_snapshots(World& world, std::uint64_t tick, bool full, const LineOfSightTest& blocked,
                                 const InterestSettings& settings) {
  const double rate = tick_seconds > 0.0f ? 1.0 / (2.0 * static_cast<double>(tick_seconds)) : 30.0;
  const double per_snapshot = std::max(static_cast<double>(settings.budget) / rate, 64.0);
  const std::uint64_t budget = per_snapshot >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                      : static_cast<std::uint64_t>(per_snapshot);

  std::vector<SessionInterestNode> nodes;
  // The nodes with an owner, in order: where each client's viewpoint is.
  std::vector<std::size_t> owned_nodes;
  if (const auto* column = world.column<Replicated>()) {
    nodes.reserve(column->size());
    for (const auto& entry : column->dense()) {
      if (!entry.value.transform) continue;
      const auto id = entity_net_ids.find(entry.entity);
      if (id == entity_net_ids.end()) continue;
      const auto* transform = world.get<vexmora_core::ecs::Transform>(entry.entity.index);
      if (!transform) continue;
      const Replicated& replicated = entry.value;
      nodes.push_back({id->second, replicated.owner.value_or(0), entry.entity,
                       {transform->position.x, transform->position.y, transform->position.z},
                       {transform->rotation.x, transform->rotation.y, transform->rotation.z, transform->rotation.w},
                       replicated.owner.has_value(), replicated.always_relevant, replicated.physics});
      if (entry.value.owner) owned_nodes.push_back(nodes.size() - 1);
    }
  }
  // Each net id's first node; `first_of` marks the nodes that are it. Ids
  // rising along the column (the usual case) cannot repeat, so the index is
  // only made when something asks by id.
  NetIdMap<std::size_t> node_of;
  std::vector<std::uint8_t> first_of(nodes.size(), 1);
  bool indexed = false;
  const auto index_nodes = [&] {
    if (indexed) return;
    indexed = true;
    node_of.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) first_of[i] = node_of.try_emplace(nodes[i].net_id, i).second;
  };
  for (std::size_t i = 1; i < nodes.size() && !indexed; ++i)
    if (nodes[i].net_id <= nodes[i - 1].net_id) index_nodes();

  const std::size_t node_count = nodes.size();
  std::vector<std::uint8_t> relevant_flags(node_count);
  // Each pending node's last-sent entry as the walk found it, by node.
  std::vector<SentTransform*> sent_of(nodes.size());
  // The nodes this client's snapshot may carry, and where each stands in
  // `nodes`; kept from peer to peer for their room.
  std::vector<SnapshotCandidate> pending;
  std::vector<std::size_t> pending_at;
  std::vector<std::size_t> chosen;
  pending.reserve(node_count);
  pending_at.reserve(node_count);
  std::size_t relevant_count = 0;
  const SessionInterestRelevant relevant{&node_of, &relevant_flags};
  const std::function<bool(std::uint64_t)> is_relevant = [&relevant, &index_nodes](std::uint64_t id) {
    index_nodes();
    return relevant.contains(id);
  };
  // The synced values by net id, found once for every client's snapshot.
  const std::vector<SyncedScript> synced = script_snapshot_entries(synced_vars, entity_net_ids);
  const std::vector<PeerId> targets = peers;
  for (const PeerId peer : targets) {
    ClientInterest& interest = client_interest[peer];
    NetIdMap<SentTransform>& sent_to_peer = sent_transforms.of(peer);
    InterestStats stats;
    std::optional<std::array<double, 3>> viewpoint;
    for (const std::size_t at : owned_nodes) {
      if (nodes[at].owned_by(peer)) {
        viewpoint = nodes[at].position;
        break;
      }
    }
    const bool sight = viewpoint && settings.line_of_sight;

    std::fill(relevant_flags.begin(), relevant_flags.end(), 0);
    relevant_count = 0;
    // Known ids found relevant (each once): when they are all the client
    // knows, nothing departed.
    std::size_t known_relevant = 0;
    pending.clear();
    pending_at.clear();
    // The last-sent entries are kept by address, so the table gets room for
    // every node first.
    sent_to_peer.reserve(sent_to_peer.size() + nodes.size());
    // The tables mostly hold the nodes in the order walked here.
    std::size_t known_cursor = 0;
    std::size_t sent_cursor = 0;
    for (std::size_t at = 0; at < node_count; ++at) {
      const SessionInterestNode& node = nodes[at];
      const bool known = interest.known.contains_from(node.net_id, known_cursor);
      const bool owned = node.owned_by(peer);
      double d = 0.0;
      if (viewpoint) {
        const double dx = node.position[0] - (*viewpoint)[0];
        const double dy = node.position[1] - (*viewpoint)[1];
        const double dz = node.position[2] - (*viewpoint)[2];
        d = std::sqrt(dx * dx + dy * dy + dz * dz);
      }
      if (!owned && !node.always_relevant) {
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
      if (known && first_of[at]) ++known_relevant;
      SentTransform* sent = sent_to_peer.find_from(node.net_id, sent_cursor);
      // Compared as numbers, so a NaN always counts as a change.
      const bool changed = !sent || !session_interest_same(*sent, node);
      // A known node that has not changed since this client last heard of
      // it stays relevant but needs no entry.
      if (changed || full || !known) {
        pending.push_back({viewpoint.has_value(), d, node.net_id,
                           node.physics ? kSessionInterestBodyEntry : kSessionInterestEntry, changed, node.has_owner,
                           owned, node.always_relevant});
        pending_at.push_back(at);
        sent_of[at] = sent;
      }
    }

    // Erasing from the table moves its entries: the kept addresses are
    // found again.
    bool moved = false;
    if (known_relevant != interest.known.size()) {
      index_nodes();
      for (const std::uint64_t gone : departed_nodes(interest, relevant)) {
        moved = true;
        interest.known.erase(gone);
        interest.priority.erase(gone);
        interest.blocked.erase(gone);
        sent_to_peer.erase(gone);
        // Only a spawned node can be made again when it comes back; a scene
        // node stays where the client last saw it.
        if (spawn_records.contains(gone))
          send_to(peer, WireMessage{wire::Despawn{epoch, gone}}, DeliveryMode::Reliable);
      }
    }
    if (moved)
      for (const std::size_t at : pending_at) sent_of[at] = sent_to_peer.find(nodes[at].net_id);

    stats.relevant = relevant_count;
    wire::Snapshot snapshot{epoch, tick, full, {}, {}, {}};
    select_snapshot_nodes(interest, pending, settings.radius, budget, &chosen);
    snapshot.transforms.reserve(chosen.size());
    for (const std::size_t c : chosen) {
      const std::size_t at = pending_at[c];
      // A net id held by two nodes sends its first node's transform.
      const SessionInterestNode& node = nodes[first_of[at] ? at : node_of.at(nodes[at].net_id)];
      stats.bytes += node.physics ? kSessionInterestBodyEntry : kSessionInterestEntry;
      // Made where it lies from its fields, not cleared and then filled.
      NodeTransform& entry = snapshot.transforms.emplace_back(node.net_id, node.position, node.rotation);
      if (node.physics) {
        if (const auto body = body_states.find(node.entity); body != body_states.end()) {
          entry.velocity = body->second.velocity;
          entry.grounded = body->second.grounded;
        }
      }
      // The entry was found before anything was added; a node new to this
      // client (or a second node of one id) gets it here.
      SentTransform* sent = sent_of[at];
      if (!sent) sent = sent_to_peer.try_emplace(node.net_id, SentTransform{}).first;
      *sent = SentTransform{node.position, node.rotation};
    }
    stats.sent = chosen.size();
    stats.deferred = pending.size() - stats.sent;
    interest_stats[peer] = stats;
    snapshot.synced = changed_synced_vars(synced, full, peer, &is_relevant);
    snapshot.animators = build_animator_entries(tick, full, peer, &is_relevant);
    if (full || !snapshot.transforms.empty() || !snapshot.synced.empty() || !snapshot.animators.empty())
      send_to(peer, WireMessage{std::move(snapshot)}, DeliveryMode::Sequenced);
  }
}

}  // namespace vexmora_net
