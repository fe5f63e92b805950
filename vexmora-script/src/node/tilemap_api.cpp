// Tile maps from scripts: `node:setTilemap` and the handle `node:tilemap()`
// hands out. Reads answer from the snapshot's grid of the node, as it was
// when the node entered the snapshot; edits are queued for the write-back,
// so a square set in a phase reads back changed only after the next whole
// rebuild. The handle is a plain table: every function reads `__id` again.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "node/construction.hpp"
#include "node/handle_args.hpp"
#include "node/lookups.hpp"
#include "node/node_api.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/number_text.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script::node {

namespace {

using vexmora_core::math::DVec3;

// Test for this value before masking. Masked with kTileIdMask it becomes 536870911, which looks
// like an ordinary tile id.
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
// The low 29 bits of a packed cell are the tile id. Bits 29 and 30 hold the quarter-turns and bit
// 31 the left-to-right mirror; pack_tile_cell writes this layout and tm_at reads it.
constexpr std::uint32_t kTileIdMask = 0x1FFFFFFFu;
constexpr std::uint64_t kMaxFillSquares = 4000000;

struct TilemapRecord {
  ConstructionCells cells;
};

const ConstructionCells& tm_cells(lua_State* L) { return runtime::record_of<TilemapRecord>(L).cells; }

// Separates two outcomes: a bad option raises its message, while an absent one comes back as an
// empty optional for the caller to handle.
template <class T>
std::optional<T> tm_unwrap(lua_State* L, vexmora_core::Result<std::optional<T>> r) {
  if (!r) raise_lookup_error(L, r.error().message);
  return *r;
}

// A whole-number argument as the binding converts one: a number or numeric
// string, its fraction cut toward zero, refused outside (lo, hi) exclusive
// bounds or for any other type (also when missing).
double tm_integer_arg(lua_State* L, int arg, double lo, double hi, const char* kind, const char* function) {
  const int type = lua_type(L, arg);
  const std::string where = " (argument #" + std::to_string(arg) + " to '" + function + "')";
  // lua_isnumber is also true for numeric strings, so "12" is accepted. The type is tested by hand
  // so that a missing argument gets the conversion error too.
  if (type != LUA_TNUMBER && !(type == LUA_TSTRING && lua_isnumber(L, arg)))
    raise_lookup_error(L, "error converting Lua " + std::string(lua_typename(L, type)) + " to " + kind + where);
  const double v = lua_tonumber(L, arg);
  // Written as a negated range so that NaN, which fails every comparison, is refused as well.
  if (!(v > lo && v < hi))
    raise_lookup_error(L, "error converting Lua number " + plain_decimal(v) + " to " + kind + where + ": out of range");
  // The cut comes after the range test, which is why the bounds are exclusive. With a lower bound
  // of -1, -0.5 passes and becomes 0, 3.9 becomes 3, and -1 is refused.
  return std::trunc(v);
}

std::uint32_t tm_u32(lua_State* L, int arg, const char* function) {
  return static_cast<std::uint32_t>(tm_integer_arg(L, arg, -1.0, 4294967296.0, "an unsigned 32-bit integer", function));
}
// The lower bound is the next double below -2^63, so -2^63 itself is accepted. The upper bound is
// 2^63, which does not fit and is refused.
std::int64_t tm_i64(lua_State* L, int arg, const char* function) {
  // The doubles nearest the 64-bit bounds: every double strictly inside fits.
  return static_cast<std::int64_t>(
      tm_integer_arg(L, arg, -9223372036854777856.0, 9223372036854775808.0, "a signed 64-bit integer", function));
}
// Negative values are allowed here, unlike in tm_u32. The bounds lie one outside the type's range,
// so -2147483648.5 is accepted and cut to -2147483648.
std::int32_t tm_i32(lua_State* L, int arg, const char* function) {
  return static_cast<std::int32_t>(tm_integer_arg(L, arg, -2147483649.0, 2147483648.0, "a signed 32-bit integer", function));
}

const std::string kCellAccepted =
    "accepted: 0 .. 4294967294, any negative number or nil for an empty square, or EMPTY_TILE";

// A tile cell: nil, a negative whole number or EMPTY_TILE empty the square.
std::uint32_t tile_cell_arg(lua_State* L, int index) {
  // Only true numbers count here: a string such as "5" is refused, although the coordinate readers
  // would convert it.
  const int type = lua_type(L, index);
  if (type == LUA_TNIL || type == LUA_TNONE) return kEmpty;
  if (type == LUA_TNUMBER) {
    const double v = lua_tonumber(L, index);
    // The finite test is needed because an infinity equals its own truncation. Fractions fail the
    // second test, so -1.5 is an error and not an empty square, while -3 is empty.
    if (std::isfinite(v) && v == std::trunc(v)) {
      if (v < 0.0) return kEmpty;
      // 4294967295 is let through on purpose of the range: it is kEmpty itself, the value the
      // handle offers as `EMPTY`.
      if (v <= 4294967295.0) return static_cast<std::uint32_t>(v);
      raise_lookup_error(L, "tilemap cell: " + plain_decimal(v) + " is out of range (" + kCellAccepted + ")");
    }
  }
  const std::string name = type == LUA_TNUMBER ? std::string("number") : std::string(type_word(L, index));
  raise_lookup_error(L, "tilemap cell: expected a whole number, a negative for empty, or nil, got " + name + " (" +
                            kCellAccepted + ")");
}

struct CellTurn {
  std::uint32_t quarter_turns = 0;
  bool flip_x = false;
  bool flip_y = false;
};

constexpr std::string_view kOrientationKeys[] = {"rot", "flipX", "flipY"};

// The orientation argument of set, fill and fillRect.
CellTurn parse_sprite_cell_opts(lua_State* L, int index, std::string_view label) {
  CellTurn out;
  const int type = lua_type(L, index);
  // No orientation argument means no turn and no flips, the defaults of CellTurn.
  if (type == LUA_TNIL || type == LUA_TNONE) return out;
  if (type != LUA_TTABLE)
    raise_lookup_error(L, std::string(label) + ": the orientation is a table like { rot = 90, flipX = true }, got " +
                              std::string(type_word(L, index)));
  check_construction_keys(L, index, label, kOrientationKeys);
  if (auto rot = tm_unwrap(L, opt_number_in_range(L, index, label, "rot", -1080.0, 1080.0))) {
    // fmod gives -0.0 for negative multiples such as -90, and that compares equal to 0.0, so they
    // pass.
    if (std::fmod(*rot, 90.0) != 0.0)
      raise_lookup_error(L, std::string(label) + ": `rot = " + plain_decimal(*rot) +
                                "` \xE2\x80\x94 a square tile turns in quarter-turns, so rot takes 0, 90, 180 or 270 "
                                "(negatives and multiples wrap)");
    // The remainder keeps the sign of its left side, so 4 is added before the second one. For -90,
    // q is -1 and the result 3; for 450, q is 1 and the result 1.
    const long q = static_cast<long>(*rot / 90.0) % 4;
    out.quarter_turns = static_cast<std::uint32_t>((q + 4) % 4);
  }
  out.flip_x = tm_unwrap(L, opt_bool(L, index, label, "flipX")).value_or(false);
  out.flip_y = tm_unwrap(L, opt_bool(L, index, label, "flipY")).value_or(false);
  return out;
}

}  // namespace

std::uint32_t pack_tile_cell(std::uint32_t cell, std::uint32_t quarter_turns, bool flip_x, bool flip_y) {
  // Ids that need more than 29 bits would run into the orientation bits, so they become an empty
  // square. kEmpty takes this path too, which drops any orientation given with it.
  if (cell > kTileIdMask) return kEmpty;
  // A top-to-bottom mirror is a left-to-right mirror plus a half turn.
  const std::uint32_t mirror = (flip_x != flip_y) ? 1u : 0u;
  // The exclusive or with 2 adds a half turn modulo 4. Cell 5 with one quarter-turn and flipY gets
  // turns 3 and mirror 1, packed as 0xE0000005. With both flips and no turn the mirrors cancel,
  // leaving the half turn: 0x40000005.
  const std::uint32_t turns = (quarter_turns & 3u) ^ (flip_y ? 2u : 0u);
  return (mirror << 31) | (turns << 29) | cell;
}

namespace {

// The orientation is parsed even when the cell is empty, so a bad option raises an error there as
// well.
std::uint32_t tm_packed(lua_State* L, int cell_at, int opts_at, std::string_view label) {
  const std::uint32_t cell = tile_cell_arg(L, cell_at);
  const CellTurn turn = parse_sprite_cell_opts(L, opts_at, label);
  return pack_tile_cell(cell, turn.quarter_turns, turn.flip_x, turn.flip_y);
}

void tm_handle(lua_State* L, const char* function) {
  if (!lua_istable(L, 1)) argument_error(L, 1, function, "table");
}

// The node's grid in the snapshot, copied out through `f` while borrowed.
template <class F>
auto with_grid(lua_State* L, std::uint32_t id, F f) {
  // `f` receives null when the node has no grid, so each caller chooses its own empty answer. The
  // pointer is good only during the call: `f` must return a copy, never something that points into
  // the grid.
  auto snap = tm_cells(L).snapshot->borrow();
  const auto it = snap->tilemap_grids.find(id);
  return f(it == snap->tilemap_grids.end() ? nullptr : &it->second);
}

// The raw cell of square (x, y), or none outside the grid or without one.
std::optional<std::uint32_t> grid_cell(const TilemapGrid* g, std::uint64_t x, std::uint64_t y) {
  // The coordinates are 64-bit so that the product below cannot wrap for 32-bit sides.
  if (!g || x >= g->cols || y >= g->rows) return std::nullopt;
  const std::uint64_t at = x + y * g->cols;
  // The data may be shorter than cols times rows, and squares past its end count as none. On a map
  // 10 wide, square (3, 2) is entry 23, so 23 entries are too few to hold it.
  if (at >= g->data.size()) return std::nullopt;
  return g->data[at];
}

// ---- edits ----

int tm_set(lua_State* L) {
  tm_handle(L, "set");
  // The coordinates are not compared with the grid here; the edit is queued as given. A negative
  // one, from -1 down, is already an error in tm_u32.
  const std::uint32_t x = tm_u32(L, 2, "set");
  const std::uint32_t y = tm_u32(L, 3, "set");
  const std::uint32_t id = handle_id(L, 1, "set");
  const std::uint32_t packed = tm_packed(L, 4, 5, "tm:set");
  queue_node_command(L, tm_cells(L), id, command::TileCells{{{x, y, packed}}});
  return 0;
}

int tm_fill(lua_State* L) {
  tm_handle(L, "fill");
  const std::uint32_t id = handle_id(L, 1, "fill");
  const std::uint32_t packed = tm_packed(L, 2, 3, "tm:fill");
  // The size comes from the snapshot, so a resize queued earlier in the same phase does not change
  // which squares are filled. Without a grid it is 0 by 0, and an edit with no cells is queued.
  const auto [cols, rows] = with_grid(L, id, [](const TilemapGrid* g) {
    return g ? std::pair<std::uint32_t, std::uint32_t>{g->cols, g->rows} : std::pair<std::uint32_t, std::uint32_t>{};
  });
  command::TileCells edit;
  // One side is widened before multiplying, since the product of two 32-bit sides could wrap where
  // std::size_t is 64-bit.
  edit.cells.reserve(static_cast<std::size_t>(cols) * rows);
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < cols; ++x) edit.cells.push_back({x, y, packed});
  queue_node_command(L, tm_cells(L), id, std::move(edit));
  return 0;
}

int tm_fill_rect(lua_State* L) {
  tm_handle(L, "fillRect");
  const std::int64_t x0 = tm_i64(L, 2, "fillRect"), y0 = tm_i64(L, 3, "fillRect");
  const std::int64_t x1 = tm_i64(L, 4, "fillRect"), y1 = tm_i64(L, 5, "fillRect");
  const std::uint32_t id = handle_id(L, 1, "fillRect");
  const std::uint32_t packed = tm_packed(L, 6, 7, "tm:fillRect");
  // Parts left of column 0 or above row 0, and past the last unsigned
  // 32-bit square, are cut; the grid's own size is applied later.
  constexpr std::int64_t kTop = 4294967295;
  // The corners may come in either order and both belong to the rectangle. From (5, 1) to (2, 3)
  // the columns are 2 to 5 and the rows 1 to 3, so w is 4, h is 3 and 12 squares are set.
  const std::int64_t cx0 = std::max<std::int64_t>(std::min(x0, x1), 0), cx1 = std::min(std::max(x0, x1), kTop);
  const std::int64_t cy0 = std::max<std::int64_t>(std::min(y0, y1), 0), cy1 = std::min(std::max(y0, y1), kTop);
  // A rectangle wholly outside ends up with its far edge before its near one. Columns -5 to -2
  // give cx0 = 0 and cx1 = -2, so the width is 0 and nothing is filled.
  const std::uint64_t w = cx1 >= cx0 ? static_cast<std::uint64_t>(cx1 - cx0 + 1) : 0;
  const std::uint64_t h = cy1 >= cy0 ? static_cast<std::uint64_t>(cy1 - cy0 + 1) : 0;
  // Each side is tested alone first, because two sides of 2^32 would make the product wrap to 0
  // and pass. The limit applies after the cut, and exactly 4000000 squares are still allowed.
  if (w != 0 && h != 0 && (w > kMaxFillSquares || h > kMaxFillSquares || w * h > kMaxFillSquares))
    raise_lookup_error(L, "tm:fillRect: that rectangle is larger than any tilemap \xE2\x80\x94 check the corners (they "
                          "are tile coordinates, not world units)");
  command::TileCells edit;
  edit.cells.reserve(static_cast<std::size_t>(w * h));
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      edit.cells.push_back({static_cast<std::uint32_t>(cx0 + x), static_cast<std::uint32_t>(cy0 + y), packed});
  queue_node_command(L, tm_cells(L), id, std::move(edit));
  return 0;
}

constexpr std::string_view kResizeKeys[] = {"cols", "rows", "offsetX", "offsetY"};

int tm_resize(lua_State* L) {
  tm_handle(L, "resize");
  if (!lua_istable(L, 2)) argument_error(L, 2, "resize", "table");
  const std::uint32_t id = handle_id(L, 1, "resize");
  constexpr std::string_view call = "tm:resize";
  check_construction_keys(L, 2, call, kResizeKeys);
  command::TilemapResize r;
  // Each option is stored only if it was given, and a fraction is cut by the cast. A 0 counts as
  // given, so it satisfies the check below that asks for at least one side.
  if (auto v = tm_unwrap(L, opt_number_in_range(L, 2, call, "cols", 0, 8192))) r.cols = static_cast<std::uint32_t>(*v);
  if (auto v = tm_unwrap(L, opt_number_in_range(L, 2, call, "rows", 0, 8192))) r.rows = static_cast<std::uint32_t>(*v);
  if (!r.cols && !r.rows) raise_lookup_error(L, std::string(call) + ": give at least one of cols / rows");
  if (auto v = tm_unwrap(L, opt_number_in_range(L, 2, call, "offsetX", -8192, 8192)))
    r.col_offset = static_cast<std::int32_t>(*v);
  if (auto v = tm_unwrap(L, opt_number_in_range(L, 2, call, "offsetY", -8192, 8192)))
    r.row_offset = static_cast<std::int32_t>(*v);
  queue_node_command(L, tm_cells(L), id, r);
  return 0;
}

// The corners go into the command as signed numbers, neither sorted nor cut to the grid here.
int tm_autotile(lua_State* L) {
  tm_handle(L, "autotile");
  command::Autotile a;
  a.x0 = tm_i32(L, 2, "autotile");
  a.y0 = tm_i32(L, 3, "autotile");
  a.x1 = tm_i32(L, 4, "autotile");
  a.y1 = tm_i32(L, 5, "autotile");
  const std::uint32_t id = handle_id(L, 1, "autotile");
  queue_node_command(L, tm_cells(L), id, a);
  return 0;
}

// ---- reads ----

int tm_size(lua_State* L) {
  tm_handle(L, "size");
  const std::uint32_t id = handle_id(L, 1, "size");
  // A node without a grid answers 0 and 0 rather than raising an error, so scripts can loop over
  // the result directly.
  const auto [cols, rows] = with_grid(L, id, [](const TilemapGrid* g) {
    return g ? std::pair<std::uint32_t, std::uint32_t>{g->cols, g->rows} : std::pair<std::uint32_t, std::uint32_t>{};
  });
  lua_pushinteger(L, static_cast<lua_Integer>(cols));
  lua_pushinteger(L, static_cast<lua_Integer>(rows));
  return 2;
}

int tm_tile_size(lua_State* L) {
  tm_handle(L, "tileSize");
  const std::uint32_t id = handle_id(L, 1, "tileSize");
  lua_pushnumber(L, with_grid(L, id, [](const TilemapGrid* g) { return g ? g->tile : 0.0f; }));
  return 1;
}

int tm_tileset(lua_State* L) {
  tm_handle(L, "tileset");
  const std::uint32_t id = handle_id(L, 1, "tileset");
  // The path is copied out while the grid is borrowed. No grid and a grid without a tile set both
  // give an empty path, and so nil.
  const std::string path = with_grid(L, id, [](const TilemapGrid* g) { return g ? g->tileset : std::string(); });
  if (path.empty()) {
    lua_pushnil(L);
  } else {
    lua_pushlstring(L, path.data(), path.size());
  }
  return 1;
}

// The handle check and the square's two unsigned coordinates.
struct Square {
  std::uint32_t x = 0, y = 0;
};
// The handle is checked first, then x, then y, so the error names the first bad argument.
Square tm_square_args(lua_State* L, const char* function) {
  tm_handle(L, function);
  const std::uint32_t x = tm_u32(L, 2, function);
  return Square{x, tm_u32(L, 3, function)};
}

// Squares past the right or bottom edge give none, but a negative coordinate from -1 down raises
// an error in tm_u32.
std::optional<std::uint32_t> tm_square(lua_State* L, const char* function) {
  const Square at = tm_square_args(L, function);
  const std::uint32_t id = handle_id(L, 1, function);
  return with_grid(L, id, [&](const TilemapGrid* g) { return grid_cell(g, at.x, at.y); });
}

int tm_get(lua_State* L) {
  const auto cell = tm_square(L, "get");
  // The comparison with kEmpty uses the whole cell and must come before the mask, which would turn
  // an empty square into a tile id.
  if (!cell || *cell == kEmpty) {
    lua_pushnil(L);
  } else {
    lua_pushnumber(L, static_cast<double>(*cell & kTileIdMask));
  }
  return 1;
}

int tm_at(lua_State* L) {
  const auto cell = tm_square(L, "at");
  // An empty square still returns three values, so the caller's unpacking is the same in both
  // cases.
  if (!cell || *cell == kEmpty) {
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushnil(L);
    return 3;
  }
  lua_pushnumber(L, static_cast<double>(*cell & kTileIdMask));
  // Bits 29 and 30 become degrees, and bit 31 the mirror. The cell 0xE0000005 reads as id 5, 270
  // degrees and true: one quarter-turn with flipY is reported in its packed form, not as the
  // script wrote it.
  lua_pushinteger(L, static_cast<lua_Integer>(((*cell >> 29) & 3u) * 90u));
  lua_pushboolean(L, (*cell >> 31) != 0);
  return 3;
}

int tm_cell_at(lua_State* L) {
  tm_handle(L, "cellAt");
  const std::uint32_t id = handle_id(L, 1, "cellAt");
  const ConstructionCells& cells = tm_cells(L);
  std::optional<DVec3> p;
  {
    auto snap = cells.snapshot->borrow();
    // The position is resolved to a value inside this short borrow, so the error for an unusable
    // argument is raised after the borrow has ended.
    p = vec3_or_node_arg(L, *snap, 2);
  }
  if (!p) raise_lookup_error(L, "tm:cellAt: expected a world position (a vec3, {x=,y=,z=} or a node)");
  std::optional<std::pair<std::uint32_t, std::uint32_t>> square;
  {
    auto snap = cells.snapshot->borrow();
    const auto it = snap->tilemap_grids.find(id);
    if (it != snap->tilemap_grids.end()) {
      const TilemapGrid& g = it->second;
      const Transform w = entity_world_transform(*snap, id);
      // Everything divided by below is checked here: the tile size and both scales. A map
      // flattened to almost nothing on either axis has no square to find, and the answer is nil.
      if (g.tile > 0.0f && g.cols != 0 && g.rows != 0 && std::abs(w.scale.x) >= 1e-9f && std::abs(w.scale.y) >= 1e-9f) {
        // Undoes the node's position and then its rotation, in doubles. The cast to float comes
        // only after the subtraction, so a map far from the origin keeps its precision. The z of
        // the result is not used, so points in front of or behind the map still find a square.
        const DVec3 rel = vexmora_core::ecs::rotate_conj(w.rotation, *p - w.position);
        const float lx = static_cast<float>(rel.x) / w.scale.x;
        const float ly = static_cast<float>(rel.y) / w.scale.y;
        // The grid is centred on the node, and row 0 is at the top, so y is subtracted. On a 10 by
        // 6 map with tile 1, the local point (1.5, 0.5) gives u = 6.5 and v = 2.5, which is square
        // (6, 2).
        const float u = (static_cast<float>(g.cols) * g.tile / 2.0f + lx) / g.tile;
        const float v = (static_cast<float>(g.rows) * g.tile / 2.0f - ly) / g.tile;
        if (u >= 0.0f && v >= 0.0f) {
          const float col = std::floor(u), row = std::floor(v);
          // The upper limits are compared as floats before the conversion, since converting a
          // float too large for the unsigned type is undefined.
          if (col < static_cast<float>(g.cols) && row < static_cast<float>(g.rows))
            square.emplace(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row));
        }
      }
    }
  }
  if (!square) {
    lua_pushnil(L);
    lua_pushnil(L);
  } else {
    lua_pushinteger(L, static_cast<lua_Integer>(square->first));
    lua_pushinteger(L, static_cast<lua_Integer>(square->second));
  }
  return 2;
}

int tm_world_at(lua_State* L) {
  tm_handle(L, "worldAt");
  // Read as signed 64-bit so that negative squares get nil, like those past the far edges, where
  // tm_u32 would raise an error.
  const std::int64_t x = tm_i64(L, 2, "worldAt");
  const std::int64_t y = tm_i64(L, 3, "worldAt");
  const std::uint32_t id = handle_id(L, 1, "worldAt");
  std::optional<DVec3> world;
  {
    auto snap = tm_cells(L).snapshot->borrow();
    const auto it = snap->tilemap_grids.find(id);
    if (it != snap->tilemap_grids.end() && x >= 0 && y >= 0 && x < it->second.cols && y < it->second.rows) {
      const TilemapGrid& g = it->second;
      const Transform w = entity_world_transform(*snap, id);
      const float t = g.tile;
      // The inverse of the sum in tm_cell_at, plus half a tile to reach the square's centre. For
      // square (6, 2) of a 10 by 6 map with tile 1, lx is 6 - 5 + 0.5 = 1.5 and ly is 3 - 2 - 0.5
      // = 0.5.
      const float lx = static_cast<float>(x) * t - static_cast<float>(g.cols) * t / 2.0f + t / 2.0f;
      const float ly = static_cast<float>(g.rows) * t / 2.0f - static_cast<float>(y) * t - t / 2.0f;
      // The scale is applied before the rotation and the position last, the reverse of the order
      // in tm_cell_at. The point lies in the map's own plane, so its local z is 0.
      const DVec3 scaled(static_cast<double>(lx * w.scale.x), static_cast<double>(ly * w.scale.y), 0.0);
      world = vexmora_core::ecs::rotate(w.rotation, scaled) + w.position;
    }
  }
  if (!world) {
    lua_pushnil(L);
  } else {
    make_vec3(L, world->x, world->y, world->z);
  }
  return 1;
}

// The per-tile data of a square through its map's loaded tile set: none for
// an empty square, no tile set, or a cell the set cannot show.
template <class F>
void with_tile_info(lua_State* L, std::uint32_t id, Square at, F f) {
  // `f` is not called when there is nothing to show, so callers must set their default answer
  // first. It runs while the snapshot and the tile sets are borrowed, so it should only copy data
  // out.
  const ConstructionCells& cells = tm_cells(L);
  auto snap = cells.snapshot->borrow();
  const auto it = snap->tilemap_grids.find(id);
  if (it == snap->tilemap_grids.end() || it->second.tileset.empty()) return;
  const auto cell = grid_cell(&it->second, at.x, at.y);
  if (!cell) return;
  auto sets = cells.tile_sets->borrow();
  const auto set = sets->find(it->second.tileset);
  // is_blank receives the whole cell with its orientation bits, while info is looked up by the
  // bare id.
  if (set == sets->end() || set->second.is_blank(*cell)) return;
  if (const vexmora_tiles::TileInfo* info = set->second.info(*cell & kTileIdMask)) f(*info);
}

int tm_solid(lua_State* L) {
  const Square at = tm_square_args(L, "solid");
  const std::uint32_t id = handle_id(L, 1, "solid");
  bool solid = false;
  with_tile_info(L, id, at, [&](const vexmora_tiles::TileInfo& info) {
    // A tile is solid when its collision data yields some shape; monostate stands for no shape.
    solid = !std::holds_alternative<std::monostate>(vexmora_tiles::tile_shape(info.collision));
  });
  lua_pushboolean(L, solid);
  return 1;
}

int tm_tags(lua_State* L) {
  const Square at = tm_square_args(L, "tags");
  const std::uint32_t id = handle_id(L, 1, "tags");
  std::vector<std::string> tags;
  // The tags are copied, and the Lua table is built only after the borrows have ended, because
  // creating tables and strings can raise a memory error. A square without tile data gives an
  // empty table, not nil.
  with_tile_info(L, id, at, [&](const vexmora_tiles::TileInfo& info) { tags = info.tags; });
  lua_createtable(L, static_cast<int>(tags.size()), 0);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    lua_pushlstring(L, tags[i].data(), tags[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int tm_has_tag(lua_State* L) {
  const Square at = tm_square_args(L, "hasTag");
  const std::string tag = text_arg(L, 4, "hasTag");
  const std::uint32_t id = handle_id(L, 1, "hasTag");
  bool found = false;
  with_tile_info(L, id, at, [&](const vexmora_tiles::TileInfo& info) {
    // The whole tag must match, including upper and lower case.
    found = std::find(info.tags.begin(), info.tags.end(), tag) != info.tags.end();
  });
  lua_pushboolean(L, found);
  return 1;
}

// ---- node methods ----

// The handle's functions in the order they are set. The description lists
// them from this table.
constexpr std::pair<const char*, lua_CFunction> kTilemapFunctions[] = {
    {"set", tm_set},         {"fill", tm_fill},         {"fillRect", tm_fill_rect}, {"size", tm_size},
    {"tileSize", tm_tile_size}, {"tileset", tm_tileset}, {"get", tm_get},            {"at", tm_at},
    {"cellAt", tm_cell_at},  {"worldAt", tm_world_at},  {"resize", tm_resize},      {"solid", tm_solid},
    {"tags", tm_tags},       {"hasTag", tm_has_tag},    {"autotile", tm_autotile}};

// The node is not checked for a grid: a handle can be taken before a queued setTilemap shows in
// the snapshot. Until then its reads give zeros, nil, false or empty tables.
int tm_make_handle(lua_State* L) {
  tm_handle(L, "tilemap");
  const std::uint32_t id = handle_id(L, 1, "tilemap");
  const ConstructionCells& cells = tm_cells(L);
  // Room for the 15 functions plus `__id` and `EMPTY`. This is only a size hint, so an outdated
  // number costs a reallocation and nothing else.
  lua_createtable(L, 0, 17);
  const int t = lua_gettop(L);
  lua_pushnumber(L, static_cast<double>(id));
  lua_setfield(L, t, "__id");
  // Pushed as a number, which holds 4294967295 exactly, so tile_cell_arg turns it back into kEmpty
  // when a script passes it to an edit.
  lua_pushnumber(L, static_cast<double>(kEmpty));
  lua_setfield(L, t, "EMPTY");
  for (const auto& [name, f] : kTilemapFunctions) {
    runtime::push_script_function(L, TilemapRecord{cells}, f);
    lua_setfield(L, t, name);
  }
  return 1;
}

constexpr std::string_view kSetTilemapKeys[] = {"cols", "rows", "tile", "data", "tileset"};
// Past this many squares a side the grid would take more memory than a map
// can use; resize keeps to the same bound.
constexpr double kMaxSide = 8192.0;

// A missing side gives 0, which the caller refuses together with a written 0. Anything above -1 is
// cut toward zero, so -0.5 ends as 0 as well. The value is popped on return, leaving the options
// table where it was.
std::uint32_t set_tilemap_side(lua_State* L, const char* key) {
  lua_getfield(L, 2, key);
  std::uint32_t out = 0;
  if (!lua_isnil(L, -1)) {
    const double v = construction_number(L, -1, std::string("node:setTilemap `") + key + "`");
    if (!(v > -1.0 && v < 4294967296.0))
      raise_lookup_error(L, "error converting Lua number " + plain_decimal(v) + " to an unsigned 32-bit integer (node:setTilemap `" +
                                key + "`): out of range");
    out = static_cast<std::uint32_t>(std::trunc(v));
  }
  lua_pop(L, 1);
  return out;
}

int tm_set_tilemap(lua_State* L) {
  tm_handle(L, "setTilemap");
  if (!lua_istable(L, 2)) argument_error(L, 2, "setTilemap", "table");
  const std::uint32_t id = handle_id(L, 1, "setTilemap");
  constexpr std::string_view call = "node:setTilemap";
  check_construction_keys(L, 2, call, kSetTilemapKeys);
  command::SetTilemap map;
  map.cols = set_tilemap_side(L, "cols");
  map.rows = set_tilemap_side(L, "rows");
  lua_getfield(L, 2, "tile");
  if (!lua_isnil(L, -1)) map.tile = static_cast<float>(construction_number(L, -1, "node:setTilemap `tile`"));
  lua_pop(L, 1);
  if (map.cols == 0 || map.rows == 0)
    raise_lookup_error(L, "setTilemap{ cols =, rows =, tile = }: cols and rows must be > 0");
  if (map.cols > kMaxSide || map.rows > kMaxSide)
    raise_lookup_error(L, "setTilemap{ cols =, rows =, tile = }: cols and rows must be at most 8192");
  lua_getfield(L, 2, "data");
  const int data = lua_gettop(L);
  if (lua_istable(L, data)) {
    // The length is not compared with cols times rows here; the list is queued as long as it is.
    const int n = lua_objlen(L, data);
    map.cells.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, data, i);
      // Cells are taken as they are, without pack_tile_cell, so a number with any of its top three
      // bits set keeps those bits. The entry is popped after each round so that the stack does not
      // grow with the map.
      map.cells.push_back(tile_cell_arg(L, -1));
      lua_pop(L, 1);
    }
  } else if (!lua_isnil(L, data)) {
    raise_lookup_error(L, "error converting Lua " + std::string(lua_typename(L, lua_type(L, data))) +
                              " to a table (node:setTilemap `data`)");
  }
  lua_pop(L, 1);
  map.tileset = tm_unwrap(L, opt_text(L, 2, call, "tileset"));
  // Queued last, after every option has been checked, so a call that raises an error leaves no
  // partial map in the queue.
  queue_node_command(L, tm_cells(L), id, std::move(map));
  return 0;
}

}  // namespace

void push_set_tilemap(lua_State* L, const ConstructionCells& cells) {
  runtime::push_script_function(L, TilemapRecord{cells}, tm_set_tilemap);
}

void push_tilemap_getter(lua_State* L, const ConstructionCells& cells) {
  runtime::push_script_function(L, TilemapRecord{cells}, tm_make_handle);
}

// Names come out in table order, so a function added to kTilemapFunctions appears both on the
// handle and in this list.
std::vector<std::string> tilemap_function_names() {
  std::vector<std::string> out;
  for (const auto& [name, f] : kTilemapFunctions) out.emplace_back(name);
  return out;
}

}  // namespace vexmora_script::node
