#pragma once
// Base64 with the standard alphabet and canonical "=" padding; no white space.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vexmora_assets {

/// The decoded bytes, or the decoder's text ("Invalid symbol 45, offset 17.",
/// "Invalid input length: 5", "Invalid last symbol 66, offset 2.",
/// "Invalid padding"). Symbols are checked before the length.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace vexmora_assets
