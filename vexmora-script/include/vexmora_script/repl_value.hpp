#pragma once
// Script data leaving a script (remote calls, saves, synced values, rollback
// snapshots) travels as `SaveValue` trees: the one conversion each way.
#include <cstddef>
#include <cstdint>

#include <vexmora_core/result.hpp>
#include <vexmora_core/save_value.hpp>

struct lua_State;

namespace vexmora_script {

/// The nesting limit of remote calls, saves and synced values.
inline constexpr std::uint32_t kReplValueLimit = 4;
/// The nesting limit of rollback snapshots.
inline constexpr std::uint32_t kSnapshotValueLimit = 16;

/// The value at `index` as a tree. Tables keep their traversal order; keys
/// and values of a table at depth d sit at d + 1, and anything deeper than
/// `limit` is refused, as are vectors, functions, coroutines and userdata.
/// The error is the reason alone; callers wrap it in their own message.
/// The walk stops once its strings pass `text_limit` bytes (0: the walk's own
/// bound), so a value larger than its caller keeps is never copied whole, and
/// before the copy would take the scripts past their memory cap.
vexmora_core::Result<vexmora_core::save::SaveValue> lua_to_repl_value(lua_State* L, int index,
                                                                      std::uint32_t depth,
                                                                      std::uint32_t limit,
                                                                      std::size_t text_limit = 0);

/// Pushes the script value of a tree. Fails (pushing nothing) with the
/// state's error: a pair whose key is nil or NaN, or no memory.
vexmora_core::Status repl_value_to_lua(lua_State* L, const vexmora_core::save::SaveValue& value);

}  // namespace vexmora_script
