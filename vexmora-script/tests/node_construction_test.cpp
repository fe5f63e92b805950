// Building nodes from scripts: the node-command queue applied to the World
// (one table over hand-made commands, every kind), the methods' refusals
// with their exact texts, sprite handles, and sprite batches showing what
// was drawn into them this frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/camera2d.hpp>
#include <vexmora_core/ecs.hpp>
#include <vexmora_core/material.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_scene/ui_spec.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/node_commands.hpp"

namespace node_construction_test {

namespace vs = vexmora_script;
namespace cmd = vexmora_script::command;
namespace m = vexmora_core::matter;
namespace mat = vexmora_core::material;
using vexmora_core::camera2d::Camera2D;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using Lines = std::vector<std::string>;

// NaN and infinity are fed in below as sprite size, ortho height and a camera limit, to pin down
// what a command stores when its number is not finite.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- the command queue applied ----

struct CommandCase {
  // Shown through SCOPED_TRACE when a check fails, as it is what tells the rows of the table
  // apart.
  const char* what;
  // Puts components on the node before the commands run, for rows where the result depends on what
  // was already there.
  std::function<void(World&, Entity)> setup;  // may be empty
  // All of a row's commands go through in one call and in this order, so a row with two shows how
  // the second acts on what the first left.
  std::vector<vs::NodeCommandKind> commands;
  std::function<void(const World&, Entity)> check;
};

// Dereferences the lookup without a test, so call it where a Material must be present, for example
// after a SetMaterial command.
const mat::Material& material_of(const World& w, Entity e) { return *w.get<mat::Material>(e.index); }
// Gives null when the node has no Matter at all, so rows that expect a kind test the pointer first
// with ASSERT_TRUE where they go on to read several fields.
template <class K>
const K* kind_of(const World& w, Entity e) {
  const auto* matter = w.get<m::Matter>(e.index);
  return matter ? matter->as<K>() : nullptr;
}
// Wraps one key and value as a whole SetMaterial command. The nested braces are, from the outside
// in, the command, its list of options and the single pair.
cmd::SetMaterial material_patch(std::string key, vs::OptionValue value) {
  return cmd::SetMaterial{{{std::move(key), std::move(value)}}};
}

// Commands are built by hand here, past the argument checks of the script methods. The rows
// therefore show what applying a command does by itself with values a script call might have
// refused.
TEST(NodeCommands, EveryKindLandsAsItsComponent) {
  // A 2 x 2 map stored row by row: cells 1 and 2 are the top of the list and form row 0, 3 and 4
  // form row 1. The rows on tile cells, resizing and autotiling start from it.
  const auto tilemap = [](World& w, Entity e) {
    m::Matter::Tilemap map;
    map.cols = 2;
    map.rows = 2;
    map.data = {1, 2, 3, 4};
    w.insert(e, m::Matter{map});
  };
  // Each row holds a name, an optional setup, the commands and the check. Where a row's setup is
  // {}, the node starts with just what add_test_node gives it.
  const std::vector<CommandCase> cases = {
      {"cell -5, 1e20, 2.7", {},
       {material_patch("cell", -5.0), material_patch("sheetCols", 1e20), material_patch("sheetRows", 2.7)},
       [](const World& w, Entity e) {
         // Doubles are brought into the unsigned 32-bit range instead of wrapping: -5 becomes 0,
         // 1e20 becomes 4294967295, and 2.7 loses its fraction and becomes 2.
         EXPECT_EQ(material_of(w, e).cell, 0u);
         EXPECT_EQ(material_of(w, e).sheet_cols, 4294967295u);
         EXPECT_EQ(material_of(w, e).sheet_rows, 2u);
       }},
      {"ior, thickness, transmission, alpha", {},
       {cmd::SetMaterial{{{"ior", 0.5}, {"thickness", 500.0}, {"transmission", -1.0}, {"alpha", 7.0}}}},
       [](const World& w, Entity e) {
         // An ior of 0.5 is raised to 1, a thickness of 500 is cut to 100 and a transmission of -1
         // is raised to 0. Alpha has no such upper limit at this point, so 7 is stored as given.
         EXPECT_EQ(material_of(w, e).ior, 1.0f);
         EXPECT_EQ(material_of(w, e).thickness, 100.0f);
         EXPECT_EQ(material_of(w, e).transmission, 0.0f);
         EXPECT_EQ(material_of(w, e).alpha, 7.0f);
       }},
      {"shading words, a texture cleared, a colour of the wrong type, unlit 2",
       [](World& w, Entity e) {
         // The node starts with a texture so that the empty string can be seen to clear it; on a
         // new material the check would pass without any clearing.
         mat::Material before;
         before.texture = "a.png";
         w.insert(e, before);
       },
       {cmd::SetMaterial{{{"shading", std::string("PBR")}, {"texture", std::string()}, {"color", 0.5}, {"unlit", 2.0}}}},
       [](const World& w, Entity e) {
         // The shading word is matched by case: "PBR" does not select Physical, while "pbr" in the
         // next row does.
         EXPECT_EQ(material_of(w, e).shading, mat::Shading::Classic);
         EXPECT_FALSE(material_of(w, e).texture);
         // A single number is no colour, so 0.5 is passed over and does not turn into a grey; the
         // other keys of the same command still apply.
         EXPECT_EQ(material_of(w, e).color, (std::array<float, 3>{1, 1, 1}));
         // A number stands for a flag here, and 2 counts as on just as 1 would.
         EXPECT_TRUE(material_of(w, e).unlit);
       }},
      {"pbr gives Physical", {}, {material_patch("shading", std::string("pbr"))},
       [](const World& w, Entity e) { EXPECT_EQ(material_of(w, e).shading, mat::Shading::Physical); }},
      {"celestial", {},
       {cmd::SetCelestial{{{"parent", 3.0}, {"a", 1.5e11}, {"starColor", std::array<double, 3>{1, 0, 0}}}}},
       [](const World& w, Entity e) {
         const auto* c = w.get<m::CelestialBody>(e.index);
         ASSERT_TRUE(c);
         // The parent is a name, so the number 3 given for it is not turned into the text "3"; the
         // field stays empty.
         EXPECT_EQ(c->parent, "");
         // 1.5e11 has no exact value as a 32-bit float, so this equality also shows that the
         // distance keeps double precision on its way through the command.
         EXPECT_EQ(c->a, 1.5e11);
         EXPECT_EQ(c->star_color, (std::array<float, 3>{1, 0, 0}));
       }},
      {"terrain", {}, {cmd::SetTerrain{7}},
       [](const World& w, Entity e) { EXPECT_EQ(kind_of<m::Matter::Terrain>(w, e)->id, 7u); }},
      {"primitive", {}, {cmd::SetPrimitive{1, {0.25, 0.5, 1.0}}},
       [](const World& w, Entity e) {
         // The command carries the shape as a number, and 1 means Sphere. The colour arrives as
         // doubles; 0.25, 0.5 and 1 are exact in float, so they can be compared with plain
         // equality.
         const auto* p = kind_of<m::Matter::Primitive>(w, e);
         ASSERT_TRUE(p);
         EXPECT_EQ(p->shape, m::Matter::Shape::Sphere);
         EXPECT_EQ(p->color, (std::array<float, 3>{0.25f, 0.5f, 1.0f}));
       }},
      {"spans and offsets on an element", [](World& w, Entity e) { w.insert(e, vexmora_ui::ElementSpec{}); },
       {cmd::SetTextSpans{{{10, std::nullopt}, {3, std::array<float, 4>{1, 0.3f, 0.3f, 1}}}},
        cmd::SetGlyphOffsets{{{1, -3}}}},
       [](const World& w, Entity e) {
         // The element was inserted without a text, so the span command has to create one. That
         // needs an element to hang it on: the next row shows that a node without one does not
         // gain it.
         const auto& text = w.get<vexmora_ui::ElementSpec>(e.index)->text;
         ASSERT_TRUE(text);
         // No command gave a size, so 24 is what a newly made text starts with.
         EXPECT_EQ(text->size, 24.0f);
         ASSERT_EQ(text->spans.size(), 2u);
         EXPECT_EQ(text->spans[1].len, 3u);
         // The offsets joined the text that the span command made; the two spans checked above are
         // still there, so the second command did not start a new text.
         EXPECT_EQ(text->glyph_offsets.size(), 1u);
       }},
      {"spans without an element", {}, {cmd::SetTextSpans{{{1, std::nullopt}}}},
       [](const World& w, Entity e) { EXPECT_FALSE(w.get<vexmora_ui::ElementSpec>(e.index)); }},
      {"tilemap 3 x 2 with four cells", {}, {cmd::SetTilemap{{1, 2, 3, 4}, std::string("grass"), 3, 2, 1.0f}},
       [](const World& w, Entity e) {
         const auto* map = kind_of<m::Matter::Tilemap>(w, e);
         ASSERT_TRUE(map);
         // 3 x 2 needs six cells and the command brings four, so the last two are filled with
         // kEmptyTile. The data length thus matches cols times rows.
         EXPECT_EQ(map->data, (std::vector<std::uint32_t>{1, 2, 3, 4, m::Matter::kEmptyTile, m::Matter::kEmptyTile}));
         EXPECT_EQ(map->tileset, "grass");
       }},
      {"tile cells inside and outside", tilemap, {cmd::TileCells{{{{1, 1, 9}}, {{2, 0, 8}}, {{0, 5, 8}}}}},
       [](const World& w, Entity e) {
         // Cell (1, 1) is index 1 * 2 + 1 = 3 and takes the 9. Column and row are tested
         // separately: (2, 0) would work out to index 2 and overwrite the 3 in the next row if
         // just the final index were tested. (0, 5) lies below the map.
         EXPECT_EQ(kind_of<m::Matter::Tilemap>(w, e)->data, (std::vector<std::uint32_t>{1, 2, 3, 9}));
       }},
      {"resize cols 0 keeps one column", tilemap, {cmd::TilemapResize{0u, std::nullopt, 0, 0}},
       [](const World& w, Entity e) {
         const auto* map = kind_of<m::Matter::Tilemap>(w, e);
         // A width of 0 is raised to 1, while the missing row count leaves the height at 2.
         EXPECT_EQ(map->cols, 1u);
         EXPECT_EQ(map->rows, 2u);
         // Cells keep their column and row when the width changes: column 0 held 1 and 3. Cutting
         // the list to its first two entries would have given 1 and 2.
         EXPECT_EQ(map->data, (std::vector<std::uint32_t>{1, 3}));
       }},
      {"autotile without tile sets", tilemap, {cmd::Autotile{0, 0, 1, 1}},
       [](const World& w, Entity e) {
         // With no tile sets to choose from, autotiling the whole map leaves each cell as it was.
         EXPECT_EQ(kind_of<m::Matter::Tilemap>(w, e)->data, (std::vector<std::uint32_t>{1, 2, 3, 4}));
       }},
      {"sprite batch size 0", {}, {cmd::SetSpriteBatch{0.0f}},
       [](const World& w, Entity e) { EXPECT_EQ(kind_of<m::Matter::SpriteBatch>(w, e)->size, 0.0001f); }},
      {"sorting: Default 0 removed, lower-case default kept, Y mode",
       [](World& w, Entity e) { w.insert(e, m::Sorting{"Front", 3, false}); },
       {cmd::SetSorting{std::string("Default"), 0, std::nullopt}},
       [](const World& w, Entity e) { EXPECT_FALSE(w.get<m::Sorting>(e.index)); }},
      {"sorting keeps a layer called default", {}, {cmd::SetSorting{std::string("default"), std::nullopt, std::string(" Y ")}},
       [](const World& w, Entity e) {
         // The mode word " Y " is read without its spaces and in either case. The layer name is
         // matched exactly, so "default" is a layer of its own and is not the neutral "Default"
         // that the row above removes.
         EXPECT_EQ(*w.get<m::Sorting>(e.index), (m::Sorting{"default", 0, true}));
       }},
      {"parallax x alone, then back to (1, 1)", {},
       {cmd::SetParallax{0.5f, std::nullopt}},
       [](const World& w, Entity e) { EXPECT_EQ(*w.get<m::Parallax>(e.index), (m::Parallax{0.5f, 1.0f})); }},
      {"parallax neutral is removed", [](World& w, Entity e) { w.insert(e, m::Parallax{0.5f, 1.0f}); },
       {cmd::SetParallax{1.0f, std::nullopt}},
       [](const World& w, Entity e) { EXPECT_FALSE(w.get<m::Parallax>(e.index)); }},
      {"camera 2D clamps", {},
       {cmd::SetCamera2D{std::string("Hero"), std::nullopt, -3.0f, std::nullopt, kInf, std::nullopt, std::nullopt,
                         std::nullopt, -1.0f, false, std::nullopt}},
       [](const World& w, Entity e) {
         const auto* c = w.get<Camera2D>(e.index);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->follow, "Hero");
         // Smoothing was not given, so it holds its starting value; a missing option is not the
         // same as zero.
         EXPECT_EQ(c->smoothing, 0.15f);
         // The dead zone of -3 and the pixel snap of -1 are both raised to 0.
         EXPECT_EQ(c->dead_zone.x, 0.0f);
         // An infinite limit is not stored; the field ends at 0.
         EXPECT_EQ(c->limit_min.x, 0.0f);
         EXPECT_EQ(c->pixel_snap, 0.0f);
       }},
      {"camera 2D off only removes", [](World& w, Entity e) { w.insert(e, Camera2D{}); },
       {cmd::SetCamera2D{std::nullopt, 2.0f, {}, {}, {}, {}, {}, {}, {}, true, std::nullopt}},
       [](const World& w, Entity e) { EXPECT_FALSE(w.get<Camera2D>(e.index)); }},
      {"shake (2, 0.5) then (1, 1)", {}, {cmd::Shake{2, 0.5f}, cmd::Shake{1, 1}},
       [](const World& w, Entity e) {
         const auto* c = w.get<Camera2D>(e.index);
         // A second shake does not weaken one that is running: the amount stays at the larger of 2
         // and 1.
         EXPECT_EQ(c->shake_amount, 2.0f);
         // The time is taken on its own, the longer of 0.5 and 1 seconds, so strength and length
         // can come from different calls.
         EXPECT_EQ(c->shake_left, 1.0f);
         EXPECT_EQ(c->shake_time, 1.0f);
       }},
      {"shake 0 still makes a Camera2D", {}, {cmd::Shake{0, 0.3f}},
       [](const World& w, Entity e) { EXPECT_EQ(w.get<Camera2D>(e.index)->shake_amount, 0.0f); }},
      {"sprite with no keys on a mesh", [](World& w, Entity e) { w.insert(e, m::Matter{m::Matter::Mesh{"a.glb"}}); },
       {cmd::SetSprite{}},
       [](const World& w, Entity e) {
         // The mesh is gone, since Matter holds one kind at a time. With no keys given, the sprite
         // gets its starting values, including a pivot in the centre.
         const auto* s = kind_of<m::Matter::Sprite>(w, e);
         ASSERT_TRUE(s);
         EXPECT_EQ(s->ppu, 32.0f);
         EXPECT_EQ(s->size, 1.0f);
         EXPECT_EQ(s->pivot, vexmora_core::math::Vec2(0.5f, 0.5f));
       }},
      {"sprite ppu -4", {}, {cmd::SetSprite{-4.0f, kNaN, std::nullopt, std::nullopt, 3u, true, std::nullopt}},
       [](const World& w, Entity e) {
         const auto* s = kind_of<m::Matter::Sprite>(w, e);
         // A negative ppu becomes 0. The NaN size ends at 0.0001, the same floor that a batch size
         // of 0 gets above, so no NaN reaches the component.
         EXPECT_EQ(s->ppu, 0.0f);
         EXPECT_EQ(s->size, 0.0001f);
         EXPECT_EQ(s->cell, 3u);
         EXPECT_TRUE(s->flip_x);
       }},
      {"a neutral tint is removed, the rim colour does not count",
       [](World& w, Entity e) {
         // Starts from a tint that does change the node, so that the removal below is the
         // command's doing.
         mat::Tint t;
         t.color[0] = 0.5f;
         w.insert(e, t);
       },
       {cmd::SetTint{vs::Rgb{1, 1, 1}, 2.0f, vs::Rgb{1, 0, 0}, std::nullopt, std::nullopt, false}},
       [](const World& w, Entity e) { EXPECT_FALSE(w.get<mat::Tint>(e.index)); }},
      {"tint colour kept, then cleared", {},
       {cmd::SetTint{vs::Rgb{0, 0, 1}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}},
       [](const World& w, Entity e) { EXPECT_EQ(w.get<mat::Tint>(e.index)->color[2], 1.0f); }},
      {"lighting falloff 0, blocks auto alone",
       [](World& w, Entity e) { w.insert(e, m::Shadow2D{2}); },
       {cmd::SetLighting2D{std::nullopt, std::nullopt, 0.0f, std::nullopt, std::nullopt, std::nullopt},
        cmd::SetLighting2D{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}},
       [](const World& w, Entity e) {
         // A falloff of 0 is raised to 0.01. The second command, which gives blocks alone, leaves
         // this Lighting2D in place.
         EXPECT_EQ(w.get<m::Lighting2D>(e.index)->falloff, 0.01f);
         // Blocks 0 is the automatic setting, expressed by having no Shadow2D, so the one inserted
         // by the setup is taken off.
         EXPECT_FALSE(w.get<m::Shadow2D>(e.index));
       }},
      {"lighting neutral creates nothing", {},
       {cmd::SetLighting2D{std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, std::nullopt}},
       [](const World& w, Entity e) { EXPECT_FALSE(w.get<m::Lighting2D>(e.index)); }},
      {"point light on a plain node, intensity -2", {}, {cmd::SetPointLight{vs::Rgb{0.5f, 1, 1}, -2.0f, std::nullopt}},
       [](const World& w, Entity e) {
         const auto* p = kind_of<m::Matter::PointLight>(w, e);
         ASSERT_TRUE(p);
         // A negative intensity becomes 0 and the light still exists; the range was not given and
         // starts at 10.
         EXPECT_EQ(p->intensity, 0.0f);
         EXPECT_EQ(p->range, 10.0f);
         EXPECT_EQ(p->color, (std::array<float, 3>{0.5f, 1, 1}));
       }},
      {"terrain generator set, then nil", {}, {cmd::SetTerrainGen{std::string("(seed: 1)")}, cmd::SetTerrainGen{}},
       [](const World& w, Entity e) { EXPECT_FALSE(w.get<m::TerrainGen>(e.index)); }},
      {"camera ortho height 0", {},
       {cmd::SetCamera{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, true, 0.0f}},
       [](const World& w, Entity e) {
         const auto* c = kind_of<m::Matter::Camera>(w, e);
         ASSERT_TRUE(c);
         // An ortho height of 0 is raised to 0.001. NaN in the next row has no nearest valid
         // height and gives the starting value of 10 instead.
         EXPECT_EQ(c->ortho_height, 0.001f);
         EXPECT_TRUE(c->ortho);
         EXPECT_EQ(c->target_w, 480u);
       }},
      {"camera ortho height NaN", {},
       {cmd::SetCamera{{}, {}, {}, {}, {}, {}, {}, {}, kNaN}},
       [](const World& w, Entity e) { EXPECT_EQ(kind_of<m::Matter::Camera>(w, e)->ortho_height, 10.0f); }},
  };
  // Each row gets its own World and node, so no row can see what another left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    const Entity e = vexmora_script_test::add_test_node(world, "N");
    // Calling an empty std::function throws, so rows without a setup are skipped here.
    if (c.setup) c.setup(world, e);
    std::vector<vs::NodeCommand> queue;
    // Commands name their node by index alone; the entity with its generation comes from the map
    // passed on the next line.
    for (const auto& k : c.commands) queue.push_back({e.index, k});
    // The map turns a command's index into the entity it applies to. The queue is moved in, and
    // the world is checked after the whole row has been applied.
    vs::apply_node_commands(world, {{e.index, e}}, std::move(queue));
    c.check(world, e);
  }
}

// Two rules in one call: making one camera active switches off the one that was, and commands
// whose node cannot be found are passed over without stopping the others.
TEST(NodeCommands, AnActiveCameraTakesTheRoleAndUnknownNodesAreDropped) {
  World world;
  const Entity a = vexmora_script_test::add_test_node(world, "A");
  const Entity b = vexmora_script_test::add_test_node(world, "B");
  m::Matter::Camera active;
  active.active = true;
  world.insert(a, m::Matter{active});
  // Despawned before the commands run, so the map below holds an entity that is no longer alive.
  const Entity gone = vexmora_script_test::add_test_node(world, "Gone");
  world.despawn(gone);
  cmd::SetCamera make_active;
  make_active.active = true;
  // The map leaves out A on purpose. Its terrain command must be dropped, while the dead node's
  // command is dropped although the map has an entry for it.
  vs::apply_node_commands(world, {{b.index, b}, {gone.index, gone}},
                          {{b.index, make_active}, {a.index, cmd::SetTerrain{1}}, {gone.index, cmd::SetTerrain{1}}});
  // Covers both rules for A: had the terrain command been applied, A would have no camera left to
  // read, and the role must have passed to B although no command for A was applied.
  EXPECT_FALSE(kind_of<m::Matter::Camera>(world, a)->active);
  EXPECT_TRUE(kind_of<m::Matter::Camera>(world, b)->active);
}

// ---- the methods in scripts ----

class NodeConstruction : public testing::Test {
 protected:
  // Runs before each test, on a new host and world. The node must exist before the resync, which
  // is what lets the host's scripts see it.
  void SetUp() override {
    lua_State* L = host.state();
    // Publishes the node metatable as the global MT, so that the prelude in run can build a node
    // handle without a script being attached to the node.
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
    lua_setglobal(L, "MT");
    node = vexmora_script_test::add_test_node(world, "N");
    vs::check_scene_resync(host, world);
  }
  // Runs a piece of Lua with the node at hand as `n` and returns what it printed, one entry per
  // line.
  Lines run(const std::string& source) {
    // The prelude is put before each piece, as its locals end with that piece; globals such as B
    // in the batch test last from one run to the next. err returns the error text without its
    // leading "chunk:line: ", or 'no error' when the call went through, so an unexpected success
    // shows up in the comparison.
    const std::string prelude =
        "local n = setmetatable({__id = " + std::to_string(node.index) + "}, MT)\n"
        "local function err(f) local ok, e = pcall(f) return ok and 'no error' or (tostring(e):gsub('^[^:]*:%d+: ', "
        "'')) end\n";
    auto st = vexmora_script_test::run(host, prelude + source);
    Lines out = vexmora_script_test::drain_texts(host);
    // An error that the script did not catch becomes one more line, so comparing the lines is
    // enough to notice it.
    if (!st) out.push_back("failed: " + st.error().message);
    return out;
  }
  // Counts the commands waiting for the write-back; it goes back to 0 after sync_script_columns.
  std::size_t queued() { return host.node_commands->borrow()->size(); }

  World world;
  vs::ScriptHost host = vs::install_global_api();
  Entity node;
};

TEST_F(NodeConstruction, RefusalsSayWhatIsWrongAndQueueNothing) {
  // Texts are compared in full, so a change of wording has to be made here too. Some rows also fix
  // an order or a limit: with both arguments wrong, setPrimitive('nope', 'red') reports the
  // colour, 'cube ' is not trimmed, and 3e9 lies above the largest signed 32-bit integer,
  // 2147483647.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"n:setSorting{ order = 3e9 }",
       "error converting Lua number 3000000000 to a signed 32-bit integer (node:setSorting `order`): out of range"},
      {"n:setSorting{ depth = 3 }", "node:setSorting: no option called `depth` (it reads: layer, order, mode)"},
      {"n:setLighting2D{ mode = 'dark' }", "setLighting2D{ mode = }: `dark` is not one of auto, 2d, 3d"},
      {"n:setLighting2D{ blocks = 'maybe' }", "setLighting2D{ blocks = }: `maybe` is not one of auto, on, off"},
      {"n:setPrimitive('cube ')",
       "node:setPrimitive: `shape = \"cube \"` is not a name I know \u2014 it takes Cube, Sphere, Capsule, Plane"},
      {"n:setPrimitive('nope', 'red')",
       "setPrimitive(shape [, color]): a colour takes {r,g,b}, {x,y,z}, {1,0.5,0.2} or vec3"},
      {"n:setCamera{ active = 1 }", "node:setCamera: `active` takes true or false, got integer"},
      {"n:setCamera{ fovY = 3.5 }", "node:setCamera: `fovY = 3.5` is outside 0.05 \u2013 3"},
      {"n:setCamera{ target = 'rt:mirror' }",
       "node:setCamera: `target = \"rt:mirror\"` \u2014 the target name is bare; write `target = \"mirror\"` and "
       "then use the texture \"rt:mirror\""},
      {"n:setCamera{ projection = 'fish' }",
       "node:setCamera: `projection = \"fish\"` is not a name I know \u2014 it takes perspective, persp, 3d, "
       "orthographic, ortho, 2d"},
      {"n:setPointLight{ intensity = 0/0 }", "setPointLight{ intensity = }: not a number"},
      {"n:shake(-1)", "node:shake(amount, seconds): amount is a distance in world units and cannot be negative"},
      {"n:setTint(print)",
       "node:setTint(color [, alpha]): a colour takes color(r,g,b), {r,g,b}, {1,0.5,0.2} or vec3; "
       "node:setTint{ color =, alpha =, rim =, rimStrength =, ambient = } sets the rest \u2014 and node:setTint() "
       "with nothing clears it"},
      {"n:setTint{ rim = 'red' }", "node:setTint{ rim = \u2026 } takes a colour: color(r,g,b), {r,g,b}, {1,0.5,0.2} or vec3"},
      {"n:setTint{ ambient = '2' }", "node:setTint{ ambient = \u2026 } takes a number"},
      {"n:setMaterial{ colour = {1, 0, 0} }",
       "node:setMaterial: no option called `colour` (did you mean `color`?)"},
      {"n:setMaterial{ color = print }", "set*: field 'color' must be a number, bool, string, vec3/{x,y,z} or {r,g,b}"},
      {"n:setTextSpans{ {len=1}, 'x' }",
       "node:setTextSpans: entry 2 is not a table \u2014 each span is { len = n, color = {r, g, b} }"},
      {"n:setTextSpans{ {color={1,1,1}} }",
       "node:setTextSpans: span 1 has no `len` \u2014 every span says how many characters it covers, or the ones "
       "after it land in the wrong place"},
      {"n:setGlyphOffsets{ {x=1} }",
       "node:setGlyphOffsets: entry 1 is not a vec2 \u2014 one offset per character, in design units"},
      {"n:setSpriteBatch{ size = 0 }", "setSpriteBatch{ size = }: size must be greater than 0"},
      {"n:sprites()",
       "node:sprites(): this node is not a sprite batch. Call node:setSpriteBatch{ size = 1.0 } first (or set Matter "
       "to Sprite Batch in the Inspector) \u2014 without it every draw is thrown away."},
      {"n:sprite()",
       "node:sprite(): this node is not a sprite. Set Matter to Sprite in the Inspector, or call node:setSprite{ ppu "
       "= 32 } first \u2014 a handle to a component that is not there could only throw its writes away."},
  };
  for (const auto& [call, text] : cases) {
    EXPECT_EQ(run("print(err(function() " + call + " end))"), Lines{text}) << call;
    // The rows share one host and the queue is not emptied between them, so a refusal that had
    // already queued something would fail here and in the rows after it.
    EXPECT_EQ(queued(), 0u) << call;
  }
}

TEST_F(NodeConstruction, CallsQueueWhatTheWriteBackApplies) {
  EXPECT_EQ(run("n:setPrimitive('BOX') n:setMaterial{ color = {1, 0, 0}, unlit = true, cell = -3 }\n"
                "print(n:material() ~= nil)\n"
                "n:setTint({0, 0, 1}) n:setSorting{ layer = 'Front', order = -2.7, mode = ' Y ' }\n"
                "n:setCamera{ width = 100.7 }"),
            Lines{"true"});
  // One command for each of the five set calls; reading n:material() in between adds none.
  EXPECT_EQ(queued(), 5u);
  // The write-back applies the queue to the world and empties it, as the next check shows.
  vs::sync_script_columns(host, world);
  EXPECT_EQ(queued(), 0u);
  // The camera came last, so it replaced the primitive.
  EXPECT_EQ(kind_of<m::Matter::Camera>(world, node)->target_w, 100u);
  // The material is a component of its own, so it survives the change from primitive to camera.
  EXPECT_EQ(material_of(world, node).color, (std::array<float, 3>{1, 0, 0}));
  EXPECT_TRUE(material_of(world, node).unlit);
  EXPECT_EQ(material_of(world, node).cell, 0u);
  EXPECT_EQ(world.get<mat::Tint>(node.index)->color[0], 0.0f);
  // The order -2.7 is cut towards zero to -2; rounding down would give -3.
  EXPECT_EQ(*world.get<m::Sorting>(node.index), (m::Sorting{"Front", -2, true}));
  // Brings the host up to date with the world after the write-back, before the script reads its
  // sorting again.
  vs::check_scene_resync(host, world);
  EXPECT_EQ(run("local s = n:getSorting() print(s.layer, s.order, s.mode)"), Lines{"Front\t-2\ty"});
}

// The queue is the host's copy of the frame's changes: a loop of calls stops
// where it would take the scripts past their memory, and the queue the
// write-back empties takes as much again.
TEST_F(NodeConstruction, AFrameOfChangesIsHeldToTheScriptsMemory) {
  // 16u << 20 is 16 MB, small enough for the loop below to reach within its 100 calls.
  host.budget->memory_cap = 16u << 20;
  // The table is built once and handed over again and again, so what grows is the queue's copies
  // and not Lua's own data. n2 ends as the number of calls that were accepted.
  const std::string loop =
      "local offsets = {} for i = 1, 100000 do offsets[i] = vec2(i, 0) end\n"
      "local n2 = 0 print(err(function() for i = 1, 100 do n:setGlyphOffsets(offsets) n2 = i end end), n2)";
  const Lines first = run(loop);
  ASSERT_EQ(first.size(), 1u);
  // Tested by its start and its end, since the number of megabytes between them depends on sizes
  // the test does not fix. The tab in the second check is the one print puts before n2, so the
  // message must stop there.
  EXPECT_TRUE(first[0].starts_with("not enough memory \u2014 this frame's node changes of ")) << first[0];
  EXPECT_TRUE(first[0].find(" MB would take the scripts past the 16 MB they may hold between them\t") !=
              std::string::npos)
      << first[0];
  const std::size_t kept = queued();
  // Loose bounds: several calls must get through, yet far fewer than the 100 asked for.
  EXPECT_GT(kept, 2u);
  EXPECT_LT(kept, 30u);
  vs::sync_script_columns(host, world);
  EXPECT_EQ(queued(), 0u);
  // The same loop after the queue was emptied. Had the first frame's bytes still been counted, it
  // would be refused at once and the queue would stay near empty.
  EXPECT_EQ(run(loop).size(), 1u);
  EXPECT_GT(queued(), 2u);
}

TEST_F(NodeConstruction, TintAndLightFormsReadWhatTheyAreGiven) {
  struct Case {
    const char* call;
    std::function<void(const World&, Entity)> check;
  };
  const std::vector<Case> cases = {
      {"n:setTint({1, 0.5, 0.2, 0.1})",
       [](const World& w, Entity e) {
         // The fourth entry, 0.1, is passed over; alpha is set by the second argument, as the next
         // row does with 0.25.
         const auto* t = w.get<mat::Tint>(e.index);
         EXPECT_EQ(t->color[1], 0.5f);
         EXPECT_EQ(t->color[3], 1.0f);  // the table's alpha channel is not the alpha
       }},
      {"n:setTint(vec3(0.5, 0, 0), 0.25)",
       [](const World& w, Entity e) { EXPECT_EQ(w.get<mat::Tint>(e.index)->color[3], 0.25f); }},
      {"n:setTint{ rim = {1, 0, 0} }",
       [](const World& w, Entity e) {
         const auto* t = w.get<mat::Tint>(e.index);
         // Naming a rim colour alone gives it full strength, 1, and leaves the main colour
         // untouched at white.
         EXPECT_EQ(t->rim[3], 1.0f);
         EXPECT_EQ(t->color[0], 1.0f);
       }},
      {"n:setTint{ glow = 1 }", [](const World& w, Entity e) { EXPECT_EQ(w.get<mat::Tint>(e.index)->color[0], 0.0f); }},
      {"n:setTint(nil, 0.5)", [](const World& w, Entity e) { EXPECT_FALSE(w.get<mat::Tint>(e.index)); }},
      {"n:setPointLight{ color = {0.5}, range = -1 }",
       [](const World& w, Entity e) {
         const auto* p = kind_of<m::Matter::PointLight>(w, e);
         ASSERT_TRUE(p);
         // The colour table has one entry; the missing channels are filled with 1, not 0.
         EXPECT_EQ(p->color, (std::array<float, 3>{0.5f, 1, 1}));
         EXPECT_EQ(p->range, 0.0f);
       }},
      {"n:setCamera{}", [](const World& w, Entity e) { EXPECT_EQ(kind_of<m::Matter::Camera>(w, e)->fov_y, 1.0471976f); }},
      {"n:setPrimitive('Quad')",
       [](const World& w, Entity e) {
         const auto* p = kind_of<m::Matter::Primitive>(w, e);
         // 'Quad' is another word for Plane, and a call without a colour gives a light grey of
         // 0.8.
         EXPECT_EQ(p->shape, m::Matter::Shape::Plane);
         EXPECT_EQ(p->color, (std::array<float, 3>{0.8f, 0.8f, 0.8f}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The rows share one node, so the tint of the row before is taken off; otherwise the row that
    // expects no tint would depend on its neighbours.
    world.remove<mat::Tint>(node.index, node.generation);
    // The calls are not wrapped in err, so a refusal would appear here as a "failed: " line.
    EXPECT_EQ(run(c.call), Lines{});
    vs::sync_script_columns(host, world);
    c.check(world, node);
  }
}

TEST_F(NodeConstruction, SpriteHandlesReadBackAtOnce) {
  // All of this is read before any write-back, so the handle shows queued values. Zero is read in
  // two ways: flipX = 0 in the setSprite table is true, as 0 is in Lua, while the same write
  // through the handle is a number and means false. For cell, 3.9 becomes 3 and 1e12 stops at
  // 4294967295, but -1 is refused.
  EXPECT_EQ(run("n:setSprite{ size = -2, flipX = 0 }\n"
                "local sp = n:sprite()\n"
                "print(string.format('%.4f', sp.size), sp.flipX, sp.ppu, sp.cell)\n"
                "sp.flipX = 0 sp.cell = 3.9 print(sp.flipX, sp.cell)\n"
                "sp.cell = 1e12 print(sp.cell)\n"
                "print(err(function() sp.cell = -1 end))\n"
                "print(err(function() sp.flipX = 'yes' end))\n"
                "print(err(function() return sp.Flipx end))\n"
                "print(err(function() return sp.color end))\n"
                "print(err(function() n:sprites() end))"),
            (Lines{"0.0001\ttrue\t32\t0", "false\t3", "4294967295",
                   "sprite field `cell` is an index into the sheet, so it cannot be -1",
                   "sprite field `flipX` takes a number, got string",
                   "node:sprite() has no field `Flipx` (did you mean `flipX`?)",
                   "node:sprite() has no field `color` (it reads: ppu, size, cell, flipX, flipY, pivotX, pivotY)",
                   "node:sprites(): this node is one SPRITE, not a batch. To change how it draws \u2014 flipX, cell, "
                   "pivot \u2014 take node:sprite() (singular). node:sprites() is for a node that draws many sprites "
                   "a frame, which needs node:setSpriteBatch{ size = 1.0 } first."}));
  vs::sync_script_columns(host, world);
  const auto* s = kind_of<m::Matter::Sprite>(world, node);
  ASSERT_TRUE(s);
  // The last accepted write wins; the refused -1 left nothing behind.
  EXPECT_EQ(s->cell, 4294967295u);
  EXPECT_FALSE(s->flip_x);
  EXPECT_EQ(s->ppu, 32.0f);
}

TEST_F(NodeConstruction, ABatchShowsWhatWasDrawnThisFrame) {
  // B is a global so that the later runs can use the same handle. Error positions count the handle
  // itself as #1: the bad sixth argument is reported as #7 and the missing second one as #3.
  EXPECT_EQ(run("n:setSpriteBatch() B = n:sprites()\n"
                "B:draw(1, 2) B:draw(0, 0, nil, 2) B:draw(0, 0, 0, vec3(2, 3, 9)) B:draw(0, 0, 0, 'big', 0.5, 7, 0.1, "
                "0.2, 0.3, 0.4)\n"
                "print(err(function() B:draw(0, 0, 0, 1, 0, -1) end):find('#7', 1, true) ~= nil, "
                "err(function() B:draw(0) end):find('#3', 1, true) ~= nil)"),
            Lines{"true\ttrue"});
  vs::sync_script_columns(host, world);
  const auto* sprites = world.get<m::Sprites>(node.index);
  ASSERT_TRUE(sprites);
  // Four draws went through; the two that raised errors added no sprite.
  ASSERT_EQ(sprites->list.size(), 4u);
  EXPECT_EQ(sprites->list[0], (m::SpriteInstance{1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0}));
  // A single number sets the scale for both axes, while vec3(2, 3, 9) gives 2 and 3 and its third
  // part is not used.
  EXPECT_EQ(sprites->list[1].sx, 2.0f);
  EXPECT_EQ(sprites->list[2].sy, 3.0f);
  // 'big' is no size and counts as a scale of 1. The last four arguments land in the first four
  // fields, and 0.5 and 7 in the last two.
  EXPECT_EQ(sprites->list[3], (m::SpriteInstance{0.1f, 0.2f, 0.3f, 0.4f, 1, 1, 0, 0, 0, 0.5f, 7}));

  // Next frame: the kept handle draws one sprite; the list shows only it.
  vs::clear_sprite_draw_lists(host);
  // The handle made in the first run still works after the lists were cleared, without another
  // call to n:sprites().
  EXPECT_EQ(run("B:draw(5, 5)"), Lines{});
  vs::sync_script_columns(host, world);
  ASSERT_EQ(world.get<m::Sprites>(node.index)->list.size(), 1u);
  // A frame that draws nothing leaves the batch empty.
  vs::clear_sprite_draw_lists(host);
  vs::sync_script_columns(host, world);
  // The component itself stays on the node; a frame without draws empties its list so that the old
  // sprite is not shown again.
  EXPECT_TRUE(world.get<m::Sprites>(node.index)->list.empty());
}

TEST_F(NodeConstruction, BatchDrawsLandRightAfterTheConstructionCalls) {
  // Sprites are written before the node's field writes of the same stretch,
  // so that those writes act on a node that already shows this frame's draws.
  EXPECT_EQ(run("n:setSpriteBatch() n:sprites():draw(1, 2) n.visible = false"), Lines{});
  // Taken before the write-back, so that the entries made while setting up the node are left out.
  const std::size_t start = world.journal().size();
  vs::sync_script_columns(host, world);
  // Labels of the changes made to this node, in the order they were written.
  std::vector<std::string_view> order;
  for (const auto& entry : world.journal().subspan(start))
    if (entry.entity == node.index) order.push_back(entry.label);
  // Gives the position of a label's first entry, or order.size() when it does not occur.
  const auto at = [&](std::string_view label) { return std::find(order.begin(), order.end(), label) - order.begin(); };
  const auto matter = at(vexmora_core::ecs::component_label<m::Matter>());
  const auto sprites = at(vexmora_core::ecs::component_label<m::Sprites>());
  const auto visible = at(vexmora_core::ecs::component_label<m::Visible>());
  // A missing label would give order.size(). With visible below that, the two comparisons that
  // follow also prove that the matter and sprites entries were found.
  ASSERT_LT(visible, static_cast<std::ptrdiff_t>(order.size()));
  EXPECT_LT(matter, sprites);
  EXPECT_LT(sprites, visible);
}

}  // namespace node_construction_test
