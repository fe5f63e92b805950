// The timer globals `after`, `every` and `tween` as scripts call them: their
// handles, their argument checks, the pending-timer limit and the ids across
// a host reset.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <vexmora_core/ecs.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/sched_api.hpp"

namespace timer_globals_test {

using Lines = std::vector<std::string>;
using vexmora_script_test::drain_texts;

class TimerGlobals : public testing::Test {
 protected:
  // Runs `source`; its error, without the "chunk:line: " prefix, becomes a
  // line of its own.
  Lines run(const std::string& source) {
    auto st = vexmora_script::run_chunk(host, source, "t");
    Lines out = drain_texts(host);
    if (!st) {
      std::string m = st.error().message;
      if (auto at = m.find(": "); m.starts_with("t:") && at != std::string::npos) m.erase(0, at + 2);
      out.push_back("error: " + m);
    }
    return out;
  }
  Lines tick(int n = 1) {
    Lines out;
    for (int i = 0; i < n; ++i) {
      vexmora_script::run_scheduler(host, world, 1.0f / 60.0f, 0.0f);
      for (auto& l : drain_texts(host)) out.push_back(l);
    }
    return out;
  }

  vexmora_core::ecs::World world;
  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
};

TEST_F(TimerGlobals, HandlesCancelAndIdsCountFromOne) {
  EXPECT_EQ(run("h = after(0.02, function() print('late') end)\n"
                "every(0, function() print('every') end):cancel()\n"
                "tween(0, function(v) print('tween', v) end, 'out')\n"
                "for _, s in {-3, 0/0, 1/0} do after(s, function() print('now', s) end) end\n"
                "print(type(h), type(h.cancel), getmetatable(h))"),
            (Lines{"table\tfunction\tnil"}));
  {
    auto s = host.scheduler->borrow();
    ASSERT_EQ(s->timers.size(), 6u);
    EXPECT_EQ(s->timers[0].id, 1u);
    EXPECT_EQ(s->timers[5].id, 6u);
    EXPECT_EQ(s->timers[2].ease, vexmora_script::TimerRecord::Ease::out);
  }
  // A cancelled timer never fires; bad spans count as 0.
  EXPECT_EQ(tick(), (Lines{"tween\t1", "now\t-3", "now\tNaN", "now\tinf"}));
  EXPECT_EQ(tick(), (Lines{"late"}));
  // Cancelling after the timer fired, twice, either way, does nothing.
  EXPECT_EQ(run("h.cancel() h:cancel() print('ok')"), (Lines{"ok"}));

  // Ids keep counting across a reset, so an old handle cannot reach a new timer.
  EXPECT_EQ(run("old = after(1, function() print('old') end)"), Lines{});
  vexmora_script::reset_host(host, {});
  EXPECT_EQ(run("after(0, function() print('new') end) old:cancel()"), Lines{});
  EXPECT_EQ(host.scheduler->borrow()->timers.at(0).id, 8u);
  EXPECT_EQ(tick(), (Lines{"new"}));
}

TEST_F(TimerGlobals, ArgumentsAndEases) {
  for (const auto& [source, want] : std::vector<std::pair<std::string, std::string>>{
           {"tween(1, print, 'Smooth')", "tween: unknown ease \"Smooth\" (linear | smooth | in | out)"},
           {"tween(1, print, '')", "tween: unknown ease \"\" (linear | smooth | in | out)"},
           {"tween(1, print, 3)", "invalid argument #3 to 'tween' (string expected, got integer)"},
           {"after('x', print)", "invalid argument #1 to 'after' (number expected, got string)"},
           {"every(1)", "invalid argument #2 to 'every' (function expected, got nil)"},
           {"tween(1, {})", "invalid argument #2 to 'tween' (function expected, got table)"},
       })
    EXPECT_EQ(run(source), (Lines{"error: " + want})) << source;
  EXPECT_TRUE(host.scheduler->borrow()->timers.empty());
  EXPECT_EQ(run("after('0.5', print) tween(1, print, nil) tween(1, print, 'in')"), Lines{});
  auto s = host.scheduler->borrow();
  ASSERT_EQ(s->timers.size(), 3u);
  EXPECT_EQ(s->timers[0].span, 0.5);
  EXPECT_EQ(s->timers[1].ease, vexmora_script::TimerRecord::Ease::linear);
  EXPECT_EQ(s->timers[2].ease, vexmora_script::TimerRecord::Ease::in);
}

TEST_F(TimerGlobals, TheLimitRefusesTheNextTimerUntilATickClearsRoom) {
  EXPECT_EQ(
      run("for i = 1, 4096 do after(0, function() end) end\n"
          "local ok, e = pcall(after, 1, print) print(ok, e)"),
      (Lines{
          "false\tscheduler is full (4096 pending timers) \u2014 a loop is scheduling without cancelling"}));
  EXPECT_EQ(host.scheduler->borrow()->timers.size(), 4096u);
  tick();
  EXPECT_EQ(run("after(1, print) print('room')"), (Lines{"room"}));
}

// An engine function a timer's callback calls gives the callback's line.
TEST_F(TimerGlobals, AnEngineErrorInACallbackNamesItsLine) {
  EXPECT_EQ(run("after(0, function()\n"
                "  draw.line(1)\n"
                "end)\n"
                "after(0, function() camera.worldToScreen('x') end)"),
            Lines{});
  EXPECT_EQ(tick(), (Lines{"scheduler callback: t:2: missing argument #2 to 'draw.line' (number expected)",
                           "scheduler callback: t:4: invalid argument #1 to 'camera.worldToScreen' (number "
                           "expected, got string)"}));
}

TEST_F(TimerGlobals, ACallbackMayScheduleAndCancel) {
  EXPECT_EQ(run("local n = 0\n"
                "local h h = every(0, function() n += 1 print('tick', n) if n == 2 then h:cancel() "
                "after(0, function() print('chained') end) end end)"),
            Lines{});
  EXPECT_EQ(tick(4), (Lines{"tick\t1", "tick\t2", "chained"}));
}

}  // namespace timer_globals_test

namespace timer_globals_test {

// A failed step of the group: what stays, what is left out, and the one line.
TEST(TimerGlobalsInstall, FailuresFollowTheirGroupsPolicies) {
  for (const auto& [fail, report, script, want] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"tween", "[lua] failed to install the scheduler API",
            "print(after, every, tween, type(math.clamp))", "nil\tnil\tnil\tfunction"},
           {"math.noise", "[lua] failed to install the vector math API: math.noise could not be set",
            // The group stops at the engine's noise: the runtime's own
            // `math.noise` stays, nothing after it is set.
            "print(type(color), type(smoothDamp), math.fbm, rng, type(after))", "table\tfunction\tnil\tnil\tfunction"},
       }) {
    vexmora_script::InstallOptions options;
    Lines reports;
    options.report = [&](std::string_view l) { reports.emplace_back(l); };
    options.fail_name = fail;
    auto host = vexmora_script::install_global_api(options);
    EXPECT_EQ(reports, Lines{report}) << fail;
    ASSERT_TRUE(vexmora_script::run_chunk(host, script, "t")) << fail;
    EXPECT_EQ(drain_texts(host), Lines{want}) << fail;
  }
}

}  // namespace timer_globals_test
