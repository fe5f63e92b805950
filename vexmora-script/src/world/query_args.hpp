#pragma once
// Argument readers that the shape, water and assembly tables share: entity
// indices from script numbers and the `__id` of node handles.
#include <cstdint>
#include <optional>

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

}  // namespace vexmora_script::world_args
