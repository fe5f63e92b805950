/*
 * Checks the lighting record as read from RON: which values an empty record gets, which keys and
 * number forms are accepted, and where errors are reported. Reading applies no ranges, so
 * out-of-range values stay as written.
 */
#include <gtest/gtest.h>

#include "vexmora_scene/lighting.hpp"

using namespace vexmora_scene;

namespace {
ron::Result<LightDoc> read_light(std::string_view text) { return ron::from_str<LightDoc>(text); }
}  // namespace

TEST(Lighting, DefaultsDifferOnlyInKeyLightColour) {
  const LightDoc defaults = default_render_settings();
  EXPECT_EQ(defaults.color, (std::array<float, 3>{1.0f, 0.98f, 0.92f}));
  auto empty = read_light("()");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(empty->color, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  // With the colour copied over, one comparison covers all the other fields, so a new field with
  // differing defaults is caught too.
  LightDoc same = *empty;
  same.color = defaults.color;
  EXPECT_EQ(same, defaults);

  // Two flags on, the other eight off; the values the instantiation clamps lie inside its ranges.
  EXPECT_TRUE(defaults.shadows);
  EXPECT_TRUE(defaults.fog_shafts);
  EXPECT_FALSE(defaults.fog_volumetric);
  EXPECT_FALSE(defaults.stars || defaults.shadow_dither || defaults.shadow_map || defaults.contact_shadows ||
               defaults.reflections || defaults.fog || defaults.fog_dither);
  // 64 steps and a fog_sky of 1.0 are the upper ends of their ranges, so a larger default would be
  // cut when the light is built.
  EXPECT_EQ(defaults.shadow_steps, 64u);
  EXPECT_EQ(defaults.contact_steps, 12u);
  EXPECT_EQ(defaults.refraction_layers, 2u);
  EXPECT_EQ(defaults.fog_steps, 16u);
  EXPECT_EQ(defaults.fog_sky, 1.0f);
}

TEST(Lighting, ReadsWhatIsWrittenAndKeepsTheRest) {
  // Fog and colour match no field and are skipped with their values. Underscores may split digits:
  // 0x4_0 is hexadecimal 40, or 64, and 1_2 is 12.
  auto fog = read_light("LightDoc(fog: true, Fog: false, colour: (1, 2, 3), shadow_steps: 0x4_0, shadow_quantize: 1_2,"
                  " shadow_distance: -5, contact_steps: 0)");
  ASSERT_TRUE(fog) << fog.error().to_string();
  EXPECT_TRUE(fog->fog);
  EXPECT_EQ(fog->fog_start, 40.0f);
  EXPECT_EQ(fog->fog_end, 200.0f);
  EXPECT_EQ(fog->fog_color, (std::array<float, 3>{0.6f, 0.65f, 0.72f}));
  EXPECT_EQ(fog->shadow_steps, 64u);
  EXPECT_EQ(fog->shadow_quantize, 12u);
  EXPECT_EQ(fog->shadow_distance, -5.0f);  // no range is applied when reading
  EXPECT_EQ(fog->contact_steps, 0u);

  // A key in the wrong case gives no error; the field just keeps its default.
  auto wrong_case = read_light("(Fog: true)");
  ASSERT_TRUE(wrong_case);
  EXPECT_FALSE(wrong_case->fog);
}

TEST(Lighting, ErrorsNameTheRecordAndStopAtTheFault) {
  // Positions are line and column, both counted from 1. The short array is reported at its closing
  // parenthesis, column 22, the long one at its fourth element, column 29. 4294967296 is one more
  // than 32 bits hold.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(shadow_steps: -1)", "1:16: Expected integer"},
      {"(shadow_steps: 4294967296)", "1:16: Integer is out of bounds"},
      {"(direction: (1.0, 2.0))", "1:22: Expected an array of length 3 but found 2 elements instead"},
      {"(direction: (1.0, 2.0, 3.0, 4.0))", "1:29: Expected closing `)`"},
      {"(intensity: 1.0,\n intensity: 2.0)", "2:2: Unexpected duplicate field `intensity` in `LightDoc`"},
      {"Lighting()", "LightDoc"},
  };
  for (const auto& [text, want] : cases) {
    auto r = read_light(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().to_string().find(want), std::string::npos) << text << " -> " << r.error().to_string();
  }
}
