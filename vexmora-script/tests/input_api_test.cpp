// The `input` table: key, mouse and touch polls over a fake snapshot, the
// mouse-lock request, the reserved-key warning, and the action functions
// over a scripted action-input state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "script_support.hpp"
#include "vexmora_input/history.hpp"
#include "vexmora_input/system.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace input_api_test {

namespace vs = vexmora_script;
namespace vi = vexmora_input;

// What `return <expr>` gives, printed; "error: ..." when it raises.
std::string eval(vs::ScriptHost& host, const std::string& expr) {
  // The expression is pasted into a print call, so a list such as `a, b` becomes print's arguments
  // and comes back as one line with tabs between the values.
  auto st = vexmora_script_test::run(host, "print(" + expr + ")");
  auto lines = vexmora_script_test::drain_texts(host);
  if (!st) return "error: " + st.error().message;
  return lines.empty() ? "" : lines.back();
}

// Fixture with its own copy of the snapshot and of the action state. Tests edit the copies through
// snap() and actions(), and scripts see none of it until publish() or commit_state() writes the
// whole copy into the host. What a script changes stays in the host: read_state() shows it,
// actions() does not, and a later commit_state() overwrites it.
class InputApi : public testing::Test {
 protected:
  std::string at(const std::string& expr) { return eval(host, expr); }
  vs::InputSnapshot& snap() { return snapshot_; }
  void publish() { *host.input->borrow_mut() = snapshot_; }
  vi::system::InputState& actions() { return state_; }
  void commit_state() { *host.input_actions->borrow_mut() = state_; }
  vi::system::InputState read_state() { return *host.input_actions->borrow(); }

  vs::ScriptHost host = vs::install_global_api();

 private:
  vs::InputSnapshot snapshot_;
  vi::system::InputState state_;
};

TEST_F(InputApi, KeysAreLowerCasedAndReadFromTheirOwnSet) {
  // A tap between two frames: pressed and released, not held.
  snap().pressed_keys = {"a"};
  snap().released_keys = {"a"};
  snap().held_keys = {"d", "space"};
  publish();
  // The first name given to axis pulls towards -1 and the second towards 1: with d held, ('a',
  // 'd') is 1 and the swapped call -1. The tap on a adds nothing, since axis goes by held keys. A
  // number passes as its text, so key(1) asks for a key called "1", while nil is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"input.pressed('A'), input.released('a'), input.key('a')", "true\ttrue\tfalse"},
      {"input.key('SPACE'), input.key('Space'), input.key('lshift'), input.key('')", "true\ttrue\tfalse\tfalse"},
      {"input.axis('a', 'd'), input.axis('d', 'a'), input.axis('left', 'right')", "1\t-1\t0"},
      {"input.key(1)", "false"},
      {"input.key(nil)", "error: test:1: invalid argument #1 to 'input.key' (string expected, got nil)"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(at(expr), want) << expr;
  // Both held cancel out; releasing one of two shift keys clears the name,
  // since both sides share it.
  snap().held_keys = {"a", "d"};
  publish();
  EXPECT_EQ(at("input.axis('a', 'd'), input.key('shift')"), "0\tfalse");
}

TEST_F(InputApi, MouseButtonsAimAndTouches) {
  snap().cursor_x = 100;
  snap().cursor_y = 200;
  snap().mouse_dx = -3;
  snap().scroll = 1.5f;
  snap().buttons_held = {true, false, true};
  snap().buttons_clicked = {false, true, false};
  publish();
  // Indices past the three buttons answer false instead of raising, and '1' is taken as the number
  // 1. Until an aim is set both aim calls give nil, and without touches the list is empty, not
  // nil.
  const std::pair<const char*, const char*> cases[] = {
      {"input.mouse()", "100\t200"},
      {"input.mouse_delta()", "-3\t0"},
      {"input.scroll()", "1.5"},
      {"input.button(0), input.button(1), input.button(2), input.button(3)", "true\tfalse\ttrue\tfalse"},
      {"input.clicked(1), input.clicked('1'), input.clicked(99)", "true\ttrue\tfalse"},
      {"input.aimYaw(), input.aimPitch()", "nil\tnil"},
      {"#input.touches(), next(input.touches())", "0\tnil"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(at(expr), want) << expr;
  // Searching backwards from position 0 can match at the front alone, so this is a starts-with
  // test. A negative index, a fraction, text that is no number and a missing argument are refused,
  // unlike an index that is merely too high.
  for (const char* bad : {"input.button(-1)", "input.button(0.5)", "input.clicked('x')", "input.button()"})
    EXPECT_EQ(at(bad).rfind("error: test:1: invalid argument #1", 0), 0u) << bad << " -> " << at(bad);

  vs::TouchRecord quick;  // began and ended between two frames
  quick.id = 4;
  quick.phase = vs::TouchRecord::Phase::ended;
  quick.began = true;
  quick.pressure = 0;
  vs::TouchRecord still;
  still.id = 9;
  still.x = 5;
  still.ui = true;
  snap().touches = {quick, still};
  snap().aim = {true, 0.5f, -0.25f};
  publish();
  EXPECT_EQ(at("input.aimYaw(), input.aimPitch()"), "0.5\t-0.25");
  EXPECT_EQ(at("(function() local t = input.touches()[1] return t.id, t.phase, t.began, t.pressure, t.ui end)()"),
            "4\tended\ttrue\t0\tfalse");
  EXPECT_EQ(at("(function() local t = input.touches()[2] return t.id, t.phase, t.began, t.x, t.ui end)()"),
            "9\theld\tfalse\t5\ttrue");
  // The began flag is kept apart from the phase, so touch 4 counts as begun and ended in the same
  // frame. Touch 9 is still down and did neither, and an id that no touch has gives false, not an
  // error.
  EXPECT_EQ(at("input.touchBegan(4), input.touchEnded(4), input.touchBegan(9), input.touchEnded(9), "
               "input.touchEnded(7)"),
            "true\ttrue\tfalse\tfalse\tfalse");
}

TEST_F(InputApi, OnlyTheLastLockRequestCounts) {
  using R = vs::MouseLockRequest;
  // In Lua 0 is true, so setMouseLocked(0) locks; a missing argument is nil and counts as false.
  const std::pair<const char*, R> cases[] = {
      {"input.setMouseLocked(0)", R::lock},
      {"input.setMouseLocked()", R::unlock},
      {"input.setMouseLocked(false)", R::unlock},
      {"input.lockMouse() input.unlockMouse()", R::unlock},
      {"input.unlockMouse() input.lockMouse()", R::lock},
  };
  // The cell is set back to none before each row. Three unlock rows follow one another, and
  // without the reset the request left by one could pass for the answer of the next.
  for (const auto& [code, want] : cases) {
    *host.mouse_lock_request->borrow_mut() = R::none;
    ASSERT_TRUE(vexmora_script_test::run(host, code));
    EXPECT_EQ(*host.mouse_lock_request->borrow(), want) << code;
  }
}

TEST_F(InputApi, AReservedKeyWarnsOncePerStateWithTheCallersLine) {
  // The shell's list replaces what was there, its names lower-cased.
  host.reserved_keys->borrow_mut()->push_back({"f9", "old"});
  const std::pair<std::string_view, std::string_view> keys[] = {{"F1", "help"}};
  vs::set_reserved_keys(host, keys);
  ASSERT_EQ(host.reserved_keys->borrow()->size(), 1u);
  EXPECT_EQ(host.reserved_keys->borrow()->front().name, "f1");
  snap().held_keys = {"f1"};
  publish();
  ASSERT_TRUE(vexmora_script_test::run(host, "local a = input.key('f9')\nlocal b = input.pressed('F1')", "one"));
  // Two other polls of the same key from a second chunk: the note of keys already warned about
  // belongs to the host, not to a chunk or a function, so no line is added.
  ASSERT_TRUE(vexmora_script_test::run(host, "local c = input.released('f1') local d = input.key('f1')", "two"));
  auto lines = vs::drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "input: \"f1\" is reserved by the editor for help, so this script will never see it pressed \u2014 bind "
            "something else. (Every other key reaches a focused Game view, Tab included.)");
  EXPECT_EQ(lines[0].level, 1);
  ASSERT_TRUE(lines[0].location);
  EXPECT_EQ(lines[0].location->line, 2u);
  // The check never changes the answer; a key that is not reserved is never noted.
  EXPECT_EQ(at("input.key('F1')"), "true");
  EXPECT_EQ(*host.warned_keys->borrow(), std::set<std::string>{"f1"});
}

// ---- actions ----

class InputActions : public InputApi {
 protected:
  void SetUp() override {
    vi::system::install_input_map(actions(), vi::default_input_map());
    commit_state();
  }
  // Below 64 the index is also the action's bit in the held, pressed and released masks. The
  // lookup result is read without a check, so the name must be in the copy's current map. After a
  // map change an index taken earlier points at whatever action now stands there.
  std::size_t index_of(const std::string& name) {
    return *vi::find_action_index(actions().map.actions, name);
  }
};

TEST_F(InputActions, NamesAreCaseSensitiveAndThePhaseChoosesTheFrames) {
  const auto jump = index_of("Jump");
  actions().frame_frames[0].held = 1ull << jump;
  actions().frame_frames[0].pressed = 1ull << jump;
  actions().frame_frames[0].held_secs.assign(actions().map.actions.size(), 0.0f);
  actions().frame_frames[0].held_secs[jump] = 0.25f;
  // The release goes into the tick frames alone, the hold and the press into the others, so each
  // answer tells which of the two was read. With fixed_phase off Jump is held and just pressed;
  // with it on both turn false and justReleased turns true.
  actions().tick_frames[0].released = 1ull << jump;
  commit_state();
  EXPECT_EQ(at("table.concat(input.actions(), ',')"), "Jump,Fire,Interact,Sprint,Crouch,Pause,LookEnable,ShiftLock");
  EXPECT_EQ(at("input.action('Jump'), input.action('jump'), input.justPressed('Jump'), input.justReleased('Jump')"),
            "true\tfalse\ttrue\tfalse");
  EXPECT_EQ(at("input.heldSecs('Jump'), input.heldSecs('Nope'), input.axis1('Nope'), input.axis2('Nope')"),
            "0.25\t0\t0\t0\t0");
  *host.fixed_phase->borrow_mut() = true;
  EXPECT_EQ(at("input.action('Jump'), input.justPressed('Jump'), input.justReleased('Jump')"),
            "false\tfalse\ttrue");
}

TEST_F(InputActions, OnlyTheFirst64ActionsHaveMaskBits) {
  // The default map has 8 actions, so these 60 make 68 and Extra0 lands at index 8. Extra55 is
  // then index 63, the last with a bit, and Extra56 is index 64, the first without one.
  for (int i = 0; i < 60; ++i) actions().map.actions.push_back({"Extra" + std::to_string(i), {}});
  vi::system::set_player_count(actions());
  ASSERT_EQ(actions().map.actions[64].name, "Extra56");
  auto& f = actions().frame_frames[0];
  // With every bit set, a false cannot come from a clear bit. Shifting by 64 is undefined in C++
  // and on common processors acts as a shift by 0, which would report Extra56 as held here. Held
  // time lives in a vector, so it still works past 64.
  f.held = f.pressed = f.released = ~0ull;
  f.held_secs.assign(actions().map.actions.size(), 1.5f);
  commit_state();
  EXPECT_EQ(at("input.action('Extra55'), input.action('Extra56'), input.justPressed('Extra56'), "
               "input.justReleased('Extra56'), input.heldSecs('Extra56')"),
            "true\tfalse\tfalse\tfalse\t1.5");
}

// The mask functions keep their last answer per name; a new state, a new
// name (a number read as its text included) or the other phase must each
// give a fresh one.
TEST_F(InputActions, RepeatedQuestionsFollowTheStateAndTheName) {
  const auto jump = index_of("Jump"), fire = index_of("Fire");
  const std::string ask = "input.action('Jump'), input.action('Fire'), input.action('Jump'), input.justPressed('Jump')";
  EXPECT_EQ(at(ask), "false\tfalse\tfalse\tfalse");
  actions().frame_frames[0].held = 1ull << jump;
  actions().frame_frames[0].pressed = 1ull << jump;
  commit_state();
  EXPECT_EQ(at(ask), "true\tfalse\ttrue\ttrue");
  // The held mask is replaced while pressed keeps Jump's bit from before, so justPressed stays
  // true as action('Jump') goes false.
  actions().frame_frames[0].held = 1ull << fire;
  commit_state();
  EXPECT_EQ(at(ask), "false\ttrue\tfalse\ttrue");
  // A number names the action spelt as its text.
  actions().map.actions[fire].name = "1";
  commit_state();
  EXPECT_EQ(at("input.action(1), input.action('1'), input.action('Fire')"), "true\ttrue\tfalse");
  *host.fixed_phase->borrow_mut() = true;
  // The tick frames were left empty, so the change of phase alone must turn the kept true of
  // action(1) into false; nothing is committed in between.
  EXPECT_EQ(at("input.action(1), input.action('Jump')"), "false\tfalse");
}

// A kept answer belongs to the map it was worked out under: a new map puts
// the names at other bits, and a binding a script adds is held as soon as
// the next frame reads its key.
TEST_F(InputActions, KeptAnswersFollowANewMapAndARebind) {
  const auto jump = index_of("Jump");
  actions().frame_frames[0].held = 1ull << jump;
  commit_state();
  const std::string ask = "input.action('Jump'), input.action('Fire'), input.justPressed('Jump')";
  EXPECT_EQ(at(ask), "true\tfalse\tfalse");

  // The same bit held, under a map with the actions the other way round.
  vi::InputMap reversed = vi::default_input_map();
  // Reversing 8 actions moves Jump from bit 0 to bit 7 and Fire from bit 1 to bit 6. Bit 0 now
  // belongs to ShiftLock, and that is the name the last poll below looks up with the old index.
  std::reverse(reversed.actions.begin(), reversed.actions.end());
  vi::system::install_input_map(actions(), reversed);
  actions().frame_frames[0].held = 1ull << jump;
  commit_state();
  EXPECT_EQ(at(ask + ", input.action('" + actions().map.actions[jump].name + "')"), "false\tfalse\tfalse\ttrue");

  // Fire gets a key of its own, from the script, then a frame holds that key.
  const auto key = vi::key_index_of_name("F7");
  ASSERT_TRUE(key);
  ASSERT_TRUE(vexmora_script_test::run(host, "input.startRebind('Fire', 'Keyboard')"));
  // Written straight into the host: startRebind changed the host's state and not the fixture's
  // copy, so a commit_state() here would wipe out the rebind just started.
  host.input_actions->borrow_mut()->rebind_capture = vi::RebindCapture{{}, vi::Source::key(*key)};
  // Lua evaluates arguments from left to right, so the commit falls between the two polls. It adds
  // the binding, but no frame has read F7 yet, so Fire stays false until the update below.
  EXPECT_EQ(at("input.action('Fire'), input.commitRebind(), input.action('Fire')"), "false\ttrue\tfalse");
  vi::RawInput raw;
  raw.keys_held.insert(*key);
  vi::system::input_frame_update(*host.input_actions->borrow_mut(), raw, 1.0f / 60.0f);
  EXPECT_EQ(at("input.action('Fire'), input.justPressed('Fire'), input.action('Jump')"), "true\ttrue\tfalse");
}

// Whatever answer a function keeps, an argument that is not a name is
// refused with the same message.
TEST_F(InputActions, AKeptAnswerNeverHidesAnArgumentError) {
  actions().frame_frames[0].held = 1ull << index_of("Jump");
  commit_state();
  const std::pair<std::string, std::string> cases[] = {
      {"input.action({})", "invalid argument #1 to 'input.action' (string expected, got table)"},
      {"input.action()", "invalid argument #1 to 'input.action' (string expected, got nil)"},
      {"input.action(nil)", "invalid argument #1 to 'input.action' (string expected, got nil)"},
      {"input.justPressed(input.action)", "invalid argument #1 to 'input.justPressed' (string expected, got function)"},
      {"input.justReleased(true)", "invalid argument #1 to 'input.justReleased' (string expected, got boolean)"},
  };
  for (const auto& [call, message] : cases) {
    const std::string keep = call.substr(0, call.find('(')) + "('Jump')";
    // Asked twice, so that the second call can be met from the kept answer before the bad argument
    // comes.
    ASSERT_EQ(at(keep + ", " + keep), call.starts_with("input.action") ? "true\ttrue" : "false\tfalse");
    const std::string got = at("pcall(function() return " + call + " end)");
    EXPECT_NE(got.find(message), std::string::npos) << call << ": " << got;
    EXPECT_EQ(at(keep), call.starts_with("input.action") ? "true" : "false") << call;
  }
}

// Players count from 1. With two players, number 3 reads as player 1, but its consume takes the
// press from player 2, and a facing set through it is dropped: the stored facings of both players
// stay at 1.
TEST_F(InputActions, PlayerTablesFallBackToTheFirstPlayerButConsumeFromTheLast) {
  actions().map.players = 2;
  vi::system::set_player_count(actions());
  const auto jump = index_of("Jump");
  actions().frame_frames[0].held = 1ull << jump;
  // Player 1 pressed Jump one push ago; player 2 too, and stands at 6.
  vi::history_push(actions().history[0], 1ull << jump, 1ull << jump, 4, actions().map.actions.size());
  vi::history_push(actions().history[1], 1ull << jump, 1ull << jump, 6, actions().map.actions.size());
  commit_state();
  ASSERT_TRUE(vexmora_script_test::run(host, "p0, p1, p3 = input.player(0), input.player(1), input.player(3)"));
  EXPECT_EQ(at("p0.action('Jump'), p1.action('Jump'), p3.action('Jump'), p3.dir(), p3.key"),
            "true\ttrue\ttrue\t4\tnil");
  EXPECT_EQ(at("p3.consume('Jump'), input.player(2).buffered('Jump'), input.buffered('Jump')"),
            "true\tfalse\ttrue");
  EXPECT_EQ(at("(function() p3.setFacing(-1) return p3.facing() end)()"), "1");
  EXPECT_EQ(read_state().facing, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(at("input.player(256)"), "error: test:1: invalid argument #1 to 'input.player' (integer 0-255 expected, got integer)");
}

TEST_F(InputActions, DirectionsBufferedPressesAndFacing) {
  EXPECT_EQ(at("input.dir(), input.dirHeldTicks(5)"), "5\t0");
  const auto fire = index_of("Fire");
  // Together with the push below, 301 pushes in a row stand at 5, yet the held count stops at 180.
  // Directions 0 and 10 count as 0 ticks and do not raise.
  for (int i = 0; i < 300; ++i) vi::history_push(actions().history[0], 0, 0, 5, actions().map.actions.size());
  vi::history_push(actions().history[0], 1ull << fire, 1ull << fire, 5, actions().map.actions.size());
  commit_state();
  EXPECT_EQ(at("input.dirHeldTicks(5), input.dirHeldTicks(0), input.dirHeldTicks(10), input.dir()"),
            "180\t0\t0\t5");
  EXPECT_EQ(at("input.buffered('Fire'), input.consume('Fire'), input.buffered('Fire'), input.consume('Fire')"),
            "true\ttrue\tfalse\tfalse");
  EXPECT_EQ(at("input.motion('NoSuchMotion'), input.motion('NoSuchMotion', 10)"), "false\tfalse");
  // Just the sign is kept: below zero gives -1, anything else 1. Zero, minus zero and the NaN made
  // by 0/0 are not below zero, so they give 1, and -0.5 is not rounded to zero first.
  const std::pair<const char*, const char*> facings[] = {
      {"-2", "-1"}, {"0", "1"}, {"-0", "1"}, {"0/0", "1"}, {"-0.5", "-1"}, {"3", "1"}};
  for (const auto& [v, want] : facings)
    EXPECT_EQ(at(std::string("(function() input.setFacing(") + v + ") return input.facing() end)()"), want) << v;
}

TEST_F(InputActions, PadsAreListedEvenWhenUnplugged) {
  vi::PadState first;
  first.name = "Pad A";
  first.connected = true;
  first.buttons = {static_cast<std::uint8_t>(vi::PadButton::South)};
  first.axes[static_cast<std::size_t>(vi::PadAxis::LeftStickX)] = 0.5f;
  // A copy, so the unplugged pad still has South down and its stick at 0.5. The false and the 0
  // that pad 2 gives below must therefore come from its connected flag.
  vi::PadState gone = first;
  gone.name = "Pad B";
  gone.connected = false;
  actions().pads = {first, gone, vi::PadState{}, vi::PadState{}};  // two slots that never held a pad
  commit_state();
  // The two nameless slots are not listed: pads() has 2 entries, of which padCount() counts the 1
  // that is connected. Numbers 0 and 1 both answer from Pad A here. Button and axis names match in
  // either case, and unknown ones give false or 0.
  const std::pair<const char*, const char*> cases[] = {
      {"input.padCount(), #input.pads()", "1\t2"},
      {"input.pads()[2].index, input.pads()[2].name, input.pads()[2].connected", "2\tPad B\tfalse"},
      {"input.padButton(0, 'south'), input.padButton(1, 'SOUTH'), input.padButton(2, 'South')",
       "true\ttrue\tfalse"},
      {"input.padButton(1, 'East'), input.padButton(1, 'Bogus'), input.padButton(3, 'South')",
       "false\tfalse\tfalse"},
      {"input.padAxis(0, 'leftstickx'), input.padAxis(2, 'LeftStickX'), input.padAxis(1, 'x')", "0.5\t0\t0"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(at(expr), want) << expr;
  EXPECT_EQ(at("input.padButton(-1, 'South')").rfind("error: test:1: invalid argument #1", 0), 0u);
}

TEST_F(InputActions, ContextsReplaceByNameAndRefuseUnknownOptions) {
  EXPECT_EQ(at("input.pushContext('menu', {priorty = 1})"),
            "error: test:1: input.pushContext: no option called `priorty` (did you mean `priority`?)");
  EXPECT_TRUE(read_state().contexts.empty());
  // The third push takes the place of the first menu and goes behind hud. A priority of 1.5 is
  // read as 0, neither cut to 1 nor rounded up. An enabled that is text and not a list comes out
  // empty, with nothing left over from the earlier menu.
  ASSERT_TRUE(vexmora_script_test::run(host, "input.pushContext('menu', {priority = 2, consume = 1, enabled = {'Jump', 5, 'Fire'}})\n"
                                             "input.pushContext('hud', {priority = 1.5})\n"
                                             "input.pushContext('menu', {priority = 3, enabled = 'Jump'})"));
  auto contexts = read_state().contexts;
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[0].name, "hud");
  EXPECT_EQ(contexts[0].priority, 0);
  EXPECT_EQ(contexts[1].name, "menu");
  EXPECT_EQ(contexts[1].priority, 3);
  EXPECT_TRUE(contexts[1].enabled.empty());
  // The 5 is skipped without ending the list, so the name after it is still read.
  ASSERT_TRUE(vexmora_script_test::run(host, "input.pushContext('k', {consume = true, enabled = {'Jump', 5, 'Fire'}})"));
  contexts = read_state().contexts;
  EXPECT_TRUE(contexts.back().consume);
  EXPECT_EQ(contexts.back().enabled, (std::vector<std::string>{"Jump", "Fire"}));
  EXPECT_EQ(at("input.popContext('menu'), input.popContext('menu')"), "true\tfalse");
  EXPECT_EQ(at("input.pushContext('x', 5)").rfind("error: test:1: invalid argument #2", 0), 0u);
}

TEST_F(InputActions, RebindWaitsForACaptureAndRefusesADuplicate) {
  EXPECT_EQ(at("input.pendingRebind(), input.commitRebind()"), "nil\tfalse");
  ASSERT_TRUE(vexmora_script_test::run(host, "input.startRebind('Jump', 'GamePad')"));
  EXPECT_EQ(read_state().rebind_kind, vi::RebindKind::Pad);
  // While a rebind waits for a key, pendingRebind gives an empty text, not nil, and a commit gives
  // false and leaves it waiting. The refused duplicate further down also gives false, but there
  // the rebind ends.
  EXPECT_EQ(at("input.pendingRebind(), input.commitRebind(), input.pendingRebind()"), "\tfalse\t");
  ASSERT_TRUE(vexmora_script_test::run(host, "input.cancelRebind()"));
  EXPECT_EQ(at("input.pendingRebind()"), "nil");

  ASSERT_TRUE(vexmora_script_test::run(host, "input.startRebind('Jump', 'whatever')"));
  EXPECT_EQ(read_state().rebind_kind, vi::RebindKind::Any);
  const std::string before = at("table.concat(input.bindingsOf('Jump'), ' ')");
  const vi::Binding existing = read_state().map.actions[index_of("Jump")].bindings.at(0);
  host.input_actions->borrow_mut()->rebind_capture = vi::RebindCapture{existing.modifiers, existing.source};
  EXPECT_EQ(at("input.pendingRebind()"), vi::binding_label(existing));
  // Jump has that binding already: refused, and the rebind is over.
  EXPECT_EQ(at("input.commitRebind(), input.pendingRebind(), table.concat(input.bindingsOf('Jump'), ' ')"),
            "false\tnil\t" + before);
  EXPECT_EQ(at("#input.bindingsOf('NoSuchAction')"), "0");
}

// The action install stops at the failing name: buffered, set before consume, stays, while pads
// and player are missing. The basic polls are not taken back.
TEST(InputApiInstall, AFailedActionInstallKeepsTheBasicPolls) {
  vs::InstallOptions options;
  options.fail_name = "input.consume";
  std::vector<std::string> reports;
  options.report = [&](std::string_view line) { reports.emplace_back(line); };
  auto host = vs::install_global_api(options);
  EXPECT_EQ(reports, std::vector<std::string>{"[lua] failed to install the input action API: consume could not be set"});
  EXPECT_EQ(eval(host, "type(input.key), type(input.buffered), input.consume, input.pads, input.player"),
            "function\tfunction\tnil\tnil\tnil");
}

}  // namespace input_api_test
