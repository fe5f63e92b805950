#pragma once
// The JSON value tree behind `json.hpp`, for the sources that work on parsed
// values themselves (reply bodies, asset files). Heavy: include it in .cpp
// files only.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <vexmora_core/result.hpp>

#include "json.hpp"

namespace vexmora_script::online {

using JsonValue = nlohmann::json;

/// A script value as a JSON value; `depth` is 0 for the value a caller hands
/// in. The error is the message a script sees.
vexmora_core::Result<JsonValue> json_encode_value(lua_State* L, int index, int depth = 0);

/// Pushes a parsed value as a script value: arrays get the list marker,
/// nulls leave no entry. Raises only when the state is out of memory.
void json_value_to_lua(lua_State* L, const JsonValue& value);

/// Reads one JSON value from `text` (white space around it allowed; arrays
/// and objects nested 128 deep or more refused). `fits`, when given, is asked
/// as the tree grows whether that many bytes of it may be held; once it says
/// no the read stops with an error of an empty message. `stop`, when given,
/// is asked every few hundred values whether to end the read (the same
/// empty message then).
std::expected<JsonValue, JsonParseError> parse_json_text(std::string_view text,
                                                         const std::function<bool(std::size_t)>& fits = {},
                                                         const std::function<bool()>& stop = {});

/// The text form every caller writes: compact, or pretty with two-space
/// indents. Floats use the shortest digits that read back, plain between
/// 1e-5 and 1e15 (whole values with ".0"), otherwise with an exponent.
std::string write_json(const JsonValue& value, bool pretty = false);

/// One float in that text form.
void append_json_float(std::string& out, double value);

}  // namespace vexmora_script::online
