/*
 * Records one entry per push in a ring and, beside it, the number of each action's latest press,
 * then answers questions about the recent past: buffered presses, motions, and how long a
 * direction has lasted. Pushes are numbered from 0 and `count` is the next number, so `count - 1`
 * is the newest. Ages and windows are therefore counted in pushes, and nothing older than
 * HISTORY_LEN of them can be read.
 */
#include "vexmora_input/history.hpp"

#include <algorithm>

namespace vexmora_input {
namespace {

const HistoryEntry& entry_at(const InputHistory& ring, std::uint64_t number) {
  return ring.entries[number % HISTORY_LEN];
}

// The push number of the action's press when it is buffered within `frames`.
std::optional<std::uint64_t> buffered_press(const InputHistory& ring, std::size_t action, std::uint32_t frames) {
  if (action >= ring.last_press.size() || !ring.last_press[action] || ring.count == 0) return {};
  const std::uint64_t t = *ring.last_press[action];
  const std::uint64_t now = ring.count - 1;
  // The bound is strict: a press at push 10 seen from push 12 has age 2 and needs `frames` of at
  // least 3, and 0 frames accept nothing.
  if (now < t || now - t >= frames || now - t >= HISTORY_LEN) return {};
  // Consuming stores the press's number, so that press is spent while a later one counts again.
  if (action < ring.consumed.size() && ring.consumed[action] && *ring.consumed[action] >= t) return {};
  return t;
}

}  // namespace

void history_push(InputHistory& ring, std::uint64_t pressed, std::uint64_t held, std::uint8_t dir,
                  std::size_t action_count) {
  if (ring.last_press.size() < action_count) ring.last_press.resize(action_count);
  if (ring.consumed.size() < action_count) ring.consumed.resize(action_count);
  ring.entries[ring.count % HISTORY_LEN] = {pressed, held, dir};
  const std::size_t limit = std::min<std::size_t>(64, ring.last_press.size());
  for (std::size_t i = 0; i < limit; ++i)
    if (pressed >> i & 1) ring.last_press[i] = ring.count;
  ++ring.count;
}

bool history_buffered(const InputHistory& ring, std::size_t action, std::uint32_t frames) {
  return buffered_press(ring, action, frames).has_value();
}

bool consume_buffered(InputHistory& ring, std::size_t action, std::uint32_t frames) {
  const auto t = buffered_press(ring, action, frames);
  if (!t) return false;
  if (ring.consumed.size() <= action) ring.consumed.resize(action + 1);
  ring.consumed[action] = *t;
  return true;
}

bool match_motion(const InputHistory& ring, const Motion& motion, std::optional<std::uint16_t> window) {
  const std::uint16_t w = window.value_or(motion.window);
  if (motion.dirs.empty() || w == 0 || ring.count == 0) return false;
  const std::uint64_t steps = std::min<std::uint64_t>({w, HISTORY_LEN, ring.count});
  std::size_t cursor = motion.dirs.size();  // directions still to find: [0, cursor)
  std::uint64_t first_at = 0, distance = 0;
  // Walks from the newest push back, looking for the last direction first and skipping entries
  // that don't match. With 2, 3, 3, 6 pushed, {2, 3, 6} finds its 2 at `back` 3, so it needs a
  // window of 4.
  for (std::uint64_t back = 0; back < steps && cursor > 0; ++back) {
    const std::uint64_t number = ring.count - 1 - back;
    if (entry_at(ring, number).dir == motion.dirs[cursor - 1]) {
      --cursor;
      first_at = number;
      distance = back;
    }
  }
  if (cursor > 0) return false;
  if (motion.charge == 0) return true;
  const std::uint8_t first = motion.dirs.front();
  // The charge may reach back past the window, but only over entries the ring still holds, counted
  // from where the first direction was found.
  const std::uint64_t most = HISTORY_LEN - distance;
  std::uint64_t run = 0;
  for (std::uint64_t number = first_at;; --number) {
    if (run >= most || entry_at(ring, number).dir != first) break;
    ++run;
    if (number == 0) break;
  }
  return run >= motion.charge;
}

std::uint8_t history_dir(const InputHistory& ring) {
  return ring.count == 0 ? 5 : entry_at(ring, ring.count - 1).dir;
}

std::uint32_t history_dir_held_ticks(const InputHistory& ring, std::uint8_t dir) {
  const std::uint64_t most = std::min<std::uint64_t>(HISTORY_LEN, ring.count);
  std::uint32_t n = 0;
  while (n < most && entry_at(ring, ring.count - 1 - n).dir == dir) ++n;
  return n;
}

}  // namespace vexmora_input
