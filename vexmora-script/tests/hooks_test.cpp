// start, update, fixedUpdate and lateUpdate through the hook driver, the node
// table and params around them, and what reaches the World afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

extern "C" {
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

namespace {

// Fixture for the hook cases: each case gets its own directory of Lua files, an empty World and a
// fresh host. A case writes scripts, spawns nodes that name them, runs frames and compares the
// drained log lines. The lines carry both script logs and error reports, so the order of the two
// is checked as well.
class Hooks : public testing::Test {
 protected:
  void SetUp() override {
    // The directory carries the case's name, so cases do not see each other's scripts. It is
    // cleared before use because a run that died before TearDown leaves its files behind.
    root = fs::path(testing::TempDir()) / ("vx_hooks_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root);
    vexmora_core::testing_support::hold_root_for_case(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // The file name without .lua is the script's kind, the same string that entry() takes and that
  // error lines begin with.
  void write(const std::string& kind, const std::string& text) {
    fs::path p = root / (kind + ".lua");
    std::ofstream(p, std::ios::binary) << text;
    // Every write is stamped one second further ahead than the last. Two writes of one kind within
    // a case therefore get clearly different times, however coarse the file clock is, and the host
    // can tell the second from the first.
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(++stamp));
  }
  // Scripts is inserted even when the list is empty, while Name is added only for a non-empty
  // name. Cases rely on the latter: a node made without a name has no Name component at all, so
  // scripts read its name as nil.
  Entity node(std::vector<ScriptEntry> entries, double x = 0, const std::string& name = "") {
    Entity e = world.spawn();
    Transform t;
    t.position.x = x;
    world.insert(e, t);
    world.insert(e, Scripts{std::move(entries)});
    if (!name.empty()) world.insert(e, vexmora_core::matter::Name{name});
    return e;
  }
  // The three lists mirror how a scene stores parameters: numbers and booleans as floats in
  // params, texts in strs, and in refs the name of the node that a reference points at.
  static ScriptEntry entry(std::string kind, std::vector<std::pair<std::string, float>> params = {},
                           std::vector<std::pair<std::string, std::string>> strs = {},
                           std::vector<std::pair<std::string, std::string>> refs = {}) {
    ScriptEntry e{std::move(kind)};
    e.params = std::move(params);
    e.strs = std::move(strs);
    e.refs = std::move(refs);
    return e;
  }
  // Runs n frames and returns all their lines in order. It drains the whole log, so lines left by
  // calls made earlier in the case come out here too unless the case drained them first.
  Lines frame(int n = 1) {
    Lines out;
    for (int i = 0; i < n; ++i) {
      // The time passed is the number of frames already run over 60, so the first frame of a case
      // is at 0 and the third at 2/60. The counter lives in the fixture, and time goes on across
      // separate frame() calls.
      vs::run_scene_scripts(host, world, root, 1.0f / 60.0f, static_cast<float>(frames++) / 60.0f);
      for (auto& l : drain_texts(host)) out.push_back(l);
    }
    return out;
  }
  // Reads the World's Transform and not the script's node table, so it shows what was really
  // written back. The entity must have a Transform, as the pointer is not checked.
  double x_of(Entity e) { return world.get<Transform>(e.index)->position.x; }
  // Runs `source` in the instance's environment and gives its result as text.
  std::string eval(Entity e, const std::string& kind, const std::string& source) {
    lua_State* L = host.state();
    // at() throws when the instance does not exist, so a frame must have loaded the script before
    // eval is used on it.
    auto& inst = host.instances.at({e.index, kind});
    if (!vx_luau::load(L, source, "eval")) return "load error";
    vx_luau::push_ref(L, inst.environment);
    // With the instance's environment set on the chunk, the source sees the script's globals, such
    // as node and params. The script's own locals stay out of reach.
    vx_luau::set_environment(L, -2);
    if (!vx_luau::pcall(L, 0, 1)) return "error";
    std::string out = vx_luau::to_display_string(L, -1);
    lua_pop(L, 1);
    return out;
  }

  fs::path root;
  // Counts the writes of the case; each one moves the next file time a second on.
  int stamp = 0;
  // Counts the frames of the case and is the source of the time that scripts see.
  int frames = 0;
  World world;
  vs::ScriptHost host = vs::install_global_api();
};

// The scene's speed of 3 wins over the default of 1. start sees x=1 and runs once, ahead of the
// first update, then three updates add 3 each: 1 + 9 = 10.
TEST_F(Hooks, StartOnceThenUpdateMovesTheNode) {
  write("mover",
        "defaults = { speed = 1 }\nlocal calls = 0\n"
        "function start(node) log('start x=' .. node.x .. ' speed=' .. params.speed) end\n"
        "function update(node, dt)\n  node.x = node.x + params.speed\n  calls = calls + 1\n"
        "  if calls == 3 then log('update 3 x=' .. node.x .. ' dt=' .. dt .. ' t=' .. time) end\nend");
  Entity e = node({entry("mover", {{"speed", 3}})}, 1);
  // dt and time are floats widened to Lua's doubles, hence the long digits. The third frame's time
  // is 2/60, since counting starts at 0.
  EXPECT_EQ(frame(3), (Lines{"start x=1 speed=3", "update 3 x=10 dt=0.01666666753590107 t=0.03333333507180214"}));
  EXPECT_EQ(x_of(e), 10);
  EXPECT_EQ(eval(e, "mover", "return node == params and 0 or node.__id"), std::to_string(e.index));
}

// Writes to the node table reach the World only when the hook returns normally. The second frame
// logs x before=0 again, which shows that the failed write of 5 is gone from the table too. An
// ordinary error does not stop the kind: it is reported again on the next frame.
TEST_F(Hooks, ErrorAfterWritingXDoesNotMoveAndOthersRun) {
  write("broken",
        "local enemy = {}\nfunction update(node, dt)\n  log('x before=' .. node.x)\n  node.x = 5\n"
        "  local hp = enemy.stats.hp\nend");
  write("next", "function update(node) log('next runs') end");
  Entity b = node({entry("broken")});
  node({entry("next")});
  const Lines want{"x before=0",
                   "broken: broken:5: attempt to index nil with 'hp'\n  `enemy.stats` is nil, and `.hp` was read "
                   "from it.\n      local hp = enemy.stats.hp",
                   "next runs"};
  EXPECT_EQ(frame(), want);
  EXPECT_EQ(frame(), want);
  EXPECT_EQ(x_of(b), 0);
}

// In the first frame "loop" uses up the budget, so "after" gets no turn and only two lines appear.
// From the next frame on "loop" is left out and the others run normally, until a new write of its
// file brings it back.
TEST_F(Hooks, AnOverrunStopsItsKindAndTheRestWaitOneFrame) {
  // The budget is held as seconds plus nanoseconds, so both parts are set to make it 300 ms in
  // all.
  host.budget->budget_secs = 0;
  host.budget->budget_nanos = 300'000'000;
  write("first", "function update() log('first') end");
  write("loop", "function update() while true do end end");
  write("after", "function update() log('after') end");
  node({entry("first")});
  node({entry("loop")});
  node({entry("after")});
  Lines one = frame();
  // This must be an ASSERT: the lines below index into the vector and would read past its end if
  // the count were wrong.
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0], "first");
  EXPECT_TRUE(one[1].starts_with("loop: loop:1: ran for more than 300 ms")) << one[1];
  EXPECT_EQ(frame(2), (Lines{"first", "after", "first", "after"}));
  write("loop", "function update() log('fixed') end");
  EXPECT_EQ(frame(), (Lines{"first", "fixed", "after"}));
}

// Here the endless loop is at the top level of the file, so it runs while the script loads. Unlike
// an overrun in update, it does not cost the next script its turn for good: "ok" still loads and
// starts within the two frames.
TEST_F(Hooks, AnOverrunWhileLoadingStopsThatScriptAloneAndTheNextLoadsOnItsOwnBudget) {
  host.budget->budget_secs = 0;
  host.budget->budget_nanos = 300'000'000;
  write("hostile", "while true do end");
  write("ok", "function start(node) log('ok start') end");
  node({entry("hostile")});
  node({entry("ok")});
  Lines lines = frame(2);
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("hostile.lua did not load: hostile:1: ran for more than 300 ms")) << lines[0];
  EXPECT_EQ(lines[1], "ok start");
  // The failed file is not tried again while it is unchanged, so neither its message nor another
  // 300 ms wait returns.
  EXPECT_TRUE(frame(2).empty());
}

// The stop applies to the kind and not to one instance: the overrun happens on node a, and b's
// copy of "spiky" falls silent as well. "calm" shares node a and must keep hearing contacts.
TEST_F(Hooks, AContactHookThatOverrunsStopsEveryHookOfItsKind) {
  host.budget->budget_secs = 0;
  host.budget->budget_nanos = 300'000'000;
  write("spiky",
        "function update() log('update') end\n"
        "function fixedUpdate() log('fixed') end\n"
        "function onCollisionEnter() while true do end end\n"
        "function onTriggerEnter() log('trigger') end\n"
        "function onDestroy() log('destroy') end");
  write("calm", "function onCollisionEnter() log('calm hit') end");
  Entity a = node({entry("spiky"), entry("calm")});
  Entity b = node({entry("spiky")});
  // One update for each of the two "spiky" instances; "calm" has no update. This frame also
  // creates the instances that the contact call needs.
  EXPECT_EQ(frame(), (Lines{"update", "update"}));
  vs::dispatch_contact_hooks(host, world, a.index, "onCollisionEnter", b.index, {}, {});
  Lines hit = drain_texts(host);
  ASSERT_EQ(hit.size(), 2u);
  // "calm" is listed after "spiky" on the node but its line comes first, so the overrun neither
  // blocks the node's other scripts nor is reported before they have run.
  EXPECT_EQ(hit[0], "calm hit");
  EXPECT_TRUE(hit[1].starts_with("spiky: onCollisionEnter: spiky:3: ran for more than 300 ms")) << hit[1];
  EXPECT_TRUE(hit[1].ends_with("The script is stopped until it is edited.\n      function onCollisionEnter() while true do end end"))
      << hit[1];

  // No hook of either instance runs again: not the contact hooks (which
  // would each cost another 300 ms), not the ticks, not onDestroy.
  const auto started = std::chrono::steady_clock::now();
  // Four calls in all, yet only one line is expected: "calm" sits on a alone and has only
  // onCollisionEnter.
  for (Entity e : {a, b})
    for (const char* hook : {"onCollisionEnter", "onTriggerEnter"})
      vs::dispatch_contact_hooks(host, world, e.index, hook, a.index, {}, {});
  EXPECT_EQ(drain_texts(host), (Lines{"calm hit"}));
  // The limit is below a single 300 ms budget, so even one more run of the looping hook would fail
  // the check.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  // Nothing is drained after these two calls. A line from a fixed or late hook would surface in
  // the frame(2) result below, which has to be empty.
  vs::run_scheduler(host, world, 1.0f / 60.0f, 0.0f);
  vs::run_late_hooks(host, world, 1.0f / 60.0f, 0.0f);
  EXPECT_EQ(frame(2), Lines{});
  const vs::InstanceKey gone{b.index, "spiky"};
  vs::run_on_destroy(host, world, std::span(&gone, 1));
  EXPECT_EQ(drain_texts(host), Lines{});

  // Saving the file brings the kind back.
  write("spiky", "function update() log('update') end\nfunction onTriggerEnter() log('trigger') end");
  // The new text has no onCollisionEnter. Both instances update again, and the trigger hook that
  // was silent above is heard.
  EXPECT_EQ(frame(), (Lines{"update", "update"}));
  vs::dispatch_contact_hooks(host, world, a.index, "onTriggerEnter", b.index, {}, {});
  EXPECT_EQ(drain_texts(host), (Lines{"trigger"}));
}

// A marker is matched whole and case and all: a parameter that only looks
// like one stays the text it is.
TEST(RefMarkers, AreMatchedExactly) {
  using Kind = vs::RefMarker::Kind;
  // The node marker takes nothing after it, while the script and component markers need their
  // colon. The text after the colon may be empty, as in the script case, and is kept as it stands,
  // slash included.
  const struct {
    std::string_view text;
    std::optional<vs::RefMarker> marker;
  } cases[] = {
      {"__vexmora_noderef", vs::RefMarker{Kind::node, ""}},
      {"__vexmora_noderefX", std::nullopt},
      {"__VEXMORA_NODEREF", std::nullopt},
      {"__vexmora_scriptref:", vs::RefMarker{Kind::script, ""}},
      {"__vexmora_scriptref:enemy/boss", vs::RefMarker{Kind::script, "enemy/boss"}},
      {"__vexmora_compref:Light", vs::RefMarker{Kind::component, "Light"}},
      {"__vexmora_compref", std::nullopt},
      {"x__vexmora_compref:Light", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vs::parse_ref_marker(c.text), c.marker) << c.text;
}

// The first frame logs the starting values, 3 false a, before it writes. The later frames log what
// was written, so an edit outlives the frame that made it.
TEST_F(Hooks, ParamsWrittenByAHookReachTheScene) {
  write("p",
        "defaults = { speed = 1, on = false, label = 'a', target = '__vexmora_noderef' }\n"
        "function update(node)\n"
        "  log(tostring(params.speed) .. ' ' .. tostring(params.on) .. ' ' .. params.label)\n"
        "  params.speed = 5\n  params.on = true\n  params.label = 'b'\n  params.target = 'text'\nend");
  Entity e = node({entry("p", {{"speed", 3}})});
  EXPECT_EQ(frame(3), (Lines{"3 false a", "5 true b", "5 true b"}));
  const ScriptEntry& s = world.get<Scripts>(e.index)->entries[0];
  // The boolean is stored as the float 1. `on` had no entry in the scene and is appended after
  // speed, and `label` likewise gets a new entry among the texts. The text written to `target`
  // appears in neither list, because that parameter was declared as a reference.
  EXPECT_EQ(s.params, (std::vector<std::pair<std::string, float>>{{"speed", 5}, {"on", 1}}));
  EXPECT_EQ(s.strs, (std::vector<std::pair<std::string, std::string>>{{"label", "b"}}));
  // The edits wait in this list only until they are applied to the scene; after a frame nothing
  // may be left in it.
  EXPECT_TRUE(host.param_edits->borrow()->empty());
}

// The type of the default decides how a stored value is read: flag is stored as 2 and arrives as
// true because its default is a boolean, while n stays the number 1.5. References are looked up by
// node name, and a name that no node bears gives nil.
TEST_F(Hooks, ParamsFromDefaultsNumbersTextsAndRefs) {
  write("r",
        "defaults = { n = 0, name = '', flag = false, other = noderef and noderef() or '__vexmora_noderef', gone = '__vexmora_noderef' }\n"
        "function start(node) log(tostring(params.flag) .. ' ' .. tostring(params.other.__id) .. ' ' .. "
        "tostring(params.gone) .. ' ' .. params.name .. ' ' .. params.n) end");
  Entity target = node({}, 0, "Target");
  node({entry("r", {{"flag", 2}, {"n", 1.5}}, {{"name", "hi"}}, {{"other", "Target"}, {"gone", "Nobody"}})});
  EXPECT_EQ(frame(), (Lines{"true " + std::to_string(target.index) + " nil hi 1.5"}));
}

// A script with start but no update still gets its frame turn, and that turn is what opens the
// fixed and late hooks to it.
TEST_F(Hooks, StartWithoutUpdateAndPhases) {
  write("s",
        "function start(node) log('start') end\n"
        "function fixedUpdate(node, dt) log('fixed') end\nfunction lateUpdate(node, dt) log('late') end");
  Entity e = node({entry("s")}, 2);
  // Loads the script without giving it a turn, so that the two passes below meet a loaded script
  // whose start has not run.
  vs::load_frame_scripts(host, world, root);
  std::vector<Entity> list{e};
  vs::drive_script_tick(host, world, list, 0.1f, 0, vs::kFixedPhase, 1);
  vs::drive_script_tick(host, world, list, 0.1f, 0, vs::kLatePhase, 0);
  EXPECT_TRUE(drain_texts(host).empty()) << "no fixed or late hook before the first frame turn";
  // One line for two frames: start does not repeat, and the frame pass itself runs neither the
  // fixed nor the late hook.
  EXPECT_EQ(frame(2), (Lines{"start"}));
  // Moves the node from outside the script, as other engine code would; the next frame has to
  // carry the 7 into the node table.
  world.get_mut<Transform>(e.index)->position.x = 7;
  frame();
  EXPECT_EQ(eval(e, "s", "return node.x"), "7") << "the node table follows without an update";
  vs::drive_script_tick(host, world, list, 0.1f, 0, vs::kFixedPhase, 1);
  vs::drive_script_tick(host, world, list, 0.1f, 0, vs::kLatePhase, 0);
  EXPECT_EQ(drain_texts(host), (Lines{"fixed", "late"}));
  // After the late pass both flags must be down again, or code that runs later would still believe
  // it is inside a tick.
  EXPECT_TRUE(*host.tick_context->borrow() == false && *host.fixed_phase->borrow() == false);
}

// The fixed and late passes skip their walk while no instance has their
// hook; the first script that brings one must still be reached.
TEST_F(Hooks, PhaseHooksArriveAfterHooklessScripts) {
  write("u", "function update(node) node.x += 1 end");
  write("f", "function fixedUpdate() log('fixed ' .. node.__id) end\nfunction lateUpdate() log('late') end");
  Entity a = node({entry("u")});
  std::vector<Entity> list{a};
  frame();
  vs::drive_script_tick(host, world, list, 0.1f, 0, vs::kFixedPhase, 1);
  vs::drive_script_tick(host, world, list, 0.1f, 0, vs::kLatePhase, 0);
  EXPECT_TRUE(drain_texts(host).empty());
  EXPECT_TRUE(*host.tick_context->borrow() == false && *host.fixed_phase->borrow() == false);
  EXPECT_EQ(world.get<Transform>(a.index)->position.x, 1.0) << "a hookless tick leaves the node as update left it";
  Entity b = node({entry("f")});
  list.push_back(b);
  // Gives "f" its first frame turn, without which its phase hooks would be held back. By then the
  // passes have already been skipped once for "u".
  frame();
  vs::drive_script_tick(host, world, list, 0.1f, 0, vs::kFixedPhase, 1);
  // Once a fixed pass has really walked the nodes, the flag stays up after it returns; in the
  // hookless half of this case both flags were down after the late pass.
  EXPECT_TRUE(*host.fixed_phase->borrow());
  vs::drive_script_tick(host, world, list, 0.1f, 0, vs::kLatePhase, 0);
  EXPECT_EQ(drain_texts(host), (Lines{"fixed " + std::to_string(b.index), "late"}));
}

// Each node is in a different set, and each set alone is enough to keep it out of the frame pass.
// Once update_skip is cleared only c runs, as a and b are still held by theirs.
TEST_F(Hooks, SkipSets) {
  write("k", "function update() log('u' .. node.__id) end\nfunction lateUpdate() log('l' .. node.__id) end");
  Entity a = node({entry("k")}), b = node({entry("k")}), c = node({entry("k")});
  host.always_skip.insert(a.index);
  host.tick_only.insert(b.index);
  host.update_skip.insert(c.index);
  EXPECT_TRUE(frame().empty());
  host.update_skip.clear();
  const std::string cs = std::to_string(c.index), bs = std::to_string(b.index);
  EXPECT_EQ(frame(), (Lines{"u" + cs}));
  std::vector<Entity> list{a, b, c};
  vs::drive_script_tick(host, world, list, 0.1f, 0, vs::kLatePhase, 0);
  EXPECT_EQ(drain_texts(host), (Lines{"l" + cs})) << "b never had a frame turn, so no late hook yet";
}

// Scripts on one node run in entry order and share its table, so b sees the x that a has just
// written: 1 after the first frame, 2 in the second.
TEST_F(Hooks, TwoScriptsMoveOneNodeWithOneWorldWrite) {
  write("a", "function update(node) node.x = node.x + 1 end");
  write("b", "function update(node) log('b sees ' .. node.x) node.yaw = 0.5 end");
  Entity e = node({entry("a"), entry("b")});
  frame();
  // Taken after the first frame, so that loading and first-turn work do not count. From here the
  // column's version may rise by exactly one a frame, although two scripts write to the node.
  const auto before = world.column<Transform>()->version();
  EXPECT_EQ(frame(), (Lines{"b sees 2"}));
  EXPECT_EQ(world.column<Transform>()->version(), before + 1);
  EXPECT_EQ(x_of(e), 2);
  const auto q = world.get<Transform>(e.index)->rotation;
  // Yaw is a turn about the y axis, for which q.y = sin(yaw/2) and q.w = cos(yaw/2). Twice the
  // angle from atan2 gives the 0.5 back.
  EXPECT_NEAR(2 * std::atan2(q.y, q.w), 0.5, 1e-6);
  frame();
  EXPECT_EQ(world.column<Transform>()->version(), before + 2);
}

TEST_F(Hooks, InstancesOfOneKindKeepTheirOwnState) {
  // The kind's chunk is compiled once and run per instance; a script that
  // keeps the chunk and runs it again reaches neither instance.
  write("count",
        "local n = 0\nlocal me = debug.info(1, 'f')\n"
        "function update(node)\n  n = n + 1\n  log(node.__id .. ':' .. n)\n  me()\nend");
  Entity a = node({entry("count")}), b = node({entry("count")});
  const std::string as = std::to_string(a.index), bs = std::to_string(b.index);
  // Had the call to me() replaced the running update or its counter, the second frame would print
  // 1 again instead of 2.
  EXPECT_EQ(frame(2), (Lines{as + ":1", bs + ":1", as + ":2", bs + ":2"}));
}

// The node table's metatable is the engine's, shared by every handle: a
// script cannot replace it, and its plain fields stay raw.
TEST_F(Hooks, NodeTableReadsAreRawAndKeepTheMetatable) {
  // The first call tries to swap the metatable, then clears y and sets x. The second finds y back
  // at 2: a field set to nil leaves the node's value alone, and the table is filled in again from
  // it.
  write("meta",
        "local mt = { __index = function() return 99 end }\nlocal calls = 0\n"
        "function update(node)\n  calls = calls + 1\n"
        "  if calls == 1 then log(select(2, pcall(setmetatable, node, mt))) node.y = nil node.x = 4\n"
        "  else log(tostring(getmetatable(node) == mt) .. ' ' .. rawget(node, 'y') .. ' ' .. node.x) end\nend");
  Entity e = node({entry("meta")}, 1);
  world.get_mut<Transform>(e.index)->position.y = 2;
  EXPECT_EQ(frame(2), (Lines{"attempt to modify a readonly table", "false 2 4"}));
  EXPECT_EQ(x_of(e), 4);
}

// Drives the sync between a node table and its Transform directly, without a frame. Each step
// edits the table as a script would, syncs, and checks both what was taken over and what the table
// holds afterwards.
TEST_F(Hooks, NodeTableSync) {
  // Takes index 0, so the node under test has a non-zero index.
  world.spawn();
  Entity e = node({}, 1);
  // A copy: the syncs below change t and leave the World's own Transform as it was.
  Transform t = *world.get<Transform>(e.index);
  std::optional<vs::NodeTableCache> cache;
  lua_State* L = host.state();
  // A successful sync leaves one value on the Lua stack, which is popped here to keep the stack
  // level; a failed one gives only its error. The empty string stands for success.
  auto sync = [&](vs::BodyState* body = nullptr) {
    auto st = vs::sync_node_table(host, e.index, t, body, cache);
    if (st) lua_pop(L, 1);
    return st ? std::string() : st.error().message;
  };
  // Exposes the cached table as the global n and runs code on it. The cache is empty until the
  // first sync has filled it, so a sync must come before the first call.
  auto set = [&](const std::string& code) {
    vx_luau::push_ref(L, cache->ref);
    lua_setglobal(L, "n");
    ASSERT_TRUE(vx_luau::load(L, code, "set"));
    ASSERT_TRUE(vx_luau::pcall(L, 0, 0));
  };
  ASSERT_EQ(sync(), "");
  set("n.scale = 2 n.scale_x = 3 n.y = 0/0");
  // The uniform scale wins over scale_x, giving 2 on all three axes and not 3 on x. NaN is a
  // number and passes through unchanged.
  ASSERT_EQ(sync(), "");
  EXPECT_EQ(t.scale, vexmora_core::math::Vec3(2, 2, 2));
  EXPECT_TRUE(std::isnan(t.position.y));
  EXPECT_EQ(t.position.x, 1);
  set("n.x = nil");
  ASSERT_EQ(sync(), "");
  EXPECT_EQ(t.position.x, 1);
  set("n.x = 'far'");
  // Nil means no change, but a value of the wrong type in a position field is an error that names
  // the field.
  EXPECT_EQ(sync(), "node.x must be a number, got string");

  vs::BodyState body;
  body.velocity = {1, 2, 3};
  body.tick_position = {9, 9, 9};
  set("n.x = 4");
  // For a node with a body, a new x is also recorded as a teleport and moves the tick position
  // from 9 to 4.
  ASSERT_EQ(sync(&body), "");
  EXPECT_EQ(host.teleports->borrow()->at(e.index).x, 4);
  EXPECT_EQ(body.tick_position.x, 4);
  set("n.vx = 'fast' n.tickX = 1 n.x = 6");
  // Body fields are more forgiving than x: the text in vx is dropped without an error and the
  // body's 1 is written back over it.
  ASSERT_EQ(sync(&body), "");
  EXPECT_EQ(host.teleports->borrow()->at(e.index).x, 1) << "the tick fields win over x";
  EXPECT_EQ(body.velocity.x, 1);
  set("assert(n.vx == 1 and n.grounded == false)");
  // A body field is written again unless it holds the body's very value.
  body.up = {-0.0f, 1, 0};
  set("n.grounded = 0 n.up_y = '1'");
  // Values of the wrong type, 0 for a boolean and '1' for a number, are replaced by the body's
  // own. The negative zero must keep its sign, which shows as 1 / up_x being negative infinity.
  ASSERT_EQ(sync(&body), "");
  set("assert(n.grounded == false and 1 / n.up_x < 0 and n.up_y == 1 and n.vx == 1)");
  ASSERT_EQ(sync(), "");
  // Without a body the body fields are gone from the table; the handle answers for them.
  set("assert(n.vx == nil and n.tickX == nil and n.grounded == false and n.height == nil)");
  set("n.__id = -1");
  // A script's change to __id does not last: the sync puts the entity index back.
  ASSERT_EQ(sync(), "");
  set("assert(n.__id == " + std::to_string(e.index) + ")");
}

// Disabling pauses an instance without ending it. The counter goes from 1 to 2 across the two
// silent frames, and start is not called again.
TEST_F(Hooks, DisabledNodeKeepsStateAndRemovedEntryRunsOnDestroyOnce) {
  write("d",
        "local n = 0\nfunction start() log('start') end\n"
        "function update() n = n + 1 log('n=' .. n) end\nfunction onDestroy(node) log('bye ' .. n) end");
  Entity e = node({entry("d")});
  EXPECT_EQ(frame(), (Lines{"start", "n=1"}));
  world.insert(e, vexmora_core::matter::Disabled{});
  EXPECT_TRUE(frame(2).empty());
  world.remove<vexmora_core::matter::Disabled>(e.index, e.generation);
  EXPECT_EQ(frame(), (Lines{"n=2"}));
  world.get_mut<Scripts>(e.index)->entries.clear();
  // Removing the entry ends the instance, whose onDestroy still sees the final count of 2. The
  // second frame adds nothing.
  EXPECT_EQ(frame(2), (Lines{"bye 2"}));
  EXPECT_TRUE(host.instances.empty());
  // The record of finished keys must be emptied as well, since the node that takes over this slot
  // below uses the same index and kind and so the same key.
  EXPECT_TRUE(host.destroy_ran.empty());

  // A new node in the freed slot gets its own instance.
  world.despawn(e);
  Entity f = node({entry("d")});
  // The rest of the case means something only if the slot is really reused, hence the ASSERT.
  ASSERT_EQ(f.index, e.index);
  EXPECT_EQ(frame(), (Lines{"start", "n=1"}));
}

// The key for "o" appears twice in the list and the whole list is run twice, yet each hook fires
// once. The failing hook counts as run too and is not tried again.
TEST_F(Hooks, OnDestroyRunsOncePerKeyAndReportsFailures) {
  write("o", "function onDestroy(node) log('bye ' .. node.__id) end");
  write("bad", "function onDestroy() error('no') end");
  write("none", "");
  Entity e = node({entry("o"), entry("bad"), entry("none")});
  frame();
  const std::vector<vs::InstanceKey> keys{{e.index, "o"}, {e.index, "o"}, {e.index, "bad"}, {e.index, "none"}};
  vs::run_on_destroy(host, world, keys);
  vs::run_on_destroy(host, world, keys);
  EXPECT_EQ(drain_texts(host), (Lines{"bye " + std::to_string(e.index), "bad: onDestroy: bad:1: no"}));
  // Three distinct keys: "none" is recorded even though it has no onDestroy to call.
  EXPECT_EQ(host.destroy_ran.size(), 3u);
}

// Stale parameters are reported once per kind and name: the first node reports jump, so the
// second, which also sets it, reports only run. Of the exported globals only kind and valid draw a
// warning; node and name do not.
TEST_F(Hooks, FirstTurnWarnings) {
  write("mover", "defaults = { speed = 1 }\nvalid = true\nkind = 'x'\nnode = 1\nname = 'n'\n");
  *host.scene_name->borrow_mut() = "first";
  node({entry("mover", {{"speed", 1}, {"jump", 2}})}, 0, "Player");
  node({entry("mover", {{"jump", 1}, {"run", 2}})});
  Lines lines = frame(2);
  EXPECT_EQ(lines, (Lines{
                       "first \u00b7 Player \u00b7 mover: the scene sets jump, which the script no longer declares "
                       "\u2014 is stored and never read. Delete the param, or add it to `defaults` if it does belong.",
                       "mover.lua exports `kind`, which a findScript handle answers itself (which script this is (the "
                       "file name)) \u2014 so `mover` can use it and no other script can: a cross-script `h.kind` "
                       "reads the handle's value, not yours. Rename the export (`kindOf`, `label`, \u2026). Note "
                       "`name` is NOT reserved: a script's own `name` wins, and `kind` still reports which script a "
                       "handle is.",
                       "mover.lua exports `valid`, which a findScript handle answers itself (whether the script is "
                       "still loaded) \u2014 so `mover` can use it and no other script can: a cross-script `h.valid` "
                       "reads the handle's value, not yours. Rename the export (`validOf`, `label`, \u2026). Note "
                       "`name` is NOT reserved: a script's own `name` wins, and `kind` still reports which script a "
                       "handle is.",
                       "first \u00b7 node 1 \u00b7 mover: the scene sets run, which the script no longer declares "
                       "\u2014 is stored and never read. Delete the param, or add it to `defaults` if it does belong.",
                   }));
  // Forgets which parameters were reported, so that jump and run can be warned about again.
  host.warned_params.clear();
  *host.scene_name->borrow_mut() = "";
  // Called directly with two unknown parameters to get both names in one message. With the scene
  // name empty, the message starts at the node.
  vs::warn_stale_params(host, 1, "mover", std::vector<std::pair<std::string, float>>{{"jump", 1}, {"run", 2}}, {},
                        LUA_GLOBALSINDEX);
  EXPECT_EQ(drain_texts(host),
            (Lines{"node 1 \u00b7 mover: the scene sets jump, run, which the script no longer declares \u2014 are "
                   "stored and never read. Delete the param, or add it to `defaults` if it do belong."}));
}

TEST_F(Hooks, ContactHooksNameTheNodesTheyTouch) {
  // The script keeps the other node's handle in a global, not a local, because eval below can
  // reach only globals.
  write("box",
        "function onCollisionEnter(node, other, hit)\n"
        "  last = other\n"
        "  log('hit ' .. tostring(other.name) .. ' from ' .. node.name .. ' ny=' .. hit.ny)\nend");
  Entity box = node({entry("box")}, 0, "Box");
  Entity ground = node({}, 0, "Ground");
  Entity unnamed = node({});
  frame();
  vs::dispatch_contact_hooks(host, world, box.index, "onCollisionEnter", ground.index, {0, 0.5, 0}, {0, 1, 0});
  vs::dispatch_contact_hooks(host, world, box.index, "onCollisionEnter", unnamed.index, {0, 0.5, 0}, {0, 1, 0});
  // No entity has index 999. The hook is still called, and the name reads as nil just as for a
  // node without one.
  vs::dispatch_contact_hooks(host, world, box.index, "onCollisionEnter", 999, {0, 0.5, 0}, {0, 1, 0});
  EXPECT_EQ(drain_texts(host), (Lines{"hit Ground from Box ny=1", "hit nil from Box ny=1", "hit nil from Box ny=1"}));

  // A handle whose `__id` names no entity index cannot be read.
  for (const char* id : {"-1", "1.5", "'x'", "nil"}) {
    // The pcall is inside the Lua source, so the failure comes back as text and not as eval's own
    // "error". The message names the Lua type found: -1 and 1.5 both give number, as neither can
    // be an index.
    EXPECT_EQ(eval(box, "box",
                   std::string("local ok, e = pcall(function() last.__id = ") + id +
                       " return last.name end) return ok and 'read' or e:match('error converting Lua %a+')"),
              std::string("error converting Lua ") + (id[0] == '\'' ? "string" : id[0] == 'n' ? "nil" : "number"))
        << id;
  }
}

TEST_F(Hooks, AContactWakesOnlyTheScriptsThatHearIt) {
  write("hears", "function onCollisionEnter() log('heard') end");
  write("deaf", "function update() end");
  Entity e = node({entry("hears"), entry("deaf")});
  Entity other = node({entry("deaf")});
  frame();
  // Puts the scripts to sleep by hand, in the table's own form: node index, then the kinds asleep
  // on it.
  host.sleep_table->borrow_mut()->sleeping = {{e.index, {{"deaf"}, {"hears"}}}, {other.index, {{"deaf"}}}};
  vs::dispatch_contact_hooks(host, world, e.index, "onCollisionStay", other.index, {}, {});
  // Neither script has onCollisionStay, so that contact wakes nobody.
  EXPECT_TRUE(vs::sleep_entry_exists(host.sleep_table->borrow()->sleeping, e.index, "hears"));
  vs::dispatch_contact_hooks(host, world, e.index, "onCollisionEnter", other.index, {}, {});
  EXPECT_EQ(drain_texts(host), Lines{"heard"});
  // Only "hears" on the touched node has left the table. "deaf" on the same node sleeps on, and so
  // does the other party to the contact.
  const vs::SleepTable left{{e.index, {{"deaf"}}}, {other.index, {{"deaf"}}}};
  EXPECT_EQ(host.sleep_table->borrow()->sleeping, left);

  // The host's reset wakes the scripts of every node it does not keep.
  vs::reset_host(host, {other.index});
  EXPECT_EQ(host.sleep_table->borrow()->sleeping, (vs::SleepTable{{other.index, {{"deaf"}}}}));
  vs::reset_host(host, {});
  EXPECT_TRUE(host.sleep_table->borrow()->sleeping.empty());
}

// The default fixes which component is meant and the scene supplies the node's name. The handle
// carries both, and reading gravity through it gives the value of the crate's RigidBody.
TEST_F(Hooks, AComponentReferenceParameterArrivesAsAComponentHandle) {
  write("aim",
        "defaults = { body = componentref('RigidBody') }\n"
        "function start(node) log(params.body.__comp .. ' ' .. params.body.__id .. ' ' .. tostring(params.body.gravity)) "
        "end");
  Entity crate = world.spawn();
  world.insert(crate, Transform{});
  world.insert(crate, vexmora_core::matter::Name{"Crate"});
  world.insert(crate, vexmora_core::matter::RigidBody{});
  node({entry("aim", {}, {}, {{"body", "Crate"}})});
  EXPECT_EQ(frame(), (Lines{"RigidBody " + std::to_string(crate.index) + " true"}));
}

TEST_F(Hooks, AnimEventsCallTheNodesOwnFunctionOnly) {
  write("steps", "function footstep(node) log('step ' .. node.name); node.x = 4 end");
  write("quiet", "function update() end");
  write("broken", "function footstep(node) error('boom') end");
  Entity walker = node({entry("steps"), entry("quiet")}, 0, "Walker");
  Entity idle = node({entry("quiet")}, 0, "Idle");
  Entity broken = node({entry("broken")}, 0, "Broken");
  frame();
  // A global of the same name is not the script's own.
  ASSERT_TRUE(vs::run_chunk(host, "function footstep() log('global') end", "=test"));
  // Only "steps" answers. "quiet" on the same node has no footstep of its own and must not fall
  // through to the global one.
  vs::dispatch_anim_events(host, world, walker.index, "footstep");
  EXPECT_EQ(drain_texts(host), (Lines{"step Walker"}));
  // An animation event may move its node: the x set in the handler reaches the World without a
  // frame in between.
  EXPECT_EQ(x_of(walker), 4);
  vs::dispatch_anim_events(host, world, idle.index, "footstep");
  EXPECT_TRUE(drain_texts(host).empty());
  vs::dispatch_anim_events(host, world, broken.index, "footstep");
  const Lines lines = drain_texts(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("broken: anim event footstep: ")) << lines[0];
  EXPECT_NE(lines[0].find("boom"), std::string::npos) << lines[0];
}

TEST_F(Hooks, DataMessagesReachEveryOnDataHandlerWithTheirBytes) {
  write("reader",
        "onData = { chat = function(payload, sender)\n"
        "  log(#payload .. ' ' .. string.byte(payload, 2) .. ' ' .. payload:sub(3) .. ' from ' .. sender)\nend }");
  // Here onData is a function and not a table of channels, so the script is passed over without an
  // error.
  write("notable", "function onData() log('wrong') end");
  write("failing", "onData = { chat = function() error('no room') end }");
  write("second", "onData = { chat = function(_, sender) log('second ' .. sender) end, other = 1 }");
  node({entry("failing")});
  node({entry("reader"), entry("notable")});
  node({entry("second")});
  frame();
  // The explicit length keeps the zero byte, where a plain literal would end after "a". The script
  // sees length 4, byte 2 equal to 0 and "bc" from the third byte on. The sender is above the
  // largest signed 32-bit value, so it must not be narrowed on the way.
  vs::dispatch_data(host, world, "chat", std::string("a\0bc", 4), 3000000000ull);
  Lines lines = drain_texts(host);
  // Sorting makes the checks independent of the order in which the nodes are reached. The digit
  // sorts before the letters, so the reader's line comes first.
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 3u) << lines[0];
  EXPECT_EQ(lines[0], "4 0 bc from 3000000000");
  EXPECT_TRUE(lines[1].starts_with("failing: onData.chat: ")) << lines[1];
  EXPECT_EQ(lines[2], "second 3000000000");
  // The entry for this channel is the number 1, which cannot be called; it is ignored and not
  // reported.
  vs::dispatch_data(host, world, "other", "x", 1);
  EXPECT_TRUE(drain_texts(host).empty());
}

}  // namespace
