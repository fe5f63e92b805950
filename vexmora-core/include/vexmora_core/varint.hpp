#pragma once
// Unsigned LEB128 integers, as the binary formats store counts, lengths and
// wide numbers: seven bits per byte, least significant group first, the high
// bit set on every byte but the last.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace vexmora_core {

enum class VarintError : std::uint8_t {
  EndOfInput,  ///< the bytes stop inside the number
  BadVarint,   ///< the number needs more bytes than 64 bits allow
};

/// Writes `value` in its shortest form at `out`, which must have room for 10
/// bytes, and returns the end: 1 byte below 2^7, 2 below 2^14, …, 10 bytes
/// from 2^63 up (the tenth byte is 1).
inline std::uint8_t* write_varint(std::uint64_t value, std::uint8_t* out) {
  while (value >= 0x80) {
    *out++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(value);
  return out;
}

/// Appends `value` in its shortest form.
void write_varint(std::uint64_t value, std::vector<std::uint8_t>& out);

/// Reads one unsigned 64-bit number of at most 10 bytes from `bytes` at `pos`
/// and advances `pos` past it. The tenth byte, when reached, must be 0 or 1
/// (it carries bit 63). Longer encodings of small values (extra 0x80 bytes)
/// are accepted. On failure `pos` is left where the number started.
std::expected<std::uint64_t, VarintError> read_varint_u64(std::span<const std::uint8_t> bytes, std::size_t& pos);

}  // namespace vexmora_core
