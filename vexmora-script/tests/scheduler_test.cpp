// The fixed tick's script entry with its timers, the per-node tick entry,
// the late entry and the host reset around Play.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_core/script.hpp>
#include <vx_luau/state.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/sched_api.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace fs = std::filesystem;
namespace vs = vexmora_script;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;
using vexmora_core::script::ScriptEntry;
using vexmora_core::script::Scripts;
using vexmora_script_test::drain_texts;
using Lines = std::vector<std::string>;
using Kind = vs::TimerRecord::Kind;
using Ease = vs::TimerRecord::Ease;

namespace {

// A float, so widened to double it is slightly more than 1/60. Expected texts are built from this
// constant and not from a decimal literal, because scripts print the widened value.
constexpr float kTick = 1.0f / 60.0f;

// gtest builds a new fixture for each case, so the world, the host with its Lua state, and both
// counters start afresh.
class Scheduler : public testing::Test {
 protected:
  // The folder carries the test's name, so cases run side by side do not share scripts. It is
  // removed before it is created because a run that broke off never reached `TearDown`.
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("vx_sched_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root);
    vexmora_core::testing_support::hold_root_for_case(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Each write sets the file's time one second further ahead than the last, so a file rewritten at
  // once still gets a later time, however coarse the file system's clock is.
  void write(const std::string& kind, const std::string& text) {
    fs::path p = root / (kind + ".lua");
    std::ofstream(p, std::ios::binary) << text;
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(++stamp));
  }
  // `kind` has to match the name given to `write`, without its extension.
  Entity node(const std::string& kind) {
    Entity e = world.spawn();
    world.insert(e, Transform{});
    world.insert(e, Scripts{{ScriptEntry{kind}}});
    return e;
  }
  // A Lua function as a registry reference, as the timer functions hand it over.
  int function(const std::string& source) {
    // The "return " in front turns the function expression into a chunk with one result, which is
    // what gets referenced. The chunk name "timers" is the one that appears in callback errors, as
    // in "timers:1: boom".
    lua_State* L = host.state();
    EXPECT_TRUE(vx_luau::load(L, "return " + source, "timers"));
    EXPECT_TRUE(vx_luau::pcall(L, 0, 1));
    return vx_luau::ref(L);
  }
  std::uint64_t timer(Kind kind, double seconds, const std::string& source, Ease ease = Ease::linear) {
    auto id = vs::schedule_timer(*host.scheduler, kind, seconds, function(source), ease);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  Lines frame() {
    vs::run_scene_scripts(host, world, root, kTick, 0.0f);
    return drain_texts(host);
  }
  // `ticks` lives in the fixture, so the time passed in keeps rising over several calls: `tick()`
  // and then `tick(2)` pass 1/60, 2/60 and 3/60. The console is drained after each tick, which
  // keeps the lines in tick order.
  Lines tick(int n = 1) {
    Lines out;
    for (int i = 0; i < n; ++i) {
      vs::run_scheduler(host, world, kTick, static_cast<float>(++ticks) * kTick);
      for (auto& l : drain_texts(host)) out.push_back(l);
    }
    return out;
  }
  static std::string number(double v) { return vx_luau::format_number(v); }

  fs::path root;
  int stamp = 0;
  int ticks = 0;
  World world;
  vs::ScriptHost host = vs::install_global_api();
};

TEST_F(Scheduler, TimersFireOnTheTicksTheyAreDue) {
  timer(Kind::after, 0, "function() log('after 0') end");
  timer(Kind::every, 0.01, "function() log('every') end");
  timer(Kind::tween, 0, "function(v) log('tween 0 ' .. v) end");
  const auto cancelled = timer(Kind::after, 0.02, "function() log('cancelled') end");
  EXPECT_TRUE(vs::cancel_timer(*host.scheduler, cancelled));
  // A delay of 0 is due on the first tick, and a tween of length 0 goes straight to its end value,
  // 1. The cancelled timer would have been due at 0.02 s, on the second tick, so its absence shows
  // in the next check.
  EXPECT_EQ(tick(), (Lines{"after 0", "every", "tween 0 1"}));
  EXPECT_EQ(tick(2), (Lines{"every", "every"})) << "every(0.01) fires once per 1/60 s tick";
  // The one left is `every`. The others have fired for the last time or were cancelled.
  EXPECT_EQ(host.scheduler->borrow()->timers.size(), 1u);

  // tween(1, f, "in"): t² of the clock advanced by each tick, ending at 1.
  host.scheduler->borrow_mut()->timers.clear();
  timer(Kind::tween, 1, "function(v) log('in ' .. v) end", Ease::in);
  Lines seen = tick(61);
  // Sixty steps of the widened float add up to just over 1, so tick 60 ends the tween with exactly
  // 1 and tick 61 has nothing to run.
  ASSERT_EQ(seen.size(), 60u);
  const double first = static_cast<double>(kTick);
  EXPECT_EQ(seen.front(), "in " + number(first * first));
  EXPECT_EQ(seen.back(), "in 1");
  EXPECT_TRUE(host.scheduler->borrow()->timers.empty());
  EXPECT_DOUBLE_EQ(vs::ease_value(Ease::smooth, 0.5), 0.5);
  // `out` mirrors `in`: 1 - 0.5² = 0.75.
  EXPECT_DOUBLE_EQ(vs::ease_value(Ease::out, 0.5), 0.75);
}

TEST_F(Scheduler, AFailingCallbackIsReportedAtEveryDueTick) {
  timer(Kind::every, 0, "function() error('boom') end");
  timer(Kind::every, 0, "function() log('still runs') end");
  for (int i = 0; i < 2; ++i) {
    // An interval of 0 fires on each tick. The failing timer stays scheduled and does not hold up
    // the one after it, so both rounds give the same two lines. `drain_console` is used instead of
    // the text helper because the level and location are checked too.
    vs::run_scheduler(host, world, kTick, 0.0f);
    auto lines = vs::drain_console(host);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].text.starts_with("scheduler callback: timers:1: boom")) << lines[0].text;
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_FALSE(lines[0].location);
    EXPECT_EQ(lines[1].text, "still runs");
  }
}

TEST_F(Scheduler, RefusesTheTimerBeyondTheCap) {
  // No tick runs here, so the callbacks are never called and an empty reference will do. The cap
  // counts all kinds together: the list is filled with `every` timers and an `after` is refused.
  for (std::size_t i = 0; i < vs::kMaxTimers; ++i)
    ASSERT_TRUE(vs::schedule_timer(*host.scheduler, Kind::every, 1, LUA_REFNIL));
  auto refused = vs::schedule_timer(*host.scheduler, Kind::after, 1, LUA_REFNIL);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "scheduler is full (4096 pending timers) \u2014 a loop is scheduling without cancelling");
}

TEST_F(Scheduler, FixedUpdateRunsOncePerTickAfterTheTimersAndNeverBeforeTheFirstFrame) {
  write("f", "function update() log('update') end\nfunction fixedUpdate(node, dt) log('fixed ' .. dt) end");
  Entity e = node("f");
  // Creates the instance without giving it a frame turn, the one state in which a tick must leave
  // `fixedUpdate` alone.
  vs::load_frame_scripts(host, world, root);
  ASSERT_EQ(host.instances.size(), 1u);
  EXPECT_TRUE(tick().empty()) << "no fixedUpdate before the instance's first frame turn";
  EXPECT_EQ(frame(), (Lines{"update"}));
  timer(Kind::after, 0, "function() log('timer') end");
  // The timer is due on the first of the two ticks and runs ahead of that tick's `fixedUpdate`.
  // The second tick has only the hook.
  EXPECT_EQ(tick(2), (Lines{"timer", "fixed " + number(kTick), "fixed " + number(kTick)}));
  EXPECT_TRUE(*host.tick_context->borrow());
  // A disabled node gets no fixed turn.
  world.insert(e, vexmora_core::matter::Disabled{});
  EXPECT_TRUE(tick().empty());
}

TEST_F(Scheduler, LateHooksRunOnceAFrameExceptUnderADisabledAncestor) {
  write("l", "function update() end\nfunction lateUpdate(node, dt) log('late ' .. node.__id .. ' ' .. dt) end");
  Entity parent = world.spawn();
  world.insert(parent, Transform{});
  Entity a = node("l");
  Entity b = node("l");
  world.insert(b, vexmora_core::matter::Parent{parent});
  // The instances must exist before the late pass has hooks to call. The 0.5 passed below is exact
  // in binary, so it prints as plain "0.5".
  frame();
  vs::run_late_hooks(host, world, 0.5f, 0.0f);
  EXPECT_EQ(drain_texts(host), (Lines{"late " + std::to_string(a.index) + " 0.5", "late " + std::to_string(b.index) + " 0.5"}));
  world.insert(parent, vexmora_core::matter::Disabled{});
  vs::run_late_hooks(host, world, 0.5f, 0.0f);
  // Only the parent carries `Disabled`, so `b` is left out because of its ancestor and not because
  // of a mark of its own.
  EXPECT_EQ(drain_texts(host), (Lines{"late " + std::to_string(a.index) + " 0.5"}));
  EXPECT_FALSE(*host.tick_context->borrow());
}

TEST_F(Scheduler, RunFixedHooksRunsATickOnlyNodeAndRestoresTheSkipSets) {
  write("t", "function start() log('start') end\nfunction update() log('update') end\n"
             "function fixedUpdate() log('fixed') end");
  Entity e = node("t");
  host.tick_only.insert(e.index);
  host.always_skip.insert(9999);
  EXPECT_TRUE(frame().empty()) << "the ordinary pass skips a tick-only node";
  // The frame phase runs `start` and `update`, the fixed phase only `fixedUpdate`. Both must get
  // past the skip that kept `frame` silent and put the sets back afterwards; the unrelated 9999
  // shows that they are restored and not just emptied.
  vs::run_fixed_hooks(host, world, e.index, kTick, 0.0f, vs::kFramePhase);
  vs::run_fixed_hooks(host, world, e.index, kTick, 0.0f, vs::kFixedPhase);
  EXPECT_EQ(drain_texts(host), (Lines{"start", "update", "fixed"}));
  EXPECT_EQ(host.tick_only, (std::set<std::uint32_t>{e.index}));
  EXPECT_EQ(host.always_skip, (std::set<std::uint32_t>{9999}));
  EXPECT_TRUE(tick().empty()) << "the scheduler's pass still skips it";
  vs::run_fixed_hooks(host, world, 12345, kTick, 0.0f, vs::kFixedPhase);  // no such node: nothing runs
  EXPECT_TRUE(drain_texts(host).empty());
}

TEST_F(Scheduler, ResetHostEmptiesEveryCollection) {
  write("r", "function update() end\nfunction onDestroy() log('no onDestroy at a reset') end");
  write("bad", "this is not lua");
  Entity kept = node("r");
  Entity gone = node("r");
  node("bad");
  frame();
  // Three nodes but two instances: "bad" does not compile and is recorded as a failed kind
  // instead. `frame` also drains its error line, so the console is empty for the later checks.
  ASSERT_EQ(host.instances.size(), 2u);
  ASSERT_FALSE(host.failed_kinds->borrow()->empty());
  timer(Kind::every, 1, "function() end");
  // Moves the clock off 0, so that the later check for 0 proves a reset.
  tick();
  lua_State* L = host.state();
  const int handler = function("function() end");
  host.net_handlers->borrow_mut()->push_back({"r", "hit", handler, gone.index});
  host.synced_values->borrow_mut()->emplace(vs::InstanceKey{gone.index, "r"}, function("{}"));
  // The listener names two nodes: its script's, which goes, and another that is kept. The kept one
  // must not save it.
  host.ui_listeners->borrow_mut()->push_back({"onClick", gone.index, "r", function("function() end"), kept.index});
  host.destroy_ran.insert({gone.index, "r"});

  // A scene switch keeps the persistent node's instance, never its timers.
  vs::reset_host(host, {kept.index});
  EXPECT_EQ(host.instances.size(), 1u);
  EXPECT_TRUE(host.instances.contains({kept.index, "r"}));
  EXPECT_TRUE(host.scheduler->borrow()->timers.empty());
  EXPECT_TRUE(host.net_handlers->borrow()->empty());
  EXPECT_TRUE(host.ui_listeners->borrow()->empty()) << "its script's node is gone";
  // Looked up before anything new is referenced, since a released registry slot can be handed out
  // again and would then hold another function.
  vx_luau::push_ref(L, handler);
  EXPECT_FALSE(lua_isfunction(L, -1)) << "the handler's registry slot was released";
  lua_pop(L, 1);

  // Play start: nothing is kept.
  vs::reset_host(host, {});
  // Called after `reset_host`; the checks below cover the effect of the two together, including
  // the remembered compile failure.
  vs::reset_play_records(host);
  EXPECT_TRUE(host.instances.empty());
  EXPECT_TRUE(host.environments->borrow()->empty());
  EXPECT_TRUE(host.synced_values->borrow()->empty());
  EXPECT_TRUE(host.destroy_ran.empty());
  EXPECT_EQ(host.scheduler->borrow()->clock, 0.0);
  EXPECT_TRUE(host.failed_kinds->borrow()->empty());
  EXPECT_TRUE(host.reported_failures.empty());
  EXPECT_FALSE(host.script_files.at("bad").load_error);
  // `onDestroy` would have logged a line, so an empty console shows that neither reset ran it.
  EXPECT_TRUE(drain_texts(host).empty());
  // The failed script is compiled again and reported again.
  EXPECT_EQ(frame().size(), 1u);
}

}  // namespace
