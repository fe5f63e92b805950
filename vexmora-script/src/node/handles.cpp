// Node and script handles, and the transform lookups that read them.
#include <cmath>

extern "C" {
#include <lua.h>
}

#include "vexmora_script/api.hpp"

namespace vexmora_script {

namespace {

// `kind` is read only when `script` is true; node handles leave it empty. It is a view, so its
// text must last until push_handle returns.
struct HandleArgs {
  std::uint32_t index;
  std::string_view kind;
  bool script;
};

int handle_thunk(lua_State* L) {
  auto* args = static_cast<const HandleArgs*>(lua_touserdata(L, 1));
  lua_createtable(L, 0, args->script ? 2 : 1);
  lua_pushnumber(L, static_cast<lua_Number>(args->index));
  lua_setfield(L, -2, "__id");
  if (args->script) {
    lua_pushlstring(L, args->kind.data(), args->kind.size());
    lua_setfield(L, -2, "__script");
  }
  lua_getfield(L, LUA_REGISTRYINDEX, args->script ? kScriptMetatable : kNodeMetatable);
  if (lua_istable(L, -1)) {
    lua_setmetatable(L, -2);
  } else {
    lua_pop(L, 1);
  }
  return 1;
}

// Leaves one handle on the stack on success, or nothing plus the error text on failure. The
// protected call keeps an allocation error from jumping through the C++ caller.
vexmora_core::Status push_handle(lua_State* L, const HandleArgs& args) {
  lua_pushcfunction(L, handle_thunk);
  lua_pushlightuserdata(L, const_cast<HandleArgs*>(&args));
  if (lua_pcall(L, 1, 1, 0) != 0) {
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "not enough memory";
    lua_pop(L, 1);
    return vexmora_core::fail(std::move(msg));
  }
  return {};
}

}  // namespace

vexmora_core::Status make_node_handle(lua_State* L, std::uint32_t index) {
  return push_handle(L, HandleArgs{index, {}, false});
}

vexmora_core::Status make_script_handle(lua_State* L, std::uint32_t index, std::string_view kind) {
  return push_handle(L, HandleArgs{index, kind, true});
}

// Starts from the node's own transform and composes each ancestor on the outside, stopping at the
// first parent that is missing or has no transform. A node without a transform starts from
// identity.
Transform entity_world_transform(const NodeSnapshot& snap, std::uint32_t index) {
  auto own = snap.node_transforms.find(index);
  Transform result = own == snap.node_transforms.end() ? Transform::identity() : own->second;
  if (snap.node_transforms.empty() || snap.parents.empty()) return result;
  std::uint32_t current = index;
  // The cap ends the walk even if the parent links form a loop; ancestors beyond 64 levels are not
  // applied.
  for (int depth = 0; depth < 64; ++depth) {
    auto parent = snap.parents.find(current);
    if (parent == snap.parents.end()) break;
    auto pt = snap.node_transforms.find(parent->second);
    if (pt == snap.node_transforms.end()) break;
    result = vexmora_core::ecs::compose_transform(pt->second, result);
    current = parent->second;
  }
  return result;
}

// The handle's own x, y and z replace the snapshot's local position, while the rest of the local
// transform still comes from the snapshot.
Transform node_world_transform(lua_State* L, const NodeSnapshot& snap, int table_index, std::uint32_t index) {
  auto parent = snap.parents.find(index);
  Transform outer = parent == snap.parents.end() ? Transform::identity() : entity_world_transform(snap, parent->second);
  auto own = snap.node_transforms.find(index);
  Transform local = own == snap.node_transforms.end() ? Transform::identity() : own->second;
  if (table_index < 0 && table_index > LUA_REGISTRYINDEX) table_index = lua_gettop(L) + table_index + 1;
  double xyz[3];
  bool all = lua_istable(L, table_index);
  const char* names[3] = {"x", "y", "z"};
  for (int k = 0; all && k < 3; ++k) {
    lua_pushstring(L, names[k]);
    lua_rawget(L, table_index);
    // All three must be real numbers: with x = 1, y = 2 and z = "3" the check fails at z and the
    // snapshot's position is kept whole.
    all = lua_type(L, -1) == LUA_TNUMBER;
    if (all) xyz[k] = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  if (all) local.position = {xyz[0], xyz[1], xyz[2]};
  return vexmora_core::ecs::compose_transform(outer, local);
}

}  // namespace vexmora_script
