// One player's evaluation of the built-in map (the goal: 2 µs at most), and
// the eleven built-in motions matched for four players over full histories
// (the goal: 20 µs per tick at most).
#include <benchmark/benchmark.h>

#include "vexmora_input/history.hpp"
#include "vexmora_input/runtime.hpp"
#include "vexmora_input/system.hpp"

namespace {
using namespace vexmora_input;

RawInput busy_raw() {
  RawInput raw;
  raw.keys_held = {*key_index_of_name("KeyW"), *key_index_of_name("KeyD"), *key_index_of_name("ShiftLeft"),
                   *key_index_of_name("Space")};
  raw.pressed_edges = {Source::key(*key_index_of_name("Space"))};
  raw.mouse_held[1] = true;
  raw.mouse_axes = {3.0f, -2.0f, 0.0f, 1.0f};
  PadState& pad = pad_state_mut(raw, 0);
  pad.connected = true;
  pad.buttons = {0, 11};
  pad.axes = {0.4f, 0.8f, -0.3f, 0.2f, 0.0f, 0.9f};
  return raw;
}

void BM_RuntimeUpdateBuiltin(benchmark::State& state) {
  const InputMap map = default_input_map();
  const RawInput raw = busy_raw();
  PlayerEval memory;
  for (auto _ : state) {
    InputFrame frame = input_runtime_update(memory, map, raw, 0, 1.0f / 60.0f);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_RuntimeUpdateBuiltin);

void BM_BuiltinMotionsFourPlayers(benchmark::State& state) {
  const InputMap map = default_input_map();
  std::vector<InputHistory> rings(4);
  // Mostly neutral with stray directions: most motions walk their whole window.
  for (InputHistory& ring : rings)
    for (int t = 0; t < 400; ++t) history_push(ring, 0, 0, static_cast<std::uint8_t>(t % 7 == 0 ? 4 : 5), 8);
  for (auto _ : state) {
    int matched = 0;
    for (const InputHistory& ring : rings)
      for (const Motion& motion : map.motions) matched += match_motion(ring, motion);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_BuiltinMotionsFourPlayers);

}  // namespace

BENCHMARK_MAIN();
