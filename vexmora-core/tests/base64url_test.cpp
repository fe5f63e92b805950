/*
 * Checks base64url by encoding and decoding fixed pairs and by refusing text that is padded,
 * malformed or not canonical.
 */
#include "vexmora_core/base64url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vexmora_core;

TEST(Base64url, EncodesWithoutPaddingAndDecodesBack) {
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
  // "Zh" decodes to the same byte as "Zg" but has unused bits set, so accepting it would give one
  // value two spellings.
  for (const std::string bad : {"Zg==", "Zg=", "Zh", "Zm9=", "Z", "Zm9vY", "Zm+v", "Zm/v", "Zm 9v", "Zm9v\n"}) {
    EXPECT_EQ(base64url::decode(bad), std::nullopt) << bad;
  }
}
