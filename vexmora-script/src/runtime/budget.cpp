/*
 * Runs script code under the host's time budget and sorts the errors that come out of it. A
 * BudgetEntry spans each protected call or hook pass, and deadline_passed lets a loop over scripts
 * stop between two of them. Budget errors are recognised by their text alone, so the wording
 * matched here must agree with the wording raised. The fixed and late passes both resync the
 * scene, drive the hooks and then write the script columns back, in that order.
 */
#include "vexmora_script/budget.hpp"

extern "C" {
#include <lua.h>
}

#include <atomic>
#include <ctime>
#include <span>
#include <utility>
#include <vector>

#include <vexmora_core/hierarchy.hpp>
#include <vexmora_core/script.hpp>
#include <vx_luau/state.hpp>

#include "vexmora_script/host.hpp"

namespace vexmora_script {

namespace {

// A budget error raised inside a script leads with the script's line
// ("name:12: ran for more than …"); the allocator's refusals have none.
std::string_view without_location(std::string_view message) {
  // In "name:12: ran for more than" the first colon is at 4 and the digits end at 7, so the text
  // from 9 on is returned. Without digits and ": " after the first colon the message comes back
  // whole.
  const std::size_t colon = message.find(':');
  if (colon == std::string_view::npos) return message;
  std::size_t at = colon + 1;
  while (at < message.size() && message[at] >= '0' && message[at] <= '9') ++at;
  if (at == colon + 1 || message.substr(at, 2) != ": ") return message;
  return message.substr(at + 2);
}

}  // namespace

bool is_time_budget_error(std::string_view message) {
  return without_location(message).starts_with("ran for more than");
}
bool is_memory_budget_error(std::string_view message) {
  return without_location(message).starts_with("not enough memory");
}

// True once the monotonic clock is strictly past the deadline: for 10 s and 500 ns, a reading of
// 10 s 500 ns is still in time and 501 ns is not. An unarmed budget never passes. The fields are
// read atomically, and atomic_ref needs the const cast to bind to them.
bool deadline_passed(const vx_luau::ScriptBudget& b) {
  auto& nanos_ref = const_cast<std::uint32_t&>(b.deadline_nanos);
  auto& secs_ref = const_cast<std::uint64_t&>(b.deadline_secs);
  const std::uint32_t nanos = std::atomic_ref<std::uint32_t>(nanos_ref).load(std::memory_order_relaxed);
  if (nanos == vx_luau::ScriptBudget::kUnarmed) return false;
  const std::uint64_t secs = std::atomic_ref<std::uint64_t>(secs_ref).load(std::memory_order_relaxed);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto now_secs = static_cast<std::uint64_t>(ts.tv_sec);
  return now_secs > secs || (now_secs == secs && static_cast<std::uint32_t>(ts.tv_nsec) > nanos);
}

bool is_stopped_kind(const ScriptHost& host, const std::string& kind) {
  return !host.stopped_kinds.empty() && host.stopped_kinds.contains(kind);
}

// Only a time overrun goes through report_script_error; any other failure, running out of memory
// included, is a plain Console line.
void report_hook_error(ScriptHost& host, const std::string& kind, std::string_view context, std::string error) {
  if (is_time_budget_error(error))
    report_script_error(host, kind, context, std::move(error));
  else
    console_push(host, kind, std::string(context) + error);
}

vexmora_core::Status call_script(ScriptHost& host, int nargs, int nresults) {
  vexmora_core::Status st;
  {
    BudgetEntry entry(*host.budget);
    st = vx_luau::pcall(host.state(), nargs, nresults);
  }
  // Runs after the budget entry's scope has closed. The full collection frees what the failed call
  // left unreachable, so that the next call has room.
  if (!st && is_memory_budget_error(st.error().message)) lua_gc(host.state(), LUA_GCCOLLECT, 0);
  return st;
}

// A chunk that does not load returns its error before any of it runs. Loading takes place before
// call_script opens its budget entry.
vexmora_core::Status run_chunk(ScriptHost& host, std::string_view source, std::string_view chunkname) {
  if (auto st = vx_luau::load(host.state(), source, chunkname); !st) return st;
  return call_script(host, 0, 0);
}

void run_fixed_hooks(ScriptHost& host, World& world, std::uint32_t entity, float dt, float time, std::uint8_t phase) {
  BudgetEntry deadline(*host.budget);
  check_scene_resync(host, world);
  Entity found{};
  std::size_t count = 0;
  if (const auto* col = world.column<vexmora_core::script::Scripts>())
    if (const auto pos = col->find(entity)) found = col->dense()[*pos].entity, count = 1;
  // Views the local `found`, so it must not outlive this call. With no Scripts entry for the
  // entity the count is 0 and no hook runs.
  const std::span<const Entity> list(&found, count);
  // The skip sets are what keep these nodes out of the ordinary passes; this
  // entry is how they run, so the sets are out of force for the call.
  auto always = std::exchange(host.always_skip, {});
  auto update = std::exchange(host.update_skip, {});
  auto tick = std::exchange(host.tick_only, {});
  drive_script_tick(host, world, list, dt, time, phase, 1);
  // The sets go back before the columns are synced, so the next ordinary pass skips these nodes
  // again.
  host.always_skip = std::move(always);
  host.update_skip = std::move(update);
  host.tick_only = std::move(tick);
  sync_script_columns(host, world);
}

void run_late_hooks(ScriptHost& host, World& world, float dt, float time) {
  BudgetEntry deadline(*host.budget);
  check_scene_resync(host, world);
  std::vector<Entity> list;
  const auto* col = world.column<vexmora_core::script::Scripts>();
  // With no late hook anywhere the list stays empty, but the driver is still called: it sets the
  // host's tick-context and fixed-phase flags before it looks at the phase.
  if (col && phase_may_run(host, kLatePhase)) {
    list.reserve(col->size());
    for (const auto& entry : col->dense())
      if (!vexmora_core::ecs::is_disabled(world, entry.entity.index, entry.entity.generation))
        list.push_back(entry.entity);
  }
  drive_script_tick(host, world, list, dt, time, kLatePhase, 0);
  sync_script_columns(host, world);
}

}  // namespace vexmora_script
