/*
 * Three jobs share this code: sending animator state, steering local animators toward received
 * state, and looking back through recorded node state. A snapshot numbers animated entities by
 * their place below a replicated node, and the received layers are matched to local ones by index.
 * The history side stores each tick as arrays indexed by slot, with consecutive ticks sharing one
 * numbering while their net ids stay the same. Rewinding depends on ticks being pushed in
 * ascending order and on each tick's scripts being sorted by slot.
 */
#include "anim/replication.hpp"

#include <algorithm>
#include <cmath>

#include "vexmora_core/net.hpp"

namespace vexmora_editor::anim {

std::vector<vexmora_net::NodeAnimatorState> snapshot_animators(const World& world, const RigMap& rigs,
                                                               const AnimRuntime& runtime) {
  std::vector<vexmora_net::NodeAnimatorState> out;
  const auto* column = world.column<vexmora_core::net::Replicated>();
  if (!column || runtime.instances.empty()) return out;
  const auto children = children_by_parent(world);
  for (const auto& entry : column->dense()) {
    if (!entry.value.animator) continue;
    const std::vector<Entity> animated = animated_entities_under(children, world, rigs, entry.entity);
    // The cap keeps the last slot at 255, so the cast to eight bits below cannot wrap.
    const std::size_t slots = std::min(animated.size(), kReplicatedAnimatorSlots);
    for (std::size_t slot = 0; slot < slots; ++slot) {
      const auto found = runtime.instances.find(animated[slot]);
      // A skipped entity still uses up its slot number, so the entities after it keep their place
      // in the subtree.
      if (found == runtime.instances.end()) continue;
      const vexmora_anim::Animator& a = found->second.animator;
      vexmora_net::NodeAnimatorState state;
      state.entity = entry.entity;
      state.slot = static_cast<std::uint8_t>(slot);
      state.speed = a.speed;
      for (const vexmora_anim::AnimLayer& layer : a.layers) {
        vexmora_net::LayerState l;
        l.weight = layer.weight;
        if (layer.has_state() && layer.current < layer.states.size()) {
          const vexmora_anim::AnimState& s = layer.states[layer.current];
          l.has_clip = true;
          l.clip = static_cast<std::uint16_t>(std::min<std::uint32_t>(layer.current, 65534));
          l.time = layer.time;
          l.clip_length = s.clip->duration;
          // The three speeds multiply: a layer at 1, an animator at 2 and a state at 0.5 give a
          // rate of 1.
          l.rate = layer.speed * a.speed * s.speed;
          l.looped = s.looped;
        } else {
          l.time = 0.0f;
          l.clip_length = 0.0f;
          l.rate = 0.0f;
        }
        state.layers.push_back(l);
      }
      out.push_back(std::move(state));
    }
  }
  return out;
}

void apply_replicated(vexmora_anim::Animator& a, const vexmora_net::NodeAnimatorState& r, float tolerance) {
  a.speed = r.speed;
  // Layers pair up by index, so with three here and two received the third is not touched.
  const std::size_t n = std::min(a.layers.size(), r.layers.size());
  for (std::size_t i = 0; i < n; ++i) {
    vexmora_anim::AnimLayer& layer = a.layers[i];
    const vexmora_net::LayerState& remote = r.layers[i];
    // NaN passes neither comparison of a plain clamp.
    layer.weight = std::isnan(remote.weight) ? 0.0f : std::clamp(remote.weight, 0.0f, 1.0f);
    const auto index = static_cast<std::uint32_t>(i);
    if (!remote.has_clip) {
      if (layer.has_state()) a.stop(index, std::nullopt);
      continue;
    }
    const std::uint32_t s = remote.clip;
    // The state index comes from the other side and may not exist here; the layer then keeps what
    // it is playing, though its weight has already been copied.
    if (s >= layer.states.size()) continue;
    const vexmora_anim::AnimState& state = layer.states[s];
    // The floor keeps the clamp's upper bound above zero for a clip of no length.
    const float c = std::max(state.clip->duration, 0.000001f);
    const float t = std::isnan(remote.time) ? 0.0f : std::clamp(remote.time, 0.0f, c);
    if (!layer.has_state() || layer.current != s) {
      a.play(index, s, std::nullopt, false);
      // Time is written after the switch, and only if the layer really holds a state now. A
      // one-shot clip of 2 s received at 2.0 is marked finished at once, while a looped one never
      // is.
      if (layer.has_state()) {
        layer.time = t;
        layer.finished = !state.looped && t >= c - 0.0001f;
        layer.phase = vexmora_anim::LayerPhase::Running;
      }
      continue;
    }
    float d = std::abs(layer.time - t);
    if (state.looped) {
      // On a loop the short way round counts: with a 2 s clip, local 1.9 and remote 0.1 are 1.8
      // apart directly but 0.2 across the seam, which a tolerance of 0.25 lets pass.
      const float wrapped = c - d;
      if (!std::isnan(wrapped)) d = std::min(d, wrapped);
    }
    if (d > tolerance) a.seek(index, t);
  }
}

std::uint64_t rewind_tick(std::uint64_t now, std::uint64_t seen, std::uint8_t interp_delay) {
  // Both subtractions are unsigned and stop at 0 instead of wrapping. With now 100 and a delay of
  // 3, seen 98 gives 95, seen 50 gives 47 and is raised to 85, and seen 200 is lowered to 100.
  const std::uint64_t lo = now < kRewindTicks ? 0 : now - kRewindTicks;
  const std::uint64_t v = seen < interp_delay ? 0 : seen - interp_delay;
  return std::clamp(v, lo, now);
}

std::vector<ReplicaRecord> ReplicaTick::records() const {
  std::vector<ReplicaRecord> out;
  if (!numbering) return out;
  // One iterator serves the whole loop because scripts and slots both ascend.
  auto script = scripts.begin();
  for (std::uint32_t slot = 0; slot < positions.size(); ++slot) {
    if (!has(slot)) continue;
    ReplicaRecord& r = out.emplace_back();
    r.net_id = numbering->net_ids[slot];
    r.position = positions[slot];
    while (script != scripts.end() && script->slot < slot) ++script;
    for (; script != scripts.end() && script->slot == slot; ++script) r.scripts.emplace_back(script->kind, script->values);
  }
  return out;
}

void push_replica_tick(ReplicaHistory& history, std::uint64_t tick, std::vector<ReplicaRecord> records) {
  ReplicaTick t;
  t.tick = tick;
  // Order matters as well as content, since a record's place in the list is its slot.
  const auto same_ids = [&](const ReplicaNumbering& n) {
    if (n.net_ids.size() != records.size()) return false;
    for (std::size_t k = 0; k < records.size(); ++k)
      if (n.net_ids[k] != records[k].net_id) return false;
    return true;
  };
  if (!history.ticks.empty() && history.ticks.back().numbering && same_ids(*history.ticks.back().numbering)) {
    t.numbering = history.ticks.back().numbering;
  } else {
    auto numbering = std::make_shared<ReplicaNumbering>();
    for (std::size_t k = 0; k < records.size(); ++k) {
      numbering->net_ids.push_back(records[k].net_id);
      // emplace leaves an existing id alone: ids 7, 9, 7 map 7 to slot 0 and 9 to slot 1, and slot
      // 2 stays unrecorded.
      numbering->slots.emplace(records[k].net_id, static_cast<std::uint32_t>(k));
    }
    t.numbering = std::move(numbering);
  }
  t.positions.reserve(records.size());
  t.recorded.assign(records.size(), 0);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const auto slot = static_cast<std::uint32_t>(k);
    // Stored for a repeated id too, so that positions stay aligned with the slots.
    t.positions.push_back(records[k].position);
    // A net id listed twice keeps its first record.
    if (t.numbering->slot_of(records[k].net_id) != slot) continue;
    t.recorded[k] = 1;
    for (auto& [kind, values] : records[k].scripts) t.scripts.push_back({slot, std::move(kind), std::move(values)});
  }
  history.ticks.push_back(std::move(t));
  while (history.ticks.size() > vexmora_net::kSnapshotHistory) history.ticks.pop_front();
}

vexmora_script::LagCompContext rewind_view(const World& world,
                                           const std::unordered_map<std::uint64_t, Entity>& net_entities,
                                           const ReplicaHistory& history, std::uint64_t now, std::uint64_t sender,
                                           std::uint64_t seen) {
  vexmora_script::LagCompContext view;
  view.sender = sender;
  for (const auto& [net_id, entity] : net_entities) {
    const auto* replicated = world.get<vexmora_core::net::Replicated>(entity.index);
    if (!replicated) continue;
    // The delay is per node, so nodes in one view may come from different ticks.
    const std::uint64_t u = rewind_tick(now, seen, replicated->interp_delay);
    // Neighbouring ticks mostly share a numbering: the node's slot is looked
    // up once per numbering met.
    const ReplicaNumbering* looked_up = nullptr;
    std::optional<std::uint32_t> slot;
    const auto holds = [&](const ReplicaTick& t) {
      if (!t.numbering) return false;
      if (t.numbering.get() != looked_up) {
        looked_up = t.numbering.get();
        slot = looked_up->slot_of(net_id);
      }
      return slot && t.has(*slot);
    };
    const ReplicaTick* picked = nullptr;
    std::uint32_t picked_slot = 0;
    // Later ticks up to u replace earlier picks, and one without the node leaves the pick
    // standing. With ticks 10, 11 and 13 and u at 12, tick 11 is used, or 10 if 11 lacks the node.
    for (const ReplicaTick& t : history.ticks) {
      if (t.tick <= u) {
        if (holds(t)) picked = &t, picked_slot = *slot;
        continue;
      }
      // Nothing at or before the tick: the first entry after it, if it has the node.
      if (!picked && holds(t)) picked = &t, picked_slot = *slot;
      break;
    }
    if (!picked) continue;
    if (replicated->transform) view.bodies.push_back({entity.index, picked->positions[picked_slot]});
    // The binary search needs the slot order in which the scripts were stored; a node without
    // scripts adds nothing here.
    const auto first = std::lower_bound(picked->scripts.begin(), picked->scripts.end(), picked_slot,
                                        [](const ReplicaScript& s, std::uint32_t v) { return s.slot < v; });
    for (auto s = first; s != picked->scripts.end() && s->slot == picked_slot; ++s)
      view.synced.push_back({entity.index, s->kind, s->values});
  }
  return view;
}

}  // namespace vexmora_editor::anim
