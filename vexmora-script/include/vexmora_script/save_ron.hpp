#pragma once
// The text of a save-slot file: one RON map from key to value, written in the
// pretty layout (CR LF, four-space indents) and read back from that layout or
// any hand-edited RON of the same shape.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <vexmora_core/result.hpp>
#include <vexmora_core/save_value.hpp>

namespace vexmora_script {

/// A slot's entries. Iteration order is unspecified, so the file's entry order
/// carries no meaning; pairs inside a table keep their order.
using SaveMap = std::unordered_map<std::string, vexmora_core::save::SaveValue>;

/// The whole slot file: "{}" when empty, else "{", CR LF, one
/// `    "key": Value,` line per entry, and "}" without a line end. Fails only
/// when a value nests past what the writer allows.
vexmora_core::Result<std::string> write_save_slot_text(const SaveMap& values);

/// The entries of a slot file's text (a key given twice keeps its later
/// value), or none for anything that is not such a map: a syntax error, a
/// `Nil()`, a hex or underscored number, text after the closing brace, or
/// nesting deeper than 128 brackets.
/// Nothing also when the text holds more than `max_keys` keys (`*too_many`,
/// when given, is then set): reading stops there.
std::optional<SaveMap> parse_save_slot_text(std::string_view text, std::size_t max_keys = SIZE_MAX,
                                            bool* too_many = nullptr);

}  // namespace vexmora_script
