#pragma once
// How script failures read in the Console: a script that does not compile is
// named with the first line of its error, and an "attempt to index nil" at
// run time gets a hint naming the nil expression and the field read from it,
// followed by the failing source line.
#include <optional>
#include <string>
#include <string_view>

namespace vexmora_script {

/// "{kind}.lua did not load: " and the error's first line, trimmed.
std::string format_load_error(std::string_view kind, std::string_view error);

/// The runtime error with the hint (for indexing nil) and the trimmed source
/// line appended after its first line; unchanged without a source line or
/// when the line is blank.
std::string rewrite_runtime_error(std::string_view message, std::optional<std::string_view> source_line);

/// The error for reading or writing `synced.{key}` in a script that declares
/// no `replicated` table.
std::string synced_missing_error(std::string_view kind, std::string_view key);

/// "{call}: `details` takes a list of whole numbers — {error}": an element of
/// a details list that does not convert.
std::string details_list_refusal(std::string_view call, std::string_view error);

/// "encoding the body: {error}": a table body that JSON could not encode.
std::string body_encoding_refusal(std::string_view error);

}  // namespace vexmora_script
