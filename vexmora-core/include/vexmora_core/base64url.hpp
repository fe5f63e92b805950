#pragma once
// Base64url (the URL-safe alphabet: A-Z, a-z, 0-9, '-', '_') without padding,
// as signed tokens and PKCE codes use it. The decoder is strict: no '=', no
// white space, no character outside the alphabet, no length that leaves a
// single character over, and the unused low bits of the last character zero.
// So every byte string has exactly one accepted encoding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexmora_core::base64url {

/// The encoding of `bytes`, without padding.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

/// The bytes `text` encodes, or none when it is not canonical unpadded base64url.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
/// The same, as a byte string.
std::optional<std::string> decode_to_string(std::string_view text);

}  // namespace vexmora_core::base64url
