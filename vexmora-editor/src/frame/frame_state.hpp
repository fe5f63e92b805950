#pragma once
// The frame's part of the record: the frame count, the frame clock and its
// pacing, the `--shot` request, Play with its fixed ticks and their overload
// monitor, and the frame profiler.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/profile.hpp"
#include "vexmora_script/input_snapshot.hpp"
#include "vexmora_script/world_requests.hpp"

namespace vexmora_editor::frame {

class FrameClock;

/// How the fixed tick behaves under overload: one tick per frame (slow
/// motion) or every banked tick (catch-up).
struct OverloadMonitor {
  float ema_ms = 0.0f;  ///< smoothed cost of one tick
  std::uint32_t samples = 0;
  std::uint32_t over_frames = 0;  ///< consecutive measured frames over budget
  bool active = false;
  bool warned = false;  ///< once per Play
  bool profile_armed = false;
  std::uint32_t profile_frames = 0;
};

/// How the picture is presented: the project's settings when it opens, then
/// whatever the game's options menu chose. The renderer reads them each
/// frame and the play step shows them to scripts.
struct Presentation {
  bool retro = true;
  std::uint32_t retro_height = 240;
  bool retro_integer_scale = false;
  float render_scale = 1.0f;
  /// The upscale sharpening once one has been chosen; 0.4 until then.
  std::optional<float> render_sharpness;
  /// Dynamic resolution: 0 on with a budget from the frame rate, 1 on with
  /// `auto_scale_target_ms`, 2 off. The controller that moves
  /// `auto_scale_current` reads the GPU timers.
  std::uint8_t auto_scale_mode = 2;
  float auto_scale_target_ms = 0.0f;
  float auto_scale_min = 0.5f;
  float auto_scale_max = 1.0f;
  float auto_scale_current = 1.0f;
  float auto_scale_under_time = 0.0f;
  float auto_scale_cooldown = 0.0f;
};

/// A caption on screen and the seconds it has left.
struct ShellCaption {
  std::string text;
  float seconds_left = 0.0f;
};

/// The accessibility settings as the UI and the post chain read them.
struct ShellAccess {
  float text_scale = 1.0f;
  float filter_strength = 1.0f;
  std::uint8_t color_filter = 0;
  std::uint8_t reduced_motion = 0;
  std::uint8_t captions_enabled = 0;
  /// Oldest first, at most four.
  std::vector<ShellCaption> captions;
};

/// A notice shown on the screen for a while.
struct ScreenNotice {
  std::string text;
  float seconds = 0.0f;
};

struct FrameState {
  using Instant = std::chrono::steady_clock::time_point;

  FrameState();
  ~FrameState();
  FrameState(const FrameState&) = delete;
  FrameState& operator=(const FrameState&) = delete;

  /// Redraws handled so far: the number of the frame being drawn, counted
  /// from 1; `--frames` names a frame by this number. Only the redraw handler
  /// counts.
  std::uint32_t frame_counter = 0;
  std::optional<std::filesystem::path> shot_path;
  std::uint32_t shot_frame = 60;

  // The frame clock. `clock` is where every reading and wait goes: the
  // system's monotonic clock unless a test puts its own there.
  std::shared_ptr<FrameClock> clock;
  float frame_cap = 0.0f;  ///< frames per second; 0 = no cap
  std::optional<Instant> next_frame_deadline;
  std::optional<Instant> last_frame_time, clock_start;
  std::uint32_t refresh_query_countdown = 0;
  float refresh_period = 0.0f;  ///< seconds per display refresh; 0 = unknown
  float snap_residual = 0.0f;
  float frame_ms_avg = 0.0f;
  float clock_seconds = 0.0f;
  float frame_dt = 0.0f, ui_dt = 0.0f;  ///< the delta time clamped to 0.25 s
  float play_dt = 0.0f;                 ///< this frame's delta time as the play step got it

  // Play and the fixed ticks.
  bool playing = false;
  bool paused = false;          ///< the tick is frozen: only queued steps run
  bool physics_paused = false;  ///< ticks run, the physics step is skipped
  /// `physics.step` froze the tick: `physics.pause(false)`, a scene switch
  /// or a new Play lifts it.
  bool step_frozen = false;
  float tick_length = 1.0f / 60.0f;
  float tick_accumulator = 0.0f;
  std::uint32_t max_ticks_banked = 8;
  std::uint32_t queued_steps = 0;
  std::uint64_t tick_counter = 0;
  std::uint64_t scene_tick = 0;  ///< `tick_counter` when the running scene began
  std::uint32_t ticks_last_frame = 0;
  OverloadMonitor overload;
  vexmora_script::InputSnapshot tick_input;  ///< the current tick's input
  float game_time = 0.0f;  ///< the Play clock: seconds of Play, still while paused
  std::optional<ScreenNotice> screen_notice;
  /// The scene requests scripts made in the previous frame, carried out at
  /// the start of this frame's play step.
  std::vector<vexmora_script::SceneRequest> scene_requests;

  std::uint8_t vsync = 0;  ///< wanted: 0 On, 1 Adaptive, 2 Off
  Presentation presentation;
  /// This frame writes GPU timestamps: set after the surface frame is
  /// acquired, cleared when the frame's timestamps are resolved.
  bool gpu_timing_open = false;
  ShellAccess access;
  bool mirror_warned = false;
  vexmora_core::profile::ProfilerCell profiler;

  /// When set, told the name of every step of the frame as it starts, and
  /// of the work each step does as it runs (`trace_work`).
  std::function<void(std::string_view)> trace;
};

/// Tells the frame's trace, when one listens, that a piece of work runs now:
/// the trace so shows what each step did, not just that it was reached.
inline void trace_work(const FrameState& f, std::string_view work) {
  if (f.trace) f.trace(work);
}

}  // namespace vexmora_editor::frame
