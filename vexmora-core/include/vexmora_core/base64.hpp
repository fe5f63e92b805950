#pragma once
// Base64, once for the whole engine: the standard alphabet ('+', '/') and the
// URL-safe one ('-', '_'), with or without "=" padding. The decoder is strict
// about symbols and about the unused low bits of the last symbol (so a byte
// string has one accepted spelling per padding rule) and reports what it
// found wrong; each caller words that in its own texts.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexmora_core::base64 {

enum class Alphabet { standard, url };

/// How "=" is treated at the end of a text.
enum class Padding {
  none,       ///< "=" is not accepted anywhere: it is an invalid symbol
  canonical,  ///< exactly the one or two "=" that complete the last group
  optional,   ///< a trailing run of "=" that does not overfill the last group, or none
};

struct Fault {
  enum class Kind {
    symbol,       ///< `byte` at `offset` is not a symbol of the alphabet
    length,       ///< `symbols` leaves one symbol over, which carries no whole byte
    padding,      ///< the "=" run does not fit the symbols before it
    last_symbol,  ///< the last symbol (`byte` at `offset`) has bits left over
  };
  Kind kind = Kind::symbol;
  std::uint8_t byte = 0;
  std::size_t offset = 0;
  std::size_t symbols = 0;  ///< symbols before the padding
};

/// The encoding of `bytes`; `pad` appends the "=" that complete the last group.
std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet, bool pad);
std::string encode(std::string_view bytes, Alphabet alphabet, bool pad);

/// The bytes `text` encodes, or the first fault: symbols are checked before
/// the length, the length before the padding, the padding before the last
/// symbol's spare bits.
std::expected<std::vector<std::uint8_t>, Fault> decode(std::string_view text, Alphabet alphabet, Padding padding);
std::expected<std::string, Fault> decode_to_string(std::string_view text, Alphabet alphabet, Padding padding);

}  // namespace vexmora_core::base64

// Base64url without padding, as signed tokens and PKCE codes use it: exactly
// one accepted encoding per byte string (no "=", no white space).
namespace vexmora_core::base64url {

/// The encoding of `bytes`, without padding.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

/// The bytes `text` encodes, or none when it is not canonical unpadded base64url.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
/// The same, as a byte string.
std::optional<std::string> decode_to_string(std::string_view text);

}  // namespace vexmora_core::base64url
