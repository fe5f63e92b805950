#pragma once
// Option tables of the script API: one check of the keys a call reads, typed
// readers of single options, and the few special readers that share their
// message style. Every routine answers a value or the error text the calling
// function raises unchanged; none raises by itself and none keeps state.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vexmora_core/result.hpp>

struct lua_State;

namespace vexmora_script {

/// Refuses values passed by position (whole-number keys) and the first
/// unknown text key of the table at `table`; other keys are ignored. The
/// whole table is walked. Nothing when the table is accepted.
std::optional<std::string> check_option_keys(lua_State* L, int table, std::string_view call,
                                             std::span<const std::string_view> names);

/// " (did you mean `name`?)" for a name equal to `key` but for ASCII case,
/// else for one sharing its first three letters (both at least 3 long);
/// otherwise " (it reads: a, b, c)".
std::string suggest_option_name(std::string_view key, std::span<const std::string_view> names);

/// Key `key` of the options table: absent (nil), a finite number within
/// [lo, hi], or the error text.
vexmora_core::Result<std::optional<double>> opt_number_in_range(lua_State* L, int table, std::string_view call,
                                                                std::string_view key, double lo, double hi);
vexmora_core::Result<std::optional<std::string>> opt_text(lua_State* L, int table, std::string_view call,
                                                          std::string_view key);
vexmora_core::Result<std::optional<bool>> opt_bool(lua_State* L, int table, std::string_view call,
                                                   std::string_view key);

/// Which nodes a lookup considers.
enum class FindScope : std::uint8_t { enabled, all, disabled };

/// The optional options argument at `index` of `find`, `findAll`,
/// `findScript`, `findScripts`, `findTagged` and `node:find`.
vexmora_core::Result<FindScope> parse_find_options(lua_State* L, int index);

/// Nothing when `word` is one of `accepted` (exact bytes), else the error.
std::optional<std::string> parse_enum_word(std::string_view call, std::string_view kind, std::string_view word,
                                           std::span<const std::string_view> accepted);

/// The error for an entry of a `compare` option that is not an operator and
/// a number.
std::string compare_entry_error(std::string_view call, std::string_view key);

/// The message for reading `key` from the handle of script `name`, which did
/// not load.
std::string broken_script_read_error(std::string_view name, std::string_view key);

/// The text of a value that reads as text: a string, or a number in its text
/// form; none for anything else. The value on the stack is left unchanged.
std::optional<std::string> text_form(lua_State* L, int index);

}  // namespace vexmora_script
