#pragma once
// What the id-only handles (animator, effect) share: making a handle, and
// reading their string and number arguments the way every script function
// converts them (a number reads as its text, a numeric string as its number).
#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <lua.h>
}

#include "vexmora_script/args.hpp"

namespace vexmora_script::node {

/// Pushes a new table whose `__id` is `id`, with the registry's metatable
/// under `metatable`.
inline void push_id_handle(lua_State* L, std::uint32_t id, const char* metatable) {
  lua_createtable(L, 0, 1);
  lua_pushnumber(L, static_cast<lua_Number>(id));
  lua_setfield(L, -2, "__id");
  lua_getfield(L, LUA_REGISTRYINDEX, metatable);
  lua_setmetatable(L, -2);
}

inline std::string text_arg(lua_State* L, int i, const char* function) {
  const int t = lua_type(L, i);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) argument_error(L, i, function, "string");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, i, &n);
  return std::string(s, n);
}

inline std::optional<std::string> opt_text_arg(lua_State* L, int i, const char* function) {
  if (lua_isnoneornil(L, i)) return std::nullopt;
  return text_arg(L, i, function);
}

inline double number_arg(lua_State* L, int i, const char* function) {
  int is_number = 0;
  const double d = lua_tonumberx(L, i, &is_number);
  if (!is_number) argument_error(L, i, function, "number");
  return d;
}

inline std::optional<double> opt_number_arg(lua_State* L, int i, const char* function) {
  if (lua_isnoneornil(L, i)) return std::nullopt;
  return number_arg(L, i, function);
}

/// A stack index that stays put while values are pushed.
inline int fixed_slot(lua_State* L, int index) {
  return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

}  // namespace vexmora_script::node
