// Node handles: the `__index` and `__newindex` of the node metatable and the
// tag methods. A handle holds only its node's entity index; every read looks
// the node up again in the host's snapshot and in the writes scripts made
// since the last write-back, and every write lands in the snapshot (the
// local transform) or in one of the host's write maps, never in the World.
#include "node/node_api.hpp"
#include "vexmora_script/anim_api.hpp"
#include "vexmora_script/spawn_api.hpp"
#include "vexmora_script/vfx_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <variant>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>

#include "bridge/node_table.hpp"
#include "bridge/read_through.hpp"
#include "node/component_api.hpp"
#include "node/construction.hpp"
#include "node/lookups.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/number_text.hpp"

namespace vexmora_script::node {

using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;

// Turns a key read or written on a node handle into a Prop and dispatches on it. Reads go from
// node_index to node_get_property, which works out an Answer under borrow and pushes it
// afterwards, or goes on to the method table. Writes go from node_newindex to node_set_property,
// which keeps a key it does not handle on the table itself. The transform methods assign through
// ordinary field writes, so their results take the same route as a script's own.
// node_reference_steps packs metatables, methods and globals into install steps.
NodeCells NodeCells::of(const ScriptHost& host) {
  NodeCells c;
  c.snapshot = host.snapshot;
  c.body_table = host.body_table;
  c.velocity_writes = host.velocity_writes;
  c.height_writes = host.height_writes;
  c.teleports = host.teleports;
  c.sleep_writes = host.sleep_writes;
  c.visible_writes = host.visible_writes;
  c.cast_shadow_writes = host.cast_shadow_writes;
  c.enabled_writes = host.enabled_writes;
  c.persistent_writes = host.persistent_writes;
  c.model_writes = host.model_writes;
  c.material_writes = host.material_writes;
  c.layer_writes = host.layer_writes;
  c.ui_text_writes = host.ui_text_writes;
  c.ui_style_writes = host.ui_style_writes;
  c.tag_writes = host.tag_writes;
  c.text_property_writes = host.text_property_writes;
  c.project_layers = host.project_layers;
  c.ui_focus = host.ui_focus;
  c.warned_once = host.warned_once;
  c.console = host.console;
  return c;
}

namespace {

// ---- keys ----

enum class Prop : std::uint8_t {
  // `none` stands for a key without an entry in kKeyNames: a read passes it to the method lookup
  // and a write keeps it on the table.
  none, tick_pos, tick_x, tick_y, tick_z, pos, world_pos, world_x, world_y, world_z,
  x, y, z, yaw, pitch, roll, scale, scale_x, scale_y, scale_z, size,
  id, valid, name, parent, scripts, tags, text, layer, style, texture, model, material, index,
  visible, enabled, cast_shadow, persistent, focused, forward, right, local_up,
  vx, vy, vz, vel, up, up_x, up_y, up_z, height, grounded, asleep, ground_normal, wall_normal,
};

struct KeyName {
  std::string_view name;
  Prop prop;
};

// Each name has to be shorter than KeyBuckets::kMax, because its length is used directly as the
// bucket index. Names may share a Prop, as scaleX and scale_x do. A new Prop also needs its cases
// in the read and write switches; without them a read falls to the method lookup and a write to
// the table.
constexpr KeyName kKeyNames[] = {
    {"tickPos", Prop::tick_pos}, {"tickX", Prop::tick_x}, {"tickY", Prop::tick_y}, {"tickZ", Prop::tick_z},
    {"pos", Prop::pos}, {"worldPos", Prop::world_pos}, {"worldX", Prop::world_x}, {"worldY", Prop::world_y},
    {"worldZ", Prop::world_z}, {"x", Prop::x}, {"y", Prop::y}, {"z", Prop::z}, {"yaw", Prop::yaw},
    {"pitch", Prop::pitch}, {"roll", Prop::roll}, {"scale", Prop::scale}, {"scaleX", Prop::scale_x},
    {"scaleY", Prop::scale_y}, {"scaleZ", Prop::scale_z}, {"scale_x", Prop::scale_x}, {"scale_y", Prop::scale_y},
    {"scale_z", Prop::scale_z}, {"size", Prop::size}, {"id", Prop::id}, {"valid", Prop::valid},
    {"name", Prop::name}, {"parent", Prop::parent}, {"scripts", Prop::scripts}, {"tags", Prop::tags},
    {"text", Prop::text}, {"layer", Prop::layer}, {"style", Prop::style}, {"texture", Prop::texture},
    {"model", Prop::model}, {"material", Prop::material}, {"index", Prop::index}, {"visible", Prop::visible},
    {"enabled", Prop::enabled}, {"castShadow", Prop::cast_shadow}, {"persistent", Prop::persistent},
    {"focused", Prop::focused}, {"forward", Prop::forward}, {"right", Prop::right}, {"localUp", Prop::local_up},
    {"vx", Prop::vx}, {"vy", Prop::vy}, {"vz", Prop::vz}, {"vel", Prop::vel}, {"up", Prop::up},
    {"upX", Prop::up_x}, {"upY", Prop::up_y}, {"upZ", Prop::up_z}, {"up_x", Prop::up_x}, {"up_y", Prop::up_y},
    {"up_z", Prop::up_z}, {"height", Prop::height}, {"grounded", Prop::grounded}, {"asleep", Prop::asleep},
    {"groundNormal", Prop::ground_normal}, {"wallNormal", Prop::wall_normal},
};

// The key names bucketed by length, so that a read compares a handful of
// names at most.
struct KeyBuckets {
  // Lengths 0 to 15 have a bucket, and classify_key turns longer keys away before it indexes.
  static constexpr std::size_t kMax = 16;
  std::array<std::vector<KeyName>, kMax> by_length;
  KeyBuckets() {
    for (const KeyName& k : kKeyNames) by_length[k.name.size()].push_back(k);
  }
};

// The buckets are built once, on the first call. The bucket already guarantees equal length, so
// comparing key.size() bytes settles the match: a key of three letters is compared with six names
// at most. Letter case counts, and the empty key meets an empty bucket and gives `none`.
Prop classify_key(std::string_view key) {
  static const KeyBuckets buckets;
  if (key.size() >= KeyBuckets::kMax) return Prop::none;
  for (const KeyName& k : buckets.by_length[key.size()])
    if (std::memcmp(k.name.data(), key.data(), key.size()) == 0) return k.prop;
  return Prop::none;
}

// ---- errors ----

// Raises `text` as the calling script's error, at the script's position.
[[noreturn]] void raise_node_error(lua_State* L, const std::string& text) {
  luaL_where(L, 1);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
  lua_error(L);
  __builtin_unreachable();
}

// ---- raw fields ----

std::optional<double> raw_number_field(lua_State* L, int t, const char* name) {
  // The push comes before the read, so a relative `t` would point at the wrong slot; callers pass
  // an absolute one. The raw read skips __index, which on a node handle would lead back into the
  // reader that calls this. Numeric text does not count as a number here.
  lua_pushstring(L, name);
  lua_rawget(L, t);
  std::optional<double> out;
  if (lua_type(L, -1) == LUA_TNUMBER) out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return out;
}

// All three fields have to be plain numbers: a table with x and y but no z counts as holding no
// position.
std::optional<DVec3> raw_triple(lua_State* L, int t, const char* a, const char* b, const char* c) {
  auto x = raw_number_field(L, t, a);
  if (!x) return std::nullopt;
  auto y = raw_number_field(L, t, b);
  if (!y) return std::nullopt;
  auto z = raw_number_field(L, t, c);
  if (!z) return std::nullopt;
  return DVec3(*x, *y, *z);
}

void set_raw_number(lua_State* L, int t, const char* name, double v) {
  lua_pushstring(L, name);
  lua_pushnumber(L, v);
  lua_rawset(L, t);
}

// With 5 values on the stack, -1 becomes 5 and goes on naming the same slot after further pushes.
// Pseudo-indices, at LUA_REGISTRYINDEX and below, do not depend on the top and are left alone.
int absolute_index(lua_State* L, int index) {
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

// ---- answers ----

// What a read answers, worked out while the cells are borrowed and pushed
// once they are released (making a vector or a handle may re-enter).
struct Answer {
  // `nil` is a final answer, while `lookup` sends the key on to the method table. A default Answer
  // is nil, so `return {}` in the readers ends the read without trying a method.
  enum Kind : std::uint8_t { nil, boolean, number, text, vector, handle, strings, script_list, lookup } kind = nil;
  double number_value = 0;
  bool flag = false;
  DVec3 vec{};
  std::uint32_t node = 0;
  std::string str;
  std::vector<std::string> list;
  static Answer of_bool(bool b) {
    Answer a;
    a.kind = boolean;
    a.flag = b;
    return a;
  }
  static Answer of_number(double n) {
    Answer a;
    a.kind = number;
    a.number_value = n;
    return a;
  }
  static Answer of_vec(const DVec3& v) {
    Answer a;
    a.kind = vector;
    a.vec = v;
    return a;
  }
  static Answer of_text(std::string s) {
    Answer a;
    a.kind = text;
    a.str = std::move(s);
    return a;
  }
};

// `id` matters for script_list alone, where each script handle belongs to the node being read.
// node_get_property deals with `lookup` before it calls this, so that case just completes the
// switch.
void push_answer(lua_State* L, std::uint32_t id, Answer& a) {
  switch (a.kind) {
    case Answer::nil: lua_pushnil(L); return;
    case Answer::boolean: lua_pushboolean(L, a.flag); return;
    case Answer::number: lua_pushnumber(L, a.number_value); return;
    case Answer::text: lua_pushlstring(L, a.str.data(), a.str.size()); return;
    case Answer::vector: make_vec3(L, a.vec.x, a.vec.y, a.vec.z); return;
    case Answer::handle:
      if (auto st = make_node_handle(L, a.node); !st) raise_node_error(L, st.error().message);
      return;
    case Answer::strings:
      lua_createtable(L, static_cast<int>(a.list.size()), 0);
      for (std::size_t i = 0; i < a.list.size(); ++i) {
        lua_pushlstring(L, a.list[i].data(), a.list[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
      }
      return;
    case Answer::script_list:
      lua_createtable(L, static_cast<int>(a.list.size()), 0);
      for (std::size_t i = 0; i < a.list.size(); ++i) {
        if (auto st = make_script_handle(L, id, a.list[i]); !st) raise_node_error(L, st.error().message);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
      }
      return;
    case Answer::lookup: lua_pushnil(L); return;
  }
}

DVec3 widen(const Vec3& v) { return DVec3(v.x, v.y, v.z); }

// The world transform of a node from the snapshot; `raw` replaces its local
// position (the script's own node, moved earlier in the same hook).
Transform world_of(const NodeSnapshot& snap, std::uint32_t id, const std::optional<DVec3>& raw) {
  auto own = snap.node_transforms.find(id);
  // A node with no stored transform counts as identity, and `raw` replaces the position alone, so
  // rotation and scale stay. Under an unrotated, unscaled parent at (10, 0, 0), a local position
  // of (2, 0, 0) comes out at (12, 0, 0).
  Transform local = own == snap.node_transforms.end() ? Transform::identity() : own->second;
  if (raw) local.position = *raw;
  auto parent = snap.parents.find(id);
  if (parent == snap.parents.end()) return local;
  return vexmora_core::ecs::compose_transform(entity_world_transform(snap, parent->second), local);
}

// The answer of a transform key, or none when the node has no local
// transform (the key then goes on to the method lookup).
std::optional<Answer> transform_answer(const NodeSnapshot& snap, std::uint32_t id, Prop p) {
  auto it = snap.node_transforms.find(id);
  if (it == snap.node_transforms.end()) return std::nullopt;
  const Transform& tr = it->second;
  // `scale` reads as the x factor alone and `size` as all three: a node scaled by (2, 3, 4) gives
  // scale 2 and size (2, 3, 4). The node stores a rotation, not angles, so yaw, pitch and roll are
  // worked out again at each read.
  switch (p) {
    case Prop::x: return Answer::of_number(tr.position.x);
    case Prop::y: return Answer::of_number(tr.position.y);
    case Prop::z: return Answer::of_number(tr.position.z);
    case Prop::yaw: return Answer::of_number(to_euler(tr.rotation).yaw);
    case Prop::pitch: return Answer::of_number(to_euler(tr.rotation).pitch);
    case Prop::roll: return Answer::of_number(to_euler(tr.rotation).roll);
    case Prop::scale:
    case Prop::scale_x: return Answer::of_number(tr.scale.x);
    case Prop::scale_y: return Answer::of_number(tr.scale.y);
    case Prop::scale_z: return Answer::of_number(tr.scale.z);
    default: return Answer::of_vec(widen(tr.scale));  // size
  }
}

bool in_set(const NodeSet& set, std::uint32_t id) { return !set.empty() && set.contains(id); }

// The result points into the map, so callers use or copy it before their borrow of that map ends.
// Null means no entry; an empty map is answered without hashing the key.
template <class Map>
const typename Map::mapped_type* find_entry(const Map& map, const typename Map::key_type& key) {
  if (map.empty()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The answers of the keys that are neither tick, world nor transform keys.
Answer property_answer(NodeCells& cells, std::uint32_t id, Prop p) {
  // The first switch takes the keys that need no snapshot or need another cell as well, and
  // borrows per case. The second takes those that the snapshot alone can answer, under one borrow.
  // Leaving both without a return gives `lookup`.
  switch (p) {
    case Prop::id: return Answer::of_number(id);
    case Prop::vx:
    case Prop::vy:
    case Prop::vz:
    case Prop::vel: {
      std::optional<Vec3> pending;
      // The pending value is copied out, so the borrow of the write map ends with this statement
      // and the body table is borrowed after it. When neither source gives a velocity, the answer
      // is nil.
      if (auto w = cells.velocity_writes->borrow(); const Vec3* v = find_entry(*w, id)) pending = *v;
      auto v = bridge::pending_or_body_velocity(pending, *cells.body_table->borrow(), id);
      if (!v) return {};
      if (p == Prop::vel) return Answer::of_vec(widen(*v));
      return Answer::of_number(p == Prop::vx ? v->x : p == Prop::vy ? v->y : v->z);
    }
    case Prop::up:
    case Prop::up_x:
    case Prop::up_y:
    case Prop::up_z:
    case Prop::height:
    case Prop::grounded:
    case Prop::asleep:
    case Prop::ground_normal:
    case Prop::wall_normal: {
      auto bodies = cells.body_table->borrow();
      const BodyState* b = find_entry(*bodies, id);
      // Without a body these two answer false, so a script can test them on a node that has no
      // physics. The other keys of this group give nil there.
      if (p == Prop::grounded) return Answer::of_bool(b && b->grounded);
      if (p == Prop::asleep) return Answer::of_bool(b && b->asleep);
      if (!b) return {};
      switch (p) {
        case Prop::up: return Answer::of_vec(widen(b->up));
        case Prop::up_x: return Answer::of_number(b->up.x);
        case Prop::up_y: return Answer::of_number(b->up.y);
        case Prop::up_z: return Answer::of_number(b->up.z);
        case Prop::height: return Answer::of_number(b->height);
        case Prop::ground_normal: return b->ground_normal ? Answer::of_vec(widen(*b->ground_normal)) : Answer{};
        default: return b->wall_normal ? Answer::of_vec(widen(*b->wall_normal)) : Answer{};
      }
    }
    case Prop::tags: {
      std::optional<std::vector<std::string>> pending;
      if (auto w = cells.tag_writes->borrow(); const auto* list = find_entry(*w, id)) pending = *list;
      Answer a;
      a.kind = Answer::strings;
      // A pending entry is a whole list, not a set of changes. A node with no tags in either place
      // still gives an empty table, so a script can loop over the result without testing for nil.
      if (auto list = bridge::pending_or_snapshot(std::move(pending), cells.snapshot->borrow()->tags, id))
        a.list = std::move(*list);
      return a;
    }
    case Prop::layer: {
      std::optional<std::string> pending;
      if (auto w = cells.layer_writes->borrow(); const auto* s = find_entry(*w, id)) pending = *s;
      auto layer = bridge::pending_or_snapshot(std::move(pending), cells.snapshot->borrow()->layers, id);
      return Answer::of_text(layer ? std::move(*layer) : std::string("Default"));
    }
    case Prop::text:
    case Prop::style: {
      std::optional<std::string> pending;
      auto& writes = p == Prop::text ? cells.ui_text_writes : cells.ui_style_writes;
      if (auto w = writes->borrow(); const auto* s = find_entry(*w, id)) pending = *s;
      auto snap = cells.snapshot->borrow();
      auto value = bridge::pending_or_snapshot(std::move(pending), p == Prop::text ? snap->ui_texts : snap->ui_styles, id);
      return value ? Answer::of_text(std::move(*value)) : Answer{};
    }
    case Prop::texture: {
      std::optional<std::string> pending;
      // The map is keyed by component, field and node together; the write in write_property has to
      // use the same three parts for this read to find it.
      if (auto w = cells.text_property_writes->borrow(); !w->empty())
        if (auto it = w->find(ComponentTextKey{"UiElement", "texture", id}); it != w->end()) pending = it->second;
      auto value = bridge::pending_or_snapshot(std::move(pending), cells.snapshot->borrow()->ui_images, id);
      return value ? Answer::of_text(std::move(*value)) : Answer{};
    }
    case Prop::enabled: {
      if (auto w = cells.enabled_writes->borrow(); const bool* b = find_entry(*w, id)) return Answer::of_bool(*b);
      // Reads the node's own switch and not those of its ancestors. A child of a switched-off
      // parent can therefore read enabled = true while find, which goes by node_is_disabled,
      // passes over it.
      return Answer::of_bool(!in_set(cells.snapshot->borrow()->disabled, id));
    }
    case Prop::cast_shadow: {
      if (auto w = cells.cast_shadow_writes->borrow(); const bool* b = find_entry(*w, id)) return Answer::of_bool(*b);
      auto snap = cells.snapshot->borrow();
      const std::uint8_t* flag = find_entry(snap->cast_shadows, id);
      // A node without a stored flag casts shadows; a stored 0 is what turns them off.
      return Answer::of_bool(!flag || *flag != 0);
    }
    case Prop::persistent: {
      if (auto w = cells.persistent_writes->borrow(); const bool* b = find_entry(*w, id)) return Answer::of_bool(*b);
      return Answer::of_bool(in_set(cells.snapshot->borrow()->persistent, id));
    }
    case Prop::focused: {
      auto focus = cells.ui_focus->borrow();
      return Answer::of_bool(focus->has_value() && **focus == id);
    }
    default: break;
  }
  auto snap = cells.snapshot->borrow();
  switch (p) {
    // A node counts as valid as long as the snapshot holds a local transform for it, so a handle
    // kept after its node has left the snapshot reads false here instead of raising.
    case Prop::valid: return Answer::of_bool(snap->node_transforms.contains(id));
    case Prop::name:
      if (const std::string* s = find_entry(snap->names, id)) return Answer::of_text(*s);
      return {};
    case Prop::model:
      if (const std::string* s = find_entry(snap->meshes, id)) return Answer::of_text(*s);
      return {};
    case Prop::index:
      if (const std::uint32_t* n = find_entry(snap->repeat_indices, id)) return Answer::of_number(*n);
      return {};
    case Prop::visible: {
      const std::uint8_t* flag = find_entry(snap->visibility, id);
      return Answer::of_bool(!flag || *flag != 0);
    }
    case Prop::parent: {
      const std::uint32_t* parent = find_entry(snap->parents, id);
      if (!parent) return {};
      Answer a;
      a.kind = Answer::handle;
      a.node = *parent;
      return a;
    }
    case Prop::scripts: {
      Answer a;
      a.kind = Answer::script_list;
      if (const auto* kinds = find_entry(snap->scripts, id)) a.list = *kinds;
      return a;
    }
    case Prop::forward:
    case Prop::right:
    case Prop::local_up: {
      const Transform* tr = find_entry(snap->node_transforms, id);
      if (!tr) return {};
      // The axes are turned by the node's local rotation alone, so under a rotated parent they
      // differ from worldForward, worldRight and worldUp. An unrotated node has forward (0, 0,
      // -1).
      const Vec3 axis = p == Prop::forward ? Vec3(0, 0, -1) : p == Prop::right ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
      return Answer::of_vec(widen(tr->rotation * axis));
    }
    default: break;
  }
  Answer a;
  a.kind = Answer::lookup;
  return a;
}

// Steps 7 and 8 of a read: the node method of that name, or the near-miss
// error, or nil.
void push_method_or_nil(lua_State* L, std::string_view key) {
  // On a miss the table is scanned for a name that differs in letter case alone: `GetParent`
  // raises and suggests getparent or getParent, whichever the traversal meets first. A key with no
  // such neighbour gives nil, so scripts may test for a field that is not there.
  lua_getfield(L, LUA_REGISTRYINDEX, kNodeMethods);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    raise_node_error(L, std::string(kNodeMethods) + " is not a table");
  }
  const int methods = lua_gettop(L);
  lua_pushlstring(L, key.data(), key.size());
  lua_gettable(L, methods);
  if (!lua_isnil(L, -1)) {
    lua_remove(L, methods);
    return;
  }
  lua_pop(L, 1);
  std::optional<std::string> near;
  lua_pushnil(L);
  while (lua_next(L, methods) != 0) {
    lua_pop(L, 1);
    // lua_tolstring would turn a number key into text in its slot and confuse the next lua_next,
    // so keys that are not strings are skipped before it is called.
    if (lua_type(L, -1) != LUA_TSTRING) continue;
    std::size_t n = 0;
    const char* name = lua_tolstring(L, -1, &n);
    if (n == key.size() && vexmora_core::text::ascii_equal_ignore_case(std::string_view(name, n), key)) {
      near = std::string(name, n);
      lua_pop(L, 1);
      break;
    }
  }
  lua_pop(L, 1);
  if (near)
    raise_node_error(L, "a node has no `" + std::string(key) + "` \xE2\x80\x94 did you mean `" + *near + "`?");
  lua_pushnil(L);
}

// ---- writes ----

void record_body_teleport(NodeCells& cells, std::uint32_t id, const DVec3& position) {
  // Besides queuing the teleport, this moves the tick position in the body table, so a tickPos
  // read later in the same hook already sees the new place. Both cells are borrowed mutably here,
  // so callers end their own borrows of them first.
  cells.teleports->borrow_mut()->insert_or_assign(id, position);
  auto bodies = cells.body_table->borrow_mut();
  if (auto it = bodies->find(id); it != bodies->end()) it->second.tick_position = position;
}

bool has_body(NodeCells& cells, std::uint32_t id) {
  auto bodies = cells.body_table->borrow();
  return !bodies->empty() && bodies->contains(id);
}

// A transform key's write; false when the node has no local transform.
bool write_transform(lua_State* L, NodeCells& cells, std::uint32_t id, Prop p, int v) {
  // The Lua value is decoded before the snapshot is borrowed, because reading a vector can run
  // script code that uses the snapshot itself. A value of the wrong type leaves the transform as
  // it was and still returns true: the key counts as handled and is not kept on the table.
  const int type = lua_type(L, v);
  std::optional<DVec3> vec;
  if ((p == Prop::scale || p == Prop::size) && (type == LUA_TTABLE || type == LUA_TUSERDATA)) vec = vec3_from_lua(L, v);
  const std::optional<double> number = type == LUA_TNUMBER ? std::optional<double>(lua_tonumber(L, v)) : std::nullopt;
  std::optional<DVec3> moved_to;
  {
    auto snap = cells.snapshot->borrow_mut();
    auto it = snap->node_transforms.find(id);
    if (it == snap->node_transforms.end()) return false;
    Transform& tr = it->second;
    switch (p) {
      case Prop::x:
      case Prop::y:
      case Prop::z:
        if (number) {
          (p == Prop::x ? tr.position.x : p == Prop::y ? tr.position.y : tr.position.z) = *number;
          moved_to = tr.position;
        }
        break;
      case Prop::yaw:
      case Prop::pitch:
      case Prop::roll:
        if (number) {
          // The rotation is split into three angles, one is replaced and the whole is put together
          // again, so a write to yaw carries over the pitch and roll that to_euler gave.
          Euler e = to_euler(tr.rotation);
          float& angle = p == Prop::yaw ? e.yaw : p == Prop::pitch ? e.pitch : e.roll;
          // Writing back the angle a read gave changes nothing, bit for bit.
          if (static_cast<double>(angle) != *number) {
            angle = static_cast<float>(*number);
            tr.rotation = from_euler(e.yaw, e.pitch, e.roll);
          }
        }
        break;
      case Prop::scale:
      case Prop::size:
        if (number) {
          const float s = static_cast<float>(*number);
          tr.scale = Vec3(s, s, s);
        } else if (vec) {
          tr.scale = Vec3(static_cast<float>(vec->x), static_cast<float>(vec->y), static_cast<float>(vec->z));
        }
        break;
      default:  // scale_x, scale_y, scale_z
        if (number) (p == Prop::scale_x ? tr.scale.x : p == Prop::scale_y ? tr.scale.y : tr.scale.z) = static_cast<float>(*number);
        break;
    }
    // The paths here that store into node_transforms add the id to dirty_transforms under the same
    // borrow; a new write path needs the same line.
    snap->dirty_transforms.insert(id);
  }
  // The snapshot borrow has ended by now. The body table keeps a position of its own, so moving a
  // node that has a body must also queue a teleport. Angle and scale writes leave moved_to empty
  // and skip this.
  if (moved_to && has_body(cells, id)) record_body_teleport(cells, id, *moved_to);
  return true;
}

// The project layers joined by ", ".
std::string layer_list(const std::vector<std::string>& layers) {
  std::string out;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (i) out += ", ";
    out += layers[i];
  }
  return out;
}

// The length comes from Lua, so zero bytes survive. lua_tolstring gives null for anything but text
// or a number, so callers test the type first; a number is converted in its stack slot.
std::string string_at(lua_State* L, int v) {
  std::size_t n = 0;
  const char* s = lua_tolstring(L, v, &n);
  return std::string(s, n);
}

// The elements 1, 2, ... of the table at `v` up to the first nil, as texts,
// an element equal to an earlier one dropped. Raises the conversion error.
std::vector<std::string> tag_list_of(lua_State* L, int v) {
  // lua_rawgeti pushes a copy of the element, so turning a number into text does not change the
  // script's table. The list {"a", 1, "1", "a"} gives the tags a and 1, and elements behind a nil
  // are left out.
  std::vector<std::string> tags;
  for (int i = 1;; ++i) {
    lua_rawgeti(L, v, i);
    const int type = lua_type(L, -1);
    if (type == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
      const std::string found(type_word(L, -1));
      lua_pop(L, 1);
      raise_node_error(L, "error converting Lua " + found + " to a string (element " + std::to_string(i) +
                              " of node.tags)");
    }
    std::string tag = string_at(L, -1);
    lua_pop(L, 1);
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

// A later write for the same node replaces the earlier one, so the map holds one pending value per
// node.
template <class V>
void put(const Shared<ByNode<V>>& cell, std::uint32_t id, V value) {
  cell->borrow_mut()->insert_or_assign(id, std::move(value));
}

// A write of the writable keys; false for a key that is none of them.
bool write_property(lua_State* L, NodeCells& cells, std::uint32_t id, Prop p, int v) {
  // True means that the key was recognised, even if a value of the wrong type was ignored; false
  // makes node_set_property keep the value on the table. Keys such as vx, height and visible pass
  // over a wrong type silently, while vel, asleep and tags raise.
  const int type = lua_type(L, v);
  switch (p) {
    case Prop::vx:
    case Prop::vy:
    case Prop::vz: {
      if (type != LUA_TNUMBER) return true;
      const float n = static_cast<float>(lua_tonumber(L, v));
      std::optional<Vec3> pending;
      // The map holds full vectors, so a single component needs a base: the pending write, else
      // the body's velocity, else zero. With a body moving at (1, 2, 3), vx = 5 stores (5, 2, 3),
      // and vy = 0 after it builds on that and stores (5, 0, 3).
      if (auto w = cells.velocity_writes->borrow(); const Vec3* e = find_entry(*w, id)) pending = *e;
      Vec3 base = bridge::pending_or_body_velocity(pending, *cells.body_table->borrow(), id).value_or(Vec3(0.0f));
      (p == Prop::vx ? base.x : p == Prop::vy ? base.y : base.z) = n;
      cells.velocity_writes->borrow_mut()->insert_or_assign(id, base);
      return true;
    }
    case Prop::vel: {
      // The vector is read before velocity_writes is borrowed, since reading it may run script
      // code.
      auto vec = vec3_from_lua(L, v);
      if (!vec) raise_node_error(L, "node.vel takes a vec3 (or anything with x/y/z)");
      cells.velocity_writes->borrow_mut()->insert_or_assign(
          id, Vec3(static_cast<float>(vec->x), static_cast<float>(vec->y), static_cast<float>(vec->z)));
      return true;
    }
    case Prop::height:
      if (type == LUA_TNUMBER) cells.height_writes->borrow_mut()->insert_or_assign(id, static_cast<float>(lua_tonumber(L, v)));
      return true;
    case Prop::asleep: {
      if (type != LUA_TBOOLEAN) raise_node_error(L, "node.asleep takes true or false");
      const bool asleep = lua_toboolean(L, v) != 0;
      cells.sleep_writes->borrow_mut()->insert_or_assign(id, asleep);
      // `asleep` is read from the body table, so that is changed together with the write map;
      // otherwise a read right after this write would still give the old value.
      auto bodies = cells.body_table->borrow_mut();
      if (auto it = bodies->find(id); it != bodies->end()) it->second.asleep = asleep;
      return true;
    }
    case Prop::visible:
      if (type == LUA_TBOOLEAN) put(cells.visible_writes, id, lua_toboolean(L, v) != 0);
      return true;
    case Prop::enabled:
      if (type == LUA_TBOOLEAN) put(cells.enabled_writes, id, lua_toboolean(L, v) != 0);
      return true;
    case Prop::cast_shadow:
      if (type != LUA_TBOOLEAN) raise_node_error(L, "node.castShadow takes true or false");
      put(cells.cast_shadow_writes, id, lua_toboolean(L, v) != 0);
      return true;
    case Prop::persistent:
      if (type != LUA_TBOOLEAN) raise_node_error(L, "node.persistent takes a boolean");
      put(cells.persistent_writes, id, lua_toboolean(L, v) != 0);
      return true;
    case Prop::tags: {
      if (type != LUA_TTABLE) raise_node_error(L, "node.tags takes an array of strings");
      // tag_list_of can raise, so the list is finished before the write map is touched, and a bad
      // element leaves the node's tags as they were. An empty table is a valid value and clears
      // the tags.
      std::vector<std::string> tags = tag_list_of(L, v);
      put(cells.tag_writes, id, std::move(tags));
      return true;
    }
    case Prop::text:
      if (type == LUA_TNUMBER) {
        put(cells.ui_text_writes, id, format_number_text(lua_tonumber(L, v)));
      } else if (type == LUA_TSTRING) {
        put(cells.ui_text_writes, id, vexmora_core::text::utf8_lossy(string_at(L, v)));
      }
      return true;
    case Prop::texture:
      if (type != LUA_TSTRING) raise_node_error(L, "node.texture takes an asset path (a string)");
      cells.text_property_writes->borrow_mut()->insert_or_assign(ComponentTextKey{"UiElement", "texture", id},
                                                                vexmora_core::text::utf8_lossy(string_at(L, v)));
      return true;
    case Prop::model:
      if (type == LUA_TSTRING) put(cells.model_writes, id, string_at(L, v));
      return true;
    case Prop::material:
      if (type == LUA_TSTRING) put(cells.material_writes, id, string_at(L, v));
      return true;
    case Prop::style:
      if (type == LUA_TSTRING) put(cells.ui_style_writes, id, string_at(L, v));
      return true;
    case Prop::layer: {
      if (type != LUA_TSTRING) raise_node_error(L, "node.layer takes a layer name (a string)");
      std::string name = string_at(L, v);
      // The refusal is worded while the layer list is borrowed, because it quotes that list, and
      // raised after the block, so the borrow has ended when lua_error leaves the function.
      std::optional<std::string> refusal;
      {
        auto layers = cells.project_layers->borrow();
        if (std::find(layers->begin(), layers->end(), name) == layers->end())
          refusal = "no layer named '" + name + "' (project layers: " + layer_list(*layers) + ")";
      }
      if (refusal) raise_node_error(L, *refusal);
      put(cells.layer_writes, id, std::move(name));
      return true;
    }
    default: return false;
  }
}

// ---- the metamethods ----

struct NodeMetaRecord {
  // node_index and node_newindex fetch their cells with record_of<NodeMetaRecord>, so both have to
  // be pushed with a record of this type.
  NodeCells cells;
};

// The view points into the string at `arg` and holds as long as that value stays on the stack.
// Other types are refused first, because lua_tolstring gives null for them.
std::string_view key_at(lua_State* L, int arg, const char* function) {
  const int type = lua_type(L, arg);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) argument_error(L, arg, function, "string");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, arg, &n);  // a number key reads as its decimal text
  return std::string_view(s, n);
}

// The `__id` of the handle at 1 read with the key held as upvalue 2 (no
// string to intern per read); the full conversion and its error otherwise.
std::uint32_t indexed_handle_id(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_rawget(L, 1);
  const double d = lua_tonumber(L, -1);  // 0 for anything that is not a number
  // Id 0 fails the first test because lua_tonumber gives 0 for a missing id too; handle_id then
  // tells the two apart and accepts a real 0. NaN, a fraction or a number above 4294967295 takes
  // the same way and raises there.
  if (d > 0.0 && d <= 4294967295.0 && d == std::trunc(d)) {
    lua_pop(L, 1);
    return static_cast<std::uint32_t>(d);
  }
  lua_pop(L, 1);
  return handle_id(L, 1, "__index");
}

// Lua calls this for keys the table itself lacks, so plain fields such as x on the script's own
// node table are read without it. The key's view stays good because the string remains at index 2
// for the whole call.
int node_index(lua_State* L) {
  auto& rec = runtime::record_of<NodeMetaRecord>(L);
  if (lua_type(L, 1) != LUA_TTABLE) argument_error(L, 1, "__index", "table");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, 2, &n);  // a number key reads as its decimal text
  if (!s) argument_error(L, 2, "__index", "string");
  const std::string_view key(s, n);
  const std::uint32_t id = indexed_handle_id(L);
  // The position components are by far the most read keys: answered here
  // without the general reader's bookkeeping, with the same answer.
  if (n == 1 && key[0] >= 'x' && key[0] <= 'z') {
    // Filled inside the block and pushed after it, so no borrow is open when Lua is used. A node
    // without a transform leaves it empty and goes on to node_get_property, which tries the key as
    // a method name.
    std::optional<double> value;
    {
      auto snap = rec.cells.snapshot->borrow();
      if (auto it = snap->node_transforms.find(id); it != snap->node_transforms.end())
        value = key[0] == 'x' ? it->second.position.x : key[0] == 'y' ? it->second.position.y : it->second.position.z;
    }
    if (value) {
      lua_pushnumber(L, *value);
      return 1;
    }
  }
  node_get_property(L, rec.cells, 1, id, key);
  return 1;
}

// Called for keys the table lacks; a field that is already there, such as x on the script's own
// node table, is overwritten by Lua without coming here. Nothing is returned, as Lua ignores the
// results of __newindex.
int node_newindex(lua_State* L) {
  auto& rec = runtime::record_of<NodeMetaRecord>(L);
  if (!lua_istable(L, 1)) argument_error(L, 1, "__newindex", "table");
  const std::string_view key = key_at(L, 2, "__newindex");
  const std::uint32_t id = handle_id(L, 1, "__newindex");
  // Pins the value to index 3: extra arguments of a direct call are dropped, and a missing value
  // becomes nil.
  lua_settop(L, 3);
  node_set_property(L, rec.cells, 1, id, key, 3);
  return 0;
}

// ---- tags ----

struct TagRecord {
  NodeCells cells;
};

std::string tag_at(lua_State* L, const char* function) {
  const int type = lua_type(L, 2);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) argument_error(L, 2, function, "string");
  return string_at(L, 2);
}

// Goes through current_tags, so a tag added or removed earlier in the same hook already counts.
// The comparison is exact, including letter case.
int has_tag(lua_State* L) {
  auto& rec = runtime::record_of<TagRecord>(L);
  const std::uint32_t id = handle_id(L, 1, "hasTag");
  const std::string tag = tag_at(L, "hasTag");
  const std::vector<std::string> tags = current_tags(rec.cells, id);
  lua_pushboolean(L, std::find(tags.begin(), tags.end(), tag) != tags.end());
  return 1;
}

// The node's entry in the tag writes, seeded from the snapshot when it has none.
template <class Edit>
void edit_tags(NodeCells& cells, std::uint32_t id, Edit edit) {
  // An entry in tag_writes is the node's full list, so it has to start as a copy of the snapshot's
  // tags: with enemy there, addTag("boss") stores enemy and boss. Later edits change that entry in
  // place. The write map stays borrowed while `edit` runs, so `edit` must not call Lua or borrow
  // the map itself.
  auto writes = cells.tag_writes->borrow_mut();
  auto it = writes->find(id);
  if (it == writes->end()) {
    std::vector<std::string> seed;
    {
      auto snap = cells.snapshot->borrow();
      if (const auto* tags = find_entry(snap->tags, id)) seed = *tags;
    }
    it = writes->emplace(id, std::move(seed)).first;
  }
  edit(it->second);
}

int add_tag(lua_State* L) {
  auto& rec = runtime::record_of<TagRecord>(L);
  const std::uint32_t id = handle_id(L, 1, "addTag");
  std::string tag = tag_at(L, "addTag");
  // A tag that is already present is not added again, yet the node gets its entry in the write map
  // either way.
  edit_tags(rec.cells, id, [&](std::vector<std::string>& tags) {
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  });
  return 0;
}

int remove_tag(lua_State* L) {
  auto& rec = runtime::record_of<TagRecord>(L);
  const std::uint32_t id = handle_id(L, 1, "removeTag");
  const std::string tag = tag_at(L, "removeTag");
  // Takes out each equal element; a tag the node lacks leaves the list unchanged.
  edit_tags(rec.cells, id, [&](std::vector<std::string>& tags) { std::erase(tags, tag); });
  return 0;
}

// ---- hierarchy ----

struct HierarchyRecord {
  // Shared by the functions for children, child, parent, uiRect and find. The record type named at
  // the push and the one given to record_of have to agree.
  LookupCells cells;
};

// The ids are copied so that the borrow ends before list_table builds the handles. A node without
// children gives an empty list, not nil.
int nm_children(lua_State* L) {
  auto& rec = runtime::record_of<HierarchyRecord>(L);
  const std::uint32_t id = handle_id(L, 1, "children");
  std::vector<std::uint32_t> ids;
  {
    auto snap = rec.cells.snapshot->borrow();
    if (const auto* list = find_entry(snap->children, id)) ids = *list;
  }
  if (auto st = list_table(L, ids); !st) raise_node_error(L, st.error().message);
  return 1;
}

// A node without a parent gives nil. The parent's id is copied out of the snapshot, and the handle
// is made after the borrow.
int nm_get_parent(lua_State* L) {
  auto& rec = runtime::record_of<HierarchyRecord>(L);
  const std::uint32_t id = handle_id(L, 1, "getparent");
  std::optional<std::uint32_t> parent;
  {
    auto snap = rec.cells.snapshot->borrow();
    if (const auto* p = find_entry(snap->parents, id)) parent = *p;
  }
  if (!parent) {
    lua_pushnil(L);
  } else if (auto st = make_node_handle(L, *parent); !st) {
    raise_node_error(L, st.error().message);
  }
  return 1;
}

// Looks at direct children alone, in their stored order, and the first one with the name wins. No
// scope applies, so a switched-off child is found too, unlike with node:find under its scope test.
int nm_child(lua_State* L) {
  auto& rec = runtime::record_of<HierarchyRecord>(L);
  const std::string name = lookup_text_arg(L, 2, "child");
  const std::uint32_t id = handle_id(L, 1, "child");
  std::optional<std::uint32_t> found;
  {
    auto snap = rec.cells.snapshot->borrow();
    if (const auto* list = find_entry(snap->children, id))
      for (std::uint32_t c : *list)
        if (const auto* n = find_entry(snap->names, c); n && *n == name) {
          found = c;
          break;
        }
  }
  if (!found) {
    lua_pushnil(L);
  } else if (auto st = make_node_handle(L, *found); !st) {
    raise_node_error(L, st.error().message);
  }
  return 1;
}

// Depth first with a stack of ids, siblings from the last: no recursion, so
// a deep tree costs nothing extra; the node itself is never a candidate.
int nm_find(lua_State* L) {
  // With children A and B, and C below A, the stack starts as A, B. B is tested first, then A,
  // whose children are pushed, and then C. When several nodes share the name, this order decides
  // which one is returned.
  auto& rec = runtime::record_of<HierarchyRecord>(L);
  const std::string name = lookup_text_arg(L, 2, "find");
  auto scope = parse_find_options(L, 3);
  if (!scope) raise_node_error(L, scope.error().message);
  const std::uint32_t id = handle_id(L, 1, "find");
  std::optional<std::uint32_t> found;
  {
    auto snap = rec.cells.snapshot->borrow();
    std::vector<std::uint32_t> stack;
    if (const auto* list = find_entry(snap->children, id)) stack = *list;
    while (!stack.empty()) {
      const std::uint32_t c = stack.back();
      stack.pop_back();
      // The name is compared before the scope, because passes_scope may climb many levels and most
      // names are settled without it.
      if (const auto* n = find_entry(snap->names, c); n && *n == name && passes_scope(*snap, c, *scope)) {
        found = c;
        break;
      }
      // Children are pushed even when their parent failed the name or scope test, so a match
      // further down is still reached.
      if (const auto* list = find_entry(snap->children, c)) stack.insert(stack.end(), list->begin(), list->end());
    }
  }
  if (!found) {
    lua_pushnil(L);
  } else if (auto st = make_node_handle(L, *found); !st) {
    raise_node_error(L, st.error().message);
  }
  return 1;
}

int nm_ui_rect(lua_State* L) {
  auto& rec = runtime::record_of<HierarchyRecord>(L);
  const std::uint32_t id = handle_id(L, 1, "uiRect");
  std::optional<std::array<float, 4>> rect;
  {
    auto rects = rec.cells.ui_rects->borrow();
    if (const auto* r = find_entry(*rects, id)) rect = *r;
  }
  // Without a rectangle the call returns no values at all, and variables assigned from it are nil.
  // Otherwise the four numbers come back as separate results in array order, not as a table.
  if (!rect) return 0;
  for (float v : *rect) lua_pushnumber(L, v);
  return 4;
}

// ---- transform methods ----

constexpr double kNmPi = 3.14159265358979323846;

// A number argument at `arg` (numeric text accepted), else the binding's
// argument error.
double nm_number_arg(lua_State* L, int arg, const char* function) {
  if (!lua_isnumber(L, arg)) argument_error(L, arg, function, "number");
  return lua_tonumber(L, arg);
}

// A step limit as a magnitude. NaN would carry into the assigned angle or
// position and leave the node's transform unusable, so it moves nothing.
double nm_limit_arg(lua_State* L, int arg, const char* function) {
  // The sign is dropped, so -0.5 allows the same step as 0.5. An infinite limit stays infinite and
  // takes the caller straight to its target.
  const double m = std::fabs(nm_number_arg(L, arg, function));
  return std::isnan(m) ? 0.0 : m;
}

// The raw `__id` of a table argument as a node id, if it reads as one.
std::optional<std::uint32_t> nm_raw_node_id(lua_State* L, int index) {
  if (!lua_istable(L, index)) return std::nullopt;
  lua_pushliteral(L, "__id");
  lua_rawget(L, index);
  std::optional<std::uint32_t> id;
  // Read as `handle_id` reads it, so that every call takes the same tables for nodes.
  if (const int type = lua_type(L, -1); type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, -1))) {
    const double d = lua_tonumber(L, -1);
    if (d >= 0.0 && d <= 4294967295.0 && d == std::trunc(d)) id = static_cast<std::uint32_t>(d);
  }
  lua_pop(L, 1);
  return id;
}

// A target: a node handle's world position (its own plain fields
// included), else a vector. The snapshot is borrowed only for the node
// case, which reads raw fields alone; a vector read may run script code.
std::optional<DVec3> nm_target(lua_State* L, const LookupCells& cells, int index) {
  index = absolute_index(L, index);
  // The node test comes before the vector test because the script's own node table holds __id as
  // well as plain x, y and z. Read as a vector, it would give its local position where a world
  // position is wanted.
  if (auto other = nm_raw_node_id(L, index)) {
    auto snap = cells.snapshot->borrow();
    return node_world_transform(L, *snap, index, *other).position;
  }
  return vec3_from_lua(L, index);
}

// Hands stack index 1 to node_world_transform as the table whose plain fields count, so the
// calling method must have its handle as first argument.
Transform nm_handle_world(lua_State* L, const LookupCells& cells, std::uint32_t id) {
  auto snap = cells.snapshot->borrow();
  return node_world_transform(L, *snap, 1, id);
}

// A node without a parent gets identity, so converting a world point into this frame leaves the
// point as it is.
Transform nm_parent_world(const LookupCells& cells, std::uint32_t id) {
  auto snap = cells.snapshot->borrow();
  const auto* parent = find_entry(snap->parents, id);
  return parent ? entity_world_transform(*snap, *parent) : Transform::identity();
}

// The point is wrapped in a Transform because relative_transform works on whole transforms; the
// position of the result is the part that is used.
DVec3 nm_into_frame(const Transform& frame, const DVec3& world_point) {
  Transform w;
  w.position = world_point;
  return vexmora_core::ecs::relative_transform(frame, w).position;
}

// lua_setfield honours metamethods. On a handle that holds just __id, the value goes through
// __newindex to node_set_property; on the script's own table, a field that is already there is set
// directly. A raw write would leave the snapshot of a plain handle unchanged.
void nm_assign_number(lua_State* L, const char* key, double v) {
  lua_pushnumber(L, v);
  lua_setfield(L, 1, key);
}

void nm_assign_pos(lua_State* L, const DVec3& v) {
  make_vec3(L, v.x, v.y, v.z);
  lua_setfield(L, 1, "pos");
}

int nm_get_number_thunk(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}

// `key` of the handle read with its metamethods; 0 when the read fails or
// gives something other than a number.
double nm_read_angle(lua_State* L, const char* key) {
  // The read can run __index, which may raise, so it goes through lua_pcall. Success leaves the
  // value and failure leaves the error message, one item in both cases, so the single pop at the
  // end balances the stack.
  lua_pushcfunction(L, nm_get_number_thunk);
  lua_pushvalue(L, 1);
  lua_pushstring(L, key);
  double out = 0.0;
  if (lua_pcall(L, 2, 1, 0) == 0 && lua_type(L, -1) == LUA_TNUMBER) out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return out;
}

// Moves `current` towards `target` by at most `m`, the short way round.
double nm_step_angle(double current, double target, double m) {
  // Adding pi before fmod and taking it off afterwards folds the difference into one turn around
  // zero; fmod keeps the sign of its input, so a negative remainder gets a full turn added. From 0
  // to 4.712 with m = 0.1, delta is about -1.571 and the result is -0.1. A difference of exactly
  // half a turn goes the positive way.
  double delta = std::fmod(target - current + kNmPi, 2.0 * kNmPi);
  if (delta < 0.0) delta += 2.0 * kNmPi;
  delta -= kNmPi;
  if (delta <= -kNmPi) delta += 2.0 * kNmPi;
  // Returns the target itself and not current + delta, so the last step lands without a rounding
  // error. It also makes m = 0 harmless: with a difference left, copysign adds a zero step and
  // current stays.
  if (m >= std::fabs(delta)) return target;
  return current + std::copysign(m, delta);
}

struct TransformRecord {
  LookupCells cells;
};

// The direction is the target's world position minus the node's own. Yaw and pitch are always
// assigned, roll only when an up vector was given, so a call without one keeps the node's roll. A
// third argument that is neither nil nor a vector raises before anything is assigned.
int nm_look_at(lua_State* L) {
  auto& rec = runtime::record_of<TransformRecord>(L);
  const std::uint32_t id = handle_id(L, 1, "lookAt");
  const std::optional<DVec3> target = nm_target(L, rec.cells, 2);
  if (!target) raise_node_error(L, "node:lookAt(target [, up]) \xE2\x80\x94 target is a node or a vec3");
  const DVec3 p = nm_handle_world(L, rec.cells, id).position;
  std::optional<DVec3> up;
  if (!lua_isnoneornil(L, 3)) {
    up = vec3_from_lua(L, 3);
    if (!up) raise_node_error(L, "node:lookAt's up is a vec3");
  }
  const YawPitchRoll a = yaw_pitch_from_dir(*target - p, up);
  nm_assign_number(L, "yaw", a.yaw);
  nm_assign_number(L, "pitch", a.pitch);
  if (up) nm_assign_number(L, "roll", a.roll);
  return 0;
}

// Steps yaw and pitch separately, each by at most the limit, so one call can change both angles by
// the full amount. The target is worked out before any assignment, and a target that is neither a
// node nor a vector raises with the node unchanged.
int nm_turn_towards(lua_State* L) {
  auto& rec = runtime::record_of<TransformRecord>(L);
  const double m = nm_limit_arg(L, 3, "turnTowards");
  const std::uint32_t id = handle_id(L, 1, "turnTowards");
  DVec3 d;
  if (auto other = nm_raw_node_id(L, 2)) {
    auto snap = rec.cells.snapshot->borrow();
    d = node_world_transform(L, *snap, 2, *other).position - node_world_transform(L, *snap, 1, id).position;
  } else if (auto v = vec3_from_lua(L, 2)) {
    d = *v;
  } else {
    raise_node_error(L, "node:turnTowards(target, maxRadians) \xE2\x80\x94 target is a node, a world point or a direction");
  }
  const double len2 = d.x * d.x + d.y * d.y + d.z * d.z;
  // This is a squared length, so the limit corresponds to a length of 1e-9. So short a vector has
  // no usable direction, and leaving here also keeps the division below away from zero.
  if (len2 < 1e-18) return 0;
  // Both angles are read before either is assigned, so the pitch step starts from the pose the
  // node had before its yaw changed.
  const double yaw = nm_read_angle(L, "yaw");
  const double pitch = nm_read_angle(L, "pitch");
  // Straight up or down, the horizontal part is almost zero and atan2 would follow rounding noise,
  // so yaw heads for 0. With d = (3, 4, 0) the yaw target is -pi/2 and the pitch target below is
  // asin(4 / 5), about 0.927.
  const double target_yaw = std::fabs(d.x) < 1e-12 && std::fabs(d.z) < 1e-12 ? 0.0 : std::atan2(-d.x, -d.z);
  nm_assign_number(L, "yaw", nm_step_angle(yaw, target_yaw, m));
  // Rounding can push the ratio slightly past 1, where asin gives NaN; the clamp prevents that.
  const double target_pitch = std::asin(std::clamp(d.y / std::sqrt(len2), -1.0, 1.0));
  nm_assign_number(L, "pitch", nm_step_angle(pitch, target_pitch, m));
  return 0;
}

// toWorld (upvalue 2 false) and toLocal (true).
int nm_convert_point(lua_State* L) {
  // Both directions use the node's own world transform as the frame. For an unrotated, unscaled
  // node at (10, 0, 0), toWorld turns (1, 0, 0) into (11, 0, 0), and toLocal turns (11, 0, 0) back
  // into (1, 0, 0).
  auto& rec = runtime::record_of<TransformRecord>(L);
  const bool to_local = lua_toboolean(L, lua_upvalueindex(2)) != 0;
  const std::uint32_t id = handle_id(L, 1, to_local ? "toLocal" : "toWorld");
  const std::optional<DVec3> v = vec3_from_lua(L, 2);
  if (!v) raise_node_error(L, "node:toWorld/toLocal take a vec3 (or anything with x/y/z)");
  const Transform w = nm_handle_world(L, rec.cells, id);
  DVec3 out;
  if (to_local) {
    out = nm_into_frame(w, *v);
  } else {
    Transform local;
    local.position = *v;
    out = vexmora_core::ecs::compose_transform(w, local).position;
  }
  make_vec3(L, out.x, out.y, out.z);
  return 1;
}

int nm_set_world_pos(lua_State* L) {
  auto& rec = runtime::record_of<TransformRecord>(L);
  const std::uint32_t id = handle_id(L, 1, "setWorldPos");
  const std::optional<DVec3> v = vec3_from_lua(L, 2);
  if (!v) raise_node_error(L, "node:setWorldPos takes a vec3 (or anything with x/y/z)");
  // `pos` is a local position, so the world point is first expressed in the parent's frame: under
  // an unrotated, unscaled parent at (10, 0, 0), the point (12, 0, 0) is stored as (2, 0, 0).
  // Assigning through `pos` gives the write the same handling as one made by a script.
  nm_assign_pos(L, nm_into_frame(nm_parent_world(rec.cells, id), *v));
  return 0;
}

// worldForward, worldRight, worldUp: the axis in upvalues 2 to 4.
int nm_world_axis(lua_State* L) {
  // One function serves three methods that differ in their upvalues, so an error about a bad
  // handle names worldAxis for each of them. Rotation alone is applied, and the scale of the node
  // or its parents does not stretch the result.
  auto& rec = runtime::record_of<TransformRecord>(L);
  const std::uint32_t id = handle_id(L, 1, "worldAxis");
  const Vec3 axis(static_cast<float>(lua_tonumber(L, lua_upvalueindex(2))),
                  static_cast<float>(lua_tonumber(L, lua_upvalueindex(3))),
                  static_cast<float>(lua_tonumber(L, lua_upvalueindex(4))));
  Quat rotation{};
  {
    auto snap = rec.cells.snapshot->borrow();
    rotation = entity_world_transform(*snap, id).rotation;
  }
  const Vec3 out = rotation * axis;
  make_vec3(L, out.x, out.y, out.z);
  return 1;
}

// distanceTo (upvalue 2 false) and distanceFlat (true).
int nm_distance(lua_State* L) {
  auto& rec = runtime::record_of<TransformRecord>(L);
  const bool flat = lua_toboolean(L, lua_upvalueindex(2)) != 0;
  const std::uint32_t id = handle_id(L, 1, flat ? "distanceFlat" : "distanceTo");
  const DVec3 p = nm_handle_world(L, rec.cells, id).position;
  const std::optional<DVec3> target = nm_target(L, rec.cells, 2);
  if (!target) raise_node_error(L, "node:distanceTo takes a node or a vec3");
  const DVec3 d = *target - p;
  if (!flat) {
    lua_pushnumber(L, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    return 1;
  }
  DVec3 up(0, 1, 0);
  // The projection below is right only for an up vector of length 1, so a given one is divided by
  // its length. One of zero or non-finite length is passed over and (0, 1, 0) stays in use.
  if (auto u = vec3_from_lua(L, 3)) {
    const double len = std::sqrt(u->x * u->x + u->y * u->y + u->z * u->z);
    if (len > 0.0 && std::isfinite(len)) up = *u / len;
  }
  // Takes away the part of d that runs along up. With d = (3, 10, 4) and up = (0, 1, 0) the dot
  // product is 10, which leaves (3, 0, 4) and a distance of 5.
  const DVec3 rest = d - up * (d.x * up.x + d.y * up.y + d.z * up.z);
  lua_pushnumber(L, std::sqrt(rest.x * rest.x + rest.y * rest.y + rest.z * rest.z));
  return 1;
}

// Works in world space and converts to the parent's frame at the end. From (0, 0, 0) towards (10,
// 0, 0) with a limit of 3, the new world position is (3, 0, 0) and the call returns false; with a
// limit of 12 it is the target and the call returns true.
int nm_move_towards(lua_State* L) {
  auto& rec = runtime::record_of<TransformRecord>(L);
  const double m = nm_limit_arg(L, 3, "moveTowards");
  const std::uint32_t id = handle_id(L, 1, "moveTowards");
  const std::optional<DVec3> target = nm_target(L, rec.cells, 2);
  if (!target) raise_node_error(L, "node:moveTowards(target, maxDelta) \xE2\x80\x94 target is a node or a vec3");
  const DVec3 p = nm_handle_world(L, rec.cells, id).position;
  const Transform q = nm_parent_world(rec.cells, id);
  const DVec3 d = *target - p;
  const double h = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // When the limit covers the distance, the target itself is taken, so no rounding error is left
  // to spoil the arrival test. The second condition keeps d / h away from a distance close to
  // zero.
  const DVec3 n = m >= h || h < 1e-12 ? *target : p + d / h * m;
  nm_assign_pos(L, nm_into_frame(q, n));
  const DVec3 left = n - *target;
  lua_pushboolean(L, std::sqrt(left.x * left.x + left.y * left.y + left.z * left.z) < 1e-9);
  return 1;
}

}  // namespace

std::uint32_t handle_id(lua_State* L, int arg, std::string_view function) {
  if (!lua_istable(L, arg)) argument_error(L, arg, function, "table");
  lua_pushliteral(L, "__id");
  lua_rawget(L, arg);
  const int type = lua_type(L, -1);
  std::optional<std::uint32_t> id;
  if (type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, -1))) {
    const double d = lua_tonumber(L, -1);
    if (d >= 0.0 && d <= 4294967295.0 && d == std::trunc(d)) id = static_cast<std::uint32_t>(d);
  }
  if (!id) {
    const std::string found(lua_typename(L, type));
    lua_pop(L, 1);
    raise_node_error(L, "error converting Lua " + found + " to an unsigned 32-bit integer (the node handle's __id)");
  }
  lua_pop(L, 1);
  return *id;
}

// For the tick, pos and world keys, plain numbers on the table win over the shared cells, because
// they are the newer values on the script's own node table. Each case ends its borrows before
// push_answer or push_method_or_nil uses Lua.
void node_get_property(lua_State* L, NodeCells& cells, int t, std::uint32_t id, std::string_view key) {
  t = absolute_index(L, t);
  const Prop p = classify_key(key);
  Answer a;
  a.kind = Answer::lookup;
  switch (p) {
    // `material` has a Prop for the sake of writes. A read is sent to the method table and gives
    // the method of that name, while an assignment stores a pending material in write_property.
    case Prop::none:
    case Prop::material: break;
    case Prop::tick_pos:
    case Prop::tick_x:
    case Prop::tick_y:
    case Prop::tick_z: {
      // The table's own three tick fields come first and the body's tick position second. With
      // neither, the answer is a final nil and no method is looked up.
      std::optional<DVec3> tick = raw_triple(L, t, "tickX", "tickY", "tickZ");
      if (!tick) {
        auto bodies = cells.body_table->borrow();
        if (const BodyState* b = find_entry(*bodies, id)) tick = b->tick_position;
      }
      if (!tick) {
        a = Answer{};
      } else if (p == Prop::tick_pos) {
        a = Answer::of_vec(*tick);
      } else {
        a = Answer::of_number(p == Prop::tick_x ? tick->x : p == Prop::tick_y ? tick->y : tick->z);
      }
      break;
    }
    case Prop::pos: {
      // A handle that holds just __id has no such fields and goes on to the stored local position.
      if (auto raw = raw_triple(L, t, "x", "y", "z")) {
        a = Answer::of_vec(*raw);
        break;
      }
      auto snap = cells.snapshot->borrow();
      const Transform* tr = find_entry(snap->node_transforms, id);
      a = tr ? Answer::of_vec(tr->position) : Answer{};
      break;
    }
    case Prop::world_pos:
    case Prop::world_x:
    case Prop::world_y:
    case Prop::world_z: {
      const std::optional<DVec3> raw = raw_triple(L, t, "x", "y", "z");
      auto snap = cells.snapshot->borrow();
      // world_of would take identity for a node without a transform and so give a position for a
      // node that has none; this test answers nil instead.
      if (!snap->node_transforms.contains(id)) {
        a = Answer{};
        break;
      }
      const DVec3 w = world_of(*snap, id, raw).position;
      a = p == Prop::world_pos ? Answer::of_vec(w)
                               : Answer::of_number(p == Prop::world_x ? w.x : p == Prop::world_y ? w.y : w.z);
      break;
    }
    case Prop::x:
    case Prop::y:
    case Prop::z:
    case Prop::yaw:
    case Prop::pitch:
    case Prop::roll:
    case Prop::scale:
    case Prop::scale_x:
    case Prop::scale_y:
    case Prop::scale_z:
    case Prop::size: {
      auto snap = cells.snapshot->borrow();
      // An empty result leaves `a` at `lookup`, so on a node without a transform the key is tried
      // as a method name and then gives nil.
      if (auto answer = transform_answer(*snap, id, p)) a = std::move(*answer);
      break;
    }
    default: a = property_answer(cells, id, p); break;
  }
  if (a.kind == Answer::lookup) {
    push_method_or_nil(L, key);
    return;
  }
  push_answer(L, id, a);
}

void node_set_property(lua_State* L, NodeCells& cells, int t, std::uint32_t id, std::string_view key, int v) {
  // Both indices are made absolute first, because the reads and writes below push values and would
  // shift a relative index.
  t = absolute_index(L, t);
  v = absolute_index(L, v);
  const Prop p = classify_key(key);
  // The script's own node table holds its transform as plain numbers.
  const bool own_table = raw_number_field(L, t, "x").has_value();
  switch (p) {
    case Prop::tick_pos:
    case Prop::tick_x:
    case Prop::tick_y:
    case Prop::tick_z: {
      // Whether tickX is a plain field decides where the result goes: into the table's own fields
      // and the body table, or into a teleport. It is read before the assignment, while the table
      // still shows its earlier state.
      const bool raw_tick = raw_number_field(L, t, "tickX").has_value();
      std::optional<DVec3> base = raw_triple(L, t, "tickX", "tickY", "tickZ");
      if (!base) {
        auto bodies = cells.body_table->borrow();
        if (const BodyState* b = find_entry(*bodies, id)) base = b->tick_position;
      }
      if (!base)
        raise_node_error(L, "node.tickPos is the physics body's tick pose \xE2\x80\x94 this node has no RigidBody. Use "
                            "node.pos for a plain transform move.");
      if (p == Prop::tick_pos) {
        auto vec = vec3_from_lua(L, v);
        if (!vec) raise_node_error(L, "node.tickPos takes a vec3 (or anything with x/y/z)");
        base = *vec;
      } else if (lua_type(L, v) == LUA_TNUMBER) {
        (p == Prop::tick_x ? base->x : p == Prop::tick_y ? base->y : base->z) = lua_tonumber(L, v);
      }
      // On a plain handle whose body is at tick (1, 2, 3), tickY = 5 queues a teleport to (1, 5,
      // 3). A table with its own tick fields gets all three rewritten, and the body table follows
      // so that other handles to the node read the same position. A single component given
      // something other than a number keeps its old value.
      if (!raw_tick) {
        record_body_teleport(cells, id, *base);
      } else {
        set_raw_number(L, t, "tickX", base->x);
        set_raw_number(L, t, "tickY", base->y);
        set_raw_number(L, t, "tickZ", base->z);
        auto bodies = cells.body_table->borrow_mut();
        if (auto it = bodies->find(id); it != bodies->end()) it->second.tick_position = *base;
      }
      return;
    }
    case Prop::pos: {
      auto vec = vec3_from_lua(L, v);
      if (!vec) raise_node_error(L, "node.pos takes a vec3 (or anything with x/y/z)");
      // On the script's own table the plain fields are the current position, so they are set and
      // the snapshot is left alone. The raw writes also keep __newindex from running again.
      if (own_table) {
        set_raw_number(L, t, "x", vec->x);
        set_raw_number(L, t, "y", vec->y);
        set_raw_number(L, t, "z", vec->z);
        return;
      }
      {
        auto snap = cells.snapshot->borrow_mut();
        auto it = snap->node_transforms.find(id);
        if (it == snap->node_transforms.end()) return;
        it->second.position = *vec;
        snap->dirty_transforms.insert(id);
      }
      if (has_body(cells, id)) record_body_teleport(cells, id, *vec);
      return;
    }
    case Prop::x:
    case Prop::y:
    case Prop::z:
    case Prop::yaw:
    case Prop::pitch:
    case Prop::roll:
    case Prop::scale:
    case Prop::scale_x:
    case Prop::scale_y:
    case Prop::scale_z:
    case Prop::size:
      // False means that the node has no local transform; the value is then kept on the table like
      // that of an unknown key.
      if (write_transform(L, cells, id, p, v)) return;
      break;
    default:
      if (write_property(L, cells, id, p, v)) return;
      break;
  }
  // Anything else is kept on the table written. A handle is made afresh each
  // time a script asks for one, so the value is lost with it: said once per
  // node and key.
  if (!own_table) {
    // Node id and key are both part of the entry, so `hp` on node 7 is reported once, while node 8
    // or another key gets a message of its own. The value is stored below in either case.
    std::string once = "\nnodestash:" + std::to_string(id) + ":" + std::string(key);
    if (cells.warned_once->borrow_mut()->insert(std::move(once)).second) {
      const std::string k(key);
      push_host_message(*cells.console, 1,
                        "a node has no `" + k + "` to write, so `." + k +
                            " = ...` on a handle from find/getChild/findTagged goes nowhere \xE2\x80\x94 that handle "
                            "is built fresh each time you ask for it. Check the spelling, or keep the value in your "
                            "own script (or on your own `node`, which does persist).");
    }
  }
  // An ordinary set would find the key missing, call __newindex and arrive here again without end;
  // the raw one stores it straight away.
  lua_pushlstring(L, key.data(), key.size());
  lua_pushvalue(L, v);
  lua_rawset(L, t);
}

// The pending list is copied and its borrow ended before the snapshot is borrowed. No tags in
// either place gives an empty vector, so has_tag needs no special case.
std::vector<std::string> current_tags(const NodeCells& cells, std::uint32_t id) {
  std::optional<std::vector<std::string>> pending;
  if (auto w = cells.tag_writes->borrow(); const auto* list = find_entry(*w, id)) pending = *list;
  return bridge::pending_or_snapshot(std::move(pending), cells.snapshot->borrow()->tags, id).value_or(std::vector<std::string>{});
}

void set_tag_methods(lua_State* L, int methods, const NodeCells& cells) {
  // Callers pass -1 for a table on top of the stack. After the first push, -1 would name the new
  // function instead, so the index is fixed beforehand; the other set functions here do the same.
  methods = absolute_index(L, methods);
  runtime::push_script_function(L, TagRecord{cells}, has_tag);
  lua_setfield(L, methods, "hasTag");
  runtime::push_script_function(L, TagRecord{cells}, add_tag);
  lua_setfield(L, methods, "addTag");
  runtime::push_script_function(L, TagRecord{cells}, remove_tag);
  lua_setfield(L, methods, "removeTag");
}

void set_hierarchy_methods(lua_State* L, int methods, const LookupCells& cells) {
  methods = absolute_index(L, methods);
  runtime::push_script_function(L, HierarchyRecord{cells}, nm_children);
  lua_setfield(L, methods, "children");
  runtime::push_script_function(L, HierarchyRecord{cells}, nm_child);
  // lua_setfield pops what it stores, so a copy is pushed for each name but the last, which takes
  // the original. The three names hold the same function value, and getparent and getParent below
  // share theirs the same way.
  lua_pushvalue(L, -1);
  lua_setfield(L, methods, "child");
  lua_pushvalue(L, -1);
  lua_setfield(L, methods, "getchild");
  lua_setfield(L, methods, "getChild");
  runtime::push_script_function(L, HierarchyRecord{cells}, nm_get_parent);
  lua_pushvalue(L, -1);
  lua_setfield(L, methods, "getparent");
  lua_setfield(L, methods, "getParent");
}

void set_uirect_and_find(lua_State* L, int methods, const LookupCells& cells) {
  methods = absolute_index(L, methods);
  runtime::push_script_function(L, HierarchyRecord{cells}, nm_ui_rect);
  lua_setfield(L, methods, "uiRect");
  runtime::push_script_function(L, HierarchyRecord{cells}, nm_find);
  lua_setfield(L, methods, "find");
}

void set_transform_methods(lua_State* L, int methods, const LookupCells& cells) {
  methods = absolute_index(L, methods);
  runtime::push_script_function(L, TransformRecord{cells}, nm_look_at);
  lua_setfield(L, methods, "lookAt");
  runtime::push_script_function(L, TransformRecord{cells}, nm_turn_towards);
  lua_setfield(L, methods, "turnTowards");
  // The boolean pushed before push_script_function becomes upvalue 2, behind the record at 1,
  // where nm_convert_point reads it to choose its direction. The distance pair below is built the
  // same way.
  for (bool to_local : {false, true}) {
    lua_pushboolean(L, to_local);
    runtime::push_script_function(L, TransformRecord{cells}, nm_convert_point, 1);
    lua_setfield(L, methods, to_local ? "toLocal" : "toWorld");
  }
  runtime::push_script_function(L, TransformRecord{cells}, nm_set_world_pos);
  lua_setfield(L, methods, "setWorldPos");
  struct AxisName {
    const char* name;
    double x, y, z;
  };
  // The components are pushed as x, y, z and so become upvalues 2, 3 and 4, the order
  // nm_world_axis reads. Forward is the negative z axis, the same choice that property_answer
  // makes for `forward`.
  for (const AxisName& a : {AxisName{"worldForward", 0, 0, -1}, AxisName{"worldRight", 1, 0, 0},
                            AxisName{"worldUp", 0, 1, 0}}) {
    lua_pushnumber(L, a.x);
    lua_pushnumber(L, a.y);
    lua_pushnumber(L, a.z);
    runtime::push_script_function(L, TransformRecord{cells}, nm_world_axis, 3);
    lua_setfield(L, methods, a.name);
  }
  for (bool flat : {false, true}) {
    lua_pushboolean(L, flat);
    runtime::push_script_function(L, TransformRecord{cells}, nm_distance, 1);
    lua_setfield(L, methods, flat ? "distanceFlat" : "distanceTo");
  }
  runtime::push_script_function(L, TransformRecord{cells}, nm_move_towards);
  lua_setfield(L, methods, "moveTowards");
}

// Each step pairs the names it provides with a function that installs them. The functions written
// here capture their cell sets by value and hold no reference to `host`, so they can run after
// this function has returned.
std::vector<InstallStep> node_reference_steps(const ScriptHost& host) {
  const NodeCells cells = NodeCells::of(host);
  const LookupCells lookups = LookupCells::of(host);
  InstallStep metatable;
  metatable.names = {{"vexmora_node_mt.__index", "function"},
                     {"vexmora_node_mt.__newindex", "function"},
                     {kNodeMetatable, "metatable"}};
  metatable.run = [cells](lua_State* L) {
    lua_createtable(L, 0, 2);
    // Becomes upvalue 2 of node_index, where indexed_handle_id expects it. node_newindex reads the
    // id through handle_id and needs no such upvalue.
    lua_pushliteral(L, "__id");
    runtime::push_script_function(L, NodeMetaRecord{cells}, node_index, 1);
    lua_setfield(L, -2, "__index");
    runtime::push_script_function(L, NodeMetaRecord{cells}, node_newindex);
    lua_setfield(L, -2, "__newindex");
    lua_setfield(L, LUA_REGISTRYINDEX, kNodeMetatable);
  };
  InstallStep list;
  list.names = {{"vexmora_list_mt.__index", "function"}, {kListMetatable, "metatable"}};
  // list_index works from its arguments alone, so it is pushed as a plain C function without a
  // record, and this step captures nothing.
  list.run = [](lua_State* L) {
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, list_index);
    lua_setfield(L, -2, "__index");
    lua_setfield(L, LUA_REGISTRYINDEX, kListMetatable);
  };
  // The node method table: the methods in their fixed order (those built so
  // far), then stored in the registry.
  InstallStep methods;
  // These names are written by hand beside the calls in `run`, and nothing here derives one from
  // the other: a method added to one of the set functions needs an entry in this list too.
  methods.names = {{"node:children", "method"},
                   {"node:child", "method"},
                   {"node:getchild", "method alias of child"},
                   {"node:getChild", "method alias of child"},
                   {"node:getparent", "method"},
                   {"node:getParent", "method alias of getparent"},
                   {"node:script", "method"},
                   {"node:getscript", "method alias of script"},
                   {"node:getScript", "method alias of script"},
                   {"node:component", "method"},
                   {"node:getcomponent", "method alias of component"},
                   {"node:getComponent", "method alias of component"},
                   {"node:setTint", "method"},
                   {"node:material", "method"},
                   {"node:materials", "method"},
                   {"node:uiRect", "method"},
                   {"node:find", "method"},
                   {"node:setCelestial", "method"},
                   {"node:setMaterial", "method"},
                   {"node:setTerrain", "method"},
                   {"node:setTerrainGen", "method"},
                   {"node:setTilemap", "method"},
                   {"node:setSpriteBatch", "method"},
                   {"node:setSorting", "method"},
                   {"node:setSprite", "method"},
                   {"node:setParallax", "method"},
                   {"node:setCamera2D", "method"},
                   {"node:shake", "method"},
                   {"node:sorting", "method"},
                   {"node:getsorting", "method alias of sorting"},
                   {"node:getSorting", "method alias of sorting"},
                   {"node:setLighting2D", "method"},
                   {"node:setPointLight", "method"},
                   {"node:setTextSpans", "method"},
                   {"node:setGlyphOffsets", "method"},
                   {"node:setCamera", "method"},
                   {"node:tilemap", "method"},
                   {"node:sprite", "method"},
                   {"node:sprites", "method"},
                   {"node:setPrimitive", "method"},
                   {"node:destroy", "method"},
                   {"node:hasTag", "method"},
                   {"node:addTag", "method"},
                   {"node:removeTag", "method"},
                   {"node:animator", "method"},
                   {"vexmora_anim_mt", "metatable"},
                   {"node:particles", "method"},
                   {"node:setShaderParam", "method"},
                   {"node:setShaderTexture", "method"},
                   {"node:setScreenShader", "method"},
                   {"vexmora_vfx_mt", "metatable"},
                   {"node:lookAt", "method"},
                   {"node:turnTowards", "method"},
                   {"node:toWorld", "method"},
                   {"node:toLocal", "method"},
                   {"node:setWorldPos", "method"},
                   {"node:worldForward", "method"},
                   {"node:worldRight", "method"},
                   {"node:worldUp", "method"},
                   {"node:distanceTo", "method"},
                   {"node:distanceFlat", "method"},
                   {"node:moveTowards", "method"},
                   {"node:bonePos", "method"},
                   {"node:boneRot", "method"},
                   {"node:bones", "method"},
                   {kNodeMethods, "registry"}};
  // The handle methods come just before the metatable that serves them.
  for (auto [metatable, listed] : {std::pair{"vexmora_anim_mt", animator_method_names()},
                                   std::pair{"vexmora_vfx_mt", vfx_method_names()}}) {
    // The position is searched afresh for each metatable, because inserting into the vector
    // invalidates earlier iterators. The names go in front of the entry found, in the order they
    // are listed.
    const auto at = std::find(methods.names.begin(), methods.names.end(), InstalledName{metatable, "metatable"});
    methods.names.insert(at, listed.begin(), listed.end());
  }
  const ComponentCells components = ComponentCells::of(host);
  const ConstructionCells construction = ConstructionCells::of(host);
  const AnimCells anim = AnimCells::of(host);
  const VfxCells vfx = VfxCells::of(host);
  methods.run = [cells, lookups, components, construction, anim, vfx, destroys = host.destroy_requests](lua_State* L) {
    // The table stays on top of the stack while the calls below pass -1, so each of them has to
    // leave the stack as it found it. push_node_destroy_method leaves its function on top, which
    // puts the table at -2 for the next line. The final lua_setfield moves the table into the
    // registry and empties the stack again.
    lua_createtable(L, 0, 64);
    set_hierarchy_methods(L, -1, lookups);
    set_script_methods(L, -1, lookups);
    set_component_methods(L, -1, components);
    set_tint_method(L, -1, construction);
    set_material_methods(L, -1, components);
    set_uirect_and_find(L, -1, lookups);
    set_construction_methods(L, -1, construction);
    push_node_destroy_method(L, destroys);
    lua_setfield(L, -2, "destroy");
    set_tag_methods(L, -1, cells);
    set_animator_method(L, -1, anim);
    set_vfx_methods(L, -1, vfx);
    set_transform_methods(L, -1, lookups);
    set_bone_read_methods(L, -1, anim);
    lua_setfield(L, LUA_REGISTRYINDEX, kNodeMethods);
  };
  InstallStep proxies;
  proxies.names = {{"vexmora_script_mt.__index", "function"},
                   {"vexmora_script_mt.__newindex", "function"},
                   {kScriptMetatable, "metatable"}};
  proxies.run = [lookups](lua_State* L) { install_script_metatable(L, lookups); };
  InstallStep globals;
  globals.names = {{"find", "function"},        {"EMPTY_TILE", "value"},       {"noderef", "function"},
                   {"scriptref", "function"},   {"componentref", "function"},  {"moveTowards", "function"},
                   {"findAll", "function"},     {"findScript", "function"},    {"findScriptInScene", "function"},
                   {"findScripts", "function"}, {"findTagged", "function"}};
  globals.run = [lookups](lua_State* L) { install_lookup_globals(L, lookups); };
  // The find functions, list_table and push_method_or_nil look up metatables and methods in the
  // registry when a script calls them, not while these steps run, so they pick up whatever the
  // registry holds at that moment.
  return {metatable, component_metatable_step(host), sprite_metatable_step(host), list, methods, proxies, globals};
}

}  // namespace vexmora_script::node
