/*
 * Turns SDL events into the layer's own window events, records input and runs one frame per redraw
 * until something asks the loop to exit. The first resume builds everything in dependency order:
 * window, GPU context, renderers, project, clock, Play. Each pass of the loop then takes the
 * pending redraw request, drains the event queue so input is recorded first, and draws last; a
 * finished redraw requests the next one, which keeps the loop going. The window record is the
 * shared state, above all the mouse lock, which key, click, focus and redraw handling change
 * together. After the loop ends, terrain, script saves and the network session are closed in turn.
 */
#include "window/window_loop.hpp"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "app/editor.hpp"
#include "app/startup.hpp"
#include "app/stop_signals.hpp"
#include "app/version.hpp"
#include "frame/frame.hpp"
#include "frame/frame_pace.hpp"
#include "frame/play_step.hpp"
#include "frame/render_scene.hpp"
#include "net/status.hpp"
#include "play/play.hpp"
#include "play/play_audio.hpp"
#include "project/models.hpp"
#include "project/open_project.hpp"
#include "terrain/terrain_save.hpp"
#include "vexmora_script/save_api.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_script/api_description.hpp"

namespace vexmora_editor::window {
namespace we = event;
namespace vi = vexmora_input;
using app::Editor;

// Names follow the key's physical place and not the letter printed on it, so bindings stay put
// across keyboard layouts. Irregular keys are listed one by one, and runs of neighbouring
// scancodes are computed after the switch.
std::string key_code_of_scancode(int scancode) {
  switch (scancode) {
    case SDL_SCANCODE_RETURN: return "Enter";
    case SDL_SCANCODE_ESCAPE: return "Escape";
    case SDL_SCANCODE_BACKSPACE: return "Backspace";
    case SDL_SCANCODE_TAB: return "Tab";
    case SDL_SCANCODE_SPACE: return "Space";
    case SDL_SCANCODE_MINUS: return "Minus";
    case SDL_SCANCODE_EQUALS: return "Equal";
    case SDL_SCANCODE_LEFTBRACKET: return "BracketLeft";
    case SDL_SCANCODE_RIGHTBRACKET: return "BracketRight";
    case SDL_SCANCODE_BACKSLASH: return "Backslash";
    case SDL_SCANCODE_NONUSHASH: return "IntlHash";
    case SDL_SCANCODE_SEMICOLON: return "Semicolon";
    case SDL_SCANCODE_APOSTROPHE: return "Quote";
    case SDL_SCANCODE_GRAVE: return "Backquote";
    case SDL_SCANCODE_COMMA: return "Comma";
    case SDL_SCANCODE_PERIOD: return "Period";
    case SDL_SCANCODE_SLASH: return "Slash";
    case SDL_SCANCODE_CAPSLOCK: return "CapsLock";
    case SDL_SCANCODE_PRINTSCREEN: return "PrintScreen";
    case SDL_SCANCODE_SCROLLLOCK: return "ScrollLock";
    case SDL_SCANCODE_PAUSE: return "Pause";
    case SDL_SCANCODE_INSERT: return "Insert";
    case SDL_SCANCODE_HOME: return "Home";
    case SDL_SCANCODE_PAGEUP: return "PageUp";
    case SDL_SCANCODE_DELETE: return "Delete";
    case SDL_SCANCODE_END: return "End";
    case SDL_SCANCODE_PAGEDOWN: return "PageDown";
    case SDL_SCANCODE_RIGHT: return "ArrowRight";
    case SDL_SCANCODE_LEFT: return "ArrowLeft";
    case SDL_SCANCODE_DOWN: return "ArrowDown";
    case SDL_SCANCODE_UP: return "ArrowUp";
    case SDL_SCANCODE_NUMLOCKCLEAR: return "NumLock";
    case SDL_SCANCODE_KP_DIVIDE: return "NumpadDivide";
    case SDL_SCANCODE_KP_MULTIPLY: return "NumpadMultiply";
    case SDL_SCANCODE_KP_MINUS: return "NumpadSubtract";
    case SDL_SCANCODE_KP_PLUS: return "NumpadAdd";
    case SDL_SCANCODE_KP_ENTER: return "NumpadEnter";
    case SDL_SCANCODE_KP_0: return "Numpad0";
    case SDL_SCANCODE_KP_PERIOD: return "NumpadDecimal";
    case SDL_SCANCODE_KP_EQUALS: return "NumpadEqual";
    case SDL_SCANCODE_NONUSBACKSLASH: return "IntlBackslash";
    case SDL_SCANCODE_APPLICATION: return "ContextMenu";
    case SDL_SCANCODE_LCTRL: return "ControlLeft";
    case SDL_SCANCODE_LSHIFT: return "ShiftLeft";
    case SDL_SCANCODE_LALT: return "AltLeft";
    case SDL_SCANCODE_LGUI: return "SuperLeft";
    case SDL_SCANCODE_RCTRL: return "ControlRight";
    case SDL_SCANCODE_RSHIFT: return "ShiftRight";
    case SDL_SCANCODE_RALT: return "AltRight";
    case SDL_SCANCODE_RGUI: return "SuperRight";
    default: break;
  }
  // The letters are contiguous in SDL, so the distance from A gives the letter: C lies 2 past A
  // and becomes "KeyC".
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
    return std::string("Key") + static_cast<char>('A' + (scancode - SDL_SCANCODE_A));
  // SDL places 0 after 9, so 1 to 9 form the run and 0 is handled on its own; the scancode of 5 is
  // 4 past that of 1 and gives "Digit5". The number pad has the same order, which is why its 0
  // sits in the switch.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
    return "Digit" + std::to_string(1 + scancode - SDL_SCANCODE_1);
  if (scancode == SDL_SCANCODE_0) return "Digit0";
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return "F" + std::to_string(1 + scancode - SDL_SCANCODE_F1);
  // F13 to F24 are a second block, not adjacent to F12, so they count from their own base: 2 past
  // F13 gives "F15".
  if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24)
    return "F" + std::to_string(13 + scancode - SDL_SCANCODE_F13);
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
    return "Numpad" + std::to_string(1 + scancode - SDL_SCANCODE_KP_1);
  // The empty name marks an unknown key: `dispatch` drops the text that follows its press, and
  // `on_key` ignores the key itself.
  return {};
}

bool apply_mouse_lock(Window& window, bool lock) {
  if (lock) {
    window.set_cursor_visible(false);
    // A true status means the lock took hold and the platform keeps the cursor in place, so no
    // recentring is needed. Otherwise the cursor is confined instead, and the true returned below
    // tells the caller to move it back to the centre.
    if (window.set_cursor_grab(CursorGrab::Locked)) return false;
    (void)window.set_cursor_grab(CursorGrab::Confined);
    return true;
  }
  (void)window.set_cursor_grab(CursorGrab::None);
  window.set_cursor_visible(true);
  return false;
}

void set_window_fullscreen(Window& window, bool on) { window.set_fullscreen(on); }

void on_resumed(Editor& e, EventLoop& loop) {
  WindowState& w = e.window;
  // The handle doubles as the mark that the first resume has run, so a second call cannot open
  // another window or toggle Play again.
  if (w.handle) return;
  // Opening the project writes the script API's description, which takes a
  // while to put together and needs nothing of the window or the GPU: it is
  // made on a second thread while the GPU context starts (the same text
  // either way; the first to ask for it waits for it).
  std::jthread describe_api;
  try {
    // The lambda captures nothing, so the second thread shares no editor state with the set-up
    // running here.
    describe_api = std::jthread([] { (void)vexmora_script::api_description(); });
  } catch (const std::system_error&) {
    // No thread to be had: the project's opening makes it in turn.
  }
  WindowSettings settings;
  settings.title = e.app.game_title;
  settings.logical_width = 1280.0;
  settings.logical_height = 720.0;
  auto window = loop.create_window(settings);
  // On this early return the thread's destructor still joins, so the function ends only once the
  // description is done. The exit request makes the frame loop return at once, and the closing
  // steps of `run_event_loop` still run.
  if (!window) {
    loop.output.err("could not open a window: " + window.error().message + "\n");
    loop.exit();
    return;
  }
  w.handle = std::move(*window);
  const auto [width, height] = w.handle->inner_size();
  // The context is made on the window's native handle, so the window must exist first; the
  // renderers made next depend on the context in turn.
  w.gpu = vexmora_render::create_gpu_device(w.handle->native_handle(), width, height);
  frame::create_scene_renderers(e);
  project::install_builtin_meshes(e);
  const char* timing = std::getenv("VEXMORA_GPU_TIMING");
  // Only the variable's presence as valid UTF-8 counts and not what it says, so a value of "0"
  // switches timing on too.
  w.gpu_timing = timing != nullptr && vexmora_core::text::is_utf8(timing);
  project::open_project(e, std::filesystem::path(e.project.dir));
  app::hand_warm_heap_to_frames();
  // The first frame measures its delta time from here.
  const auto now = e.frame.clock->now();
  // Both marks share one reading, taken after the project is open, so the time spent loading does
  // not show up as a huge first delta.
  e.frame.last_frame_time = now;
  e.frame.clock_start = now;
  // Play starts as soon as the project is open.
  play::toggle_play(e);
  // Without this first request `run_frames` would sit waiting for an event instead of drawing.
  w.handle->request_redraw();
}

namespace {
void toggle_fullscreen(WindowState& w) {
  w.fullscreen = !w.fullscreen;
  if (w.handle) set_window_fullscreen(*w.handle, w.fullscreen);
}

// Releases are recorded before any shortcut is looked at, so shortcuts act on presses only. A
// press that triggers a shortcut is still recorded, so the game sees Enter, F11 and Escape as
// well.
void on_key(WindowState& w, vi::InputState& input, const we::KeyboardInput& k) {
  if (k.code.empty()) return;
  if (!k.pressed) {
    vi::record_key_release(input, k.code);
    return;
  }
  // Alt is looked up among the keys already held, so it has to go down before Enter for the pair
  // to count.
  if (k.code == "Enter" && input.held_key_names.contains("alt")) toggle_fullscreen(w);
  if (k.code == "F11") toggle_fullscreen(w);
  // Escape gives the mouse back to the player. The suspension outlasts the key press, and while it
  // is set `mouse_lock_in_force` is false, so later redraws do not lock again; the next mouse
  // click lifts it.
  if (k.code == "Escape" && !w.mouse_lock_suspended) {
    w.mouse_lock_suspended = true;
    if (w.handle) {
      (void)w.handle->set_cursor_grab(CursorGrab::None);
      w.handle->set_cursor_visible(true);
      w.cursor_recentre = false;
    }
  }
  std::optional<std::string_view> text;
  if (k.text) text = *k.text;
  vi::record_key_press(input, k.code, text);
}

void on_mouse_button(WindowState& w, vi::InputState& input, const we::MouseInput& m) {
  // Buttons the layer has no index for arrive as 255 and are dropped here, before the number can
  // reach the input record.
  if (m.button >= vi::MOUSE_BUTTON_COUNT) return;
  // The first click after a suspension hands the mouse back to the game. The flag is cleared
  // before the lock is worked out, since `mouse_lock_in_force` reads it; the click is then
  // recorded like any other.
  if (m.pressed && w.mouse_lock_suspended) {
    w.mouse_lock_suspended = false;
    // Held off for the game UI, the lock stays off and the click keeps its place.
    const bool lock = mouse_lock_in_force(w);
    if (w.handle) w.cursor_recentre = apply_mouse_lock(*w.handle, lock);
    // A locked cursor has no meaningful place on screen, so the last known position is forgotten.
    if (lock) input.cursor_position.reset();
  }
  vi::record_mouse_button(input, m.button, m.pressed);
}

void on_redraw(Editor& e, EventLoop& loop) {
  WindowState& w = e.window;
  frame::FrameState& f = e.frame;
  // The counter is raised before use, so the first frame is number 1 and a `shot_frame` of 1
  // captures it.
  const std::uint32_t n = ++f.frame_counter;
  const bool shot = f.shot_path.has_value() && n >= f.shot_frame;
  const char* dump = std::getenv("VEXMORA_FRAME_DUMP");
  // The frame is captured only when a dump or a shot will use it.
  std::optional<frame::FrameCapture> capture = frame::run_frame(e, dump != nullptr || shot);
  // A shot takes precedence over a dump on the same frame, because the capture is moved into the
  // dump and the shot still needs it.
  if (dump && capture && !shot) frame::start_frame_dump(dump, n, std::move(*capture));
  if (shot) {
    if (frame::write_shot(*f.shot_path, capture, n, loop.output.out, loop.output.err) != 0) e.app.exit_code = 1;
    loop.exit();
  } else if (w.handle) {
    const bool wanted = mouse_lock_in_force(w);
    // The lock is applied on every frame it is wanted and on one more after that, to free the
    // cursor. With wanted running true, true, false, false, the calls are lock, lock, free, none,
    // so a game that never asks for the lock has its cursor left alone.
    if (wanted || w.mouse_lock_last_wanted) {
      w.mouse_lock_last_wanted = wanted;
      const bool r = apply_mouse_lock(*w.handle, wanted);
      w.mouse_lock_last_result = r;
      w.cursor_recentre = r;
      // Only the confining fallback needs this: the cursor goes back to the middle, 640 by 360 in
      // a 1280 by 720 window, so that it does not end up stuck at an edge.
      if (wanted && r) {
        auto [width, height] = w.handle->inner_size();
        (void)w.handle->set_cursor_position(width / 2, height / 2);
      }
    }
  }
  if (e.app.quit_requested) loop.exit();
  // This request is what keeps frames coming; the loop takes it on its next pass.
  if (w.handle) w.handle->request_redraw();
}

struct Handler {
  Editor& e;
  EventLoop& loop;
  void operator()(const we::Resized& r) const {
    if (e.window.gpu) vexmora_render::resize_surface(*e.window.gpu, r.width, r.height);
  }
  void operator()(const we::CloseRequested&) const { loop.exit(); }
  void operator()(const we::Focused& f) const {
    WindowState& w = e.window;
    w.input_focused = f.focused;
    // Losing focus suspends the lock as Escape does. Regaining it does not restore the lock, which
    // waits for a click, so switching back to the window does not seize the cursor.
    if (f.focused || w.mouse_lock_suspended) return;
    w.mouse_lock_suspended = true;
    if (w.handle) w.cursor_recentre = apply_mouse_lock(*w.handle, false);
  }
  void operator()(const we::KeyboardInput& k) const { on_key(e.window, e.input, k); }
  void operator()(const we::TextTyped& t) const { vi::record_typed_text(e.input, t.text); }
  void operator()(const we::CursorMoved& c) const { vi::record_cursor_move(e.input, c.x, c.y); }
  void operator()(const we::MouseWheel& w) const {
    if (w.pixel_delta)
      vi::record_wheel_pixels(e.input, w.x, w.y);
    else
      vi::record_wheel_lines(e.input, static_cast<float>(w.x), static_cast<float>(w.y));
  }
  void operator()(const we::MouseInput& m) const { on_mouse_button(e.window, e.input, m); }
  void operator()(const we::Touch& t) const { vi::record_touch(e.input, t.id, t.phase, t.x, t.y, t.force); }
  void operator()(const we::RedrawRequested&) const { on_redraw(e, loop); }
};
}  // namespace

// The visit needs an overload for each alternative of `WindowEvent`, so adding an event type
// without a handler fails to compile.
void on_window_event(Editor& e, EventLoop& loop, const WindowEvent& event) { std::visit(Handler{e, loop}, event); }

void on_device_event(vi::InputState& input, const DeviceEvent& event) {
  if (const auto* m = std::get_if<MouseMotion>(&event)) vi::record_mouse_motion(input, m->dx, m->dy);
}

namespace {
// Logical-to-physical scale of the window (1 without a window).
std::pair<double, double> pixel_scale(const WindowState& w) {
  if (!w.handle) return {1.0, 1.0};
  auto [pw, ph] = w.handle->inner_size();
  auto [lw, lh] = w.handle->logical_size();
  // A window 2560 pixels wide with 1280 logical units gives 2. A logical size of 0 gives 1, which
  // avoids a division by zero.
  return {lw ? double(pw) / lw : 1.0, lh ? double(ph) / lh : 1.0};
}

// SDL numbers the middle button before the right one, while the binding index puts right at 1 and
// middle at 2, so the numbers are mapped and not just shifted.
std::uint8_t button_index(std::uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return 255;
  }
}

// The window layer's gamepad events go to the gamepad service in arrival order.
vi::PadEvent pad_event_of(const SDL_Event& ev) {
  using K = vi::PadEvent::Kind;
  vi::PadEvent p;
  switch (ev.type) {
    case SDL_JOYDEVICEADDED:
    // SDL lays out joystick and controller device events alike, so `cdevice` serves for both. Its
    // `which` is a device index when a pad is added but an instance id when one is removed.
    case SDL_CONTROLLERDEVICEADDED: p.kind = K::DeviceAdded, p.device = ev.cdevice.which; break;
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMOVED: p.kind = K::DeviceRemoved, p.device = ev.cdevice.which; break;
    case SDL_CONTROLLERAXISMOTION:
      p.kind = K::AxisMotion, p.device = ev.caxis.which, p.control = ev.caxis.axis, p.value = ev.caxis.value;
      break;
    default:
      // `dispatch` passes only gamepad events here, so what reaches the default is a button going
      // down or up.
      p.kind = ev.type == SDL_CONTROLLERBUTTONDOWN ? K::ButtonDown : K::ButtonUp;
      p.device = ev.cbutton.which, p.control = ev.cbutton.button;
      break;
  }
  return p;
}

void dispatch(Editor& e, EventLoop& loop, const SDL_Event& ev) {
  auto send = [&](const WindowEvent& w) { on_window_event(e, loop, w); };
  switch (ev.type) {
    case SDL_QUIT:
      send(we::CloseRequested{});
      break;
    case SDL_WINDOWEVENT:
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: {
          // The event's own numbers are in logical units, so the size is read back from the window
          // in physical pixels. Restoring is handled as well because minimising reported 0 by 0,
          // and the surface needs its real size again.
          if (e.window.handle) {
            auto [w, h] = e.window.handle->inner_size();
            send(we::Resized{w, h});
          } else if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            // The event carries signed numbers; clamping keeps a negative one from turning into a
            // huge unsigned size.
            send(we::Resized{static_cast<std::uint32_t>(std::max(ev.window.data1, 0)),
                             static_cast<std::uint32_t>(std::max(ev.window.data2, 0))});
          }
          break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
          // A minimised window has no client area.
          send(we::Resized{0, 0});
          break;
        case SDL_WINDOWEVENT_CLOSE:
          send(we::CloseRequested{});
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          send(we::Focused{true});
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          send(we::Focused{false});
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      std::string code = key_code_of_scancode(ev.key.keysym.scancode);
      // Every press sets the flag anew, so a known key also clears one left by an unknown key that
      // produced no text. Releases leave it alone.
      if (ev.type == SDL_KEYDOWN) loop.drop_next_text = code.empty();
      send(we::KeyboardInput{std::move(code), ev.type == SDL_KEYDOWN, std::nullopt});
      break;
    }
    case SDL_TEXTINPUT:
      // Text of a key that is not known is ignored with the key.
      if (!std::exchange(loop.drop_next_text, false)) send(we::TextTyped{ev.text.text});
      break;
    case SDL_MOUSEMOTION: {
      // SDL also reports touches as mouse events under this id. They are skipped here and for
      // buttons and the wheel, since fingers have their own events and would otherwise count
      // twice.
      if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
      auto [sx, sy] = pixel_scale(e.window);
      send(we::CursorMoved{ev.motion.x * sx, ev.motion.y * sy});
      // The relative motion is passed on unscaled, unlike the position: it measures how far the
      // device moved and not a place in the window.
      on_device_event(e.input, MouseMotion{double(ev.motion.xrel), double(ev.motion.yrel)});
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (ev.button.which == SDL_TOUCH_MOUSEID) break;
      send(we::MouseInput{button_index(ev.button.button), ev.type == SDL_MOUSEBUTTONDOWN});
      break;
    case SDL_MOUSEWHEEL:
      if (ev.wheel.which == SDL_TOUCH_MOUSEID) break;
      send(we::MouseWheel{false, ev.wheel.preciseX, ev.wheel.preciseY});
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      // Finger positions come normalised to the window; the record keeps physical pixels.
      double w = 1.0, h = 1.0;
      // A finger at 0.5 across a 1920 pixel wide window is recorded at 960. Without a window the
      // factors stay 1 and the position remains normalised.
      if (e.window.handle) {
        auto [pw, ph] = e.window.handle->inner_size();
        w = pw, h = ph;
      }
      using vi::TouchPhase;
      const TouchPhase phase = ev.type == SDL_FINGERDOWN     ? TouchPhase::Started
                               : ev.type == SDL_FINGERMOTION ? TouchPhase::Moved
                                                             : TouchPhase::Ended;
      vi::TouchForce force;
      force.kind = vi::TouchForce::Kind::Normalized;
      force.value = ev.tfinger.pressure;
      send(we::Touch{static_cast<std::uint64_t>(ev.tfinger.fingerId), phase, ev.tfinger.x * w, ev.tfinger.y * h,
                     force});
      break;
    }
    case SDL_JOYDEVICEADDED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION:
      // Pad events go straight to the pad queue and bypass the window event handlers.
      vi::queue_pad_event(e.pads, pad_event_of(ev));
      break;
    default:
      break;
  }
}
}  // namespace

// Never blocks. The exit flag is tested before each poll, so once a handler asks to exit no
// further event is taken off the queue.
void pump_events(Editor& e, EventLoop& loop) {
  SDL_Event ev;
  while (!loop.exiting() && SDL_PollEvent(&ev)) dispatch(e, loop, ev);
}

// The loop may be asleep in `SDL_WaitEvent`, where it cannot notice a stop signal. SDL allows
// pushing events from other threads, and the quit event both ends the wait and is handled as a
// close request.
void wake_for_stop() {
  SDL_Event ev{};
  ev.type = SDL_QUIT;
  (void)SDL_PushEvent(&ev);
}

namespace {
vexmora_core::Status run_frames(Editor& e, EventLoop& loop) {
  while (!loop.exiting()) {
    // A stop signal closes the game between frames, as a closed window does.
    if (app::stop_signalled()) break;
    // The request is taken before events are handled, so one made while they are handled survives
    // for the next pass.
    const bool redraw = e.window.handle && e.window.handle->take_redraw_request();
    if (!redraw) {
      // Nothing to draw: wait for the next event instead of spinning.
      SDL_Event ev;
      if (!SDL_WaitEvent(&ev)) return vexmora_core::fail(SDL_GetError());
      // Waiting has already removed this event from the queue, so it must be handled here or it
      // would be lost.
      dispatch(e, loop, ev);
    }
    pump_events(e, loop);
    // A close among the events just handled ends the loop before another frame is run.
    if (loop.exiting()) break;
    if (redraw) on_window_event(e, loop, we::RedrawRequested{});
  }
  return {};
}
}  // namespace

vexmora_core::Status run_event_loop(Editor& e, EventLoop& loop) {
  on_resumed(e, loop);
  // The result is kept and returned last, so the saving and the end of the session below also
  // happen when waiting for events failed or no window could be opened.
  vexmora_core::Status ran = run_frames(e, loop);
  // Terrain the player edited since its last background checkpoint, and
  // what the scripts saved since the last periodic flush, reach the save
  // slot before the game closes, however it closes (a closed window too).
  terrain::flush_terrain_to_save_slot(e);
  vexmora_script::flush_save_store(e.script);
  // However the game ends, a session it runs ends with it as a leave would:
  // a running match's replay is saved and the peers are told at once,
  // rather than finding out when the link times out.
  net::end_session(e, "the game closed");
  return ran;
}

}  // namespace vexmora_editor::window
