/*
 * Turns SDL's event queue into the editor's window events, input records and frames.
 * run_event_loop opens the window, then alternates between draining events and drawing; dispatch
 * translates SDL events, on_window_event routes the results through Handler, and input ends in the
 * record_ functions. Drawing sustains itself, because on_redraw asks for the next redraw as it
 * finishes. Mouse lock is state shared by several handlers: Escape or lost focus suspends it, a
 * mouse press resumes it, and on_redraw applies the outcome after each frame. The window must
 * exist before the GPU device, which is created from it.
 */
#include "vexmora_editor/window_loop.hpp"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "vexmora_editor/frame.hpp"
#include "vexmora_editor/lib.hpp"
#include "vexmora_editor/version.hpp"

namespace vexmora_editor {
namespace we = window_event;

// Names follow the physical key position, not the character the layout produces. Keys without a
// regular pattern go through the switch; letters, digits and function keys are computed from their
// offset in SDL's scancode runs.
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
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
    return std::string("Key") + static_cast<char>('A' + (scancode - SDL_SCANCODE_A));
  // SDL orders the digit row 1 to 9 and then 0, so 0 can't share this arithmetic. The key 3 lies
  // two past SDL_SCANCODE_1 and gives 1 + 2, "Digit3".
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
    return "Digit" + std::to_string(1 + scancode - SDL_SCANCODE_1);
  if (scancode == SDL_SCANCODE_0) return "Digit0";
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return "F" + std::to_string(1 + scancode - SDL_SCANCODE_F1);
  // F13 to F24 form a second run that doesn't follow on from F12, so it needs its own base: F15
  // gives 13 + 2.
  if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24)
    return "F" + std::to_string(13 + scancode - SDL_SCANCODE_F13);
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
    return "Numpad" + std::to_string(1 + scancode - SDL_SCANCODE_KP_1);
  // An empty name marks an unknown key: on_key ignores it, and dispatch uses it to discard the
  // text that key types.
  return {};
}

// Returns whether the caller has to keep the cursor centred itself. That is the case when a true
// lock is refused and the cursor is merely confined; with a real lock, or with the lock released,
// the result is false.
bool apply_mouse_lock(Window& window, bool lock) {
  if (lock) {
    window.set_cursor_visible(false);
    if (window.set_cursor_grab(CursorGrab::Locked)) return false;
    (void)window.set_cursor_grab(CursorGrab::Confined);
    return true;
  }
  (void)window.set_cursor_grab(CursorGrab::None);
  // Undoes the hiding done on the lock path, so both grab and visibility must change together.
  window.set_cursor_visible(true);
  return false;
}

void set_window_fullscreen(Window& window, bool on) { window.set_fullscreen(on); }

void on_resumed(Editor& e, EventLoop& loop) {
  // An existing window makes a repeated call do nothing, which keeps the clocks and the GPU device
  // from being reset.
  if (e.window) return;
  WindowSettings settings;
  settings.title = e.game_title;
  settings.logical_width = 1280.0;
  settings.logical_height = 720.0;
  auto window = loop.create_window(settings);
  if (!window) {
    loop.output.err("could not open a window: " + window.error().message + "\n");
    // Ends the loop before it starts: run_event_loop tests exiting() right after this call, so no
    // frame runs without a window.
    loop.exit();
    return;
  }
  e.window = std::move(*window);
  e.gpu = create_gpu_device(*e.window);
  const char* timing = std::getenv("VEXMORA_GPU_TIMING");
  e.gpu_timing = timing != nullptr && is_utf8(timing);
  const auto now = std::chrono::steady_clock::now();
  // Both clocks start from the same reading, taken after the window and device are made, so their
  // setup time doesn't count towards the first frame.
  e.last_frame_time = now;
  e.clock_start = now;
  // Play starts as soon as the project is open.
  e.playing = true;
  e.window->request_redraw();
}

namespace {
void toggle_fullscreen(Editor& e) {
  // The flag flips even without a window; the window call is what gets skipped.
  e.fullscreen = !e.fullscreen;
  if (e.window) set_window_fullscreen(*e.window, e.fullscreen);
}

void on_key(Editor& e, const we::KeyboardInput& k) {
  if (k.code.empty()) return;
  if (!k.pressed) {
    record_key_release(e, k.code);
    return;
  }
  // Shortcuts act before the press is recorded and don't consume it, so Alt+Enter still reaches
  // record_key_press as "Enter". Alt is found in the held names from its own earlier press.
  if (k.code == "Enter" && e.held_key_names.contains("alt")) toggle_fullscreen(e);
  if (k.code == "F11") toggle_fullscreen(e);
  // Escape frees the cursor at once rather than at the next redraw. The suspended flag stops
  // on_redraw from taking the lock again, and clearing cursor_recentre ends the manual centring.
  if (k.code == "Escape" && !e.mouse_lock_suspended) {
    e.mouse_lock_suspended = true;
    if (e.window) {
      (void)e.window->set_cursor_grab(CursorGrab::None);
      e.window->set_cursor_visible(true);
      e.cursor_recentre = false;
    }
  }
  std::optional<std::string_view> text;
  if (k.text) text = *k.text;
  record_key_press(e, k.code, text);
}

void on_mouse_button(Editor& e, const we::MouseInput& m) {
  // Drops indexes beyond the tracked buttons, since the index is passed on to record_mouse_button
  // as it stands.
  if (m.button >= vexmora_input::MOUSE_BUTTON_COUNT) return;
  // A press ends the suspension; a release doesn't. The same press is still recorded below, so the
  // click that resumes the lock also counts as input.
  if (m.pressed && e.mouse_lock_suspended) {
    e.mouse_lock_suspended = false;
    if (e.window) e.cursor_recentre = apply_mouse_lock(*e.window, e.mouse_lock_wanted);
    // A position remembered from the free cursor has no meaning once the lock is back.
    if (e.mouse_lock_wanted) e.cursor_position.reset();
  }
  record_mouse_button(e, m.button, m.pressed);
}

void on_redraw(Editor& e, EventLoop& loop) {
  const std::uint32_t n = ++e.frame_counter;
  // Uses >= rather than ==, so a shot_frame of 0 still triggers on the first frame counted.
  const bool shot = e.shot_path.has_value() && n >= e.shot_frame;
  const char* dump = std::getenv("VEXMORA_FRAME_DUMP");
  // A capture is requested just for a dump or a shot; on the shot frame the shot takes precedence
  // and no dump is started.
  std::optional<FrameCapture> capture = run_frame(e, dump != nullptr || shot);
  if (dump && capture && !shot) start_frame_dump(dump, n, std::move(*capture));
  if (shot) {
    if (write_shot(*e.shot_path, capture, n, loop.output.out, loop.output.err) != 0) e.exit_code = 1;
    loop.exit();
  } else if (e.window) {
    const bool wanted = e.mouse_lock_wanted && !e.mouse_lock_suspended;
    // Applies the lock on each frame that wants it and once more on the frame after it stops. For
    // wanted values true, true, false, false it runs on the first three, and the third run
    // releases the cursor.
    if (wanted || e.mouse_lock_last_wanted) {
      e.mouse_lock_last_wanted = wanted;
      const bool r = apply_mouse_lock(*e.window, wanted);
      e.mouse_lock_last_result = r;
      e.cursor_recentre = r;
      // With the cursor merely confined, it is moved back to the middle so that it can't get stuck
      // at an edge.
      if (wanted && r) {
        auto [w, h] = e.window->inner_size();
        (void)e.window->set_cursor_position(w / 2, h / 2);
      }
    }
  }
  if (e.quit_requested) loop.exit();
  // Requests the next frame, which keeps run_event_loop drawing instead of blocking in
  // SDL_WaitEvent.
  if (e.window) e.window->request_redraw();
}

// Visitor for WindowEvent, with one overload per event type; a new alternative in the variant
// needs an overload here for std::visit to compile. It holds references and lives just for one
// visit.
struct Handler {
  Editor& e;
  EventLoop& loop;
  void operator()(const we::Resized& r) const {
    if (e.gpu) resize_surface(*e.gpu, r.width, r.height);
  }
  void operator()(const we::CloseRequested&) const { loop.exit(); }
  void operator()(const we::Focused& f) const {
    // Gaining focus changes nothing: a lock suspended by losing it stays suspended until a mouse
    // press, so clicking back into the window is what takes the cursor.
    if (f.focused || e.mouse_lock_suspended) return;
    e.mouse_lock_suspended = true;
    if (e.window) e.cursor_recentre = apply_mouse_lock(*e.window, false);
  }
  void operator()(const we::KeyboardInput& k) const { on_key(e, k); }
  void operator()(const we::TextTyped& t) const { record_typed_text(e, t.text); }
  void operator()(const we::CursorMoved& c) const { record_cursor_move(e, c.x, c.y); }
  void operator()(const we::MouseWheel& w) const {
    if (w.pixel_delta)
      record_wheel_pixels(e, w.x, w.y);
    else
      record_wheel_lines(e, static_cast<float>(w.x), static_cast<float>(w.y));
  }
  void operator()(const we::MouseInput& m) const { on_mouse_button(e, m); }
  void operator()(const we::Touch& t) const { record_touch(e, t.id, t.phase, t.x, t.y, t.force); }
  void operator()(const we::RedrawRequested&) const { on_redraw(e, loop); }
};
}  // namespace

void on_window_event(Editor& e, EventLoop& loop, const WindowEvent& event) { std::visit(Handler{e, loop}, event); }

void on_device_event(Editor& e, const DeviceEvent& event) {
  // Adds up relative motion across events, so several small moves between two frames aren't lost.
  if (const auto* m = std::get_if<MouseMotion>(&event)) {
    e.raw_mouse_motion.x += static_cast<float>(m->dx);
    e.raw_mouse_motion.y += static_cast<float>(m->dy);
  }
}

namespace {
// Logical-to-physical scale of the window (1 without a window).
std::pair<double, double> pixel_scale(const Editor& e) {
  if (!e.window) return {1.0, 1.0};
  auto [pw, ph] = e.window->inner_size();
  auto [lw, lh] = e.window->logical_size();
  // A window 1280 logical and 2560 physical units wide gives 2.0. A logical size of zero falls
  // back to 1.0 to avoid dividing by it.
  return {lw ? double(pw) / lw : 1.0, lh ? double(ph) / lh : 1.0};
}

// SDL numbers the buttons left, middle, right, while the editor puts right at 1 and middle at 2,
// so subtracting one wouldn't do. 255 marks a button that has no index.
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
          // The size is read from the window in the same units as the other inner_size() uses.
          // Restoring needs this event too, because minimising reported a size of 0 by 0.
          if (e.window) {
            auto [w, h] = e.window->inner_size();
            send(we::Resized{w, h});
          } else if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            // Negative sizes are raised to 0 first, since the cast to unsigned would turn them
            // into huge ones.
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
          // SDL also posts SDL_QUIT when the last window closes, so either event may be the one
          // that ends the loop.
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
      // SDL sends the key press before its text, so the flag is ready when SDL_TEXTINPUT arrives.
      // A known key clears a flag left by an unknown key that typed nothing. It must be set before
      // code is moved away below.
      if (ev.type == SDL_KEYDOWN) loop.drop_next_text = code.empty();
      send(we::KeyboardInput{std::move(code), ev.type == SDL_KEYDOWN, std::nullopt});
      break;
    }
    case SDL_TEXTINPUT:
      // Text of a key that is not known is ignored with the key.
      if (!std::exchange(loop.drop_next_text, false)) send(we::TextTyped{ev.text.text});
      break;
    case SDL_MOUSEMOTION: {
      // SDL can mirror touches as mouse events; skipping those keeps a finger from being recorded
      // as both touch and mouse. The button and wheel cases do the same.
      if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
      auto [sx, sy] = pixel_scale(e);
      send(we::CursorMoved{ev.motion.x * sx, ev.motion.y * sy});
      // Relative motion is passed on unscaled, unlike the position above, which is converted to
      // physical pixels.
      on_device_event(e, MouseMotion{double(ev.motion.xrel), double(ev.motion.yrel)});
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
      if (e.window) {
        auto [pw, ph] = e.window->inner_size();
        w = pw, h = ph;
      }
      const TouchPhase phase = ev.type == SDL_FINGERDOWN     ? TouchPhase::Started
                               : ev.type == SDL_FINGERMOTION ? TouchPhase::Moved
                                                             : TouchPhase::Ended;
      TouchForce force;
      force.kind = TouchForce::Kind::Normalized;
      force.value = ev.tfinger.pressure;
      // With a window 2560 pixels wide, a finger at 0.5 lands at 1280. Without a window both
      // factors are 1 and the normalised position passes through.
      send(we::Touch{static_cast<std::uint64_t>(ev.tfinger.fingerId), phase, ev.tfinger.x * w, ev.tfinger.y * h,
                     force});
      break;
    }
    default:
      break;
  }
}
}  // namespace

// Exit is tested before polling, so once an event ends the loop the remaining ones stay queued.
void pump_events(Editor& e, EventLoop& loop) {
  SDL_Event ev;
  while (!loop.exiting() && SDL_PollEvent(&ev)) dispatch(e, loop, ev);
}

vexmora_core::Status run_event_loop(Editor& e, EventLoop& loop) {
  on_resumed(e, loop);
  while (!loop.exiting()) {
    // The request is taken once and kept in a local, because the queue is drained before the frame
    // is drawn; the frame then sees the latest input.
    const bool redraw = e.window && e.window->take_redraw_request();
    if (!redraw) {
      // Nothing to draw: wait for the next event instead of spinning.
      SDL_Event ev;
      if (!SDL_WaitEvent(&ev)) return vexmora_core::fail(SDL_GetError());
      dispatch(e, loop, ev);
    }
    pump_events(e, loop);
    // An event just handled may have ended the loop, in which case no further frame is drawn.
    if (loop.exiting()) break;
    if (redraw) on_window_event(e, loop, we::RedrawRequested{});
  }
  return {};
}

}  // namespace vexmora_editor
