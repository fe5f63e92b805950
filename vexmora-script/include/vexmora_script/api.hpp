#pragma once
// Building a script host: a fresh state, its budget, the compatibility
// prelude, the shared cells and, in one fixed order, every global of the
// script API.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// ---- node and script handles ----

/// Registry names of the handle metatables.
inline constexpr const char* kNodeMetatable = "vexmora_node_mt";
inline constexpr const char* kScriptMetatable = "vexmora_script_mt";

/// Pushes a node handle: a table whose raw `__id` is the entity index, with
/// the registry's node metatable when there is one. The error is the
/// state's (out of memory); nothing is pushed then.
vexmora_core::Status make_node_handle(lua_State* L, std::uint32_t index);

/// Pushes a script handle: raw `__id` and `__script` (the kind), with the
/// registry's script metatable when there is one.
vexmora_core::Status make_script_handle(lua_State* L, std::uint32_t index, std::string_view kind);

/// The entity's world transform as the snapshot sees it: its local transform
/// under at most 64 ancestors, stopping at an ancestor the snapshot has no
/// transform for.
Transform entity_world_transform(const NodeSnapshot& snap, std::uint32_t index);

/// The world transform of the node table at `table_index`: raw `x`, `y`, `z`
/// numbers held in it (all three) replace the snapshot position.
Transform node_world_transform(lua_State* L, const NodeSnapshot& snap, int table_index, std::uint32_t index);

}  // namespace vexmora_script
