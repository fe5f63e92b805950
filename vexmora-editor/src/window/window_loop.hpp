#pragma once
// The window loop's handlers: the first resume opens the window and the GPU
// context, window events update the record and record input, and every redraw
// runs one frame and asks for the next.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vexmora_core/result.hpp"
#include "vexmora_input/input_state.hpp"
#include "window/window.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::window {

namespace event {
/// New client area in physical pixels.
struct Resized {
  std::uint32_t width = 0, height = 0;
};
struct CloseRequested {};
struct Focused {
  bool focused = false;
};
/// A key by its physical code (a W3C UI Events `code` value, empty for a key
/// the window layer does not know); auto-repeats are presses too.
struct KeyboardInput {
  std::string code;
  bool pressed = false;
  std::optional<std::string> text;
};
/// Text typed apart from its key, as the window layer delivers it.
struct TextTyped {
  std::string text;
};
struct CursorMoved {
  double x = 0, y = 0;  ///< physical pixels from the top left
};
struct MouseWheel {
  bool pixel_delta = false;  ///< lines otherwise
  double x = 0, y = 0;
};
/// A mouse button by its binding index (Left 0, Right 1, Middle 2, Back 3,
/// Forward 4); other buttons carry 255.
struct MouseInput {
  std::uint8_t button = 0;
  bool pressed = false;
};
struct Touch {
  std::uint64_t id = 0;
  vexmora_input::TouchPhase phase = vexmora_input::TouchPhase::Started;
  double x = 0, y = 0;
  std::optional<vexmora_input::TouchForce> force;
};
struct RedrawRequested {};
}  // namespace event

using WindowEvent =
    std::variant<event::Resized, event::CloseRequested, event::Focused, event::KeyboardInput, event::TextTyped,
                 event::CursorMoved, event::MouseWheel, event::MouseInput, event::Touch, event::RedrawRequested>;

/// Raw mouse motion of the pointing device.
struct MouseMotion {
  double dx = 0, dy = 0;
};
using DeviceEvent = std::variant<MouseMotion>;

/// Wakes the loop from any thread to close it, as a closed window does.
void wake_for_stop();

/// The first resume: window, GPU context, frame clock, Play, first redraw.
/// Later resumes do nothing.
void on_resumed(app::Editor& editor, EventLoop& loop);
void on_window_event(app::Editor& editor, EventLoop& loop, const WindowEvent& event);
void on_device_event(vexmora_input::InputState& input, const DeviceEvent& event);

/// Locks (or frees) the mouse; true when the lock fell back to confining the
/// cursor, which then has to be put back at the window centre every frame.
bool apply_mouse_lock(Window& window, bool lock);
void set_window_fullscreen(Window& window, bool on);

/// Takes every pending event of the window layer and hands it to the
/// handlers, until none is left or the loop is asked to exit.
void pump_events(app::Editor& editor, EventLoop& loop);

/// Runs the loop until a handler asks it to exit: the first resume, then
/// events, with a redraw whenever one was requested.
vexmora_core::Status run_event_loop(app::Editor& editor, EventLoop& loop);

/// The physical key code of an SDL scancode; empty for one the player does
/// not know.
std::string key_code_of_scancode(int scancode);

}  // namespace vexmora_editor::window
