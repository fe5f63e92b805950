// The window handlers: shortcuts, mouse lock, redraw sequence, and events of
// the window layer translated and recorded (fed as synthetic SDL events).
#include <SDL.h>
#include <gtest/gtest.h>

#include "app/editor.hpp"
#include "support/captured_output.hpp"
#include "window/window_loop.hpp"

using namespace vexmora_editor::window;
using vexmora_editor::app::Editor;
using vexmora_editor::app::EditorInit;
using vexmora_input::Vec2;
namespace we = vexmora_editor::window::event;

namespace {
// A window that records what the handlers ask of it.
class FakeWindow final : public Window {
 public:
  // When set, a lock request is recorded first and then fails, which drives the handlers into
  // their fallback of confining the cursor.
  bool refuse_lock = false;
  // Tests compare this list as a whole, so an extra call or a changed order fails them, not just a
  // missing call.
  std::vector<std::string> calls;
  void* native_handle() const override { return nullptr; }
  std::uint32_t id() const override { return 1; }
  std::string title() const override { return "fake"; }
  // Odd sizes make the centre inexact: 801 / 2 and 601 / 2 come to 400 and 300 in whole numbers,
  // the "at 400,300" the redraw test expects.
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {801, 601}; }
  std::pair<std::uint32_t, std::uint32_t> logical_size() const override { return {801, 601}; }
  vexmora_core::Status set_cursor_grab(CursorGrab g) override {
    calls.push_back(g == CursorGrab::Locked ? "lock" : g == CursorGrab::Confined ? "confine" : "free");
    if (g == CursorGrab::Locked && refuse_lock) return vexmora_core::fail("no lock here");
    return {};
  }
  void set_cursor_visible(bool v) override { calls.push_back(v ? "show" : "hide"); }
  vexmora_core::Status set_cursor_position(std::uint32_t x, std::uint32_t y) override {
    calls.push_back("at " + std::to_string(x) + "," + std::to_string(y));
    return {};
  }
  void set_fullscreen(bool on) override { calls.push_back(on ? "fullscreen" : "windowed"); }
};

// The base is constructed before the member, so loop_output() can be used while loop is being
// built. The window factory fails on every call; tests that need a window put a FakeWindow into
// the editor themselves.
struct Loop : vexmora_editor::test_support::CapturedOutput {
  EventLoop loop{[](const WindowSettings&) -> vexmora_core::Result<std::shared_ptr<Window>> {
                   return vexmora_core::fail("no windows in this test");
                 },
                 loop_output()};
};

// Each test gets a fresh editor, loop and window. The window stays detached until with_window() is
// called, so a test that skips that call runs the handlers with no window at all.
struct Handlers : testing::Test {
  Editor editor{EditorInit{}};
  Loop l;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  // The editor shares ownership with the fixture, so a test can still read the recorded calls
  // whatever the handlers do with their handle.
  void with_window() { editor.window.handle = window; }
  void send(const WindowEvent& e) { on_window_event(editor, l.loop, e); }
  // The text is left empty, so these presses exercise the key codes without typing anything.
  void press(const std::string& code, bool pressed = true) { send(we::KeyboardInput{code, pressed, std::nullopt}); }
};
}  // namespace

TEST_F(Handlers, FullscreenShortcuts) {
  with_window();
  press("F11");
  press("F11");  // auto-repeat toggles again
  EXPECT_EQ(window->calls, (std::vector<std::string>{"fullscreen", "windowed"}));
  EXPECT_TRUE(editor.input.held_key_names.contains("f11"));  // the game sees the key too

  // One "fullscreen" per round proves that the keypad's Enter was passed over: had it counted, the
  // list would read "fullscreen", "windowed". Enter is not released between the rounds, yet the
  // second round toggles as well.
  for (const char* alt : {"AltLeft", "AltRight"}) {
    window->calls.clear();
    press(alt);
    press("NumpadEnter");  // the keypad's Enter does not count
    press("Enter");
    press(alt, false);
    EXPECT_EQ(window->calls, std::vector<std::string>{"fullscreen"}) << alt;
    EXPECT_TRUE(editor.window.fullscreen);
    // Resets the flag without calling the window, so that the AltRight round starts windowed too
    // and expects the same single call.
    editor.window.fullscreen = false;
  }
  // Both Alt keys are up by now; releasing Enter as well makes the next press a fresh one, with
  // only the missing Alt to stop the toggle.
  press("Enter", false);
  window->calls.clear();
  press("Enter");  // no Alt held
  EXPECT_TRUE(window->calls.empty());
}

TEST_F(Handlers, EscapeTakesTheMouseBackOnce) {
  with_window();
  // Stands for a cursor that was being confined and recentred. Escape has to clear this, or the
  // next frames would pull the freed cursor back to the centre.
  editor.window.cursor_recentre = true;
  press("Escape");
  EXPECT_TRUE(editor.window.mouse_lock_suspended);
  EXPECT_FALSE(editor.window.cursor_recentre);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"free", "show"}));
  press("Escape", false);
  press("Escape");
  // The second Escape finds the lock already suspended and adds no calls to the first "free" and
  // "show".
  EXPECT_EQ(window->calls.size(), 2u);
  // The names form a set, so two presses within one frame leave one entry. The key is recorded for
  // the game even though the editor acts on it.
  EXPECT_EQ(editor.input.frame_pressed_key_names, std::set<std::string>{"escape"});
}

TEST_F(Handlers, AClickEndsTheSuspension) {
  with_window();
  // No lock wanted: the cursor is freed and shown, and the position stays.
  editor.window.mouse_lock_suspended = true;
  // A recognisable position, to tell the two outcomes apart: it survives when the cursor is merely
  // freed and is dropped when the cursor ends up confined.
  editor.input.cursor_position = Vec2{3, 4};
  send(we::MouseInput{0, true});
  EXPECT_FALSE(editor.window.mouse_lock_suspended);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"free", "show"}));
  EXPECT_EQ(editor.input.cursor_position, (Vec2{3, 4}));
  EXPECT_TRUE(editor.input.pointer_frame_pressed[0]);  // the click is the game's too

  // Lock wanted but refused: it falls back to confining and the cursor position is dropped.
  window->calls.clear();
  window->refuse_lock = true;
  editor.window.mouse_lock_suspended = true;
  editor.window.mouse_lock_wanted = true;
  send(we::MouseInput{1, true});
  // The refused "lock" appears because the fake records before it fails; "confine" is the
  // fallback. A confined cursor can still move, hence the recentring flag checked next.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"hide", "lock", "confine"}));
  EXPECT_TRUE(editor.window.cursor_recentre);
  EXPECT_FALSE(editor.input.cursor_position);

  // Buttons beyond Forward are ignored whole.
  send(we::MouseInput{255, true});
  // The two entries are the earlier clicks of buttons 0 and 1, neither of which was released;
  // button 255 adds none.
  EXPECT_EQ(editor.input.pressed_sources.size(), 2u);
}

TEST_F(Handlers, FocusLossFreesTheCursorOnce) {
  with_window();
  send(we::Focused{true});
  // Gaining focus does not take the mouse by itself.
  EXPECT_TRUE(window->calls.empty());
  send(we::Focused{false});
  send(we::Focused{false});
  EXPECT_EQ(window->calls, (std::vector<std::string>{"free", "show"}));
  EXPECT_TRUE(editor.window.mouse_lock_suspended);
}

// No window is attached here, so each handler must cope with an empty handle. The fullscreen and
// suspension flags still change, and a close request still ends the loop.
TEST_F(Handlers, EventsBeforeTheFirstResumeChangeOnlyFlags) {
  send(we::Resized{640, 480});
  send(we::Focused{false});
  press("F11");
  EXPECT_TRUE(editor.window.mouse_lock_suspended);
  EXPECT_TRUE(editor.window.fullscreen);
  EXPECT_FALSE(editor.window.gpu);
  send(we::CloseRequested{});
  EXPECT_TRUE(l.loop.exiting());
}

TEST_F(Handlers, RedrawKeepsTheMouseLockUpToDate) {
  with_window();
  window->refuse_lock = true;
  editor.window.mouse_lock_wanted = true;
  send(we::RedrawRequested{});
  send(we::RedrawRequested{});
  // The frames are counted although there is neither a GPU nor a real window.
  EXPECT_EQ(editor.frame.frame_counter, 2u);
  // Requested again every frame; the confined cursor goes back to the centre.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"hide", "lock", "confine", "at 400,300",  // first redraw
                                                     "at 400,300",  // the frame recentres the confined cursor
                                                     "hide", "lock", "confine", "at 400,300"}));
  // Confining counts as success, so the result is true even though the lock itself was refused.
  EXPECT_TRUE(editor.window.mouse_lock_last_result);
  // A redraw asks for the next one, which keeps the frames coming.
  EXPECT_TRUE(window->redraw_requested());

  // Withdrawn: released once, then left alone.
  window->calls.clear();
  editor.window.mouse_lock_wanted = false;
  send(we::RedrawRequested{});
  send(we::RedrawRequested{});
  EXPECT_EQ(window->calls, (std::vector<std::string>{"free", "show"}));
  EXPECT_FALSE(editor.window.cursor_recentre);
  EXPECT_FALSE(l.loop.exiting());

  // A quit request is only a flag until a redraw looks at it; the loop then ends with code 0.
  editor.app.quit_requested = true;
  send(we::RedrawRequested{});
  EXPECT_TRUE(l.loop.exiting());
  EXPECT_EQ(editor.app.exit_code, 0);
}

TEST_F(Handlers, ShotFrameZeroIsTheFirstFrame) {
  editor.frame.shot_path = testing::TempDir() + "never.png";
  editor.frame.shot_frame = 0;
  // An offline engine needs no sound device, so the test can watch the engine being dropped on any
  // machine.
  editor.audio.start_engine = [] { return vexmora_editor::audio::AudioEngine::offline(48000, 2); };
  ASSERT_TRUE(vexmora_editor::audio::ensure_audio_engine(editor.audio));
  send(we::RedrawRequested{});
  // The shot frame is the last: its sound goes once its play step is over.
  EXPECT_FALSE(editor.audio.engine);
  EXPECT_FALSE(vexmora_editor::audio::ensure_audio_engine(editor.audio)) << "and none starts again";
  // No GPU, so no capture: the shot fails and the loop ends.
  EXPECT_TRUE(l.loop.exiting());
  // A failed shot is reported through the exit code, unlike the quit request above, which leaves
  // it at 0.
  EXPECT_EQ(editor.app.exit_code, 1);
  EXPECT_EQ(l.err,
            "--shot: this device's surface cannot be copied from, so there is no frame to write (the game itself is "
            "unaffected)\n");
}

TEST_F(Handlers, FailingWindowCreationEndsTheLoopWithCodeZero) {
  on_resumed(editor, l.loop);
  // The part after the colon is the error from the factory in Loop, passed on unchanged.
  EXPECT_EQ(l.err, "could not open a window: no windows in this test\n");
  EXPECT_TRUE(l.loop.exiting());
  EXPECT_FALSE(editor.window.gpu);
  EXPECT_FALSE(editor.frame.playing);
  EXPECT_EQ(editor.app.exit_code, 0);
}

TEST_F(Handlers, RawMouseMotionAccumulates) {
  on_device_event(editor.input, MouseMotion{1.5, -2.0});
  on_device_event(editor.input, MouseMotion{0.25, 4.0});
  // Motion is summed until it is consumed: 1.5 + 0.25 = 1.75 and -2 + 4 = 2. These values are
  // exact in binary, so plain equality holds.
  EXPECT_EQ(editor.input.raw_mouse_motion, (Vec2{1.75f, 2.0f}));
}

TEST(ScancodeNames, FollowTheW3cCodes) {
  // SDL places 0 after 9 in both the digit row and the keypad, so the zeros cannot be reached by
  // counting up from a first digit; both ends are listed for that reason. MUTE stands for a key
  // without a name, which yields an empty string.
  struct Case {
    int scancode;
    const char* code;
  } cases[] = {{SDL_SCANCODE_A, "KeyA"},          {SDL_SCANCODE_Z, "KeyZ"},           {SDL_SCANCODE_0, "Digit0"},
               {SDL_SCANCODE_9, "Digit9"},        {SDL_SCANCODE_F12, "F12"},          {SDL_SCANCODE_RETURN, "Enter"},
               {SDL_SCANCODE_KP_ENTER, "NumpadEnter"}, {SDL_SCANCODE_KP_0, "Numpad0"}, {SDL_SCANCODE_KP_9, "Numpad9"},
               {SDL_SCANCODE_RALT, "AltRight"},   {SDL_SCANCODE_LGUI, "SuperLeft"},   {SDL_SCANCODE_GRAVE, "Backquote"},
               {SDL_SCANCODE_APOSTROPHE, "Quote"}, {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal"}, {SDL_SCANCODE_MUTE, ""}};
  for (const auto& c : cases) EXPECT_EQ(key_code_of_scancode(c.scancode), c.code) << c.scancode;
  // Every engine key has a scancode that names it.
  std::set<std::string> named;
  // Runs over unassigned numbers too, so the lookup must accept any value in the range. The empty
  // string they add to the set is harmless.
  for (int s = 0; s < SDL_NUM_SCANCODES; ++s) named.insert(key_code_of_scancode(s));
  for (auto name : vexmora_input::KEY_NAMES) EXPECT_TRUE(named.contains(std::string(name))) << name;
}

namespace {
// Adds SDL's real event queue to the fixture. Only the events subsystem is started, so no display
// is needed.
struct SdlEvents : Handlers {
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_EVENTS); }
  static void push(SDL_Event e) {
    e.common.timestamp = SDL_GetTicks();
    // A failed assertion returns from push alone; the test body carries on without that event.
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
};
}  // namespace

TEST_F(SdlEvents, EventsOfTheWindowLayerLandInTheInputFields) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_W;
  push(e);
  // SDL_Event is a union, so it is cleared between kinds of event to keep the fields of one from
  // being read as those of the next.
  e = {};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "w");
  push(e);
  e = {};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_KP_ENTER;
  push(e);
  e = {};
  e.type = SDL_KEYDOWN;  // a key the player does not know: ignored with its text
  e.key.keysym.scancode = SDL_SCANCODE_INTERNATIONAL1;
  push(e);
  e = {};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "\\");
  push(e);
  e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  push(e);
  // SDL numbers the right button 3 and X2 5, while the input fields expect them at 1 and 4, so the
  // translation is not a plain subtraction.
  e.button.button = SDL_BUTTON_X2;
  push(e);
  e = {};
  e.type = SDL_MOUSEWHEEL;
  // The whole-number wheel fields stay 0, so the expected 2.5 can only come from the precise one.
  // The sideways 9 must not leak into the line count.
  e.wheel.preciseY = 2.5f;
  e.wheel.preciseX = 9.0f;
  push(e);
  e = {};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 12;
  e.motion.y = 34;
  e.motion.xrel = 3;
  e.motion.yrel = -4;
  push(e);
  e = {};
  e.type = SDL_FINGERDOWN;
  e.tfinger.fingerId = 42;
  e.tfinger.x = 0.25f;
  e.tfinger.y = 0.5f;
  e.tfinger.pressure = 0.75f;
  push(e);
  pump_events(editor, l.loop);

  // The keypad's Enter is held under the same name as the main one, although the fullscreen
  // shortcut tells them apart by code.
  EXPECT_EQ(editor.input.held_key_names, (std::set<std::string>{"w", "enter"}));
  EXPECT_EQ(editor.input.typed_text_frame, "w");
  EXPECT_TRUE(editor.input.raw.mouse_held[1]);
  EXPECT_TRUE(editor.input.raw.mouse_held[4]);
  EXPECT_TRUE(editor.input.pointer_frame_pressed[1]);
  EXPECT_FLOAT_EQ(editor.input.wheel_lines, 2.5f);
  EXPECT_EQ(editor.input.raw_mouse_motion, (Vec2{3, -4}));
  ASSERT_TRUE(editor.input.touches.contains(42));
  EXPECT_FLOAT_EQ(editor.input.touches.at(42).pressure, 0.75f);
  EXPECT_EQ(editor.input.pending_touch_press, 42u);
  // The touch stands for the mouse until the UI takes it; it set the cursor last.
  EXPECT_EQ(editor.input.cursor_position, (Vec2{0.25f, 0.5f}));

  e = {};
  e.type = SDL_KEYUP;
  e.key.keysym.scancode = SDL_SCANCODE_W;
  push(e);
  e = {};
  e.type = SDL_FINGERUP;
  e.tfinger.fingerId = 42;
  push(e);
  e = {};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  push(e);
  e = {};
  e.type = SDL_KEYDOWN;  // after the close: left in the queue
  e.key.keysym.scancode = SDL_SCANCODE_Q;
  push(e);
  pump_events(editor, l.loop);
  EXPECT_EQ(editor.input.held_key_names, std::set<std::string>{"enter"});
  EXPECT_EQ(editor.input.frame_released_key_names, std::set<std::string>{"w"});
  // A lifted finger stays in the map, marked with how it ended, instead of vanishing at once.
  EXPECT_EQ(editor.input.touches.at(42).ended_as, "ended");
  EXPECT_TRUE(l.loop.exiting());
  EXPECT_FALSE(editor.input.held_key_names.contains("q"));
  // The Q press is still queued after the close; this empties the queue before the test ends.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}
