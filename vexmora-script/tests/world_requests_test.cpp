// What `spawn`, `createNode`, `destroy`, `node:destroy` and the `scene`
// table queue or refuse, the placeholder they hand back, and the host's side
// of spawn callbacks, scene-loaded callbacks and the reset around a switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/scene_api.hpp"
#include "vexmora_script/spawn_api.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace world_requests_test {

namespace fs = std::filesystem;
using vexmora_core::math::DVec3;
using vexmora_script_test::drain_texts;

// GoogleTest builds a new fixture object for each test, so a test starts with its own world and
// host, and state queued in one test cannot reach the next. Tests that expect entity index 0 or an
// empty queue rest on this.
class WorldRequests : public testing::Test {
 protected:
  // The error `source` raises without its "chunk:line: " prefix, or "ok".
  std::string outcome(const std::string& source) {
    // The chunk name "t" is what makes an error start with "t:line: ", which the code below looks
    // for.
    auto st = vexmora_script::run_chunk(host, source, "t");
    if (st) return "ok";
    std::string m = st.error().message;
    // Only the text up to the first ": " goes, so colons inside the message survive: "t:1:
    // destroy(node): pass" has its first ": " at 3, five characters are erased and "destroy(node):
    // pass" is left. A message that does not start with "t:" is returned whole.
    if (auto at = m.find(": "); m.starts_with("t:") && at != std::string::npos) m.erase(0, at + 2);
    return m;
  }
  // The swap leaves the host's queue empty, so the next call returns just what was queued since. A
  // callback in a taken request is then the test's to dispatch or release.
  std::vector<vexmora_script::SpawnRequest> take_spawns() {
    std::vector<vexmora_script::SpawnRequest> out;
    out.swap(*host.spawn_requests->borrow_mut());
    return out;
  }
  // Works as take_spawns does. The table-driven test relies on the emptying to compare one row's
  // queue at a time.
  std::vector<vexmora_script::SceneRequest> take_scenes() {
    std::vector<vexmora_script::SceneRequest> out;
    out.swap(*host.scene_requests->borrow_mut());
    return out;
  }
  // Makes `entity` own a script instance of `kind`, as loading would.
  void give_script(std::uint32_t entity, const std::string& kind) {
    // The table stays empty because the tests using this need an instance to exist under the key,
    // not any hook in it.
    lua_newtable(host.state());
    host.environments->borrow_mut()->emplace(vexmora_script::InstanceKey{entity, kind},
                                             vx_luau::ref(host.state()));
  }

  vexmora_core::ecs::World world;
  // Declared after the world, so it is destroyed before it.
  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
};

TEST_F(WorldRequests, SpawnReadsItsArgumentsInEitherOrder) {
  // The prefab comes last with a default, so just the row that passes something other than
  // 'bullet' has to name it.
  struct Case {
    std::string call;
    std::optional<DVec3> position;
    std::optional<std::uint32_t> parent;
    bool callback;
    std::string prefab = "bullet";
  };
  // A position may be a vec3 or a plain table with x, y and z, on either side of the function. The
  // parent is the fourth argument and must be a handle: {__id = 4} gives 4, while the bare number
  // 7 is accepted without an error and leaves no parent. A numeric prefab is turned into text, 12
  // into "12".
  const Case cases[] = {
      {"spawn('bullet')", std::nullopt, std::nullopt, false},
      {"spawn('bullet', function() end)", std::nullopt, std::nullopt, true},
      {"spawn('bullet', function() end, vec3(1, 2, 3))", DVec3{1, 2, 3}, std::nullopt, true},
      {"spawn('bullet', {x = 4, y = 5, z = 6}, function() end)", DVec3{4, 5, 6}, std::nullopt, true},
      {"spawn('bullet', vec3(1, 2, 3), nil, 7)", DVec3{1, 2, 3}, std::nullopt, false},
      {"spawn('bullet', nil, nil, {__id = 4})", std::nullopt, 4u, false},
      {"spawn(12)", std::nullopt, std::nullopt, false, "12"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(outcome(c.call), "ok") << c.call;
    auto queued = take_spawns();
    // This has to be an ASSERT, as the lines below index queued[0].
    ASSERT_EQ(queued.size(), 1u) << c.call;
    EXPECT_EQ(queued[0].prefab, c.prefab) << c.call;
    EXPECT_EQ(queued[0].position, c.position) << c.call;
    EXPECT_EQ(queued[0].parent, c.parent) << c.call;
    EXPECT_EQ(queued[0].callback.has_value(), c.callback) << c.call;
    // The request has left the host's queue, so its function is released here. Rows without a
    // function pass an empty optional.
    vexmora_script::release_callback(host, queued[0].callback);
  }
}

TEST_F(WorldRequests, MisuseRaisesTheCallsOwnWordsAndQueuesNothing) {
  // A table without __id is no handle, and neither is one whose id is negative, since entity ids
  // are unsigned. createNode has two messages: a table that is not a handle fails as a parent,
  // while a number fails as a bad argument.
  const std::pair<std::string, std::string> cases[] = {
      {"spawn('bullet', 'up')", "spawn(prefab [, pos [, fn]]): pos must be a vec3/node and fn a function"},
      {"spawn('bullet', function() end, 5)",
       "spawn(prefab [, pos [, fn]]): pos must be a vec3/node and fn a function"},
      {"createNode('A', {})", "createNode(name [, parent] [, fn]): parent must be a node handle"},
      {"createNode('A', 5)", "createNode(name [, parent] [, fn]): bad argument"},
      {"destroy({})", "destroy(node): pass a node or node handle"},
      {"destroy(nil)", "destroy(node): pass a node or node handle"},
      {"destroy({__id = -1})", "destroy(node): pass a node or node handle"},
  };
  for (const auto& [call, error] : cases) EXPECT_EQ(outcome(call), error) << call;
  // Looked at after all the rows, so a call that queued its request before raising would show up
  // here.
  EXPECT_TRUE(host.spawn_requests->borrow()->empty());
  EXPECT_TRUE(host.create_requests->borrow()->empty());
  EXPECT_TRUE(host.destroy_requests->borrow()->empty());
}

TEST_F(WorldRequests, ThePlaceholderExplainsWhereTheNodeArrives) {
  // The spawn call itself succeeds; it is the later read of p.x that raises. The createNode case
  // below shows that writing a field raises in the same way.
  EXPECT_EQ(outcome("local p = spawn('bullet'); return p.x"),
            vexmora_script::pending_node_error("spawn", "bullet", "x"));
  EXPECT_EQ(outcome("local p = createNode('A', function() end); p.name = 'B'"),
            vexmora_script::pending_node_error("createNode", "A", "name"));
  // The wording is spelled out once here. The checks above compare with the function's result, so
  // a change of text needs an edit in this one place.
  EXPECT_EQ(
      vexmora_script::pending_node_error("spawn", "bullet", "x"),
      "spawn(\"bullet\") does not return a node \u2014 the node does not exist yet (it is made after this "
      "pass), so `.x` has nothing to read. The handle arrives in the callback: spawn(\"bullet\", function(n) "
      "n.x = ... end). See scripting.md.");
  // The requests were queued all the same.
  EXPECT_EQ(take_spawns().size(), 1u);
  // Moving the vector out takes its elements along, so the callback released below is owned by
  // this local list.
  auto creates = std::move(*host.create_requests->borrow_mut());
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].name, "A");
  vexmora_script::release_callback(host, creates[0].callback);
}

TEST_F(WorldRequests, CreateNodeTakesAParentHandleAndDestroyQueuesEveryCall) {
  ASSERT_EQ(outcome("createNode('A', {__id = 3}, function() end)"), "ok");
  auto creates = std::move(*host.create_requests->borrow_mut());
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].parent, 3u);
  vexmora_script::release_callback(host, creates[0].callback);

  // The first entity of a fresh world, so its index is 0. That is the 0 in the list expected at
  // the end.
  vexmora_script_test::add_test_node(world, "x");
  // Brings the scripts' snapshot up to date with the world, so that find('x') can see the node
  // just added.
  vexmora_script::check_scene_resync(host, world);
  ASSERT_EQ(outcome("local n = find('x'); destroy(n); destroy({__id = 9}); n:destroy(); n:destroy()"), "ok");
  // Queueing neither merges duplicates nor checks that the entity exists: three calls on node 0
  // give three entries, and 9 is queued although the world has no such node. The order is the
  // order of the calls.
  EXPECT_EQ(*host.destroy_requests->borrow(), (std::vector<std::uint32_t>{0, 9, 0, 0}));
}

TEST_F(WorldRequests, SceneLoadQueuesSwitchesAndLayers) {
  using vexmora_script::LoadLayer;
  using vexmora_script::LoadScene;
  using vexmora_script::UnloadLayer;
  using Queue = std::vector<vexmora_script::SceneRequest>;
  struct Case {
    std::string source;
    Queue queued;
  };
  // A plain load is a switch and discards layers queued before it, so loading a and b as layers
  // and then c leaves just c. Requests made after the switch stay behind it in order. Without
  // additive, the environment option is accepted but leaves no trace in the LoadScene. A layer
  // that does not mention replicate gets true.
  const Case cases[] = {
      {"scene.load('a', {additive = true, offset = vec3(10, 0, 0)})",
       {LoadLayer{DVec3{10, 0, 0}, "a", false, true}}},
      {"scene.load('a', {environment = true})", {LoadScene{"a"}}},
      {"scene.load(7)", {LoadScene{"7"}}},
      {"scene.load('a', {additive = true}); scene.load('b', {additive = true, replicate = false}); "
       "scene.load('c')",
       {LoadScene{"c"}}},
      {"scene.load('c'); scene.load('a', {additive = true, environment = true}); scene.unload('a')",
       {LoadScene{"c"}, LoadLayer{std::nullopt, "a", true, true}, UnloadLayer{"a"}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(outcome(c.source), "ok") << c.source;
    EXPECT_EQ(take_scenes(), c.queued) << c.source;
  }
}

TEST_F(WorldRequests, SceneLoadRefusesBadOptions) {
  // Unlike environment, which a plain load accepts, these two options are an error without
  // additive.
  EXPECT_EQ(outcome("scene.load('a', {replicate = false})"),
            "scene.load: `offset` and `replicate` are for a layer; add `additive = true`");
  // The option must be a real boolean; 1 is not taken as true, even though Lua would treat it so
  // in a condition.
  EXPECT_EQ(outcome("scene.load('a', {additive = 1})"),
            "scene.load: `additive` takes true or false, got integer");
  EXPECT_EQ(outcome("scene.load('a', {additive = true, offset = 5})"),
            "scene.load: `offset` is a vec3, where the layer's origin goes");
  // A misspelt key is refused rather than ignored, and the message names the correct option. Just
  // that part of the wording is checked.
  EXPECT_NE(outcome("scene.load('a', {addtive = true})").find("`additive`"), std::string::npos);
  EXPECT_NE(outcome("scene.load('a', 5)"), "ok");
  EXPECT_NE(outcome("scene.onLoaded(5)"), "ok");
  EXPECT_TRUE(take_scenes().empty());
}

TEST_F(WorldRequests, SceneListNamesEveryRonFileUnderScenesInByteOrder) {
  const fs::path dir = fs::path(testing::TempDir()) / "world_requests_scene_list";
  // Clears what an interrupted earlier run may have left, since an extra .ron file would change
  // the list.
  fs::remove_all(dir);
  vexmora_core::testing_support::hold_root_for_case(dir);
  fs::create_directories(dir / "scenes" / "b");
  // Byte order puts "B" (0x42) before "a" (0x61). The suffix match is case-sensitive, so x.RON is
  // left out along with notes.txt, and b/c.ron is listed as "b/c", with its folder and without its
  // suffix.
  for (const char* name : {"a.ron", "B.ron", "b/c.ron", "notes.txt", "x.RON"})
    std::ofstream(dir / "scenes" / name) << "";
  *host.project_folder->borrow_mut() = dir;
  vexmora_script::set_scene_name(host, "a");
  ASSERT_EQ(outcome("print(scene.current(), table.concat(scene.list(), ','))"), "ok");
  // The tab comes from print, which puts one between its two arguments: the current scene "a" and
  // the joined list.
  EXPECT_EQ(drain_texts(host), std::vector<std::string>{"a\tB,a,b/c"});
  *host.project_folder->borrow_mut() = dir / "nowhere";
  // A project folder that does not exist gives an empty list, not an error.
  ASSERT_EQ(outcome("print(#scene.list())"), "ok");
  EXPECT_EQ(drain_texts(host), std::vector<std::string>{"0"});
  fs::remove_all(dir);
}

TEST_F(WorldRequests, SceneLoadedCallbacksBelongToTheirNodesScripts) {
  // Node 5 gets an instance and node 6 never does. That difference decides which callbacks survive
  // the dispatch below.
  give_script(5, "keeper");
  *host.current_script->borrow_mut() = {5, "keeper"};
  ASSERT_EQ(outcome("scene.onLoaded(function(n, a) print('kept', n, a) end)\n"
                    "scene.onLoaded(function() error('boom') end)"),
            "ok");
  *host.current_script->borrow_mut() = {6, "gone"};
  ASSERT_EQ(outcome("scene.onLoaded(function() print('never') end)"), "ok");
  // Registration is over, so no script is current when the dispatch runs.
  host.current_script->borrow_mut()->kind.reset();

  vexmora_script::dispatch_scene_loaded(host, world, "level2", false);
  auto lines = drain_texts(host);
  // One line from the callback that prints and one from the callback that fails. The failure of
  // one does not undo the other, and 'never' is not printed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "kept\tlevel2\tfalse");
  EXPECT_NE(lines[1].find("scene.onLoaded: "), std::string::npos);
  EXPECT_NE(lines[1].find("boom"), std::string::npos);
  // The failing callback stays; the one whose node has no script is gone.
  EXPECT_EQ(host.scene_loaded->borrow()->size(), 2u);

  // A switch that keeps node 5 keeps its callbacks; the node requests of the
  // world that goes are dropped.
  ASSERT_EQ(outcome("spawn('a', function() end); createNode('b', function() end); destroy({__id = 1})"),
            "ok");
  vexmora_script::reset_host(host, {5});
  EXPECT_EQ(host.scene_loaded->borrow()->size(), 2u);
  EXPECT_TRUE(host.spawn_requests->borrow()->empty());
  EXPECT_TRUE(host.create_requests->borrow()->empty());
  EXPECT_TRUE(host.destroy_requests->borrow()->empty());
  // With an empty keep set node 5 is no longer kept, so its two callbacks go as well.
  vexmora_script::reset_host(host, {});
  EXPECT_TRUE(host.scene_loaded->borrow()->empty());
}

TEST_F(WorldRequests, ASwitchLeavesNothingTheOldWorldQueuedOrBound) {
  // Node 5 is in the keep set passed to reset_host below and node 7 is not, so of the two bindings
  // made next just the one on node 5 may remain.
  give_script(5, "keeper");
  ASSERT_EQ(outcome("ui.bind({__id = 5}, 'text', function() return 'kept' end)\n"
                    "ui.bind({__id = 7}, 'text', function() return 'STALE' end)\n"
                    "ui.on({__id = 7}, 'clicked', function() end)\n"
                    "spawnEffect('sparks', 0, 0, 0)\n"
                    "decals.setMax(5000)\n"
                    "decals.add{texture = 'mark.png', pos = vec3(0, 1, 0), normal = vec3(0, 1, 0), size = 1}\n"
                    "for _ = 1, 100 do terrain.sculpt(0, 0, 0, 3, 1, 'raise') end\n"
                    "terrain.lodAnchor(vec3(1, 2, 3))"),
            "ok");
  host.particle_commands->borrow_mut()->push_back({7});
  host.assembly_requests->borrow_mut()->push_back({});
  // Makes sure there is something to clear; otherwise the later check that the registrations are
  // empty would prove nothing.
  ASSERT_FALSE(host.ui_registrations->borrow()->empty());

  // Three resets make up the switch. The particle and effect queues are checked straight after
  // this first one, the rest after all three have run.
  vexmora_script::reset_frame_state(host);
  EXPECT_TRUE(host.particle_commands->borrow()->empty());
  EXPECT_TRUE(host.effect_requests->borrow()->empty());
  vexmora_script::clear_async_requests(host);
  vexmora_script::reset_host(host, {5});
  const auto bindings = *host.ui_bindings->borrow();
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].node, 5u);
  EXPECT_TRUE(host.ui_registrations->borrow()->empty());
  EXPECT_TRUE(host.ui_listeners->borrow()->empty());
  EXPECT_TRUE(host.terrain->borrow()->edits.empty());
  EXPECT_EQ(host.terrain->borrow()->lod_anchor.kind, vexmora_script::LodAnchor::Kind::None);
  EXPECT_TRUE(host.decals->borrow()->decals.empty());
  // The limit is a setting rather than content of the old world, so it outlives the decals
  // themselves.
  EXPECT_EQ(host.decals->borrow()->max_decals, 5000u);
  EXPECT_TRUE(host.assembly_requests->borrow()->empty());
  EXPECT_EQ(outcome("assert(decals.count() == 0 and decals.max() == 5000 and terrain.lodAnchor(nil) == nil)"),
            "ok");
}

TEST_F(WorldRequests, AFailingSpawnCallbackIsOneLineAndItsWritesStay) {
  const auto crate = vexmora_script_test::add_test_node(world, "Crate");
  vexmora_script::check_scene_resync(host, world);
  ASSERT_EQ(outcome("spawn('crate', function(n) n.x = 5; error('boom') end)"), "ok");
  auto spawns = take_spawns();
  ASSERT_EQ(spawns.size(), 1u);
  vexmora_script::dispatch_spawn_callbacks(host, world, *spawns[0].callback, crate.index,
                                           std::span(&crate, 1));
  auto lines = vexmora_script::drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].text.starts_with("spawn callback: ")) << lines[0].text;
  EXPECT_NE(lines[0].text.find("boom"), std::string::npos);
  // The assignment ran before the error, and nothing rolls it back: x is 5 in the world itself,
  // not merely in the script's handle.
  EXPECT_EQ(world.get<vexmora_core::ecs::Transform>(crate.index)->position.x, 5.0);
}

// A split's callback sees what the split made since the snapshot was last
// brought up to date (its new root's children among it) and runs under the
// deadline its caller holds, arming none; a spawn callback arms its own.
TEST_F(WorldRequests, ASplitCallbackSeesTheNewSubtreeAndArmsNoDeadline) {
  // Done before the nodes are added, so the snapshot does not hold Stage or Nozzle when the split
  // callback is dispatched.
  vexmora_script::check_scene_resync(host, world);
  const auto stage = vexmora_script_test::add_test_node(world, "Stage");
  vexmora_script_test::add_test_node(world, "Nozzle", {}, stage);
  lua_State* L = host.state();
  // The budget's address travels as the closure's upvalue, because a lambda with captures could
  // not be converted to a plain C function pointer. The host owns the budget and must outlive
  // calls to armed().
  lua_pushlightuserdata(L, host.budget.get());
  lua_pushcclosure(
      L,
      [](lua_State* S) {
        const auto* budget =
            static_cast<const vx_luau::ScriptBudget*>(lua_touserdata(S, lua_upvalueindex(1)));
        lua_pushboolean(S, budget->deadline_nanos != vx_luau::ScriptBudget::kUnarmed);
        return 1;
      },
      1);
  lua_setglobal(L, "armed");
  // The guard on kids[1] makes a missing child print nil instead of raising, so a stale snapshot
  // would show up as a wrong line of output.
  const std::string report =
      "function(n) local kids = n:children(); print(#kids, kids[1] and kids[1].name, armed()) end";
  ASSERT_EQ(outcome("spawn('stage', " + report + "); spawn('stage', " + report + ")"), "ok");
  auto spawns = take_spawns();
  ASSERT_EQ(spawns.size(), 2u);
  // The split goes first, while the snapshot is still the one taken before Stage was added.
  vexmora_script::dispatch_split_callback(host, world, *spawns[0].callback, stage.index);
  vexmora_script::dispatch_spawn_callbacks(host, world, *spawns[1].callback, stage.index,
                                           std::span(&stage, 1));
  EXPECT_EQ(drain_texts(host), (std::vector<std::string>{"1\tNozzle\tfalse", "1\tNozzle\ttrue"}));
}

TEST_F(WorldRequests, DestroyHooksRunOncePerScriptAndFollowTheKeepSet) {
  // Two spawns in a fresh world give the indexes 0 and 1 used by the loop.
  world.spawn();
  world.spawn();
  for (std::uint32_t e : {0u, 1u}) {
    for (const char* kind : {"a", "b"}) {
      lua_State* L = host.state();
      lua_newtable(L);
      lua_pushstring(L, kind);
      // The kind is bound as an upvalue, so the hook prints the kind it was made for: "bye", a
      // tab, then "a" or "b".
      lua_pushcclosure(
          L,
          [](lua_State* S) {
            lua_getglobal(S, "print");
            lua_pushstring(S, "bye");
            lua_pushvalue(S, lua_upvalueindex(1));
            lua_call(S, 2, 0);
            return 0;
          },
          1);
      lua_setfield(L, -2, "onDestroy");
      host.environments->borrow_mut()->emplace(vexmora_script::InstanceKey{e, kind}, vx_luau::ref(L));
    }
  }
  const std::uint32_t one = 1;
  vexmora_script::destroy_node_scripts(host, world, std::span(&one, 1));
  // The repeated call must print nothing. Were the hooks run again, the check below would find
  // four lines instead of two.
  vexmora_script::destroy_node_scripts(host, world, std::span(&one, 1));
  EXPECT_EQ(drain_texts(host), (std::vector<std::string>{"bye\ta", "bye\tb"}));
  // Node 1 is kept, so these two lines come from the hooks of node 0, which have not run until
  // now.
  vexmora_script::destroy_unkept_scripts(host, world, {1});
  EXPECT_EQ(drain_texts(host), (std::vector<std::string>{"bye\ta", "bye\tb"}));
}

}  // namespace world_requests_test
