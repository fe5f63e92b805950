/*
 * Gives scripts a `scatter` table for creating fields of scattered props, editing them and
 * querying them. create_body turns an option table into a ScatterSource, refuses one that would
 * hold too much, and appends it to the shared ScatterState under a fresh id by which the other
 * functions address it. Each function reaches that state through the record attached when
 * install_scatter_table pushed it. The state is borrowed in a short inner block, and what a result
 * table needs is copied out before the table is built. create and near can also fail by returning
 * -1 with a message on the stack, which their thin wrappers raise as a Lua error.
 */
#include "vexmora_script/scatter_api.hpp"

#include <limits>
#include <tuple>

#include "vexmora_script/number_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace scatter_api_detail {

using vexmora_core::math::DVec3;
namespace sc = vexmora_core::scatter;

// The record attached to each function of the table. It holds shared handles, so the functions all
// work on the same source list and console queue.
struct ScatterCells {
  Shared<ScatterState> state;
  Shared<ConsoleQueue> console;
};

// Works only inside a function pushed with a ScatterCells record, as install_scatter_table does;
// the record type asked for here has to match the one pushed there.
ScatterCells& scatter_cells(lua_State* L) { return runtime::record_of<ScatterCells>(L); }

// What one source may keep resident at once.
constexpr std::uint64_t kScatterChunkLimit = 65536;
// 1048576 props. This is checked apart from the chunk limit, since a few chunks with a high
// `perChunk` can reach it first: 300 chunks of 4096 props are already 1228800.
constexpr std::uint64_t kScatterPropLimit = std::uint64_t{1} << 20;

// Handed to check_option_keys before anything is read, so an option newly read in create_body has
// to be listed here too. Only the outer table is checked against it; the `distance` of a `lod`
// entry is therefore not in the list.
constexpr std::array<std::string_view, 17> kCreateKeys = {
    "asset", "lod",   "range",    "seed",     "center",   "radius",  "halfX",       "halfZ", "align",
    "perChunk", "chunk", "scaleMin", "scaleMax", "fade", "density", "densityRows", "parent"};

// Option `key` of the table at `t`, read raw, pushed.
void push_option(lua_State* L, int t, const char* key) {
  // The key is pushed before the lookup, so `t` must be an absolute index; a relative one would be
  // off by one here. The caller pops the value, which is nil when the option is absent.
  lua_pushstring(L, key);
  lua_rawget(L, t);
}

// Accepts real numbers only: a numeric string such as "5" counts as absent, so the caller's
// default applies.
std::optional<double> option_number(lua_State* L, int t, const char* key) {
  push_option(L, t, key);
  std::optional<double> out;
  if (lua_type(L, -1) == LUA_TNUMBER) out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return out;
}

// Text of the value on top (a string, or a number as its text); none else.
std::optional<std::string> top_text(lua_State* L) {
  // The type is tested first because lua_tolstring rewrites a number in its stack slot as a
  // string. The callers here pop that slot afterwards, so the table itself keeps its number.
  const int type = lua_type(L, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
  std::size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  return online::script_text(std::string_view(s, n));
}

std::optional<std::string> option_text(lua_State* L, int t, const char* key) {
  push_option(L, t, key);
  // The text is taken into its own std::string before the pop, because the characters belong to
  // Lua and may be collected once the value is off the stack.
  std::optional<std::string> out = top_text(L);
  lua_pop(L, 1);
  return out;
}

// The total order of IEEE floats as a signed key.
std::int64_t float_order(double v) {
  // Negative floats grow in bit pattern as they fall in value, so their order is flipped: -0.0 has
  // the smallest integer as its bits and maps to -1, just below +0.0 at 0. NaN gets a fixed place
  // as well, which keeps the sorts below on a strict ordering where a plain `<` on floats would
  // not.
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits - 1 : bits;
}

// A whole number clamped into [lo, hi], NaN giving `nan_value`.
double clamp_whole(double v, double lo, double hi, double nan_value) {
  // NaN has to be caught before the clamp, which would pass it through, and the callers then cast
  // to an integer. Fractions are cut, not rounded: 2.9 within [2, 512] gives 2.
  if (std::isnan(v)) return nan_value;
  return std::trunc(std::clamp(v, lo, hi));
}

// The levels of a usable `lod` list, sorted by distance; empty when none.
std::vector<ScatterLevel> read_lod_list(lua_State* L, int t) {
  std::vector<ScatterLevel> levels;
  push_option(L, t, "lod");
  if (lua_istable(L, -1)) {
    const int list = lua_gettop(L);
    // Reads up to the first nil, so entries after a hole are not seen. An entry that is no table
    // or has no `asset` text is passed over without an error, and one without a numeric `distance`
    // gets 100.
    for (int i = 1;; ++i) {
      lua_rawgeti(L, list, i);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        break;
      }
      if (lua_istable(L, -1)) {
        const int entry = lua_gettop(L);
        std::optional<std::string> asset = option_text(L, entry, "asset");
        if (asset && !asset->empty()) {
          const double distance = option_number(L, entry, "distance").value_or(100.0);
          levels.push_back({std::move(*asset), static_cast<float>(distance)});
        }
      }
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  // Nearest first, so that back() is the outermost level, which create_body and scatter_cost_fn
  // rely on. Levels at equal distance keep the order of the script's list.
  std::stable_sort(levels.begin(), levels.end(), [](const ScatterLevel& a, const ScatterLevel& b) {
    return float_order(a.distance) < float_order(b.distance);
  });
  return levels;
}

// Runs the density function at the table's `density` rows x columns times.
std::vector<float> density_from_function(lua_State* L, int fn, const sc::ScatterLayer& layer, std::uint32_t rows,
                                         std::uint32_t columns, bool sphere) {
  std::vector<float> grid;
  grid.reserve(static_cast<std::size_t>(rows) * columns);
  const double pi = 3.14159265358979323846;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      // Both ends are sampled, so rows and columns must be at least 2 or this divides by zero;
      // create_body clamps `densityRows` to that. With 3 columns u is 0, 0.5 and 1, which on a
      // flat layer with center.x 0 and half_x 500 gives x = -500, 0 and 500.
      const double u = static_cast<double>(c) / static_cast<double>(columns - 1);
      const double v = static_cast<double>(r) / static_cast<double>(rows - 1);
      DVec3 p;
      if (!sphere) {
        p = DVec3(layer.center.x + (2.0 * u - 1.0) * layer.half_x, layer.center.y,
                  layer.center.z + (2.0 * v - 1.0) * layer.half_z);
      } else {
        // theta runs from the +y pole in the first row to the -y pole in the last, and phi from
        // -pi to pi across the columns. The first and last column thus sample the same meridian.
        const double theta = v * pi, phi = (u - 0.5) * 2.0 * pi;
        p = DVec3(layer.center.x + layer.radius * std::sin(theta) * std::cos(phi),
                  layer.center.y + layer.radius * std::cos(theta),
                  layer.center.z + layer.radius * std::sin(theta) * std::sin(phi));
      }
      lua_pushvalue(L, fn);
      lua_pushnumber(L, p.x);
      lua_pushnumber(L, p.y);
      lua_pushnumber(L, p.z);
      double value = 1.0;
      // A call that fails or returns something other than a number counts as full density, 1.0.
      // Either way exactly one value, the result or the error, is left for the pop below.
      if (lua_pcall(L, 3, 1, 0) == 0 && lua_type(L, -1) == LUA_TNUMBER) value = lua_tonumber(L, -1);
      lua_pop(L, 1);
      grid.push_back(static_cast<float>(std::clamp(value, 0.0, 1.0)));
    }
  }
  return grid;
}

// Returns the number of results, or -1 with an error message on top of the stack. Raising is left
// to scatter_create_fn, so the strings and vectors built here are already destroyed when lua_error
// leaves the C++ frame.
int create_body(lua_State* L) {
  constexpr const char* call = "scatter.create";
  if (!lua_istable(L, 1)) argument_error(L, 1, call, "table");
  const int t = 1;
  lua_checkstack(L, 12);
  if (auto e = check_option_keys(L, t, call, kCreateKeys)) {
    lua_pushlstring(L, e->data(), e->size());
    return -1;
  }
  ScatterSource source;
  source.frame = vexmora_core::ecs::Transform::identity();
  source.levels = read_lod_list(L, t);
  // `asset` and `range` are read only when `lod` yields no usable level; they then form a single
  // level, reaching 120 by default.
  if (source.levels.empty()) {
    std::optional<std::string> asset = option_text(L, t, "asset");
    if (!asset || asset->empty()) {
      lua_pushstring(L, "scatter.create{...} needs an `asset` (a mesh path) or a `lod` list");
      return -1;
    }
    source.levels.push_back({std::move(*asset), static_cast<float>(option_number(L, t, "range").value_or(120.0))});
  }

  sc::ScatterLayer& layer = source.layer;
  layer.kind = sc::ScatterKind::Flat;
  push_option(L, t, "center");
  // An absent `center`, or one that vec3_from_lua cannot convert, leaves the layer flat, and
  // `radius` is then not looked at. With a center, any non-nil `radius` makes a sphere, of radius
  // 100 if the value is not a number.
  const std::optional<DVec3> center = lua_isnil(L, -1) ? std::nullopt : vec3_from_lua(L, -1);
  lua_pop(L, 1);
  if (center) {
    layer.center = *center;
    push_option(L, t, "radius");
    if (!lua_isnil(L, -1)) {
      layer.kind = sc::ScatterKind::Sphere;
      layer.radius = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 100.0;
    }
    lua_pop(L, 1);
  }
  const bool sphere = layer.kind == sc::ScatterKind::Sphere;
  if (!sphere) {
    layer.half_x = option_number(L, t, "halfX").value_or(500.0);
    layer.half_z = option_number(L, t, "halfZ").value_or(500.0);
  }
  const std::optional<std::string> align = option_text(L, t, "align");
  source.align = !(align && (*align == "up" || *align == "world"));
  const std::uint32_t rows =
      static_cast<std::uint32_t>(clamp_whole(option_number(L, t, "densityRows").value_or(64.0), 2.0, 512.0, 64.0));
  // A sphere spans twice the angle in longitude that it does in latitude, so it gets twice the
  // columns: 64 rows need 64 x 128 = 8192 values, a flat layer 64 x 64 = 4096.
  const std::uint32_t columns = sphere ? rows * 2 : rows;
  layer.density_rows = rows;

  push_option(L, t, "density");
  const int density = lua_gettop(L);
  if (lua_isfunction(L, density)) {
    layer.density = density_from_function(L, density, layer, rows, columns, sphere);
  } else if (lua_istable(L, density)) {
    // The list is row by row, as density_from_function fills it. Too short a list is refused,
    // while an element that is not a number counts as 1.0.
    const std::size_t n = lua_objlen(L, density);
    const std::size_t needed = static_cast<std::size_t>(rows) * columns;
    if (n < needed) {
      const std::string text = "scatter.create: `density` has " + std::to_string(n) + " values but densityRows = " +
                               std::to_string(rows) + " needs " + std::to_string(needed) + " (" +
                               std::to_string(rows) + " x " + std::to_string(columns) +
                               (sphere ? ", doubled for a sphere's longitude" : "") + ")";
      lua_pushlstring(L, text.data(), text.size());
      return -1;
    }
    std::vector<float> grid;
    grid.reserve(n);
    for (std::size_t i = 1; i <= n; ++i) {
      lua_rawgeti(L, density, static_cast<int>(i));
      const double v = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 1.0;
      lua_pop(L, 1);
      grid.push_back(static_cast<float>(std::clamp(v, 0.0, 1.0)));
    }
    layer.density = std::move(grid);
  }
  lua_settop(L, density - 1);

  layer.seed = [](std::optional<double> s) -> std::uint64_t {
    const double v = s.value_or(1.0);
    // Casting a double outside the range of uint64 is undefined, so NaN and everything up to 0
    // become 0. The literal in the next test rounds to 2^64 as a double, so it catches exactly the
    // values too large to cast.
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  }(option_number(L, t, "seed"));
  layer.per_chunk =
      static_cast<std::uint32_t>(clamp_whole(option_number(L, t, "perChunk").value_or(24.0), 0.0, 4096.0, 24.0));
  const double chunk = option_number(L, t, "chunk").value_or(16.0);
  // Written so that NaN fails the comparison and also ends at 0.5. The chunk size is a divisor
  // below and must stay above zero.
  layer.chunk = chunk >= 0.5 ? chunk : 0.5;
  layer.scale_min = static_cast<float>(option_number(L, t, "scaleMin").value_or(0.85));
  layer.scale_max = static_cast<float>(option_number(L, t, "scaleMax").value_or(1.25));
  source.fade = static_cast<float>(option_number(L, t, "fade").value_or(8.0));
  std::optional<std::string> parent = option_text(L, t, "parent");
  if (parent && !parent->empty()) source.parent = std::move(parent);
  // Repeats the sorted distances for the placement code, index for index with source.levels, so
  // the last entry is the farthest range.
  for (const ScatterLevel& level : source.levels) layer.lod.push_back({level.distance});

  ScatterCells& cells = scatter_cells(L);
  // The chunks and props resident at once are what the source holds and
  // draws each frame: a source past them is refused before anything is
  // placed or even listed (the chunks within reach are counted from the
  // square around the range when they would be too many to list).
  if (!layer.lod.empty() && layer.lod.back().range > 0.0f) {
    // Chunks along one side of the square around the range, with a margin of 2. A range of 120
    // over chunks of 16 gives 17, so 289 in the square, few enough for scatter_cost to count
    // exactly. A range of 4000 gives 502, so 252004, and that estimate is used instead of listing
    // them.
    const double across = 2.0 * static_cast<double>(layer.lod.back().range) / layer.chunk + 2.0;
    std::uint64_t chunks = 0, props = 0;
    if (across * across <= static_cast<double>(kScatterChunkLimit)) {
      std::tie(chunks, props) = sc::scatter_cost(layer);
    } else {
      // Stops short of 2^64, about 1.845e19, so that the cast stays in range.
      chunks = across * across >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                         : static_cast<std::uint64_t>(across * across);
      // per_chunk is clamped to 4096 above, so dividing the maximum by 4096 shows whether the
      // product could wrap round to a small number and slip under the limit.
      props = chunks > std::numeric_limits<std::uint64_t>::max() / 4096 ? chunks : chunks * layer.per_chunk;
    }
    if (chunks > kScatterChunkLimit || props > kScatterPropLimit) {
      const std::string text = "scatter.create: a range of " + plain_decimal(layer.lod.back().range) +
                               " over chunks of " + plain_decimal(layer.chunk) + " with " +
                               std::to_string(layer.per_chunk) + " props a chunk would hold " +
                               (across * across <= static_cast<double>(kScatterChunkLimit) ? "" : "up to ") +
                               std::to_string(chunks) + " chunks (" + std::to_string(props) +
                               " props), more than the " + std::to_string(kScatterChunkLimit) + " chunks and " +
                               std::to_string(kScatterPropLimit) + " props one source may hold \xE2\x80\x94 it is "
                               "not made";
      lua_pushlstring(L, text.data(), text.size());
      return -1;
    }
  }
  std::uint32_t id = 0;
  {
    auto state = cells.state->borrow_mut();
    // Ids start at 1 and go back to 1 after 4294967295, so 0 is not handed out; near_body uses
    // that for a NaN id.
    id = state->last_id == std::numeric_limits<std::uint32_t>::max() ? 1 : state->last_id + 1;
    state->last_id = id;
    source.id = id;
    const auto [chunks, props] = sc::scatter_cost(layer);
    if (chunks >= 401) {
      push_host_message(*cells.console, 1,
                        "scatter.create: source " + std::to_string(id) + " is resident in " + std::to_string(chunks) +
                            " chunks (" + std::to_string(props) +
                            " props) every frame. That is set by the outermost `lod` distance (" +
                            plain_decimal(source.levels.back().distance) + ") against `chunk` (" +
                            plain_decimal(layer.chunk) +
                            ") \xE2\x80\x94 cost grows with (lod/chunk)^2, so halving the distance or doubling the "
                            "chunk quarters it.");
    }
    // `layer` refers into `source`, so everything that reads it, the cost and the console message
    // included, has to come before this move.
    state->sources.push_back(std::move(source));
  }
  lua_pushinteger(L, static_cast<lua_Integer>(id));
  return 1;
}
int scatter_create_fn(lua_State* L) {
  const int pushed = create_body(L);
  return pushed < 0 ? lua_error(L) : pushed;
}

// Turns a script's id into the key type of layer.removed. The range test is negated so that NaN
// fails it too. Going through int64 extends the sign: -5 becomes 18446744073709551611, and the
// same id gives the same key in remove and restore.
std::uint64_t instance_key_arg(lua_State* L, int arg, const char* call) {
  if (!lua_isnumber(L, arg)) argument_error(L, arg, call, "integer");
  const double v = lua_tonumber(L, arg);
  if (!(v >= -2147483648.0 && v <= 2147483647.0 && std::trunc(v) == v)) argument_error(L, arg, call, "32-bit integer");
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

// The pointer leads into state.sources, so it is good only while the caller holds its borrow and
// leaves the list unchanged. An unknown id gives nullptr.
ScatterSource* find_source(ScatterState& state, std::int64_t id) {
  for (ScatterSource& s : state.sources)
    if (static_cast<std::int64_t>(s.id) == id) return &s;
  return nullptr;
}

int scatter_destroy_fn(lua_State* L) {
  const std::uint32_t id = u32_arg(L, 1, "scatter.destroy");
  bool dropped = false;
  {
    auto state = scatter_cells(L).state->borrow_mut();
    // The removed-prop keys live in the source's layer and go with it. A second destroy of the
    // same id finds nothing and returns false.
    const auto n = std::erase_if(state->sources, [id](const ScatterSource& s) { return s.id == id; });
    dropped = n > 0;
  }
  lua_pushboolean(L, dropped ? 1 : 0);
  return 1;
}

int scatter_remove_fn(lua_State* L) {
  const std::uint32_t id = u32_arg(L, 1, "scatter.remove");
  const std::uint64_t key = instance_key_arg(L, 2, "scatter.remove");
  bool added = false;
  {
    auto state = scatter_cells(L).state->borrow_mut();
    // True only when the key is newly added: an unknown source and a prop already removed both
    // give false.
    if (ScatterSource* s = find_source(*state, id)) added = s->layer.removed.insert(key).second;
  }
  lua_pushboolean(L, added ? 1 : 0);
  return 1;
}

int scatter_restore_fn(lua_State* L) {
  const std::uint32_t id = u32_arg(L, 1, "scatter.restore");
  std::optional<std::uint64_t> key;
  // Without a key, or with nil, every removed prop of the source comes back and the result is how
  // many there were. With a key the result is 1 or 0.
  if (!lua_isnoneornil(L, 2)) key = instance_key_arg(L, 2, "scatter.restore");
  std::uint64_t restored = 0;
  {
    auto state = scatter_cells(L).state->borrow_mut();
    if (ScatterSource* s = find_source(*state, id)) {
      if (key) {
        restored = s->layer.removed.erase(*key);
      } else {
        restored = s->layer.removed.size();
        s->layer.removed.clear();
      }
    }
  }
  lua_pushinteger(L, static_cast<lua_Integer>(restored));
  return 1;
}

int scatter_removed_fn(lua_State* L) {
  const std::uint32_t id = u32_arg(L, 1, "scatter.removed");
  std::vector<std::uint64_t> keys;
  {
    auto state = scatter_cells(L).state->borrow();
    for (const ScatterSource& s : state->sources)
      if (s.id == id) keys.assign(s.layer.removed.begin(), s.layer.removed.end());
  }
  // Sorted as unsigned keys, before the conversion to script ids, so a key stored from -1 comes
  // after those stored from 0 upward. An unknown source gives an empty table.
  std::sort(keys.begin(), keys.end());
  lua_createtable(L, static_cast<int>(keys.size()), 0);
  int i = 0;
  for (std::uint64_t k : keys) {
    lua_pushinteger(L, static_cast<lua_Integer>(scatter_script_id(k)));
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

// One prop found by near_body, held by value so that the Lua tables can be built after the borrow
// of the state has ended.
struct NearHit {
  double distance = 0.0;
  std::int32_t id = 0;
  DVec3 position{0.0};
  float scale = 1.0f;
  float param = 0.0f;
};

int near_body(lua_State* L) {
  constexpr const char* kUsage = "scatter.near(sourceId, point, radius)";
  if (lua_type(L, 1) != LUA_TNUMBER) {
    lua_pushstring(L, kUsage);
    return -1;
  }
  const double raw = lua_tonumber(L, 1);
  std::int64_t id = 0;
  if (auto whole = online::script_integer(raw)) {
    id = *whole;
  } else {
    // A number that script_integer does not take is clamped and cut rather than refused. NaN
    // becomes 0, which matches no source, so the result is an empty list.
    id = static_cast<std::int64_t>(clamp_whole(raw, 0.0, 4294967295.0, 0.0));
  }
  const std::optional<DVec3> point = lua_isnoneornil(L, 2) ? std::nullopt : vec3_from_lua(L, 2);
  if (!point) {
    lua_pushstring(L, "scatter.near(sourceId, point, radius) \xE2\x80\x94 point is a vec3 (or a node)");
    return -1;
  }
  const double radius = lua_type(L, 3) == LUA_TNUMBER ? lua_tonumber(L, 3) : 5.0;
  std::vector<NearHit> hits;
  {
    auto state = scatter_cells(L).state->borrow();
    for (const ScatterSource& s : state->sources) {
      if (static_cast<std::int64_t>(s.id) != id) continue;
      // Props are placed in the source's own frame, so the point is moved into it and both
      // `radius` and the reported distance are measured there. Only the reported position goes
      // back to world space.
      const DVec3 local = vexmora_core::ecs::transform_point_to_local(s.frame, *point);
      for (const sc::ChunkKey& key : sc::scatter_fill_region(s.layer, local, radius)) {
        for (const sc::ScatterInstance& inst : sc::scatter_place(s.layer, key)) {
          const DVec3 d = inst.position - local;
          const double distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
          // The region comes in whole chunks, so each prop is tested on its own. The negated form
          // also drops a NaN distance, and a NaN radius matches nothing.
          if (!(distance <= radius)) continue;
          hits.push_back({distance, scatter_script_id(inst.id),
                          vexmora_core::ecs::transform_point_to_world(s.frame, inst.position), inst.scale,
                          inst.variant});
        }
      }
      break;
    }
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const NearHit& a, const NearHit& b) { return float_order(a.distance) < float_order(b.distance); });
  // The cap applies only to the space reserved up front; the loop still stores every hit, nearest
  // first.
  lua_createtable(L, static_cast<int>(std::min<std::size_t>(hits.size(), 1 << 20)), 0);
  int i = 0;
  for (const NearHit& h : hits) {
    lua_createtable(L, 0, 5);
    lua_pushinteger(L, h.id);
    lua_setfield(L, -2, "id");
    lua_pushnumber(L, h.distance);
    lua_setfield(L, -2, "distance");
    make_vec3(L, h.position.x, h.position.y, h.position.z);
    lua_setfield(L, -2, "pos");
    lua_pushnumber(L, h.scale);
    lua_setfield(L, -2, "scale");
    lua_pushnumber(L, h.param);
    lua_setfield(L, -2, "param");
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}
int scatter_near_fn(lua_State* L) {
  const int pushed = near_body(L);
  return pushed < 0 ? lua_error(L) : pushed;
}

int scatter_cost_fn(lua_State* L) {
  const std::uint32_t id = u32_arg(L, 1, "scatter.cost");
  // The source is copied, so the cost is worked out with the borrow released. For an unknown id
  // the script gets an empty table, not an error.
  std::optional<ScatterSource> found;
  {
    auto state = scatter_cells(L).state->borrow();
    for (const ScatterSource& s : state->sources)
      if (s.id == id) found = s;
  }
  lua_createtable(L, 0, 5);
  if (!found) return 1;
  const auto [chunks, props] = sc::scatter_cost(found->layer);
  lua_pushinteger(L, static_cast<lua_Integer>(chunks));
  lua_setfield(L, -2, "chunks");
  lua_pushinteger(L, static_cast<lua_Integer>(props));
  lua_setfield(L, -2, "props");
  lua_pushnumber(L, found->levels.empty() ? 0.0 : found->levels.back().distance);
  lua_setfield(L, -2, "far");
  lua_pushnumber(L, found->layer.chunk);
  lua_setfield(L, -2, "chunkSize");
  lua_pushinteger(L, static_cast<lua_Integer>(found->layer.per_chunk));
  lua_setfield(L, -2, "perChunk");
  return 1;
}

}  // namespace scatter_api_detail

void install_scatter_table(ScriptHost& host, const InstallOptions& options) {
  namespace d = scatter_api_detail;
  online::StagedTable table("scatter");
  const d::ScatterCells cells{host.scatter, host.console};
  auto function = [&](const char* field, lua_CFunction fn) {
    // Captured by value, so each step carries its own handles. `field` is a bare pointer, which is
    // enough because the callers below pass string literals.
    return table.with_table({{std::string("scatter.") + field, "function"}}, [cells, field, fn](lua_State* L) {
      runtime::push_script_function(L, cells, fn);
      lua_setfield(L, -2, field);
    });
  };
  // The functions are added only if the table could be made, and publishing comes after them. The
  // results of the single steps are not looked at, so one that fails does not keep the next from
  // running. The release at the end runs in either case.
  if (run_silent_step(host, options, table.make())) {
    run_silent_step(host, options, function("create", d::scatter_create_fn));
    run_silent_step(host, options, function("cost", d::scatter_cost_fn));
    run_silent_step(host, options, function("destroy", d::scatter_destroy_fn));
    run_silent_step(host, options, function("remove", d::scatter_remove_fn));
    run_silent_step(host, options, function("restore", d::scatter_restore_fn));
    run_silent_step(host, options, function("removed", d::scatter_removed_fn));
    run_silent_step(host, options, function("near", d::scatter_near_fn));
    run_silent_step(host, options, table.publish());
  }
  table.release(host.state());
}

}  // namespace vexmora_script
