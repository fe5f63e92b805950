/*
 * Pins down how account records turn from JSON text into structs and back. A reader returns either
 * the record or an error with a message, line and column, and the tests compare these literally,
 * so a change of wording or position shows up here. The reply reader builds on the same parsing
 * and adds a prefix and a check for cut bodies. Writers are checked against exact text, which is
 * then read back to prove that nothing was lost.
 */
#include "vexmora_account/records.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vexmora_account;

TEST(Records, ReadDefaultsOptionalsAndUnknownMembers) {
  // The blanks around the object are part of the input and must be accepted. An optional member
  // set to null reads like an absent one, and an unknown member is skipped however deeply it
  // nests.
  const auto device = read_device_code(R"( {"device_code":"d","user_code":"U","verification_uri":"v",
      "verification_uri_complete":null,"extra":{"deep":[1,{"x":[]}]}} )");
  ASSERT_TRUE(device) << device.error().message;
  EXPECT_EQ(device->expires_in, 900u);
  EXPECT_EQ(device->interval, 5u);
  EXPECT_EQ(device->verification_uri_complete, std::nullopt);

  const auto tokens = read_tokens(R"({"access_token":"a"})");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, (Tokens{"a", std::nullopt, std::nullopt}));
  EXPECT_EQ(read_oauth_error(R"({"error":"slow_down","error_description":"wait"})")->error, "slow_down");
  EXPECT_EQ(read_oauth_error("{}")->error, "");
  EXPECT_EQ(read_entitlements("{}")->tier, "");
  // Members may come in any order; the struct itself holds the id, the email and then the name.
  EXPECT_EQ(*read_user_info(R"({"picture":"p","sub":"s","name":"N"})"), (UserInfo{"s", std::nullopt, "N"}));

  EXPECT_TRUE(read_regions(R"({"regions":[]})")->regions.empty());
  EXPECT_TRUE(read_regions("{}")->regions.empty());
  const auto region = read_region(R"({"id":"eu","letter":"é","relay":"r:1"})");
  ASSERT_TRUE(region) << region.error().message;
  // The letter is one code point, not one byte: this one takes two bytes in UTF-8.
  EXPECT_EQ(region->letter, U'é');
}

// Columns count from 1. A missing field is reported at the closing brace, so `{"scope":"s"}` gives
// column 13. A wrong string is reported at its closing quote, a number at the character after it,
// and an array or object at its opening bracket.
TEST(Records, RefuseWithTheReadersMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {read_tokens(R"({"scope":"s"})").error().message, "missing field `access_token` at line 1 column 13"},
      {read_user_info("{\"sub\":\"a\",\n\"sub\":\"b\"}").error().message, "duplicate field `sub` at line 2 column 5"},
      {read_session(R"({"sub":"s","access_token":"a"})").error().message, "missing field `tier` at line 1 column 30"},
      {read_device_code("[1]").error().message, "invalid type: sequence, expected struct DeviceCode at line 1 column 1"},
      {read_device_code(R"({"device_code":1})").error().message,
       "invalid type: integer `1`, expected a string at line 1 column 17"},
      {read_device_code(R"({"interval":-1})").error().message, "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {read_device_code(R"({"interval":1.5})").error().message,
       "invalid type: floating point `1.5`, expected u64 at line 1 column 16"},
      {read_region(R"({"letter":"ab"})").error().message,
       "invalid value: string \"ab\", expected a character at line 1 column 14"},
      {read_regions(R"({"regions":{}})").error().message, "invalid type: map, expected a sequence at line 1 column 12"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // Together with the "ab" case above this means exactly one character.
  EXPECT_FALSE(read_region(R"({"id":"a","letter":"","relay":"r"})"));
  // After the object only white space may follow; other text or a second object makes the whole
  // input invalid.
  EXPECT_FALSE(read_tokens(R"({"access_token":"a"} x)"));
  EXPECT_FALSE(read_tokens(R"({"access_token":"a"}{})"));
  EXPECT_FALSE(read_tokens(""));
  EXPECT_TRUE(read_tokens("{\"access_token\":\"a\"}\n\t "));
}

TEST(Records, ReplyReadersPrefixTheirMessageAndRefuseCutBodies) {
  EXPECT_EQ(read_reply<Tokens>("{}", false).error().message,
            "Failed to read JSON: missing field `access_token` at line 1 column 2");
  // The flag says the body was cut. The text here would parse, yet it is refused, because a cut
  // body cannot be trusted to be complete.
  EXPECT_FALSE(read_reply<Tokens>(R"({"access_token":"a"})", true));
}

TEST(Records, WritersKeepTheirOrderAndReadBack) {
  const Session s{"s", std::nullopt, "e@x", "free", "a\"\\\n\x01", std::nullopt};
  const std::string text = write_session(s);
  EXPECT_EQ(text,
            R"({"sub":"s","name":null,"email":"e@x","tier":"free","access_token":"a\"\\\n\u0001","refresh_token":null})");
  EXPECT_EQ(read_session(text), s);

  // Absent optionals differ by record: a session writes them as null, while a region without
  // `relay_ws` leaves the member out.
  Cached cached{1700000000, {{Region{"us-east", U'U', "US East", "r:1", std::nullopt, "planned"},
                              Region{"eu", U'é', "", "r:2", "wss://r", "up"}}}};
  const std::string file = write_cached(cached);
  EXPECT_EQ(file,
            R"({"fetched_unix":1700000000,"regions":{"regions":[{"id":"us-east","letter":"U","name":"US East","relay":"r:1","status":"planned"},)"
            R"({"id":"eu","letter":"é","name":"","relay":"r:2","relay_ws":"wss://r","status":"up"}]}})");
  EXPECT_EQ(read_cached(file), cached);
}
