/*
 * Paces and measures frames in two calls that must run in order. `pace_frame` waits for the
 * frame's slot, reads the clock, refreshes the display period and returns the snapped delta time;
 * `update_frame_figures` then derives the averages and clamped values from that delta and from the
 * `last_frame_time` just stored. What carries over between frames, such as the deadline, the
 * residual and the query countdown, lives in `FrameState`.
 */
#include "frame/frame_pace.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "window/window.hpp"

namespace vexmora_editor::frame {
using std::chrono::nanoseconds;

FrameState::FrameState() : clock(system_frame_clock()) {}
FrameState::~FrameState() = default;

namespace {
class SystemClock final : public FrameClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(nanoseconds d) override { std::this_thread::sleep_for(d); }
  void spin_pause(Instant) override {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
  }
};

// Gives 0 for a reversed pair instead of a negative time. The sum is formed in double and narrowed
// once at the end.
float seconds_between(FrameClock::Instant from, FrameClock::Instant to) {
  if (to < from) return 0.0f;
  const auto d = to - from;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto ns = std::chrono::duration_cast<nanoseconds>(d - whole);
  return static_cast<float>(static_cast<double>(whole.count()) + static_cast<double>(ns.count()) / 1e9);
}

// Millihertz to seconds per refresh: 60000 gives 1000 / 60000, about 0.01667.
float period_of(std::uint32_t millihertz) { return 1000.0f / static_cast<float>(millihertz); }

void refresh_period_query(FrameState& f, const window::Window* window) {
  // The countdown starts at 0, so the first call queries and then one in every 60 does. Resetting
  // it here also keeps the decrement below from wrapping under zero.
  if (f.refresh_query_countdown == 0) {
    f.refresh_query_countdown = 60;
    if (window) {
      if (auto mhz = window->refresh_rate_mhz(); mhz && *mhz != 0) {
        // The primary display is asked only while no period is known, so a failed reading does not
        // replace an earlier good one.
        f.refresh_period = period_of(*mhz);
      } else if (f.refresh_period <= 0.0f) {
        auto primary = window->primary_refresh_rate_mhz();
        f.refresh_period = primary && *primary != 0 ? period_of(*primary) : 0.0f;
      }
    }
  }
  --f.refresh_query_countdown;
}
}  // namespace

std::shared_ptr<FrameClock> system_frame_clock() {
  static const std::shared_ptr<FrameClock> clock = std::make_shared<SystemClock>();
  return clock;
}

float snap_delta(float dt, float period, float& residual) {
  // Written as negated tests so that NaN also leaves here, with the residual untouched.
  if (!(dt > 0.0f) || !(period > 0.0f)) return dt;
  const float n = std::round(dt / period);
  const float snapped = n * period;
  const float diff = dt - snapped;
  if (n >= 1.0f && std::fabs(diff) <= 0.12f * period) {
    // With a period of 16.667 ms and a delta of 17.2 ms, n is 1 and the error 0.533 ms: 0.25 ms is
    // added to the snapped time and 0.283 ms stays in the residual for later frames, so the total
    // time is kept.
    const float acc = diff + residual;
    const float c = std::clamp(acc, -0.00025f, 0.00025f);
    residual = acc - c;
    return snapped + c;
  }
  residual = std::clamp(residual, -period, period);
  return dt;
}

float pace_frame(FrameState& f, const window::Window* window) {
  FrameClock& clock = *f.clock;
  if (f.playing && f.frame_cap > 0.0f && window) {
    const auto period = nanoseconds(std::llround(1e9 / static_cast<double>(f.frame_cap)));
    const auto now = clock.now();
    // Less than a period late keeps the schedule, so the frames after a slow
    // one catch up; later than that starts it again from now.
    auto target = now;
    if (f.next_frame_deadline && now < *f.next_frame_deadline + period) target = *f.next_frame_deadline;
    if (target > now) {
      const auto remaining = target - now;
      // A wait of 10 ms sleeps for 9 ms and spins through the rest.
      if (remaining > kSleepThreshold) clock.sleep_for(remaining - kSpinMargin);
      while (clock.now() < target) clock.spin_pause(target);
    }
    // Counted from the slot, not from the moment the wait ended, so small overshoots do not add
    // up.
    f.next_frame_deadline = target + period;
  } else {
    f.next_frame_deadline.reset();
  }

  // Read after the wait, so the delta time includes it.
  const auto now2 = clock.now();
  float dt = f.last_frame_time ? seconds_between(*f.last_frame_time, now2) : 0.0f;
  f.last_frame_time = now2;

  refresh_period_query(f, window);
  dt = snap_delta(dt, f.refresh_period, f.snap_residual);

  f.play_dt = dt;
  return dt;
}

void update_frame_figures(FrameState& f, float dt) {
  f.clock_seconds = f.clock_start && f.last_frame_time ? seconds_between(*f.clock_start, *f.last_frame_time) : 0.0f;
  // A zero delta, as on the first frame, leaves the average alone. The first positive one seeds
  // it; after that an average of 16 ms and a frame of 26 ms give 17 ms.
  if (dt > 0.0f) {
    const float ms = dt * 1000.0f;
    f.frame_ms_avg = f.frame_ms_avg > 0.0f ? f.frame_ms_avg * 0.9f + ms * 0.1f : ms;
  }
  f.frame_dt = f.ui_dt = std::min(dt, 0.25f);
}

}  // namespace vexmora_editor::frame
