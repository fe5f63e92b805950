#pragma once
// The host cells every physics query of the scripts reads: the lent static
// colliders, the body records, the floating origin, the project's layer
// names and the running script (whose own body the queries pass through).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_script/host.hpp"
#include "vexmora_script/shape_api.hpp"

namespace vexmora_script::world_args {

struct QueryCells {
  Shared<std::vector<vexmora_physics::StaticCollider>> statics;
  Shared<std::vector<vexmora_physics::ColliderRecord>> bodies;
  Shared<vexmora_core::math::DVec3> origin;
  Shared<std::vector<std::string>> layers;
  Shared<CurrentScript> current;
};

inline QueryCells query_cells(const ScriptHost& host) {
  return {host.static_colliders, host.collider_snapshot, host.floating_origin, host.project_layers,
          host.current_script};
}

/// The node of the running script, when a node's script is running.
inline std::optional<std::uint32_t> running_node(const QueryCells& c) {
  auto cur = c.current->borrow();
  if (cur->kind) return cur->entity;
  return std::nullopt;
}

/// The filter of `overlapSphere`'s options at `index` (`ignore`, `layers`),
/// ignoring the running script's node.
inline vexmora_core::Result<QueryFilter> parse_shape_filter(lua_State* L, const QueryCells& c, std::string_view call,
                                                            int index) {
  const std::vector<std::string> layers = *c.layers->borrow();
  return parse_query_filter(L, call, index, running_node(c), layers, false);
}

/// The same for the casts, which also read `ignoreStart`.
inline vexmora_core::Result<QueryFilter> parse_cast_filter(lua_State* L, const QueryCells& c, std::string_view call,
                                                           int index) {
  const std::vector<std::string> layers = *c.layers->borrow();
  return parse_query_filter(L, call, index, running_node(c), layers, true);
}

}  // namespace vexmora_script::world_args
