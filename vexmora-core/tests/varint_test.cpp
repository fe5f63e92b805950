/*
 * Checks that 64-bit varints are read and written as groups of seven bits, lowest group first,
 * with the high bit marking that more follow. The reader moves a position past what it consumed,
 * and the writer appends to a buffer, so the two are also run back to back.
 */
#include "vexmora_core/varint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using vexmora_core::read_varint_u64;
using vexmora_core::write_varint;
using vexmora_core::VarintError;

// E5 8E 26 gives 101 + 14 * 128 + 38 * 16384 = 624485, and the FF after it is left unread. Nine
// bytes carry 63 bits, so a tenth may only add one: 01 is accepted and 02 refused. The longer form
// 80 00 still reads as 0.
TEST(Varint, ReadsValuesAndRefusesBadOnes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint64_t value;            // when ok
    std::optional<VarintError> err;  // else
    std::size_t end;
  };
  const std::vector<Case> cases = {
      {{0x00}, 0, {}, 1},
      {{0x80, 0x00}, 0, {}, 2},
      {{0xE5, 0x8E, 0x26, 0xFF}, 624485, {}, 3},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~std::uint64_t{0}, {}, 10},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, 0, VarintError::BadVarint, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, VarintError::BadVarint, 0},
      {{0x80}, 0, VarintError::EndOfInput, 0},
      {{}, 0, VarintError::EndOfInput, 0},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    auto r = read_varint_u64(c.bytes, pos);
    if (c.err) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.err);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.value);
    }
    // A failed read must leave the position where it was.
    EXPECT_EQ(pos, c.end);
  }
}

TEST(Varint, WritesTheShortestFormThatReadsBack) {
  struct Case {
    std::uint64_t value;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {std::uint64_t{1} << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {~std::uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out = {0xEE};  // appends after what is there
    write_varint(c.value, out);
    std::vector<std::uint8_t> expected = {0xEE};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(out, expected) << c.value;
    // Starts past the EE marker.
    std::size_t pos = 1;
    EXPECT_EQ(read_varint_u64(out, pos).value(), c.value);
    EXPECT_EQ(pos, out.size());
  }
}
