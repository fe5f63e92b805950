#pragma once
// The real frame without a GPU: a clock whose waits end exactly on target, a
// window with a display refresh rate, a physics world whose steps cost what
// the test says, and Play on. Shared by the frame tests and the
// `editor_harness frame` command, which reads the same commands from stdin.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "app/editor.hpp"
#include "frame/frame_pace.hpp"
#include "frame/play_step.hpp"
#include "window/window_loop.hpp"

namespace vexmora_editor::test_support {

/// Reads and waits without time passing on its own: sleeps advance it by
/// exactly their length, a spin turn jumps to what the spin waits for.
class FakeClock final : public frame::FrameClock {
 public:
  Instant t{std::chrono::seconds(1000)};
  std::chrono::nanoseconds slept{0};
  std::uint64_t spins = 0;
  Instant now() override { return t; }
  void sleep_for(std::chrono::nanoseconds d) override {
    t += d;
    slept += d;
  }
  void spin_pause(Instant until) override {
    ++spins;
    if (t < until) t = until;
  }
  void advance(std::chrono::nanoseconds d) { t += d; }
};

/// A window nobody sees, on a display of the given refresh rate.
class RefreshWindow final : public window::Window {
 public:
  std::optional<std::uint32_t> refresh_mhz, primary_mhz;
  std::pair<std::uint32_t, std::uint32_t> size{640, 360};
  void* native_handle() const override { return nullptr; }
  std::uint32_t id() const override { return 1; }
  std::string title() const override { return "harness"; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return size; }
  std::pair<std::uint32_t, std::uint32_t> logical_size() const override { return size; }
  vexmora_core::Status set_cursor_grab(window::CursorGrab) override { return {}; }
  void set_cursor_visible(bool) override {}
  vexmora_core::Status set_cursor_position(std::uint32_t, std::uint32_t) override { return {}; }
  void set_fullscreen(bool) override {}
  std::optional<std::uint32_t> refresh_rate_mhz() const override { return refresh_mhz; }
  std::optional<std::uint32_t> primary_refresh_rate_mhz() const override { return primary_mhz; }
};

/// Each step costs `cost` of the fake clock.
class CostlyPhysics final : public world::PhysicsWorld {
 public:
  explicit CostlyPhysics(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}
  std::chrono::nanoseconds cost{0};
  std::uint64_t steps = 0;
  float last_alpha = -1.0f;
  void step(float, std::optional<vexmora_core::math::DVec3>) override {
    ++steps;
    clock_->advance(cost);
  }
  void write_interpolated_poses(vexmora_core::ecs::World&, float alpha) override { last_alpha = alpha; }

 private:
  std::shared_ptr<FakeClock> clock_;
};

inline std::chrono::nanoseconds from_ms(double ms) {
  return std::chrono::nanoseconds(std::llround(ms * 1e6));
}

class FrameHarness {
 public:
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RefreshWindow> window = std::make_shared<RefreshWindow>();
  app::Editor editor{app::EditorInit{}};
  window::EventLoop loop{[](const window::WindowSettings&) -> vexmora_core::Result<std::shared_ptr<window::Window>> {
                           return vexmora_core::fail("the harness has its window");
                         },
                         window::LoopOutput{[](std::string_view) {}, [](std::string_view) {}}};
  CostlyPhysics* physics = nullptr;

  FrameHarness() {
    editor.app.console.echo = false;
    editor.frame.clock = clock;
    editor.window.handle = window;
    // What the first resume does once the window is open.
    editor.frame.last_frame_time = editor.frame.clock_start = clock->now();
    frame::start_play(editor);
    auto costly = std::make_unique<CostlyPhysics>(clock);
    physics = costly.get();
    editor.world.physics = std::move(costly);
  }

  /// `ms` of work, then one redraw; the frame's line and its new console entries.
  std::string frame(double ms) {
    clock->advance(from_ms(ms));
    window::on_window_event(editor, loop, window::event::RedrawRequested{});
    const frame::FrameState& f = editor.frame;
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(*f.last_frame_time - *f.clock_start).count();
    char line[256];
    std::snprintf(line, sizeof line,
                  "frame %u at %lld dt %.7f frame_dt %.7f residual %.7f ticks %u acc %.9f overloaded %d\n",
                  f.frame_counter, static_cast<long long>(at), double(f.play_dt), double(f.frame_dt),
                  double(f.snap_residual), f.ticks_last_frame, double(f.tick_accumulator),
                  f.overload.active ? 1 : 0);
    std::string out = line;
    const auto& entries = editor.app.console.entries();
    for (; seen_ < entries.size(); ++seen_)
      out += "console " + std::to_string(vexmora_core::log::level_number(entries[seen_].level)) + " " + entries[seen_].text + "\n";
    return out;
  }

  /// One command line; the frame lines it produced, or an error text.
  std::string command(const std::string& text, std::string& error) {
    std::istringstream in(text);
    std::string word;
    if (!(in >> word)) return {};
    double value = 0;
    if (!(in >> value) || !std::isfinite(value) || value < 0) {
      error = "expected a number that is not negative after \"" + word + "\": " + text;
      return {};
    }
    if (word == "refresh") {
      // Read by the frame clock on the first frame and every 60th after.
      window->refresh_mhz = static_cast<std::uint32_t>(value);
    } else if (word == "cap") {
      editor.frame.frame_cap = static_cast<float>(value);
    } else if (word == "tickcost") {
      physics->cost = from_ms(value);
    } else if (word == "step") {
      editor.frame.paused = true;
      editor.frame.queued_steps += static_cast<std::uint32_t>(value);
    } else if (word == "frame") {
      return frame(value);
    } else {
      error = "unknown command \"" + word + "\" (refresh, cap, tickcost, step, frame)";
    }
    return {};
  }

  /// Runs every line of `in`, frame lines to `out`, errors to `err`.
  void run(std::istream& in, std::ostream& out, std::ostream& err) {
    std::string line;
    while (std::getline(in, line)) {
      std::string error;
      out << command(line, error);
      if (!error.empty()) err << "editor_frame_harness: " << error << "\n";
    }
  }

 private:
  std::size_t seen_ = 0;
};

}  // namespace vexmora_editor::test_support
