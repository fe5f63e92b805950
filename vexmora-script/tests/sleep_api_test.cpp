// script.sleep, wake, asleep and setRate through the frame and the fixed
// tick: when sleepers wake, what throttled fixedUpdates run and with which
// dt, and the messages of the calls that refuse their arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_core/script.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/sched_api.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace sleep_api_test {

namespace fs = std::filesystem;
namespace vs = vexmora_script;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;
using vexmora_core::script::ScriptEntry;
using vexmora_core::script::Scripts;
using Lines = std::vector<std::string>;

// Each case gets its own script directory, host and World. write() and node() set the scene up,
// then frame() and tick() drive it. Both empty the log as they return, so a result holds only what
// was logged since the previous drain.
class SleepApi : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("vx_sleep_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was cut short may have left files under the same test name, and an old .lua there
    // would still be on disk beside the scripts this case writes.
    fs::remove_all(root);
    fs::create_directories(root);
    vexmora_core::testing_support::hold_root_for_case(root);
  }
  void TearDown() override { fs::remove_all(root); }

  void write(const std::string& kind, const std::string& text) {
    fs::path p = root / (kind + ".lua");
    std::ofstream(p, std::ios::binary) << text;
    // The stamp moves one second further ahead on each call, so a kind that is rewritten gets a
    // later modification time even when both writes fall within one step of the file clock.
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(++stamp));
  }
  // The entries keep the order of `kinds`; cases with two scripts on a node rely on it when they
  // compare the logged lines.
  Entity node(const std::vector<std::string>& kinds, vexmora_core::math::DVec3 at = {}) {
    Entity e = world.spawn();
    Transform t;
    t.position = at;
    world.insert(e, t);
    std::vector<ScriptEntry> entries;
    for (const auto& k : kinds) entries.push_back(ScriptEntry{k});
    world.insert(e, Scripts{std::move(entries)});
    return e;
  }
  // One frame at script time `time`; the lines it logged.
  Lines frame(double time) {
    // The step passed is 1/60 s however far `time` jumps, so a timed sleep can end between two
    // calls only because of `time` itself.
    vs::run_scene_scripts(host, world, root, 1.0f / 60.0f, static_cast<float>(time));
    return vexmora_script_test::drain_texts(host);
  }
  // One fixed tick of 1/60 s; the lines it logged.
  Lines tick() {
    vs::run_scheduler(host, world, 1.0f / 60.0f, 0.0f);
    return vexmora_script_test::drain_texts(host);
  }
  // Reads the host's table directly rather than through script.asleep, so a case can check the
  // stored entry without running any Lua.
  bool asleep(Entity e, const std::string& kind) {
    return vs::sleep_entry_exists(host.sleep_table->borrow()->sleeping, e.index, kind);
  }

  fs::path root;
  int stamp = 0;
  vs::ScriptHost host = vs::install_global_api();
  World world;
};

TEST_F(SleepApi, ATimedSleepWakesAtTheFirstFrameThatReachesItsTime) {
  // A sleep of 2 s begun at 10.0 is still on at 11.99 and over at exactly 12.0, so the wake time
  // itself counts as reached. A negative or NaN length doesn't sleep for good: the script runs
  // again in the next frame.
  struct Case {
    const char* seconds;
    double next;  // the frame after the sleep
    bool runs;    // whether the script runs in it
  } cases[] = {
      {"2", 11.99, false},
      {"2", 12.0, true},
      {"-5", 10.01, true},
      {"0/0", 10.01, true},
  };
  for (const auto& c : cases) {
    // Every case starts at script time 10.0 with a new host and World, so the Lua counter `n`
    // begins at 0 again and no sleeper of the case before is left.
    host = vs::install_global_api();
    world = World{};
    // Only the first run sleeps, because of `n == 1`. The second frame therefore shows the wake
    // alone, with no new sleep mixed in.
    write("nap", std::string("local n = 0\nfunction update() n += 1 log('ran ' .. n) if n == 1 then "
                             "script.sleep({seconds = ") +
                     c.seconds + "}) end end");
    node({"nap"});
    // The hook that called sleep runs to its end.
    EXPECT_EQ(frame(10.0), Lines{"ran 1"}) << c.seconds;
    EXPECT_EQ(frame(c.next), c.runs ? Lines{"ran 2"} : Lines{}) << c.seconds << " at " << c.next;
  }
}

TEST_F(SleepApi, ADistanceSleepWaitsForACameraWithinIt) {
  write("watch", "function update(node) log('awake') script.sleep({wakeWithin = 10}) end");
  Entity e = node({"watch"}, {0, 0, 0});
  EXPECT_EQ(frame(0), Lines{"awake"});
  // No active camera: the distance never wakes it.
  EXPECT_EQ(frame(1), Lines{});
  // The camera stands 10.5 from the node, just outside wakeWithin = 10, so the script stays
  // asleep. Moved to exactly 10.0 it wakes the script, which makes the limit inclusive.
  Entity cam = world.spawn();
  Transform t;
  t.position = {0, 0, 10.5};
  world.insert(cam, t);
  world.insert(cam, vexmora_core::matter::Matter{vexmora_core::matter::Matter::Camera{true, false}});
  EXPECT_EQ(frame(2), Lines{});
  EXPECT_TRUE(asleep(e, "watch"));
  world.get_mut<Transform>(cam.index)->position.z = 10.0;
  EXPECT_EQ(frame(3), Lines{"awake"});
}

TEST_F(SleepApi, TheLastSleepHoldsAndWakeNamesOneKindOrAll) {
  write("a", "function update() log('a') script.sleep({seconds = 100}) script.sleep() end");
  write("b", "function update() log('b') script.sleep() end");
  Entity e = node({"a", "b"});
  EXPECT_EQ(frame(0), (Lines{"a", "b"}));
  // One entry per script: the second sleep replaced the first, so the
  // timed one is gone.
  EXPECT_EQ(host.sleep_table->borrow()->sleeping.at(e.index).size(), 2u);
  // Time 200 is well past the 100 s of the first call, so silence here means that the sleep
  // without options is the one in force.
  EXPECT_EQ(frame(200), Lines{});
  // Runs code outside any hook, with `e` built by hand as a table that carries the entity's index
  // in __id. No script is current there, so the calls have to name their node.
  auto run = [&](const std::string& code) {
    return vexmora_script_test::run(
        host, "local e = setmetatable({__id = " + std::to_string(e.index) + "}, {}) " + code);
  };
  // The node has no script 'c'; asking about it answers false instead of raising.
  ASSERT_TRUE(run("log(tostring(script.asleep(e, 'a')) .. ' ' .. tostring(script.asleep(e, 'c')))"));
  EXPECT_EQ(vexmora_script_test::drain_texts(host), Lines{"true false"});
  // Waking 'b' leaves 'a' asleep. In the frame that follows 'b' runs and puts itself to sleep
  // again, so the later wake without a kind finds both asleep.
  ASSERT_TRUE(run("script.wake(e, 'b')"));
  EXPECT_EQ(frame(201), Lines{"b"});
  ASSERT_TRUE(run("script.wake(e)"));
  EXPECT_EQ(frame(202), (Lines{"a", "b"}));
}

TEST_F(SleepApi, AStartThatSleepsGetsNoUpdateAndParamsWaitForWaking) {
  write("lazy",
        "function start() log('start') script.sleep({seconds = 1}) end\n"
        "function update() log('update ' .. tostring(params ~= nil)) end");
  node({"lazy"});
  // The sleep asked for in start already holds for the same frame, so update isn't called after
  // it. At 1.0 the first update runs and finds `params` set.
  EXPECT_EQ(frame(0), Lines{"start"});
  EXPECT_EQ(frame(0.5), Lines{});
  EXPECT_EQ(frame(1.0), Lines{"update true"});
}

TEST_F(SleepApi, ARateSpreadsFixedUpdatesAndHandsThemTheGatheredTime) {
  write("slow",
        "local runs = 0\nfunction start() script.setRate(20) end\n"
        "function update() log('update') end\n"
        "function fixedUpdate(node, dt) runs += 1 log(string.format('run %d %.4f', runs, dt)) end");
  node({"slow"});
  EXPECT_EQ(frame(0), Lines{"update"});
  // The first run comes once the staggered accumulator reaches the period;
  // after it, every third tick with the three ticks' time.
  int first = -1;
  // The stagger sets how full the accumulator is at the start, so the first run may fall on any of
  // the first three ticks. The loop stops right at that run, and the counting below starts from
  // there.
  for (int t = 0; t < 3 && first < 0; ++t)
    if (!tick().empty()) first = t;
  ASSERT_GE(first, 0);
  // At 20 Hz the period is 0.05 s, which is three ticks of 1/60 s: two silent ticks, then a run
  // whose dt is 3/60 = 0.0500.
  for (int run = 2; run <= 3; ++run) {
    EXPECT_EQ(tick(), Lines{});
    EXPECT_EQ(tick(), Lines{});
    EXPECT_EQ(tick(), Lines{"run " + std::to_string(run) + " 0.0500"});
  }
  // The rate limits fixedUpdate only; update still runs in each frame.
  EXPECT_EQ(frame(1), Lines{"update"});
}

TEST_F(SleepApi, RatesOfTwoNodesAreStaggeredAndAHugeRateRunsEveryTick) {
  EXPECT_NE(vs::rate_stagger(1, 0.05f), vs::rate_stagger(2, 0.05f));
  EXPECT_EQ(vs::rate_stagger(0, 0.05f), 0.0f);
  // The stagger has to stay below the period, or the first run would be due at once. The last
  // value is the largest 32-bit index, where rounding in float is most likely to reach the period.
  for (std::uint32_t n : {1u, 2u, 77u, 4294967295u}) {
    const float s = vs::rate_stagger(n, 0.05f);
    EXPECT_TRUE(s >= 0.0f && s < 0.05f) << n;
  }

  write("fast", "function start() script.setRate(1e300) end\nfunction fixedUpdate() log('tick') end");
  Entity e = node({"fast"});
  frame(0);
  ASSERT_EQ(host.sleep_table->borrow()->rates.at(e.index).size(), 1u);
  // The period of such a rate is far shorter than a tick, yet a tick gives one run and doesn't try
  // to catch up with several.
  for (int t = 0; t < 3; ++t) EXPECT_EQ(tick(), Lines{"tick"});
}

TEST_F(SleepApi, RateZeroLiftsTheLimitAndARetiredScriptLeavesBothTables) {
  write("r", "function update() if not done then done = true script.setRate(5) script.sleep() end end");
  Entity e = node({"r"});
  frame(0);
  EXPECT_TRUE(host.sleep_table->borrow()->rates.contains(e.index));
  EXPECT_TRUE(asleep(e, "r"));
  ASSERT_TRUE(vexmora_script_test::run(
      host, "script.setRate(0, setmetatable({__id = " + std::to_string(e.index) + "}, {}), 'r')"));
  // Rate 0 removes the node's key from the map altogether and doesn't leave an empty list behind.
  EXPECT_FALSE(host.sleep_table->borrow()->rates.contains(e.index));
  // Sets a rate again so that both tables hold something for the node before the sweep; its sleep
  // is still there from the first frame.
  ASSERT_TRUE(
      vexmora_script_test::run(host, "script.setRate(5, {__id = " + std::to_string(e.index) + "}, 'r')"));
  // The node loses its script: the sweep drops its sleep and its rate.
  world.get_mut<Scripts>(e.index)->entries.clear();
  frame(1);
  EXPECT_EQ(*host.sleep_table->borrow(), vs::SleepState{});
}

TEST_F(SleepApi, MisusedCallsNameTheCallAndTheFix) {
  const std::string wrong = "name both the node and the script, or neither";
  // A target is complete only with both a node table and a kind, so each half-named form gets the
  // same message. An __id of -1 doesn't count as a node either.
  struct Case {
    const char* code;
    std::string message;
  } cases[] = {
      {"script.sleep()",
       "script.sleep: only a running script can put itself to sleep \u2014 call it from a hook "
       "(update, fixedUpdate, start\u2026). To sleep another script, it calls this itself."},
      {"script.setRate(10)", "script.setRate(hz): with no node, only a running script can set its own rate"},
      {"script.setRate(10, {__id = 1})", "script.setRate(hz, node, kind): " + wrong},
      {"script.setRate(10, nil, 'k')", "script.setRate(hz, node, kind): " + wrong},
      {"script.setRate(10, 'node', 'k')", "script.setRate(hz, node, kind): " + wrong},
      // The target is reported before the rate.
      {"script.setRate(-1, {__id = 1})", "script.setRate(hz, node, kind): " + wrong},
      {"script.setRate(-1, {__id = 1}, 'k')", "script.setRate: -1 is not a rate in Hz"},
      {"script.setRate(0/0, {__id = 1}, 'k')", "script.setRate: NaN is not a rate in Hz"},
      {"script.setRate(1/0, {__id = 1}, 'k')", "script.setRate: inf is not a rate in Hz"},
      {"script.asleep(5, 'k')", "script.asleep(node, kind): the first argument must be a node"},
      {"script.asleep({__id = -1}, 'k')", "script.asleep(node, kind): the first argument must be a node"},
      {"script.wake('x')", "script.wake(node, kind?): the first argument must be a node"},
  };
  for (const auto& c : cases) {
    auto st = vexmora_script_test::run(host, c.code);
    ASSERT_FALSE(st) << c.code;
    // The "test:1: " in front is the chunk name and line that Lua adds to a raised message.
    EXPECT_EQ(st.error().message, "test:1: " + c.message) << c.code;
  }
  // Wrong types are the binding layer's conversion errors; unknown options
  // are refused with the accepted ones.
  for (const char* code : {"script.sleep(5)", "script.sleep({seconds = 'soon'})", "script.setRate('fast')",
                           "script.asleep({__id = 1}, 5)"})
    EXPECT_FALSE(vexmora_script_test::run(host, code)) << code;
  auto st = vexmora_script_test::run(host, "script.sleep({secs = 1})");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("secs"), std::string::npos) << st.error().message;
  // All calls above ran on one host, so empty tables show that a refused call stores nothing
  // before it raises.
  EXPECT_TRUE(host.sleep_table->borrow()->sleeping.empty());
  EXPECT_TRUE(host.sleep_table->borrow()->rates.empty());
}

}  // namespace sleep_api_test
