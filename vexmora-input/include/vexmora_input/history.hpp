#pragma once
// Each local player's last 180 fixed ticks of input: buffered presses that
// can be consumed once, and directional motions (numpad directions, 5
// neutral) with optional charge. Ages are counted in pushes.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexmora_input/map.hpp"

namespace vexmora_input {

inline constexpr std::size_t HISTORY_LEN = 180;

struct HistoryEntry {
  std::uint64_t pressed = 0;
  std::uint64_t held = 0;
  std::uint8_t dir = 0;  ///< 1..9; 0 in a zeroed entry
  bool operator==(const HistoryEntry&) const = default;
};

struct InputHistory {
  std::array<HistoryEntry, HISTORY_LEN> entries{};  ///< push t lives at t mod 180
  std::vector<std::optional<std::uint64_t>> last_press;
  std::vector<std::optional<std::uint64_t>> consumed;
  std::uint64_t count = 0;
  bool operator==(const InputHistory&) const = default;
};

void history_push(InputHistory& ring, std::uint64_t pressed, std::uint64_t held, std::uint8_t dir,
                  std::size_t action_count);
/// Whether the action's last press lies within `frames` pushes and is unused.
bool history_buffered(const InputHistory& ring, std::size_t action, std::uint32_t frames);
/// The same test; when it passes the press is used up.
bool consume_buffered(InputHistory& ring, std::size_t action, std::uint32_t frames);
/// Whether the motion's directions were entered in order within the window
/// (the given one, else the motion's), with its charge when it has one.
bool match_motion(const InputHistory& ring, const Motion& motion, std::optional<std::uint16_t> window = {});
/// The newest entry's direction, 5 while nothing has been pushed.
std::uint8_t history_dir(const InputHistory& ring);
/// How many of the newest entries in a row have this direction.
std::uint32_t history_dir_held_ticks(const InputHistory& ring, std::uint8_t dir);

}  // namespace vexmora_input
