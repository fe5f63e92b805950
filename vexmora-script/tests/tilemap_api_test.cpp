// Tile maps and the planet setters from scripts: the refusals with their
// exact texts, what the tile-map functions read from the snapshot and queue
// for the write-back (orientation bits, empty cells, tile-set data, the
// world/square round trip, resize offsets, autotiling), and what setTerrain,
// setTerrainGen and setCelestial leave on the node.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_field/terrain.hpp>
#include <vexmora_tiles/tileset.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/node_commands.hpp"

namespace tilemap_api_test {

namespace vs = vexmora_script;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using Lines = std::vector<std::string>;

// An empty square has all 32 bits set, which is why the largest cell number scripts may pass is
// 4294967294, one less.
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
// The grid names its tile set by this path and the host's table is keyed by it, so both must use
// the same string for solid and tag reads to work.
constexpr const char* kSetPath = "tilesets/t.tileset.ron";

// Tile 0 is solid, tile 1 is tagged water, tiles 100 + mask form one
// four-neighbour autotile group.
vexmora_tiles::TileSet test_tile_set() {
  vexmora_tiles::TileSet set;
  set.sheet_cols = 16;
  set.sheet_rows = 16;
  set.tiles[0].collision = vexmora_tiles::TileFull{};
  set.tiles[1].tags = {"water", "deep"};
  // A custom shape this thin does not count as solid: the read test expects false for tile 2.
  set.tiles[2].collision = vexmora_tiles::TileCustom{0.5f, 0.5f, 1.0f, 0.00005f};
  vexmora_tiles::AutotileGroup group;
  // A mask gets a rule only if reducing it changes nothing, so north + east = 5 leads to tile 105.
  // The counter is wider than a byte because a byte would wrap at 255 and never end the loop.
  for (unsigned mask = 0; mask < 256; ++mask)
    if (vexmora_tiles::reduce_mask(group.kind, static_cast<std::uint8_t>(mask)) == mask)
      group.rules.push_back({static_cast<std::uint8_t>(mask), {100 + mask}});
  set.groups.push_back(group);
  return set;
}

// Two nodes for every test: Map holds a 4 x 2 grid, Other holds a mesh and so shows what the
// tile-map calls do on a node without a grid.
class Tilemaps : public testing::Test {
 protected:
  void SetUp() override {
    lua_State* L = host.state();
    // Publishes the node metatable as the global MT, from which the prelude in run builds node
    // handles by id.
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
    lua_setglobal(L, "MT");
    map = vexmora_script_test::add_test_node(world, "Map");
    m::Matter::Tilemap grid;
    grid.cols = 4;
    grid.rows = 2;
    grid.tile = 1.0f;
    // Row by row, square (x, y) at x + y * 4: tiles 0, 1, 2 and an empty square on top, then an
    // empty row.
    grid.data = {0, 1, 2, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty};
    grid.tileset = kSetPath;
    world.insert(map, m::Matter{grid});
    other = vexmora_script_test::add_test_node(world, "Other");
    world.insert(other, m::Matter{m::Matter::Mesh{"a.glb"}});
    host.tile_sets->borrow_mut()->emplace(kSetPath, test_tile_set());
    // Comes after both nodes are in the world, so that a test's first reads already find the grid.
    vs::check_scene_resync(host, world);
  }
  // Runs a chunk with n, o, tm and err defined and returns what it printed. A chunk that fails
  // adds a "failed:" line, so comparing with an empty list also proves that no error was raised.
  Lines run(const std::string& source) {
    // These are locals, built anew for each run, so tm is entered again every time. err cuts the
    // leading "chunk:line: " off a message to leave the bare text.
    const std::string prelude =
        "local n = setmetatable({__id = " + std::to_string(map.index) + "}, MT)\n"
        "local o = setmetatable({__id = " + std::to_string(other.index) + "}, MT)\n"
        "local tm = n:tilemap()\n"
        "local function err(f) local ok, e = pcall(f) return ok and 'no error' or (tostring(e):gsub('^[^:]*:%d+: ', "
        "'')) end\n";
    auto st = vexmora_script_test::run(host, prelude + source);
    Lines out = vexmora_script_test::drain_texts(host);
    if (!st) out.push_back("failed: " + st.error().message);
    return out;
  }
  std::size_t queued() { return host.node_commands->borrow()->size(); }
  // Applies the queue, then rebuilds the whole snapshot, so reads see it.
  void write_back_and_rebuild() {
    vs::sync_script_columns(host, world);
    vs::rebuild_node_snapshot(*host.snapshot->borrow_mut(), world);
  }
  // Reads the world, not the script snapshot, so script edits show here after sync_script_columns.
  // The map node must still hold a tilemap.
  const m::Matter::Tilemap& grid() { return *world.get<m::Matter>(map.index)->as<m::Matter::Tilemap>(); }

  World world;
  vs::ScriptHost host = vs::install_global_api();
  Entity map, other;
};

// Each call must fail before it queues anything; one fixture serves the whole list, so a single
// stray command would also show in every later count.
TEST_F(Tilemaps, RefusalsSayWhatIsWrongAndQueueNothing) {
  const std::string accepted =
      " (accepted: 0 .. 4294967294, any negative number or nil for an empty square, or EMPTY_TILE)";
  // Several values sit just past a limit. 1170 is 13 quarter-turns but beyond 1080, and 4294967296
  // needs a 33rd bit. Corners are inclusive, so 0, 0 to 2000, 1999 covers 2001 x 2000 = 4002000
  // squares and is refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tm:set(0, 0, 1.5)", "tilemap cell: expected a whole number, a negative for empty, or nil, got number" + accepted},
      {"tm:set(0, 0, '5')", "tilemap cell: expected a whole number, a negative for empty, or nil, got string" + accepted},
      {"tm:set(0, 0, 0/0)", "tilemap cell: expected a whole number, a negative for empty, or nil, got number" + accepted},
      {"tm:set(0, 0, 4294967296)", "tilemap cell: 4294967296 is out of range" + accepted},
      {"tm:set(0, 0, 1, {rot = 45})",
       "tm:set: `rot = 45` \u2014 a square tile turns in quarter-turns, so rot takes 0, 90, 180 or 270 (negatives and "
       "multiples wrap)"},
      {"tm:set(0, 0, 1, {rot = 1170})", "tm:set: `rot = 1170` is outside -1080 \u2013 1080"},
      {"tm:set(0, 0, 1, {spin = 1})", "tm:set: no option called `spin` (it reads: rot, flipX, flipY)"},
      {"tm:set(0, 0, 1, {flipX = 1})", "tm:set: `flipX` takes true or false, got integer"},
      {"tm:fill(1, 90)", "tm:fill: the orientation is a table like { rot = 90, flipX = true }, got integer"},
      {"tm:set(-1, 0, 5)",
       "error converting Lua number -1 to an unsigned 32-bit integer (argument #2 to 'set'): out of range"},
      {"tm:fillRect(0, 0, 3000, 3000, 1)",
       "tm:fillRect: that rectangle is larger than any tilemap \u2014 check the corners (they are tile coordinates, "
       "not world units)"},
      {"tm:fillRect(0, 0, 2000, 1999, 1)",
       "tm:fillRect: that rectangle is larger than any tilemap \u2014 check the corners (they are tile coordinates, "
       "not world units)"},
      {"tm:resize({})", "tm:resize: give at least one of cols / rows"},
      {"tm:resize({cols = 9000})", "tm:resize: `cols = 9000` is outside 0 \u2013 8192"},
      {"tm:resize({rows = 2, offsetY = -9000})", "tm:resize: `offsetY = -9000` is outside -8192 \u2013 8192"},
      {"n:setTilemap({cols = 0, rows = 2})", "setTilemap{ cols =, rows =, tile = }: cols and rows must be > 0"},
      {"n:setTilemap({cols = 100000, rows = 100000})",
       "setTilemap{ cols =, rows =, tile = }: cols and rows must be at most 8192"},
      {"n:setTilemap({cols = 1, rows = 1, tileset = true})", "node:setTilemap: `tileset` takes a string, got boolean"},
      {"n:setTilemap({cols = 1, rows = 1, data = {1, 0.5}})",
       "tilemap cell: expected a whole number, a negative for empty, or nil, got number" + accepted},
      {"tm:cellAt(5)", "tm:cellAt: expected a world position (a vec3, {x=,y=,z=} or a node)"},
  };
  for (const auto& [call, text] : cases) {
    EXPECT_EQ(run("print(err(function() " + call + " end))"), Lines{text}) << call;
    EXPECT_EQ(queued(), 0u) << call;
  }
  // 2000 x 2000 = 4000000 squares is still accepted, though the map is just 4 x 2: the limit is on
  // the rectangle, not on the grid.
  EXPECT_EQ(run("print(err(function() tm:fillRect(0, 0, 1999, 1999, 1) end))"), Lines{"no error"});
  EXPECT_EQ(queued(), 1u);
}

TEST_F(Tilemaps, ReadsAnswerFromTheSnapshotAndWritesLandAtTheWriteBack) {
  // Empty squares and squares outside the grid both read as nil. A node without a grid answers
  // with size 0, 0, nil and false instead of an error. The last read still gives nil because
  // tm:set has only queued its write.
  EXPECT_EQ(run("print(tm:size()) print(tm:tileSize(), tm:tileset(), tm.EMPTY == EMPTY_TILE)\n"
                "print(tm:get(0, 0), tm:get(1, 0), tm:get(3, 1), tm:get(4, 0), tm:get(0, 2))\n"
                "print(tm:solid(0, 0), tm:solid(1, 0), tm:solid(2, 0), tm:solid(3, 0))\n"
                "print(#tm:tags(0, 0), table.concat(tm:tags(1, 0), ','), tm:hasTag(1, 0, 'water'), "
                "tm:hasTag(1, 0, 'Water'))\n"
                "local ot = o:tilemap() print(ot:size()) print(ot:get(0, 0), ot:tileset(), ot:solid(0, 0))\n"
                "tm:set(2, 1, 5, {flipY = true}) tm:set(3, 1, 9, {rot = -90}) tm:set(0, 1, 6, {rot = 450, flipX = true})\n"
                "tm:set(1, 1, 536870912) tm:set(0, 0, -3) tm:set(4, 0, 5)\n"
                "print(tm:get(2, 1))"),
            (Lines{"4\t2", "1\ttilesets/t.tileset.ron\ttrue", "0\t1\tnil\tnil\tnil", "true\tfalse\tfalse\tfalse",
                   "0\twater,deep\ttrue\tfalse", "0\t0", "nil\tnil\tfalse", "nil"}));
  write_back_and_rebuild();
  // Taken after the write-back; the indexes below are x + y * 4.
  const auto& d = grid().data;
  // The rotation is stored in quarter-turns from bit 29 and flipX in bit 31. flipY has no bit of
  // its own: it becomes flipX plus a half turn, 0x80000000 | (2 << 29).
  EXPECT_EQ(d[2 + 4], 0xC0000005u);
  // -90 wraps to 270, three quarter-turns.
  EXPECT_EQ(d[3 + 4], (3u << 29) | 9u);
  // 450 wraps to 90, one quarter-turn. This square is also index 4, where tm:set(4, 0, 5) would
  // land if column 4 ran over into the next row; it still holds tile 6.
  EXPECT_EQ(d[0 + 4], 0x80000000u | (1u << 29) | 6u);
  // 536870912 is 1 << 29, the first number too big for the bits below the orientation, and it is
  // stored as an empty square.
  EXPECT_EQ(d[1 + 4], kEmpty);
  EXPECT_EQ(d[0], kEmpty);
  // at gives tile, rotation and flipX, so the square set with flipY reads back as 180 and true.
  // get leaves the orientation out.
  EXPECT_EQ(run("print(tm:at(2, 1)) print(tm:get(2, 1)) print(tm:at(3, 1)) print(tm:at(1, 1))"),
            (Lines{"5\t180\ttrue", "5", "9\t270\tfalse", "nil\tnil\tnil"}));
}

TEST_F(Tilemaps, FillsAndSetTilemapReplaceTheGrid) {
  // The corners may come in any order. The negative one is cut to 0, but the far side is not cut
  // to the grid when queued.
  EXPECT_EQ(run("tm:fillRect(5, 5, -3, 0, 1) tm:fill()"), Lines{});
  {
    // The borrow and the references into the queue end with this block, before the write-back
    // empties the queue.
    auto queue = host.node_commands->borrow();
    ASSERT_EQ(queue->size(), 2u);
    const auto& rect = std::get<vs::command::TileCells>((*queue)[0].kind).cells;
    ASSERT_EQ(rect.size(), 36u);  // columns 0 to 5, rows 0 to 5
    EXPECT_EQ(rect.front(), (std::array<std::uint32_t, 3>{0, 0, 1}));
    EXPECT_EQ(rect.back(), (std::array<std::uint32_t, 3>{5, 5, 1}));
    EXPECT_EQ(std::get<vs::command::TileCells>((*queue)[1].kind).cells.size(), 8u);  // the entered size
  }
  vs::sync_script_columns(host, world);
  // Commands apply in order, so the later fill clears the 1s from the rectangle, and squares
  // beyond the 4 x 2 grid are dropped.
  EXPECT_EQ(grid().data, std::vector<std::uint32_t>(8, kEmpty));
  // A new grid in the same hook as an edit: the edit works on the new grid,
  // the tile set stays, the read keeps answering from the entered record.
  EXPECT_EQ(run("n:setTilemap{ cols = 3, rows = 2, tile = 2, data = {4, nil, -1, 8} } tm:set(1, 1, 3)\n"
                "print(tm:size())"),
            Lines{"4\t2"});
  vs::sync_script_columns(host, world);
  EXPECT_EQ(grid().cols, 3u);
  EXPECT_EQ(grid().tile, 2.0f);
  EXPECT_EQ(grid().tileset, kSetPath);
  // nil, -1 and the entries missing at the end all become empty. The edit at (1, 1) uses the new
  // width: 1 + 1 * 3 = index 4.
  EXPECT_EQ(grid().data, (std::vector<std::uint32_t>{4, kEmpty, kEmpty, 8, 3, kEmpty}));
}

TEST_F(Tilemaps, ResizeMovesTheOldSquaresByTheOffsets) {
  // The offset is where the old top row goes: row 0 moves to row 1, and cols, not given, stays 4.
  EXPECT_EQ(run("local c, r = tm:size() tm:resize{ rows = r + 1, offsetY = 1 }"), Lines{});
  vs::sync_script_columns(host, world);
  EXPECT_EQ(grid().rows, 3u);
  EXPECT_EQ(grid().data, (std::vector<std::uint32_t>{kEmpty, kEmpty, kEmpty, kEmpty, 0, 1, 2, kEmpty, kEmpty, kEmpty,
                                                     kEmpty, kEmpty}));
  // 2.9 is cut to 2. With offsetX = -1 the old columns 1 and 2 become 0 and 1, column 0 falls off
  // the left, and the three rows from the first resize stay.
  EXPECT_EQ(run("tm:resize{ cols = 2.9, offsetX = -1 }"), Lines{});
  vs::sync_script_columns(host, world);
  EXPECT_EQ(grid().cols, 2u);
  EXPECT_EQ(grid().data, (std::vector<std::uint32_t>{kEmpty, kEmpty, 1, 2, kEmpty, kEmpty}));
}

TEST_F(Tilemaps, AutotileRefreshesOneSquareAroundTheRectangleAndKeepsOrientation) {
  auto& cells = world.get_mut<m::Matter>(map.index)->as<m::Matter::Tilemap>()->data;
  // Written straight to the world with no snapshot rebuild, so the result below shows that
  // autotile works on the grid as it is at the write-back.
  cells = {100, 0xC0000000u | 100u, 100, 100, 0, kEmpty, 100, kEmpty};
  // The second call is on a node without a grid and does nothing.
  EXPECT_EQ(run("tm:autotile(1, 0, 1, 0) o:tilemap():autotile(0, 0, 3, 3)"), Lines{});
  vs::sync_script_columns(host, world);
  // Columns 0 to 2 are refreshed, (3, 0) is not; squares beyond the grid
  // count as belonging. Masks: north 1, east 4, south 16, west 64.
  EXPECT_EQ(grid().data, (std::vector<std::uint32_t>{100 + 69, 0xC0000000u | (100 + 69), 100 + 85, 100, 0, kEmpty,
                                                     100 + 17, kEmpty}));
}

TEST_F(Tilemaps, CellAtAndWorldAtMeetOnTurnedScaledNodes) {
  // The grid is centred on its node with row 0 on top, so here it spans x -2 to 2 and y 1 to -1.
  // The corner (-2, 1) belongs to square (0, 0), z does not matter, and worldAt gives the centre
  // of a square.
  EXPECT_EQ(run("print(tm:cellAt(vec3(-2, 1, 0))) print(tm:cellAt(vec3(1.5, -0.5, 9))) print(tm:cellAt({x = 2.1, y = 0, "
                "z = 0}))\n"
                "local p = tm:worldAt(0, 0) print(p.x, p.y, p.z) print(tm:worldAt(4, 0), tm:worldAt(-1, 0)) print(o:tilemap():cellAt(n))"),
            (Lines{"0\t0", "3\t1", "nil\tnil", "-1.5\t0.5\t0", "nil\tnil", "nil\tnil"}));
  auto* t = world.get_mut<vexmora_core::ecs::Transform>(map.index);
  t->position = {10, -4, 3};
  // The four numbers form a unit quaternion, so this is a pure turn about a slanted axis; the
  // scale differs per axis to catch a mix-up in the inverse.
  t->rotation = vexmora_core::math::quat_xyzw(0.2f, 0.3f, 0.4f, 0.8426149f);
  t->scale = {2, 0.5f, 3};
  // cellAt and worldAt read the node's placement from the snapshot, so the changed transform has
  // to be copied there first.
  vs::rebuild_node_snapshot(*host.snapshot->borrow_mut(), world);
  EXPECT_EQ(run("local bad = 0\n"
                "for y = 0, 1 do for x = 0, 3 do\n"
                "  local cx, cy = tm:cellAt(tm:worldAt(x, y)) if cx ~= x or cy ~= y then bad = bad + 1 end\n"
                "end end print(bad)"),
            Lines{"0"});
}

class Setters : public Tilemaps {
 protected:
  // Returns a marker when the chunk did not print exactly one line, so the text comparison fails
  // instead of reading a missing element.
  std::string gen_error(const std::string& opts) {
    Lines out = run("print(err(function() o:setTerrainGen(" + opts + ") end))");
    return out.size() == 1 ? out[0] : "(lines)";
  }
  // Reads the fill back from the serialized text on the node, so the checks cover the stored form
  // too. It uses EXPECT because the fatal ASSERT forms need a function that returns void.
  vexmora_field::PlanetFill gen(const std::string& opts) {
    EXPECT_EQ(run("o:setTerrainGen(" + opts + ")"), Lines{}) << opts;
    vs::sync_script_columns(host, world);
    const auto* g = world.get<m::TerrainGen>(other.index);
    if (!g) return {};
    auto fill = vexmora_field::PlanetFill::deserialize(g->value);
    EXPECT_TRUE(fill.has_value()) << g->value;
    return fill ? *fill : vexmora_field::PlanetFill{};
  }
};

TEST_F(Setters, TerrainAndGeneratorSpecs) {
  EXPECT_EQ(run("o:setTerrain(3) print(err(function() o:setTerrain(-1) end)) print(err(function() o:setTerrain(2.5) end))"),
            (Lines{"invalid argument #2 to 'node:setTerrain' (whole number from 0 to 2147483647 expected, got integer)",
                   "invalid argument #2 to 'node:setTerrain' (whole number from 0 to 2147483647 expected, got number)"}));
  // Only the valid setTerrain(3) was queued; the two refused calls left nothing.
  EXPECT_EQ(queued(), 1u);
  vs::sync_script_columns(host, world);
  const auto* terrain = world.get<m::Matter>(other.index)->as<m::Matter::Terrain>();
  ASSERT_TRUE(terrain);
  EXPECT_EQ(*terrain, (m::Matter::Terrain{3, m::Matter::TerrainCollision::Drawn}));

  EXPECT_EQ(gen("{}"), vexmora_field::PlanetFill{});
  EXPECT_EQ(gen("{ radius = '200' }").radius, 200.0f);
  // true is no number, and the radius keeps its default of 120 without an error.
  EXPECT_EQ(gen("{ radius = true }").radius, 120.0f);
  // The channel left out comes out as 1.
  EXPECT_EQ(gen("{ corePaint = { color = {1, 0} } }").core_paint.color, (std::array<float, 3>{1, 0, 1}));
  // A slot reads as a number does (a numeric string counts); one that is no palette slot keeps the default.
  const std::vector<std::pair<const char*, std::uint8_t>> slots = {{"'7'", 7}, {"255", 255}, {"260", 0}, {"2.5", 0}};
  for (const auto& [text, slot] : slots)
    EXPECT_EQ(gen(std::string("{ corePaint = { slot = ") + text + " } }").core_paint.slot, slot) << text;
  EXPECT_EQ(gen("{ seam = { slot = '9' } }").seam->paint.slot, 9);
  // Seeds are treated differently from slots: they are clamped to the 32-bit range and lose their
  // fraction.
  const std::vector<std::pair<const char*, std::uint32_t>> seeds = {{"-5", 0}, {"5e9", 4294967295u}, {"7.9", 7}};
  for (const auto& [text, seed] : seeds) EXPECT_EQ(gen(std::string("{ seed = ") + text + " }").seed, seed) << text;
  EXPECT_EQ(gen_error("{ Radius = 1 }"), "terrain.generatePlanet: no option called `Radius` (did you mean `radius`?)");
  EXPECT_EQ(gen_error("{ corePaint = { colour = {1, 0, 0} } }"),
            "terrain.generatePlanet corePaint: no option called `colour` (did you mean `color`?)");
  EXPECT_EQ(gen_error("5"), "invalid argument #2 to 'node:setTerrainGen' (table expected, got integer)");
  // gen writes back after each of its calls, so a command found here could only come from the
  // refused ones.
  EXPECT_EQ(queued(), 0u);
  // Called without a table, it removes the generator that the gen calls above left on the node.
  EXPECT_EQ(run("o:setTerrainGen()"), Lines{});
  vs::sync_script_columns(host, world);
  EXPECT_FALSE(world.get<m::TerrainGen>(other.index));
}

TEST_F(Setters, CelestialFieldsAreCreatedAndSetByName) {
  // The first call creates the component. The other two are refused for an unusable value and for
  // a name in the wrong case.
  EXPECT_EQ(run("o:setCelestial{ a = 5000, e = 0.1, parent = 'Sun', atmoColor = {r = 0, g = 0.5, b = 1} }\n"
                "print(err(function() o:setCelestial{ a = print } end))\n"
                "print(err(function() o:setCelestial{ A = 1 } end))"),
            (Lines{"set*: field 'a' must be a number, bool, string, vec3/{x,y,z} or {r,g,b}",
                   "node:setCelestial: no option called `A` (did you mean `a`?)"}));
  vs::sync_script_columns(host, world);
  const auto* body = world.get<m::CelestialBody>(other.index);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->a, 5000.0);
  EXPECT_EQ(body->e, 0.1);
  EXPECT_EQ(body->parent, "Sun");
  EXPECT_EQ(body->atmo_color, (std::array<float, 3>{0, 0.5f, 1}));
  // A field that was not named keeps its default.
  EXPECT_EQ(body->mu, m::CelestialBody{}.mu);
  // A string is an accepted kind of value, so the call raises nothing, but the write-back does not
  // put it into a numeric field and a stays 5000.
  EXPECT_EQ(run("o:setCelestial{ a = 'x' }"), Lines{});
  vs::sync_script_columns(host, world);
  EXPECT_EQ(world.get<m::CelestialBody>(other.index)->a, 5000.0);
}

}  // namespace tilemap_api_test
