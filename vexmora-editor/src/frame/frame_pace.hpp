#pragma once
// The frame clock: holds the frame rate to the cap a script asked for,
// measures the frame's delta time, keeps the display's refresh period up to
// date and snaps the delta time to whole refreshes, so that animation does
// not jitter with the scheduler's noise.
#include <chrono>
#include <memory>

#include "frame/frame_state.hpp"

namespace vexmora_editor::window {
class Window;
}

namespace vexmora_editor::frame {

/// Where the frame clock reads the time and waits.
class FrameClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~FrameClock() = default;
  /// A monotonic reading with nanosecond resolution.
  virtual Instant now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  /// One turn of the wait's spin: a processor pause hint. `until` is what the
  /// spin waits for (a clock that is not real may jump there).
  virtual void spin_pause(Instant until) = 0;
};

/// The system's monotonic clock, real sleeps and the processor's pause hint.
std::shared_ptr<FrameClock> system_frame_clock();

/// Below this much of a wait nothing sleeps: the system sleep overshoots by
/// about a millisecond, so the last stretch is spun.
inline constexpr std::chrono::nanoseconds kSleepThreshold{1'500'000};
inline constexpr std::chrono::nanoseconds kSpinMargin{1'000'000};

/// Snaps `dt` to a whole number of refreshes of `period` seconds when it lies
/// within 12 % of one, carrying the error beyond 0.25 ms in `residual`.
float snap_delta(float dt, float period, float& residual);

/// The wait of a capped frame and its delta time: waits for the frame's slot
/// (Play on, a cap set and a window), reads the clock into
/// `last_frame_time`, updates the refresh period from `window` and snaps the
/// delta time. Returns the snapped delta time (before any clamp), also kept
/// in `play_dt`.
float pace_frame(FrameState& frame, const window::Window* window);

/// The frame figures of this frame's delta time: `clock_seconds`,
/// `frame_ms_avg`, and `frame_dt` = `ui_dt` clamped to 0.25 s. The frame
/// counter is the redraw handler's and is not touched.
void update_frame_figures(FrameState& frame, float dt);

}  // namespace vexmora_editor::frame
