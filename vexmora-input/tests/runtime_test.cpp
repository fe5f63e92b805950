/*
 * Feeds hand-built `RawInput` values to the evaluator and checks the frames it returns.
 * `PlayerEval` carries the memory from one call to the next, so the order of calls matters and a
 * fresh one means starting from rest. The last test goes one level up, through
 * `input_frame_update`, where contexts mask the map.
 */
#include <gtest/gtest.h>

#include "vexmora_input/runtime.hpp"
#include "vexmora_input/system.hpp"

namespace {
using namespace vexmora_input;

// The name must be in the key table, because the optional is dereferenced without a check.
Source key(std::string_view name) { return Source::key(*key_index_of_name(name)); }

RawInput with_pad(float x, float y, PadAxis ax = PadAxis::LeftStickX, PadAxis ay = PadAxis::LeftStickY) {
  RawInput raw;
  PadState& p = pad_state_mut(raw, 0);
  p.connected = true;
  p.axes[static_cast<int>(ax)] = x;
  p.axes[static_cast<int>(ay)] = y;
  return raw;
}

InputMap one_axis1(axis1::Analog a) {
  InputMap m;
  m.axes1 = {{"A", Socd::Neutral, {a}}};
  return m;
}

TEST(ActionEvaluation, CasesFromRest) {
  const float dt = 1.0f / 60.0f;
  // LastWins: minus, then plus too, then plus released; both at once from rest.
  InputMap socd;
  // The first key pulls towards -1 and the second towards +1.
  socd.axes1 = {{"X", Socd::LastWins, {axis1::Keys{key("KeyA"), key("KeyD"), {}}}}};
  PlayerEval mem;
  RawInput raw;
  raw.keys_held = {*key_index_of_name("KeyA")};
  EXPECT_EQ(input_runtime_update(mem, socd, raw, 0, dt).axis1[0], -1.0f);
  raw.keys_held.insert(*key_index_of_name("KeyD"));
  EXPECT_EQ(input_runtime_update(mem, socd, raw, 0, dt).axis1[0], 1.0f);
  raw.keys_held.erase(*key_index_of_name("KeyD"));
  EXPECT_EQ(input_runtime_update(mem, socd, raw, 0, dt).axis1[0], -1.0f);
  // With fresh memory both keys arrive in the same evaluation, so neither is the last one and they
  // cancel to 0.
  PlayerEval rest;
  raw.keys_held.insert(*key_index_of_name("KeyD"));
  EXPECT_EQ(input_runtime_update(rest, socd, raw, 0, dt).axis1[0], 0.0f);

  // Analog dead zone and curves.
  struct Case { float v; Curve curve; float sensitivity; float want; };
  // The range outside the dead zone is stretched back to 0..1: (0.575 - 0.15) / (1 - 0.15) = 0.5,
  // and `Expo` makes that 0.25. The last case shows that sensitivity may push the result beyond 1,
  // to -2.
  for (const Case c : {Case{0.575f, Curve::Linear, 1.0f, 0.5f}, Case{0.575f, Curve::Expo, 1.0f, 0.25f},
                       Case{-1.0f, Curve::Linear, 2.0f, -2.0f}}) {
    PlayerEval m;
    auto map = one_axis1({Source::pad_axis(PadId::any(), PadAxis::LeftZ), {}, 0.15f, c.sensitivity, false, c.curve, {}});
    EXPECT_NEAR(input_runtime_update(m, map, with_pad(c.v, 0, PadAxis::LeftZ, PadAxis::RightZ), 0, dt).axis1[0],
                c.want, 1e-6)
        << c.v;
  }

  // Stick inside its radial dead zone; diagonal keys.
  InputMap move = default_input_map();
  PlayerEval m2;
  // The dead zone works on the length of the stick vector, here about 0.141, and sets both
  // components to exactly 0.
  auto small = input_runtime_update(m2, move, with_pad(0.1f, 0.1f), 0, dt);
  EXPECT_EQ(small.axis2[0], (std::array<float, 2>{0.0f, 0.0f}));
  RawInput diag;
  diag.keys_held = {*key_index_of_name("KeyW"), *key_index_of_name("KeyD")};
  auto d = input_runtime_update(m2, move, diag, 0, dt);
  // Two keys give a vector of length 1, each part being 1 divided by the square root of 2, so a
  // diagonal is no stronger than a single direction.
  EXPECT_EQ(d.axis2[0][0], 0.70710677f);
  EXPECT_EQ(d.axis2[0][1], 0.70710677f);
}

TEST(ActionEvaluation, EdgesAndHeldTimes) {
  InputMap map = default_input_map();
  const Source space = key("Space");
  // A tap between two evaluations: pressed and released, never held.
  PlayerEval mem;
  RawInput tap;
  tap.pressed_edges = {space};
  tap.released_edges = {space};
  auto f = input_runtime_update(mem, map, tap, 0, 0.5f);
  // Bit 0 belongs to the first action of the default map, Jump, which Space triggers.
  EXPECT_EQ(f.pressed & 1, 1u);
  EXPECT_EQ(f.released & 1, 1u);
  EXPECT_EQ(f.held & 1, 0u);

  // Held at the first evaluation: held time is that dt.
  RawInput hold;
  hold.keys_held = {space.code};
  f = input_runtime_update(mem, map, hold, 0, 0.25f);
  EXPECT_EQ(f.held_secs[0], 0.25f);
  EXPECT_EQ(f.pressed & 1, 1u);
  f = input_runtime_update(mem, map, hold, 0, 0.25f);
  EXPECT_EQ(f.held_secs[0], 0.5f);
  EXPECT_EQ(f.pressed & 1, 0u);

  // Actions past 63 are never held.
  InputMap big;
  for (int i = 0; i < 70; ++i) big.actions.push_back({"a" + std::to_string(i), {Binding{space}}});
  PlayerEval m70;
  f = input_runtime_update(m70, big, hold, 0, 0.1f);
  // All 70 actions share the held key, yet the mask has 64 bits, so it comes out full and the rest
  // get no held time.
  EXPECT_EQ(f.held, ~std::uint64_t{0});
  for (int i = 64; i < 70; ++i) EXPECT_EQ(f.held_secs[i], 0.0f);

  // A binding for player 1 adds no edge for player 0.
  InputMap p1;
  p1.actions = {{"J", {Binding{space, {}, 0.5f, 1}}}};
  PlayerEval mp;
  // The fourth argument is the player being evaluated; the same tap counts once it is 1.
  f = input_runtime_update(mp, p1, tap, 0, 0.1f);
  EXPECT_EQ(f.pressed | f.released | f.held, 0u);
  f = input_runtime_update(mp, p1, tap, 1, 0.1f);
  EXPECT_EQ(f.pressed, 1u);
}

TEST(InputContexts, MasksAndEdges) {
  const InputMap map = default_input_map();  // Jump 0, Fire 1
  std::vector<InputContext> ctx;
  push_input_context(ctx, {"A", {"Jump"}, 0, true});
  push_input_context(ctx, {"B", {"Fire"}, 5, false});
  auto masks = sorted_input_contexts(ctx, map);
  // While a consuming context is on the stack, only what the contexts list gets through: Jump is
  // bit 0 and Fire bit 1, giving 0b11, and no axis is listed. Once "A" is gone the masks return to
  // their defaults.
  EXPECT_EQ(masks.actions, 0b11u);
  EXPECT_EQ(masks.axes1, 0u);
  EXPECT_TRUE(pop_input_context(ctx, "A"));
  EXPECT_FALSE(pop_input_context(ctx, "A"));
  EXPECT_EQ(sorted_input_contexts(ctx, map), InputMasks{});

  // A consuming context over a held key releases it; popping presses it again.
  system::InputState state;
  system::install_input_map(state, map);
  RawInput raw;
  raw.keys_held = {*key_index_of_name("KeyE")};  // Interact, 2
  system::input_frame_update(state, raw, 0.1f);
  // The shift binds tighter than `&`, so this reads bit 2, Interact.
  EXPECT_EQ(state.frame_frames[0].held >> 2 & 1, 1u);
  push_input_context(state.contexts, {"menu", {"Jump"}, 0, true});
  system::input_frame_update(state, raw, 0.1f);
  // KeyE stays in `keys_held` throughout; the release comes from the mask alone. The held time
  // drops to 0 with it, and the later pop counts as a new press.
  EXPECT_EQ(state.frame_frames[0].released >> 2 & 1, 1u);
  EXPECT_EQ(state.frame_frames[0].held_secs[2], 0.0f);
  pop_input_context(state.contexts, "menu");
  system::input_frame_update(state, raw, 0.1f);
  EXPECT_EQ(state.frame_frames[0].pressed >> 2 & 1, 1u);
}

}  // namespace
