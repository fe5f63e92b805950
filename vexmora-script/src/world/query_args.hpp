#pragma once
// What the shape, water, decal and assembly tables share: entity indices
// from script numbers, the `__id` of node handles, and raising a body's error
// only once the body has returned (so nothing of C++ is left half alive when
// the script error unwinds).
#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <lua.h>
}

namespace vexmora_script::world_args {

/// An entity index from a script number: clamped to the unsigned 32-bit
/// range and truncated (NaN gives 0).
inline std::uint32_t entity_from_number(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 0xffffffffu;
  return static_cast<std::uint32_t>(v);
}

/// The `__id` of the table at `index` as an entity index, when it is a
/// number.
inline std::optional<std::uint32_t> node_id_field(lua_State* L, int index) {
  if (!lua_istable(L, index)) return std::nullopt;
  lua_getfield(L, index, "__id");
  std::optional<std::uint32_t> id;
  if (lua_type(L, -1) == LUA_TNUMBER) id = entity_from_number(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return id;
}

/// Pushes `text` for `raising` to raise; -1.
inline int raise_text(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  return -1;
}

/// A script function around `Body`, which answers its result count or -1
/// with the error text pushed.
template <int (*Body)(lua_State*)>
int raising(lua_State* L) {
  const int pushed = Body(L);
  return pushed < 0 ? lua_error(L) : pushed;
}

}  // namespace vexmora_script::world_args
