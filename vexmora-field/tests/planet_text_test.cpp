// The planet settings written as compact RON text: the exact form of each
// part, and every record read back equal.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "vexmora_field/terrain.hpp"

namespace planet_text_test {

using vexmora_field::GlowPockets;
using vexmora_field::LayerPaint;
using vexmora_field::PlanetFill;
using vexmora_field::SeamSpec;

// A failed write is recorded without ending the test, and the empty string returned then makes the
// searches for expected parts fail too.
std::string written(const PlanetFill& fill) {
  auto text = fill.serialize();
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

// Compares the colour floats by bit pattern, which is stricter than ==: 0.0 and -0.0 are equal as
// floats but differ here. Only core_paint, surface_a and deep are compared this way.
void expect_same_bits(const PlanetFill& a, const PlanetFill& b) {
  auto bits = [](const LayerPaint& p) {
    return std::to_string(p.slot) + ":" + std::to_string(std::bit_cast<std::uint32_t>(p.color[0])) + "," +
           std::to_string(std::bit_cast<std::uint32_t>(p.color[1])) + "," +
           std::to_string(std::bit_cast<std::uint32_t>(p.color[2]));
  };
  EXPECT_EQ(bits(a.core_paint), bits(b.core_paint));
  EXPECT_EQ(bits(a.surface_a), bits(b.surface_a));
  EXPECT_EQ(bits(a.deep), bits(b.deep));
}

TEST(PlanetText, DefaultsEndWithThreeAbsentFeaturesAndReadBack) {
  const PlanetFill fill;
  const std::string text = written(fill);
  EXPECT_EQ(text.find(' '), std::string::npos) << text;
  EXPECT_EQ(text.front(), '(');
  // Whole floats keep their fraction (120.0) while the integer seed has none, so the two kinds
  // stay distinct in the text.
  EXPECT_TRUE(text.starts_with("(seed:7,radius:120.0,voxel:1.5,relief:8.0,bump_freq:4.3,")) << text;
  EXPECT_NE(text.find(",core_paint:(slot:0,color:(0.98,0.82,0.6)),"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(",pockets:None,seam:None,ice_caps:None)")) << text;
  auto back = PlanetFill::deserialize(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, fill);
}

TEST(PlanetText, PartsHaveTheirCompactForm) {
  PlanetFill fill;
  fill.core_paint = LayerPaint{3, {0.5f, 0.25f, 1.0f}};
  // 255 is the largest slot that can be read back, and the seed below is likewise the largest
  // 32-bit value.
  fill.deep = LayerPaint{255, {0.1f, 0.0f, 1.0f}};
  fill.pockets = GlowPockets{LayerPaint{5, {1.0f, 0.2f, 0.1f}}, 0.46f, 6.0f};
  fill.seam = SeamSpec{LayerPaint{6, {0.95f, 0.85f, 0.72f}}, 20.0f, 0.32f, 0.045f};
  fill.ice_caps = std::pair{0.75f, LayerPaint{7, {0.9f, 0.95f, 1.0f}}};
  fill.seed = 4294967295u;
  // Small enough that many float printers would switch to an exponent; the text must spell it out
  // as 0.0000001.
  fill.relief = 1e-7f;
  const std::string text = written(fill);
  // The surrounding commas and parentheses pin where each part begins and ends. Records are
  // written without their names, and ice_caps is a plain pair inside Some, hence its double
  // parentheses.
  for (const char* part : {",core_paint:(slot:3,color:(0.5,0.25,1.0)),", ",deep:(slot:255,color:(0.1,0.0,1.0)),",
                           ",pockets:Some((paint:(slot:5,color:(1.0,0.2,0.1)),threshold:0.46,min_depth:6.0))",
                           ",seam:Some((paint:(slot:6,color:(0.95,0.85,0.72)),min_depth:20.0,center:0.32,width:0.045))",
                           ",ice_caps:Some((0.75,(slot:7,color:(0.9,0.95,1.0))))", "(seed:4294967295,",
                           ",relief:0.0000001,"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // An e counts as an exponent only right after a digit, because field names such as seed contain
  // the letter too. Writing the bound as i + 1 avoids wrapping below zero on empty text.
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    EXPECT_FALSE(text[i] >= '0' && text[i] <= '9' && (text[i + 1] == 'e' || text[i + 1] == 'E')) << text;
  auto back = PlanetFill::deserialize(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, fill);
  expect_same_bits(*back, fill);
}

}  // namespace planet_text_test
