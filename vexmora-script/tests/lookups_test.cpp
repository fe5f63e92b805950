// Finding nodes and scripts: the hierarchy methods, the lookup globals with
// their options and messages, the list tables, the transform methods and
// the script handles, on a world built here and read through the snapshot.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <glm/gtc/quaternion.hpp>
#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_core/script.hpp>
#include <vx_luau/state.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/lookups.hpp"
#include "vexmora_script/options.hpp"

namespace lookups_test {

namespace vs = vexmora_script;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using Lines = std::vector<std::string>;

// Turns a match result into one short string, so a table of cases can compare outcome and
// candidates at once. Candidates keep the order the matcher gave them.
std::string describe_match(const vs::ScriptKindMatch& r) {
  if (r.kind == vs::ScriptKindMatch::Kind::unique) return "unique:" + r.unique;
  if (r.kind == vs::ScriptKindMatch::Kind::not_found) return "none";
  std::string out = "ambiguous:";
  for (std::size_t i = 0; i < r.candidates.size(); ++i) out += (i ? "," : "") + r.candidates[i];
  return out;
}

// Gives each test its own world and host. A test builds nodes, calls sync so that the host's
// snapshot takes them in, and then runs script text whose printed lines it compares. Changes made
// to the world after sync are not in the snapshot until it is called again.
class Lookups : public testing::Test {
 protected:
  void SetUp() override {
    lua_State* L = host.state();
    // The metatables and the method table are put into globals so that script text can build its
    // own handles and check which metatable a result carries.
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
    lua_setglobal(L, "MT");
    // what scripts see of it: its read-only view
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_list_mt");
    // `getmetatable` in a script returns the `__metatable` field where there is one. Comparing
    // against that field is what makes `getmetatable(list) == LIST_MT` true.
    lua_getfield(L, -1, "__metatable");
    lua_setglobal(L, "LIST_MT");
    lua_pop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_methods");
    lua_setglobal(L, "METHODS");
  }

  Entity add(const std::string& name, DVec3 at = {}, std::optional<Entity> parent = std::nullopt) {
    return vexmora_script_test::add_test_node(world, name, at, parent);
  }
  void scripts(Entity e, std::vector<std::string> kinds) {
    vexmora_core::script::Scripts s;
    for (auto& k : kinds) s.entries.push_back({k});
    world.insert(e, s);
  }
  // The pointer is not checked, so the node must already have a transform. Call it before sync if
  // the snapshot should see the change.
  Transform& transform_of(Entity e) { return *world.get_mut<Transform>(e.index); }
  void sync() { vs::check_scene_resync(host, world); }

  // Makes `source` (a table constructor) the running environment of `kind`
  // on node `e`.
  void live(Entity e, const std::string& kind, const std::string& source) {
    // A failed ASSERT returns from this helper alone, and the calling test goes on.
    ASSERT_TRUE(vexmora_script_test::run(host, "ENV = " + source));
    lua_State* L = host.state();
    lua_getglobal(L, "ENV");
    // `emplace` keeps an entry that is already there, so a second call for the same node and kind
    // would not replace the first environment. The reference keeps the table alive after ENV is
    // assigned again.
    host.environments->borrow_mut()->emplace(vs::InstanceKey{e.index, kind}, vx_luau::ref(L));
  }

  // Runs `source` with `h(i)`, a handle to node i, and `err(f)`, the error of
  // calling f without its position; the lines it printed and queued.
  Lines run(const std::string& source) {
    // `err` cuts off the `chunk:line:` position, so expected texts do not depend on where a
    // statement stands. The extra parentheses around the gsub matter: it returns a count as its
    // second value, and print would show it.
    const std::string prelude =
        "local function h(i) return setmetatable({__id = i}, MT) end\n"
        "local function err(f) local ok, e = pcall(f) return ok and 'no error' or (tostring(e):gsub('^[^:]*:%d+: ', '')) end\n";
    auto st = vexmora_script_test::run(host, prelude + source);
    Lines out = vexmora_script_test::drain_texts(host);
    // An error that ends the script is added after the lines it had already produced, so it shows
    // up in the comparison instead of being lost.
    if (!st) out.push_back("failed: " + st.error().message);
    return out;
  }
  static std::string id(Entity e) { return std::to_string(e.index); }

  World world;
  vs::ScriptHost host = vs::install_global_api();
};

// Builds a tree with repeated names, so that the order of a search can be seen in which node it
// returns.
TEST_F(Lookups, HierarchyWalksAndTheSearchOrderOfNodeFind) {
  Entity rig = add("Rig");
  Entity arm1 = add("Arm", {}, rig);
  Entity arm2 = add("Arm", {}, rig);
  add("Hand", {}, arm1);
  // The hand under the second arm is the one `rig:find('Hand')` returns, while `child('Arm')`
  // returns the first arm. The two do not share an order, and scripts with repeated names depend
  // on both.
  Entity hand2 = add("Hand", {}, arm2);
  Entity self = add("Self");
  // A child with the same name as its parent shows that `find` looks below a node and does not
  // return the node itself.
  add("Self", {}, self);
  Entity off = add("Off", {}, rig);
  world.insert(off, m::Disabled{});
  sync();
  // A switched-off child still appears in `children()` and through `child()`, but `find` skips it
  // unless the options ask for it. For id 999, which no node has, the parent is nil and the
  // children are an empty list with the usual list metatable, so a script can loop over it without
  // a check.
  EXPECT_EQ(run("local rig = h(" + id(rig) + ")\n"
                "local arms = rig:children()\n"
                "print(#arms, arms[1].id, arms[3].name, getmetatable(arms) == LIST_MT, arms[4])\n"
                "print(rig:child('Arm').id, rig:getChild('Nope'), rig:find('Hand').id, rig:find('Hand'):getParent().id)\n"
                "print(h(" + id(self) + "):find('Self').id ~= " + id(self) + ", rig:getParent(), h(999):getparent())\n"
                "print(rig:find('Off'), rig:find('Off', {scope = 'all'}).name, rig:find('Arm', {onlyDisabled = true}))\n"
                "print(rig:child('Off').name, #h(999):children(), getmetatable(h(999):children()) == LIST_MT)"),
            (Lines{"3\t" + id(arm1) + "\tOff\ttrue\tnil",
                   id(arm1) + "\tnil\t" + id(hand2) + "\t" + id(arm2),
                   "true\tnil\tnil",
                   "nil\tOff\tnil",
                   "Off\t0\ttrue"}));
}

TEST_F(Lookups, FindSkipsSwitchedOffNodesAndSaysSoOnce) {
  Entity door = add("Door");
  world.insert(door, m::Disabled{});
  // The chair inside this room is not switched off itself, but counts as off because its parent
  // is. The counts below rest on that: 1 chair on, 2 in all, 1 off.
  Entity room = add("Room");
  world.insert(room, m::Disabled{});
  add("Chair", {}, room);
  add("Chair");
  sync();
  // Two calls of `find` miss in the same print, yet this line is expected once. It comes before
  // the printed row, because the arguments are evaluated before print runs.
  const std::string warning =
      "find(\"Door\") found nothing \xE2\x80\x94 a node called \"Door\" IS in this scene, but it is switched OFF, and "
      "find skips switched-off nodes now. Turn it on in the Hierarchy, or ask for it with find(\"Door\", { scope = "
      "\"all\" }).";
  // The flags follow Lua's idea of truth, so `onlyDisabled = 0` switches the option on. The scope
  // text is trimmed, which lets ' all ' pass. When scope and a flag disagree, scope wins:
  // 'enabled' with `onlyDisabled` finds nothing here. A name that no node has, such as 'Nobody',
  // gives nil without the switched-off warning.
  EXPECT_EQ(run("print(find('Door'), find('Door'), find('Door', {scope = ' all '}).name, #findAll('Door'))\n"
                "print(find('Door', {onlyDisabled = 0}).name, find('Door', {includeDisabled = false}))\n"
                "print(find('Door', {scope = 'enabled', onlyDisabled = true}), find('Nobody'))\n"
                "print(#findAll('Chair'), #findAll('Chair', {scope = 'any'}), #findAll('Chair', {scope = 'disabled'}))\n"
                "print(find('Chair').id ~= find('Chair', {onlyDisabled = true}).id)"),
            (Lines{warning, "nil\tnil\tDoor\t0", "Door\tnil", "nil\tnil", "1\t2\t1", "true"}));
}

TEST_F(Lookups, NumbersAreNamesAndHandlesCarryTheRegistrysMetatable) {
  Entity five = add("5");
  add("12");
  // The tag sits on the node named 5, so `findTagged(7)` returning that name shows that the tag
  // was matched and not a node name.
  world.insert(five, m::Tags{{"7"}});
  sync();
  // Numbers are turned into text before the search. A handle stores nothing but `__id`, and each
  // search makes a new table, so two handles to one node are not raw-equal; the test's `~=` gives
  // true.
  EXPECT_EQ(run("print(find(5).name, find(5, nil).name, findAll(12)[1].name, findTagged(7)[1].name, find(6))\n"
                "local keys = {} for k in next, find('5') do keys[#keys + 1] = k end\n"
                "print(#keys, keys[1], getmetatable(find('5')) == getmetatable(h(1)), find('5') ~= find('5'))"),
            (Lines{"5\t5\t12\t5\tnil", "1\t__id\ttrue\ttrue"}));
  // A handle takes whatever metatable the registry holds when it is made.
  lua_State* L = host.state();
  lua_newtable(L);
  lua_setglobal(L, "OTHER");
  lua_getglobal(L, "OTHER");
  // The metatable is looked up when a handle is made and not kept from start-up, so single results
  // and list elements both pick up the replacement.
  lua_setfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
  EXPECT_EQ(run("print(getmetatable(find('5')) == OTHER, getmetatable(findAll('5')[1]) == OTHER)"),
            (Lines{"true\ttrue"}));
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
  // With the registry entry gone the search still works and returns a plain table with the right
  // id.
  EXPECT_EQ(run("print(getmetatable(find('5')), rawget(find('5'), '__id') == " + id(five) + ")"),
            (Lines{"nil\ttrue"}));
}

TEST_F(Lookups, OptionTablesAreCheckedBeforeAnySearch) {
  add("Door");
  sync();
  // One row per kind of mistake: a misspelt key, a value in the wrong case, text where a table
  // belongs, a positional entry reported as key 1, a key that cannot become text, and a missing
  // name. Each raises an error instead of falling back to the default scope, so a typing mistake
  // does not pass for an empty result.
  EXPECT_EQ(run("print(err(function() return find('Door', {scop = 'all'}) end))\n"
                "print(err(function() return find('Door', {scope = 'All'}) end))\n"
                "print(err(function() return findAll('Door', 'all') end))\n"
                "print(err(function() return findTagged('x', {'all'}) end))\n"
                "print(err(function() return h(1):find('Door', {[true] = 1}) end))\n"
                "print(err(function() return find(nil) end))"),
            (Lines{"find options: unknown key 'scop' \xE2\x80\x94 accepted: scope, includeDisabled, onlyDisabled",
                   "find options: scope = 'All' \xE2\x80\x94 accepted: enabled, all, disabled, any",
                   "the second argument to find/findAll/findScript/findTagged is an options TABLE, e.g. { scope = "
                   "\"all\" }",
                   "find options: unknown key '1' \xE2\x80\x94 accepted: scope, includeDisabled, onlyDisabled",
                   "error converting Lua boolean to String",
                   "invalid argument #1 to 'find' (string expected, got nil)"}));
}

TEST_F(Lookups, TaggedNodesComeInSceneOrder) {
  Entity a = add("A");
  Entity b = add("B");
  Entity c = add("C");
  for (Entity e : {a, b, c}) world.insert(e, m::Tags{{"crate"}});
  // Inserting again replaces the earlier tags of this node.
  world.insert(c, m::Tags{{"crate", "box", "crate"}});  // named twice, found once
  world.insert(b, m::Disabled{});
  sync();
  // B is switched off, so A and C are found, and B joins them once `includeDisabled` is set: 2
  // against 3. Had the repeated tag counted twice, C would raise the first number to 3.
  EXPECT_EQ(run("local t = findTagged('crate')\n"
                "print(#t, t[1].name, t[2].name, #findTagged('crate', {includeDisabled = 1}), #findTagged('none'))\n"
                "print(getmetatable(findTagged('none')) == LIST_MT, getmetatable(findAll('none')) == LIST_MT)"),
            (Lines{"2\tA\tC\t3\t0", "true\ttrue"}));
}

TEST_F(Lookups, ListTablesExplainReadingsAtZeroAndBelow) {
  Entity p = add("P");
  for (int i = 0; i < 3; ++i) add("C", {}, p);
  sync();
  // The message is split around the index so that each expected row shows just the index and the
  // list's length.
  const std::string head = "this list is 1-based, so [";
  const std::string tail = "] is never one of its elements \xE2\x80\x94 the first is [1] and the last is [#list]. It holds ";
  // Readings past the end, between elements, by name or with NaN give nil as in an ordinary table;
  // an index of zero or below raises an error. Very low indexes are clamped to 32 bits for the
  // message, so -1e12 is shown as -2147483648. An empty list explains itself too, with a length of
  // 0.
  EXPECT_EQ(run("local l = h(" + id(p) + "):children()\n"
                "print(#l, l[4], l[1.5], l.x, l[0/0])\n"
                "print(err(function() return l[0] end))\n"
                "print(err(function() return l[-1] end))\n"
                "print(err(function() return l[-1e12] end))\n"
                "print(err(function() return findAll('none')[0] end))"),
            (Lines{"3\tnil\tnil\tnil\tnil", head + "0" + tail + "3.", head + "-1" + tail + "3.",
                   head + "-2147483648" + tail + "3.", head + "0" + tail + "0."}));
}

TEST_F(Lookups, ReferenceMarkersAndTheEmptyTile) {
  // The markers are plain strings. `noderef` drops its arguments, while `scriptref` and
  // `componentref` append theirs, with a number turned into text. A missing argument to
  // `scriptref` is an error and not a bare marker.
  EXPECT_EQ(run("print(noderef(1, 2), scriptref(5), componentref('RigidBody'), EMPTY_TILE)\n"
                "print(err(function() return scriptref() end), findScript == findScriptInScene)"),
            (Lines{"__vexmora_noderef\t__vexmora_scriptref:5\t__vexmora_compref:RigidBody\t4294967295",
                   "invalid argument #1 to 'scriptref' (string expected, got nil)\ttrue"}));
}

TEST(LookupsKindMatch, TheMatcherTable) {
  struct Case {
    std::vector<std::string_view> kinds;
    std::string_view name;
    std::string expected;  // "unique:k", "none" or "ambiguous:a,b"
  };
  // A full match wins over a match on the last path part, whatever the order of the kinds. Repeats
  // of one kind count once, so a script on two nodes is not ambiguous. A partial path such as
  // `b/enemy` does not match `a/b/enemy`, and case, spaces and a `.lua` ending are all compared as
  // they stand.
  const std::vector<Case> cases = {
      {{"enemy", "bosses/enemy"}, "enemy", "unique:enemy"},
      {{"bosses/enemy", "enemy"}, "enemy", "unique:enemy"},
      {{"a/enemy", "b/enemy"}, "enemy", "ambiguous:a/enemy,b/enemy"},
      {{"a/enemy", "a/enemy"}, "enemy", "unique:a/enemy"},
      {{"a/enemy"}, "enemy", "unique:a/enemy"},
      {{"a/b/enemy"}, "b/enemy", "none"},
      {{"enemy"}, "Enemy", "none"},
      {{"enemy"}, "enemy.lua", "none"},
      {{"enemy"}, " enemy", "none"},
      {{}, "enemy", "none"},
  };
  for (const Case& c : cases) {
    auto r = describe_match(vs::match_script_kind(c.kinds, c.name));
    EXPECT_EQ(r, c.expected) << c.name;
  }
}


TEST_F(Lookups, ScriptLookupsMatchKindsAndWarnOnce) {
  Entity a = add("A");
  Entity b = add("B");
  Entity c = add("C");
  scripts(a, {"enemies/health"});
  scripts(b, {"player/health", "enemies/health"});
  scripts(c, {"enemies/health"});
  // With A switched off, `findScript('enemies/health')` lands on B, and `findScripts` gives 2
  // nodes by default but 3 with scope 'all'.
  world.insert(a, m::Disabled{});
  sync();
  const Lines out = run(
      "print(err(function() return findScript('health') end))\n"
      "local s = findScript('enemies/health')\n"
      "print(s.kind, s.node.name, getmetatable(s) == getmetatable(findScript('player/health')))\n"
      "local l = findScripts('enemies/health', {scope = 'all'})\n"
      "print(#l, l[1].node.name, l[3].node.name, getmetatable(l) == LIST_MT, #findScripts('enemies/health'))\n"
      "local none = findScripts('nobody')\n"
      "print(#none, getmetatable(none) == LIST_MT, findScript('nobody'), findScript('nobody'), #findScripts('nobody'))\n"
      "print(findScript('Player/Health'))");
  // The checks below index up to 7, so a wrong count has to stop the test here.
  ASSERT_EQ(out.size(), 8u) << testing::PrintToString(out);
  // Both orders of the two kinds are accepted, because the test does not fix the order in which a
  // scene lists its kinds.
  EXPECT_TRUE(out[0] == "findScript: \"health\" could mean enemies/health or player/health \xE2\x80\x94 say which one, "
                        "since a script's name is its path under scripts/ without the .lua." ||
              out[0] == "findScript: \"health\" could mean player/health or enemies/health \xE2\x80\x94 say which one, "
                        "since a script's name is its path under scripts/ without the .lua.")
      << out[0];
  EXPECT_EQ(out[1], "enemies/health\tB\ttrue");
  EXPECT_EQ(out[2], "3\tA\tC\ttrue\t2");
  const std::string runs = " no node in this scene carries a script by that name. This scene runs: enemies/health, "
                           "player/health.";
  // `findScripts` and `findScript` each warn once about the same name, since the message names the
  // function that was called. The repeated calls in the same print add nothing, and both warnings
  // come before the printed row.
  EXPECT_EQ(out[3], "findScripts(\"nobody\") found nothing \xE2\x80\x94" + runs);
  EXPECT_EQ(out[4], "findScript(\"nobody\") found nothing \xE2\x80\x94" + runs);
  EXPECT_EQ(out[5], "0\ttrue\tnil\tnil\t0");
  EXPECT_EQ(out[6], "findScript(\"Player/Health\") found nothing \xE2\x80\x94(did you mean `player/health`?)");
  // A name that differs just in case gets a suggestion instead of the list of kinds, and the
  // lookup still returns nil.
  EXPECT_EQ(out[7], "nil");
}

TEST(LookupsMessages, NothingFoundNamesTheScenesKinds) {
  // With no kinds at all the message says so, rather than ending in an empty list.
  EXPECT_EQ(vs::script_lookup_message("findScript", "x", {}),
            "findScript(\"x\") found nothing \xE2\x80\x94 no node in this scene has a script attached at all.");
  std::vector<std::string> kinds;
  // Runs from `k/mm` down to `k/aa`. The message sorts them and stops after twelve, so `k/mm` is
  // the one counted as `+1 more`.
  for (char ch = 'm'; ch >= 'a'; --ch) kinds.push_back(std::string("k/") + ch + ch);  // 13, unsorted
  EXPECT_EQ(vs::script_lookup_message("findScripts", "zz", kinds),
            "findScripts(\"zz\") found nothing \xE2\x80\x94 no node in this scene carries a script by that name. This "
            "scene runs: k/aa, k/bb, k/cc, k/dd, k/ee, k/ff, k/gg, k/hh, k/ii, k/jj, k/kk, k/ll, \xE2\x80\xA6 (+1 more).");
  EXPECT_EQ(vs::script_lookup_message("findScript", "K/AA", kinds),
            "findScript(\"K/AA\") found nothing \xE2\x80\x94(did you mean `k/aa`?)");
  // Candidates are named in the order given and not sorted: enemy stays before boss.
  const std::vector<std::string> bats = {"enemy/bat", "boss/bat"};
  EXPECT_EQ(vs::script_name_ambiguity_error("findScript", "bat", bats),
            "findScript: \"bat\" could mean enemy/bat or boss/bat \xE2\x80\x94 say which one, since a script's name is "
            "its path under scripts/ without the .lua.");
}

TEST_F(Lookups, LookAtAndTurnTowardsAssignTheAngles) {
  Entity n = add("N");
  sync();
  // A handle whose assignments are recorded as they are made.
  const std::string rec = "local log = {}\n"
                          "local r = setmetatable({__id = " + id(n) + "}, {__index = METHODS, __newindex = function(t, k, v)"
                          " log[#log + 1] = k .. '=' .. string.format('%.4f', v + 0.0) end})\n"
                          "local function a() local s = table.concat(log, ' ') log = {} return s end\n";
  // Yaw 0 faces -z, so a target at +x gives -pi/2 and one straight above gives pitch pi/2. Roll is
  // assigned just when an up vector is passed; an up that is parallel to the view direction gives
  // roll 0 instead of NaN. A target at the node's own position gives zero angles.
  EXPECT_EQ(run(rec + "r:lookAt(vec3(0, 5, 0)) print(a())\n"
                      "r:lookAt(vec3(0, 0, -3), vec3(1, 0, 0)) print(a())\n"
                      "r:lookAt(vec3(2, 0, 0), vec3(2, 0, 0)) print(a())\n"
                      "r:lookAt(vec3(0, 0, 0)) print(a())\n"
                      "print(err(function() r:lookAt(5) end), err(function() r:lookAt(vec3(1, 0, 0), 'up') end))"),
            (Lines{"yaw=0.0000 pitch=1.5708", "yaw=0.0000 pitch=0.0000 roll=-1.5708",
                   "yaw=-1.5708 pitch=0.0000 roll=0.0000", "yaw=0.0000 pitch=0.0000",
                   "node:lookAt(target [, up]) \xE2\x80\x94 target is a node or a vec3\tnode:lookAt's up is a vec3"}));
  const std::string h = "local n = h(" + id(n) + ")\n";
  // From yaw 3.0 towards a direction of yaw -3.0: the short way across pi.
  EXPECT_EQ(run(h + "local d = vec3(-math.sin(-3.0), 0, -math.cos(-3.0))\n"
                    "n.yaw = 3.0 n:turnTowards(d, 0.1) print(string.format('%.4f', n.yaw))\n"
                    "n.yaw = 3.0 n:turnTowards(d, 1) print(string.format('%.4f', n.yaw))\n"
                    "n.yaw = 0 n:turnTowards(vec3(1, 0, 0), -10) print(string.format('%.4f', n.yaw))\n"
                    "n:turnTowards(vec3(0, 0, 0), 1) print(string.format('%.4f', n.yaw))\n"
                    "print(err(function() n:turnTowards('x', 1) end), err(function() n:turnTowards(d) end))"),
            (Lines{"3.1000", "-3.0000", "-1.5708", "-1.5708",
                   "node:turnTowards(target, maxRadians) \xE2\x80\x94 target is a node, a world point or a "
                   "direction\tinvalid argument #3 to 'node:turnTowards' (number expected, got nil)"}));
}

TEST_F(Lookups, PointsConvertThroughTheParentChain) {
  Entity holder = add("Holder", {0, 0.5, -1});
  // A quarter turn about y together with scale 2 and an offset makes sure that a wrong order of
  // the three steps would show in the results.
  transform_of(holder).rotation = glm::angleAxis(1.5707963f, Vec3(0, 1, 0));
  transform_of(holder).scale = Vec3(2, 2, 2);
  Entity marker = add("Marker", {0, 0, 0}, holder);
  Entity flat = add("Flat");
  // A zero scale on one axis has no inverse; the test below asks for a very large x from `toLocal`
  // instead of an error or NaN.
  transform_of(flat).scale = Vec3(0, 1, 1);
  sync();
  // Rounds to three decimals before formatting. Float noise just below zero then prints as `0.000`
  // and not `-0.000`.
  const std::string r3 = "local function q(x) return math.floor(x * 1000 + 0.5) / 1000 + 0.0 end\n"
                         "local function r(v) return string.format('%.3f %.3f %.3f', q(v.x), q(v.y), q(v.z)) end\n";
  // The world point (1.5, 0.5, 0) minus the holder's position is (1.5, 0, 1). Turning it back
  // gives (-1, 0, 1.5), and dividing by the scale gives the local (-0.5, 0, 0.75). The direction
  // methods leave scale out, so `worldForward` has length 1 although the holder is scaled by 2. An
  // unknown node converts points unchanged.
  EXPECT_EQ(run(r3 + "local mk, ho = h(" + id(marker) + "), h(" + id(holder) + ")\n"
                "mk:setWorldPos(vec3(1.5, 0.5, 0))\n"
                "print(r(mk:toWorld(vec3())), r(mk.pos), r(ho:toLocal(vec3(1.5, 0.5, 0))))\n"
                "print(r(ho:toWorld(vec3(0, 0, -1))), r(ho:worldForward()), r(mk:worldRight()), r(h(999):worldUp()))\n"
                "print(r(h(999):toWorld(vec3(1, 2, 3))), r(h(999):toLocal(vec3(1, 2, 3))))\n"
                "print(h(" + id(flat) + "):toLocal(vec3(1, 0, 0)).x > 0.99e8)\n"
                "print(err(function() mk:toLocal(1) end))\n"
                "print(err(function() mk:setWorldPos() end))"),
            (Lines{"1.500 0.500 0.000\t-0.500 0.000 0.750\t-0.500 0.000 0.750",
                   "-2.000 0.500 -1.000\t-1.000 0.000 0.000\t0.000 0.000 -1.000\t0.000 1.000 0.000",
                   "1.000 2.000 3.000\t1.000 2.000 3.000", "true",
                   "node:toWorld/toLocal take a vec3 (or anything with x/y/z)",
                   "node:setWorldPos takes a vec3 (or anything with x/y/z)"}));
}

TEST_F(Lookups, DistancesAndMovingTowardsATarget) {
  Entity n = add("N", {1, 0, 0});
  Entity t = add("T", {1, 4, 0});
  sync();
  // `distanceFlat` drops the part along the up axis: y by default, so n to t is 0, and x for the
  // second call, where the offset (3, 4, 0) leaves 4. An up that is not a vector falls back to the
  // default and gives 3. `moveTowards` returns whether it arrived: a step of 1 stops at z = 1,
  // while -10 still goes on to z = 3. A NaN limit moves and turns nothing, so it cannot spoil the
  // stored position.
  EXPECT_EQ(run("local n, t = h(" + id(n) + "), h(" + id(t) + ")\n"
                "print(n:distanceTo(t), n:distanceFlat(t), n:distanceFlat(vec3(4, 4, 0), vec3(1, 0, 0)), "
                "n:distanceFlat(vec3(4, 0, 0), 'x'))\n"
                "print(n:moveTowards(vec3(1, 0, 3), 1), n.z, n:moveTowards(vec3(1, 0, 3), -10), n.z)\n"
                "print(moveTowards(n, t, 100), n.y, moveTowards(n, vec3(1, 4, 0), 0))\n"
                "n:turnTowards(vec3(1, 0, 0), 0/0) print(n:moveTowards(vec3(9, 9, 9), 0/0), n.x, n.y, n.yaw)\n"
                "print(err(function() n:distanceTo('x') end), err(function() n:moveTowards({}, 1) end))"),
            (Lines{"4\t0\t4\t3", "false\t1\ttrue\t3", "true\t4\ttrue", "false\t1\t4\t0",
                   "node:distanceTo takes a node or a vec3\tnode:moveTowards(target, maxDelta) \xE2\x80\x94 target is a "
                   "node or a vec3"}));
}

// A table whose `__id` is a numeric string names a node for the distance
// and direction calls as for every other node call.
TEST_F(Lookups, ANumericTextIdIsANodeForEveryCall) {
  Entity n = add("N", {1, 0, 0});
  Entity t = add("T", {1, 4, 0});
  sync();
  // This table has no metatable and its id is text, so it passes just because `__id` is read and
  // converted. The distances must equal those for a real handle to the same node.
  EXPECT_EQ(run("local n, t = h(" + id(n) + "), {__id = '" + std::to_string(t.index) + "'}\n"
                "print(n:distanceTo(t), n:distanceFlat(t), h(" + id(t) + ").y)"),
            (Lines{"4\t0\t4"}));
}

TEST_F(Lookups, UiRectGivesNoValuesUntilLaidOut) {
  Entity n = add("N");
  sync();
  // The count of 0 from `select('#', ...)` tells no values apart from four nils, which the
  // assignment to a, b, c, d alone could not show.
  EXPECT_EQ(run("local a, b, c, d = h(" + id(n) + "):uiRect() print(a, b, c, d, select('#', h(" + id(n) + "):uiRect()))"),
            Lines{"nil\tnil\tnil\tnil\t0"});
  host.ui_rects->borrow_mut()->emplace(n.index, std::array<float, 4>{1, 2, 30, 40});
  EXPECT_EQ(run("print(h(" + id(n) + "):uiRect())"), Lines{"1\t2\t30\t40"});
}

TEST_F(Lookups, ScriptHandlesReadAndWriteTheRunningScript) {
  Entity boss = add("Boss");
  // The kinds cover the name rules and the states: three end in goblin, one of them matching the
  // bare name exactly, `sleepy` is attached but gets no environment, and `broken` is marked as
  // failed below.
  scripts(boss, {"enemies/goblin", "allies/goblin", "goblin", "sleepy", "broken"});
  Entity bare = add("Bare");
  sync();
  live(boss, "enemies/goblin", "{hp = 10, shared = {n = 1}, name = 'Gob'}");
  live(boss, "goblin", "{hp = 1}");
  host.failed_kinds->borrow_mut()->insert("broken");
  // Reads and writes go straight to the running environment, so a second handle sees `hp = 3` and
  // the same shared table although the handles themselves differ. A `name` in the script's own
  // state wins over the default, which is the kind, as `sleepy` shows. Writing to a script that is
  // not running has no effect: `s.hp` is still nil after the assignment.
  const Lines out = run(
      "local b = h(" + id(boss) + ")\n"
      "local g = b:getscript('enemies/goblin')\n"
      "print(g.kind, g.valid, g.hp, g.node.name, g.name, b:getScript('goblin').hp, b.script == b.getscript)\n"
      "g.hp = 3 g.shared.n = 2\n"
      "local again = b:script('enemies/goblin')\n"
      "print(again.hp, again.shared.n, again.shared == g.shared, again ~= g)\n"
      "local s = b:getscript('sleepy')\n"
      "print(s.valid, s.kind, s.name, s.hp, s.hp, s.other) s.hp = 5 print(s.hp)\n"
      "print(b:getscript('broken').x)\n"
      "print(b:getscript('nope'), b:getscript('nope'), h(" + id(bare) + "):getscript('x'))");
  ASSERT_EQ(out.size(), 11u) << testing::PrintToString(out);
  EXPECT_EQ(out[0], "enemies/goblin\ttrue\t10\tBoss\tGob\t1\ttrue");
  EXPECT_EQ(out[1], "3\t2\ttrue\ttrue");
  // Warnings are counted per property: `.hp` is read three times and `.other` once, and each gets
  // one line. They come before the printed row because they are queued while its arguments are
  // evaluated.
  EXPECT_EQ(out[2], "reading `.hp` from the \"sleepy\" script on node #" + id(boss) +
                        ": that script is attached but not running \xE2\x80\x94 its tickbox is off in the Inspector, or "
                        "the node itself is switched off \xE2\x80\x94 so it has no state to read and everything on this "
                        "handle is nil.");
  EXPECT_EQ(out[3], "reading `.other` from the \"sleepy\" script on node #" + id(boss) +
                        ": that script is attached but not running \xE2\x80\x94 its tickbox is off in the Inspector, or "
                        "the node itself is switched off \xE2\x80\x94 so it has no state to read and everything on this "
                        "handle is nil.");
  EXPECT_EQ(out[4], "false\tsleepy\tsleepy\tnil\tnil\tnil");
  EXPECT_EQ(out[5], "nil");
  EXPECT_EQ(out[6], "`broken` did not load, so reading `x` from its handle gives nil \xE2\x80\x94 this is a BROKEN "
                    "script, not a missing export. Fix the load error reported for broken.lua; until then nothing "
                    "this script exports exists.");
  EXPECT_EQ(out[7], "nil");
  // One line for two failed calls. The kinds stand in the order in which they are attached, so
  // changing that order on the node changes this text.
  EXPECT_EQ(out[8], "Boss:getscript(\"nope\") found nothing \xE2\x80\x94 that node carries enemies/goblin, "
                    "allies/goblin, goblin, sleepy, broken. A script is named by its file without the .lua, and the "
                    "folder in front of it is optional.");
  EXPECT_EQ(out[9], "Bare:getscript(\"x\") found nothing \xE2\x80\x94 that node has no scripts attached at all. "
                     "Attach one in the Inspector, or check this is the node you meant.");
  EXPECT_EQ(out[10], "nil\tnil\tnil");
}

TEST_F(Lookups, GetscriptRefusesAnAmbiguousName) {
  Entity boss = add("Boss");
  // One kind is attached twice but named once in the message. Neither kind equals the bare name,
  // so there is no exact match to settle it, and the call raises an error instead of returning
  // nil.
  scripts(boss, {"enemies/goblin", "allies/goblin", "enemies/goblin"});
  sync();
  EXPECT_EQ(run("print(err(function() return h(" + id(boss) + "):getScript('goblin') end))"),
            Lines{"node:getscript: \"goblin\" could mean enemies/goblin or allies/goblin \xE2\x80\x94 say which one, "
                  "since a script's name is its path under scripts/ without the .lua."});
}

// ---- option tables ----

class OptionTables : public testing::Test {
 protected:
  // Runs `f(L)` with the table `source` evaluates to at index 1.
  template <class F>
  auto with_table(const std::string& source, F f) {
    lua_State* L = host.state();
    // The stack is emptied first so that the pushed value lands at index 1, which the callbacks
    // take as given.
    lua_settop(L, 0);
    EXPECT_TRUE(vexmora_script_test::run(host, "OPTS = " + source));
    lua_getglobal(L, "OPTS");
    // The result is taken before the stack is cleared, so `f` must return values that own their
    // text and not pointers into Lua strings.
    auto r = f(L);
    lua_settop(L, 0);
    return r;
  }
  std::string checked(const std::string& source, std::vector<std::string_view> names, std::string call = "tm:resize") {
    // The check returns a message just when something is wrong; `ok` stands for no message.
    return with_table(source, [&](lua_State* L) { return vs::check_option_keys(L, 1, call, names).value_or("ok"); });
  }
  template <class R>
  static std::string text(const R& r) {
    // Results have two layers: the outer one fails when the value is of the wrong type or out of
    // range, the inner one is empty when the option was not given. The order of these two tests
    // matters, since the inner layer cannot be read after a failure.
    if (!r) return "error: " + r.error().message;
    if (!*r) return "absent";
    if constexpr (std::is_same_v<std::decay_t<decltype(**r)>, bool>) return **r ? "true" : "false";
    else if constexpr (std::is_same_v<std::decay_t<decltype(**r)>, double>) return std::to_string(**r);
    else return **r;
  }
  std::string number(const std::string& source, double lo = 0, double hi = 8192) {
    return with_table(source, [&](lua_State* L) { return text(vs::opt_number_in_range(L, 1, "tm:resize", "cols", lo, hi)); });
  }
  std::string scope(const std::string& source) {
    return with_table(source, [&](lua_State* L) {
      auto r = vs::parse_find_options(L, 1);
      if (!r) return "error: " + r.error().message;
      // Whatever is neither enabled nor all is shown as disabled, so a new scope value would need
      // its own branch here.
      return std::string(*r == vs::FindScope::enabled ? "enabled" : *r == vs::FindScope::all ? "all" : "disabled");
    });
  }
  vs::ScriptHost host = vs::install_global_api();
};

TEST_F(OptionTables, KeyChecksAndSuggestions) {
  const std::vector<std::string_view> cols = {"cols", "rows"};
  EXPECT_EQ(checked("{}", cols), "ok");
  EXPECT_EQ(checked("{1, 2}", cols),
            "tm:resize: 2 value(s) passed by position, and nothing reads those \xE2\x80\x94 every option is named, as in "
            "tm:resize{ cols = ... }. It reads: cols, rows");
  // Positional values are reported before misspelt names: the message counts 1 value and does not
  // begin with `colz`.
  EXPECT_EQ(checked("{3, colz = 1}", cols).substr(0, 13), "tm:resize: 1 ");
  // With no option names to draw an example from, the message uses the word `key` and its list
  // stays empty.
  EXPECT_EQ(checked("{1}", {}, "x.y"),
            "x.y: 1 value(s) passed by position, and nothing reads those \xE2\x80\x94 every option is named, as in "
            "x.y{ key = ... }. It reads: ");
  const std::vector<std::string_view> vol = {"volume", "pitch"};
  EXPECT_EQ(checked("{Volume = 1}", vol, "audio.play"), "audio.play: no option called `Volume` (did you mean `volume`?)");
  EXPECT_EQ(checked("{vol = 1}", vol, "audio.play"), "audio.play: no option called `vol` (did you mean `volume`?)");
  // Three letters of a name are enough for a suggestion, two are not; then the whole list is
  // shown.
  EXPECT_EQ(checked("{vo = 1}", vol, "audio.play"), "audio.play: no option called `vo` (it reads: volume, pitch)");
  // A name that matches apart from case beats an earlier one that merely starts the same way.
  EXPECT_EQ(vs::suggest_option_name("PITCH", std::vector<std::string_view>{"pitchy", "pitch"}), " (did you mean `pitch`?)");
  // Keys that are neither text nor whole positions are passed over, so they do not raise a
  // message.
  EXPECT_EQ(checked("{[true] = 1, [1.5] = 2}", cols), "ok");
}

TEST_F(OptionTables, TypedReaders) {
  // The upper bound belongs to the range.
  EXPECT_EQ(number("{cols = 8192}"), "8192.000000");
  EXPECT_EQ(number("{}"), "absent");
  EXPECT_EQ(number("{cols = 9000}"), "error: tm:resize: `cols = 9000` is outside 0 \xE2\x80\x93 8192");
  EXPECT_EQ(number("{cols = 0/0}"), "error: tm:resize: `cols = NaN` is outside 0 \xE2\x80\x93 8192");
  // Infinity is refused even where the upper bound is infinite, so a plain comparison with the
  // bounds would not be enough.
  EXPECT_EQ(number("{cols = math.huge}", 0, INFINITY), "error: tm:resize: `cols = inf` is outside 0 \xE2\x80\x93 inf");
  // Text that looks like a number is not converted, unlike the names passed to the find functions.
  EXPECT_EQ(number("{cols = '5'}", -8192, 8192),
            "error: tm:resize: `cols` takes a number between -8192 and 8192, got string");
  auto txt = [&](const std::string& s) {
    return with_table(s, [&](lua_State* L) { return text(vs::opt_text(L, 1, "decals.add", "texture")); });
  };
  EXPECT_EQ(txt("{texture = 'a.png'}"), "a.png");
  EXPECT_EQ(txt("{texture = 5}"), "error: decals.add: `texture` takes a string, got integer");
  EXPECT_EQ(txt("{texture = 5.5}"), "error: decals.add: `texture` takes a string, got number");
  // The value 2^40 is whole but still called a number, while 5 is called an integer; the
  // difference affects just the wording of the error.
  EXPECT_EQ(txt("{texture = 2^40}"), "error: decals.add: `texture` takes a string, got number");
  auto flag = [&](const std::string& s) {
    return with_table(s, [&](lua_State* L) { return text(vs::opt_bool(L, 1, "nav.agent", "avoid")); });
  };
  // An explicit false is a value of its own and must not be mixed up with an option that is
  // missing.
  EXPECT_EQ(flag("{avoid = false}"), "false");
  EXPECT_EQ(flag("{}"), "absent");
  // A 1 is refused here, while the find options below accept it as true.
  EXPECT_EQ(flag("{avoid = 1}"), "error: nav.agent: `avoid` takes true or false, got integer");
}

TEST_F(OptionTables, FindOptionsAndWords) {
  // The cases fix the order of precedence: scope beats both flags, and `onlyDisabled` beats
  // `includeDisabled`. No options at all means enabled. Spaces around a scope are ignored, but its
  // case is not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nil", "enabled"},
      {"{scope = ' all '}", "all"},
      {"{scope = 'ALL'}", "error: find options: scope = 'ALL' \xE2\x80\x94 accepted: enabled, all, disabled, any"},
      {"{scope = 'enabled', includeDisabled = true}", "enabled"},
      {"{onlyDisabled = true, includeDisabled = true}", "disabled"},
      {"{includeDisabled = 1}", "all"},
      {"{includeDisabled = false}", "enabled"},
      {"'all'", "error: the second argument to find/findAll/findScript/findTagged is an options TABLE, e.g. { scope "
                "= \"all\" }"},
      {"{scope = {}}", "error: error converting Lua table to String"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(scope(source), expected) << source;
  const std::vector<std::string_view> pages = {"friends", "community"};
  // Words are compared with case, and the answer lists the accepted ones in the order given.
  EXPECT_EQ(vs::parse_enum_word("steam.openOverlay", "page", "Friends", pages).value_or("ok"),
            "steam.openOverlay: \"Friends\" isn't a page \xE2\x80\x94 one of \"friends\", \"community\"");
  EXPECT_EQ(vs::parse_enum_word("steam.openOverlay", "page", "friends", pages).value_or("ok"), "ok");
  EXPECT_EQ(vs::compare_entry_error("steam.findLobbies", "level"),
            "steam.findLobbies: `compare.level` takes an operator and a number, as in { level = { \">=\", 500 } } "
            "\xE2\x80\x94 it reads: ==, ~=, >, >=, <, <=");
}

}  // namespace lookups_test
