// Node handles: what reading and assigning their properties answers and
// records, the tag methods, the write-back of what they recorded, node moves
// and the installation of the node metatable and method table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <glm/gtc/quaternion.hpp>
#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_scene/ui_spec.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace vs = vexmora_script;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;
using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_script_test::drain_texts;
using Lines = std::vector<std::string>;

namespace {

// Joins a world and a host for the tests below. Handles read the host's snapshot and not the
// world, so a test builds its nodes, calls `sync()`, and only then runs a script. Script writes
// gather in the host's tables until `sync_script_columns` stores them in the world.
class NodeHandles : public testing::Test {
 protected:
  void SetUp() override {
    lua_State* L = host.state();
    // The metatable and the method table live in the registry, out of reach of a script. Making
    // them globals lets the test chunks build handles by hand and call the methods with bad
    // receivers.
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
    lua_setglobal(L, "MT");
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_methods");
    lua_setglobal(L, "METHODS");
    *host.project_layers->borrow_mut() = {"Default", "Enemy", "Player"};
  }

  Entity add(const std::string& name, DVec3 at = {}, std::optional<Entity> parent = std::nullopt) {
    return vexmora_script_test::add_test_node(world, name, at, parent);
  }
  Transform& transform_of(Entity e) { return *world.get_mut<Transform>(e.index); }
  // Must follow any change made straight to the world, such as a new scale or an inserted
  // component, or the handles would go on answering from the older snapshot.
  void sync() { vs::check_scene_resync(host, world); }

  // Runs `source` with `h(i)`, a handle to node i, and `err(f)`, the error of
  // calling f without its position; the lines it printed.
  Lines run(const std::string& source) {
    // `err` strips one leading "name:line: " from the message, so the expected texts do not depend
    // on the chunk name or on the two lines this prelude adds in front of the test's source.
    const std::string prelude =
        "local function h(i) return setmetatable({__id = i}, MT) end\n"
        "local function err(f) local ok, e = pcall(f) return ok and 'no error' or (tostring(e):gsub('^[^:]*:%d+: ', '')) end\n";
    auto st = vexmora_script_test::run(host, prelude + source);
    Lines out = drain_texts(host);
    // The error is added after the printed lines, so a failing chunk shows its message in the
    // comparison instead of just missing output.
    if (!st) out.push_back("failed: " + st.error().message);
    return out;
  }
  // The `__id` of a handle is the entity's index.
  static std::string id(Entity e) { return std::to_string(e.index); }

  World world;
  vs::ScriptHost host = vs::install_global_api();
};

TEST_F(NodeHandles, AMissingNodeAnswersItsDefaults) {
  sync();
  // Reading a handle to a node that does not exist never raises here. It gives nil where there is
  // no sensible value, but `layer` is "Default", `visible`, `enabled` and `castShadow` are true,
  // and the tag and script lists are empty tables whose length can be taken.
  EXPECT_EQ(run("local n = h(999)\n"
                "print(n.id, n.valid, n.x, n.yaw, n.name, n.layer, n.visible, n.enabled, n.castShadow, n.persistent,"
                " #n.tags, #n.scripts, n.grounded, n.asleep, n.vel, n.up, n.groundNormal, n.parent, n.tickPos)"),
            Lines{"999\tfalse\tnil\tnil\tnil\tDefault\ttrue\ttrue\ttrue\tfalse\t0\t0\tfalse\tfalse\tnil\tnil\tnil\tnil\tnil"});
}

TEST_F(NodeHandles, TransformKeysReadTheSnapshot) {
  Entity root = add("Root", {1, 2, 3});
  Entity child = add("Child", {0, 1, 0}, root);
  // The three scale factors differ so that a mixed-up axis would show. `scale` alone reads the x
  // factor, 2, while `size` gives all three.
  transform_of(root).scale = Vec3(2, 3, 4);
  transform_of(child).rotation = glm::angleAxis(1.5707963f, Vec3(0, 1, 0));
  sync();
  // Forward is -z, so a quarter turn about y points it to -x. The child's world position applies
  // the parent's scale before its offset: y is 2 + 1 * 3 = 5. Each read of `tags` builds a new
  // table, which is why `c.tags == c.tags` is false and changing a returned list does not change
  // the node.
  EXPECT_EQ(run("local r, c = h(" + id(root) + "), h(" + id(child) + ")\n"
                "local s, f = r.size, c.forward\n"
                "print(r.scale, r.scale_y, r.scaleZ, s.x, s.y, s.z, r.x, r.pos.y, c.parent.name)\n"
                "print(string.format('%.4f %.4f', c.yaw, f.x), math.abs(f.y) < 1e-6, math.abs(f.z) < 1e-6)\n"
                "print(c.worldX, c.worldY, c.worldZ, c.valid, #c.tags, c.tags == c.tags)"),
            (Lines{"2\t3\t4\t2\t3\t4\t1\t2\tRoot", "1.5708 -1.0000\ttrue\ttrue", "1\t5\t3\ttrue\t0\tfalse"}));
}

TEST_F(NodeHandles, BodyKeysReadTheBodyStateAndPendingVelocity) {
  Entity body = add("Body", {1, 2, 3});
  Entity plain = add("Plain");
  sync();
  // `wall_normal` is left unset here and reads as nil, next to the ground normal, which is set.
  vs::BodyState s;
  s.velocity = Vec3(1, 0, 2);
  s.grounded = true;
  s.height = 1.5f;
  s.tick_position = DVec3(7, 8, 9);
  s.ground_normal = Vec3(0, 1, 0);
  s.asleep = true;
  // An entry in this table, keyed by node index, is what makes a node count as having a body.
  // `plain` gets none.
  host.body_table->borrow_mut()->emplace(body.index, s);
  EXPECT_EQ(run("local b, p = h(" + id(body) + "), h(" + id(plain) + ")\n"
                "print(b.vx, b.vz, b.grounded, b.height, b.tickX, b.tickPos.z, b.groundNormal.y, b.wallNormal, b.asleep)\n"
                "b.vy = 3\np.vy = 3\nprint(b.vel.y, b.vx, p.vx, p.vy, p.grounded, p.up, p.tickPos)"),
            (Lines{"1\t2\ttrue\t1.5\t7\t9\t1\tnil\ttrue", "3\t1\t0\t3\tfalse\tnil\tnil"}));
  // Writing one component records a whole velocity. The others come from the body, so (1, 0, 2)
  // with vy = 3 becomes (1, 3, 2). A node without a body starts from zero and gets (0, 3, 0).
  EXPECT_EQ(host.velocity_writes->borrow()->at(body.index), Vec3(1, 3, 2));
  EXPECT_EQ(host.velocity_writes->borrow()->at(plain.index), Vec3(0, 3, 0));
}

TEST_F(NodeHandles, TransformWritesLandInTheSnapshotAtOnce) {
  Entity body = add("Body", {1, 2, 3});
  Entity turned = add("Turned");
  // A rotation with all three angles in play, so that going through yaw, pitch and roll and back
  // would be likely to change its last bits.
  transform_of(turned).rotation = glm::normalize(Quat(0.9f, 0.2f, -0.3f, 0.1f));
  sync();
  host.body_table->borrow_mut()->emplace(body.index, vs::BodyState{});
  // Copied by value, because the borrow ends with this statement and the script below needs to
  // write to the snapshot.
  const Quat before = host.snapshot->borrow()->node_transforms.at(turned.index).rotation;
  // Assigning text to `y` is ignored and leaves 2 in place. `b.scale = 2` sets all three axes, and
  // `scale_y = 4` after `size = (1, 2, 3)` changes one axis, giving 1, 4, 3.
  EXPECT_EQ(run("local b, t = h(" + id(body) + "), h(" + id(turned) + ")\n"
                "b.x = 5\nb.y = 'high'\nprint(b.x, b.y)\n"
                "t.yaw = t.yaw\nt.pitch = t.pitch\nt.roll = t.roll\n"
                "b.scale = 2\nprint(b.scale_z)\nb.size = vec3(1, 2, 3)\nb.scale_y = 4\nlocal s = b.size\nprint(s.x, s.y, s.z)"),
            (Lines{"5\t2", "2", "1\t4\t3"}));
  // A body must be told about the move as well as the transform. The teleport holds the full
  // position, with y and z as they were.
  EXPECT_EQ(host.teleports->borrow()->at(body.index), DVec3(5, 2, 3));
  const Quat after = host.snapshot->borrow()->node_transforms.at(turned.index).rotation;
  // Compared bit by bit: assigning an angle the value just read from it must leave the rotation
  // untouched, or a script doing so each tick would make it drift.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_TRUE(host.snapshot->borrow()->dirty_transforms.contains(turned.index));
  // Until this call the new position exists only in the snapshot; the write-back carries it into
  // the world's Transform.
  vs::sync_script_columns(host, world);
  EXPECT_EQ(world.get<Transform>(body.index)->position, DVec3(5, 2, 3));
}

TEST_F(NodeHandles, TextWritesRecordTheNumbersText) {
  Entity n = add("Label");
  sync();
  // Whole numbers are written without a fraction or an exponent, so 1e20 comes out with all its
  // digits, and -0 loses its sign. The value nullopt means that the assignment records nothing, as
  // for nil and true.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"42", "42"}, {"0.5", "0.5"}, {"1e20", "100000000000000000000"}, {"-0", "0"}, {"'hi'", "hi"},
      {"nil", std::nullopt}, {"true", std::nullopt}};
  for (const auto& [value, want] : cases) {
    // Cleared for each case, or the text of the case before would still be there when nil or true
    // records nothing.
    host.ui_text_writes->borrow_mut()->clear();
    EXPECT_EQ(run("h(" + id(n) + ").text = " + value), Lines{}) << value;
    auto writes = host.ui_text_writes->borrow();
    auto it = writes->find(n.index);
    EXPECT_EQ(it == writes->end() ? std::nullopt : std::optional<std::string>(it->second), want) << value;
  }
}

TEST_F(NodeHandles, RefusedWritesSayWhatTheyTake) {
  Entity n = add("Crate");
  sync();
  // The order of the checks shows in `tickX = 'x'`: it reports the missing body and not the wrong
  // type. Layer names are matched with their case, so 'enemy' is refused although "Enemy" exists.
  // A read of `HASTAG` raises because it differs from a method in case alone, while an unknown key
  // such as `nothing` reads as nil.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"n.tickPos = vec3(1, 2, 3)",
       "node.tickPos is the physics body's tick pose \u2014 this node has no RigidBody. Use node.pos for a plain "
       "transform move."},
      {"n.tickX = 'x'",
       "node.tickPos is the physics body's tick pose \u2014 this node has no RigidBody. Use node.pos for a plain "
       "transform move."},
      {"n.layer = 5", "node.layer takes a layer name (a string)"},
      {"n.layer = 'enemy'", "no layer named 'enemy' (project layers: Default, Enemy, Player)"},
      {"n.castShadow = 1", "node.castShadow takes true or false"},
      {"n.persistent = 'yes'", "node.persistent takes a boolean"},
      {"n.asleep = 0", "node.asleep takes true or false"},
      {"n.tags = 'a'", "node.tags takes an array of strings"},
      {"n.tags = {'a', {}}", "error converting Lua table to a string (element 2 of node.tags)"},
      {"n.vel = 3", "node.vel takes a vec3 (or anything with x/y/z)"},
      {"n.pos = true", "node.pos takes a vec3 (or anything with x/y/z)"},
      {"n.texture = 1", "node.texture takes an asset path (a string)"},
      {"local x = n.HASTAG", "a node has no `HASTAG` \u2014 did you mean `hasTag`?"},
      {"local x = n[true]", "invalid argument #2 to '__index' (string expected, got boolean)"},
  };
  for (const auto& [statement, message] : cases)
    EXPECT_EQ(run("local n = h(" + id(n) + ")\nprint(err(function() " + statement + " end))"), Lines{message})
        << statement;
  // A refused write records nothing; values of the wrong kind for the other
  // keys are ignored.
  EXPECT_EQ(run("local n = h(" + id(n) + ")\nn.visible = 1\nn.height = 'x'\nn.model = 3\nprint(n.nothing, n.hasTag == "
                "METHODS.hasTag)"),
            Lines{"nil\ttrue"});
  EXPECT_TRUE(host.layer_writes->borrow()->empty());
  // This covers `{'a', {}}` too: the bad second element discards the whole list, so 'a' is not
  // recorded by itself.
  EXPECT_TRUE(host.tag_writes->borrow()->empty());
  EXPECT_TRUE(host.visible_writes->borrow()->empty());
}

TEST_F(NodeHandles, PendingWritesAnswerLaterReadsOfTheSameStretch) {
  Entity n = add("Crate");
  // The node starts with the tag "box", so the script can show that an assigned list replaces the
  // old tags and is not added to them.
  world.insert(n, m::Tags{{"box"}});
  sync();
  // The repeated 'a' is dropped and the first one keeps its place. `visible` differs from the
  // other keys: after being set to false it still reads true within the stretch, whereas `enabled`
  // and `castShadow` read back the new value at once.
  EXPECT_EQ(run("local n = h(" + id(n) + ")\n"
                "n.layer = 'Enemy'\nn.tags = {'a', 'b', 'a'}\nn.visible = false\nn.enabled = false\n"
                "n.castShadow = false\nn.persistent = true\nn.style = 'big'\nn.texture = 'ui/a.png'\n"
                "print(n.layer, table.concat(n.tags, ','), n.visible, n.enabled, n.castShadow, n.persistent, n.style,"
                " n.texture, n:hasTag('box'), n:hasTag('b'))"),
            Lines{"Enemy\ta,b\ttrue\tfalse\tfalse\ttrue\tbig\tui/a.png\tfalse\ttrue"});
}

TEST_F(NodeHandles, AStashedKeyWarnsOncePerNodeAndKey) {
  Entity n = add("Crate");
  sync();
  const std::string warning =
      "a node has no `note` to write, so `.note = ...` on a handle from find/getChild/findTagged goes nowhere "
      "\u2014 that handle is built fresh each time you ask for it. Check the spelling, or keep the value in your "
      "own script (or on your own `node`, which does persist).";
  // `a` and `b` are separate tables for one node, so the second `note` brings no new warning.
  // `own` holds a raw `x` field besides its `__id`, and a new key such as `other` on it is stored
  // without a warning. The values stay on the table that was written: a fresh handle has no `note`
  // and still reads the name "Crate".
  EXPECT_EQ(run("local a, b = h(" + id(n) + "), h(" + id(n) + ")\na.note = 1\nb.note = 2\n"
                "local own = setmetatable({__id = " + id(n) + ", x = 0}, MT)\nown.other = 3\nown.note = 4\n"
                "a.name = 'Renamed'\nprint(a.note, b.note, h(" + id(n) + ").note, a.name, h(" + id(n) + ").name)"),
            (Lines{warning,
                   "a node has no `name` to write, so `.name = ...` on a handle from find/getChild/findTagged goes "
                   "nowhere \u2014 that handle is built fresh each time you ask for it. Check the spelling, or keep "
                   "the value in your own script (or on your own `node`, which does persist).",
                   "1\t2\tnil\tRenamed\tCrate"}));
}

TEST_F(NodeHandles, TagMethodsSeeTheirOwnEdits) {
  Entity boss = add("Boss");
  world.insert(boss, m::Tags{{"enemy", "boss"}});
  Entity twice = add("Twice");
  // A component may hold a tag twice. Removing 'a' has to take out both, leaving just "b".
  world.insert(twice, m::Tags{{"a", "b", "a"}});
  Entity single = add("Single");
  world.insert(single, m::Tags{{"x"}});
  Entity bare = add("Bare");
  sync();
  // Adding a tag that is already there changes nothing, but "Enemy" is a different tag from
  // "enemy". The number 5 is stored as the text "5", so it is found by either form. A receiver
  // that is not a table and an `__id` that is not a whole number are both refused before any tag
  // is touched.
  EXPECT_EQ(run("local b, t, s, n = h(" + id(boss) + "), h(" + id(twice) + "), h(" + id(single) + "), h(" + id(bare) +
                ")\n"
                "b:addTag('enemy')\nb:addTag('Enemy')\nt:removeTag('a')\ns:removeTag('missing')\n"
                "print(table.concat(b.tags, ','), b:hasTag('Enemy'), table.concat(t.tags, ','), n:hasTag('x'),"
                " n:hasTag(5))\n"
                "n:addTag(5)\nprint(n:hasTag(5), n:hasTag('5'))\n"
                "print(err(function() n:hasTag() end))\nprint(err(function() METHODS.hasTag(3, 'x') end))\n"
                "print(err(function() METHODS.addTag({__id = 1.5}, 'x') end))"),
            (Lines{"enemy,boss,Enemy\ttrue\tb\tfalse\tfalse", "true\ttrue",
                   "invalid argument #2 to 'node:hasTag' (string expected, got nil)",
                   "invalid argument #1 to 'node:hasTag' (table expected, got integer)",
                   "error converting Lua number to an unsigned 32-bit integer (the node handle's __id)"}));
  // Removing a tag the node lacks still records its list, unchanged, as a pending write.
  EXPECT_EQ(host.tag_writes->borrow()->at(single.index), std::vector<std::string>{"x"});
  // The write-back stores the lists, removing `Tags` for an empty one.
  EXPECT_EQ(run("h(" + id(single) + "):removeTag('x')"), Lines{});
  vs::sync_script_columns(host, world);
  EXPECT_EQ(world.get<m::Tags>(boss.index)->values, (std::vector<std::string>{"enemy", "boss", "Enemy"}));
  EXPECT_EQ(world.get<m::Tags>(twice.index)->values, std::vector<std::string>{"b"});
  EXPECT_EQ(world.get<m::Tags>(single.index), nullptr);
  // `Bare` had no Tags component; the write-back creates one for its first tag.
  EXPECT_EQ(world.get<m::Tags>(bare.index)->values, std::vector<std::string>{"5"});
  EXPECT_TRUE(host.tag_writes->borrow()->empty());
}

// The writes are put straight into the host's tables, so this tests the write-back by itself,
// without the handles. Index 999 belongs to no node, and its entries have to be passed over
// without stopping the rest.
TEST_F(NodeHandles, TheWriteBackAppliesAndEmptiesTheNodeWrites) {
  Entity plain = add("Plain");
  Entity shown = add("Shown");
  world.insert(shown, m::Visible{false});
  world.insert(shown, m::Layer{"Enemy"});
  Entity layered = add("Layered");
  Entity label = add("Label");
  world.insert(label, vexmora_ui::ElementSpec{});
  Entity mesh = add("Mesh");
  world.insert(mesh, m::Matter{m::Matter::Mesh{"a.glb"}});
  sync();
  *host.visible_writes->borrow_mut() = {{plain.index, true}, {shown.index, true}};
  *host.cast_shadow_writes->borrow_mut() = {{plain.index, true}, {shown.index, false}};
  *host.layer_writes->borrow_mut() = {{shown.index, "Default"}, {layered.index, ""}};
  *host.enabled_writes->borrow_mut() = {{plain.index, false}, {999, true}};
  *host.persistent_writes->borrow_mut() = {{plain.index, true}};
  *host.ui_text_writes->borrow_mut() = {{label.index, "hello"}, {plain.index, "nothing"}};
  *host.ui_style_writes->borrow_mut() = {{label.index, "big"}};
  *host.model_writes->borrow_mut() = {{mesh.index, "b.glb"}, {999, "c.glb"}};
  host.text_property_writes->borrow_mut()->emplace(vs::ComponentTextKey{"UiElement", "texture", label.index}, "ui/a.png");
  // Stores the pending writes in the world's components and leaves the tables empty, as checked at
  // the end for model, visibility and layer.
  vs::sync_script_columns(host, world);

  // An absent `Visible` is created even for true; `castShadow = true` without
  // the component writes nothing; "Default" removes `Layer`, "" stores "".
  ASSERT_NE(world.get<m::Visible>(plain.index), nullptr);
  EXPECT_TRUE(world.get<m::Visible>(plain.index)->value);
  EXPECT_TRUE(world.get<m::Visible>(shown.index)->value);
  EXPECT_EQ(world.get<m::CastShadow>(plain.index), nullptr);
  EXPECT_FALSE(world.get<m::CastShadow>(shown.index)->value);
  EXPECT_EQ(world.get<m::Layer>(shown.index), nullptr);
  EXPECT_EQ(world.get<m::Layer>(layered.index)->name, "");
  // Disabling a node is recorded as the presence of a Disabled component, so `enabled = false`
  // adds one.
  EXPECT_NE(world.get<m::Disabled>(plain.index), nullptr);
  EXPECT_NE(world.get<m::Persistent>(plain.index), nullptr);
  EXPECT_TRUE(host.enabled_changed);
  const auto* ui = world.get<vexmora_ui::ElementSpec>(label.index);
  // The element had neither text nor image. The first write creates them with defaults: text of
  // size 24 in opaque white, and an image with a white tint that leaves the texture's colours as
  // they are.
  ASSERT_TRUE(ui->text.has_value());
  EXPECT_EQ(ui->text->text, "hello");
  EXPECT_EQ(ui->text->size, 24.0f);
  EXPECT_EQ(ui->text->color, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(ui->style, "big");
  ASSERT_TRUE(ui->image.has_value());
  EXPECT_EQ(ui->image->texture, "ui/a.png");
  EXPECT_EQ(ui->image->tint, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(world.get<m::Matter>(mesh.index)->as<m::Matter::Mesh>()->asset_path, "b.glb");
  EXPECT_TRUE(host.model_writes->borrow()->empty());
  EXPECT_TRUE(host.visible_writes->borrow()->empty());
  EXPECT_TRUE(host.layer_writes->borrow()->empty());

  // The next stretch journals nothing more for the model.
  const auto journal = world.journal_end();
  // With nothing pending, the write-back must not touch the world. The unchanged journal position
  // shows that no component was written a second time with the same value.
  vs::sync_script_columns(host, world);
  EXPECT_EQ(world.journal_end(), journal);

  // The snapshot mirrors the UI element's text and style.
  sync();
  EXPECT_EQ(run("local l = h(" + id(label) + ")\nprint(l.text, l.style, l.texture, l.visible)"),
            Lines{"hello\tbig\tui/a.png\ttrue"});
}

TEST_F(NodeHandles, WorldMovesLandInTheParentsFrame) {
  Entity parent = add("Parent", {10, 0, 0});
  transform_of(parent).rotation = glm::angleAxis(1.5707963f, Vec3(0, 1, 0));
  Entity child = add("Child", {}, parent);
  transform_of(child).scale = Vec3(2, 2, 2);
  Entity root = add("Root");
  sync();
  host.body_table->borrow_mut()->emplace(root.index, vs::BodyState{});
  // The child's target is (0, 0, -1) away from its parent. Undoing the parent's quarter turn about
  // y gives (1, 0, 0), which is the local position expected below. The root has no parent, so its
  // target is stored as it stands.
  vs::apply_world_positions(host, {{child.index, {10, 0, -1}}, {root.index, {1, 2, 3}}, {999, {1, 1, 1}}});
  auto snap = host.snapshot->borrow();
  const Transform& c = snap->node_transforms.at(child.index);
  EXPECT_NEAR(c.position.x, 1.0, 1e-6);
  EXPECT_NEAR(c.position.z, 0.0, 1e-6);
  // A move changes the position alone and keeps the child's own scale.
  EXPECT_EQ(c.scale, Vec3(2, 2, 2));
  EXPECT_EQ(snap->node_transforms.at(root.index).position, DVec3(1, 2, 3));
  // The root has a body entry, so moving it records a teleport as well, just as assigning `x`
  // through a handle does.
  EXPECT_EQ(host.teleports->borrow()->at(root.index), DVec3(1, 2, 3));
  // The exact set shows that the unknown node 999 was skipped and that the parent, which was only
  // read, is not marked.
  EXPECT_EQ(snap->dirty_transforms, (vs::NodeSet{child.index, root.index}));
}

TEST(NodeInstall, AFailedMethodTableKeepsTheMetatableAndSaysSoOnce) {
  Lines reported;
  vs::InstallOptions options;
  // Makes the installation of this one registry entry fail, to see what is left of the node API
  // afterwards.
  options.fail_name = "vexmora_node_methods";
  options.report = [&](std::string_view line) { reported.emplace_back(line); };
  // The failure does not stop the installation: a usable host comes back and the trouble is told
  // through `report`, in a single line.
  auto host = vs::install_global_api(options);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(reported[0].starts_with("[lua] failed to install the node/script reference API: ")) << reported[0];
  lua_State* L = host.state();
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
  // The metatable is installed separately from the method table, so it is still there while the
  // methods entry reads as nil.
  EXPECT_TRUE(lua_istable(L, -1));
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_methods");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 2);
}

}  // namespace
