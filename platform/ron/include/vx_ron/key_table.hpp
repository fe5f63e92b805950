#pragma once
// Key tables: a record's keys in field-index order (index 0 first). A key
// outside the table is an other key, whose index is the table's size. A
// record declared with a table takes each field's key from it by position.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vx_ron/reader.hpp"

namespace vx_ron {

using KeyTable = std::span<const std::string_view>;

/// Reads one key at the reader's position and gives its field index in
/// `keys`, or `keys.size()` for any other key; nullopt when no identifier can
/// be read (the reader then holds the error). A raw key `r#name` matches `name`.
std::optional<std::uint8_t> field_ident(Reader& r, KeyTable keys);

}  // namespace vx_ron
