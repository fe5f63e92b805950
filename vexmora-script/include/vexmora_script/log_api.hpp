#pragma once
// `log` and `print`: the two global functions through which scripts write to
// the Console, and the printer that turns any script value into text.
#include <cstdint>
#include <optional>

#include "vexmora_script/host.hpp"

struct lua_State;

namespace vexmora_script {

/// Where the script code that called the running host function stands: its
/// chunk name without leading '@' and '=' and its current line (0 without
/// line information); none outside any function.
std::optional<SourceLocation> caller_location(lua_State* L);

/// Push the `log` / `print` function holding the queue and the counter.
void push_log_function(lua_State* L, Shared<ConsoleQueue> queue, Shared<std::uint64_t> dropped);
void push_print_function(lua_State* L, Shared<ConsoleQueue> queue, Shared<std::uint64_t> dropped);

}  // namespace vexmora_script
