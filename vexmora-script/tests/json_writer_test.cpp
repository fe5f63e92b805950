// The JSON writer's two layouts and its float form, on value trees directly.
#include <gtest/gtest.h>

#include <string>

#include "../src/online/json_tree.hpp"

namespace json_writer_test {

using vexmora_script::online::JsonValue;
using vexmora_script::online::parse_json_text;
using vexmora_script::online::write_json;

TEST(JsonWriter, CompactAndPrettyLayouts) {
  // Keys are given as b, a, c and come out as a, b, c in both layouts, so text compares must
  // expect sorted keys.
  auto v = parse_json_text(R"({"b":{},"a":[1,-2,[],{"k":"v"}],"c":null})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write_json(*v), R"({"a":[1,-2,[],{"k":"v"}],"b":{},"c":null})");
  EXPECT_EQ(write_json(*v, true),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    -2,\n"
            "    [],\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": null\n"
            "}");
  // Even in the pretty layout an empty container stays on one line, as `[]` and `{}` do inside the
  // tree above.
  EXPECT_EQ(write_json(JsonValue::array(), true), "[]");
}

TEST(JsonWriter, FloatsTakeTheShortestDigits) {
  // The pairs sit on both sides of the switch to exponents: 1e15 is written out but 1e16 is not,
  // 0.00001 is written out but 1e-6 is not. The literal 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, so it is already ...992 before the writer sees it.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {2147483648.0, "2147483648.0"},
      {1e16, "1e+16"},
      {1e-7, "1e-7"},
      {1e15, "1000000000000000.0"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.2345e300, "1.2345e+300"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {-1e-300, "-1e-300"},
      {5e-324, "5e-324"},
      {9007199254740993.0, "9007199254740992.0"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(write_json(JsonValue(v)), want) << v;
}

}  // namespace json_writer_test
