#include "net/rewind.hpp"

#include <algorithm>
#include <memory>

#include "vexmora_core/transform.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;

constexpr std::uint32_t kNoSlot = anim::ReplicaHistory::IndexSlot::kNone;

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
  t.recorded.assign(count, 0);
  t.scripts.clear();
  // Every entry of the column is a live node; one whose handle differs from
  // the numbered one (a dead node's index given again) is not recorded.
  if (const auto* column = world.column<Transform>()) {
    for (const auto& entry : column->dense()) {
      const std::uint32_t index = entry.entity.index;
      if (index >= slot_of.size()) continue;
      const auto [slot, generation] = slot_of[index];
      if (slot == kNoSlot || generation != entry.entity.generation) continue;
      t.positions[slot] = entry.value.position;
      t.recorded[slot] = 1;
    }
  }
  for (const auto& state : synced) {
    if (state.node >= slot_of.size()) continue;
    const std::uint32_t slot = slot_of[state.node].slot;
    if (slot == kNoSlot || !t.recorded[slot]) continue;
    t.scripts.push_back({slot, state.kind, state.values});
  }
  std::stable_sort(t.scripts.begin(), t.scripts.end(),
                   [](const anim::ReplicaScript& a, const anim::ReplicaScript& b) { return a.slot < b.slot; });
  history.ticks.push_back(std::move(t));
}

std::optional<RewindView> build_rewind_view(const vexmora_core::ecs::World& world,
                                            const vexmora_net::NetSession* session,
                                            const anim::ReplicaHistory& history, std::uint64_t now,
                                            std::uint64_t sender, std::optional<std::uint64_t> seen) {
  if (!seen || !session) return std::nullopt;
  return anim::rewind_view(world, session->net_entities, history, now, sender, *seen);
}

}  // namespace vexmora_editor::net
