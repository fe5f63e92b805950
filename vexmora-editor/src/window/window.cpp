#include "window/window.hpp"

#include <SDL.h>

#include <cmath>
#include <cstdlib>

#include "app/stdio.hpp"

namespace vexmora_editor::window {

LoopOutput LoopOutput::process() { return LoopOutput{app::write_stdout, app::write_stderr}; }

namespace {
vexmora_core::Status sdl_status(int rc) {
  if (rc == 0) return {};
  return vexmora_core::fail(SDL_GetError());
}

class SdlWindow final : public Window {
 public:
  explicit SdlWindow(SDL_Window* w) : window_(w) {}
  ~SdlWindow() override { SDL_DestroyWindow(window_); }

  void* native_handle() const override { return window_; }
  std::uint32_t id() const override { return SDL_GetWindowID(window_); }
  std::string title() const override { return SDL_GetWindowTitle(window_); }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    return {static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
  }
  std::pair<std::uint32_t, std::uint32_t> logical_size() const override {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    return {static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
  }
  vexmora_core::Status set_cursor_grab(CursorGrab grab) override {
    switch (grab) {
      case CursorGrab::Locked:
        // Relative mode hides the cursor and keeps it in place.
        return sdl_status(SDL_SetRelativeMouseMode(SDL_TRUE));
      case CursorGrab::Confined:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_SetWindowMouseGrab(window_, SDL_TRUE);
        if (!SDL_GetWindowMouseGrab(window_)) return vexmora_core::fail("the window could not confine the cursor");
        return {};
      case CursorGrab::None:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_SetWindowMouseGrab(window_, SDL_FALSE);
        return {};
    }
    return {};
  }
  void set_cursor_visible(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
  vexmora_core::Status set_cursor_position(std::uint32_t x, std::uint32_t y) override {
    // The layer positions the cursor in logical units.
    auto [pw, ph] = inner_size();
    auto [lw, lh] = logical_size();
    const double sx = pw ? double(lw) / pw : 1.0, sy = ph ? double(lh) / ph : 1.0;
    SDL_WarpMouseInWindow(window_, static_cast<int>(std::lround(x * sx)), static_cast<int>(std::lround(y * sy)));
    return {};
  }
  void set_fullscreen(bool on) override { SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0); }
  std::optional<std::uint32_t> refresh_rate_mhz() const override {
    const int display = SDL_GetWindowDisplayIndex(window_);
    if (display < 0) return std::nullopt;
    return display_refresh_mhz(display);
  }
  std::optional<std::uint32_t> primary_refresh_rate_mhz() const override { return display_refresh_mhz(0); }

 private:
  // The layer reports whole hertz of the display's current mode; 0 means unknown.
  static std::optional<std::uint32_t> display_refresh_mhz(int display) {
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(mode.refresh_rate) * 1000u;
  }

  SDL_Window* window_;
};

class OffscreenWindow final : public Window {
 public:
  OffscreenWindow(std::string title, std::uint32_t width, std::uint32_t height)
      : title_(std::move(title)), width_(width), height_(height) {}
  void* native_handle() const override { return nullptr; }
  std::uint32_t id() const override { return 0; }
  std::string title() const override { return title_; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {width_, height_}; }
  std::pair<std::uint32_t, std::uint32_t> logical_size() const override { return {width_, height_}; }
  vexmora_core::Status set_cursor_grab(CursorGrab) override { return {}; }
  void set_cursor_visible(bool) override {}
  vexmora_core::Status set_cursor_position(std::uint32_t, std::uint32_t) override { return {}; }
  void set_fullscreen(bool) override {}

 private:
  std::string title_;
  std::uint32_t width_, height_;
};

std::uint32_t whole_pixels(double v) {
  return v >= 1.0 && v < 65536.0 ? static_cast<std::uint32_t>(std::lround(v)) : 1u;
}
}  // namespace

std::shared_ptr<Window> make_offscreen_window(const WindowSettings& s) {
  return std::make_shared<OffscreenWindow>(s.title, whole_pixels(s.logical_width), whole_pixels(s.logical_height));
}

vexmora_core::Result<std::unique_ptr<WindowSystem>> WindowSystem::start(bool allow_offscreen) {
  // SIGTERM and SIGINT are the player's own to answer (app/stop_signals).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Touches stay touches and the mouse stays the mouse: each is recorded on its own.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  // A window losing focus in fullscreen stays where it is.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  const bool driver_chosen = chosen && *chosen;
  auto set = [](const char* name) { return std::getenv(name) && *std::getenv(name); };
  // Without a window the video system is not started at all: frames go
  // straight to a texture, and nothing is presented that nobody would see.
  auto windowless = [](std::string why) -> vexmora_core::Result<std::unique_ptr<WindowSystem>> {
    if (SDL_Init(SDL_INIT_EVENTS) != 0) return vexmora_core::fail(why + SDL_GetError());
    std::unique_ptr<WindowSystem> system(new WindowSystem());
    system->windowless_ = true;
    return system;
  };
  // With no display to reach, go straight on without a window: probing the
  // display drivers would only fail (noisily).
  if (allow_offscreen && !driver_chosen && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) return windowless("");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::string why = SDL_GetError();
    if (!allow_offscreen || driver_chosen) return vexmora_core::fail(why);
    return windowless(why + "; without a window: ");
  }
  // Without a display the layer may settle on a driver whose windows nobody
  // sees; a game played there could never be looked at or closed.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (!allow_offscreen && !driver_chosen && (driver == "offscreen" || driver == "dummy")) {
    SDL_Quit();
    return vexmora_core::fail("no display to open a window on (the window layer could only start its \"" + driver +
                              "\" driver) \u2014 set DISPLAY or WAYLAND_DISPLAY, or pass --shot PATH to write one "
                              "frame without a display");
  }
  // The GL library stays loaded from here to the end: without this it would be
  // unloaded with every window and loaded again with the next, and what the
  // driver keeps could no longer be told apart from the player's own memory.
  (void)SDL_GL_LoadLibrary(nullptr);
  return std::unique_ptr<WindowSystem>(new WindowSystem());
}

// The window layer is not shut down: its windows are closed by then, and
// shutting it down would unload the GL driver while the driver still holds
// memory of its own, which the process's exit releases anyway.
WindowSystem::~WindowSystem() = default;

std::string WindowSystem::driver() const {
  if (windowless_) return "";
  const char* d = SDL_GetCurrentVideoDriver();
  return d ? d : "";
}

EventLoop::WindowFactory WindowSystem::window_factory() const {
  if (windowless_)
    return [](const WindowSettings& s) -> vexmora_core::Result<std::shared_ptr<Window>> {
      return make_offscreen_window(s);
    };
  return [](const WindowSettings& s) -> vexmora_core::Result<std::shared_ptr<Window>> {
    SDL_Window* w = SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     static_cast<int>(std::lround(s.logical_width)),
                                     static_cast<int>(std::lround(s.logical_height)),
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w) return vexmora_core::fail(SDL_GetError());
    return std::shared_ptr<Window>(std::make_shared<SdlWindow>(w));
  };
}

}  // namespace vexmora_editor::window
