// Reading the texture settings file.
#include <gtest/gtest.h>

#include "vexmora_scene/tex_setting.hpp"

using vexmora_core::texture::FilterMode;
using vexmora_core::texture::WrapMode;
using vexmora_scene::read_texture_settings_text;
using vexmora_scene::TexSetting;

// Fields left out of a record take defaults, Pixelated and Repeat with 0 columns and rows, and
// unknown fields such as brightness and extra are skipped with their values.
TEST(TexSettingsText, ReadsRecordsWithAndWithoutNames) {
  auto read = read_texture_settings_text(
      "// sprites\n{\n  \"a.png\": TexSetting(filter: Pixelated, sheet_cols: 8, sheet_rows: 4),\n"
      "  \"b.png\": (filter: SmoothMipmaps, wrap: Clamp),\n  \"c.png\": (wrap: Clamp),\n"
      "  \"d.png\": (filter: Smooth, brightness: 2.5, extra: [1, 2]),\n  \"e.png\": (wrap: Mirror),\n"
      "  \"a.png\": (sheet_cols: 0x10),\n}\n");
  ASSERT_TRUE(read) << read.error().message;
  // A list of pairs, not a map, since a path given twice keeps both entries in file order. The
  // second a.png starts again from the defaults: 0x10 gives 16 columns, but its rows are 0, not
  // the 4 of the first entry.
  const std::vector<std::pair<std::string, TexSetting>> expected = {
      {"a.png", {FilterMode::Pixelated, WrapMode::Repeat, 8, 4}},
      {"b.png", {FilterMode::SmoothMipmaps, WrapMode::Clamp, 0, 0}},
      {"c.png", {FilterMode::Pixelated, WrapMode::Clamp, 0, 0}},
      {"d.png", {FilterMode::Smooth, WrapMode::Repeat, 0, 0}},
      {"e.png", {FilterMode::Pixelated, WrapMode::Mirror, 0, 0}},
      {"a.png", {FilterMode::Pixelated, WrapMode::Repeat, 16, 0}},
  };
  EXPECT_EQ(*read, expected);
  auto empty = read_texture_settings_text("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// One bad record gives an error for the whole text instead of a shorter list.
TEST(TexSettingsText, FaultsFailTheWholeText) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"a\": (filter: Linear)}",
       "1:16: Unexpected variant named `Linear` in enum `FilterMode`, expected one of `Pixelated`, `Smooth`, "
       "`SmoothMipmaps` instead"},
      {"{\"a\": (wrap: Clamp, wrap: Repeat)}", "1:21: Unexpected duplicate field `wrap` in `TexSetting`"},
      {"{\"a\": (sheet_cols: 4294967296)}", nullptr},
      {"{\"a\": (sheet_rows: -1)}", nullptr},
      {"{\"a\": Other(wrap: Clamp)}", nullptr},
      {"[(\"a\", ())]", nullptr},
      {"{\"a\": ()", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto read = read_texture_settings_text(c.text);
    ASSERT_FALSE(read) << c.text;
    // A null error means only the failure is checked, not its wording. The two full messages also
    // fix the column: 1:21 is where the second wrap starts.
    if (c.error) {
      EXPECT_EQ(read.error().message, c.error) << c.text;
    }
  }
}
