/*
 * Drives the input code with hand-made RawInput frames and action maps, so no real device is
 * needed. The state tests install the default map into an InputState, set the player count, then
 * tick it or poll it for a rebind; the map tests merge the built-ins into an InputMap or into an
 * input.ron in a temporary folder. Within a test the state carries over from step to step, so the
 * expected counts depend on the ticks, snapshots and player count changes before them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "vexmora_input/map.hpp"
#include "vexmora_input/system.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace {
using namespace vexmora_input;
namespace sys = vexmora_input::system;

// Dereferences the lookup unchecked, so it may only be given names that the key table knows.
std::uint8_t k(std::string_view name) { return *key_index_of_name(name); }

TEST(InputStateTick, DirectionsFacingAndPlayers) {
  sys::InputState s;
  sys::install_input_map(s, default_input_map());
  // Directions are numbered as on a numpad and mirrored by the facing: at -1, a push to +x is a
  // push backwards, which is 4.
  s.facing[0] = -1.0f;
  InputFrame f;
  f.axis2 = {{1.0f, 0.0f}};
  EXPECT_EQ(sys::frame_direction(s, 0, f), 4);
  // Half a push on both axes still counts as neutral, 5, and not as a diagonal.
  f.axis2 = {{0.5f, 0.5f}};
  EXPECT_EQ(sys::frame_direction(s, 0, f), 5);

  // The tick pushes the direction into the history.
  RawInput raw;
  // Down and left while facing +1 give the lower left numpad key, 1.
  raw.keys_held = {k("KeyS"), k("KeyA")};
  s.facing[0] = 1.0f;
  sys::input_tick(s, raw, 1.0f / 60);
  EXPECT_EQ(history_dir(s.history[0]), 1);

  // The count is written to the map first, as set_player_count takes no number itself. The tick
  // then gives the third player one history entry, which the snapshot keeps.
  s.map.players = 3;
  sys::set_player_count(s);
  sys::input_tick(s, raw, 1.0f / 60);
  sys::InputSnapshot three;
  sys::snapshot_input(s, three);
  // Dropping to two players and going back to three must hand the third a fresh history and
  // facing, not the old ones.
  s.map.players = 2;
  sys::set_player_count(s);
  s.map.players = 3;
  sys::set_player_count(s);
  EXPECT_EQ(s.history[2].count, 0u);
  EXPECT_EQ(s.facing[2], 1.0f);
  sys::apply_player_input(s, 4, f);  // beyond the count: dropped
  // Two ticks made these two entries; the dropped call must not have landed on another player.
  EXPECT_EQ(s.history[0].count, 2u);

  s.map.players = 2;
  sys::set_player_count(s);
  sys::InputSnapshot two;
  sys::snapshot_input(s, two);
  s.map.players = 3;
  sys::set_player_count(s);
  // A snapshot fits only a state with the same player count. The refused one leaves the way open
  // for the matching one, which brings back the third player's single entry.
  EXPECT_FALSE(sys::restore_input(s, two));
  EXPECT_TRUE(sys::restore_input(s, three));
  EXPECT_EQ(s.history[2].count, 1u);

  // Taken over a snapshot of another count, the copy is the state's own.
  auto held = two;
  sys::snapshot_input(s, held);
  EXPECT_EQ(held.history.size(), 3u);
  EXPECT_EQ(held.history[2].count, 1u);
  EXPECT_TRUE(sys::restore_input(s, held));
}

TEST(Rebinding, CaptureCommitAndLabels) {
  RawInput raw;
  // Escape is not captured as a binding, even with a modifier held beside it.
  raw.keys_held = {k("Escape"), k("ShiftLeft")};
  EXPECT_FALSE(rebind_capture(raw, RebindKind::Keyboard, 0, false));
  raw = {};
  // Both Shift keys are held, yet one modifier comes out: the pair collapses into the left one.
  raw.keys_held = {k("ShiftLeft"), k("ShiftRight"), k("KeyJ")};
  raw.pressed_edges = {Source::key(k("KeyJ"))};
  auto cap = rebind_capture(raw, RebindKind::Keyboard, 0, false);
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->source, Source::key(k("KeyJ")));
  EXPECT_EQ(cap->modifiers, std::vector<Source>{Source::key(k("ShiftLeft"))});
  EXPECT_EQ(binding_label({cap->source, cap->modifiers}), "⌨ L-Shift+J");

  RawInput stick;
  PadState& p = pad_state_mut(stick, 0);
  p.connected = true;
  // The capture threshold for a stick lies between these two values, 0.65 and 0.72, so a slight
  // lean does not bind an axis.
  p.axes[0] = 0.65f;
  EXPECT_FALSE(rebind_capture(stick, RebindKind::Axis, 0, false));
  p.axes[0] = 0.72f;
  EXPECT_EQ(rebind_capture(stick, RebindKind::Axis, 0, false)->source,
            Source::pad_axis(PadId::any(), PadAxis::LeftStickX));
  // The stick is still at 0.72 here, so this also shows that mouse motion wins over it, and that
  // its sign does not matter.
  stick.mouse_axes[0] = -3.0f;
  EXPECT_EQ(rebind_capture(stick, RebindKind::Axis, 0, false)->source, Source::mouse_axis(MouseAxis::MotionX));

  sys::InputState s;
  sys::install_input_map(s, default_input_map());
  // The second pass commits the same combination again: commit_rebind then returns false, but
  // still ends the pending rebind.
  for (bool added : {true, false}) {
    sys::start_rebind(s, "Jump", "KEYBOARD", 0);
    EXPECT_EQ(s.rebind_kind, RebindKind::Keyboard);
    ASSERT_TRUE(sys::poll_rebind_capture(s, raw));
    EXPECT_EQ(sys::commit_rebind(s, *s.rebind_capture), added);
    EXPECT_FALSE(s.rebind_action);
  }
  // Counted after both passes; a repeat that was appended as well would raise it.
  EXPECT_EQ(s.map.actions[0].bindings.size(), 3u);

  EXPECT_EQ(pad_button_from_name("dpadup"), PadButton::DPadUp);
  EXPECT_EQ(pad_button_from_name("DPADUP"), PadButton::DPadUp);
  EXPECT_FALSE(pad_button_from_name("Triangle"));
  EXPECT_EQ(pad_axis_from_name("rightz"), PadAxis::RightZ);
  // Slots count from 0 and labels from 1, so slot 1 reads P2.
  EXPECT_EQ(source_label(Source::pad_button(PadId::of_slot(1), PadButton::Mode)), "◉ P2 Home");
  EXPECT_EQ(source_label(Source::mouse_axis(MouseAxis::ScrollY)), "🖱 Wheel");
  EXPECT_EQ(source_label(Source::key(k("NumpadAdd"))), "⌨ Num+");
  EXPECT_EQ(source_label(Source::key(k("ArrowUp"))), "⌨ ↑");
}

TEST(Rebinding, ThePollKeepsTheLatestCaptureWhileARebindIsPending) {
  sys::InputState s;
  sys::install_input_map(s, default_input_map());
  RawInput j, k_key;
  // Only held keys are set, no pressed edges: the poll captures from those alone.
  j.keys_held = {k("KeyJ")};
  k_key.keys_held = {k("KeyK")};
  EXPECT_FALSE(sys::poll_rebind_capture(s, j));  // nothing pending
  EXPECT_FALSE(s.rebind_capture);

  sys::start_rebind(s, "Jump", "keyboard", 0);
  EXPECT_FALSE(sys::poll_rebind_capture(s, RawInput{}));
  ASSERT_TRUE(sys::poll_rebind_capture(s, j));
  // A frame with nothing held keeps the capture; the next key replaces it.
  EXPECT_FALSE(sys::poll_rebind_capture(s, RawInput{}));
  EXPECT_EQ(s.rebind_capture->source, Source::key(k("KeyJ")));
  ASSERT_TRUE(sys::poll_rebind_capture(s, k_key));
  EXPECT_EQ(s.rebind_capture->source, Source::key(k("KeyK")));

  // With two players the rebinding player's own pad slot is listened to.
  s.map.players = 2;
  sys::set_player_count(s);
  sys::start_rebind(s, "Jump", "pad", 1);
  RawInput pads;
  for (std::size_t slot : {0u, 1u}) pad_state_mut(pads, slot).connected = true;
  // Player 1 is rebinding, so a button on slot 0 must not be captured, although that pad is
  // connected.
  pad_state_mut(pads, 0).buttons = {static_cast<std::uint8_t>(PadButton::South)};
  EXPECT_FALSE(sys::poll_rebind_capture(s, pads));
  pad_state_mut(pads, 1).buttons = {static_cast<std::uint8_t>(PadButton::East)};
  const auto cap = sys::poll_rebind_capture(s, pads);
  ASSERT_TRUE(cap);
  // With two players the source names the slot, unlike the single-player capture above, which
  // gives any pad.
  EXPECT_EQ(cap->source, Source::pad_button(PadId::of_slot(1), PadButton::East));
}

TEST(BuiltinMap, MergeLimits) {
  InputMap own;
  // Fills the action list to its limit of 64, so the merge can add no action and the 17 names it
  // reports come from the other lists.
  for (int i = 0; i < 64; ++i) own.actions.push_back({"own" + std::to_string(i), {}});
  auto added = merge_input_map(own, default_input_map());
  EXPECT_EQ(own.actions.size(), 64u);
  EXPECT_EQ(added.front(), "Zoom");
  EXPECT_EQ(added.size(), 3u + 3u + 11u);

  // Leaves room for one action: Jump takes it and is reported ahead of the names from the other
  // lists. These are cleared because the first merge filled them.
  own.actions.resize(63);
  own.axes1.clear(), own.axes2.clear(), own.motions.clear();
  added = merge_input_map(own, default_input_map());
  EXPECT_EQ(added.front(), "Jump");
  EXPECT_EQ(added[1], "Zoom");
  EXPECT_EQ(own.actions.back().name, "Jump");
  // A second merge adds nothing: the actions are full again and the other built-ins are present.
  EXPECT_TRUE(merge_input_map(own, default_input_map()).empty());
}

// Opening a project completes its input.ron with the missing built-ins in
// the user's own text; a value that is not a number (never equal to itself)
// does not stop that.
TEST(BuiltinMap, SeedingCompletesAFileHoldingANotANumber) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run side by side out of each other's folder.
  const fs::path dir = fs::path(testing::TempDir()) / ("input_seed_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  vexmora_core::testing_support::hold_root_for_case(dir);
  const std::string own =
      "InputMap(\n"
      "    actions: [\n"
      "        // mine\n"
      "        Action(name: \"Jump\", bindings: [Binding(source: Key(Space), threshold: NaN)]),\n"
      "    ],\n"
      ")\n";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // seeding reads it.
  std::ofstream(dir / "input.ron") << own;
  std::ostringstream err;
  seed_input_ron(dir, err);
  EXPECT_TRUE(err.str().starts_with("  input.ron: added Fire, ")) << err.str();
  std::ifstream in(dir / "input.ron");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The user's text up to the end of the action list must survive byte for byte, comment included;
  // new actions may only follow it.
  EXPECT_TRUE(text.starts_with(own.substr(0, own.find("    ],")))) << text;
  const auto map = input_map_read_ron(text);
  ASSERT_TRUE(map) << map.error().message;
  // Equal sizes show that the user's Jump was counted as present and not added twice.
  EXPECT_EQ(map->actions.size(), default_input_map().actions.size());
  EXPECT_TRUE(std::isnan(map->actions[0].bindings[0].threshold));
  fs::remove_all(dir);
}

}  // namespace
