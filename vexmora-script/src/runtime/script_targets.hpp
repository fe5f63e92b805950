#pragma once
// The script instances an outside event reaches, gathered before any of
// them runs: no host table stays borrowed while a script is called, so the
// handlers may load or destroy scripts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <string_view>

extern "C" {
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "vexmora_script/host.hpp"

namespace vexmora_script::detail {

struct ScriptTarget {
  std::uint32_t node = 0;
  std::string kind;
  int env = -2;  ///< registry reference of the instance's environment
};

/// The instances of `node`, or of every node when none is given, in the
/// environment table's order.
inline std::vector<ScriptTarget> script_targets(ScriptHost& host, std::optional<std::uint32_t> node) {
  std::vector<ScriptTarget> out;
  auto envs = host.environments->borrow();
  for (const auto& [key, env] : *envs)
    if (!node || key.first == *node) out.push_back({key.first, key.second, env});
  return out;
}

/// Pushes the function the environment `env` holds itself (raw reads, no
/// globals) under `field`, or under `field` of its table `table` when one is
/// named. True with that function on top; false with the stack as it was.
inline bool push_own_function(lua_State* L, int env, std::string_view field,
                              std::optional<std::string_view> table = std::nullopt) {
  const int top = lua_gettop(L);
  vx_luau::push_ref(L, env);
  if (table) {
    if (!lua_istable(L, -1)) return lua_settop(L, top), false;
    lua_pushlstring(L, table->data(), table->size());
    lua_rawget(L, -2);
  }
  if (!lua_istable(L, -1)) return lua_settop(L, top), false;
  lua_pushlstring(L, field.data(), field.size());
  lua_rawget(L, -2);
  if (!lua_isfunction(L, -1)) return lua_settop(L, top), false;
  lua_replace(L, top + 1);
  lua_settop(L, top + 1);
  return true;
}

}  // namespace vexmora_script::detail
