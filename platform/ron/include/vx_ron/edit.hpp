#pragma once
// Changing one entry of a document's top-level record in its text, so that
// everything else the author wrote (comments, unknown fields, order, spacing)
// stays byte for byte. The values handed in are RON text; their lines after
// the first take the indentation of the entry they land in.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vx_ron {

/// The text with the top-level record's `key` set to `value`: the old value
/// replaced where it stands, or a new entry after the last one. None when the
/// text is not one well-formed record.
std::optional<std::string> with_entry(std::string_view text, std::string_view key, std::string_view value);

/// The text with `items` appended to the list under the top-level record's
/// `key`; a missing key gets a new entry holding just those items. None when
/// the text is not one well-formed record or that entry is not a list.
std::optional<std::string> with_list_items(std::string_view text, std::string_view key,
                                           std::span<const std::string> items);

}  // namespace vx_ron
