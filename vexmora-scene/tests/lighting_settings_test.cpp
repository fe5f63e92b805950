/*
 * Checks the step between a lighting record and the light component: clamp_lighting brings certain
 * counts and floats into range and leaves the other fields checked here as they were, and
 * light_from_doc builds the component from the clamped record. The range tests use pointers to
 * members, so one loop covers fields of the same type, each case starting from a fresh default
 * record.
 */
#include "vexmora_scene/lighting_settings.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace vexmora_scene;

TEST(ClampLighting, CountsIntoRange) {
  struct Case {
    std::uint32_t LightDoc::*field;
    std::uint32_t in, out;
  };
  // Values below, inside or above a range show its bounds: shadow_steps 0 gives 8, 100 gives 64
  // and 40 stays. The largest 32-bit value must give 64; treated as signed it would be -1 and end
  // at 8.
  const Case cases[] = {
      {&LightDoc::shadow_steps, 0, 8},         {&LightDoc::shadow_steps, 100, 64},
      {&LightDoc::shadow_steps, 40, 40},       {&LightDoc::refraction_layers, 0, 1},
      {&LightDoc::refraction_layers, 3, 3},    {&LightDoc::refraction_layers, 9, 4},
      {&LightDoc::fog_steps, 1, 2},            {&LightDoc::fog_steps, 65, 64},
      {&LightDoc::contact_steps, 0, 2},        {&LightDoc::contact_steps, 33, 32},
      {&LightDoc::reflection_steps, 7, 8},     {&LightDoc::reflection_steps, 0xFFFFFFFFu, 64},
  };
  for (const auto& c : cases) {
    LightDoc d;
    d.*c.field = c.in;
    EXPECT_EQ(clamp_lighting(d).*c.field, c.out) << c.in;
  }
}

TEST(ClampLighting, FloatsIntoRangeAndNanPasses) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float LightDoc::*field;
    float in, out;
  };
  // Infinities are clamped like other values: inf gives 500 for reflection_distance and -inf gives
  // 0 for fog_sky.
  const Case cases[] = {
      {&LightDoc::contact_length, 0.0f, 0.01f},       {&LightDoc::contact_length, 25.0f, 20.0f},
      {&LightDoc::contact_strength, -1.0f, 0.0f},     {&LightDoc::contact_strength, 0.4f, 0.4f},
      {&LightDoc::reflection_distance, 0.0f, 0.1f},   {&LightDoc::reflection_distance, inf, 500.0f},
      {&LightDoc::reflection_thickness, 30.0f, 20.0f}, {&LightDoc::reflection_clamp, -5.0f, 0.0f},
      {&LightDoc::reflection_clamp, 1e9f, 10000.0f},  {&LightDoc::fog_sky, 1.5f, 1.0f},
      {&LightDoc::fog_sky, -inf, 0.0f},
  };
  for (const auto& c : cases) {
    LightDoc d;
    d.*c.field = c.in;
    EXPECT_EQ(clamp_lighting(d).*c.field, c.out) << c.in;
  }
  // NaN is tested outside the table because it never equals itself, so EXPECT_EQ could not confirm
  // it.
  LightDoc d;
  d.fog_sky = nan;
  d.contact_length = nan;
  EXPECT_TRUE(std::isnan(clamp_lighting(d).fog_sky));
  EXPECT_TRUE(std::isnan(clamp_lighting(d).contact_length));
}

TEST(ClampLighting, OtherFieldsCopiedBitForBit) {
  LightDoc d;
  d.intensity = -0.0f;
  d.color = {std::numeric_limits<float>::quiet_NaN(), 7.5f, -2.0f};
  d.fog_density = 1e30f;
  d.stars = true;
  d.shadow_quantize = 12345;
  const LightDoc c = clamp_lighting(d);
  // Compared as bits, since -0.0 equals 0.0 and a lost sign would go unnoticed, while a NaN would
  // fail even when copied exactly.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(c.intensity), std::bit_cast<std::uint32_t>(d.intensity));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(c.color[0]), std::bit_cast<std::uint32_t>(d.color[0]));
  EXPECT_EQ(c.color[1], 7.5f);
  EXPECT_EQ(c.fog_density, 1e30f);
  EXPECT_TRUE(c.stars);
  EXPECT_EQ(c.shadow_quantize, 12345u);

  // The component carries the clamped record field for field.
  d.color[0] = 0.25f;
  d.refraction_layers = 0;
  const auto l = light_from_doc(d);
  // The 0 arrives as 1, so light_from_doc clamps by itself and callers need not do it first.
  EXPECT_EQ(l.refraction_layers, 1u);
  // This comparison needs the NaN in the first channel replaced beforehand, or equal colours would
  // not match.
  EXPECT_EQ(l.color, d.color);
  EXPECT_EQ(l.fog_density, 1e30f);
  EXPECT_TRUE(l.stars);
}

TEST(ClampLighting, RecordDefaultsMatchTheComponentDefaults) {
  // A default changed in the record or in the component has to be changed in the other too.
  EXPECT_EQ(light_from_doc(LightDoc{}), vexmora_core::matter::Light{});
}

}  // namespace
