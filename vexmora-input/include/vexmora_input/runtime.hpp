#pragma once
// Action evaluation: one player's raw device state turned into held actions,
// their edges and held times, and axis values, through the action map. Each
// evaluation stream keeps its own `PlayerEval` per player, so edges are
// always relative to the previous evaluation of the same stream.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vexmora_input/map.hpp"
#include "vexmora_input/raw.hpp"

namespace vexmora_input {

/// The memory of one player in one stream.
struct PlayerEval {
  std::vector<float> held_secs;                       ///< one per action
  std::vector<std::int8_t> socd1;                     ///< one per `Axis1`: last lone direction
  std::vector<std::array<std::int8_t, 2>> socd2;      ///< one per `Axis2`: horizontal, vertical
  std::uint64_t prev_held = 0;
  bool operator==(const PlayerEval&) const = default;
};

/// One player's evaluated input.
struct InputFrame {
  std::vector<float> held_secs;
  std::vector<float> axis1;
  std::vector<std::array<float, 2>> axis2;
  std::uint64_t held = 0, pressed = 0, released = 0;
  bool operator==(const InputFrame&) const = default;
};

/// Which actions and axes the input contexts leave live (bit i mod 64).
struct InputMasks {
  std::uint64_t actions = ~std::uint64_t{0};
  std::uint64_t axes1 = ~std::uint64_t{0};
  std::uint64_t axes2 = ~std::uint64_t{0};
  bool operator==(const InputMasks&) const = default;
};

/// Evaluates one player; allocates only the lists of the result.
InputFrame input_runtime_update(PlayerEval& memory, const InputMap& map, const RawInput& raw, std::uint8_t player,
                                float dt, const InputMasks& masks = {});

/// A named layer that restricts which actions and axes stay live.
struct InputContext {
  std::string name;
  std::vector<std::string> enabled;  ///< names of actions, axes1 and axes2
  std::int32_t priority = 0;
  bool consume = false;
  bool operator==(const InputContext&) const = default;
};

/// Replaces every context of that name and appends the new one.
void push_input_context(std::vector<InputContext>& contexts, InputContext context);
/// Removes every context of that name; true when one was removed.
bool pop_input_context(std::vector<InputContext>& contexts, std::string_view name);
/// The masks the contexts leave: everything below the topmost consuming
/// context is blocked; it and the contexts above enable their names.
InputMasks sorted_input_contexts(const std::vector<InputContext>& contexts, const InputMap& map);

}  // namespace vexmora_input
