#pragma once
// The player's one window and the event loop of the window layer (SDL2),
// behind types that keep SDL out of every other header.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vexmora_core/result.hpp"

namespace vexmora_editor::window {

enum class CursorGrab : std::uint8_t { None, Confined, Locked };

/// What a new window is made with; everything else is the layer's default.
struct WindowSettings {
  std::string title;
  double logical_width = 1280.0;
  double logical_height = 720.0;
};

class Window {
 public:
  virtual ~Window() = default;
  /// The platform window (an `SDL_Window*`), or null for a window without one.
  virtual void* native_handle() const = 0;
  virtual std::uint32_t id() const = 0;
  virtual std::string title() const = 0;
  /// The client area in physical pixels.
  virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
  /// The client area in the layer's logical units.
  virtual std::pair<std::uint32_t, std::uint32_t> logical_size() const = 0;
  virtual vexmora_core::Status set_cursor_grab(CursorGrab grab) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  virtual vexmora_core::Status set_cursor_position(std::uint32_t x, std::uint32_t y) = 0;
  /// Borderless fullscreen on the window's monitor, or windowed.
  virtual void set_fullscreen(bool on) = 0;
  /// The refresh rate, in millihertz, of the display the window is on, and of
  /// the primary display; none when the layer cannot tell.
  virtual std::optional<std::uint32_t> refresh_rate_mhz() const { return std::nullopt; }
  virtual std::optional<std::uint32_t> primary_refresh_rate_mhz() const { return std::nullopt; }

  void request_redraw() { redraw_requested_ = true; }
  /// True once per request: the loop takes the request when it runs the redraw.
  bool take_redraw_request() { return std::exchange(redraw_requested_, false); }
  bool redraw_requested() const { return redraw_requested_; }

 private:
  bool redraw_requested_ = false;
};

/// Where the loop's handlers write their result lines.
struct LoopOutput {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  static LoopOutput process();
};

/// The event loop the handlers are given: it creates the window and can be
/// asked to exit, which ends it after the current event.
class EventLoop {
 public:
  using WindowFactory = std::function<vexmora_core::Result<std::shared_ptr<Window>>(const WindowSettings&)>;

  explicit EventLoop(WindowFactory factory, LoopOutput output = LoopOutput::process())
      : factory_(std::move(factory)), output(std::move(output)) {}

  vexmora_core::Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) const {
    return factory_(settings);
  }
  void exit() { exiting_ = true; }
  bool exiting() const { return exiting_; }

 private:
  WindowFactory factory_;
  bool exiting_ = false;

 public:
  LoopOutput output;
  /// Set by a press of a key the player does not know: the window layer
  /// delivers typed text apart from its key, and that key's text is dropped
  /// with it.
  bool drop_next_text = false;
};

/// The window layer's video and event systems, started once per process on
/// the main thread. `allow_offscreen`: when no display can be reached and no
/// video driver was chosen through SDL_VIDEODRIVER, go on without a window
/// (for pictures taken without a display): only the event system starts, and
/// the windows made are offscreen ones whose frames are drawn straight into a
/// texture on a display-less GPU context.
class WindowSystem {
 public:
  static vexmora_core::Result<std::unique_ptr<WindowSystem>> start(bool allow_offscreen);
  ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;
  /// The video driver in use ("x11", "wayland", "offscreen" ...); empty when
  /// the system runs without a window.
  std::string driver() const;
  /// True when the windows made are offscreen ones.
  bool windowless() const { return windowless_; }
  /// Makes SDL windows, or offscreen windows when the system runs without one.
  EventLoop::WindowFactory window_factory() const;

 private:
  WindowSystem() = default;
  bool windowless_ = false;
};

/// A window with no platform window behind it (`native_handle` is null): a
/// fixed client area of the settings' size in physical pixels, no cursor, no
/// display. The GPU context made on it draws into an offscreen surface.
std::shared_ptr<Window> make_offscreen_window(const WindowSettings& settings);

}  // namespace vexmora_editor::window
