/*
 * Checks the base64url helpers and the general base64 codec against fixed tables. Encoding and
 * decoding are run over the same rows, so each pair is tested both ways. The refusal tables also
 * pin which fault is reported, and for symbol faults where.
 */
#include "vexmora_core/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vexmora_core;

TEST(Base64url, EncodesWithoutPaddingAndDecodesBack) {
  // The lengths cover whole groups of three bytes and remainders of one and two. FB FF FE splits
  // into the six-bit values 62, 63, 63, 62, which hits both special characters.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
      {"\xfb\xff\xfe", "-__-"},  // the two characters that differ from plain base64
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64url::encode(bytes), text);
    EXPECT_EQ(base64url::decode_to_string(text), bytes) << text;
  }
}

TEST(Base64url, RefusesEverythingButTheOneCanonicalForm) {
  // "Zh" is refused because h is 33, whose low four bits are not zero although no byte uses them;
  // "Zg" is the form for that byte. "Z" and "Zm9vY" leave a single symbol, six bits, which is less
  // than a byte.
  for (const std::string bad : {"Zg==", "Zg=", "Zh", "Zm9=", "Z", "Zm9vY", "Zm+v", "Zm/v", "Zm 9v", "Zm9v\n"}) {
    EXPECT_EQ(base64url::decode(bad), std::nullopt) << bad;
  }
}

namespace base64_test {
using base64::Alphabet;
using base64::Fault;
using base64::Padding;

TEST(Base64, EncodesEachAlphabetWithAndWithoutPadding) {
  const struct {
    std::string bytes;
    Alphabet alphabet;
    bool pad;
    std::string text;
  } cases[] = {
      {"", Alphabet::standard, true, ""},
      {"h", Alphabet::standard, true, "aA=="},
      {"hi", Alphabet::standard, true, "aGk="},
      {"hi!", Alphabet::standard, true, "aGkh"},
      {"\xfb\xff\xfe", Alphabet::standard, true, "+//+"},
      {"\xfb\xff\xfe", Alphabet::url, false, "-__-"},
      {"\xff", Alphabet::url, false, "_w"},
      {"\xff", Alphabet::url, true, "_w=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode(c.bytes, c.alphabet, c.pad), c.text) << c.text;
    // Decodes under the rule that matches how the row was encoded, so padded text must be accepted
    // as canonical and bare text with no padding allowed.
    const Padding p = c.pad ? Padding::canonical : Padding::none;
    EXPECT_EQ(base64::decode_to_string(c.text, c.alphabet, p).value(), c.bytes) << c.text;
  }
}

TEST(Base64, EachPaddingRuleAcceptsAndRefusesItsOwn) {
  using K = Fault::Kind;
  // In "AB==" the B is 1 and sets bits that no byte uses, so the fault lies at offset 1. The
  // optional rule takes "aA=" although a full group would need two signs, but not more than the
  // group has room for.
  const struct {
    const char* text;
    Padding padding;
    std::optional<K> fault;  // none: accepted
    std::size_t offset = 0;
  } cases[] = {
      {"aGk=", Padding::canonical, {}},
      {"aGk", Padding::canonical, K::padding},
      {"aGk==", Padding::canonical, K::padding},
      {"aA===", Padding::canonical, K::symbol, 2},  // a third "=" is no padding
      {"a=AA", Padding::canonical, K::symbol, 1},
      {"AAAAA", Padding::canonical, K::length},
      {"AB==", Padding::canonical, K::last_symbol, 1},
      {"aGk", Padding::optional, {}},
      {"aGk=", Padding::optional, {}},
      {"aA=", Padding::optional, {}},
      {"aA===", Padding::optional, K::padding},
      {"AAAA=", Padding::optional, K::padding},
      {"aGk=", Padding::none, K::symbol, 3},
      {"aGk", Padding::none, {}},
      {"-AAAAA", Padding::canonical, K::symbol, 0},  // symbols are checked before the length
  };
  for (const auto& c : cases) {
    const auto got = base64::decode(c.text, Alphabet::standard, c.padding);
    if (!c.fault) {
      EXPECT_TRUE(got.has_value()) << c.text;
      continue;
    }
    // Stops here on an unexpected success, since error() may be read only when there is one.
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind, *c.fault) << c.text;
    // Only these two kinds have their offset compared; the rows for the others leave it at 0.
    if (*c.fault == K::symbol || *c.fault == K::last_symbol) {
      EXPECT_EQ(got.error().offset, c.offset) << c.text;
    }
  }
  // The alphabets do not mix.
  EXPECT_FALSE(base64::decode("-_", Alphabet::standard, Padding::none).has_value());
  EXPECT_FALSE(base64::decode("+/", Alphabet::url, Padding::none).has_value());
}
}  // namespace base64_test
