#include "vexmora_script/sched_api.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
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

namespace vexmora_script {

namespace {

struct DueCall {
  int callback;
  std::optional<double> argument;  // the eased value of a tween
};

void release(lua_State* L, int ref) {
  if (ref != LUA_NOREF && ref != LUA_REFNIL) vx_luau::unref(L, ref);
}

// What `after`, `every`, `tween` and every handle's `cancel` hold.
struct TimerFunctionRecord {
  Shared<SchedulerState> scheduler;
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
  cancel_timer(*rec.scheduler, static_cast<std::uint64_t>(lua_tonumber(L, lua_upvalueindex(2))));
  return 0;
}

int schedule_from_script(lua_State* L, TimerRecord::Kind kind, const char* name) {
  double seconds = 0.0;
  if (lua_type(L, 1) == LUA_TNUMBER || lua_isnumber(L, 1))
    seconds = lua_tonumber(L, 1);
  else
    argument_error(L, 1, name, "number");
  if (lua_type(L, 2) != LUA_TFUNCTION) argument_error(L, 2, name, "function");
  auto ease = TimerRecord::Ease::linear;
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
  auto id = schedule_timer(*rec.scheduler, kind, seconds, callback, ease);
  if (!id) {
    release(L, callback);
    raise_timer_error(L, id.error().message);
  }
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushnumber(L, static_cast<double>(*id));
  lua_pushcclosure(L, timer_cancel, 2);
  lua_setfield(L, -2, "cancel");
  return 1;
}

int after_shim(lua_State* L) { return schedule_from_script(L, TimerRecord::Kind::after, "after"); }
int every_shim(lua_State* L) { return schedule_from_script(L, TimerRecord::Kind::every, "every"); }
int tween_shim(lua_State* L) { return schedule_from_script(L, TimerRecord::Kind::tween, "tween"); }

}  // namespace

std::string scheduler_full_text(std::size_t pending) {
  return "scheduler is full (" + std::to_string(pending) +
         " pending timers) \u2014 a loop is scheduling without cancelling";
}

vexmora_core::Result<std::uint64_t> schedule_timer(Cell<SchedulerState>& scheduler, TimerRecord::Kind kind,
                                                   double seconds, int callback, TimerRecord::Ease ease) {
  auto s = scheduler.borrow_mut();
  if (s->timers.size() >= kMaxTimers) return vexmora_core::fail(scheduler_full_text(s->timers.size()));
  TimerRecord t;
  t.id = ++s->last_id;
  t.span = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
  t.due = kind == TimerRecord::Kind::tween ? s->clock : s->clock + t.span;
  t.callback = callback;
  t.ease = ease;
  t.kind = kind;
  s->timers.push_back(t);
  return t.id;
}

bool cancel_timer(Cell<SchedulerState>& scheduler, std::uint64_t id) {
  auto s = scheduler.borrow_mut();
  for (auto& t : s->timers) {
    if (t.id == id && !t.finished) {
      t.finished = true;
      return true;
    }
  }
  return false;
}

InstallStep scheduler_step(Shared<SchedulerState> scheduler) {
  InstallStep step;
  step.names = {{"after", "function"}, {"every", "function"}, {"tween", "function"}};
  step.run = [scheduler = std::move(scheduler)](lua_State* L) {
    // All three are made before any is set, so a failure leaves none.
    const lua_CFunction shims[3] = {after_shim, every_shim, tween_shim};
    for (lua_CFunction shim : shims) runtime::push_script_function(L, TimerFunctionRecord{scheduler}, shim);
    const char* names[3] = {"after", "every", "tween"};
    for (int i = 0; i < 3; ++i) {
      lua_pushvalue(L, -3 + i);
      lua_setglobal(L, names[i]);
    }
    lua_pop(L, 3);
  };
  return step;
}

double ease_value(TimerRecord::Ease ease, double t) {
  switch (ease) {
    case TimerRecord::Ease::smooth: return (3.0 - 2.0 * t) * t * t;
    case TimerRecord::Ease::in: return t * t;
    case TimerRecord::Ease::out: return 1.0 - (1.0 - t) * (1.0 - t);
    default: return t;
  }
}

void run_scheduler(ScriptHost& host, World& world, float dt, float time) {
  lua_State* L = host.state();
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
            calls.push_back({t.callback, std::nullopt});
          }
          break;
        case TimerRecord::Kind::every:
          if (clock >= t.due) {
            calls.push_back({t.callback, std::nullopt});
            const double step = std::isnan(step_dt) ? t.span : std::max(t.span, step_dt);
            t.due += step;
            // Fallen behind: fire once and resume one step ahead.
            if (clock >= t.due) t.due = clock + step;
          }
          break;
        case TimerRecord::Kind::tween: {
          double progress = 1.0;
          if (t.span > 0.0) progress = std::clamp((clock - t.due) / t.span, 0.0, 1.0);
          if (std::isnan(progress)) break;
          calls.push_back({t.callback, ease_value(t.ease, progress)});
          if (progress >= 1.0) t.finished = true;
          break;
        }
      }
    }
    // Finished timers leave the list now; their callbacks are released once
    // the calls below have been made.
    std::erase_if(s->timers, [&](const TimerRecord& t) {
      if (t.finished) released.push_back(t.callback);
      return t.finished;
    });
  }

  // Callbacks run outside any hook: no script is the running one.
  if (!calls.empty()) host.current_script->borrow_mut()->kind.reset();
  for (const DueCall& call : calls) {
    const int top = lua_gettop(L);
    vx_luau::push_ref(L, call.callback);
    if (call.argument) lua_pushnumber(L, *call.argument);
    auto st = vx_luau::pcall(L, call.argument ? 1 : 0, 0);
    lua_settop(L, top);
    if (!st) push_host_message(*host.console, 2, "scheduler callback: " + st.error().message);
  }
  for (int ref : released) release(L, ref);

  std::vector<Entity> list;
  if (const auto* col = world.column<vexmora_core::script::Scripts>()) {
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
