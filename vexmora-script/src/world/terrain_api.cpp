/*
 * Gives scripts the global `terrain` table, whose functions check their Lua arguments and then
 * work on one shared TerrainQueues. Edits, planet requests, warm names, the flush flag and the
 * save folder are only recorded there, while `query`, `slotAt` and `height` read the fields of the
 * volumes listed in it. Each function finds that state through a record of shared cells attached
 * when it is installed. A body that has to refuse a call pushes its message and answers -1, and a
 * thin wrapper raises the error once the body's C++ values are gone. Folder names pass a text
 * check before they are resolved, and the door calls come after that.
 */
#include "vexmora_script/terrain_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <span>
#include <system_error>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/transform.hpp>

#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/data_files.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace fs = std::filesystem;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_field::LayerPaint;
using vexmora_field::PlanetFill;

// Queues one edit and hands back its id, or 0 when the queue refused it. The first refusal writes
// a console message and sets `dropped_edit_warned`; this function never clears that flag, so a
// script that keeps overflowing the queue does not flood the console.
std::uint64_t queue_script_terrain_edit(TerrainQueues& queues, Cell<ConsoleQueue>& console, TerrainEdit edit) {
  const std::uint64_t id = queue_terrain_edit(queues, edit);
  if (id == 0 && !queues.dropped_edit_warned) {
    queues.dropped_edit_warned = true;
    push_host_message(console, 1,
                      "terrain: " + std::to_string(kMaxQueuedTerrainEdits) + " edits are already waiting to land (" +
                          std::to_string(kTerrainEditsPerTake) +
                          " land per frame) \xE2\x80\x94 this one and any more are dropped until they catch up");
  }
  return id;
}

bool user_path_check(std::string_view name) {
  constexpr std::string_view kUser = "user://";
  // A zero byte would end the path early in system calls that take C strings, so the name checked
  // and the name opened could differ.
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.starts_with(kUser)) {
    name.remove_prefix(kUser.size());
    if (name.empty()) return false;
  }
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // "C:x" is not absolute on Windows, as it is relative to that drive's current folder, so the
  // test at the end would let it through.
  if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return false;
  std::size_t start = 0;
  // Walks the parts between slashes of either kind on every platform. Whole parts are compared, so
  // "a..b" passes and "a/.." fails. After the last part `start` becomes size + 1, which ends the
  // loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return !fs::path(std::string(name)).is_absolute();
}

fs::path resolve_dir_path(const fs::path& root, const std::optional<fs::path>& data_override, std::string_view name) {
  constexpr std::string_view kUser = "user://";
  if (name.starts_with(kUser))
    return user_path_root(root, data_override) / std::string(name.substr(kUser.size()));
  return user_data_dir(root, data_override) / std::string(name);
}

// ---- planet options ----

namespace terrain_api_detail {

constexpr std::string_view kPlanetCall = "terrain.generatePlanet";

// Passed to check_option_keys before any option is read, so an option added to
// planet_spec_from_lua needs its name here too. The count is spelled out and has to follow the
// list: with too few names, the remaining entries would be empty strings.
constexpr std::array<std::string_view, 24> kPlanetKeys = {
    "seed",     "radius",    "voxel",    "relief",   "bumpFreq", "caveDepth",    "coreR",       "craters",
    "craterMin", "craterMax", "patchBias", "patchThr", "subsoilDepth", "strataDepth", "corePaint", "craterDust",
    "surfaceA", "surfaceB",  "subsoil",  "strata",   "deep",     "pockets",      "seam",        "iceCaps"};
constexpr std::array<std::string_view, 2> kPaintKeys = {"slot", "color"};
constexpr std::array<std::string_view, 4> kPocketKeys = {"slot", "color", "threshold", "minDepth"};
constexpr std::array<std::string_view, 5> kSeamKeys = {"slot", "color", "minDepth", "center", "width"};
constexpr std::array<std::string_view, 3> kIceKeys = {"lat", "slot", "color"};

// Ties an option name to the PlanetFill member it fills, so the key check and the reading loop run
// over the same list and cannot drift apart.
struct LayerKey {
  const char* key;
  LayerPaint PlanetFill::* field;
};
// Each key here also stands in kPlanetKeys, and the tables under them all take the keys in
// kPaintKeys.
constexpr std::array<LayerKey, 7> kLayerKeys = {{{"corePaint", &PlanetFill::core_paint},
                                                 {"craterDust", &PlanetFill::crater_dust},
                                                 {"surfaceA", &PlanetFill::surface_a},
                                                 {"surfaceB", &PlanetFill::surface_b},
                                                 {"subsoil", &PlanetFill::subsoil},
                                                 {"strata", &PlanetFill::strata},
                                                 {"deep", &PlanetFill::deep}}};

// Turns an index counted from the top into one that stays right while more values are pushed: with
// five values on the stack, -1 becomes 5 + -1 + 1 = 5. Positive indices and pseudo-indices come
// back unchanged.
int absolute_index(lua_State* L, int index) {
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

// Field `key` of the table at `t`, read raw, as a number; none when it is
// missing or does not read as one.
std::optional<double> raw_number(lua_State* L, int t, const char* key) {
  // The key is pushed before the table is read, so `t` must be absolute; a negative index would
  // now point one slot off. Raw access keeps `__index` handlers from running.
  lua_pushstring(L, key);
  lua_rawget(L, t);
  std::optional<double> out;
  // A numeric string counts, so "12" reads as 12; a boolean or a table leaves the result empty.
  if (lua_type(L, -1) == LUA_TNUMBER || (lua_type(L, -1) == LUA_TSTRING && lua_isnumber(L, -1)))
    out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return out;
}

// A key that is missing or unreadable leaves `out` as it was, which is how the defaults already in
// the target survive.
void read_float(lua_State* L, int t, const char* key, float& out) {
  if (auto v = raw_number(L, t, key)) out = static_cast<float>(*v);
}

// Clamped to the unsigned 32-bit range and truncated; NaN counts as 0.
void read_u32(lua_State* L, int t, const char* key, std::uint32_t& out) {
  auto v = raw_number(L, t, key);
  if (!v) return;
  // NaN is caught first because clamp would pass it on, and converting it to an integer is
  // undefined. -3 gives 0, 7.9 gives 7 and 5e9 gives 4294967295.
  const double c = std::isnan(*v) ? 0.0 : std::clamp(*v, 0.0, 4294967295.0);
  out = static_cast<std::uint32_t>(c);
}

// Pushes field `key` of the table at `t` (raw); whether it is a table (left
// pushed) or not (popped).
bool push_subtable(lua_State* L, int t, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, t);
  if (lua_istable(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// `color` of the table at `t` by position (red, green, blue), an element
// that is missing or no number counting as 1; none without a `color` table.
std::optional<std::array<float, 3>> read_paint_color(lua_State* L, int t) {
  if (!push_subtable(L, t, "color")) return std::nullopt;
  std::array<float, 3> rgb{1.0f, 1.0f, 1.0f};
  for (int i = 0; i < 3; ++i) {
    lua_rawgeti(L, -1, i + 1);
    // Stricter than raw_number: a numeric string does not count here, so {0.2, "0.5"} reads as
    // 0.2, 1, 1.
    if (lua_type(L, -1) == LUA_TNUMBER) rgb[static_cast<std::size_t>(i)] = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return rgb;
}

// `slot` and `color` of the table at `t` over `paint`: a slot that is not a
// whole number from 0 to 255 keeps the one there, rather than wrapping into
// an unrelated slot of the palette.
void read_paint_fields(lua_State* L, int t, LayerPaint& paint) {
  // The range and whole-number tests come before the cast. 255 is taken; 256, 2.5 and NaN leave
  // the slot alone.
  if (auto s = raw_number(L, t, "slot"); s && *s >= 0.0 && *s <= 255.0 && std::trunc(*s) == *s)
    paint.slot = static_cast<std::uint8_t>(*s);
  if (auto rgb = read_paint_color(L, t)) paint.color = *rgb;
}

// The paint under `key` of the options table at `t` over the default in
// `paint`: a key that is absent or not a table keeps the whole default.
void read_layer_paint(lua_State* L, int t, const char* key, LayerPaint& paint) {
  if (!push_subtable(L, t, key)) return;
  // The table just pushed is named by its absolute position, since the readers push keys of their
  // own above it.
  read_paint_fields(L, lua_gettop(L), paint);
  lua_pop(L, 1);
}

// Reports names in a nested table that are not in `names`. A key that is absent or holds something
// other than a table is no error here; the readers pass over it in the same way.
std::optional<std::string> check_subtable(lua_State* L, int t, const char* key, std::span<const std::string_view> names) {
  if (!push_subtable(L, t, key)) return std::nullopt;
  auto error = check_option_keys(L, -1, std::string(kPlanetCall) + " " + key, names);
  lua_pop(L, 1);
  return error;
}

}  // namespace terrain_api_detail

// Builds a planet description from the options table, starting from PlanetFill's defaults; index 0
// or a value that is no table gives those defaults unchanged. All names, nested ones included, are
// checked before the first value is read, so a misspelt option fails the whole call instead of
// being ignored.
vexmora_core::Result<PlanetFill> planet_spec_from_lua(lua_State* L, int index) {
  namespace d = terrain_api_detail;
  PlanetFill fill;
  if (index == 0 || !lua_istable(L, index)) return fill;
  const int t = d::absolute_index(L, index);
  // Reading goes three values deep (a paint table, its `color` table, one element), and the key
  // checks need room as well.
  lua_checkstack(L, 8);
  if (auto e = check_option_keys(L, t, d::kPlanetCall, d::kPlanetKeys)) return vexmora_core::fail(*e);
  for (const d::LayerKey& layer : d::kLayerKeys)
    if (auto e = d::check_subtable(L, t, layer.key, d::kPaintKeys)) return vexmora_core::fail(*e);
  if (auto e = d::check_subtable(L, t, "pockets", d::kPocketKeys)) return vexmora_core::fail(*e);
  if (auto e = d::check_subtable(L, t, "seam", d::kSeamKeys)) return vexmora_core::fail(*e);
  if (auto e = d::check_subtable(L, t, "iceCaps", d::kIceKeys)) return vexmora_core::fail(*e);

  d::read_u32(L, t, "seed", fill.seed);
  d::read_float(L, t, "radius", fill.radius);
  d::read_float(L, t, "voxel", fill.voxel);
  d::read_float(L, t, "relief", fill.relief);
  d::read_float(L, t, "bumpFreq", fill.bump_freq);
  d::read_float(L, t, "caveDepth", fill.cave_depth);
  d::read_float(L, t, "coreR", fill.core_r);
  d::read_u32(L, t, "craters", fill.craters);
  d::read_float(L, t, "craterMin", fill.crater_min);
  d::read_float(L, t, "craterMax", fill.crater_max);
  d::read_float(L, t, "patchBias", fill.patch_bias);
  d::read_float(L, t, "patchThr", fill.patch_thr);
  d::read_float(L, t, "subsoilDepth", fill.subsoil_depth);
  d::read_float(L, t, "strataDepth", fill.strata_depth);
  for (const d::LayerKey& layer : d::kLayerKeys) d::read_layer_paint(L, t, layer.key, fill.*layer.field);

  // The presence of the table is what sets this feature: `pockets = {}` stores slot 7, threshold
  // 0.46 and minimum depth 6, while leaving the key out keeps whatever PlanetFill starts with.
  if (d::push_subtable(L, t, "pockets")) {
    const int p = lua_gettop(L);
    vexmora_field::GlowPockets pockets{LayerPaint{7, {0.72f, 0.65f, 0.85f}}, 0.46f, 6.0f};
    d::read_paint_fields(L, p, pockets.paint);
    d::read_float(L, p, "threshold", pockets.threshold);
    d::read_float(L, p, "minDepth", pockets.min_depth);
    fill.pockets = pockets;
    lua_pop(L, 1);
  }
  // Same pattern as the pockets: {width = 0.1} changes the width and keeps slot 6, minimum depth
  // 20 and center 0.32.
  if (d::push_subtable(L, t, "seam")) {
    const int p = lua_gettop(L);
    vexmora_field::SeamSpec seam{LayerPaint{6, {0.95f, 0.85f, 0.72f}}, 20.0f, 0.32f, 0.045f};
    d::read_paint_fields(L, p, seam.paint);
    d::read_float(L, p, "minDepth", seam.min_depth);
    d::read_float(L, p, "center", seam.center);
    d::read_float(L, p, "width", seam.width);
    fill.seam = seam;
    lua_pop(L, 1);
  }
  // The first half of the pair is `lat`, 0.75 unless given; the second is the paint, with slot 12
  // by default.
  if (d::push_subtable(L, t, "iceCaps")) {
    const int p = lua_gettop(L);
    std::pair<float, LayerPaint> caps{0.75f, LayerPaint{12, {0.85f, 0.92f, 0.98f}}};
    d::read_float(L, p, "lat", caps.first);
    d::read_paint_fields(L, p, caps.second);
    fill.ice_caps = caps;
    lua_pop(L, 1);
  }
  return fill;
}

// ---- the script functions ----

namespace terrain_api_detail {

// The record carried by each installed function. The members are shared handles, so every function
// works on the same queues, console and folders as the host.
struct TerrainCells {
  Shared<TerrainQueues> terrain;
  Shared<ConsoleQueue> console;
  Shared<fs::path> project;
  Shared<std::optional<fs::path>> data;
};

// Works only inside a function installed through push_script_function with a TerrainCells record.
TerrainCells& cells_of(lua_State* L) { return runtime::record_of<TerrainCells>(L); }

// The bodies answer how many results they pushed, or -1 after pushing the
// message to raise, so that no C++ value is alive when the error leaves.
int raise_or_return(lua_State* L, int pushed) { return pushed < 0 ? lua_error(L) : pushed; }

// Answers -1 so that a body can write `return push_message(...)` and have raise_or_return raise
// it. The length is passed along, so zero bytes in the text survive.
int push_message(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  return -1;
}

// An argument left out and an explicit nil count the same, so a script can pass nil to skip an
// optional argument and still give a later one.
bool absent(lua_State* L, int arg) { return lua_type(L, arg) == LUA_TNONE || lua_type(L, arg) == LUA_TNIL; }

// Numeric strings are accepted, as lua_isnumber takes them. The code relies on argument_error not
// returning.
double number_arg(lua_State* L, int arg, const char* call) {
  if (!lua_isnumber(L, arg)) argument_error(L, arg, call, "number");
  return lua_tonumber(L, arg);
}

std::optional<double> opt_number_arg(lua_State* L, int arg, const char* call) {
  if (absent(L, arg)) return std::nullopt;
  return number_arg(L, arg, call);
}

// A number is accepted too: lua_tolstring turns it into a string in its own stack slot. The length
// comes from Lua, so zero bytes reach later checks such as the one in user_path_check.
std::string text_arg(lua_State* L, int arg, const char* call) {
  const int t = lua_type(L, arg);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) argument_error(L, arg, call, "string");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, arg, &n);
  return online::script_text(std::string_view(s, n));
}

// Radii are held between 0.05 and 64: 0 becomes 0.05 and 1000 becomes 64.
float brush_radius(double r) { return std::clamp(static_cast<float>(r), 0.05f, 64.0f); }
// A strength left out means full strength, 1; given values are held between 0 and 1.
float brush_strength(std::optional<double> s) { return std::clamp(static_cast<float>(s.value_or(1.0)), 0.0f, 1.0f); }

// The mutable borrow of the queues ends with this call, before the caller pushes its result to
// Lua.
std::uint64_t queue_edit(lua_State* L, const TerrainEdit& edit) {
  TerrainCells& c = cells_of(L);
  auto queues = c.terrain->borrow_mut();
  return queue_script_terrain_edit(*queues, *c.console, edit);
}

// Reads the four leading arguments that the sculpting and painting calls share: x, y, z and
// radius. The kind and the strength are left for the caller to set.
TerrainEdit edit_at(lua_State* L, const char* call) {
  TerrainEdit edit;
  // Braces, so the three are read (and a bad one named) in argument order.
  edit.position = DVec3{number_arg(L, 1, call), number_arg(L, 2, call), number_arg(L, 3, call)};
  edit.radius = brush_radius(number_arg(L, 4, call));
  return edit;
}

constexpr std::array<std::string_view, 1> kSculptKeys = {"normal"};
constexpr const char* kNormalMessage = "terrain.sculpt: `normal` must be a non-zero vec3 or {x,y,z}";

// Checks every argument, option and mode name before anything is queued, so a refused call leaves
// no edit behind. The result is the edit id, or 0 when the queue was full.
int sculpt_body(lua_State* L) {
  constexpr const char* call = "terrain.sculpt";
  TerrainEdit edit = edit_at(L, call);
  const std::optional<double> strength = opt_number_arg(L, 5, call);
  std::optional<std::string> mode;
  if (!absent(L, 6)) mode = text_arg(L, 6, call);
  const bool has_opts = !absent(L, 7);
  if (has_opts && !lua_istable(L, 7)) argument_error(L, 7, call, "table");
  if (has_opts) {
    if (auto e = check_option_keys(L, 7, call, kSculptKeys)) return push_message(L, *e);
    lua_getfield(L, 7, "normal");
    if (!lua_isnil(L, -1)) {
      const std::optional<DVec3> n = vec3_from_lua(L, -1);
      const double len2 = n ? n->x * n->x + n->y * n->y + n->z * n->z : 0.0;
      // The finite checks are needed because an infinite component would pass the length test and
      // turn into NaN on division. The length test is written as a negation so that NaN fails it
      // too; 1e-12 is the square of a length of 1e-6.
      if (!n || !std::isfinite(n->x) || !std::isfinite(n->y) || !std::isfinite(n->z) || !(len2 > 1e-12)) {
        lua_pop(L, 1);
        return push_message(L, kNormalMessage);
      }
      // {0, 2, 0} has a squared length of 4 and is stored as {0, 1, 0}. The flag beside it tells a
      // given normal from none.
      edit.normal = *n / std::sqrt(len2);
      edit.normal_present = 1;
    }
    lua_pop(L, 1);
  }
  // Without a mode the brush raises. "dig" is another word for "lower".
  TerrainEditKind kind = TerrainEditKind::Raise;
  if (mode) {
    if (*mode == "raise") kind = TerrainEditKind::Raise;
    else if (*mode == "lower" || *mode == "dig") kind = TerrainEditKind::Lower;
    else if (*mode == "smooth") kind = TerrainEditKind::Smooth;
    else if (*mode == "flatten") kind = TerrainEditKind::Flatten;
    else
      return push_message(L, "terrain.sculpt: unknown mode '" + *mode + "' (raise, lower/dig, smooth, flatten)");
  }
  edit.kind = static_cast<std::uint8_t>(kind);
  edit.strength = brush_strength(strength);
  lua_pushnumber(L, static_cast<lua_Number>(queue_edit(L, edit)));
  return 1;
}
int terrain_sculpt_fn(lua_State* L) { return raise_or_return(L, sculpt_body(L)); }

// The same edit as sculpt in its lower mode, without a mode or options to parse; it also returns
// the edit id.
int terrain_dig_fn(lua_State* L) {
  TerrainEdit edit = edit_at(L, "terrain.dig");
  edit.strength = brush_strength(opt_number_arg(L, 5, "terrain.dig"));
  edit.kind = static_cast<std::uint8_t>(TerrainEditKind::Lower);
  lua_pushnumber(L, static_cast<lua_Number>(queue_edit(L, edit)));
  return 1;
}

// Unlike sculpt and dig, this gives no id back, so a script cannot tell from the result that the
// edit was dropped.
int terrain_paint_fn(lua_State* L) {
  constexpr const char* call = "terrain.paint";
  TerrainEdit edit = edit_at(L, call);
  edit.colour = {static_cast<float>(number_arg(L, 5, call)), static_cast<float>(number_arg(L, 6, call)),
                 static_cast<float>(number_arg(L, 7, call))};
  edit.strength = brush_strength(opt_number_arg(L, 8, call));
  edit.kind = static_cast<std::uint8_t>(TerrainEditKind::Paint);
  queue_edit(L, edit);
  return 0;
}

int terrain_paint_texture_fn(lua_State* L) {
  TerrainEdit edit = edit_at(L, "terrain.paintTexture");
  // Anything but a real number, numeric strings included, counts as slot 0 instead of raising.
  double slot = lua_type(L, 5) == LUA_TNUMBER ? lua_tonumber(L, 5) : 0.0;
  slot = std::isnan(slot) ? 0.0 : std::clamp(slot, 0.0, 255.0);
  // Fractions are cut off and the slot is capped at 32: 5.9 gives 5, 40.7 gives 32 and -1 gives 0.
  edit.slot = static_cast<std::uint8_t>(std::min(std::trunc(slot), 32.0));
  edit.strength = 1.0f;
  edit.kind = static_cast<std::uint8_t>(TerrainEditKind::PaintTexture);
  queue_edit(L, edit);
  return 0;
}

// Hands over the reports gathered since the last call and empties the list, so each report is
// delivered once and a second call straight after gets an empty table.
int terrain_yields_fn(lua_State* L) {
  std::deque<TerrainYieldReport> reports;
  {
    // Swapping takes the whole list in one step and lets the borrow end before any Lua table is
    // built.
    auto queues = cells_of(L).terrain->borrow_mut();
    reports.swap(queues->yields);
  }
  // The size is only a hint to Lua; capping it keeps the conversion to int in range, and the table
  // still grows as needed.
  lua_createtable(L, static_cast<int>(std::min<std::size_t>(reports.size(), 1 << 20)), 0);
  int i = 0;
  for (const TerrainYieldReport& r : reports) {
    lua_createtable(L, 0, 5);
    lua_pushnumber(L, static_cast<lua_Number>(r.id));
    lua_setfield(L, -2, "id");
    lua_pushnumber(L, r.removed);
    lua_setfield(L, -2, "removed");
    lua_pushnumber(L, r.added);
    lua_setfield(L, -2, "added");
    lua_pushnumber(L, r.untextured);
    lua_setfield(L, -2, "untextured");
    // Keyed by slot number, not a list: a report with only slot 3 becomes {[3] = volume}, so
    // scripts have to walk it with pairs.
    lua_createtable(L, 0, static_cast<int>(r.slots.size()));
    for (const auto& [slot, volume] : r.slots) {
      lua_pushnumber(L, volume);
      lua_rawseti(L, -2, slot);
    }
    lua_setfield(L, -2, "slots");
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

// A world point in a volume's frame.
Vec3 volume_local(const TerrainVolumeRef& ref, const TerrainVolumeView& view, const DVec3& world) {
  // The subtraction is done in double before narrowing. At x = 10000000.25 with the volume at
  // 10000000 this keeps 0.25, which a float world position would have rounded away.
  const DVec3 d = world - ref.position;
  // Undoes the volume's placement in reverse order: position, then rotation through the conjugate,
  // then scale.
  const Vec3 turned = vexmora_core::ecs::quat_conj(view.rotation) *
                      Vec3(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z));
  // The floor on the scale prevents division by zero; code that turns local values back into world
  // units uses the same floor, so the two cancel out.
  return turned / std::max(view.scale, 1e-6f);
}

DVec3 point_args(lua_State* L, const char* call) {
  return DVec3{number_arg(L, 1, call), number_arg(L, 2, call), number_arg(L, 3, call)};
}

// Answers the lowest signed sample at the point over all volumes, in world units, or nil when no
// volume has a field to read.
int terrain_query_fn(lua_State* L) {
  const DVec3 p = point_args(L, "terrain.query");
  std::optional<float> best;
  {
    auto queues = cells_of(L).terrain->borrow();
    for (const TerrainVolumeRef& ref : queues->volumes) {
      // A reference may hold no view callback, the callback may answer nothing, and a view may
      // carry no field; each case just skips that volume.
      const std::optional<TerrainVolumeView> view = ref.view ? ref.view() : std::nullopt;
      if (!view || !view->field) continue;
      // Samples are in the volume's own units, so they are scaled before being compared: 1.5 in a
      // volume of scale 2 counts as 3. A NaN kept from one volume gives way to the next.
      const float d = view->field->sample(volume_local(ref, *view, p)) * std::max(view->scale, 1e-6f);
      if (!best || std::isnan(*best) || d < *best) best = d;
    }
  }
  if (!best) {
    lua_pushnil(L);
  } else {
    lua_pushnumber(L, *best);
  }
  return 1;
}

// Rounds to the nearest voxel, halves away from zero (2.5 to 3, -2.5 to -3). Casting NaN or an
// out-of-range value to int is undefined, hence the first test and the clamp. The clamp runs in
// double because float cannot hold 2147483647 exactly.
int voxel_coord(float v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(static_cast<double>(v));
  return static_cast<int>(std::clamp(r, -2147483648.0, 2147483647.0));
}

// Picks the volume whose sample is closest to zero, then reads the slot from the voxel nearest the
// point. This differs from `query`: with samples of -5 and 1, `query` answers -5 while this reads
// the volume with 1.
int terrain_slot_at_fn(lua_State* L) {
  const DVec3 p = point_args(L, "terrain.slotAt");
  std::optional<std::uint32_t> colour;
  {
    auto queues = cells_of(L).terrain->borrow();
    // A plain pointer to a field reached through the borrowed queues, so the colour is read before
    // the borrow ends.
    const vexmora_field::Field* kept = nullptr;
    Vec3 kept_local(0.0f);
    float best = 0.0f;
    for (const TerrainVolumeRef& ref : queues->volumes) {
      const std::optional<TerrainVolumeView> view = ref.view ? ref.view() : std::nullopt;
      if (!view || !view->field) continue;
      const Vec3 local = volume_local(ref, *view, p);
      const float m = std::fabs(view->field->sample(local) * std::max(view->scale, 1e-6f));
      if (kept && !std::isnan(best) && !(m < best)) continue;
      kept = view->field;
      kept_local = local;
      best = m;
    }
    if (kept) {
      const Vec3 v = kept_local / kept->voxel_size();
      colour = kept->color_at(vexmora_field::Voxel(voxel_coord(v.x), voxel_coord(v.y), voxel_coord(v.z)));
    }
  }
  // The slot sits in the top byte of the colour: 0x0C112233 gives 12. Slots 0 and 255 answer nil,
  // and so does a point with no colour.
  const std::uint32_t slot = colour ? (*colour >> 24) : 0;
  if (slot == 0 || slot == 255) {
    lua_pushnil(L);
  } else {
    lua_pushinteger(L, static_cast<lua_Integer>(slot));
  }
  return 1;
}

// Drops a ray along world y through each volume at this x and z and keeps the highest hit, or
// answers nil when nothing is hit.
int terrain_height_fn(lua_State* L) {
  constexpr const char* call = "terrain.height";
  const double x = number_arg(L, 1, call), z = number_arg(L, 2, call);
  std::optional<double> best;
  {
    auto queues = cells_of(L).terrain->borrow();
    for (const TerrainVolumeRef& ref : queues->volumes) {
      const std::optional<TerrainVolumeView> view = ref.view ? ref.view() : std::nullopt;
      if (!view || !view->field) continue;
      const std::optional<vexmora_field::Bounds> bounds = view->field->chunk_bounds();
      if (!bounds) continue;
      // Takes the farther side of the bounds on each axis, giving a sphere around the volume's
      // origin that holds all its chunks however it is turned. Bounds from (-3, 0, 0) to (2, 4, 0)
      // give (3, 4, 0), so r is 5.
      const Vec3 reach = glm::max(glm::abs(bounds->min), glm::abs(bounds->max));
      const float r = glm::length(reach);
      const float scale = std::max(view->scale, 1e-6f);
      // Starts 2 world units above the top of that sphere: with r = 5, scale 2 and the volume at y
      // = 10, the ray starts at 10 + 10 + 2 = 22.
      const DVec3 top(x, ref.position.y + static_cast<double>(scale) * r + 2.0, z);
      const Vec3 start = volume_local(ref, *view, top);
      Vec3 down = vexmora_core::ecs::quat_conj(view->rotation) * Vec3(0.0f, -1.0f, 0.0f);
      const float len = glm::length(down);
      // A zero or NaN direction cannot be normalised, so the volume is skipped.
      if (!(len > 0.0f)) continue;
      down /= len;
      // The length is in local units and equals 8 + 2 * r * scale in the world. In the same
      // example that is 14 local or 28 world units, from 22 down to -6, past the bottom of the
      // sphere at 0.
      const std::optional<Vec3> hit = view->field->raycast(start, down, 8.0f / scale + 2.0f * r);
      if (!hit) continue;
      // The hit is local, so scale and rotation are applied again; the position is added to y in
      // double on the next line.
      const Vec3 world = view->rotation * (*hit * scale);
      const double h = static_cast<double>(world.y) + ref.position.y;
      if (!best || h > *best) best = h;
    }
  }
  if (!best) {
    lua_pushnil(L);
  } else {
    lua_pushnumber(L, *best);
  }
  return 1;
}

// Answers the anchor in force before the call and sets a new one if an argument is given. A value
// that is neither node, vec3 nor nil is refused before the queues are touched.
int lod_anchor_body(lua_State* L) {
  const int args = lua_gettop(L);
  std::optional<LodAnchor> next;
  // Counts the arguments instead of using `absent`, because nil has a meaning here: `lodAnchor()`
  // only reads, while `lodAnchor(nil)` clears the anchor.
  if (args >= 1) {
    if (lua_isnil(L, 1)) {
      next = LodAnchor{};
    } else {
      std::optional<std::uint32_t> node;
      // A table with a whole `__id` in the unsigned 32-bit range is taken as a node; any other
      // table is still tried as a vec3 below. The raw read runs no metamethods.
      if (lua_istable(L, 1)) {
        lua_pushstring(L, "__id");
        lua_rawget(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER) {
          const double id = lua_tonumber(L, -1);
          if (id >= 0.0 && id <= 4294967295.0 && std::trunc(id) == id) node = static_cast<std::uint32_t>(id);
        }
        lua_pop(L, 1);
      }
      if (node) {
        next = LodAnchor{LodAnchor::Kind::Node, *node, DVec3(0.0)};
      } else if (auto point = vec3_from_lua(L, 1)) {
        next = LodAnchor{LodAnchor::Kind::Point, 0, *point};
      } else {
        return push_message(L, "terrain.lodAnchor takes a node, a vec3 or nil");
      }
    }
  }
  LodAnchor previous;
  {
    // Old and new are exchanged under one borrow, which ends before the result is made in Lua.
    auto queues = cells_of(L).terrain->borrow_mut();
    previous = queues->lod_anchor;
    if (next) queues->lod_anchor = *next;
  }
  switch (previous.kind) {
    case LodAnchor::Kind::Node:
      // When no handle can be made for the former node, nil takes its place, so each branch pushes
      // exactly one result.
      if (!make_node_handle(L, previous.entity)) lua_pushnil(L);
      break;
    case LodAnchor::Kind::Point: make_vec3(L, previous.point.x, previous.point.y, previous.point.z); break;
    case LodAnchor::Kind::None: lua_pushnil(L); break;
  }
  return 1;
}
int terrain_lod_anchor_fn(lua_State* L) { return raise_or_return(L, lod_anchor_body(L)); }

// Notes a name to warm. A name already listed, or one past kMaxWarmTerrainNames, is dropped
// without a word to the script.
int terrain_warm_fn(lua_State* L) {
  std::string name = text_arg(L, 1, "terrain.warm");
  auto queues = cells_of(L).terrain->borrow_mut();
  auto& warm = queues->warm;
  if (warm.size() < kMaxWarmTerrainNames && std::find(warm.begin(), warm.end(), name) == warm.end())
    warm.push_back(std::move(name));
  return 0;
}

int terrain_busy_fn(lua_State* L) {
  lua_pushboolean(L, cells_of(L).terrain->borrow()->busy ? 1 : 0);
  return 1;
}

// Only raises a flag and returns at once; nothing has been flushed when the script continues.
int terrain_flush_fn(lua_State* L) {
  cells_of(L).terrain->borrow_mut()->flush_requested = true;
  return 0;
}

std::string save_dir_refusal(std::string_view call, std::string_view name) {
  return std::string(call) + "(\"" + std::string(name) + "\"): needs a relative project path with no \"..\"";
}

// Three uses in one call: no argument or nil reads the current name, "" clears it, and any other
// text sets it. The name and the resolved folder are always changed together.
int save_dir_body(lua_State* L) {
  TerrainCells& c = cells_of(L);
  if (absent(L, 1)) {
    const std::optional<std::string> name = c.terrain->borrow()->save_dir_name;
    if (name) {
      lua_pushlstring(L, name->data(), name->size());
    } else {
      lua_pushnil(L);
    }
    return 1;
  }
  std::string name = text_arg(L, 1, "terrain.saveDir");
  // Handled before user_path_check, which would refuse an empty name.
  if (name.empty()) {
    auto queues = c.terrain->borrow_mut();
    queues->save_dir_name.reset();
    queues->save_dir.reset();
    lua_pushnil(L);
    return 1;
  }
  if (!user_path_check(name)) return push_message(L, save_dir_refusal("terrain.saveDir", name));
  fs::path dir = resolve_dir_path(*c.project->borrow(), *c.data->borrow(), name);
  {
    // A folder that leads out through a link is refused like `..`.
    const ScriptRoots roots({*c.project->borrow(), *c.data->borrow()});
    if (vexmora_core::door::kind_of(dir) == vexmora_core::door::Kind::Outside)
      return push_message(L, save_dir_refusal("terrain.saveDir", name));
  }
  auto queues = c.terrain->borrow_mut();
  // Reached only when both refusals are behind, so a bad name leaves the former save folder in
  // place.
  queues->save_dir = std::move(dir);
  queues->save_dir_name = std::move(name);
  lua_pushnil(L);
  return 1;
}
int terrain_save_dir_fn(lua_State* L) { return raise_or_return(L, save_dir_body(L)); }

// Goes by the last extension, in lower case only: "a.cfield" may be removed; "a.cfield.tmp",
// "a.META" and ".meta", whose only dot comes first, may not.
bool removable_save_file(const std::string& file) {
  if (file == "..") return false;
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(file).substr(dot + 1);
  return ext == "meta" || ext == "cfield" || ext == "tfield";
}

// Removes the save files of the folder itself (never a link, never a
// subfolder), then the folder and its parent when they are left empty; the
// folder the names are relative to is never removed. All of it through the
// door, beneath the script's folders: a link on the way out of them removes
// nothing.
std::uint64_t delete_save_files(const fs::path& base, const fs::path& dir) {
  namespace door = vexmora_core::door;
  // A folder that cannot be listed counts as nothing removed, not as an error.
  auto listing = door::list_folder(dir);
  if (!listing) return 0;
  std::uint64_t removed = 0;
  for (const door::Entry& e : *listing) {
    if (e.link || e.kind != door::Kind::File || !removable_save_file(e.name)) continue;
    if (door::remove_file(dir / e.name)) ++removed;
  }
  const fs::path folder = dir.lexically_normal();
  const fs::path root = base.lexically_normal();
  // True only for paths below the root. An empty result means no relative path exists, "." is the
  // root itself, and a leading ".." lies outside it.
  auto strictly_inside = [&root](const fs::path& p) {
    const fs::path rel = p.lexically_relative(root);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
  };
  // With a trailing slash, "saves/slot1/" has no file name, and taking its parent gives
  // "saves/slot1". Without this step the parent removed further down would be the slot folder
  // again.
  const fs::path own = folder.has_filename() ? folder : folder.parent_path();
  if (strictly_inside(own) && door::remove_empty_folder(own)) {
    const fs::path parent = own.parent_path();
    // Tested again for the parent, since for a plain "slot1" that is the root, which has to stay.
    if (strictly_inside(parent)) (void)door::remove_empty_folder(parent);
  }
  return removed;
}

// Deletes a slot's save files and answers how many went. The folder in use as saveDir is refused;
// with none set, the empty optional equals no name.
int delete_save_dir_body(lua_State* L) {
  TerrainCells& c = cells_of(L);
  const std::string name = text_arg(L, 1, "terrain.deleteSaveDir");
  if (!user_path_check(name)) return push_message(L, save_dir_refusal("terrain.deleteSaveDir", name));
  if (c.terrain->borrow()->save_dir_name == name)
    return push_message(L, "terrain.deleteSaveDir(\"" + name +
                               "\"): that is the ACTIVE saveDir \xE2\x80\x94 clear it (terrain.saveDir(\"\")) before "
                               "deleting the slot");
  // Both folders are copied out, so no borrow is held while files are listed and removed.
  const fs::path project = *c.project->borrow();
  const std::optional<fs::path> data = *c.data->borrow();
  const bool user = std::string_view(name).starts_with("user://");
  // Must choose the same root as resolve_dir_path, because delete_save_files measures "inside"
  // from it.
  const fs::path base = user ? user_path_root(project, data) : user_data_dir(project, data);
  // Nothing reads this by name; it is kept for its lifetime, which has to span the door calls in
  // delete_save_files.
  const ScriptRoots roots({project, data});
  const std::uint64_t removed = delete_save_files(base, resolve_dir_path(project, data, name));
  lua_pushnumber(L, static_cast<lua_Number>(removed));
  return 1;
}
int terrain_delete_save_dir_fn(lua_State* L) { return raise_or_return(L, delete_save_dir_body(L)); }

int generate_planet_body(lua_State* L) {
  constexpr const char* call = "terrain.generatePlanet";
  const double id = number_arg(L, 1, call);
  // Written as a negation so that NaN is refused along with -1, 2.5 and 4294967296.
  if (!(id >= 0.0 && id <= 4294967295.0 && std::trunc(id) == id)) argument_error(L, 1, call, "unsigned 32-bit integer");
  if (!absent(L, 2) && !lua_istable(L, 2)) argument_error(L, 2, call, "table");
  auto fill = planet_spec_from_lua(L, absent(L, 2) ? 0 : 2);
  if (!fill) return push_message(L, fill.error().message);
  TerrainCells& c = cells_of(L);
  auto queues = c.terrain->borrow_mut();
  // A full queue is no script error: the request is dropped and only the console is told.
  if (queues->planet_requests.size() < kMaxQueuedPlanetRequests) {
    queues->planet_requests.push_back({static_cast<std::uint32_t>(id), std::move(*fill)});
    // Set here so that a script calling `busy` right after this sees true, without waiting for the
    // request to be picked up.
    queues->busy = true;
  } else {
    // The limit is written out in the text, so it has to be changed together with
    // kMaxQueuedPlanetRequests.
    push_host_message(*c.console, 1, "terrain.generatePlanet: too many generations queued (16 max)");
  }
  return 0;
}
int terrain_generate_planet_fn(lua_State* L) { return raise_or_return(L, generate_planet_body(L)); }

}  // namespace terrain_api_detail

// Builds the table in stages: make it, add the functions one by one, publish it last. If making it
// fails, no function step runs.
void install_terrain_table(ScriptHost& host, const InstallOptions& options) {
  namespace d = terrain_api_detail;
  online::StagedTable table("terrain");
  const d::TerrainCells cells{host.terrain, host.console, host.project_folder, host.data_folder};
  // The step keeps its own copy of the cells but only the pointer to `field`, so the names passed
  // in must outlive it, as string literals do.
  auto function = [&](const char* field, lua_CFunction fn) {
    return table.with_table({{std::string("terrain.") + field, "function"}}, [cells, field, fn](lua_State* L) {
      runtime::push_script_function(L, cells, fn);
      // The function lies on top of the stack with the staged table just under it, hence -2.
      lua_setfield(L, -2, field);
    });
  };
  // Each name is set on its own; one that fails is left out.
  if (run_silent_step(host, options, table.make())) {
    run_silent_step(host, options, function("deleteSaveDir", d::terrain_delete_save_dir_fn));
    run_silent_step(host, options, function("flush", d::terrain_flush_fn));
    run_silent_step(host, options, function("warm", d::terrain_warm_fn));
    run_silent_step(host, options, function("lodAnchor", d::terrain_lod_anchor_fn));
    run_silent_step(host, options, function("busy", d::terrain_busy_fn));
    run_silent_step(host, options, function("saveDir", d::terrain_save_dir_fn));
    run_silent_step(host, options, function("sculpt", d::terrain_sculpt_fn));
    run_silent_step(host, options, function("dig", d::terrain_dig_fn));
    run_silent_step(host, options, function("paint", d::terrain_paint_fn));
    run_silent_step(host, options, function("paintTexture", d::terrain_paint_texture_fn));
    run_silent_step(host, options, function("generatePlanet", d::terrain_generate_planet_fn));
    run_silent_step(host, options, function("yields", d::terrain_yields_fn));
    run_silent_step(host, options, function("slotAt", d::terrain_slot_at_fn));
    run_silent_step(host, options, function("query", d::terrain_query_fn));
    run_silent_step(host, options, function("height", d::terrain_height_fn));
    // Comes after all the functions, as steps added later would miss the published table.
    run_silent_step(host, options, table.publish());
  }
  // Runs whether or not the table could be made.
  table.release(host.state());
}

}  // namespace vexmora_script
