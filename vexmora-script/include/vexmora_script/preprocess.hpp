#pragma once
// What every fresh script state runs before anything else: the
// compatibility prelude, which gives scripts and packages written for
// LuaJIT's `bit` library the same signed 32-bit answers on top of `bit32`.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include <vexmora_core/path.hpp>
#include <vexmora_core/result.hpp>

struct lua_State;

namespace vexmora_script {

inline constexpr std::string_view kVmPreludeChunkName = "=[vexmora vm compat]";

/// The members the prelude defines on the global `bit`, in definition order.
std::span<const std::string_view> vm_prelude_members();

/// Runs the prelude on the state; the error is the script runtime's text.
vexmora_core::Status run_vm_prelude(lua_State* L);

/// Runs `source` as the prelude would (same chunk name); for testing a
/// broken prelude.
vexmora_core::Status run_vm_prelude_source(lua_State* L, std::string_view source);

// ---- script files ----

/// `rel` joined onto `root`, or none when `rel` could leave it (core path.hpp).
using vexmora_core::path::join_inside;

/// Where a kind that would leave the script roots is looked for instead:
/// `root`/__outside_project__/ and the kind with '/' and '\\' made '_', ".lua".
std::filesystem::path outside_project_script_path(const std::filesystem::path& root, std::string_view kind);

/// The file that holds script `kind`: "{kind}.lua" under the first root that
/// has it (or the kind itself with its extension made ".lua"); otherwise
/// "{kind}.lua" under the first root, which the caller reports as missing.
/// `roots` must not be empty.
std::filesystem::path script_chunk_name(std::span<const std::filesystem::path> roots, std::string_view kind);

/// Whether a script's text assigns into `params` or hands the table on as a
/// value (`params.x = 1`, `f(params)`, `local p = params`, `{params}`).
bool writes_params(std::string_view text);

}  // namespace vexmora_script
