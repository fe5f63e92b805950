/*
 * Implements the timers scripts start with `after`, `every` and `tween`, and the `script` table's
 * sleep, wake and rate controls. The Lua-facing functions check their arguments and then change
 * state in shared cells, which the host reads as well. `run_scheduler` advances the clock,
 * collects the callbacks that are due, makes those calls, and then drives the fixed phase of the
 * script tick. Each timer owns a Lua reference to its callback, given back once the timer is swept
 * out or its node is dropped. Borrows of the scheduler end before a callback runs, since callbacks
 * may schedule or cancel timers themselves.
 */
#include "vexmora_script/sched_api.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/hierarchy.hpp>
#include <vexmora_core/script.hpp>
#include <vx_luau/state.hpp>

#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/number_text.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace {

// Copied out of the timer, so making the call does not depend on the timer list, which a callback
// may grow.
struct DueCall {
  int callback;
  std::optional<double> argument;  // the eased value of a tween
  std::optional<std::uint32_t> owner;
};

// The two sentinel values stand for no stored reference and have nothing to give back.
void release(lua_State* L, int ref) {
  if (ref != LUA_NOREF && ref != LUA_REFNIL) vx_luau::unref(L, ref);
}

// What `after`, `every`, `tween` and every handle's `cancel` hold.
struct TimerFunctionRecord {
  Shared<SchedulerState> scheduler;
  Shared<CurrentScript> running;
};

// Raises `text` with the calling script's position.
[[noreturn]] void raise_timer_error(lua_State* L, const std::string& text) {
  luaL_where(L, 1);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
  lua_error(L);
  __builtin_unreachable();
}

// The handle's `cancel`: upvalue 1 the record, upvalue 2 the timer's id.
// Its arguments are ignored, so `h.cancel()` and `h:cancel()` both work.
int timer_cancel(lua_State* L) {
  auto& rec = runtime::record_of<TimerFunctionRecord>(L);
  // The id was stored as a Lua number, which holds whole numbers exactly up to 2^53. Cancelling
  // twice does nothing more, and the script is not told whether a timer was found.
  cancel_timer(*rec.scheduler, static_cast<std::uint64_t>(lua_tonumber(L, lua_upvalueindex(2))));
  return 0;
}

// Checks all arguments before storing the callback, so a bad argument leaves no reference behind.
// Numeric strings pass for the seconds.
int schedule_from_script(lua_State* L, TimerRecord::Kind kind, const char* name) {
  double seconds = 0.0;
  if (lua_type(L, 1) == LUA_TNUMBER || lua_isnumber(L, 1))
    seconds = lua_tonumber(L, 1);
  else
    argument_error(L, 1, name, "number");
  if (lua_type(L, 2) != LUA_TFUNCTION) argument_error(L, 2, name, "function");
  auto ease = TimerRecord::Ease::linear;
  // Only a tween reads the third argument; the other two kinds ignore it.
  if (kind == TimerRecord::Kind::tween && !lua_isnoneornil(L, 3)) {
    if (lua_type(L, 3) != LUA_TSTRING) argument_error(L, 3, name, "string");
    std::size_t n = 0;
    const char* s = lua_tolstring(L, 3, &n);
    const std::string_view text(s, n);
    if (text == "linear")
      ease = TimerRecord::Ease::linear;
    else if (text == "smooth")
      ease = TimerRecord::Ease::smooth;
    else if (text == "in")
      ease = TimerRecord::Ease::in;
    else if (text == "out")
      ease = TimerRecord::Ease::out;
    else
      raise_timer_error(L, "tween: unknown ease \"" + std::string(text) + "\" (linear | smooth | in | out)");
  }
  auto& rec = runtime::record_of<TimerFunctionRecord>(L);
  lua_pushvalue(L, 2);
  const int callback = vx_luau::ref(L);
  // The owner is the node whose hook is running or, inside a timer callback, that timer's own
  // owner. A timer started from a callback thus goes away with the same node.
  const std::optional<std::uint32_t> owner = rec.running ? acting_node(*rec.running, *rec.scheduler) : std::nullopt;
  auto id = schedule_timer(*rec.scheduler, kind, seconds, callback, ease, owner);
  if (!id) {
    // A refused timer never took the reference, so it is given back here before raising.
    release(L, callback);
    raise_timer_error(L, id.error().message);
  }
  lua_createtable(L, 0, 1);
  // The handle's `cancel` shares this function's record, so it reaches the same scheduler.
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushnumber(L, static_cast<double>(*id));
  lua_pushcclosure(L, timer_cancel, 2);
  lua_setfield(L, -2, "cancel");
  return 1;
}

int after_shim(lua_State* L) { return schedule_from_script(L, TimerRecord::Kind::after, "after"); }
int every_shim(lua_State* L) { return schedule_from_script(L, TimerRecord::Kind::every, "every"); }
int tween_shim(lua_State* L) { return schedule_from_script(L, TimerRecord::Kind::tween, "tween"); }

// ---- the `script` table ----

// What the four functions of `script` hold.
struct ScriptTableRecord {
  Shared<CurrentScript> running;
  Shared<double> clock;
  Shared<SleepState> sleep;
};

// Adds no script position to the text, unlike `raise_timer_error`.
[[noreturn]] void raise_script_table_error(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

// The node index of a node handle: a table whose raw `__id` is a whole
// number that fits in 32 bits unsigned.
std::optional<std::uint32_t> script_table_node(lua_State* L, int index) {
  if (!lua_istable(L, index)) return std::nullopt;
  lua_pushliteral(L, "__id");
  lua_rawget(L, index);
  std::optional<std::uint32_t> out;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double d = lua_tonumber(L, -1);
    // The range is tested before the cast, because converting an out-of-range double to an
    // unsigned integer is undefined. NaN fails the first comparison.
    if (d >= 0.0 && d <= 4294967295.0 && d == std::trunc(d)) out = static_cast<std::uint32_t>(d);
  }
  lua_pop(L, 1);
  return out;
}

// A string argument, or absent for nil when `optional`; anything else is the
// binding layer's conversion error.
std::optional<std::string> script_table_kind(lua_State* L, int index, const char* call, bool optional) {
  if (optional && lua_isnoneornil(L, index)) return std::nullopt;
  if (lua_type(L, index) != LUA_TSTRING) argument_error(L, index, call, "string");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  return std::string(s, n);
}

// An options field read as a number: absent for nil.
std::optional<double> script_sleep_number(lua_State* L, int table, const char* key) {
  lua_getfield(L, table, key);
  std::optional<double> out;
  if (!lua_isnil(L, -1)) {
    // lua_isnumber also accepts numeric strings, so "5" reads as 5.
    if (!lua_isnumber(L, -1)) {
      // Copied before the pop, as the message still needs the type of the value.
      const std::string got(type_word(L, -1));
      lua_pop(L, 1);
      raise_script_table_error(L, std::string("invalid option `") + key + "` to 'script.sleep' (number expected, got " +
                                      got + ")");
    }
    out = lua_tonumber(L, -1);
  }
  lua_pop(L, 1);
  return out;
}

int script_sleep_shim(lua_State* L) {
  auto& rec = runtime::record_of<ScriptTableRecord>(L);
  const bool with_opts = !lua_isnoneornil(L, 1);
  if (with_opts && !lua_istable(L, 1)) argument_error(L, 1, "script.sleep", "table");
  if (with_opts) {
    static constexpr std::string_view kSleepKeys[] = {"seconds", "wakeWithin"};
    if (auto error = check_option_keys(L, 1, "script.sleep", kSleepKeys)) raise_script_table_error(L, *error);
  }
  // Taken as a copy, so the borrow ends with this statement and is not held over the raises and
  // option reads below.
  CurrentScript running = *rec.running->borrow();
  if (!running.kind)
    raise_script_table_error(L,
                             "script.sleep: only a running script can put itself to sleep \u2014 call it from a hook "
                             "(update, fixedUpdate, start\u2026). To sleep another script, it calls this itself.");
  // Without options both wake conditions stay absent. With the clock at 10 and `seconds` at 5, the
  // wake time becomes 15, a point on the clock rather than a span.
  SleepEntry entry{*running.kind, std::nullopt, std::nullopt};
  if (with_opts) {
    // A negative or NaN span wakes at the next frame.
    if (auto seconds = script_sleep_number(L, 1, "seconds"))
      entry.wake_time = *rec.clock->borrow() + (*seconds > 0.0 ? *seconds : 0.0);
    if (auto within = script_sleep_number(L, 1, "wakeWithin"))
      entry.wake_distance = static_cast<float>(*within > 0.0 ? *within : 0.0);
  }
  // Borrowed only after the option reads, which can raise or run a metamethod.
  auto sleep = rec.sleep->borrow_mut();
  auto& list = sleep->sleeping[running.entity];
  // The last call's conditions hold.
  std::erase_if(list, [&](const SleepEntry& e) { return e.script == entry.script; });
  list.push_back(std::move(entry));
  return 0;
}

int script_wake_shim(lua_State* L) {
  auto& rec = runtime::record_of<ScriptTableRecord>(L);
  const auto node = script_table_node(L, 1);
  if (!node) raise_script_table_error(L, "script.wake(node, kind?): the first argument must be a node");
  const auto kind = script_table_kind(L, 2, "script.wake", true);
  // With no kind given, the wake call gets an absent kind instead of a script name.
  wake_sleeping_script(rec.sleep->borrow_mut()->sleeping, *node,
                       kind ? std::optional<std::string_view>(*kind) : std::nullopt);
  return 0;
}

int script_asleep_shim(lua_State* L) {
  auto& rec = runtime::record_of<ScriptTableRecord>(L);
  const auto node = script_table_node(L, 1);
  if (!node) raise_script_table_error(L, "script.asleep(node, kind): the first argument must be a node");
  // The kind is required here, unlike in `script.wake`: nil is a conversion error.
  const auto kind = script_table_kind(L, 2, "script.asleep", false);
  lua_pushboolean(L, sleep_entry_exists(rec.sleep->borrow()->sleeping, *node, *kind));
  return 1;
}

// Has two forms: `setRate(hz)` from a running script for itself, or `setRate(hz, node, kind)` for
// another. A nil `hz` counts as 0 and lifts the limit.
int script_set_rate_shim(lua_State* L) {
  auto& rec = runtime::record_of<ScriptTableRecord>(L);
  double hz = 0.0;
  if (!lua_isnoneornil(L, 1)) {
    if (!lua_isnumber(L, 1)) argument_error(L, 1, "script.setRate", "number");
    hz = lua_tonumber(L, 1);
  }
  const auto kind = script_table_kind(L, 3, "script.setRate", true);
  // The target first: a bad target is reported before a bad rate.
  std::uint32_t node = 0;
  std::string script;
  // A second argument that is not a node gives nothing here but is not nil either, so it falls
  // through to the last branch's error.
  const auto handle = script_table_node(L, 2);
  if (handle && kind) {
    node = *handle;
    script = *kind;
  } else if (lua_isnoneornil(L, 2) && !kind) {
    CurrentScript running = *rec.running->borrow();
    if (!running.kind)
      raise_script_table_error(L, "script.setRate(hz): with no node, only a running script can set its own rate");
    node = running.entity;
    script = *running.kind;
  } else {
    raise_script_table_error(L, "script.setRate(hz, node, kind): name both the node and the script, or neither");
  }
  if (!std::isfinite(hz) || hz < 0.0)
    raise_script_table_error(L, "script.setRate: " + plain_decimal(hz) + " is not a rate in Hz");
  const float narrowed = static_cast<float>(hz);
  auto sleep = rec.sleep->borrow_mut();
  auto& list = sleep->rates[node];
  // Any earlier rate of this script goes first, so a script has at most one entry per node, and
  // lifting the limit needs no further step.
  std::erase_if(list, [&](const RateEntry& e) { return e.script == script; });
  // A rate of 0, or one too small for a float, lifts the limit.
  if (narrowed > 0.0f) {
    // The limit is kept as seconds between runs: 4 Hz becomes 0.25.
    const float period = 1.0f / narrowed;
    list.push_back(RateEntry{script, period, rate_stagger(node, period)});
  }
  // The lookup above creates a list for a node that had none, so an empty one is removed again.
  // `list` dangles after this and must not be used.
  if (list.empty()) sleep->rates.erase(node);
  return 0;
}

}  // namespace

InstallStep script_table_step(const ScriptHost& host) {
  InstallStep step;
  step.names = {{"script.sleep", "function"},
                {"script.wake", "function"},
                {"script.asleep", "function"},
                {"script.setRate", "function"},
                {"script", "table"}};
  ScriptTableRecord record{host.current_script, host.clock, host.sleep_table};
  // The step holds its own shared cells, so it can run later without the host reference it was
  // made from.
  step.run = [record = std::move(record)](lua_State* L) {
    lua_createtable(L, 0, 4);
    const std::pair<const char*, lua_CFunction> functions[] = {{"sleep", script_sleep_shim},
                                                               {"wake", script_wake_shim},
                                                               {"asleep", script_asleep_shim},
                                                               {"setRate", script_set_rate_shim}};
    for (const auto& [name, shim] : functions) {
      runtime::push_script_function(L, record, shim);
      lua_setfield(L, -2, name);
    }
    lua_setglobal(L, "script");
  };
  return step;
}

std::string scheduler_full_text(std::size_t pending) {
  return "scheduler is full (" + std::to_string(pending) +
         " pending timers) \u2014 a loop is scheduling without cancelling";
}

// On success the timer owns `callback`; on failure the reference stays with the caller, who must
// release it.
vexmora_core::Result<std::uint64_t> schedule_timer(Cell<SchedulerState>& scheduler, TimerRecord::Kind kind,
                                                   double seconds, int callback, TimerRecord::Ease ease,
                                                   std::optional<std::uint32_t> owner) {
  auto s = scheduler.borrow_mut();
  // Cancelled timers count too until the next scheduler run sweeps them out.
  if (s->timers.size() >= kMaxTimers) return vexmora_core::fail(scheduler_full_text(s->timers.size()));
  TimerRecord t;
  t.id = ++s->last_id;
  // Negative, NaN and infinite spans become 0, so `after(-1, f)` is due at the next run.
  t.span = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
  // `due` means two things: the deadline for `after` and `every`, the start for a tween. With the
  // clock at 10 and a span of 2, it is 12 for the first two and 10 for a tween.
  t.due = kind == TimerRecord::Kind::tween ? s->clock : s->clock + t.span;
  t.callback = callback;
  t.ease = ease;
  t.kind = kind;
  t.owner = owner;
  s->timers.push_back(t);
  return t.id;
}

bool cancel_timer(Cell<SchedulerState>& scheduler, std::uint64_t id) {
  auto s = scheduler.borrow_mut();
  for (auto& t : s->timers) {
    if (t.id == id && !t.finished) {
      // Only marks the timer. Its record and callback reference stay until the next
      // `run_scheduler` sweep, so cancelling never shifts the list. A call already collected in
      // the current run is still made.
      t.finished = true;
      return true;
    }
  }
  return false;
}

std::optional<std::uint32_t> acting_node(Cell<CurrentScript>& current, Cell<SchedulerState>& scheduler) {
  {
    // A running hook takes precedence over the timer owner. The inner block ends this borrow
    // before the scheduler is borrowed.
    auto c = current.borrow();
    if (c->kind) return c->entity;
  }
  return scheduler.borrow()->running_owner;
}

// Timers without an owner are kept. References are gathered during the sweep and released after
// the scheduler's borrow has ended.
void drop_node_timers(ScriptHost& host, std::span<const std::uint32_t> nodes) {
  if (nodes.empty()) return;
  const std::unordered_set<std::uint32_t> gone(nodes.begin(), nodes.end());
  std::vector<int> released;
  {
    auto s = host.scheduler->borrow_mut();
    std::erase_if(s->timers, [&](const TimerRecord& t) {
      if (!t.owner || !gone.contains(*t.owner)) return false;
      released.push_back(t.callback);
      return true;
    });
  }
  for (int ref : released) release(host.state(), ref);
}

InstallStep scheduler_step(Shared<SchedulerState> scheduler, Shared<CurrentScript> running) {
  InstallStep step;
  step.names = {{"after", "function"}, {"every", "function"}, {"tween", "function"}};
  step.run = [scheduler = std::move(scheduler), running = std::move(running)](lua_State* L) {
    // All three are made before any is set, so a failure leaves none.
    const lua_CFunction shims[3] = {after_shim, every_shim, tween_shim};
    for (lua_CFunction shim : shims) runtime::push_script_function(L, TimerFunctionRecord{scheduler, running}, shim);
    const char* names[3] = {"after", "every", "tween"};
    for (int i = 0; i < 3; ++i) {
      // Each copy is popped by lua_setglobal, so the three functions stay the top three slots and
      // -3 + i picks them in order.
      lua_pushvalue(L, -3 + i);
      lua_setglobal(L, names[i]);
    }
    lua_pop(L, 3);
  };
  return step;
}

// Expects `t` from 0 to 1. Each curve starts at 0 and ends at 1. At 0.5, smooth gives 0.5, in
// gives 0.25 and out gives 0.75.
double ease_value(TimerRecord::Ease ease, double t) {
  switch (ease) {
    case TimerRecord::Ease::smooth: return (3.0 - 2.0 * t) * t * t;
    case TimerRecord::Ease::in: return t * t;
    case TimerRecord::Ease::out: return 1.0 - (1.0 - t) * (1.0 - t);
    default: return t;
  }
}

// The order matters: due calls are collected and finished timers swept in one borrow, then the
// calls are made, then references are released, and the fixed phase comes last. A timer started by
// a callback therefore waits for the next run.
void run_scheduler(ScriptHost& host, World& world, float dt, float time) {
  lua_State* L = host.state();
  // Lives to the end of the function, so the timer callbacks and the script tick fall under the
  // same entry.
  BudgetEntry deadline(*host.budget);
  check_scene_resync(host, world);

  std::vector<DueCall> calls;
  std::vector<int> released;
  {
    auto s = host.scheduler->borrow_mut();
    const double step_dt = static_cast<double>(dt);
    s->clock += step_dt;
    const double clock = s->clock;
    for (auto& t : s->timers) {
      // A timer cancelled since the last tick fires no more.
      if (t.finished) continue;
      switch (t.kind) {
        case TimerRecord::Kind::after:
          if (clock >= t.due) {
            t.finished = true;
            calls.push_back({t.callback, std::nullopt, t.owner});
          }
          break;
        case TimerRecord::Kind::every:
          if (clock >= t.due) {
            calls.push_back({t.callback, std::nullopt, t.owner});
            // The step is at least one frame, so a timer fires at most once per run even with a
            // span of 0. Adding it to `due` rather than to the clock avoids drift: with span 1 and
            // frames of 0.75, it fires at 1.5, is due at 2, and fires again at 2.25.
            const double step = std::isnan(step_dt) ? t.span : std::max(t.span, step_dt);
            t.due += step;
            // Fallen behind: fire once and resume one step ahead.
            if (clock >= t.due) t.due = clock + step;
          }
          break;
        case TimerRecord::Kind::tween: {
          double progress = 1.0;
          // A tween started at 10 with span 4 is a quarter done when the clock reads 11. A span of
          // 0 counts as complete at once, giving a single call.
          if (t.span > 0.0) progress = std::clamp((clock - t.due) / t.span, 0.0, 1.0);
          // std::clamp passes NaN through; such a tween makes no call and stays in the list.
          if (std::isnan(progress)) break;
          calls.push_back({t.callback, ease_value(t.ease, progress), t.owner});
          // Marked after the call is queued, so the last call carries the curve's end value of 1.
          if (progress >= 1.0) t.finished = true;
          break;
        }
      }
    }
    // Finished timers leave the list now; their callbacks are released once
    // the calls below have been made.
    std::erase_if(s->timers, [&](const TimerRecord& t) {
      // Takes cancelled timers as well as those that just ran out.
      if (t.finished) released.push_back(t.callback);
      return t.finished;
    });
  }

  // Callbacks run outside any hook: no script is the running one.
  if (!calls.empty()) host.current_script->borrow_mut()->kind.reset();
  // `acting_node` prefers a running script, so a leftover kind would credit timers started by
  // these callbacks to the wrong node.
  for (const DueCall& call : calls) {
    // Set anew for each call, since each callback acts for its own timer's owner. The borrow ends
    // with this statement, leaving the callback free to schedule.
    host.scheduler->borrow_mut()->running_owner = call.owner;
    const int top = lua_gettop(L);
    vx_luau::push_ref(L, call.callback);
    if (call.argument) lua_pushnumber(L, *call.argument);
    auto st = vx_luau::pcall(L, call.argument ? 1 : 0, 0);
    // Restores the height whether the call succeeded or left something behind, so many callbacks
    // cannot pile up on the stack.
    lua_settop(L, top);
    // A failing callback is reported and the rest still run. An `every` timer stays scheduled
    // after an error.
    if (!st) push_host_message(*host.console, 2, "scheduler callback: " + st.error().message);
  }
  // Without this, timers started later outside any hook would be tied to the last callback's node.
  host.scheduler->borrow_mut()->running_owner.reset();
  for (int ref : released) release(L, ref);

  // Entities are copied out first, so the column is not being iterated while scripts run. With no
  // column or the phase held back, the list stays empty and the tick is still driven.
  std::vector<Entity> list;
  const auto* col = world.column<vexmora_core::script::Scripts>();
  if (col && phase_may_run(host, kFixedPhase)) {
    list.reserve(col->size());
    for (const auto& entry : col->dense()) {
      const Entity e = entry.entity;
      if (!vexmora_core::ecs::is_disabled(world, e.index, e.generation)) list.push_back(e);
    }
  }
  drive_script_tick(host, world, list, dt, time, kFixedPhase, 1);
  sync_script_columns(host, world);
}

}  // namespace vexmora_script
