#include "net/rewind.hpp"

#include <algorithm>
#include <memory>

#include "vexmora_core/transform.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;

constexpr std::uint32_t kNoSlot = anim::ReplicaHistory::IndexSlot::kNone;

// The arrays a tick writes were last written a whole history ago and have
// left the cache. The copy asks for their memory this many positions ahead
// of its stores, so they do not wait for it one line at a time; the first
// ones are asked for at the end of the tick before.
constexpr std::size_t kAhead = 192;

// Numbers the session's live nodes afresh: those with a transform in the
// order the column holds them, so that a tick's pass writes its positions
// in order, then the others by net id (a transform may come later).
void renumber(anim::ReplicaHistory& history, const vexmora_core::ecs::World& world,
              const vexmora_net::NetSession& session) {
  auto numbering = std::make_shared<anim::ReplicaNumbering>();
  std::vector<anim::ReplicaHistory::IndexSlot>& slot_of = history.slot_of_index;
  slot_of.clear();
  const auto add = [&](Entity entity, std::uint64_t net_id) {
    const auto slot = static_cast<std::uint32_t>(numbering->net_ids.size());
    if (entity.index >= slot_of.size()) slot_of.resize(static_cast<std::size_t>(entity.index) + 1);
    slot_of[entity.index] = {slot, entity.generation};
    numbering->net_ids.push_back(net_id);
    numbering->slots.emplace(net_id, slot);
  };
  if (const auto* column = world.column<Transform>())
    for (const auto& entry : column->dense())
      if (const auto id = session.entity_net_ids.find(entry.entity); id != session.entity_net_ids.end())
        add(entry.entity, id->second);
  std::vector<std::pair<std::uint64_t, Entity>> rest;
  for (const auto& [net_id, entity] : session.net_entities)
    if (world.is_alive(entity) && !numbering->slots.contains(net_id)) rest.emplace_back(net_id, entity);
  std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [net_id, entity] : rest) add(entity, net_id);
  history.numbering = std::move(numbering);
  history.numbered = session.net_entities.size();
  history.numbered_next_id = session.next_net_id;
  history.column_runs.clear();
  history.column_layout = 0;
}

// The slot `entity` is numbered in, or none when it is not numbered.
std::uint32_t numbered_slot(const std::vector<anim::ReplicaHistory::IndexSlot>& slot_of, Entity entity) {
  if (entity.index >= slot_of.size()) return kNoSlot;
  const auto [slot, generation] = slot_of[entity.index];
  return generation == entity.generation ? slot : kNoSlot;
}

// What the tick's pass reads beside the column: the runs of consecutive
// slots, taken again whenever the column's entities or their order changed.
void refresh_column_runs(anim::ReplicaHistory& history, const vexmora_core::ecs::ComponentColumn<Transform>& column) {
  const auto dense = column.dense();
  auto& runs = history.column_runs;
  runs.clear();
  for (std::size_t k = 0; k < dense.size(); ++k) {
    const std::uint32_t slot = numbered_slot(history.slot_of_index, dense[k].entity);
    if (slot == kNoSlot) continue;
    if (!runs.empty() && runs.back().position + runs.back().length == k && runs.back().slot + runs.back().length == slot)
      ++runs.back().length;
    else
      runs.push_back({static_cast<std::uint32_t>(k), slot, 1});
  }
  history.column_layout = column.layout();
}

}  // namespace

void record_rewind_tick(const vexmora_core::ecs::World& world, const vexmora_net::NetSession& session,
                        const std::vector<vexmora_script::SyncedScriptState>& synced, std::uint64_t tick,
                        anim::ReplicaHistory& history) {
  if (!history.numbering || history.numbered != session.net_entities.size() ||
      history.numbered_next_id != session.next_net_id)
    renumber(history, world, session);
  const anim::ReplicaNumbering& numbering = *history.numbering;
  const std::vector<anim::ReplicaHistory::IndexSlot>& slot_of = history.slot_of_index;

  // Once full, the oldest tick's arrays are written over: nothing is
  // allocated in a steady session.
  anim::ReplicaTick t;
  if (history.ticks.size() >= vexmora_net::kSnapshotHistory) {
    t = std::move(history.ticks.front());
    history.ticks.pop_front();
  }
  const std::size_t count = numbering.net_ids.size();
  t.tick = tick;
  t.numbering = history.numbering;
  t.positions.resize(count);
  t.recorded.clear();
  t.scripts.clear();
  // Every entry of the column is a live node; one whose handle differs from
  // the numbered one (a dead node's index given again) has no slot.
  if (const auto* column = world.column<Transform>()) {
    if (history.column_layout != column->layout()) refresh_column_runs(history, *column);
    const auto dense = column->dense();
    vexmora_core::math::DVec3* const positions = t.positions.data();
    std::size_t taken = 0;
    for (const auto& run : history.column_runs) {
      const auto* from = dense.data() + run.position;
      vexmora_core::math::DVec3* to = positions + run.slot;
      for (std::size_t i = 0; i < run.length; ++i) {
        if (run.slot + i + kAhead < count) __builtin_prefetch(to + i + kAhead, 1, 3);
        to[i] = from[i].value.position;
      }
      taken += run.length;
    }
    // Each entry has a slot of its own, so fewer taken than numbered means
    // some node had no transform this tick: only then are flags written.
    if (taken < count) {
      t.recorded.assign(count, 0);
      for (const auto& run : history.column_runs)
        std::fill_n(t.recorded.begin() + run.slot, run.length, std::uint8_t{1});
    }
  } else if (count > 0) {
    t.recorded.assign(count, 0);
  }
  for (const auto& state : synced) {
    if (state.node >= slot_of.size()) continue;
    const std::uint32_t slot = slot_of[state.node].slot;
    if (slot == kNoSlot || !t.has(slot)) continue;
    t.scripts.push_back({slot, state.kind, state.values});
  }
  std::stable_sort(t.scripts.begin(), t.scripts.end(),
                   [](const anim::ReplicaScript& a, const anim::ReplicaScript& b) { return a.slot < b.slot; });
  history.ticks.push_back(std::move(t));
  // The next tick writes over the oldest one: its first positions are asked
  // for now, to arrive while the server tick runs.
  if (history.ticks.size() >= vexmora_net::kSnapshotHistory) {
    const anim::ReplicaTick& next = history.ticks.front();
    const char* p = reinterpret_cast<const char*>(next.positions.data());
    const std::size_t bytes = std::min(next.positions.size(), kAhead) * sizeof(next.positions[0]);
    for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(p + off, 1, 3);
  }
}

std::optional<RewindView> build_rewind_view(const vexmora_core::ecs::World& world,
                                            const vexmora_net::NetSession* session,
                                            const anim::ReplicaHistory& history, std::uint64_t now,
                                            std::uint64_t sender, std::optional<std::uint64_t> seen) {
  if (!seen || !session) return std::nullopt;
  return anim::rewind_view(world, session->net_entities, history, now, sender, *seen);
}

}  // namespace vexmora_editor::net
