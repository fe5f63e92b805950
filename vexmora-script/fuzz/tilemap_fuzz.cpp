// Bytes pick a chain of calls to every tile-map function, `setTilemap`,
// `setTerrain`, `setTerrainGen` and `setCelestial`, on good and bad
// receivers, with arguments from the same bytes: numbers of every kind
// (NaN, the infinities, huge, negative, fractions), cells with orientation
// tables good and bad, option tables, positions and handles. The host is
// fresh, with one 4 x 3 tile-map node (its tile set loaded, with an autotile
// group, its cell list shorter than its grid) and one plain node. No
// crash; every failing call fails with a script error of its own wording;
// and applying the queued writes between runs of calls never reads or
// writes past a cell list (the sanitizers watch) nor grows a grid past the
// side the setters allow.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_core/panic.hpp>
#include <vexmora_core/transform.hpp>
#include <vexmora_tiles/tileset.hpp>

#include "chain_fuzz.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"

namespace tilemap_fuzz {

namespace m = vexmora_core::matter;

// 'T' a tile-map handle, 'N' a node; "flush" applies the queue.
constexpr const char* kCalls[] = {
    "T:set",      "T:fill",   "T:fillRect", "T:resize",  "T:size",       "T:tileSize",      "T:tileset",
    "T:get",      "T:at",     "T:cellAt",   "T:worldAt", "T:solid",      "T:tags",          "T:hasTag",
    "T:autotile", "N:tilemap", "N:setTilemap", "N:setTerrain", "N:setTerrainGen", "N:setCelestial", "flush",
    "T:set",      "T:fillRect", "T:resize", "T:autotile", "N:setTilemap",
};
constexpr std::size_t kCallCount = sizeof(kCalls) / sizeof(kCalls[0]);

constexpr const char* kReceivers[] = {"t", "u", "n", "o", "{}", "5", "nil", "'x'", "{__id = -1}", "{__id = 0.5}",
                                      "{__id = 4294967295}"};
constexpr std::size_t kReceiverCount = sizeof(kReceivers) / sizeof(kReceivers[0]);

constexpr const char* kValues[] = {
    "{rot = 90}", "{rot = -270, flipY = true}", "{rot = 45}", "{rot = 1e9}", "{flipX = true, flipY = true}",
    "{flipX = 1}", "{spin = 1}", "{1, 2}", "{cols = 3}", "{rows = 5, offsetY = 2}", "{cols = 0, offsetX = -9}",
    "{cols = 8192, rows = 0}", "{offsetX = 1}", "{cols = 0/0}", "{}",
    "{cols = 2, rows = 2, data = {1, 2, 3, 4, 5, 6}}", "{cols = 5, rows = 1, tile = 0, tileset = 'tilesets/t'}",
    "{cols = 1, rows = 1, data = {0.5}}", "{cols = 3, rows = 3, data = {100, 100, 100, 100}}", "{cols = 0, rows = 2}",
    "{data = 'x'}", "{seed = 0/0, radius = '200', corePaint = {slot = 300, color = {1, 0}}}", "{Radius = 1}",
    "{pockets = {}, seam = 1, iceCaps = {lat = 1/0}}", "{corePaint = {colour = 1}}",
    "{a = 5000, e = 0.1, parent = 'Sun'}", "{a = print}", "{atmoColor = {r = 1, g = 0, b = 0}}", "{mu = 'x'}",
    "vec3(1, 2, 3)", "{x = 0/0, y = 1, z = 0}", "{x = 1e300, y = -1e300, z = 0}", "EMPTY_TILE", "'water'",
    "'5'", "''", "true", "false", "nil", "function() end", "t", "n", "o",
};
constexpr std::size_t kValueCount = sizeof(kValues) / sizeof(kValues[0]);

constexpr const char* kAllowed[] = {
    "invalid argument #", "tm:", "node:", "setTilemap{", "tilemap cell:", "terrain.generatePlanet", "set*: field",
    "error converting Lua", "attempt to ",
};

constexpr const char* kSpecials[] = {"0/0", "1/0", "-1/0", "1e300", "-1e300", "0.5", "2", "-0.5", "-1",
                                     "0", "1", "3", "'2'", "4294967295", "4294967296", "536870912", "100",
                                     "2147483647", "-2147483649", "8193", "-3"};

std::string argument_from(const uint8_t* p, std::size_t n) {
  if (n == 0) return "nil";
  if (p[0] % 2 == 0) return chain_fuzz::number_literal(p + 1, n - 1, kSpecials);
  return kValues[p[0] % kValueCount];
}

// The chunks to run in turn, the queue applied after each: "flush" ends one.
std::vector<std::string> chunks_from(const uint8_t* data, std::size_t size) {
  std::vector<std::string> out;
  std::string src =
      "n, o = setmetatable({__id = 0}, MT), setmetatable({__id = 1}, MT)\n"
      "t, u = n:tilemap(), o:tilemap()\n"
      "errs = {}\nfunction step(g) local ok, r = pcall(g) if not ok then errs[#errs + 1] = r end end\n";
  std::size_t i = 0;
  for (int calls = 0; i + 2 < size && calls < 200; ++calls) {
    const std::string call = kCalls[data[i] % kCallCount];
    const uint8_t shape = data[i + 1];
    const std::size_t args = data[i + 2] % 8;
    i += 3;
    if (call == "flush") {
      out.push_back(std::exchange(src, std::string()));
      continue;
    }
    std::string list;
    for (std::size_t k = 0; k < args && i < size; ++k) {
      const std::size_t take = std::min<std::size_t>(10, size - i);
      list += (list.empty() ? "" : ", ") + argument_from(data + i, take);
      i += 1 + (data[i] % 4 == 0 ? std::min<std::size_t>(8, take - 1) : 0);
    }
    const std::string method = call.substr(2);
    const char* self = call[0] == 'T' ? ((shape & 1) ? "u" : "t") : ((shape & 1) ? "o" : "n");
    std::string expr;
    if (shape & 2) {
      expr = std::string(self) + ":" + method + "(" + list + ")";
    } else {
      const char* other = kReceivers[(shape >> 2) % kReceiverCount];
      expr = std::string(self) + "." + method + "(" + other + (list.empty() ? "" : ", ") + list + ")";
    }
    src += "step(function() return " + expr + " end)\n";
  }
  out.push_back(std::move(src));
  return out;
}

vexmora_tiles::TileSet fuzz_tile_set() {
  vexmora_tiles::TileSet set;
  set.sheet_cols = 4;
  set.sheet_rows = 4;
  set.tiles[0].collision = vexmora_tiles::TileFull{};
  set.tiles[1].tags = {"water"};
  set.tiles[2].collision = std::vector<vexmora_tiles::TilePoint>{{0, 0}, {1, 0}, {0.5f, 1}};
  vexmora_tiles::AutotileGroup group;
  group.kind = vexmora_tiles::AutotileKind::Blob8;
  for (unsigned mask = 0; mask < 256; mask += 5) group.rules.push_back({static_cast<std::uint8_t>(mask), {100 + mask}});
  group.rules.push_back({0, {100}});
  set.groups.push_back(group);
  return set;
}

void check_grids(const vexmora_core::ecs::World& world) {
  const auto* column = world.column<m::Matter>();
  if (!column) return;
  for (const auto& entry : column->dense()) {
    const auto* map = entry.value.as<m::Matter::Tilemap>();
    if (!map) continue;
    if (map->cols > 8192 || map->rows > 8192) vexmora_core::panic("a tile map grew past 8192 squares a side");
  }
}

}  // namespace tilemap_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tilemap_fuzz;
  const std::vector<std::string> chunks = chunks_from(data, size);
  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  host.budget->budget_secs = 0;
  host.budget->budget_nanos = 500'000'000;
  vexmora_core::ecs::World world;
  const vexmora_core::ecs::Entity map = world.spawn();
  vexmora_core::ecs::Transform turned;
  turned.rotation = vexmora_core::math::quat_xyzw(0.0f, 0.0f, 0.6f, 0.8f);
  turned.scale = {2.0f, 0.5f, 1.0f};
  world.insert(map, turned);
  m::Matter::Tilemap grid;
  grid.cols = 4;
  grid.rows = 3;
  grid.data = {0, 1, 2, 100, 100, 0xFFFFFFFFu, 105};  // shorter than the grid, as a hand-edited scene may be
  grid.tileset = "tilesets/t";
  world.insert(map, m::Matter{grid});
  const vexmora_core::ecs::Entity plain = world.spawn();
  world.insert(plain, vexmora_core::ecs::Transform{});
  world.insert(plain, m::Matter{m::Matter::Mesh{"a.glb"}});
  host.tile_sets->borrow_mut()->emplace("tilesets/t", fuzz_tile_set());
  vexmora_script::check_scene_resync(host, world);
  lua_State* L = host.state();
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
  lua_setglobal(L, "MT");
  for (const std::string& chunk : chunks) {
    auto st = vexmora_script::run_chunk(host, chunk, "fuzz");
    if (!st) vexmora_core::panic("the chain failed outside a step: " + st.error().message);
    vexmora_script::sync_script_columns(host, world);
    check_grids(world);
    vexmora_script::check_scene_resync(host, world);
  }
  chain_fuzz::check_error_list(L, kAllowed, "a tile-map or planet setter call");
  (void)vexmora_script::drain_console(host);
  return 0;
}
