#include "vexmora_core/options.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

using namespace vexmora_core::options;

namespace {
struct Case {
  std::function<std::uint8_t(std::string_view)> parse;
  std::string text;
  std::uint8_t code;
};
}  // namespace

TEST(OptionWords, MapToTheirCodes) {
  const Case cases[] = {
      {parse_flat_mode, "  FLAT  ", 1},
      {parse_flat_mode, "", 0},
      {parse_flat_mode, "   ", 0},
      {parse_flat_mode, "2D", 1},
      {parse_flat_mode, "yes", 1},
      {parse_flat_mode, "3d", 2},
      {parse_flat_mode, "No", 2},
      {parse_flat_mode, "Auto", 0},
      {parse_flat_mode, "flatten", 255},
      {parse_auto_bool, "True", 1},
      {parse_auto_bool, "NO", 2},
      {parse_auto_bool, "off", 2},
      {parse_auto_bool, "maybe", 255},
      {parse_auto_bool, "", 0},
      {parse_auto_bool, "\u3000on\n", 1},  // Unicode white space is trimmed
      {parse_option_word, "Orthogonal", 1},
      {parse_option_word, " persp", 0},
      {parse_option_word, "3D", 0},
      {parse_option_word, "2d", 1},
      {parse_option_word, "", 2},
      {parse_option_word, "iso", 2},
      {parse_node_keyword, "BOX", 0},
      {parse_node_keyword, "Ball", 1},
      {parse_node_keyword, "capsule", 2},
      {parse_node_keyword, "Quad", 3},
      {parse_node_keyword, " box", 255},  // this parser does not trim
      {parse_node_keyword, "", 255},
      {parse_color_filter, "Deuteranopia", 2},
      {parse_color_filter, "none", 0},
      {parse_color_filter, "PROTAN", 1},
      {parse_color_filter, "tritanopia", 3},
      {parse_color_filter, "off ", 255},
      // Non-ASCII capitals are not folded: the dotted capital I is not an i.
      {parse_color_filter, "TRITAN", 3},
      {parse_color_filter, "TR\u0130TAN", 255},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parse(c.text), c.code) << '"' << c.text << '"';
}

TEST(OptionWords, AxisY) {
  EXPECT_TRUE(is_axis_y(" Y "));
  EXPECT_TRUE(is_axis_y("y"));
  for (const char* word : {"yes", "z", "", "  "}) EXPECT_FALSE(is_axis_y(word)) << word;
}

TEST(OptionWords, TrimStopsAtBrokenUtf8) {
  EXPECT_EQ(trim_white_space("\u2003 a b \u00a0"), "a b");
  // A stray continuation byte or a cut sequence is not white space.
  EXPECT_EQ(trim_white_space("\x80 "), "\x80");
  EXPECT_EQ(trim_white_space(" \xe3\x80"), "\xe3\x80");
  // An overlong encoding of a space is not a space.
  EXPECT_EQ(trim_white_space("\xc0\xa0on"), "\xc0\xa0on");
  EXPECT_EQ(parse_auto_bool("\xc0\xa0on"), 255);
  EXPECT_EQ(trim_white_space(""), "");
}
