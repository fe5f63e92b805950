/*
 * Turns one RawInput sample into one player's InputFrame: action bits, hold times and the values
 * of one- and two-dimensional axes. Contexts are first reduced to bit masks by
 * sorted_input_contexts, and input_runtime_update leaves whatever the masks exclude at zero.
 * PlayerEval carries what must survive between updates: the previous held bits, the hold times and
 * the last lone direction of each opposite key pair. Each independent stream of updates therefore
 * needs its own PlayerEval.
 */
#include "vexmora_input/runtime.hpp"

#include <algorithm>
#include <cmath>

namespace vexmora_input {
namespace {

constexpr float FLOAT_EPSILON = 1.1920929e-7f;

// An empty list passes, so a binding without modifiers or gate is unconditional.
bool all_active(const RawInput& raw, const std::vector<Source>& sources, std::size_t player) {
  for (const Source& s : sources)
    if (!binding_source_active(raw, s, player, 0.5f)) return false;
  return true;
}

bool player_differs(const std::optional<std::uint8_t>& wanted, std::uint8_t player) {
  return wanted && *wanted != player;
}

// One pair of opposite keys: the direction, and the memory of the last one
// pressed alone.
float resolve_pair(bool minus, bool plus, Socd socd, std::int8_t& memory) {
  if (minus && !plus) return memory = -1, -1.0f;
  if (plus && !minus) return memory = 1, 1.0f;
  if (!minus && !plus) return memory = 0, 0.0f;
  switch (socd) {
    case Socd::Neutral: return 0.0f;
    // Memory still holds the direction that was pressed alone, so its opposite is the later key:
    // plus alone stores 1, and adding minus returns -1. If both go down in the same update from
    // rest, memory is 0 and so is the result.
    case Socd::LastWins: return static_cast<float>(-memory);
    case Socd::Positive: return 1.0f;
    case Socd::Negative: return -1.0f;
  }
  return 0.0f;
}

float shaped(float magnitude, float deadzone, Curve curve) {
  // The negated comparison also sends NaN to 0.
  if (!(magnitude > deadzone)) return 0.0f;
  // Rescales what lies above the deadzone to 0..1: magnitude 0.6 with deadzone 0.2 gives 0.4 / 0.8
  // = 0.5, or 0.25 under Expo. The epsilon keeps the divisor above zero when the deadzone is 1.
  float t = std::min((magnitude - deadzone) / std::max(1.0f - deadzone, FLOAT_EPSILON), 1.0f);
  if (curve == Curve::Expo) t *= t;
  return t;
}

// Pins a player-bound Any source to that player's slot; left as Any, the lookup could fall back to
// somebody else's connected pad.
Source for_player(Source s, const std::optional<std::uint8_t>& binding_player, std::uint8_t player) {
  if (binding_player && s.kind == SourceKind::Pad && s.id.kind == PadId::Kind::Any) s.id = PadId::of_slot(player);
  return s;
}

template <typename T>
void fit(std::vector<T>& v, std::size_t n) {
  if (v.size() != n) v.resize(n);
}

}  // namespace

InputFrame input_runtime_update(PlayerEval& memory, const InputMap& map, const RawInput& raw, std::uint8_t player,
                                float dt, const InputMasks& masks) {
  // The loops below index these lists by map position, so they must match the map first. Existing
  // entries are kept and new ones start at zero.
  fit(memory.held_secs, map.actions.size());
  fit(memory.socd1, map.axes1.size());
  fit(memory.socd2, map.axes2.size());

  std::uint64_t held = 0, edge_pressed = 0, edge_released = 0;
  // Actions share one 64-bit word, one bit each, so those from index 64 on are not evaluated and
  // their hold time stays 0.
  const std::size_t limit = std::min<std::size_t>(map.actions.size(), 64);
  for (std::size_t i = 0; i < limit; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    const Action& action = map.actions[i];
    if (!(masks.actions & bit) || action.bindings.empty()) continue;
    for (const Binding& b : action.bindings) {
      if (player_differs(b.player, player)) continue;
      if (!all_active(raw, b.modifiers, player)) continue;
      if (binding_source_active(raw, b.source, player, b.threshold)) held |= bit;
      // Edges are collected besides the held state so that a tap already released by now still
      // sets the pressed bit.
      if (raw.pressed_edges.contains(b.source)) edge_pressed |= bit;
      if (raw.released_edges.contains(b.source)) edge_released |= bit;
    }
  }

  const std::uint64_t old_held = memory.prev_held;
  memory.prev_held = held;
  // The time includes the dt of the update in which the hold begins. The test i < 64 must come
  // first, since shifting a 64-bit value by 64 or more is undefined.
  for (std::size_t i = 0; i < memory.held_secs.size(); ++i)
    memory.held_secs[i] = i < 64 && (held >> i & 1) ? memory.held_secs[i] + dt : 0.0f;

  InputFrame out;
  out.axis1.assign(map.axes1.size(), 0.0f);
  for (std::size_t i = 0; i < map.axes1.size(); ++i) {
    if (!(masks.axes1 >> std::min<std::size_t>(i, 63) & 1)) continue;
    const Axis1& axis = map.axes1[i];
    float value = 0.0f;
    for (const Axis1Binding& binding : axis.bindings) {
      float candidate = 0.0f;
      if (const auto* k = std::get_if<axis1::Keys>(&binding)) {
        if (player_differs(k->player, player)) continue;
        candidate = resolve_pair(binding_source_active(raw, k->minus, player, 0.5f),
                                 binding_source_active(raw, k->plus, player, 0.5f), axis.socd, memory.socd1[i]);
      } else {
        const auto& a = std::get<axis1::Analog>(binding);
        if (player_differs(a.player, player) || !all_active(raw, a.gate, player)) continue;
        const float v = source_value(raw, for_player(a.source, a.player, player), player);
        const float t = shaped(std::fabs(v), a.deadzone, a.curve);
        // Shaping works on the magnitude alone, so the sign is put back here. Sensitivity comes
        // after the clamp in shaped and can carry the value past 1.
        candidate = (v < 0 ? -t : t) * a.sensitivity;
        if (a.invert) candidate = -candidate;
      }
      // The binding with the largest magnitude wins, and on a tie the earlier one stays.
      if (std::fabs(candidate) > std::fabs(value)) value = candidate;  // NaN never wins
    }
    out.axis1[i] = value;
  }

  // Turns mouse movement into movement per second for bindings that ask for a rate: 8 units at dt
  // 0.016 become 500. The floor on dt prevents a division by zero, and the clamp bounds spikes.
  const float inv = 1.0f / std::max(dt, 0.0001f);
  const float vx = std::clamp(raw.mouse_axes[0] * inv, -500000.0f, 500000.0f);
  const float vy = std::clamp(raw.mouse_axes[1] * inv, -500000.0f, 500000.0f);
  out.axis2.assign(map.axes2.size(), {0.0f, 0.0f});
  for (std::size_t i = 0; i < map.axes2.size(); ++i) {
    if (!(masks.axes2 >> std::min<std::size_t>(i, 63) & 1)) continue;
    const Axis2& axis = map.axes2[i];
    float bx = 0.0f, by = 0.0f, best = 0.0f;
    for (const Axis2Binding& binding : axis.bindings) {
      float cx = 0.0f, cy = 0.0f;
      if (const auto* k = std::get_if<axis2::Keys>(&binding)) {
        if (player_differs(k->player, player)) continue;
        auto on = [&](const Source& s) { return binding_source_active(raw, s, player, 0.5f); };
        cx = resolve_pair(on(k->left), on(k->right), axis.socd, memory.socd2[i][0]);
        cy = resolve_pair(on(k->down), on(k->up), axis.socd, memory.socd2[i][1]);
        const float len = std::sqrt(cx * cx + cy * cy);
        // Brings diagonals to unit length, so left plus up gives about (-0.707, 0.707) and is no
        // stronger than a single direction.
        if (len > 1.0f) cx /= len, cy /= len;
      } else if (const auto* s = std::get_if<axis2::Stick>(&binding)) {
        if (player_differs(s->player, player)) continue;
        const PadId id = s->player && s->id.kind == PadId::Kind::Any ? PadId::of_slot(player) : s->id;
        const float x = source_value(raw, Source::pad_axis(id, s->x), player);
        const float y = source_value(raw, Source::pad_axis(id, s->y), player);
        const float m = std::sqrt(x * x + y * y);
        const float t = shaped(m, s->deadzone, s->curve) * s->sensitivity;
        // The length is shaped as a whole, which keeps the stick's direction. With a deadzone of 0
        // or more, the test also ensures that m is not zero before the divisions.
        if (m > s->deadzone) cx = x / m * t, cy = y / m * t;
        if (s->invert_y) cy = -cy;
      } else {
        const auto& mouse = std::get<axis2::Mouse>(binding);
        if (!all_active(raw, mouse.gate, player)) continue;
        const float base_x = mouse.rate ? vx : raw.mouse_axes[0];
        const float base_y = mouse.rate ? vy : raw.mouse_axes[1];
        cx = base_x * mouse.sensitivity;
        cy = base_y * mouse.sensitivity;
        if (mouse.invert_y) cy = -cy;
      }
      const float len = std::sqrt(cx * cx + cy * cy);
      if (len > best) best = len, bx = cx, by = cy;
    }
    out.axis2[i] = {bx, by};
  }

  out.held_secs = memory.held_secs;
  out.held = held;
  // Combines the change since the last update with the recorded edges, so one update can report an
  // action as both pressed and released.
  out.pressed = (held & ~old_held) | edge_pressed;
  out.released = (old_held & ~held) | edge_released;
  return out;
}

// Removing the old entry first keeps a pushed name unique and moves it to the end, where it ranks
// above others of equal priority.
void push_input_context(std::vector<InputContext>& contexts, InputContext context) {
  pop_input_context(contexts, context.name);
  contexts.push_back(std::move(context));
}

bool pop_input_context(std::vector<InputContext>& contexts, std::string_view name) {
  return std::erase_if(contexts, [&](const InputContext& c) { return c.name == name; }) > 0;
}

InputMasks sorted_input_contexts(const std::vector<InputContext>& contexts, const InputMap& map) {
  if (contexts.empty()) return {};
  std::vector<const InputContext*> order;
  order.reserve(contexts.size());
  for (const InputContext& c : contexts) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(),
                   [](const InputContext* a, const InputContext* b) { return a->priority < b->priority; });
  // Finds the highest-ranked consuming context; everything below it is cut off, and the names
  // enabled from there upwards are united. With priorities 0, 5 and 9 where only 5 consumes, the
  // masks cover the names of 5 and 9.
  std::size_t start = order.size();
  for (std::size_t i = order.size(); i-- > 0;)
    if (order[i]->consume) {
      start = i;
      break;
    }
  // Without a consuming context nothing is restricted by name, and the default masks apply just as
  // for an empty list.
  if (start == order.size()) return {};
  InputMasks masks{0, 0, 0};
  auto enable = [](auto& list, std::string_view name, std::uint64_t& mask) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].name == name) {
        mask |= std::uint64_t{1} << (i % 64);
        return;
      }
  };
  for (std::size_t i = start; i < order.size(); ++i)
    for (const std::string& name : order[i]->enabled) {
      enable(map.actions, name, masks.actions);
      enable(map.axes1, name, masks.axes1);
      enable(map.axes2, name, masks.axes2);
    }
  return masks;
}

}  // namespace vexmora_input
