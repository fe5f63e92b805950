#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "vexmora_core/noise.hpp"

using namespace vexmora_core::noise;

namespace {
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
}  // namespace

// Golden values computed once from the algorithm with an independent
// emulation of its 32-bit float steps; any reordering of the arithmetic shows
// up here as changed low bits.
TEST(Noise, GoldenValues) {
  struct Case {
    std::uint32_t seed;
    float x, y, z;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0, 0.0f, 0.0f, 0.0f, 0xbf800000},  // hash 0 at the origin: exactly -1
      {1, 0.5f, 0.25f, 0.75f, 0xbd344dd4},
      {12345, 3.0f, -2.0f, 5.0f, 0xbf5e0017},
      {7, -1.3f, 2.7f, -0.01f, 0xbeb3f53e},
      {0xFFFFFFFFu, 100.25f, -37.5f, 0.125f, 0xbf3f2090},
      {42, 1e6f, -2.5e5f, 3.75f, 0xbebd0f68},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bits(noise3(c.seed, c.x, c.y, c.z)), c.expected) << c.seed << " " << c.x << " " << c.y << " " << c.z;
}

TEST(Noise, FbmGoldenValues) {
  EXPECT_EQ(bits(fbm3(9, 0.3f, -1.7f, 2.2f, 5)), 0x3d10cd4fu);
  EXPECT_EQ(bits(fbm3(9, 0.3f, -1.7f, 2.2f, 10)), 0x3d1ec634u);
  EXPECT_EQ(bits(fbm3(3, 10.5f, 20.25f, -30.125f, 3)), 0x3edf3be5u);
}

TEST(Noise, IntegerPointsAreCornerValuesAndCellBordersAreContinuous) {
  // At an integer point every fade weight is 0, so moving along any axis by
  // less than a cell from the corner changes the value smoothly from it.
  for (std::uint32_t seed : {1u, 99u}) {
    for (float x : {-3.0f, 0.0f, 1.0f, 17.0f}) {
      float at = noise3(seed, x, 2.0f, -5.0f);
      float below = noise3(seed, std::nextafter(x, -1e9f), 2.0f, -5.0f);
      float above = noise3(seed, x + 1e-3f, 2.0f, -5.0f);
      EXPECT_NEAR(below, at, 1e-5f);
      EXPECT_NEAR(above, at, 1e-4f);
    }
  }
}

TEST(Noise, StaysInRangeAndSeedsDiffer) {
  int same = 0;
  for (int i = 0; i < 2000; ++i) {
    float x = i * 0.37f - 300.0f, y = i * 0.11f, z = -i * 0.23f;
    float a = noise3(5, x, y, z), b = noise3(6, x, y, z);
    ASSERT_GE(a, -1.0f);
    ASSERT_LE(a, 1.0f);
    if (a == b) ++same;
  }
  EXPECT_LT(same, 10);
}

TEST(Noise, FbmOctaveCountEdges) {
  const float x = 1.25f, y = -0.5f, z = 8.75f;
  EXPECT_EQ(bits(fbm3(11, x, y, z, 0)), bits(noise3(11, x, y, z)));
  EXPECT_EQ(bits(fbm3(11, x, y, z, 1)), bits(noise3(11, x, y, z)));
  EXPECT_EQ(bits(fbm3(11, x, y, z, 25)), bits(fbm3(11, x, y, z, 10)));
  EXPECT_NE(bits(fbm3(11, x, y, z, 9)), bits(fbm3(11, x, y, z, 10)));
}

TEST(Noise, NonFiniteAndHugeCoordinates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(noise3(1, nan, 0.5f, 0.5f)));
  EXPECT_TRUE(std::isnan(fbm3(1, 0.5f, nan, 0.5f, 4)));
  // Cells saturate at the int32 limits; corner arithmetic wraps without fault.
  for (float v : {3e9f, -3e9f, 2147483520.0f}) {
    float r = noise3(1, v, 0.0f, 0.0f);
    EXPECT_FALSE(std::isnan(r)) << v;
  }
}
