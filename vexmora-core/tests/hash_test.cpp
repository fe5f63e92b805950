// SipHash-1-3 with zero keys: the empty input, and inputs across the 8-byte
// word boundary, where the length byte and the tail share the last word.
#include <gtest/gtest.h>

#include <vector>

#include "vexmora_core/hash.hpp"

using vexmora_core::hash::siphash13;

TEST(SipHash13, EmptyInputAndWordBoundaries) {
  EXPECT_EQ(siphash13({}), 0xd1fba762150c532cull);
  // Length 8 (count 3 as a u64) + three u32 indices 0, 1, 2 = 20 bytes.
  const std::vector<std::uint8_t> face = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(siphash13(face), 0xb29d1a8681d176b7ull);
  // Every length from 0 to 16 hashes differently: the length reaches the hash.
  std::vector<std::uint8_t> zeros;
  std::vector<std::uint64_t> seen;
  for (int n = 0; n <= 16; ++n, zeros.push_back(0)) {
    const std::uint64_t h = siphash13(zeros);
    for (std::uint64_t s : seen) EXPECT_NE(s, h) << n;
    seen.push_back(h);
  }
  // The keys reach the hash.
  EXPECT_NE(siphash13(face, 1, 0), siphash13(face));
  EXPECT_NE(siphash13(face, 0, 1), siphash13(face));
}

// The piecewise hasher agrees with the one-shot hash whatever the pieces.
TEST(SipHash13, PiecesHashAsTheWhole) {
  const std::vector<std::uint8_t> face = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  for (std::size_t cut = 0; cut <= face.size(); ++cut) {
    vexmora_core::hash::SipHasher13 h;
    h.write(std::span(face).first(cut));
    h.write(std::span(face).subspan(cut));
    EXPECT_EQ(h.finish(), 0xb29d1a8681d176b7ull) << cut;
  }
  vexmora_core::hash::SipHasher13 words;
  for (std::uint32_t v : {3u, 0u, 0u, 1u, 2u}) words.write_u32(v);
  EXPECT_EQ(words.finish(), 0xb29d1a8681d176b7ull);
}
