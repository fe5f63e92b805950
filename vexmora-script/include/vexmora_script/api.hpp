#pragma once
// Building a script host: a fresh state, its budget, the compatibility
// prelude, the shared cells and, in one fixed order, every global of the
// script API.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vexmora_core/math.hpp>
#include <vexmora_core/result.hpp>

#include "vexmora_script/host.hpp"
#include "vexmora_script/snapshot.hpp"

struct lua_State;

namespace vexmora_script {

struct InstallOptions {
  /// Where reported installation failures go, one line each; standard error
  /// when empty.
  std::function<void(std::string_view line)> report;
  /// Makes the step that sets this name fail (for testing the failure
  /// policies).
  std::string fail_name;
  /// Replaces the compatibility prelude's source (for testing its failure).
  std::optional<std::string> prelude_source;
};

/// Creates one complete script host. A failure of the compatibility prelude
/// ends the program; every other failure follows its area's policy.
ScriptHost install_global_api(const InstallOptions& options = {});

/// One step of an installation group: it sets the names it lists (recorded
/// in that order once it succeeds) and may raise a script error.
struct InstallStep {
  std::vector<InstalledName> names;
  std::function<void(lua_State*)> run;
};

/// A reported group: the steps run in order; the first failure abandons the
/// rest and writes `group_text` followed by the error's text (nothing more
/// when `with_error` is false). Returns whether every step succeeded.
bool run_reported_group(ScriptHost& host, const InstallOptions& options, std::string_view group_text,
                        std::span<const InstallStep> steps, bool with_error = true);

/// A silent step: on failure nothing is set or reported. Returns success.
bool run_silent_step(ScriptHost& host, const InstallOptions& options, const InstallStep& step);

/// A step the program cannot go on without: on failure the program ends
/// with `action`, ": " and the error's text.
void run_fatal_step(ScriptHost& host, const InstallOptions& options, const InstallStep& step,
                    std::string_view action);

// ---- node and script handles ----

/// Registry names of the handle metatables.
inline constexpr const char* kNodeMetatable = "vexmora_node_mt";
inline constexpr const char* kScriptMetatable = "vexmora_script_mt";
inline constexpr const char* kComponentMetatable = "vexmora_component_mt";

/// Pushes a node handle: a table whose raw `__id` is the entity index, with
/// the registry's node metatable when there is one. The error is the
/// state's (out of memory); nothing is pushed then.
vexmora_core::Status make_node_handle(lua_State* L, std::uint32_t index);

/// Pushes a script handle: raw `__id` and `__script` (the kind), with the
/// registry's script metatable when there is one.
vexmora_core::Status make_script_handle(lua_State* L, std::uint32_t index, std::string_view kind);

/// Pushes a component handle: raw `__id` and `__comp` (the component text),
/// with the registry's component metatable when there is one.
vexmora_core::Status component_proxy(lua_State* L, std::uint32_t index, std::string_view component);

/// The entity's world transform as the snapshot sees it: its local transform
/// under at most 64 ancestors, stopping at an ancestor the snapshot has no
/// transform for.
Transform entity_world_transform(const NodeSnapshot& snap, std::uint32_t index);

/// The world transform of the node table at `table_index`: raw `x`, `y`, `z`
/// numbers held in it (all three) replace the snapshot position.
Transform node_world_transform(lua_State* L, const NodeSnapshot& snap, int table_index, std::uint32_t index);

/// A position argument: a node handle (a table whose raw `__id` is an
/// unsigned 32-bit integer) gives its node's world position; anything else
/// what `vec3_from_lua` reads; none for neither.
std::optional<vexmora_core::math::DVec3> vec3_or_node_arg(lua_State* L, const NodeSnapshot& snap, int index);

// ---- value readers ----

/// Reads any vector-like value as three 64-bit numbers: a native vector (its
/// lanes widened), an `ExactVec3`, a `LuaVec2` (z 0), or a table whose `x`
/// and `y` read as numbers through its metatable (`z` too, else 0; a field
/// whose read raises counts as absent). None for anything else; never raises.
std::optional<vexmora_core::math::DVec3> vec3_from_lua(lua_State* L, int index);

/// The state's vec3 mode: 0 exact (also when nothing was recorded), else fast.
std::uint8_t vec3_mode(lua_State* L);

/// Radians; forward is -Z, up +Y, a positive yaw turns towards -X.
struct YawPitchRoll {
  double yaw = 0.0, pitch = 0.0, roll = 0.0;
};
/// The heading of a direction; the roll comes from `up` (0 without one).
/// A direction without length gives all zeros.
YawPitchRoll yaw_pitch_from_dir(const vexmora_core::math::DVec3& dir,
                                const std::optional<vexmora_core::math::DVec3>& up = std::nullopt);

/// A colour triple: a vector-like value, a table with numbers `r`, `g`, `b`,
/// or a table with numbers at 1, 2, 3 (in that order of preference).
std::optional<std::array<double, 3>> opt_rgb(lua_State* L, int index);

/// `vec3_from_lua`, or the error "{method} takes a vector".
vexmora_core::Result<vexmora_core::math::DVec3> vec_arg(lua_State* L, std::string_view method, int index);

/// An animator weight: 1 when absent, a finite weight clamped to [0, 1], or
/// the error "anim:{method}: the weight is a number from 0 to 1".
vexmora_core::Result<float> ik_weight_arg(std::optional<double> weight, std::string_view method);

}  // namespace vexmora_script
