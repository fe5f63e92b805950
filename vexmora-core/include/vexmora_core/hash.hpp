#pragma once
// SipHash-1-3: one compression round per 8-byte word and three finishing
// rounds. Keys of zero give a stable hash for signatures kept across runs.
#include <cstdint>
#include <span>

namespace vexmora_core::hash {

/// The hash built up piece by piece: writing bytes in several pieces gives
/// the same value as writing them at once.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::span<const std::uint8_t> bytes);
  /// The value's four bytes, little-endian.
  void write_u32(std::uint32_t v);
  std::uint64_t finish() const;

 private:
  void push_byte(std::uint8_t b);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  unsigned ntail_ = 0;
  std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace vexmora_core::hash
