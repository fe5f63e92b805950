// Capped frames on the real clock: how late each frame starts against its
// deadline, and what the spin that makes it punctual costs, beside a plain
// sleep_until loop on the same deadlines (the anchor) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "frame/frame_pace.hpp"
#include "window/window.hpp"

using namespace vexmora_editor;
using Clock = std::chrono::steady_clock;

namespace {
// Both sides run this many frames, so the medians compare equally long samples; at a cap of 60
// that is about 10 s a side.
constexpr int kFrames = 600;
constexpr double kCap = 60.0;

// The system clock, noting when each wait's spin began.
class MeasuringClock final : public frame::FrameClock {
 public:
  std::shared_ptr<frame::FrameClock> real = frame::system_frame_clock();
  std::optional<Instant> spin_start;
  Instant now() override { return real->now(); }
  void sleep_for(std::chrono::nanoseconds d) override { real->sleep_for(d); }
  void spin_pause(Instant until) override {
    // One wait may call this many times, and only the first call after a reset sets the mark, so
    // the measured spin covers the whole run of pauses and not just the last one.
    if (!spin_start) spin_start = real->now();
    real->spin_pause(until);
  }
};

// Stands in for a real window with fixed answers and setters that do nothing, so pacing runs
// without a display.
class BenchWindow final : public window::Window {
 public:
  void* native_handle() const override { return nullptr; }
  std::uint32_t id() const override { return 1; }
  std::string title() const override { return {}; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {1, 1}; }
  std::pair<std::uint32_t, std::uint32_t> logical_size() const override { return {1, 1}; }
  vexmora_core::Status set_cursor_grab(window::CursorGrab) override { return {}; }
  void set_cursor_visible(bool) override {}
  vexmora_core::Status set_cursor_position(std::uint32_t, std::uint32_t) override { return {}; }
  void set_fullscreen(bool) override {}
};

// Takes its own copy because sorting reorders it. The input must not be empty; for an even count
// it returns the upper middle value, index 300 of 600.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}
double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The anchor: sleep until each deadline, nothing else.
std::vector<double> plain_sleep_lateness() {
  // 1e9 / 60 is 16,666,666.67, rounded to 16,666,667 ns.
  const auto period = std::chrono::nanoseconds(std::llround(1e9 / kCap));
  std::vector<double> late;
  auto deadline = Clock::now() + period;
  // Deadlines advance by the period from the previous deadline, not from the wake-up, so one late
  // frame does not shift those after it.
  for (int i = 0; i < kFrames; ++i, deadline += period) {
    std::this_thread::sleep_until(deadline);
    late.push_back(us(Clock::now() - deadline));
  }
  return late;
}

void paced_lateness(std::vector<double>& late, std::vector<double>& spin) {
  auto clock = std::make_shared<MeasuringClock>();
  BenchWindow window;
  frame::FrameState f;
  // The frame state and this function share one clock object, which is how the spin mark can be
  // reset and read between frames.
  f.clock = clock;
  f.playing = true;
  f.frame_cap = static_cast<float>(kCap);
  f.last_frame_time = f.clock_start = clock->now();
  frame::pace_frame(f, &window);  // the first capped frame only sets the schedule
  for (int i = 0; i < kFrames; ++i) {
    // Copied before the call, so that lateness is taken against the deadline this frame waited
    // for, whatever the call leaves in the field.
    const auto deadline = *f.next_frame_deadline;
    clock->spin_start.reset();
    frame::pace_frame(f, &window);
    late.push_back(us(*f.last_frame_time - deadline));
    // Microseconds become milliseconds here: a spin begun 1,500 us before the frame's start counts
    // as 1.5. A frame that never spun counts as 0 and stays in the mean.
    spin.push_back(clock->spin_start ? us(*f.last_frame_time - *clock->spin_start) / 1000.0 : 0.0);
  }
}
}  // namespace

static void BM_CappedFramesAgainstPlainSleep(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<double> plain = plain_sleep_lateness();
    std::vector<double> late, spin;
    paced_lateness(late, spin);
    const double paced_median = median(late), plain_median = median(plain);
    // Below 1 means paced frames start closer to their deadlines than plain sleeping does; a plain
    // median of zero or less gives 0 instead of a division.
    const double ratio = plain_median > 0 ? paced_median / plain_median : 0.0;
    state.counters["paced_median_late_us"] = paced_median;
    state.counters["plain_median_late_us"] = plain_median;
    state.counters["late_ratio"] = ratio;
    state.counters["mean_spin_ms"] = mean(spin);
    std::printf("capped at 60, %d frames: median lateness %.2f us paced, %.2f us plain sleep_until (ratio %.4f); "
                "mean spin %.3f ms\n",
                kFrames, paced_median, plain_median, ratio, mean(spin));
  }
}
// One iteration already holds 600 frames of each kind, about 20 s together, so the library is kept
// from repeating it to fill its minimum time.
BENCHMARK(BM_CappedFramesAgainstPlainSleep)->Iterations(1)->Unit(benchmark::kSecond);

