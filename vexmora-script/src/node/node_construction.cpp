// The construction methods of node handles: they turn a node into a
// primitive, a light, a camera, a sprite or a batch, tint it, give it a
// material and set its 2D presentation. Each checks every argument first
// (a failing call queues nothing) and then appends one command; the
// write-back applies it.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/options.hpp>
#include <vexmora_core/text.hpp>
#include <vx_luau/state.hpp>

#include "node/construction.hpp"
#include "node/lookups.hpp"
#include "node/node_api.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/number_text.hpp"
#include "vexmora_script/options.hpp"
#include "vexmora_script/terrain_api.hpp"

namespace vexmora_script::node {

// Gathers the host's cells into one bundle, which is then copied into the record of each method.
// The initialiser is positional, so its order has to follow the order of the members of
// `ConstructionCells`.
ConstructionCells ConstructionCells::of(const ScriptHost& host) {
  return ConstructionCells{host.snapshot, host.node_commands, host.sprite_draw_lists, host.tile_sets,
                           host.node_command_tally};
}

namespace {

// Counts the length of the text, not its capacity, so the figure is an estimate of what the string
// holds.
std::size_t heap_bytes(const std::string& s) { return s.size(); }
template <class T>
std::size_t heap_bytes(const std::vector<T>& v) {
  // Capacity, not size, is what the vector really occupies. A vector of strings also adds each
  // string's own text: capacity 4 holding "ab" and "cde" counts 4 * sizeof(std::string) + 5.
  std::size_t n = v.capacity() * sizeof(T);
  if constexpr (std::is_same_v<T, std::string>)
    for (const std::string& s : v) n += heap_bytes(s);
  return n;
}
template <class T>
std::size_t heap_bytes(const std::optional<T>& o) {
  return o ? heap_bytes(*o) : 0;
}
// Option values are a variant, so the plain vector overload would miss the texts inside. This one
// adds the key's length for each pair, and the value's length where the value is a text; numbers
// and vectors already lie within the pair itself.
std::size_t heap_bytes(const OptionList& list) {
  std::size_t n = list.capacity() * sizeof(OptionList::value_type);
  for (const auto& [key, value] : list) {
    n += key.size();
    if (const auto* text = std::get_if<std::string>(&value)) n += text->size();
  }
  return n;
}

// The kinds that keep a list or a text beyond their place in the queue, by
// their index in `NodeCommandKind`: the others are answered without a visit.
constexpr std::uint32_t kPayloadKinds = (1u << 0) | (1u << 1) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 8) |
                                        (1u << 10) | (1u << 14) | (1u << 16) | (1u << 19) | (1u << 20);
// The mask is written in bare indices, so a reordered variant would silently weigh the wrong
// kinds. These three positions are pinned at compile time; after adding or moving an alternative,
// go through the mask, this check and the branches of `payload_bytes` together.
static_assert(std::is_same_v<std::variant_alternative_t<20, NodeCommandKind>, command::SetCamera> &&
              std::is_same_v<std::variant_alternative_t<4, NodeCommandKind>, command::SetTextSpans> &&
              std::is_same_v<std::variant_alternative_t<16, NodeCommandKind>, command::TileCells>);

// What one command keeps beyond its place in the queue.
std::size_t payload_bytes(const NodeCommandKind& kind) {
  // Bit n of the mask stands for alternative n. A kind at index 2 shifts the mask right by two and
  // finds a 0, so it costs nothing more than this test.
  if (((kPayloadKinds >> kind.index()) & 1u) == 0) return 0;
  return std::visit(
      [](const auto& c) -> std::size_t {
        using C = std::decay_t<decltype(c)>;
        // A kind needs both its bit in the mask and a branch here. With only the bit it falls
        // through to the last branch and counts as 0; with only the branch it is never visited.
        if constexpr (std::is_same_v<C, command::SetCelestial> || std::is_same_v<C, command::SetMaterial>)
          return heap_bytes(c.options);
        else if constexpr (std::is_same_v<C, command::SetTextSpans>)
          return heap_bytes(c.spans);
        else if constexpr (std::is_same_v<C, command::SetGlyphOffsets>)
          return heap_bytes(c.offsets);
        else if constexpr (std::is_same_v<C, command::SetTilemap>)
          return heap_bytes(c.cells) + heap_bytes(c.tileset);
        else if constexpr (std::is_same_v<C, command::SetSorting>)
          return heap_bytes(c.layer) + heap_bytes(c.mode);
        else if constexpr (std::is_same_v<C, command::SetCamera2D>)
          return heap_bytes(c.follow);
        else if constexpr (std::is_same_v<C, command::SetLighting2D>)
          return heap_bytes(c.layers);
        else if constexpr (std::is_same_v<C, command::TileCells>)
          return heap_bytes(c.cells);
        else if constexpr (std::is_same_v<C, command::SetTerrainGen>)
          return heap_bytes(c.spec);
        else if constexpr (std::is_same_v<C, command::SetCamera>)
          return heap_bytes(c.target);
        else
          return 0;
      },
      kind);
}

// The queue is weighed once a step of its bytes has been added, and at once
// for a command this large.
constexpr std::size_t kCommandWeighStep = std::size_t{1} << 20;

}  // namespace

// Appends one command while keeping a running byte count of the queue. The loop makes at most two
// passes: a pass that finds a weighing due leaves without appending, the weight is checked outside
// the borrows, and the second pass appends. When the check raises, the command has not been
// queued.
void queue_node_command(lua_State* L, const ConstructionCells& cells, std::uint32_t node, NodeCommandKind kind) {
  // Measured before the command is moved into the queue, since a moved-from list or text would no
  // longer show its size.
  const std::size_t more = sizeof(NodeCommand) + payload_bytes(kind);
  // Zero means not weighed yet. Once set it is above zero, because it includes at least the size
  // of one `NodeCommand`, so the second pass always goes to the append.
  std::size_t weigh = 0;
  for (;;) {
    {
      auto queue = cells.commands->borrow_mut();
      auto tally = cells.tally->borrow_mut();
      if (queue->size() < tally->count) *tally = {};  // emptied since: counted afresh
      // Counts the entries that the tally has not seen, such as those that reached the queue by
      // another way. Normally the range is empty and the append costs no walk over the queue.
      for (std::size_t i = tally->count; i < queue->size(); ++i)
        tally->bytes += sizeof(NodeCommand) + payload_bytes((*queue)[i].kind);
      tally->count = queue->size();
      // A weighing is due when the total reaches the next mark, or at once for a single command of
      // 1 MiB or more. With 1,500,000 bytes after the append and the mark at 1,400,000, the queue
      // is weighed and the mark moves to 1,500,000 + 1,048,576 = 2,548,576.
      if (weigh == 0 && (tally->bytes + more >= tally->next_weigh || more >= kCommandWeighStep)) {
        weigh = tally->bytes + more;
        tally->next_weigh = weigh + kCommandWeighStep;
      } else {
        // `kind` is moved only on this path, so it is still whole when the first pass ended in a
        // weighing.
        queue->push_back(NodeCommand{node, std::move(kind)});
        tally->count += 1;
        tally->bytes += more;
        return;
      }
    }
    // Weighed with neither cell held: a collection may run.
    vx_luau::refuse_past_cap(L, weigh, weigh, "this frame's node changes");
  }
}

// Raises for an option key that is not among `names`, with `call` as the prefix of the message.
// The setters run it before they read any value, so a misspelt key is reported instead of being
// ignored.
void check_construction_keys(lua_State* L, int table, std::string_view call,
                             std::span<const std::string_view> names) {
  if (auto refused = check_option_keys(L, table, call, names)) raise_lookup_error(L, *refused);
}

// Takes a number, or a string that Lua can read as one, so "12" gives 12. Anything else raises
// with the Lua type and `what`, the name of the argument or option. It leaves the stack as it was,
// and the caller pops the value.
double construction_number(lua_State* L, int index, std::string_view what) {
  const int type = lua_type(L, index);
  if (type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, index))) return lua_tonumber(L, index);
  raise_lookup_error(L, "error converting Lua " + std::string(lua_typename(L, type)) + " to a number (" +
                            std::string(what) + ")");
}

// The result is true for orthographic and false for perspective. An unknown word comes back as an
// error, not a raise, so the caller chooses how to report it.
vexmora_core::Result<bool> parse_projection_option(std::string_view call, std::string_view word) {
  const std::uint8_t code = vexmora_core::options::parse_option_word(word);
  if (code != vexmora_core::options::kProjectionNone) return code == vexmora_core::options::kProjectionOrthographic;
  return std::unexpected(vexmora_core::Error{std::string(call) + ": `projection = \"" + std::string(word) +
                                             "\"` is not a name I know \xE2\x80\x94 it takes perspective, persp, "
                                             "3d, orthographic, ortho, 2d"});
}

namespace {

// The state bound to each method pushed below; `nc_cells` reads it back while that method runs.
struct ConstructionRecord {
  ConstructionCells cells;
};

// Works only inside a function pushed with a `ConstructionRecord`, because it reads the record of
// the function now running.
const ConstructionCells& nc_cells(lua_State* L) { return runtime::record_of<ConstructionRecord>(L).cells; }

// The options table at argument 2: required.
void nc_require_table(lua_State* L, int arg, std::string_view function) {
  if (!lua_istable(L, arg)) argument_error(L, arg, function, "table");
}

// Field `key` of the table at `t` pushed (metamethods honoured).
int nc_field(lua_State* L, int t, const char* key) {
  lua_getfield(L, t, key);
  return lua_type(L, -1);
}

// Turns a failed option read into a Lua error. A successful but empty result means that the key
// was absent, and the setter then leaves that field of its command unset.
template <class T>
std::optional<T> nc_unwrap(lua_State* L, vexmora_core::Result<std::optional<T>> r) {
  if (!r) raise_lookup_error(L, r.error().message);
  return *r;
}

// An absent key gives an empty result, which keeps "not mentioned" apart from 0 in the command.
// Numeric strings pass, while `false` raises, since only nil counts as absent.
std::optional<float> nc_opt_float(lua_State* L, int t, const char* key, std::string_view call) {
  std::optional<float> out;
  if (nc_field(L, t, key) != LUA_TNIL)
    out = static_cast<float>(construction_number(L, -1, std::string(call) + " `" + key + "`"));
  lua_pop(L, 1);
  return out;
}

std::optional<std::string> nc_opt_string(lua_State* L, int t, const char* key, std::string_view call) {
  std::optional<std::string> out;
  const int type = nc_field(L, t, key);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    std::size_t n = 0;
    // For a number this converts the stack slot into a string in place. The slot is a copy of the
    // field, so the script's table keeps its number. The text is copied out before the pop, while
    // the slot still keeps the string alive.
    const char* s = lua_tolstring(L, -1, &n);
    out.emplace(s, n);
  } else if (type != LUA_TNIL) {
    const std::string found = lua_typename(L, type);
    lua_pop(L, 1);
    raise_lookup_error(L, "error converting Lua " + found + " to a string (" + std::string(call) + " `" + key + "`)");
  }
  lua_pop(L, 1);
  return out;
}

// Follows Lua truth: only nil and false are not true, so 0 and "" both give true. An explicit
// `false` is a present value and differs from an absent key.
std::optional<bool> nc_opt_condition(lua_State* L, int t, const char* key) {
  std::optional<bool> out;
  if (nc_field(L, t, key) != LUA_TNIL) out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return out;
}

// A colour table read channel by channel (by name, else by position).
Rgb nc_table_rgb(lua_State* L, int t) {
  return {static_cast<float>(colour_channel(L, t, "r", 1)), static_cast<float>(colour_channel(L, t, "g", 2)),
          static_cast<float>(colour_channel(L, t, "b", 3))};
}

// ---- setTint ----

std::optional<Rgb> tint_colour_option(lua_State* L, int t, const char* key) {
  // Tables are read channel by channel and any other value must convert through `vec3_from_lua`.
  // Nil leaves the colour unset, so that `setTint` can change one part without naming the rest.
  std::optional<Rgb> out;
  const int type = nc_field(L, t, key);
  // An absolute index stays right if a helper pushes values while it reads the channels; -1 would
  // not.
  const int v = lua_gettop(L);
  if (type == LUA_TTABLE) {
    out = nc_table_rgb(L, v);
  } else if (type != LUA_TNIL) {
    auto vec = vec3_from_lua(L, v);
    if (!vec)
      raise_lookup_error(L, std::string("node:setTint{ ") + key +
                                " = \xE2\x80\xA6 } takes a colour: color(r,g,b), {r,g,b}, {1,0.5,0.2} or vec3");
    out = Rgb{static_cast<float>(vec->x), static_cast<float>(vec->y), static_cast<float>(vec->z)};
  }
  lua_pop(L, 1);
  return out;
}

// Stricter than `construction_number`: the value has to be a Lua number, and the string "0.5" is
// refused.
std::optional<float> tint_number_option(lua_State* L, int t, const char* key) {
  std::optional<float> out;
  const int type = nc_field(L, t, key);
  if (type == LUA_TNUMBER) {
    out = static_cast<float>(lua_tonumber(L, -1));
  } else if (type != LUA_TNIL) {
    raise_lookup_error(L, std::string("node:setTint{ ") + key + " = \xE2\x80\xA6 } takes a number");
  }
  lua_pop(L, 1);
  return out;
}

// Tells the options form from a plain colour table by looking for any one of the option names.
// `{r=1, g=0, b=0}` has none and is a colour; `{alpha=0.5}` is options. A field set to false still
// counts as present.
bool nc_is_tint_options(lua_State* L, int t) {
  for (const char* key : {"color", "alpha", "rim", "rimStrength", "ambient"}) {
    const bool present = nc_field(L, t, key) != LUA_TNIL;
    lua_pop(L, 1);
    if (present) return true;
  }
  return false;
}

// Accepts three forms: nothing or nil to clear, an options table, or a colour with an optional
// alpha as the third argument. The order of the tests matters, because both an options table and a
// colour table are Lua tables.
int nc_set_tint(lua_State* L) {
  nc_require_table(L, 1, "setTint");
  std::optional<float> alpha_arg;
  if (!lua_isnoneornil(L, 3)) alpha_arg = static_cast<float>(construction_number(L, 3, "argument #3"));
  const std::uint32_t id = handle_id(L, 1, "setTint");
  command::SetTint edit;
  edit.alpha = alpha_arg;
  const int type = lua_type(L, 2);
  if (type == LUA_TNIL || type == LUA_TNONE) {
    edit.clear = true;
  } else if (type == LUA_TTABLE && nc_is_tint_options(L, 2)) {
    edit.color = tint_colour_option(L, 2, "color");
    // Naming a rim colour alone gives it full strength. `rimStrength` is read afterwards so that
    // it wins: with a rim and `rimStrength = 0.4` the command carries 0.4, and without
    // `rimStrength` it carries 1.
    if ((edit.rim = tint_colour_option(L, 2, "rim"))) edit.rim_strength = 1.0f;
    if (auto v = tint_number_option(L, 2, "rimStrength")) edit.rim_strength = v;
    if (auto v = tint_number_option(L, 2, "ambient")) edit.ambient = v;
    // Read last so that it replaces an alpha given as the third argument. If neither is given, the
    // alpha stays unset in this form.
    if (auto v = tint_number_option(L, 2, "alpha")) edit.alpha = v;
  } else if (type == LUA_TTABLE) {
    edit.color = nc_table_rgb(L, 2);
    // A plain colour means fully opaque unless an alpha is given, so `setTint({1, 0.5, 0.2})`
    // queues alpha 1. The options form makes no such assumption.
    edit.alpha = alpha_arg.value_or(1.0f);
  } else if (auto vec = vec3_from_lua(L, 2)) {
    edit.color = Rgb{static_cast<float>(vec->x), static_cast<float>(vec->y), static_cast<float>(vec->z)};
    edit.alpha = alpha_arg.value_or(1.0f);
  } else {
    raise_lookup_error(L, "node:setTint(color [, alpha]): a colour takes color(r,g,b), {r,g,b}, {1,0.5,0.2} or "
                          "vec3; node:setTint{ color =, alpha =, rim =, rimStrength =, ambient = } sets the rest "
                          "\xE2\x80\x94 and node:setTint() with nothing clears it");
  }
  queue_node_command(L, nc_cells(L), id, std::move(edit));
  return 0;
}

// ---- setMaterial ----

constexpr std::string_view kSetMaterialKeys[] = {"color",   "emissive", "emissiveStrength", "specular",
                                              "shininess", "specularStrength", "rim", "rimStrength",
                                              "unlit",   "fog",      "ambient",          "alpha",
                                              "texture", "cell",     "sheetCols",        "sheetRows"};

// The (key, value) pairs of a setter's option table in the order the table
// yields them: booleans as 1 or 0, numbers, texts, and anything `opt_rgb`
// reads as a vector. Raises for any other value.
OptionList read_set_fields(lua_State* L, int t) {
  OptionList out;
  lua_pushnil(L);
  while (lua_next(L, t)) {
    // The type is tested before `lua_tolstring` runs on the key. Converting a numeric key would
    // change it in place on the stack, and the next `lua_next` would then lose its position.
    if (lua_type(L, -2) != LUA_TSTRING) {
      const std::string found = lua_typename(L, lua_type(L, -2));
      lua_pop(L, 2);
      raise_lookup_error(L, "error converting Lua " + found + " to a string (an option key)");
    }
    std::size_t n = 0;
    const char* k = lua_tolstring(L, -2, &n);
    std::string key(k, n);
    const int type = lua_type(L, -1);
    if (type == LUA_TBOOLEAN) {
      // Booleans share the numeric path, so `unlit = true` travels as 1.0 and `unlit = false` as
      // 0.0. The reader of the list cannot tell them from numbers.
      out.emplace_back(std::move(key), lua_toboolean(L, -1) ? 1.0 : 0.0);
    } else if (type == LUA_TNUMBER) {
      out.emplace_back(std::move(key), lua_tonumber(L, -1));
    } else if (type == LUA_TSTRING) {
      std::size_t len = 0;
      const char* text = lua_tolstring(L, -1, &len);
      // Texts are kept as texts even when they look like numbers: "0.5" is not converted. Invalid
      // UTF-8 is replaced here, so the queued value is valid text.
      out.emplace_back(std::move(key), vexmora_core::text::utf8_lossy(std::string_view(text, len)));
    } else if (auto rgb = opt_rgb(L, lua_gettop(L))) {
      out.emplace_back(std::move(key), *rgb);
    } else {
      raise_lookup_error(L, "set*: field '" + key + "' must be a number, bool, string, vec3/{x,y,z} or {r,g,b}");
    }
    // Removes only the value; the key stays on the stack because `lua_next` needs it to find the
    // following pair.
    lua_pop(L, 1);
  }
  return out;
}

// setMaterial and setCelestial: the option table's fields, keys checked
// under "node:<function>", queued as one list.
template <class Kind>
int nc_queue_fields(lua_State* L, const char* function, std::span<const std::string_view> keys) {
  nc_require_table(L, 2, function);
  const std::uint32_t id = handle_id(L, 1, function);
  check_construction_keys(L, 2, std::string("node:") + function, keys);
  // The list is built completely before `queue_node_command` is entered, so an unsuitable field
  // raises while no cell is borrowed and nothing has been queued.
  queue_node_command(L, nc_cells(L), id, Kind{read_set_fields(L, 2)});
  return 0;
}

int nc_set_material(lua_State* L) { return nc_queue_fields<command::SetMaterial>(L, "setMaterial", kSetMaterialKeys); }

// ---- setCelestial, setTerrain, setTerrainGen ----

constexpr std::string_view kCelestialKeys[] = {"mu",         "bodyRadius", "soi",         "parent",   "a",
                                               "e",          "i",          "lan",         "argPe",    "m0",
                                               "atmoColor",  "atmoHeight", "atmoDensity", "clouds",   "luminosity",
                                               "starColor",  "occluderRadius"};

int nc_set_celestial(lua_State* L) {
  return nc_queue_fields<command::SetCelestial>(L, "setCelestial", kCelestialKeys);
}

int nc_set_terrain(lua_State* L) {
  nc_require_table(L, 1, "setTerrain");
  const int type = lua_type(L, 2);
  const bool numeric = type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, 2));
  // A value that is not numeric becomes -1, which fails the range test below, so one message
  // covers both cases.
  const double v = numeric ? lua_tonumber(L, 2) : -1.0;
  // Written as a negated conjunction so that NaN, for which every comparison is false, is refused
  // too. 7 and "7" pass; 2.5 fails the `trunc` test and -1 the lower bound.
  if (!(v >= 0.0 && v <= 2147483647.0 && v == std::trunc(v)))
    argument_error(L, 2, "setTerrain", "whole number from 0 to 2147483647");
  const std::uint32_t id = handle_id(L, 1, "setTerrain");
  queue_node_command(L, nc_cells(L), id, command::SetTerrain{static_cast<std::uint32_t>(v)});
  return 0;
}

int nc_set_terrain_gen(lua_State* L) {
  nc_require_table(L, 1, "setTerrainGen");
  // Nil or no second argument is a request of its own: it queues a command whose `spec` is left
  // unset. Any other value has to be a table.
  const bool remove = lua_isnoneornil(L, 2);
  if (!remove) nc_require_table(L, 2, "setTerrainGen");
  const std::uint32_t id = handle_id(L, 1, "setTerrainGen");
  command::SetTerrainGen gen;
  if (!remove) {
    auto fill = planet_spec_from_lua(L, 2);
    if (!fill) raise_lookup_error(L, fill.error().message);
    // The command carries the generator settings as serialised text, so it keeps no reference to
    // the script's table, and later changes to that table do not reach the queue.
    auto text = fill->serialize();
    if (!text) raise_lookup_error(L, "setTerrainGen: " + text.error().message);
    gen.spec = std::move(*text);
  }
  queue_node_command(L, nc_cells(L), id, std::move(gen));
  return 0;
}

// ---- setPrimitive, setCamera, setPointLight ----

int nc_set_primitive(lua_State* L) {
  // The shape must be a real string, since numbers are refused by the type test. The colour is
  // converted before the shape name is looked up, so when both are wrong the colour is the one
  // reported.
  nc_require_table(L, 1, "setPrimitive");
  if (lua_type(L, 2) != LUA_TSTRING) argument_error(L, 2, "setPrimitive", "string");
  const std::uint32_t id = handle_id(L, 1, "setPrimitive");
  command::SetPrimitive p;
  if (!lua_isnoneornil(L, 3)) {
    auto rgb = opt_rgb(L, 3);
    if (!rgb) raise_lookup_error(L, "setPrimitive(shape [, color]): a colour takes {r,g,b}, {x,y,z}, {1,0.5,0.2} or vec3");
    p.color = *rgb;
  }
  std::size_t n = 0;
  const char* s = lua_tolstring(L, 2, &n);
  const std::string name(s, n);
  // The name is lowercased for the lookup, so "Cube" and "CUBE" are the same shape. The refusal
  // quotes the text as the script wrote it.
  p.shape = vexmora_core::options::parse_node_keyword(vexmora_core::text::ascii_lowercase(name));
  if (p.shape == vexmora_core::options::kShapeNone)
    raise_lookup_error(L, "node:setPrimitive: `shape = \"" + name +
                              "\"` is not a name I know \xE2\x80\x94 it takes Cube, Sphere, Capsule, Plane");
  queue_node_command(L, nc_cells(L), id, p);
  return 0;
}

constexpr std::string_view kCameraKeys[] = {"fovY", "active",   "target",     "width",      "height",
                                            "hz",   "cullMask", "projection", "orthoHeight"};

// Every option is optional, and an absent one leaves its field unset in the command. The values
// are checked one after another, so the first bad one raises and the whole call is dropped.
int nc_set_camera(lua_State* L) {
  nc_require_table(L, 2, "setCamera");
  const std::uint32_t id = handle_id(L, 1, "setCamera");
  constexpr std::string_view call = "node:setCamera";
  check_construction_keys(L, 2, call, kCameraKeys);
  command::SetCamera c;
  c.target = nc_unwrap(L, opt_text(L, 2, call, "target"));
  // The "rt:" prefix belongs to the texture that shows the target, not to the target's name. For
  // "rt:map" the message suggests `target = "map"` and the texture "rt:map".
  if (c.target && c.target->size() >= 3 && c.target->starts_with("rt:")) {
    const std::string bare = c.target->substr(3);
    raise_lookup_error(L, std::string(call) + ": `target = \"" + *c.target +
                              "\"` \xE2\x80\x94 the target name is bare; write `target = \"" + bare +
                              "\"` and then use the texture \"rt:" + bare + "\"");
  }
  if (auto v = nc_unwrap(L, opt_number_in_range(L, 2, call, "fovY", 0.05, 3.0))) c.fov_y = static_cast<float>(*v);
  c.active = nc_unwrap(L, opt_bool(L, 2, call, "active"));
  // The range is checked before the cast, which makes the conversion to an unsigned integer well
  // defined. The cast drops the fraction: 640.9 becomes 640.
  if (auto v = nc_unwrap(L, opt_number_in_range(L, 2, call, "width", 8, 4096))) c.width = static_cast<std::uint32_t>(*v);
  if (auto v = nc_unwrap(L, opt_number_in_range(L, 2, call, "height", 8, 4096))) c.height = static_cast<std::uint32_t>(*v);
  if (auto v = nc_unwrap(L, opt_number_in_range(L, 2, call, "hz", 0, 240))) c.hz = static_cast<float>(*v);
  // The upper bound is the largest 32-bit unsigned value, so a mask with every bit set,
  // 4294967295, still fits.
  if (auto v = nc_unwrap(L, opt_number_in_range(L, 2, call, "cullMask", 0, 4294967295.0)))
    c.cull_mask = static_cast<std::uint32_t>(*v);
  if (auto word = nc_unwrap(L, opt_text(L, 2, call, "projection"))) {
    auto ortho = parse_projection_option(call, *word);
    if (!ortho) raise_lookup_error(L, ortho.error().message);
    c.ortho = *ortho;
  }
  if (auto v = nc_unwrap(L, opt_number_in_range(L, 2, call, "orthoHeight", 0.0010000000474974513, 1000000.0)))
    c.ortho_height = static_cast<float>(*v);
  queue_node_command(L, nc_cells(L), id, std::move(c));
  return 0;
}

constexpr std::string_view kPointLightKeys[] = {"color", "intensity", "range"};

// The options are optional: without them a command with no field set is queued. Here the colour
// has to be a table; a vector value, which `setTint` takes, is refused.
int nc_set_point_light(lua_State* L) {
  nc_require_table(L, 1, "setPointLight");
  const std::uint32_t id = handle_id(L, 1, "setPointLight");
  command::SetPointLight light;
  if (!lua_isnoneornil(L, 2)) {
    nc_require_table(L, 2, "setPointLight");
    check_construction_keys(L, 2, "node:setPointLight", kPointLightKeys);
    if (nc_field(L, 2, "color") != LUA_TNIL) {
      const int t = lua_gettop(L);
      if (!lua_istable(L, t))
        raise_lookup_error(L, "error converting Lua " + std::string(lua_typename(L, lua_type(L, t))) +
                                  " to a table (setPointLight `color`)");
      light.color = Rgb{color_channel(L, t, 1, "r"), color_channel(L, t, 2, "g"), color_channel(L, t, 3, "b")};
    }
    lua_pop(L, 1);
    for (const char* key : {"intensity", "range"}) {
      if (nc_field(L, 2, key) != LUA_TNIL) {
        const double v = construction_number(L, -1, std::string("setPointLight `") + key + "`");
        (key[0] == 'i' ? light.intensity : light.range) = static_cast<float>(v);
      }
      lua_pop(L, 1);
    }
    // NaN is looked for only after both values have been converted, so a `range` of the wrong type
    // is reported before a NaN `intensity`.
    for (const char* key : {"intensity", "range"}) {
      const std::optional<float>& v = key[0] == 'i' ? light.intensity : light.range;
      if (v && std::isnan(*v)) raise_lookup_error(L, std::string("setPointLight{ ") + key + " = }: not a number");
    }
  }
  queue_node_command(L, nc_cells(L), id, std::move(light));
  return 0;
}

// ---- 2D presentation ----

constexpr std::string_view kSortingKeys[] = {"layer", "order", "mode"};

int nc_set_sorting(lua_State* L) {
  nc_require_table(L, 2, "setSorting");
  const std::uint32_t id = handle_id(L, 1, "setSorting");
  constexpr std::string_view call = "node:setSorting";
  check_construction_keys(L, 2, call, kSortingKeys);
  command::SetSorting s;
  s.layer = nc_opt_string(L, 2, "layer", call);
  if (nc_field(L, 2, "order") != LUA_TNIL) {
    const double v = construction_number(L, -1, "node:setSorting `order`");
    // Cuts towards zero before the range test: 2.9 gives 2 and -2.9 gives -2. Testing the cut
    // value lets 2147483647.5 through as 2147483647. NaN fails both comparisons and is reported as
    // out of range.
    const double cut = std::trunc(v);
    if (!(cut >= -2147483648.0 && cut <= 2147483647.0))
      raise_lookup_error(L, "error converting Lua number " + plain_decimal(v) +
                                " to a signed 32-bit integer (node:setSorting `order`): out of range");
    s.order = static_cast<std::int32_t>(cut);
  }
  lua_pop(L, 1);
  s.mode = nc_opt_string(L, 2, "mode", call);
  queue_node_command(L, nc_cells(L), id, std::move(s));
  return 0;
}

// Reads the mirror in the snapshot, not the queue. `queue_node_command` does not touch the
// snapshot, so a `setSorting` that is still waiting in the queue does not show in this answer.
int nc_sorting(lua_State* L) {
  nc_require_table(L, 1, "sorting");
  const std::uint32_t id = handle_id(L, 1, "sorting");
  // The answer for a node without an entry: no layer, order 0 and mode "order". The empty layer is
  // then named by the same line that handles blank layers.
  SortingMirror s{"", 0, "order"};
  {
    // The entry is copied out within this scope, so the snapshot is no longer borrowed when the
    // Lua calls below allocate and may start a collection.
    auto snap = nc_cells(L).snapshot->borrow();
    if (auto it = snap->sortings.find(id); it != snap->sortings.end()) s = it->second;
  }
  // A layer made only of white space is reported as "Default". This changes the local copy; the
  // mirror keeps its own text.
  if (vexmora_core::text::trim_white_space(s.layer).empty()) s.layer = "Default";
  lua_createtable(L, 0, 3);
  lua_pushlstring(L, s.layer.data(), s.layer.size());
  lua_setfield(L, -2, "layer");
  lua_pushinteger(L, s.order);
  lua_setfield(L, -2, "order");
  lua_pushlstring(L, s.mode.data(), s.mode.size());
  lua_setfield(L, -2, "mode");
  return 1;
}

constexpr std::string_view kParallaxKeys[] = {"x", "y"};

// The axes are independent: `{x = 0.5}` sets only x in the command and leaves y unset, which is
// not the same as y = 0.
int nc_set_parallax(lua_State* L) {
  nc_require_table(L, 2, "setParallax");
  const std::uint32_t id = handle_id(L, 1, "setParallax");
  constexpr std::string_view call = "node:setParallax";
  check_construction_keys(L, 2, call, kParallaxKeys);
  command::SetParallax p;
  p.x = nc_opt_float(L, 2, "x", call);
  p.y = nc_opt_float(L, 2, "y", call);
  queue_node_command(L, nc_cells(L), id, p);
  return 0;
}

constexpr std::string_view kCamera2DKeys[] = {"follow", "smoothing", "deadZoneX", "deadZoneY", "limits", "minX",
                                              "minY",   "maxX",      "maxY",      "pixelSnap", "off"};

// Fields that are not named stay unset, except `off`, which becomes false. Mind the two kinds of
// switch: `limits` and `off` follow Lua truth, so 0 turns them on.
int nc_set_camera_2d(lua_State* L) {
  nc_require_table(L, 2, "setCamera2D");
  const std::uint32_t id = handle_id(L, 1, "setCamera2D");
  constexpr std::string_view call = "node:setCamera2D";
  check_construction_keys(L, 2, call, kCamera2DKeys);
  command::SetCamera2D c;
  c.follow = nc_opt_string(L, 2, "follow", call);
  c.smoothing = nc_opt_float(L, 2, "smoothing", call);
  c.dead_zone_x = nc_opt_float(L, 2, "deadZoneX", call);
  c.dead_zone_y = nc_opt_float(L, 2, "deadZoneY", call);
  c.limits = nc_opt_condition(L, 2, "limits");
  c.min_x = nc_opt_float(L, 2, "minX", call);
  c.min_y = nc_opt_float(L, 2, "minY", call);
  c.max_x = nc_opt_float(L, 2, "maxX", call);
  c.max_y = nc_opt_float(L, 2, "maxY", call);
  // Read as a number although its name sounds like a switch: `pixelSnap = true` raises, because a
  // boolean does not convert.
  c.pixel_snap = nc_opt_float(L, 2, "pixelSnap", call);
  c.off = nc_opt_condition(L, 2, "off").value_or(false);
  queue_node_command(L, nc_cells(L), id, std::move(c));
  return 0;
}

int nc_shake(lua_State* L) {
  nc_require_table(L, 1, "shake");
  const double amount = construction_number(L, 2, "argument #2");
  // The length used when the third argument is missing or nil. A given value below zero, or NaN,
  // fails the `>= 0.0` test and becomes 0 instead of raising.
  float seconds = 0.3f;
  if (!lua_isnoneornil(L, 3)) {
    const double s = construction_number(L, 3, "argument #3");
    seconds = s >= 0.0 ? static_cast<float>(s) : 0.0f;
  }
  const std::uint32_t id = handle_id(L, 1, "shake");
  // Unlike the length, a bad amount is refused: NaN, an infinity or a negative number raises. Zero
  // is accepted and queued.
  if (!std::isfinite(amount) || amount < 0.0)
    raise_lookup_error(L, "node:shake(amount, seconds): amount is a distance in world units and cannot be negative");
  queue_node_command(L, nc_cells(L), id, command::Shake{static_cast<float>(amount), seconds});
  return 0;
}

constexpr std::string_view kLighting2DKeys[] = {"mode", "layers", "blocks", "inner", "falloff", "shadows"};

std::string lighting2d_mode_refusal(std::string_view word) {
  return "setLighting2D{ mode = }: `" + std::string(word) + "` is not one of auto, 2d, 3d";
}
std::string lighting2d_blocks_refusal(std::string_view word) {
  return "setLighting2D{ blocks = }: `" + std::string(word) + "` is not one of auto, on, off";
}

// `mode` and `blocks` are turned into codes here, so an unknown word fails in the script's own
// call and the command carries only known codes.
int nc_set_lighting_2d(lua_State* L) {
  nc_require_table(L, 2, "setLighting2D");
  const std::uint32_t id = handle_id(L, 1, "setLighting2D");
  constexpr std::string_view call = "node:setLighting2D";
  check_construction_keys(L, 2, call, kLighting2DKeys);
  command::SetLighting2D l;
  if (auto word = nc_opt_string(L, 2, "mode", call)) {
    const std::uint8_t code = vexmora_core::options::parse_flat_mode(*word);
    if (code == vexmora_core::options::kFlatNone) raise_lookup_error(L, lighting2d_mode_refusal(*word));
    l.mode = code;
  }
  if (auto word = nc_opt_string(L, 2, "blocks", call)) {
    const std::uint8_t code = vexmora_core::options::parse_auto_bool(*word);
    if (code == vexmora_core::options::kAutoBoolNone) raise_lookup_error(L, lighting2d_blocks_refusal(*word));
    l.blocks = code;
  }
  if (nc_field(L, 2, "layers") != LUA_TNIL) {
    const int t = lua_gettop(L);
    if (!lua_istable(L, t))
      raise_lookup_error(L, "error converting Lua " + std::string(lua_typename(L, lua_type(L, t))) +
                                " to a list of strings (node:setLighting2D `layers`)");
    std::vector<std::string> layers;
    // The list ends at the first nil: `{"a", nil, "b"}` yields only "a". `lua_rawgeti` reads the
    // table itself and ignores metamethods.
    for (int i = 1;; ++i) {
      lua_rawgeti(L, t, i);
      const int type = lua_type(L, -1);
      if (type == LUA_TNIL) {
        lua_pop(L, 1);
        break;
      }
      if (type != LUA_TSTRING && type != LUA_TNUMBER)
        raise_lookup_error(L, "error converting Lua " + std::string(lua_typename(L, type)) +
                                  " to a string (node:setLighting2D `layers` entry " + std::to_string(i) + ")");
      std::size_t n = 0;
      const char* s = lua_tolstring(L, -1, &n);
      // Numbers are accepted as names in their text form, so an entry 3 becomes "3". The bytes are
      // copied before the pop releases the value.
      layers.emplace_back(s, n);
      lua_pop(L, 1);
    }
    l.layers = std::move(layers);
  }
  lua_pop(L, 1);
  l.inner = nc_opt_float(L, 2, "inner", call);
  l.falloff = nc_opt_float(L, 2, "falloff", call);
  l.shadows = nc_opt_condition(L, 2, "shadows");
  queue_node_command(L, nc_cells(L), id, std::move(l));
  return 0;
}

// ---- text spans and glyph offsets ----

constexpr std::string_view kSpanKeys[] = {"len", "color"};

// Builds the whole list first and queues it as one command, so a fault in the third span leaves
// none of the first two behind. An empty table queues an empty list.
int nc_set_text_spans(lua_State* L) {
  nc_require_table(L, 2, "setTextSpans");
  const std::uint32_t id = handle_id(L, 1, "setTextSpans");
  constexpr std::string_view call = "node:setTextSpans";
  command::SetTextSpans spans;
  for (int n = 1;; ++n) {
    lua_rawgeti(L, 2, n);
    // A fixed index for this entry: the colour is pushed on top of it below, and -1 would then
    // mean the colour.
    const int e = lua_gettop(L);
    if (lua_isnil(L, e)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_istable(L, e))
      raise_lookup_error(L, "node:setTextSpans: entry " + std::to_string(n) +
                                " is not a table \xE2\x80\x94 each span is { len = n, color = {r, g, b} }");
    check_construction_keys(L, e, call, kSpanKeys);
    // A length of 0 is valid; only a missing `len` is refused. With lengths 3 and 2, the second
    // span starts after the third character, so each length moves all the spans behind it.
    auto len = nc_unwrap(L, opt_number_in_range(L, e, call, "len", 0, 4294967295.0));
    if (!len)
      raise_lookup_error(L, "node:setTextSpans: span " + std::to_string(n) +
                                " has no `len` \xE2\x80\x94 every span says how many characters it covers, or the "
                                "ones after it land in the wrong place");
    TextSpanEntry span;
    span.length = static_cast<std::uint32_t>(*len);
    // Without a colour the span still takes up its length and `color` stays unset. Only a table is
    // accepted here, so a vector value raises.
    const int type = nc_field(L, e, "color");
    if (type == LUA_TTABLE) {
      const int c = lua_gettop(L);
      span.color = std::array<float, 4>{
          static_cast<float>(colour_channel(L, c, "r", 1)), static_cast<float>(colour_channel(L, c, "g", 2)),
          static_cast<float>(colour_channel(L, c, "b", 3)), static_cast<float>(colour_channel(L, c, "a", 4))};
    } else if (type != LUA_TNIL) {
      raise_lookup_error(L, "node:setTextSpans: span " + std::to_string(n) + ": `color` is " +
                                lua_typename(L, type) + ", not a colour");
    }
    // Drops the colour, or the nil in its place, together with the entry, so the stack does not
    // grow with the number of spans.
    lua_pop(L, 2);
    spans.spans.push_back(span);
  }
  queue_node_command(L, nc_cells(L), id, std::move(spans));
  return 0;
}

// Entries are matched to characters by position, and the first nil ends the list. A character that
// should stay in place therefore needs a zero offset, not a hole.
int nc_set_glyph_offsets(lua_State* L) {
  nc_require_table(L, 2, "setGlyphOffsets");
  const std::uint32_t id = handle_id(L, 1, "setGlyphOffsets");
  command::SetGlyphOffsets offsets;
  for (int n = 1;; ++n) {
    lua_rawgeti(L, 2, n);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    auto v = vec3_from_lua(L, lua_gettop(L));
    if (!v)
      raise_lookup_error(L, "node:setGlyphOffsets: entry " + std::to_string(n) +
                                " is not a vec2 \xE2\x80\x94 one offset per character, in design units");
    // The shared vector reader yields three components; only x and y are kept.
    offsets.offsets.push_back({static_cast<float>(v->x), static_cast<float>(v->y)});
    lua_pop(L, 1);
  }
  queue_node_command(L, nc_cells(L), id, std::move(offsets));
  return 0;
}

// Binds a copy of the cells to `f` and stores it under `name`. The function is pushed before the
// field is set, so `methods` must be an absolute index; a relative one would point one slot off.
void nc_put(lua_State* L, int methods, const ConstructionCells& cells, lua_CFunction f, const char* name) {
  runtime::push_script_function(L, ConstructionRecord{cells}, f);
  lua_setfield(L, methods, name);
}

}  // namespace

void set_tint_method(lua_State* L, int methods, const ConstructionCells& cells) {
  // Makes a relative index absolute before anything is pushed: with 5 values on the stack, -1
  // becomes 5. Pseudo-indices, at or below `LUA_REGISTRYINDEX`, are not stack positions and stay
  // as they are.
  if (methods < 0 && methods > LUA_REGISTRYINDEX) methods = lua_gettop(L) + methods + 1;
  nc_put(L, methods, cells, nc_set_tint, "setTint");
}

// Installs the methods into the table at `methods` and leaves the stack as it found it. `setTint`
// is not among them: it has its own installer, `set_tint_method`.
void set_construction_methods(lua_State* L, int methods, const ConstructionCells& cells) {
  if (methods < 0 && methods > LUA_REGISTRYINDEX) methods = lua_gettop(L) + methods + 1;
  nc_put(L, methods, cells, nc_set_celestial, "setCelestial");
  nc_put(L, methods, cells, nc_set_material, "setMaterial");
  nc_put(L, methods, cells, nc_set_terrain, "setTerrain");
  nc_put(L, methods, cells, nc_set_terrain_gen, "setTerrainGen");
  // This and the other `push_` helpers must leave exactly one value on the stack, which the
  // `lua_setfield` after them takes off.
  push_set_tilemap(L, cells);
  lua_setfield(L, methods, "setTilemap");
  push_set_sprite_batch(L, cells);
  lua_setfield(L, methods, "setSpriteBatch");
  nc_put(L, methods, cells, nc_set_sorting, "setSorting");
  push_set_sprite(L, cells);
  lua_setfield(L, methods, "setSprite");
  nc_put(L, methods, cells, nc_set_parallax, "setParallax");
  nc_put(L, methods, cells, nc_set_camera_2d, "setCamera2D");
  nc_put(L, methods, cells, nc_shake, "shake");
  // One function serves three names. Each `lua_pushvalue` makes a copy for `lua_setfield` to
  // consume, and the last call takes the original, so the stack is balanced and all three names
  // hold the same function.
  runtime::push_script_function(L, ConstructionRecord{cells}, nc_sorting);
  lua_pushvalue(L, -1);
  lua_setfield(L, methods, "sorting");
  lua_pushvalue(L, -1);
  lua_setfield(L, methods, "getsorting");
  lua_setfield(L, methods, "getSorting");
  nc_put(L, methods, cells, nc_set_lighting_2d, "setLighting2D");
  nc_put(L, methods, cells, nc_set_point_light, "setPointLight");
  nc_put(L, methods, cells, nc_set_text_spans, "setTextSpans");
  nc_put(L, methods, cells, nc_set_glyph_offsets, "setGlyphOffsets");
  nc_put(L, methods, cells, nc_set_camera, "setCamera");
  push_tilemap_getter(L, cells);
  lua_setfield(L, methods, "tilemap");
  push_sprite_getter(L, cells);
  lua_setfield(L, methods, "sprite");
  push_sprite_batch_getter(L, cells);
  lua_setfield(L, methods, "sprites");
  nc_put(L, methods, cells, nc_set_primitive, "setPrimitive");
}

}  // namespace vexmora_script::node
