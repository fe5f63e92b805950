/*
 * Drives a RollbackInputStore through the vexmora_net free functions and checks what it stores,
 * predicts, corrects and drops. Inputs enter through store_rollback_input, or through
 * receive_remote_input, which can answer with a correction; rollback_input_window moves
 * current_tick on and predicts whatever is missing. Order matters: a remote input can contradict a
 * prediction only once a window has simulated its tick. The tests share no state, as each builds
 * its own stores or inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexmora_net/rollback_inputs.hpp"

namespace rollback_inputs_test {
using vexmora_net::NetInput;
using vexmora_net::RollbackCorrection;
using vexmora_net::RollbackInputStore;

NetInput held(std::uint64_t actions, std::uint64_t pressed = 0) {
  NetInput in;
  in.actions = actions;
  in.just_pressed = pressed;
  return in;
}

// Scans the whole table, so it relies on no key order; an empty table gives the largest uint64
// value.
std::uint64_t oldest_tick(const vexmora_net::RollbackInputTable& table) {
  std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [key, input] : table) oldest = std::min(oldest, key.tick);
  return oldest;
}

TEST(RollbackInputs, StartStoresNeutralLocalInputsUpToTheClampedDelay) {
  RollbackInputStore store = vexmora_net::new_rollback_input_store(0, {0, 1}, 2);
  const auto started = vexmora_net::start_rollback_inputs(store);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].first, 1u);
  EXPECT_EQ(started[1].first, 2u);
  EXPECT_TRUE(store.inputs.contains({0, 2}));
  // Player 1 has no input yet, so player 0's two neutral ticks confirm nothing.
  EXPECT_EQ(store.confirmed_tick, 0u);
  EXPECT_EQ(store.max_lead, 8u);
  // A requested delay of 9 is cut to 6.
  EXPECT_EQ(vexmora_net::new_rollback_input_store(0, {0}, 9).input_delay, 6);
  RollbackInputStore none = vexmora_net::new_rollback_input_store(0, {0}, 0);
  EXPECT_TRUE(vexmora_net::start_rollback_inputs(none).empty());
}

TEST(RollbackInputs, ConfirmedTickStopsAtTheFirstMissingPlayer) {
  RollbackInputStore store = vexmora_net::new_rollback_input_store(0, {0, 1}, 0);
  for (std::uint64_t t = 1; t <= 5; ++t) {
    vexmora_net::store_rollback_input(store, 0, t, held(1));
    vexmora_net::store_rollback_input(store, 1, t, held(2));
  }
  // Tick 6 has player 0's input only, which leaves the confirmed tick at 5.
  vexmora_net::store_rollback_input(store, 0, 6, held(1));
  EXPECT_EQ(store.confirmed_tick, 5u);
}

TEST(RollbackInputs, ALateInputThatContradictsThePredictionIsACorrection) {
  RollbackInputStore store = vexmora_net::new_rollback_input_store(0, {0, 1}, 0);
  for (std::uint64_t t = 1; t <= 6; ++t) vexmora_net::store_rollback_input(store, 0, t, held(1));
  vexmora_net::store_rollback_input(store, 1, 1, held(0));
  for (std::uint64_t t = 1; t <= 6; ++t) vexmora_net::rollback_input_window(store, t);
  EXPECT_EQ(store.current_tick, 6u);
  EXPECT_EQ(store.predicted_ticks, 5u);  // ticks 2..6 predicted player 1

  // The prediction (nothing held) was right for tick 2 and wrong for tick 4.
  EXPECT_EQ(vexmora_net::receive_remote_input(store, 1, 2, held(0)), std::nullopt);
  // The distance counts the ticks to simulate again, the corrected one included: with current_tick
  // at 6, ticks 4, 5 and 6 make 3.
  EXPECT_EQ(vexmora_net::receive_remote_input(store, 1, 4, held(4)), (RollbackCorrection{4, 3}));
  EXPECT_EQ(store.last_correction_distance, 3u);
  EXPECT_EQ(store.deepest_correction_distance, 3u);
  EXPECT_EQ(store.corrections, 1u);
  // The same input again changes nothing; a tick not yet simulated never
  // corrects.
  EXPECT_EQ(vexmora_net::receive_remote_input(store, 1, 4, held(4)), std::nullopt);
  EXPECT_EQ(vexmora_net::receive_remote_input(store, 1, 7, held(8)), std::nullopt);
  EXPECT_EQ(store.corrections, 1u);
  // A re-simulation of tick 5 repeats its earlier prediction.
  const auto again = vexmora_net::rollback_inputs_for_tick(store, 5);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[0].confirmed);
  EXPECT_FALSE(again[1].confirmed);
  // Tick 4 now holds actions 4 for player 1, so a fresh prediction would carry 4; the 0 shows that
  // the input first used for tick 5 is reused.
  EXPECT_EQ(again[1].input.actions, 0u);
}

TEST(RollbackInputs, PredictionsCarryTheLastHeldInputWithoutEdges) {
  RollbackInputStore store = vexmora_net::new_rollback_input_store(0, {0, 1}, 0);
  NetInput last = held(6, 2);
  last.just_released = 1;
  last.axes1 = {0.5f};
  last.aim = std::array<float, 2>{0.25f, -0.5f};
  vexmora_net::store_rollback_input(store, 1, 3, held(1));
  vexmora_net::store_rollback_input(store, 1, 7, last);
  const NetInput p = vexmora_net::predict_rollback_input(store, 1, 10);
  EXPECT_EQ(p.actions, 6u);
  EXPECT_EQ(p.just_pressed, 0u);
  EXPECT_EQ(p.just_released, 0u);
  ASSERT_EQ(p.axes1.size(), 1u);
  EXPECT_EQ(p.aim, last.aim);
  // Before tick 7 the newest earlier input is tick 3's; a stranger is neutral.
  EXPECT_EQ(vexmora_net::predict_rollback_input(store, 1, 6).actions, 1u);
  EXPECT_EQ(vexmora_net::predict_rollback_input(store, 0, 10), NetInput{});
}

TEST(RollbackInputs, OldTicksArePurgedAndFarFutureOnesRefused) {
  RollbackInputStore store = vexmora_net::new_rollback_input_store(0, {0, 1}, 0);
  for (std::uint64_t t = 1; t <= 300; ++t) {
    vexmora_net::store_rollback_input(store, 0, t, held(t));
    vexmora_net::receive_remote_input(store, 1, t, held(t));
    vexmora_net::rollback_input_window(store, t);
  }
  EXPECT_EQ(store.confirmed_tick, 300u);
  // 300 - 256 = 44: a tick exactly 256 behind is still kept, and 43 is gone.
  EXPECT_EQ(oldest_tick(store.inputs), 44u);
  EXPECT_EQ(oldest_tick(store.used_inputs), 44u);

  const std::size_t before = store.inputs.size();
  // 257 ticks past 300 is one too many, while 256 is still stored below; player 7 is refused
  // because the store was made for players 0 and 1.
  EXPECT_EQ(vexmora_net::receive_remote_input(store, 1, 300 + 257, held(1)), std::nullopt);
  EXPECT_EQ(vexmora_net::receive_remote_input(store, 7, 301, held(1)), std::nullopt);
  EXPECT_EQ(store.inputs.size(), before);
  vexmora_net::receive_remote_input(store, 1, 300 + 256, held(1));
  EXPECT_EQ(store.inputs.size(), before + 1);
}

TEST(RollbackInputs, InputsCompareAsNumbers) {
  NetInput a, b;
  a.axes1 = {0.0f};
  b.axes1 = {-0.0f};
  EXPECT_TRUE(vexmora_net::same_net_input(a, b));
  a.axes1 = {std::nanf("")};
  b.axes1 = a.axes1;
  // NaN differs from itself, so even an exact copy compares as different.
  EXPECT_FALSE(vexmora_net::same_net_input(a, b));
  b.axes1 = {0.0f, 0.0f};
  // Lengths count too: no axes is not the same as two axes at zero.
  EXPECT_FALSE(vexmora_net::same_net_input(NetInput{}, b));
  a = {};
  a.aim = std::array<float, 2>{0.0f, 0.0f};
  // An aim of zero differs from having no aim.
  EXPECT_FALSE(vexmora_net::same_net_input(a, NetInput{}));
}

}  // namespace rollback_inputs_test
