#pragma once
// Every entry from the engine into script code runs under the host's time
// budget: the outermost entry arms the deadline, nested entries share it, and
// leaving the entry puts back what was there before.
#include <cstdint>
#include <string>
#include <string_view>

#include <vexmora_core/result.hpp>
#include <vexmora_core/save_value.hpp>
#include <vx_luau/budget.hpp>

#include "vexmora_script/snapshot.hpp"

namespace vexmora_script {

class ScriptHost;

/// Arms the budget's deadline for its lifetime (when none is armed) and
/// restores the previous deadline when it ends.
class BudgetEntry {
 public:
  explicit BudgetEntry(vx_luau::ScriptBudget& budget) : budget_(budget), saved_(vx_luau::arm_deadline(budget)) {}
  ~BudgetEntry() { vx_luau::restore_deadline(budget_, saved_); }
  BudgetEntry(const BudgetEntry&) = delete;
  BudgetEntry& operator=(const BudgetEntry&) = delete;

 private:
  vx_luau::ScriptBudget& budget_;
  vx_luau::Deadline saved_;
};

/// Arms a deadline of its own for its lifetime, whatever an outer entry
/// armed, and puts the outer deadline back when it ends: loading one script
/// runs on its own budget, so one that overruns is stopped alone and the
/// scripts loaded after it start afresh.
class OwnBudgetEntry {
 public:
  explicit OwnBudgetEntry(vx_luau::ScriptBudget& budget) : budget_(budget), saved_(disarm(budget)) {
    vx_luau::arm_deadline(budget);
  }
  ~OwnBudgetEntry() { vx_luau::restore_deadline(budget_, saved_); }
  OwnBudgetEntry(const OwnBudgetEntry&) = delete;
  OwnBudgetEntry& operator=(const OwnBudgetEntry&) = delete;

 private:
  static vx_luau::Deadline disarm(vx_luau::ScriptBudget& budget) {
    const vx_luau::Deadline saved = vx_luau::arm_deadline(budget);
    vx_luau::restore_deadline(budget, vx_luau::Deadline{});
    return saved;
  }
  vx_luau::ScriptBudget& budget_;
  vx_luau::Deadline saved_;
};

/// The error texts of the budget, recognised by their opening words.
bool is_time_budget_error(std::string_view message);
bool is_memory_budget_error(std::string_view message);

/// Whether the armed deadline has passed: a hook that would start after it
/// waits (or is not called) instead of failing with the overrun's text, so
/// one script's overrun never stops the scripts after it.
bool deadline_passed(const vx_luau::ScriptBudget& b);

/// Whether `kind` overran the time budget and its file has not changed since:
/// then no hook of any of its instances runs, in any phase.
bool is_stopped_kind(const ScriptHost& host, const std::string& kind);

/// The Console line of a failed hook of `kind`; an overrun of the time budget
/// also stops the kind until its file changes, as its message says. The line
/// reads `context` ("spiky: onCollisionEnter: ") then the script's `error`.
void report_hook_error(ScriptHost& host, const std::string& kind, std::string_view context, std::string error);

/// Calls the function below `nargs` arguments on the host's state inside a
/// budget entry. After a memory error the state collects its garbage at once,
/// so the next entry starts below the cap.
vexmora_core::Status call_script(ScriptHost& host, int nargs, int nresults);

/// Loads `source` as chunk `chunkname` and runs it as one entry.
vexmora_core::Status run_chunk(ScriptHost& host, std::string_view source, std::string_view chunkname);

/// One node's scripts for one tick, with `phase` 0 (`start` when due, then
/// `update`), 1 (`fixedUpdate`) or `kStartPhase` (`start` alone, of the
/// scripts that have not begun): the way a node that the ordinary passes
/// skip (the tick-only and update-skip sets) still gets its hooks. The skip
/// sets are out of force for the call and put back unchanged afterwards. A
/// complete script entry: deadline, snapshot, hooks, write-back. Never call
/// it from inside a script call.
void run_fixed_hooks(ScriptHost& host, World& world, std::uint32_t entity, float dt, float time, std::uint8_t phase);

/// `lateUpdate` of every script of every enabled node, once a frame after
/// the fixed ticks; nodes of the always-skip set get none.
void run_late_hooks(ScriptHost& host, World& world, float dt, float time);

/// The hook a contact of `kind` (0 collision, 1 trigger) in `phase` (0
/// enter, 1 stay, 2 exit) calls; null for any other kind or phase.
const char* contact_hook_name(std::uint8_t kind, std::uint8_t phase);

/// Calls `hook(node, other, hit)` in every script of `node` that defines it,
/// `hit` holding the contact point (`x`, `y`, `z`) and normal (`nx`, `ny`,
/// `nz`). One deadline for the whole dispatch; a failing hook gives one
/// Console line and the next script still runs; when any hook ran, the
/// transforms scripts wrote reach the World.
void dispatch_contact_hooks(ScriptHost& host, World& world, std::uint32_t node, std::string_view hook,
                            std::uint32_t other, const vexmora_core::math::DVec3& point,
                            const vexmora_core::math::Vec3& normal);

/// Calls `function(node)` in every script of `node` that defines it in its
/// own environment (a global of that name is not called).
void dispatch_anim_events(ScriptHost& host, World& world, std::uint32_t node, std::string_view function);

/// Calls `onData[channel](payload, sender)` in every script whose own
/// `onData` table holds such a function; the payload keeps every byte.
void dispatch_data(ScriptHost& host, World& world, std::string_view channel, std::string_view payload,
                   std::uint64_t sender);

/// Calls `onRpc[name](args, sender)` in every script whose own `onRpc`
/// table holds such a function, each with its own copy of `args`.
void dispatch_rpcs(ScriptHost& host, World& world, std::string_view name, const vexmora_core::save::SaveValue& args,
                   std::uint64_t sender);

}  // namespace vexmora_script
