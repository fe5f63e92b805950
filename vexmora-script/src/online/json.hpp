#pragma once
// JSON for scripts: script values to JSON text and back, the list marker of
// `json.array`, and the installer step of the `json` table. Every caller that
// writes JSON (json.encode, HTTP bodies, asset files) goes through
// `json_encode_text`, so the text form is the same everywhere.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <vexmora_core/result.hpp>

struct lua_State;

namespace vexmora_script {
class ScriptHost;
struct InstallOptions;
}  // namespace vexmora_script

namespace vexmora_script::online {

/// Registry name of the list marker metatable.
inline constexpr const char* kJsonArrayRegistryKey = "vexmora.json.array";

/// The value at `index` as compact JSON text (pretty: two-space indents, one
/// member a line). The error is the conversion's message, ready to raise.
vexmora_core::Result<std::string> json_encode_text(lua_State* L, int index, bool pretty = false);

/// Why a text is not JSON: the reader's message and where it stopped.
struct JsonParseError {
  std::string message;
  std::size_t line = 0;  // 1-based; 0 when unknown
  std::size_t column = 0;
  /// The message followed by " at line L column C" (without it for line 0).
  std::string with_position() const;
};

/// Parses `text` as one JSON value (arrays and objects nested 128 deep or
/// more are refused) and pushes it as a script value. On failure pushes
/// nothing and returns the reason.
std::optional<JsonParseError> json_decode_push(lua_State* L, std::string_view text);

/// Whether the table at `index` carries the list marker (its metatable's
/// `__jsonarray` is truthy).
bool json_is_marked(lua_State* L, int index);
/// Whether the table at `index` is written as a JSON array: marked, or not
/// empty with exactly its raw length of entries.
bool json_is_list(lua_State* L, int index);
/// Pushes the state's list marker metatable, making it on first use.
void json_array_metatable(lua_State* L);
/// Sets `array` and `isArray` on the `json` table at the top of the stack.
void install_json_array(lua_State* L);

/// The installer step of the global `json` table: `encode` and `decode`
/// silently, `array` and `isArray` with one reported failure.
void install_json_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script::online
