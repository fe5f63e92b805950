#pragma once
// The `input` table: raw key, mouse and touch polls of the current snapshot,
// mouse-lock requests, and the action functions over the evaluated action
// map of each local player.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_script/host.hpp"

struct lua_State;

namespace vexmora_script {

/// Sets the nineteen per-player action functions into the table at `table`,
/// bound to the state, the phase flag (true: the fixed phase reads the tick
/// frames) and the player slot. Stops at the first that cannot be set and
/// answers its error; `fail_key` makes that key fail, for tests.
std::optional<std::string> install_input_actions(lua_State* L, int table,
                                                 Shared<vexmora_input::system::InputState> state,
                                                 Shared<bool> fixed_phase, std::uint8_t slot,
                                                 std::string_view fail_key = {});

/// Builds the whole `input` table and sets it as the global `input`, with
/// its names recorded in the host's installed list. When the action
/// functions fail, the rest of the table is still set, without the player,
/// pad and context functions, and the error is answered.
std::optional<std::string> install_input_table(ScriptHost& host, std::string_view fail_name = {});

}  // namespace vexmora_script
