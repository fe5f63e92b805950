#pragma once
// The frame's GPU timing: whether this frame writes timestamps, handing an
// earlier frame's pass times to the profiler, and the dynamic-resolution
// control that moves the render scale in 0.05 steps to keep the GPU time of
// a frame inside its budget.
#include <optional>

#include "frame/frame_state.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::frame {

/// The GPU budget of a frame in milliseconds: the explicit target in mode 1;
/// otherwise 0.9 of the frame period (from the frame cap, else the display's
/// refresh), or 14.999999 when neither is known.
float auto_scale_budget(const Presentation& p, float frame_cap, float refresh_period);

/// One step of the control with a frame's GPU total: lowers the scale when
/// over budget (after the cooldown), raises it one step after 1.5 s well
/// under budget. A total that is not a positive finite number, or the mode
/// off, changes nothing. `smoothed_ms` is the smoothed frame time. Returns
/// the new scale when it moved.
std::optional<float> step_auto_scale(Presentation& p, float total_ms, float frame_cap, float refresh_period,
                                     float smoothed_ms);

/// Timing is wanted while the profiler is on, while Play runs with a
/// dynamic-resolution mode, or while the environment asked for it.
bool gpu_timing_wanted(app::Editor& e);

/// Right after the surface frame is acquired: reads the newest finished
/// timings, hands them to the profiler and the control, and opens timing
/// for this frame when no read-back is in flight.
void begin_frame_gpu_timing(app::Editor& e);

/// Opens a scope when this frame is timed.
void gpu_timing_scope(app::Editor& e, const char* label);

/// At the end of the frame: closes and resolves this frame's timestamps.
void end_frame_gpu_timing(app::Editor& e);

}  // namespace vexmora_editor::frame
