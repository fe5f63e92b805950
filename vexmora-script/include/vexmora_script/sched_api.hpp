#pragma once
// The script scheduler: `after`, `every` and `tween` timers on a clock that
// only the fixed tick advances, and the fixed tick's script entry that fires
// the due timers and then runs the scripts' `fixedUpdate`; and the `script`
// table, through which scripts sleep, wake each other and lower their own
// `fixedUpdate` rate.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vexmora_core/result.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

/// Timers pending at once, at most.
inline constexpr std::size_t kMaxTimers = 4096;

/// The refusal of a timer while `pending` wait.
std::string scheduler_full_text(std::size_t pending);

/// Adds a timer that calls the function behind `callback` (a registry
/// reference the scheduler owns from then on; on refusal the caller keeps
/// it). A span that is not finite or not above 0 counts as 0. Returns the
/// timer's id.
vexmora_core::Result<std::uint64_t> schedule_timer(Cell<SchedulerState>& scheduler, TimerRecord::Kind kind,
                                                   double seconds, int callback,
                                                   TimerRecord::Ease ease = TimerRecord::Ease::linear,
                                                   std::optional<std::uint32_t> owner = std::nullopt);

/// Marks the timer finished: it fires no more and the next tick removes it.
/// Returns whether a pending timer had that id.
bool cancel_timer(Cell<SchedulerState>& scheduler, std::uint64_t id);

/// The installation step of the globals `after`, `every` and `tween`, each
/// holding `scheduler`; their handles' `cancel` holds it too.
/// `running` tells the node a new timer is made for.
InstallStep scheduler_step(Shared<SchedulerState> scheduler, Shared<CurrentScript> running);

/// The installation step of the global table `script`: `sleep`, `wake`,
/// `asleep` and `setRate`, over the host's running-script cell, script clock
/// and sleep-and-rate cell.
InstallStep script_table_step(const ScriptHost& host);

/// The eased value of progress `t` in [0, 1].
double ease_value(TimerRecord::Ease ease, double t);

/// The fixed tick's script entry, under one deadline: brings the snapshot up
/// to date, advances the clock by `dt`, calls the due timer callbacks (a
/// failure is one "scheduler callback: …" error line; the others still run),
/// runs `fixedUpdate` of every enabled scripted node and writes the scripts'
/// changes back to the World.
void run_scheduler(ScriptHost& host, World& world, float dt, float time);

}  // namespace vexmora_script
