#pragma once
// Argument checks shared by every script function: one wording for a value
// of the wrong type, and the words that name a script value's type.
#include <cstdint>
#include <string_view>

struct lua_State;

namespace vexmora_script {

/// The word for the type of the value at `index`: nil, boolean,
/// lightuserdata, integer (a number without fraction), number, vector,
/// string, table, function, thread, userdata, buffer or other.
std::string_view type_word(lua_State* L, int index);

/// The Luau name of the value's type: `type_word`, but "number" for every
/// number.
std::string_view value_type_name(lua_State* L, int index);

/// Raises "invalid argument #N to 'name' (X expected, got T)" for the value
/// at stack index `arg` (an absent argument reads as nil). Never returns.
[[noreturn]] void argument_error(lua_State* L, int arg, std::string_view function, std::string_view expected);

/// The id at stack index `arg`: a whole number from 0 to 4294967295. Anything
/// else (a negative, fractional or too large number included) raises
/// `argument_error`; an id is never guessed from a value that is not one.
std::uint32_t u32_arg(lua_State* L, int arg, std::string_view function);

/// One channel of a colour table: its entry at `index` when that is not nil,
/// else its field `name` when that is not nil, either one a number (else the
/// conversion error is raised); 1 when both are nil. No range is enforced.
float color_channel(lua_State* L, int table, int index, const char* name);

/// Keeps the standard `type` function where `type_word` finds it even after a
/// script replaces the global. Called once per state by the installer.
void remember_type_function(lua_State* L);

}  // namespace vexmora_script
