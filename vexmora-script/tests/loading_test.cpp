/*
 * Loads small Lua scripts from a temporary folder into a real script host and checks the console
 * lines, the instances that exist and how often files were read. The fixture joins a folder, a
 * world and a host: scripts are written to the folder, entities list them by kind, one frame call
 * lets the loader bring both together, and functions are then called inside an instance's
 * environment. Draining the console empties it, so each expected list covers just what was
 * reported since the last drain. Reloads hang on modification times, so writes also stamp the
 * file. The last tests skip the loader and check handler cleanup, handles and world transforms
 * directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/script.hpp>
#include <vx_luau/state.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/error_text.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace fs = std::filesystem;
namespace vs = vexmora_script;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;
using vexmora_core::script::ScriptEntry;
using vexmora_core::script::Scripts;
using vexmora_script_test::drain_texts;

namespace {

class Loading : public testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the running test's name, so two tests of this fixture do not share script
    // files.
    root = fs::path(testing::TempDir()) / ("vx_loading_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was cut short may have left its folder behind; old scripts there would change
    // what the loader finds.
    fs::remove_all(root);
    fs::create_directories(root);
    vexmora_core::testing_support::hold_root_for_case(root);
  }
  void TearDown() override { fs::remove_all(root); }

  void write(const std::string& kind, const std::string& text) {
    fs::path p = root / (kind + ".lua");
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. That
    // has to come before touch, since a later flush would overwrite the stamped time. Binary mode
    // keeps `\r\n` in the text as given.
    std::ofstream(p, std::ios::binary) << text;
    touch(kind);
  }
  // A new modification time, whatever the clock's resolution.
  void touch(const std::string& kind) {
    fs::path p = root / (kind + ".lua");
    // Times are pushed ahead by a growing number of seconds: the first write is stamped now + 1 s,
    // the next now + 2 s. Two writes within one clock tick therefore still differ, and the loader
    // sees a new version.
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(++stamp));
  }
  // Spawns an entity with a default transform and one script entry per kind, in the given order.
  // Nothing loads until the next frame call.
  Entity node(std::vector<std::string> kinds) {
    Entity e = world.spawn();
    world.insert(e, Transform{});
    Scripts s;
    for (auto& k : kinds) s.entries.push_back(ScriptEntry{k});
    world.insert(e, std::move(s));
    return e;
  }
  void frame() { vs::load_frame_scripts(host, world, root); }
  // Calls the function `name` of the instance's environment; its result or
  // the error as text.
  std::string call(Entity e, const std::string& kind, const char* name) {
    lua_State* L = host.state();
    // `at` throws when the instance does not exist, so a test has to have loaded the kind on this
    // entity first.
    auto& inst = host.instances.at({e.index, kind});
    vx_luau::push_ref(L, inst.environment);
    lua_getfield(L, -1, name);
    // The stack holds the environment and then the function; removing the environment leaves just
    // the function for a call with no arguments and one result.
    lua_remove(L, -2);
    auto st = vs::call_script(host, 0, 1);
    // Failures come back as text with an `error: ` prefix, so a test can compare a result or an
    // error with the same string check.
    if (!st) return "error: " + st.error().message;
    // The text is copied out before the pop, because the value may be collected once it has left
    // the stack.
    std::string out = vx_luau::to_display_string(L, -1);
    lua_pop(L, 1);
    return out;
  }

  fs::path root;
  // Counts the stamps handed out by touch. It must not be reset within a test, or a later write
  // could get an earlier time than the one before.
  int stamp = 0;
  World world;
  vs::ScriptHost host = vs::install_global_api();
};

}  // namespace

TEST_F(Loading, SyntaxErrorOncePerVersionAndAgainAfterTouch) {
  write("enemy", "local a = 1\nlocal x = = 2\n");
  node({"enemy"});
  const std::string text = "enemy.lua did not load: enemy:2: Expected identifier when parsing expression, got '='";
  std::vector<std::string> lines;
  for (int f = 0; f < 3; ++f) {
    frame();
    // The error list for the frame is filled again on each of the three frames, while the console
    // line below appears once for the same file version.
    EXPECT_EQ(host.frame_errors, std::vector<std::string>{text});
    for (auto& l : drain_texts(host)) lines.push_back(l);
  }
  EXPECT_EQ(lines, std::vector<std::string>{text});
  // The failed version is remembered: three frames cost one read, not three.
  EXPECT_EQ(host.stats.file_reads, 1u);
  // The text stays the same and just the time changes, yet that counts as a new version, so the
  // same error is reported once more.
  touch("enemy");
  frame();
  EXPECT_EQ(drain_texts(host), std::vector<std::string>{text});
  EXPECT_TRUE(host.failed_kinds->borrow()->contains("enemy"));
  // Fixed: loads, and the kind is no longer failed.
  write("enemy", "x = 1\n");
  frame();
  EXPECT_TRUE(drain_texts(host).empty());
  EXPECT_FALSE(host.failed_kinds->borrow()->contains("enemy"));
  EXPECT_EQ(host.instances.size(), 1u);
}

// A missing file differs from a broken one: it is reported on every frame, and the instance it had
// is removed. Writing the file back brings an instance again without touching the entity.
TEST_F(Loading, MissingFileEveryFrameAndSweep) {
  write("ghost", "x = 1");
  node({"ghost"});
  frame();
  EXPECT_EQ(host.instances.size(), 1u);
  fs::remove(root / "ghost.lua");
  const std::string text = "ghost: script not found (" + (root / "ghost.lua").string() + ")";
  for (int f = 0; f < 2; ++f) {
    frame();
    EXPECT_EQ(drain_texts(host), std::vector<std::string>{text});
    EXPECT_TRUE(host.instances.empty());
  }
  write("ghost", "x = 1");
  frame();
  EXPECT_EQ(host.instances.size(), 1u);
}

// A script that assigns over its `node` finds its node there again the next
// frame, however often it does it.
TEST_F(Loading, NodeIsSetAgainAtEveryFrame) {
  // `spoil` puts a string in place of the node, `plain` a table with the right id but no
  // metatable. `what` reads type, id and metatable together, so either replacement changes its
  // answer: the first no longer starts with `table`, the second ends in `false`.
  write("keeper",
        "function spoil() node = 'overwritten' end\n"
        "function plain() node = {__id = node.__id} end\n"
        "function what() return type(node) .. ' ' .. tostring(node.__id) .. ' ' .. tostring(getmetatable(node) ~= nil) end\n");
  const Entity e = node({"keeper"});
  frame();
  const std::string own = "table " + std::to_string(e.index) + " true";
  EXPECT_EQ(call(e, "keeper", "what"), own);
  for (const char* spoil : {"spoil", "plain", "spoil"}) {
    (void)call(e, "keeper", spoil);
    // Checked before the next frame to show that the assignment really took hold; without it the
    // check after the frame would also pass if the assignment had done nothing.
    EXPECT_NE(call(e, "keeper", "what"), own) << spoil;
    frame();
    EXPECT_EQ(call(e, "keeper", "what"), own) << spoil;
  }
}

TEST_F(Loading, TwoNodesOneKindOneReadTwoEnvironments) {
  write("hello", "print('hi')\ncount = 0\nfunction bump() count = count + 1 return count end\n");
  Entity a = node({"hello"}), b = node({"hello"});
  std::vector<std::string> lines;
  // Nothing has been loaded at this point. Lines drained here join the same list, so the
  // comparison with exactly two `hi` also shows that no line was waiting before the first frame.
  for (int f = 0; f < 3; ++f)
    for (auto& l : drain_texts(host)) lines.push_back(l), (void)f;
  for (int f = 0; f < 3; ++f) {
    frame();
    for (auto& l : drain_texts(host)) lines.push_back(l);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"hi", "hi"}));
  // Two instances of one kind share a single read of the file.
  EXPECT_EQ(host.stats.file_reads, 1u);
  EXPECT_EQ(call(a, "hello", "bump"), "1");
  EXPECT_EQ(call(a, "hello", "bump"), "2");
  // The other entity still counts from 0 after the first has reached 2, so `count` lives in each
  // instance's environment and not in a shared table.
  EXPECT_EQ(call(b, "hello", "bump"), "1");
  // An edit reloads both, each once.
  touch("hello");
  frame();
  EXPECT_EQ(drain_texts(host), (std::vector<std::string>{"hi", "hi"}));
  EXPECT_EQ(host.stats.file_reads, 2u);
  // The reload ran the top level again, which set `count` back to 0; the old value 2 is not
  // carried over.
  EXPECT_EQ(call(a, "hello", "bump"), "1");
}

// One script tries to change what every script shares; the other, on the
// next node, still finds it all as it was.
TEST_F(Loading, AScriptCannotChangeWhatAnotherScriptSees) {
  // Each function tries one change under pcall, and `select(2, ...)` picks the error text. The
  // last statement differs: plain assignments to `log` and `print` succeed, since they land in
  // this script's own environment.
  write("attacker",
        "for _, f in {function() _G.log = nil end, function() string.upper = nil end,\n"
        "             function() getmetatable('').__index = {} end, function() math.floor = nil end,\n"
        "             function() getmetatable(vec2(1, 2)).__index = nil end,\n"
        "             function() getmetatable(vector.create(1, 2, 3)).__index = nil end,\n"
        "             function() getmetatable(vec3(1, 2, 3)).__index = nil end,\n"
        "             function() camera.capture = nil end, function() rawset(_G, 'print', nil) end} do\n"
        "  print((select(2, pcall(f))))\n"
        "end\n"
        "log = nil print = nil\n");
  write("victim", "log('ok')\nprint(('a'):upper(), string.upper('b'), math.floor(1.5), vec2(3, 4):length(),\n"
                  "      vector.create(1, 2, 3).y, type(camera.capture), vec3(3, 4, 0):length(), typeof(vec3()))\n");
  ASSERT_TRUE(vs::install_vec3_methods(host, false));
  node({"attacker"});
  frame();
  // The second entity is added after a full frame, so its script starts when all of the attempts
  // above are over.
  node({"victim"});
  frame();
  std::vector<std::string> want;
  // These are the script lines the nine functions stand on: two each on 1, 2 and 6, one each on 3,
  // 4 and 5. A function moved to another line of the script needs its number changed here.
  for (int line : {1, 1, 2, 2, 3, 4, 5, 6, 6})
    want.push_back("attacker:" + std::to_string(line) + ": attempt to modify a readonly table");
  want.push_back("ok");
  want.push_back("A\tB\t1\t5\t2\tfunction\t5\tExactVec3");
  EXPECT_EQ(drain_texts(host), want);
}

TEST_F(Loading, SyncedHooksAndParams) {
  write("rep", "replicated = { hp = 100 }\nfunction get() return synced.hp end\n"
               "function put() synced.hp = 5 return synced.hp end\nfunction on_update() end\n");
  write("plain", "function get() return synced.hp end\nfunction put() synced.hp = 1 end\n"
                 "function update() end\nfunction on_update() end\nfunction onLateUpdate() end\nparams.speed = 5\n");
  write("global", "function get() return synced.hp end\n");
  Entity e = node({"rep", "plain", "global"});
  lua_State* L = host.state();
  lua_newtable(L);
  lua_setglobal(L, "params");
  lua_newtable(L);
  lua_setglobal(L, "replicated");  // only reachable through the globals: does not count
  frame();
  EXPECT_TRUE(drain_texts(host).empty());
  EXPECT_EQ(call(e, "rep", "get"), "100");
  EXPECT_EQ(call(e, "rep", "put"), "5");
  // One entry for three kinds: `rep` is the only one that declares `replicated` in its own
  // environment, and the global of that name gives `plain` and `global` nothing.
  EXPECT_EQ(host.synced_values->borrow()->size(), 1u);
  EXPECT_EQ(call(e, "plain", "get"), "error: " + vs::synced_missing_error("plain", "hp"));
  // A write to a missing `synced` fails with the same message as a read, instead of quietly
  // creating the value.
  EXPECT_EQ(call(e, "plain", "put"), "error: " + vs::synced_missing_error("plain", "hp"));
  EXPECT_EQ(call(e, "global", "get"), "error: " + vs::synced_missing_error("global", "hp"));

  const auto& rep = host.instances.at({e.index, "rep"});
  const auto& plain = host.instances.at({e.index, "plain"});
  EXPECT_EQ(rep.hooks, (vs::HookFlags{false, true, false, false}));
  // `plain` defines `update`, `on_update` and `onLateUpdate` but has just one flag more than
  // `rep`, which defines `on_update` alone. The second flag is set once, however many of its
  // spellings a script uses.
  EXPECT_EQ(plain.hooks, (vs::HookFlags{false, true, false, true}));
  EXPECT_FALSE(rep.writes_params);
  EXPECT_TRUE(plain.writes_params);
  // Each instance's `node` is a handle for its node.
  EXPECT_EQ(call(e, "rep", "node") , "error: attempt to call a table value");
}

TEST_F(Loading, TopLevelErrorMakesNoInstanceAndReportsOnce) {
  write("boom", "x = 1");
  // The script first loads cleanly, so the empty instance map at the end shows that a failing edit
  // removes a running instance rather than keeping the old one.
  node({"boom"});
  frame();
  ASSERT_EQ(host.instances.size(), 1u);
  write("boom", "x = 1\nerror('nope')\n");
  frame();
  frame();
  EXPECT_EQ(drain_texts(host), std::vector<std::string>{"boom.lua did not load: boom:2: nope"});
  EXPECT_TRUE(host.instances.empty());
}

TEST_F(Loading, NewGenerationGetsFreshInstance) {
  write("k", "print('loaded')");
  Entity a = node({"k"});
  frame();
  world.despawn(a);
  Entity b = node({"k"});
  // The test depends on the freed index being handed out again. With a new index the two entities
  // would have different keys, and the generation would not be put to the test.
  ASSERT_EQ(a.index, b.index);
  frame();
  EXPECT_EQ(drain_texts(host), (std::vector<std::string>{"loaded", "loaded"}));
  // The instance key holds index and kind but no generation, so the generation stored in the
  // instance is what tells the new entity from the old one.
  EXPECT_EQ(host.instances.at({b.index, "k"}).generation, b.generation);
}

TEST_F(Loading, ReportScriptErrorRewordsAndReadsOncePerVersion) {
  std::string text;
  for (int i = 1; i <= 12; ++i) text += i == 12 ? "  local v = enemy.stats.hp + 1\r\n" : "-- line\r\n";
  write("enemy", text);
  node({"enemy"});
  frame();
  drain_texts(host);  // the top level itself fails: enemy is nil
  vs::report_script_error(host, "enemy", "", "enemy:12: attempt to index nil with 'hp'");
  vs::report_script_error(host, "enemy", "", "enemy:12: attempt to index nil with 'hp'");
  const std::string expected =
      "enemy:12: attempt to index nil with 'hp'\n  `enemy.stats` is nil, and `.hp` was read from it.\n      local v = "
      "enemy.stats.hp + 1";
  auto lines = vs::drain_console(host);
  // Reporting does not merge repeats: two equal reports give two console lines.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, expected);
  EXPECT_EQ(lines[0].location, (vs::SourceLocation{"enemy", 12}));
  // Loading kept the text it read: reporting reads nothing more.
  EXPECT_EQ(host.script_files.at("enemy").source_reads + host.stats.file_reads, 1u);
  EXPECT_EQ(host.script_files.at("enemy").load_error, expected);
  // Without a cached text, reporting reads the file once per version.
  host.script_files.at("enemy").cached_source.reset();
  vs::report_script_error(host, "enemy", "", "enemy:12: x");
  vs::report_script_error(host, "enemy", "", "enemy:12: x");
  // Two reports for one version cost one read, because the first keeps the text for the second.
  EXPECT_EQ(host.script_files.at("enemy").source_reads, 1u);
  vs::drain_console(host);

  // Beyond the end of the file: no line; no number: no read.
  vs::report_script_error(host, "enemy", "", "enemy:40: boom");
  vs::report_script_error(host, "enemy", "", "enemy: no number");
  lines = vs::drain_console(host);
  EXPECT_EQ(lines[0].text, "enemy:40: boom");
  EXPECT_EQ(lines[1].location, (vs::SourceLocation{"enemy", 0}));
  EXPECT_EQ(host.script_files.at("enemy").source_reads, 1u);

  // An overrun stops the kind until its file changes; a message that only
  // quotes the budget's words does not.
  vs::report_script_error(host, "enemy", "enemy: update: ", "enemy:5: the log says it ran for more than 2 s");
  // Here the words come in the middle of the message; in the next report they follow directly
  // after the position. Just the second form stops the kind.
  EXPECT_FALSE(host.stopped_kinds.contains("enemy"));
  vs::report_script_error(host, "enemy", "enemy: update: ", "enemy:3: ran for more than 2 s");
  EXPECT_TRUE(host.stopped_kinds.contains("enemy"));
  EXPECT_TRUE(host.failed_kinds->borrow()->contains("enemy"));
  write("enemy", "x = 1");
  // The frame sees a new version of the file, and that lifts the stop.
  frame();
  EXPECT_FALSE(host.stopped_kinds.contains("enemy"));
}

TEST_F(Loading, ForgetLinksAndDropBindings) {
  lua_State* L = host.state();
  // Makes a fresh table and a reference to it, so no two handlers share one.
  auto ref = [&] {
    lua_newtable(L);
    return vx_luau::ref(L);
  };
  const vs::InstanceKey key{3, "door"};
  {
    // The block limits the mutable borrow, which ends before the handlers are handed to the call
    // below.
    auto h = host.net_handlers->borrow_mut();
    for (int i = 0; i < 5; ++i) h->push_back({"door", "e" + std::to_string(i), ref(), 3});
    // The list is now e0, x, e1, e2, e3, e4, with the foreign handler inside the range that will
    // be searched.
    h->insert(h->begin() + 1, vs::NetHandler{"other", "x", ref(), 3});
  }
  host.synced_values->borrow_mut()->emplace(key, ref());
  // The 4 bounds the entries looked at, not the number removed: among e0, x, e1, e2 the three of
  // `door` go and x stays. e3 and e4 lie past the bound and stay, though they belong to the same
  // key. The synced value of the key goes as well.
  vs::forget_instance_links(L, *host.net_handlers, *host.synced_values, key, 4);
  {
    auto h = host.net_handlers->borrow();
    std::vector<std::string> events;
    for (auto& e : *h) events.push_back(e.event);
    EXPECT_EQ(events, (std::vector<std::string>{"x", "e3", "e4"}));
  }
  EXPECT_TRUE(host.synced_values->borrow()->empty());
  // An unknown key with a bound far beyond the list removes nothing and does not run past the end.
  vs::forget_instance_links(L, *host.net_handlers, *host.synced_values, {9, "none"}, SIZE_MAX);
  EXPECT_EQ(host.net_handlers->borrow()->size(), 3u);

  {
    auto u = host.ui_listeners->borrow_mut();
    u->push_back({"click", 3, "door", ref(), 10});
    u->push_back({"click", 3, "lamp", ref(), 10});
    u->push_back({"hover", 3, "door", ref(), 10});
    u->push_back({"hover", 3, std::nullopt, ref(), 10});
  }
  // Both `door` listeners go, whatever their event. The one of another kind on the same node and
  // the one with no kind at all remain.
  vs::drop_instance_bindings(host, key);
  auto u = host.ui_listeners->borrow();
  ASSERT_EQ(u->size(), 2u);
  EXPECT_EQ((*u)[0].kind, "lamp");
  EXPECT_EQ((*u)[1].kind, std::nullopt);
}

TEST(Handles, NodeAndScriptHandles) {
  auto host = vs::install_global_api();
  lua_State* L = host.state();
  // A plain table takes the metatable's place in the registry, so the test can compare identity
  // without depending on what the real one holds.
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, vs::kNodeMetatable);
  ASSERT_TRUE(vs::make_node_handle(L, 7));
  lua_getfield(L, -1, "__id");
  EXPECT_EQ(lua_tonumber(L, -1), 7);
  lua_pop(L, 1);
  ASSERT_TRUE(lua_getmetatable(L, -1));
  lua_getfield(L, LUA_REGISTRYINDEX, vs::kNodeMetatable);
  // At this point -1 is the registry's table and -2 the handle's metatable; they must be the same
  // object, not just equal in content.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);

  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, vs::kNodeMetatable);
  // Without a metatable in the registry the handle is still made, as a bare table.
  ASSERT_TRUE(vs::make_node_handle(L, 7));
  EXPECT_FALSE(lua_getmetatable(L, -1));
  lua_settop(L, 0);

  ASSERT_TRUE(vs::make_script_handle(L, 7, "door"));
  lua_getfield(L, -1, "__script");
  EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
  EXPECT_STREQ(lua_tostring(L, -1), "door");
  lua_settop(L, 0);
}

TEST(Handles, WorldTransformsFromTheSnapshot) {
  vs::NodeSnapshot snap;
  auto at = [](double x) {
    Transform t;
    t.position = {x, 0, 0};
    return t;
  };
  // A node the snapshot does not know sits at the origin.
  EXPECT_EQ(vs::entity_world_transform(snap, 5).position, (vexmora_core::math::DVec3{0, 0, 0}));
  // A chain of 70: the node and its 64 nearest ancestors.
  for (std::uint32_t i = 0; i < 70; ++i) {
    snap.node_transforms[i] = at(1);
    if (i > 0) snap.parents[i] = i - 1;
  }
  // Each node adds 1 in x. The walk covers node 69 and ancestors 68 down to 5, so 1 + 64 = 65 and
  // not 70. A bound like this also ends the walk if parents ever form a loop.
  EXPECT_EQ(vs::entity_world_transform(snap, 69).position.x, 65.0);
  // A parent without a transform stops the walk.
  snap.node_transforms.erase(60);
  // Node 60 is gone, so nodes 69 down to 61 count: nine steps of 1.
  EXPECT_EQ(vs::entity_world_transform(snap, 69).position.x, 9.0);
  // No own transform: the parent's world transform.
  snap.node_transforms.erase(69);
  // Without node 69's own step, 68 down to 61 remain: eight.
  EXPECT_EQ(vs::entity_world_transform(snap, 69).position.x, 8.0);

  auto host = vs::install_global_api();
  lua_State* L = host.state();
  lua_newtable(L);
  lua_pushnumber(L, 10);
  lua_setfield(L, -2, "x");
  lua_pushnumber(L, 2);
  lua_setfield(L, -2, "y");
  EXPECT_EQ(vs::node_world_transform(L, snap, -1, 5).position.x, 6.0);  // no z: snapshot position
  lua_pushnumber(L, 3);
  lua_setfield(L, -2, "z");
  // With x, y and z all present the table replaces the node's own position, but the parent chain
  // still applies: nodes 4 down to 0 give 5, and 5 + 10 = 15.
  EXPECT_EQ(vs::node_world_transform(L, snap, -1, 5).position, (vexmora_core::math::DVec3{15, 2, 3}));
  lua_settop(L, 0);
}
