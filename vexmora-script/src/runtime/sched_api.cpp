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
