/*
 * Gives scripts the shape queries overlapSphere, spherecast and capsulecast, and builds the tables
 * their hits come back as. A query reads its Lua arguments, turns the trailing one into an ignore
 * list and a layer mask, and shifts the world-space point into the frame of the floating origin.
 * It then searches the shared collider lists under a short borrow and adds the origin back when a
 * hit becomes a table. Hit tables share a metatable kept in the registry, whose `__index` works
 * out the surface material when a script asks for it.
 */
#include "vexmora_script/shape_api.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "world/query_args.hpp"
#include "world/query_cells.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
namespace phys = vexmora_physics;

// Bit i of the mask stands for the layer at position i of `layers`. With layers {"ground",
// "water", "props"}, the names {"ground", "props"} give 1 | 4 = 5. One unknown name fails the
// whole call. Empty `names` give mask 0, so the caller has to settle beforehand what an empty list
// means.
vexmora_core::Result<std::uint32_t> layer_mask_of(std::string_view call, std::span<const std::string> names,
                                                  std::span<const std::string> layers) {
  std::uint32_t mask = 0;
  for (const std::string& name : names) {
    const auto it = std::find(layers.begin(), layers.end(), name);
    if (it == layers.end()) {
      std::string list;
      for (const std::string& l : layers) list += (list.empty() ? "" : ", ") + l;
      return vexmora_core::fail(std::string(call) + ": no layer named '" + name + "' (project layers: " + list + ")");
    }
    // The wrap keeps the shift below the width of the mask, so position 33 shares bit 1 with
    // position 1.
    mask |= 1u << (static_cast<std::uint32_t>(it - layers.begin()) % 32u);
  }
  return mask;
}

// Has three outcomes: a list of names, an empty optional when the value is neither a string nor a
// table, or a failure for a list entry of another type. The stack is left as it was found. A
// relative `index` such as -1 works because each round pops its entry before the next read.
vexmora_core::Result<std::optional<std::vector<std::string>>> read_layer_names(lua_State* L, int index,
                                                                               std::string_view call) {
  auto text_at = [L](int i) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, i, &n);
    return online::script_text(std::string_view(s, n));
  };
  if (lua_type(L, index) == LUA_TSTRING) return std::vector<std::string>{text_at(index)};
  if (!lua_istable(L, index)) return std::nullopt;
  std::vector<std::string> names;
  lua_checkstack(L, 2);
  // The list ends at its first nil, so {"a", nil, "b"} yields just "a". Reads are raw and run no
  // metamethod of the script's table.
  for (int i = 1;; ++i) {
    lua_rawgeti(L, index, i);
    const int t = lua_type(L, -1);
    if (t == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    // The type is tested strictly because lua_tolstring would also accept a number and turn it
    // into text.
    if (t != LUA_TSTRING) {
      lua_pop(L, 1);
      return vexmora_core::fail(std::string(call) + ": `layers` is a layer name or a list of them");
    }
    names.push_back(text_at(-1));
    lua_pop(L, 1);
  }
  return names;
}

namespace shape_api_detail {

// With five values on the stack, -1 becomes 5. Positive indices and pseudo-indices, which lie at
// or below LUA_REGISTRYINDEX, pass through unchanged.
int absolute_index(lua_State* L, int index) {
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

using world_args::entity_from_number;
using world_args::node_id_field;

}  // namespace shape_api_detail

// The argument may be absent, an entity number, a node handle or an options table, told apart in
// that order. The running node, when there is one, goes on the ignore list first, whichever form
// follows.
vexmora_core::Result<QueryFilter> parse_query_filter(lua_State* L, std::string_view call, int index,
                                                     std::optional<std::uint32_t> running,
                                                     std::span<const std::string> layers, bool with_ignore_start) {
  namespace d = shape_api_detail;
  // An absolute slot keeps naming the argument while values are pushed above it.
  index = d::absolute_index(L, index);
  QueryFilter filter;
  if (running) filter.ignore.push_back(*running);
  const int type = lua_type(L, index);
  if (type == LUA_TNONE || type == LUA_TNIL) return filter;
  if (type == LUA_TNUMBER) {
    filter.ignore.push_back(d::entity_from_number(lua_tonumber(L, index)));
    return filter;
  }
  if (type != LUA_TTABLE) return filter;  // a string, a boolean or a function selects nothing more
  // This comes before the key check because a node handle is a table too, and its fields would
  // otherwise be judged as options.
  if (auto id = d::node_id_field(L, index)) {
    filter.ignore.push_back(*id);
    return filter;
  }
  static constexpr std::string_view kRayNames[] = {"ignore", "layers"};
  static constexpr std::string_view kCastNames[] = {"ignore", "layers", "ignoreStart"};
  // `ignoreStart` is an accepted key under the same flag that lets it be read further down.
  const std::span<const std::string_view> names =
      with_ignore_start ? std::span<const std::string_view>(kCastNames) : std::span<const std::string_view>(kRayNames);
  if (auto error = check_option_keys(L, index, call, names)) return vexmora_core::fail(std::move(*error));

  lua_checkstack(L, 2);
  lua_getfield(L, index, "ignore");
  // A value that yields no node id adds nothing to the list and raises no error.
  if (auto id = d::node_id_field(L, -1)) filter.ignore.push_back(*id);
  lua_pop(L, 1);

  lua_getfield(L, index, "layers");
  auto layer_names = read_layer_names(L, -1, call);
  lua_pop(L, 1);
  if (!layer_names) return vexmora_core::fail(std::move(layer_names.error().message));
  // A missing or empty `layers` leaves the filter's default mask in place. Sent through
  // layer_mask_of, an empty list would become mask 0 instead.
  if (*layer_names && !(*layer_names)->empty()) {
    auto mask = layer_mask_of(call, **layer_names, layers);
    if (!mask) return vexmora_core::fail(std::move(mask.error().message));
    filter.layer_mask = *mask;
  }

  if (with_ignore_start) {
    auto start = opt_bool(L, index, call, "ignoreStart");
    if (!start) return vexmora_core::fail(std::move(start.error().message));
    filter.ignore_start = start->value_or(false);
  }
  return filter;
}

// Leaves one table on the stack on success. When the node handle fails, the half-filled table is
// popped, so the caller has just the Status to deal with.
vexmora_core::Status hit_to_lua(lua_State* L, const phys::SceneHit& hit, const DVec3& origin) {
  lua_checkstack(L, 4);
  lua_createtable(L, 0, 8);
  auto number = [L](const char* key, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, key);
  };
  // The coordinates are widened before the origin is added, so the sum is done in double precision
  // and the script receives world coordinates.
  number("x", static_cast<double>(hit.point.x) + origin.x);
  number("y", static_cast<double>(hit.point.y) + origin.y);
  number("z", static_cast<double>(hit.point.z) + origin.z);
  number("nx", hit.normal.x);
  number("ny", hit.normal.y);
  number("nz", hit.normal.z);
  number("distance", hit.distance);
  // A hit without an owner gets no `node` field.
  if (hit.owner) {
    if (auto made = make_node_handle(L, *hit.owner); !made) {
      lua_pop(L, 1);
      return made;
    }
    lua_setfield(L, -2, "node");
  }
  // If the registry holds no metatable, the hit still goes out as a plain table. Both branches
  // take the fetched value off the stack, leaving the hit on top.
  lua_getfield(L, LUA_REGISTRYINDEX, kHitMetatable);
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
  return {};
}

// Expects a table and accepts two layouts: flat numbers, where {1,2,3,4,5,6} is two points, or a
// list of vec3 values. An empty table gives an empty list.
vexmora_core::Result<std::vector<DVec3>> read_point_list(lua_State* L, int index, std::string_view name) {
  index = shape_api_detail::absolute_index(L, index);
  const auto n = static_cast<int>(lua_objlen(L, index));
  std::vector<DVec3> points;
  if (n == 0) return points;
  lua_checkstack(L, 4);
  lua_rawgeti(L, index, 1);
  // The first element alone decides the layout, and it must be a real number to mean flat. Later
  // elements of a flat list may also be numeric strings, since they are tested with lua_isnumber.
  const bool flat = lua_type(L, -1) == LUA_TNUMBER;
  lua_pop(L, 1);
  if (flat) {
    // Seven numbers are refused outright; otherwise the division below would silently drop the
    // last one.
    if (n % 3 != 0)
      return vexmora_core::fail("raycastMany: a flat `" + std::string(name) +
                                "` list is x,y,z triples, but this one has " + std::to_string(n) + " numbers");
    points.reserve(static_cast<std::size_t>(n / 3));
    for (int k = 0; k < n / 3; ++k) {
      double c[3];
      for (int j = 0; j < 3; ++j) {
        // Lua lists start at 1, so the z of the second point (k = 1, j = 2) is element 6.
        lua_rawgeti(L, index, 3 * k + j + 1);
        const bool ok = lua_isnumber(L, -1) != 0;
        c[j] = lua_tonumber(L, -1);
        lua_pop(L, 1);
        if (!ok)
          return vexmora_core::fail("raycastMany: `" + std::string(name) + "[" + std::to_string(3 * k + j + 1) +
                                    "]` is not a number");
      }
      points.emplace_back(c[0], c[1], c[2]);
    }
    return points;
  }
  points.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, index, i);
    const std::optional<DVec3> p = vec3_from_lua(L, -1);
    lua_pop(L, 1);
    if (!p)
      return vexmora_core::fail("raycastMany: `" + std::string(name) + "[" + std::to_string(i) +
                                "]` is not a vec3 or {x,y,z}");
    points.push_back(*p);
  }
  return points;
}

namespace shape_api_detail {

using ShapeCells = world_args::QueryCells;
using world_args::parse_cast_filter;
using world_args::parse_shape_filter;
using world_args::running_node;

ShapeCells& shape_cells(lua_State* L) { return runtime::record_of<ShapeCells>(L); }

// Subtracts in double and narrows afterwards. For a point at 10000000.25 and an origin at 10000000
// this gives exactly 0.25, whereas a float could not hold the first number.
Vec3 relative(const DVec3& p, const DVec3& origin) { return Vec3(p - origin); }

// Pushes the hit, or nil; -1 with the error pushed when the handle fails.
int push_optional_hit(lua_State* L, const std::optional<phys::SceneHit>& hit, const DVec3& origin) {
  if (!hit) {
    lua_pushnil(L);
    return 1;
  }
  if (auto made = hit_to_lua(L, *hit, origin); !made) {
    lua_pushlstring(L, made.error().message.data(), made.error().message.size());
    return -1;
  }
  return 1;
}

using world_args::raise_text;

// The ordering key of a 32-bit float's total order (-NaN < -inf < ... < inf
// < NaN): its bits, the negative ones turned round.
std::int32_t total_order_key(float f) {
  // Negative floats grow as integers when their magnitude grows, so unflipped bits would put -2
  // above -1. Flipping all but the sign bit reverses that: -0.0 has the bits 0x80000000 and
  // becomes -1, just below the 0 of +0.0.
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

// Returns a list in any successful case, an empty one when nothing overlaps.
int overlap_sphere_body(lua_State* L) {
  ShapeCells& c = shape_cells(L);
  const std::optional<DVec3> centre = vec3_from_lua(L, 1);
  if (!centre) return raise_text(L, "overlapSphere(center, radius [, opts]) — center is a vec3 (or a node)");
  if (lua_type(L, 2) != LUA_TNUMBER) return raise_text(L, "overlapSphere(center, radius [, opts]) — radius is a number");
  const auto radius = static_cast<float>(lua_tonumber(L, 2));
  auto filter = parse_shape_filter(L, c, "overlapSphere", 3);
  if (!filter) return raise_text(L, filter.error().message);
  // Copied once, so the same origin is used to shift the centre in and the hits back out.
  const DVec3 origin = *c.origin->borrow();
  std::vector<phys::SceneHit> hits;
  {
    // The borrows end with this block, before tables are built, because those Lua calls can raise
    // an error.
    const Vec3 at = relative(*centre, origin);
    auto statics = c.statics->borrow();
    // Static colliders are filtered by layer alone; the ignore list goes to the body search.
    hits = phys::overlap_colliders(*statics, at, radius, filter->layer_mask);
    auto bodies = c.bodies->borrow();
    for (phys::SceneHit& h : phys::overlap_bodies(*bodies, at, radius, filter->ignore, filter->layer_mask))
      hits.push_back(h);
  }
  // Puts the largest `distance` first: 0.5, 2, 1 becomes 2, 1, 0.5. Comparing keys keeps the
  // ordering valid even when a distance is NaN, which a plain float comparison would not. Ties
  // keep static hits ahead of bodies.
  std::stable_sort(hits.begin(), hits.end(), [](const phys::SceneHit& a, const phys::SceneHit& b) {
    return total_order_key(a.distance) > total_order_key(b.distance);
  });
  lua_createtable(L, static_cast<int>(hits.size()), 0);
  int i = 0;
  for (const phys::SceneHit& h : hits) {
    if (auto made = hit_to_lua(L, h, origin); !made) return raise_text(L, made.error().message);
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

// Radius and max must be real numbers; a numeric string is refused by the type test.
int spherecast_body(lua_State* L) {
  ShapeCells& c = shape_cells(L);
  const std::optional<DVec3> from = vec3_from_lua(L, 1);
  const std::optional<DVec3> dir = vec3_from_lua(L, 2);
  if (!from || !dir || lua_type(L, 3) != LUA_TNUMBER || lua_type(L, 4) != LUA_TNUMBER)
    return raise_text(L,
                      "spherecast(origin, dir, radius, max [, opts]) — origin and dir are vec3s (or a node), radius "
                      "and max are numbers");
  const auto radius = static_cast<float>(lua_tonumber(L, 3));
  const auto max = static_cast<float>(lua_tonumber(L, 4));
  auto filter = parse_cast_filter(L, c, "spherecast", 5);
  if (!filter) return raise_text(L, filter.error().message);
  const DVec3 origin = *c.origin->borrow();
  std::optional<phys::SceneHit> hit;
  {
    auto statics = c.statics->borrow();
    auto bodies = c.bodies->borrow();
    // Only the start point is shifted by the origin. The direction is not a position, so it is
    // merely narrowed, with its length left as the script gave it.
    hit = phys::spherecast_world(*statics, *bodies, relative(*from, origin), Vec3(*dir), radius, max,
                                 filter->ignore, filter->layer_mask, filter->ignore_start);
  }
  return push_optional_hit(L, hit, origin);
}

int capsulecast_body(lua_State* L) {
  ShapeCells& c = shape_cells(L);
  const std::optional<DVec3> from = vec3_from_lua(L, 1);
  const std::optional<DVec3> dir = vec3_from_lua(L, 2);
  if (!from || !dir || lua_type(L, 3) != LUA_TNUMBER || lua_type(L, 4) != LUA_TNUMBER ||
      lua_type(L, 5) != LUA_TNUMBER)
    return raise_text(L, "capsulecast(origin, dir, radius, halfHeight, max [, opts])");
  const auto radius = static_cast<float>(lua_tonumber(L, 3));
  const auto half_height = static_cast<float>(lua_tonumber(L, 4));
  const auto max = static_cast<float>(lua_tonumber(L, 5));
  auto filter = parse_cast_filter(L, c, "capsulecast", 6);
  if (!filter) return raise_text(L, filter.error().message);
  const DVec3 origin = *c.origin->borrow();
  std::optional<phys::SceneHit> hit;
  {
    auto statics = c.statics->borrow();
    auto bodies = c.bodies->borrow();
    // A capsule cast from a character follows the character's own up.
    Vec3 axis(0.0f, 1.0f, 0.0f);
    // With no running node, or with one that has no record among the bodies, the axis stays at +Y.
    if (const auto running = running_node(c)) {
      for (const phys::ColliderRecord& body : *bodies)
        if (body.entity == *running) {
          axis = body.up;
          break;
        }
    }
    hit = phys::capsulecast_world(*statics, *bodies, relative(*from, origin), Vec3(*dir), radius, half_height, axis,
                                  max, filter->ignore, filter->layer_mask, filter->ignore_start);
  }
  return push_optional_hit(L, hit, origin);
}

using world_args::raising;

// Holds shared cells, not values, so a lookup sees the colliders and origin of the moment
// `material` is read.
struct MaterialCells {
  Shared<std::vector<phys::StaticCollider>> statics;
  Shared<DVec3> origin;
};

// `__index` of the hit metatable: only `material`, looked up at the moment it
// is read from the table's own node and point.
int hit_index_fn(lua_State* L) {
  std::size_t n = 0;
  const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &n) : nullptr;
  if (!key || std::string_view(key, n) != "material" || !lua_istable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  // On a hit without `node` this read comes back into this same function through `__index`. The
  // key is then "node", which the check above answers with nil, so it goes no deeper.
  lua_getfield(L, 1, "node");
  const std::optional<std::uint32_t> id = node_id_field(L, -1);
  lua_pop(L, 1);
  double p[3] = {0.0, 0.0, 0.0};
  bool have = id.has_value();
  const char* names[3] = {"x", "y", "z"};
  for (int k = 0; k < 3 && have; ++k) {
    lua_pushstring(L, names[k]);
    // A raw read gives nil for a missing coordinate without calling `__index` again, and the loop
    // stops there.
    lua_rawget(L, 1);
    have = lua_type(L, -1) == LUA_TNUMBER;
    p[k] = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  if (!have) {
    lua_pushnil(L);
    return 1;
  }
  MaterialCells& c = runtime::record_of<MaterialCells>(L);
  // The table stores world coordinates, so the current origin is subtracted, which may differ from
  // the one at query time.
  const Vec3 at = relative(DVec3(p[0], p[1], p[2]), *c.origin->borrow());
  // The name is copied out so that the borrow has ended before anything is pushed to Lua.
  std::optional<std::string> name;
  {
    auto statics = c.statics->borrow();
    for (const phys::StaticCollider& collider : *statics) {
      // One node can own several colliders, so the search goes on until one of them reports a
      // surface at the point.
      if (!collider.owner || *collider.owner != *id || !collider.shape) continue;
      if (auto found = collider.shape->surface_at(at - collider.position)) {
        name = std::string(*found);
        break;
      }
    }
  }
  if (name)
    lua_pushlstring(L, name->data(), name->size());
  else
    lua_pushnil(L);
  return 1;
}

}  // namespace shape_api_detail

// The results of the steps are not looked at, so one that reports failure does not hold back the
// next.
void install_shape_queries(ScriptHost& host, const InstallOptions& options) {
  namespace d = shape_api_detail;
  const d::MaterialCells material{host.static_colliders, host.floating_origin};
  run_silent_step(host, options,
                  InstallStep{{{kHitMetatable, "metatable"}}, [material](lua_State* L) {
                                lua_createtable(L, 0, 1);
                                runtime::push_script_function(L, material, d::hit_index_fn);
                                lua_setfield(L, -2, "__index");
                                lua_setfield(L, LUA_REGISTRYINDEX, kHitMetatable);
                              }});
  const d::ShapeCells cells = world_args::query_cells(host);
  auto global = [&](const char* name, lua_CFunction fn) {
    // The step runs after this lambda has returned, so it must capture `name` and `fn` by value;
    // references to them would dangle.
    return InstallStep{{{name, "function"}}, [cells, name, fn](lua_State* L) {
                         runtime::push_script_function(L, cells, fn);
                         lua_setglobal(L, name);
                       }};
  };
  run_silent_step(host, options, global("overlapSphere", d::raising<d::overlap_sphere_body>));
  run_silent_step(host, options, global("spherecast", d::raising<d::spherecast_body>));
  run_silent_step(host, options, global("capsulecast", d::raising<d::capsulecast_body>));
}

}  // namespace vexmora_script
