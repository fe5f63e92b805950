/*
 * Computes a keyed 64-bit SipHash with one round per word and three closing rounds. Input gathers
 * in a tail until eight bytes form a little-endian word, which is then mixed into the four state
 * words. How the input is split between writes does not change the result, and finishing works on
 * a copy, so more can be written afterwards.
 */
#include "vexmora_core/hash.hpp"

#include <bit>

namespace vexmora_core::hash {

namespace {
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  // The word enters v3 before the round and v0 after it; both places and their order are part of
  // the algorithm.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};
}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

// Between calls ntail_ stays within 0 to 7, so the shift never reaches 64.
void SipHasher13::push_byte(std::uint8_t b) {
  tail_ |= std::uint64_t{b} << (8 * ntail_);
  ++length_;
  if (++ntail_ == 8) {
    SipState s{v0_, v1_, v2_, v3_};
    s.compress(tail_);
    v0_ = s.v0, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
    tail_ = 0;
    ntail_ = 0;
  }
}

void SipHasher13::write(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (ntail_ != 0 && at < bytes.size()) push_byte(bytes[at++]);
  // Whole words go straight to the state: long inputs (a tile map's cells)
  // are hashed at word speed, to the same value as byte by byte.
  if (bytes.size() - at >= 8) {
    SipState s{v0_, v1_, v2_, v3_};
    for (; bytes.size() - at >= 8; at += 8) {
      std::uint64_t m = 0;
      // Building the word by shifts gives the same hash on machines of either byte order.
      for (int k = 0; k < 8; ++k) m |= std::uint64_t{bytes[at + k]} << (8 * k);
      s.compress(m);
      length_ += 8;
    }
    v0_ = s.v0, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
  }
  for (; at < bytes.size(); ++at) push_byte(bytes[at]);
}

void SipHasher13::write_u32(std::uint32_t v) {
  for (int k = 0; k < 4; ++k) push_byte(static_cast<std::uint8_t>(v >> (8 * k)));
}

std::uint64_t SipHasher13::finish() const {
  SipState s{v0_, v1_, v2_, v3_};
  // The top byte holds the length modulo 256 and the tail fills at most the seven below. After 10
  // bytes it is 0x0A on top with two leftover bytes at the bottom.
  s.compress((std::uint64_t{length_ & 0xFF} << 56) | tail_);
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace vexmora_core::hash
