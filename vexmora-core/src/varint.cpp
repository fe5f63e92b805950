/*
 * Appends and reads 64-bit varints, seven bits per byte with the lowest first.
 */
#include "vexmora_core/varint.hpp"

namespace vexmora_core {

void write_varint(std::uint64_t value, std::vector<std::uint8_t>& out) {
  // 64 bits at seven per byte need at most ten bytes.
  std::uint8_t bytes[10];
  std::uint8_t* end = write_varint(value, bytes);
  out.insert(out.end(), &bytes[0], end);
}

// Moves pos only on success. AC 02 reads as 44 + (2 << 7) = 300.
std::expected<std::uint64_t, VarintError> read_varint_u64(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  std::size_t at = pos;
  for (unsigned i = 0; i < 10; ++i) {
    if (at >= bytes.size()) return std::unexpected(VarintError::EndOfInput);
    const std::uint8_t b = bytes[at++];
    // The tenth byte has room for bit 63 alone.
    if (i == 9 && b > 1) return std::unexpected(VarintError::BadVarint);
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      pos = at;
      return value;
    }
  }
  return std::unexpected(VarintError::BadVarint);  // unreachable: byte 9 > 1 fails above
}

}  // namespace vexmora_core
