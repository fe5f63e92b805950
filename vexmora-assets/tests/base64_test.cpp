/*
 * Pins what decode_base64 returns: the bytes for canonical text, and for malformed text the exact
 * error, so reordering its checks shows up as a different message.
 */
#include <gtest/gtest.h>

#include "vexmora_assets/base64.hpp"

namespace vexmora_assets {
namespace {

TEST(Base64, DecodesCanonicalText) {
  EXPECT_EQ(decode_base64("AAAA").value(), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(decode_base64("aGk=").value(), (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(decode_base64("aA==").value(), (std::vector<std::uint8_t>{'h'}));
  EXPECT_EQ(decode_base64("").value(), std::vector<std::uint8_t>{});
}

TEST(Base64, RefusalsInTheirOrder) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In "AB==" the second symbol has value 1, so the four bits left after the single output byte
  // are 0001 instead of zero; "AAB=" leaves the two bits 01 after its two bytes.
  const Case cases[] = {
      {"application/octet-stream,AAAA", "Invalid symbol 45, offset 17."},
      {"AA A", "Invalid symbol 32, offset 2."},
      {"A=AA", "Invalid symbol 61, offset 1."},
      {"AAAAA", "Invalid input length: 5"},  // symbols are fine, the length is not
      {"AAA", "Invalid padding"},
      {"AA=", "Invalid padding"},
      {"AAAA=", "Invalid padding"},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAB=", "Invalid last symbol 66, offset 2."},
      {"-AAAAA", "Invalid symbol 45, offset 0."},  // symbols before length
  };
  for (const Case& c : cases) {
    const auto got = decode_base64(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vexmora_assets
