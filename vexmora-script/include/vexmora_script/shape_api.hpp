#pragma once
// Shape queries of the physics world from scripts: `overlapSphere`,
// `spherecast` and `capsulecast`, the one hit table every query answers with
// (and its registry metatable, which looks a hit's `material` up when it is
// read), and the option and point-list readers the ray queries share.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vexmora_core/math.hpp>
#include <vexmora_core/result.hpp>
#include <vexmora_physics/queries.hpp>

struct lua_State;

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// Registry name of the hit tables' metatable.
inline constexpr const char* kHitMetatable = "vexmora_hit_mt";

/// Which nodes a query passes through and which project layers it sees.
struct QueryFilter {
  /// Entity indices whose bodies are passed through; static colliders are
  /// filtered by the layer mask alone.
  std::vector<std::uint32_t> ignore;
  /// Bit i admits project layer i (its position modulo 32).
  std::uint32_t layer_mask = 0xffffffffu;
  /// Casts only: what the sphere touches at its start does not stop it.
  bool ignore_start = false;
};

/// The layer mask of `names` in the project's `layers` (exact names, the
/// position modulo 32), or the error "{call}: no layer named 'x' (project
/// layers: a, b)" for the first name that is not a layer.
vexmora_core::Result<std::uint32_t> layer_mask_of(std::string_view call, std::span<const std::string> names,
                                                  std::span<const std::string> layers);

/// The layer names of a `layers` option at `index`: a string is one name, a
/// table a list of them (entries 1.. up to the first nil); none for any other
/// value. A list entry that is not text is the error "{call}: `layers` is a
/// layer name or a list of them".
vexmora_core::Result<std::optional<std::vector<std::string>>> read_layer_names(lua_State* L, int index,
                                                                               std::string_view call);

/// The options value at `index` of a query: nothing or nil; a number or a
/// node handle (one more entity to pass through); an options table with
/// `ignore` (a node) and `layers` (and `ignoreStart` when
/// `with_ignore_start`); any other value is passed over. The running node,
/// when there is one, is always passed through first. A layer list naming
/// no layer sees every layer.
vexmora_core::Result<QueryFilter> parse_query_filter(lua_State* L, std::string_view call, int index,
                                                     std::optional<std::uint32_t> running,
                                                     std::span<const std::string> layers,
                                                     bool with_ignore_start = false);

/// Pushes the hit table of `hit`: `x`, `y`, `z` (world), `nx`, `ny`, `nz`,
/// `distance`, and `node` when the hit belongs to a node, with the hit
/// metatable when the registry has it. Fails (nothing pushed) only when the
/// node handle cannot be made.
vexmora_core::Status hit_to_lua(lua_State* L, const vexmora_physics::SceneHit& hit,
                                const vexmora_core::math::DVec3& origin);

/// The points of a `raycastMany` list at `index` named `name` ("origins" or
/// "dirs"): a flat list of x, y, z numbers, or a list of vectors.
vexmora_core::Result<std::vector<vexmora_core::math::DVec3>> read_point_list(lua_State* L, int index,
                                                                             std::string_view name);

/// Creates the hit metatable and sets `overlapSphere`, `spherecast` and
/// `capsulecast`.
void install_shape_queries(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
