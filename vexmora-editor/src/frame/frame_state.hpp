#pragma once
// The frame's part of the record: the frame count, the frame clock, the
// `--shot` request and the play step with its fixed ticks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vexmora_editor::frame {

struct FrameState {
  /// Redraws handled so far: the number of the frame being drawn, counted
  /// from 1; `--frames` names a frame by this number.
  std::uint32_t frame_counter = 0;
  std::optional<std::filesystem::path> shot_path;
  std::uint32_t shot_frame = 60;
  std::optional<std::chrono::steady_clock::time_point> last_frame_time, clock_start;

  bool playing = false;
  bool paused = false;
  float fixed_dt = 1.0f / 60.0f;
  float tick_accumulator = 0.0f;
  std::uint32_t max_ticks_per_frame = 8;
};

}  // namespace vexmora_editor::frame
