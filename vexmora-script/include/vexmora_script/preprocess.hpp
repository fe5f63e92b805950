#pragma once
// What every fresh script state runs before anything else: the
// compatibility prelude, which gives scripts and packages written for
// LuaJIT's `bit` library the same signed 32-bit answers on top of `bit32`.
#include <span>
#include <string_view>

#include <vexmora_core/result.hpp>

struct lua_State;

namespace vexmora_script {

inline constexpr std::string_view kVmPreludeChunkName = "=[vexmora vm compat]";

/// The prelude's Luau source.
std::string_view vm_prelude_source();

/// The members the prelude defines on the global `bit`, in definition order.
std::span<const std::string_view> vm_prelude_members();

/// Runs the prelude on the state; the error is the script runtime's text.
vexmora_core::Status run_vm_prelude(lua_State* L);

/// Runs `source` as the prelude would (same chunk name); for testing a
/// broken prelude.
vexmora_core::Status run_vm_prelude_source(lua_State* L, std::string_view source);

}  // namespace vexmora_script
