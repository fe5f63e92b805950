// Component handles: a table naming (node id, component text) whose reads
// answer what scripts wrote this pass, else the node as the snapshot last
// saw it, and whose writes the host holds until the write-back. Material
// handles add four functions that queue shader requests and read them back.
#include <algorithm>
#include <cmath>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>

#include "node/component_api.hpp"
#include "node/lookups.hpp"
#include "node/node_api.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/components.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace {

// Passed by address through a light userdata, so neither the struct nor the text behind
// `component` is copied. Both must outlive the lua_pcall in component_proxy; the thunk then gives
// Lua its own copy of the text.
struct ProxyArgs {
  std::uint32_t index;
  std::string_view component;
};

// Runs under lua_pcall because creating the table, interning the text and setting fields can each
// raise on allocation failure. Its locals have no destructors, so a jump out of here skips no
// cleanup.
int component_proxy_thunk(lua_State* L) {
  const auto* args = static_cast<const ProxyArgs*>(lua_touserdata(L, 1));
  lua_createtable(L, 0, 2);
  lua_pushnumber(L, static_cast<lua_Number>(args->index));
  lua_setfield(L, -2, "__id");
  lua_pushlstring(L, args->component.data(), args->component.size());
  lua_setfield(L, -2, "__comp");
  lua_getfield(L, LUA_REGISTRYINDEX, kComponentMetatable);
  // Without a registered metatable the handle is still returned, as a plain table with only its
  // two fields. The pop in the other branch removes the non-table value so that the handle is on
  // top when the thunk returns.
  if (lua_istable(L, -1)) {
    lua_setmetatable(L, -2);
  } else {
    lua_pop(L, 1);
  }
  return 1;
}

}  // namespace

// On success exactly one new value, the handle, is left on the stack. On failure the error value
// is popped and its text returned, so the caller finds the stack as it was and decides whether to
// raise.
vexmora_core::Status component_proxy(lua_State* L, std::uint32_t index, std::string_view component) {
  const ProxyArgs args{index, component};
  lua_pushcfunction(L, component_proxy_thunk);
  lua_pushlightuserdata(L, const_cast<ProxyArgs*>(&args));
  if (lua_pcall(L, 1, 1, 0) != 0) {
    // The text is copied before the pop, since Lua may collect the string once it leaves the
    // stack. An error value that is neither string nor number gives a null pointer here, hence the
    // fallback text.
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "not enough memory";
    lua_pop(L, 1);
    return vexmora_core::fail(std::move(msg));
  }
  return {};
}

}  // namespace vexmora_script

namespace vexmora_script::node {

// Each script function gets its own record holding these cells, and the functions meet only
// through them: a number `__newindex` puts in `numbers` is what `__index` looks for there before
// it asks the snapshot.
ComponentCells ComponentCells::of(const ScriptHost& host) {
  ComponentCells c;
  c.snapshot = host.snapshot;
  c.numbers = host.number_property_writes;
  c.colours = host.color_property_writes;
  c.texts = host.text_property_writes;
  c.shader_params = host.shader_param_requests;
  c.shader_textures = host.shader_texture_requests;
  c.getcomponent_warned = host.getcomponent_warned;
  c.console = host.console;
  c.node_commands = host.node_commands;
  return c;
}

namespace {

// The record type behind every script function this code pushes. Each one fetches it with
// record_of<ComponentRecord>, so a function pushed with another record type must not use that
// call.
struct ComponentRecord {
  ComponentCells cells;
};

constexpr std::string_view kMaterialComponent = "Material";
// The colon is part of the prefix: "Material:Torso" names the part "Torso", while "Material" names
// no part and "Materials" is not a material handle at all.
constexpr std::string_view kPartComponentPrefix = "Material:";

bool is_material_handle(std::string_view component) {
  return component == kMaterialComponent || component.starts_with(kPartComponentPrefix);
}

// The part a material handle names: none for "Material".
std::optional<std::string> handle_part(std::string_view component) {
  // A bare "Material:" would yield an empty part rather than none. node_material refuses blank
  // names, so it does not hand out such a handle.
  if (!component.starts_with(kPartComponentPrefix)) return std::nullopt;
  return std::string(component.substr(kPartComponentPrefix.size()));
}

// The handle's raw `__comp`: a string, else the conversion error.
std::string component_of(lua_State* L, int handle) {
  // The raw read matters: an ordinary lookup of a missing `__comp` would enter component_index,
  // which calls this function again. `handle` must be an absolute index, because the key is pushed
  // before the table is read; callers pass 1.
  lua_pushliteral(L, "__comp");
  lua_rawget(L, handle);
  if (lua_type(L, -1) != LUA_TSTRING) {
    const std::string found(lua_typename(L, lua_type(L, -1)));
    lua_pop(L, 1);
    raise_lookup_error(L, "error converting Lua " + found + " to String (the component handle's __comp)");
  }
  std::size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  std::string out(s, n);
  lua_pop(L, 1);
  return out;
}

// A number argument: a number or a string that reads as one; else the
// argument error.
double component_number_arg(lua_State* L, int arg, const char* function) {
  // lua_isnumber also accepts numeric strings, so "1.5" passes and lua_tonumber turns it into 1.5.
  if (!lua_isnumber(L, arg)) argument_error(L, arg, function, "number");
  return lua_tonumber(L, arg);
}

// An optional lane: nil or absent is 0.
double component_lane_arg(lua_State* L, int arg, const char* function) {
  return lua_isnoneornil(L, arg) ? 0.0 : component_number_arg(L, arg, function);
}

// Booleans are held as 1.0 and 0.0, and this turns them back for fields known to be boolean.
// Writing true stores 1.0 and reads as true; writing the number 2 to such a field also reads as
// true.
void push_component_number(lua_State* L, std::string_view component, std::string_view key, double value) {
  if (is_bool_component_field(component, key)) {
    lua_pushboolean(L, value != 0.0);
  } else {
    lua_pushnumber(L, value);
  }
}

// Walks node id, then component text, then field name, and a miss at any level gives nullopt. The
// value is returned as a copy, so it stays valid after the caller's borrow of the snapshot ends.
template <class V>
std::optional<V> snapshot_field(const ByNode<ComponentFields<V>>& table, std::uint32_t id, const std::string& component,
                                const std::string& key) {
  auto node = table.find(id);
  if (node == table.end()) return std::nullopt;
  auto comp = node->second.find(component);
  if (comp == node->second.end()) return std::nullopt;
  auto field = comp->second.find(key);
  if (field == comp->second.end()) return std::nullopt;
  return field->second;
}

template <class V>
std::optional<V> pending_field(const Shared<std::map<ComponentTextKey, V>>& cell, std::uint32_t id,
                               const std::string& component, const std::string& key) {
  auto map = cell->borrow();
  // With nothing held, this returns before the lookup key is built, which would copy both strings
  // on every read.
  if (map->empty()) return std::nullopt;
  auto it = map->find(ComponentTextKey{component, key, id});
  if (it == map->end()) return std::nullopt;
  return it->second;
}

// Rules 4 and 5 of a read: a held number, else the snapshot's.
std::optional<double> held_or_snapshot_number(const ComponentCells& cells, std::uint32_t id, const std::string& component,
                                   const std::string& key) {
  // The test is whether a held value exists, not whether it is nonzero, so a held 0.0 or false
  // still hides the snapshot's value.
  if (auto v = pending_field(cells.numbers, id, component, key)) return v;
  return snapshot_field(cells.snapshot->borrow()->component_numbers, id, component, key);
}

// What a part without an override reads: the value its override would start
// from.
bool push_part_default(lua_State* L, const std::string& key) {
  static const vexmora_core::material::Material kDefault{};
  for (const auto& [name, value] : material_property_pairs(kDefault, kDefault.cell))
    if (key == name) {
      // Passes the bare "Material" instead of the handle's full text, so boolean fields are
      // recognised by the same name whichever part is being read.
      push_component_number(L, kMaterialComponent, key, value);
      return true;
    }
  if (key == "rim" || key == "emissive") {
    color_to_table(L, 0, 0, 0, 1);
    return true;
  }
  if (key == "color" || key == "specular") {
    color_to_table(L, 1, 1, 1, 1);
    return true;
  }
  if (key == "shader" || key == "texture" || key == "normalMap" || key == "metallicMap" || key == "roughnessMap" ||
      key == "occlusionMap") {
    lua_pushliteral(L, "");
    return true;
  }
  if (key == "shading") {
    lua_pushliteral(L, "classic");
    return true;
  }
  // An unknown key is reported as not handled, and component_index then answers nil.
  return false;
}

bool is_shader_function_name(std::string_view key) {
  return key == "setShaderParam" || key == "setShaderTexture" || key == "shaderParam" || key == "shaderTexture";
}

// Upvalues 2 to 5 of `__index`: the four material-handle functions.
int shader_function_upvalue(std::string_view key) {
  if (key == "setShaderParam") return 2;
  if (key == "setShaderTexture") return 3;
  if (key == "shaderParam") return 4;
  // Any name not matched above ends up here, so callers must check is_shader_function_name first,
  // as component_index does.
  return 5;
}

// Kinds are tried in the order colour, number, text, and within each kind a held write comes
// before the snapshot. Only then come the snake_case spelling, the part defaults and finally nil.
// An unknown field therefore reads as nil and does not raise.
int component_index(lua_State* L) {
  const auto& cells = runtime::record_of<ComponentRecord>(L).cells;
  const std::string key = lookup_text_arg(L, 2, "__index");
  const std::uint32_t id = handle_id(L, 1, "__index");
  const std::string component = component_of(L, 1);
  const bool material = is_material_handle(component);
  // These four names hide fields of the same name, but only on material handles; on any other
  // component they are looked up like ordinary keys.
  if (material && is_shader_function_name(key)) {
    lua_pushvalue(L, lua_upvalueindex(shader_function_upvalue(key)));
    return 1;
  }
  std::optional<ComponentColour> colour = pending_field(cells.colours, id, component, key);
  if (!colour) colour = snapshot_field(cells.snapshot->borrow()->component_colors, id, component, key);
  if (colour) {
    color_to_table(L, (*colour)[0], (*colour)[1], (*colour)[2], (*colour)[3]);
    return 1;
  }
  if (auto n = held_or_snapshot_number(cells, id, component, key)) {
    push_component_number(L, component, key, *n);
    return 1;
  }
  std::optional<std::string> text = pending_field(cells.texts, id, component, key);
  if (!text) text = snapshot_field(cells.snapshot->borrow()->component_texts, id, component, key);
  if (text) {
    lua_pushlstring(L, text->data(), text->size());
    return 1;
  }
  // Reached only when the exact spelling found nothing, and only numbers are retried. This is also
  // how a camelCase read finds a value that stored_field_name put under its snake_case name.
  if (auto snake = normalize_material_key(key))
    if (auto n = held_or_snapshot_number(cells, id, component, *snake)) {
      push_component_number(L, component, *snake, *n);
      return 1;
    }
  // Defaults apply to part handles alone: a field missing from a plain "Material" handle reads as
  // nil.
  if (component.starts_with(kPartComponentPrefix) && push_part_default(L, key)) return 1;
  lua_pushnil(L);
  return 1;
}

// The field name a write is held under: camelCase spellings of the keys
// that the writers spell in snake_case, else the key as written.
std::string stored_field_name(const std::string& component, const std::string& key) {
  // This list decides which RigidBody writes are renamed. If `halfX` normalizes to `half_x`, it is
  // in the list and the write is held as `half_x`; a key whose snake_case form is absent stays as
  // the script spelled it.
  static constexpr std::string_view kRigidBodyKeys[] = {"two_d",  "half_x",     "half_y",     "half_z",
                                                        "lock_x", "lock_y",     "lock_z",     "lock_rot_x",
                                                        "lock_rot_y", "lock_rot_z"};
  auto snake = normalize_material_key(key);
  if (!snake) return key;
  // Only where the component itself takes the snake_case spelling: an
  // AudioSource's `playOnStart` is its own key and must stay as written.
  if (component == "RigidBody" &&
      std::find(std::begin(kRigidBodyKeys), std::end(kRigidBodyKeys), *snake) != std::end(kRigidBodyKeys))
    return *snake;
  if (component == "ParticleSystem" && *snake == "play_on_start") return *snake;
  return key;
}

// The Lua type of the value picks the map, and neither the component nor the field name is checked
// against the snapshot. A second write of the same kind to the same field replaces the first, so
// only the last is held.
int component_newindex(lua_State* L) {
  const auto& cells = runtime::record_of<ComponentRecord>(L).cells;
  const std::string key = lookup_text_arg(L, 2, "__newindex");
  const std::uint32_t id = handle_id(L, 1, "__newindex");
  const std::string component = component_of(L, 1);
  std::string field = stored_field_name(component, key);
  switch (lua_type(L, 3)) {
    case LUA_TBOOLEAN:
      cells.numbers->borrow_mut()->insert_or_assign(ComponentTextKey{component, std::move(field), id},
                                                    lua_toboolean(L, 3) ? 1.0 : 0.0);
      return 0;
    case LUA_TNUMBER:
      cells.numbers->borrow_mut()->insert_or_assign(ComponentTextKey{component, std::move(field), id},
                                                    lua_tonumber(L, 3));
      return 0;
    // lua_type is strict, unlike the conversions used for arguments: the string "5" is held as
    // text, not as the number 5.
    case LUA_TSTRING: {
      std::size_t n = 0;
      const char* s = lua_tolstring(L, 3, &n);
      // Lua strings may hold arbitrary bytes, so the text is converted to valid UTF-8 before it
      // enters the cell.
      std::string text = vexmora_core::text::utf8_lossy(std::string_view(s, n));
      cells.texts->borrow_mut()->insert_or_assign(ComponentTextKey{component, std::move(field), id}, std::move(text));
      return 0;
    }
    case LUA_TTABLE: {
      // All four channels are read before the colour map is borrowed, so a script error raised
      // while reading one leaves the map untouched and not borrowed.
      const ComponentColour c{static_cast<float>(colour_channel(L, 3, "r", 1)),
                              static_cast<float>(colour_channel(L, 3, "g", 2)),
                              static_cast<float>(colour_channel(L, 3, "b", 3)),
                              static_cast<float>(colour_channel(L, 3, "a", 4))};
      cells.colours->borrow_mut()->insert_or_assign(ComponentTextKey{component, std::move(field), id}, c);
      return 0;
    }
    default:
      // nil lands here too, so assigning nil raises and cannot be used to drop a held write or
      // clear a field.
      raise_lookup_error(L, "component field '" + field + "' must be a number, a boolean, a string or a color");
  }
}

// The node id and part of the material handle a material function was
// called on; a table that is not one raises.
std::pair<std::uint32_t, std::optional<std::string>> material_receiver(lua_State* L, const char* function) {
  const std::uint32_t id = handle_id(L, 1, function);
  const std::string component = component_of(L, 1);
  if (!is_material_handle(component))
    raise_lookup_error(L, std::string("material:") + function + " is only handed to a material handle \xE2\x80\x94 "
                              "get one with node:material() or node:material(\"<part>\")");
  return {id, handle_part(component)};
}

int material_set_shader_param(lua_State* L) {
  const auto& cells = runtime::record_of<ComponentRecord>(L).cells;
  auto [id, part] = material_receiver(L, "setShaderParam");
  std::string name = lookup_text_arg(L, 2, "setShaderParam");
  // Only the first lane is required. A call with the single number 2 queues {2, 0, 0, 0}. The
  // braces evaluate left to right, so the earliest bad argument is the one reported, before
  // anything is queued.
  const std::array<float, 4> value{static_cast<float>(component_number_arg(L, 3, "setShaderParam")),
                                   static_cast<float>(component_lane_arg(L, 4, "setShaderParam")),
                                   static_cast<float>(component_lane_arg(L, 5, "setShaderParam")),
                                   static_cast<float>(component_lane_arg(L, 6, "setShaderParam"))};
  // Requests are appended and never merged, so setting one name twice leaves two entries in call
  // order. material_shader_param relies on that order to find the latest.
  cells.shader_params->borrow_mut()->push_back(ShaderParamRequest{id, std::move(part), std::move(name), value});
  return 0;
}

int material_set_shader_texture(lua_State* L) {
  const auto& cells = runtime::record_of<ComponentRecord>(L).cells;
  auto [id, part] = material_receiver(L, "setShaderTexture");
  std::string slot = lookup_text_arg(L, 2, "setShaderTexture");
  std::string reference = lookup_text_arg(L, 3, "setShaderTexture");
  // Trimming serves only the blank check; the slot is queued exactly as written. The reference is
  // not checked, so an empty one is queued like any other.
  if (vexmora_core::text::trim_white_space(slot).empty())
    raise_lookup_error(L, "material:setShaderTexture(slot, ref) \xE2\x80\x94 slot is the name the shader declares, "
                          "e.g. \"ramp\" for `texture ramp`");
  cells.shader_textures->borrow_mut()->push_back(
      ShaderTextureRequest{id, std::move(part), std::move(slot), std::move(reference)});
  return 0;
}

// The handle text a snapshot's shader inputs are kept under.
std::string inputs_key(const std::optional<std::string>& part) {
  // Undoes handle_part: the part "Torso#2" becomes "Material:Torso#2" again, and no part becomes
  // "Material". The two must agree or snapshot lookups miss.
  return part ? std::string(kPartComponentPrefix) + *part : std::string(kMaterialComponent);
}

int material_shader_param(lua_State* L) {
  const auto& cells = runtime::record_of<ComponentRecord>(L).cells;
  auto [id, part] = material_receiver(L, "shaderParam");
  const std::string name = lookup_text_arg(L, 2, "shaderParam");
  std::optional<std::array<float, 4>> found;
  {
    auto queue = cells.shader_params->borrow();
    // Searches from the newest request back, so the last set wins. Parts must match exactly: two
    // absent parts are equal, but a request on the whole material does not answer for a named
    // part.
    for (auto it = queue->rbegin(); it != queue->rend(); ++it)
      if (it->node == id && it->part == part && it->name == name) {
        found = it->value;
        break;
      }
  }
  if (!found) {
    auto snap = cells.snapshot->borrow();
    if (auto node = snap->material_shader_inputs.find(id); node != snap->material_shader_inputs.end())
      if (auto inputs = node->second.find(inputs_key(part)); inputs != node->second.end())
        if (auto p = inputs->second.params.find(name); p != inputs->second.params.end()) found = p->second;
  }
  // An unknown parameter returns no values at all, whereas a found one returns four numbers. In a
  // plain assignment the script sees nil, but in an argument list the call adds nothing.
  if (!found) return 0;
  for (float lane : *found) lua_pushnumber(L, lane);
  return 4;
}

int material_shader_texture(lua_State* L) {
  const auto& cells = runtime::record_of<ComponentRecord>(L).cells;
  auto [id, part] = material_receiver(L, "shaderTexture");
  const std::string slot = lookup_text_arg(L, 2, "shaderTexture");
  std::optional<std::string> found;
  {
    auto queue = cells.shader_textures->borrow();
    for (auto it = queue->rbegin(); it != queue->rend(); ++it)
      if (it->node == id && it->part == part && it->slot == slot) {
        found = it->reference;
        break;
      }
  }
  if (!found) {
    auto snap = cells.snapshot->borrow();
    if (auto node = snap->material_shader_inputs.find(id); node != snap->material_shader_inputs.end())
      if (auto inputs = node->second.find(inputs_key(part)); inputs != node->second.end())
        if (auto t = inputs->second.textures.find(slot); t != inputs->second.textures.end()) found = t->second;
  }
  if (!found) {
    // Unlike the parameter getter, this one returns exactly one value in either case, with nil for
    // a slot neither queued nor in the snapshot.
    lua_pushnil(L);
  } else {
    lua_pushlstring(L, found->data(), found->size());
  }
  return 1;
}

// A component counts as present only if the snapshot has an entry for it among its number fields.
// A held write does not make one appear, and the name must match exactly, including case.
int node_getcomponent(lua_State* L) {
  const auto& cells = runtime::record_of<ComponentRecord>(L).cells;
  const std::string name = lookup_text_arg(L, 2, "getcomponent");
  const std::uint32_t id = handle_id(L, 1, "getcomponent");
  std::vector<std::string> carried;
  std::string label;
  {
    // Names and label are copied out inside this block so that the borrow is over before a handle
    // is made or an error raised. A node with id 7 and no name is labelled "#7".
    auto snap = cells.snapshot->borrow();
    if (auto node = snap->component_numbers.find(id); node != snap->component_numbers.end())
      for (const auto& [component, fields] : node->second) carried.push_back(component);
    auto named = snap->names.find(id);
    label = named != snap->names.end() ? named->second : "#" + std::to_string(id);
  }
  if (std::find(carried.begin(), carried.end(), name) != carried.end()) {
    if (auto st = component_proxy(L, id, name); !st) raise_lookup_error(L, st.error().message);
    return 1;
  }
  std::sort(carried.begin(), carried.end());
  // insert reports true only for a new key, such as "getcomponent:7:Light", so a script polling
  // every frame gets one warning per node and name while the set keeps that key. nil is returned
  // whether or not a warning is sent.
  if (cells.getcomponent_warned->borrow_mut()->insert("getcomponent:" + std::to_string(id) + ":" + name).second) {
    std::string text = label + ":getcomponent(\"" + name + "\") found nothing \xE2\x80\x94 ";
    if (carried.empty()) {
      text += "that node has no components with script-readable fields. Add one in the Inspector.";
    } else {
      text += "that node carries ";
      for (std::size_t i = 0; i < carried.size(); ++i) text += (i ? ", " : "") + carried[i];
      text += ".";
      const std::vector<std::string_view> names(carried.begin(), carried.end());
      const std::string hint = suggest_option_name(name, names);
      // suggest_option_name's text is used only when it offers a near match; the full list of
      // names is already in the message.
      if (hint.starts_with(" (did you mean")) text += hint;
    }
    push_host_message(*cells.console, 1, std::move(text));
  }
  lua_pushnil(L);
  return 1;
}

int node_material(lua_State* L) {
  const auto& cells = runtime::record_of<ComponentRecord>(L).cells;
  const std::uint32_t id = handle_id(L, 1, "material");
  if (lua_isnoneornil(L, 2)) {
    bool has = false;
    {
      auto snap = cells.snapshot->borrow();
      if (auto node = snap->component_numbers.find(id); node != snap->component_numbers.end())
        has = node->second.contains(std::string(kMaterialComponent));
    }
    if (!has) {
      // A setMaterial queued earlier may not be in the snapshot yet, so the command queue is
      // searched too. This lets a script call setMaterial and then material() straight away.
      auto queue = cells.node_commands->borrow();
      has = std::any_of(queue->begin(), queue->end(), [id](const NodeCommand& c) {
        return c.node == id && std::holds_alternative<command::SetMaterial>(c.kind);
      });
    }
    if (!has)
      raise_lookup_error(L, "node:material(): this node has no Material. Add one in the Inspector, or call "
                            "node:setMaterial{ ... } first \xE2\x80\x94 on a MODEL a Material covers every part, and "
                            "node:material(\"<name>\") is how you reach one part instead.");
    if (auto st = component_proxy(L, id, kMaterialComponent); !st) raise_lookup_error(L, st.error().message);
    return 1;
  }
  const std::string name = lookup_text_arg(L, 2, "material");
  if (vexmora_core::text::trim_white_space(name).empty())
    raise_lookup_error(L, "node:material(name): the name is one of node:materials() \xE2\x80\x94 an object like "
                          "\"Torso#2\" or a material like \"Clothing\".");
  // The joined text is a temporary, which is enough because component_proxy copies it into the
  // handle before returning. The part name is not matched against the model's slots, so an unknown
  // name still gives a handle.
  if (auto st = component_proxy(L, id, std::string(kPartComponentPrefix) + name); !st)
    raise_lookup_error(L, st.error().message);
  return 1;
}

// An override exists when the snapshot has number fields under the part's full handle text. Writes
// still held for this pass are not considered.
bool has_material_override(const NodeSnapshot& snap, std::uint32_t id, std::string_view part) {
  auto node = snap.component_numbers.find(id);
  return node != snap.component_numbers.end() &&
         node->second.contains(std::string(kPartComponentPrefix) + std::string(part));
}

int node_materials(lua_State* L) {
  const auto& cells = runtime::record_of<ComponentRecord>(L).cells;
  const std::uint32_t id = handle_id(L, 1, "materials");
  // Keeps its own copy of the slot, so the Lua tables are built after the snapshot borrow has
  // ended.
  struct Row {
    ModelSlot slot;
    bool overridden;
  };
  std::vector<Row> rows;
  {
    auto snap = cells.snapshot->borrow();
    // Goes from node to mesh to that mesh's slots; a node without a mesh, or a mesh without slots,
    // gives an empty table and no error.
    if (auto mesh = snap->meshes.find(id); mesh != snap->meshes.end())
      if (auto slots = snap->model_slots.find(mesh->second); slots != snap->model_slots.end())
        for (const auto& s : slots->second)
          rows.push_back({s, has_material_override(*snap, id, s.object) || has_material_override(*snap, id, s.material)});
  }
  lua_createtable(L, static_cast<int>(rows.size()), 0);
  int i = 0;
  for (const auto& r : rows) {
    lua_createtable(L, 0, 4);
    lua_pushlstring(L, r.slot.object.data(), r.slot.object.size());
    lua_setfield(L, -2, "object");
    lua_pushlstring(L, r.slot.material.data(), r.slot.material.size());
    lua_setfield(L, -2, "material");
    lua_pushboolean(L, r.slot.textured);
    lua_setfield(L, -2, "textured");
    lua_pushboolean(L, r.overridden);
    lua_setfield(L, -2, "overridden");
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

}  // namespace

void set_component_methods(lua_State* L, int methods, const ComponentCells& cells) {
  // Relative indices are made absolute because the pushes below would shift them: with five values
  // on the stack, -1 becomes 5. Pseudo-indices, at or below LUA_REGISTRYINDEX, are left alone.
  if (methods < 0 && methods > LUA_REGISTRYINDEX) methods = lua_gettop(L) + methods + 1;
  runtime::push_script_function(L, ComponentRecord{cells}, node_getcomponent);
  // lua_setfield pops what it stores, so a copy is pushed for each of the first two names and the
  // last name takes the original. The stack ends at its starting height.
  lua_pushvalue(L, -1);
  lua_setfield(L, methods, "component");
  lua_pushvalue(L, -1);
  lua_setfield(L, methods, "getcomponent");
  lua_setfield(L, methods, "getComponent");
}

void set_material_methods(lua_State* L, int methods, const ComponentCells& cells) {
  if (methods < 0 && methods > LUA_REGISTRYINDEX) methods = lua_gettop(L) + methods + 1;
  runtime::push_script_function(L, ComponentRecord{cells}, node_material);
  lua_setfield(L, methods, "material");
  runtime::push_script_function(L, ComponentRecord{cells}, node_materials);
  lua_setfield(L, methods, "materials");
}

InstallStep component_metatable_step(const ScriptHost& host) {
  const ComponentCells cells = ComponentCells::of(host);
  InstallStep step;
  step.names = {{"vexmora_component_mt.__index", "function"},
                {"vexmora_component_mt.__newindex", "function"},
                {kComponentMetatable, "metatable"}};
  // The cells are captured by value, so running the step later does not depend on the `host`
  // reference.
  step.run = [cells](lua_State* L) {
    lua_createtable(L, 0, 2);
    // The four material functions are made once: every material handle
    // hands out the same values.
    for (lua_CFunction f : {material_set_shader_param, material_set_shader_texture, material_shader_param,
                            material_shader_texture})
      runtime::push_script_function(L, ComponentRecord{cells}, f);
    // Takes the four functions pushed above as upvalues 2 to 5, after the record. Their order in
    // the loop must match shader_function_upvalue, or a handle would give out the wrong function.
    // The metatable is then just below the new function.
    runtime::push_script_function(L, ComponentRecord{cells}, component_index, 4);
    lua_setfield(L, -2, "__index");
    runtime::push_script_function(L, ComponentRecord{cells}, component_newindex);
    lua_setfield(L, -2, "__newindex");
    lua_setfield(L, LUA_REGISTRYINDEX, kComponentMetatable);
  };
  return step;
}

}  // namespace vexmora_script::node
