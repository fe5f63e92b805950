#pragma once
// Play's part of every frame: the play step, the fixed-tick runner that turns
// game time into ticks of 1/60 s, and the overload monitor that limits a
// frame to one tick when the machine cannot keep up.
#include <cstdint>

#include "vexmora_input/raw.hpp"
#include "vexmora_script/input_snapshot.hpp"

namespace vexmora_script {
class ScriptHost;
}
namespace vexmora_editor::app {
class Editor;
class Console;
}  // namespace vexmora_editor::app

namespace vexmora_editor::frame {

struct FrameState;
struct OverloadMonitor;

/// Starts Play: the tick, its counters, the overload monitor, the profiler's
/// overloaded flag, the mirror warning and the tick's input edges start
/// afresh, the physics world is built, and the frame cap is dropped.
void start_play(app::Editor& editor);

/// Everything Play does once per frame, given the frame's delta time in
/// seconds: the scripts' inputs and the Play clock, `start` and `update`,
/// the fixed ticks, `lateUpdate` and the game's sound. Does nothing while
/// Play is off.
void play_frame_step(app::Editor& editor, float dt);

/// Moves what scripts queued to draw this frame into the `Editor`'s
/// render-side lists, replacing the last frame's: each quad's texture path
/// is resolved (quads whose texture does not resolve are dropped) and the
/// quads are ordered by texture id, ties keeping their queue order.
void hand_over_script_drawing(app::Editor& editor);

/// Empties what scripts queued to draw and what the renderer holds of it,
/// for a world that starts afresh (Play start, a scene switch).
void clear_script_drawing(app::Editor& editor);
/// Empties only what a script host queued to draw (lines, triangles, quads,
/// screen shapes and texts, gizmos).
void clear_script_draw_queues(vexmora_script::ScriptHost& host);

/// Runs the whole ticks that `dt` game seconds and the banked remainder
/// hold (at most `max_ticks_banked`), or only the queued steps while
/// `paused`, then feeds the overload monitor and writes the interpolated
/// body poses. Each tick hands the scripts its input (with `aim`), fires
/// their timers and runs their `fixedUpdate`. Does nothing without a physics
/// world.
void run_fixed_ticks(app::Editor& editor, float dt, const vexmora_script::CameraAim& aim = {});

/// The overload monitor after one call of the tick runner that ran `ticks`
/// ticks in `ms` milliseconds. `catch_up` picks the sentence of the warning.
void feed_overload_monitor(FrameState& frame, app::Console& console, std::uint32_t ticks, float ms, bool catch_up);

/// The raw device state as the next tick takes it: the held state and the
/// edges collected since the last tick, without mouse-button edges while the
/// cursor is released. The record itself is not changed.
vexmora_input::RawInput raw_input_snapshot(const app::Editor& editor);

/// The raw device state for the tick's action map, mouse motion and wheel
/// included; the edges and the motion are taken (left empty), so each
/// reaches one tick.
vexmora_input::RawInput take_tick_raw_input(app::Editor& editor);

/// Whether an overloaded game keeps running every banked tick: also always
/// during a rollback match.
bool overload_catches_up(const app::Editor& editor);

}  // namespace vexmora_editor::frame
