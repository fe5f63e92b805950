// Reading node handles: the `__index` of the node metatable. A handle holds
// only its node's entity index; every property it answers is looked up
// again in the host's snapshot, so a handle never goes stale.
#include "node/node_api.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"

namespace vexmora_script::node {

namespace {

struct NodeIndexRecord {
  Shared<NodeSnapshot> snapshot;
};

// The raw `__id` of the table at `t` as an entity index; a missing id, a
// fraction, a negative or too large number, or another kind is an error.
std::uint32_t raw_node_id(lua_State* L, int t) {
  lua_pushliteral(L, "__id");
  lua_rawget(L, t);
  const int type = lua_type(L, -1);
  std::optional<std::uint32_t> id;
  if (type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, -1))) {
    const double d = lua_tonumber(L, -1);
    if (d >= 0.0 && d <= 4294967295.0 && d == std::trunc(d)) id = static_cast<std::uint32_t>(d);
  }
  if (!id) {
    const char* found = lua_typename(L, type);  // a static text
    lua_pop(L, 1);
    luaL_error(L, "error converting Lua %s to an unsigned 32-bit integer (the node handle's __id)", found);
  }
  lua_pop(L, 1);
  return *id;
}

int node_index(lua_State* L) {
  auto& rec = runtime::record_of<NodeIndexRecord>(L);
  if (!lua_istable(L, 1)) argument_error(L, 1, "__index", "table");
  const int key_type = lua_type(L, 2);
  if (key_type != LUA_TSTRING && key_type != LUA_TNUMBER) argument_error(L, 2, "__index", "string");
  const std::uint32_t id = raw_node_id(L, 1);
  std::size_t n = 0;
  const char* s = lua_tolstring(L, 2, &n);  // a number key reads as its decimal text
  const std::string_view key(s, n);
  if (key == "name") {
    std::optional<std::string> name;
    {
      auto snap = rec.snapshot->borrow();
      if (auto it = snap->names.find(id); it != snap->names.end()) name = it->second;
    }
    if (!name) return 0;
    lua_pushlstring(L, name->data(), name->size());
    return 1;
  }
  // The node's other properties and methods are not answered yet: they read
  // as nil, as on a table without the metatable.
  return 0;
}

}  // namespace

std::vector<InstallStep> node_reference_steps(const Shared<NodeSnapshot>& snapshot) {
  InstallStep step;
  step.names = {{"vexmora_node_mt.__index", "function"}, {kNodeMetatable, "metatable"}};
  step.run = [snapshot](lua_State* L) {
    lua_createtable(L, 0, 2);
    runtime::push_script_function(L, NodeIndexRecord{snapshot}, node_index);
    lua_setfield(L, -2, "__index");
    lua_setfield(L, LUA_REGISTRYINDEX, kNodeMetatable);
  };
  return {step};
}

}  // namespace vexmora_script::node
