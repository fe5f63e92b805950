/*
 * Checks the baked probe grid from its stored bytes to the light sampled out of it, and the
 * quaternions that turn a view toward the cube faces. The reader tests feed it hand-made headers
 * and a written grid; the others build texels from a grid first and then sample that array at a
 * point with a normal. Probe values are derived from the list index, so a probe or texel in the
 * wrong place shows up as a wrong number. Nothing is shared between tests, since small_grid
 * returns a fresh grid by value.
 */
#include "vexmora_gi/lib.hpp"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace probe_grid_test {

using vexmora_gi::BakedGi;
using vexmora_gi::Vec3;
using vexmora_gi::Vec4;

// Writes only the tag and the three dimensions, at bytes 8 to 19; the rest stays zero. The size is
// independent of the dimensions so that a case can make them disagree, but it must be at least 20
// for the copies to fit.
std::vector<std::uint8_t> grid_bytes(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, std::size_t size) {
  std::vector<std::uint8_t> b(size, 0);
  std::memcpy(b.data(), "VGI1", 4);
  const std::uint32_t dims[3] = {nx, ny, nz};
  std::memcpy(b.data() + 8, dims, 12);
  return b;
}

TEST(ProbeGridFile, ReaderChecksDimensionsAndLength) {
  struct Case {
    std::uint32_t nx, ny, nz;
    std::size_t size;
    bool read;
  };
  // 2x2x2 is 8 probes, so 44 + 56 * 8 = 492 bytes reads and 491 does not. The 64x64x9, 1x2x2 and
  // 2x65x2 cases have the length their dimensions ask for, so only the dimensions can get them
  // refused.
  const Case cases[] = {
      {2, 2, 2, 44, false},           {2, 2, 2, 491, false},          {2, 2, 2, 492, true},
      {64, 64, 8, 44 + 56 * 32768, true}, {64, 64, 9, 44 + 56 * 36864, false}, {1, 2, 2, 44 + 56 * 4, false},
      {2, 65, 2, 44 + 56 * 260, false},   {0, 2, 2, 44, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vexmora_gi::read_gi_probe_grid(grid_bytes(c.nx, c.ny, c.nz, c.size)).has_value(), c.read)
        << c.nx << "x" << c.ny << "x" << c.nz << " in " << c.size;
  auto other = grid_bytes(2, 2, 2, 492);
  // Dimensions and length stay valid here, so the refusal has to come from the tag.
  other[3] = '2';
  EXPECT_FALSE(vexmora_gi::read_gi_probe_grid(other));
  EXPECT_FALSE(vexmora_gi::read_gi_probe_grid(std::vector<std::uint8_t>(43, 0)));
}

BakedGi small_grid() {
  BakedGi g;
  g.nx = 3;
  g.ny = 2;
  g.nz = 2;
  g.centre = Vec3(1.0f, 2.0f, 3.0f);
  g.half = Vec3(2.0f, 1.0f, 4.0f);
  g.stamp = 77;
  // The count must equal nx * ny * nz = 3 * 2 * 2. Clearance grows by 0.2 per probe, from 0 at
  // probe 0 to 2.2 at probe 11, which gives the leak test blocked, partial and open probes.
  for (int i = 0; i < 12; ++i) {
    vexmora_gi::Probe p;
    const float f = static_cast<float>(i);
    p.c0 = Vec3(f, f + 0.5f, 1.0f);
    p.c1 = Vec3(-f, 0.25f, 0.0f);
    p.c2 = Vec3(0.0f, f * 0.1f, 2.0f);
    p.c3 = Vec3(0.5f, 0.0f, -1.0f);
    p.clearance = f * 0.2f;
    p.extra = 100.0f + f;
    g.probes.push_back(p);
  }
  return g;
}

TEST(ProbeGridFile, GridReadsBackWhatWasWritten) {
  const BakedGi g = small_grid();
  const auto bytes = vexmora_gi::write_gi_probe_grid(g);
  // Each probe stores four Vec3 and two scalars, 14 floats or 56 bytes, after a 44-byte header.
  ASSERT_EQ(bytes.size(), 44u + 56u * 12u);
  const auto back = vexmora_gi::read_gi_probe_grid(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->stamp, 77u);
  EXPECT_EQ(back->half, g.half);
  ASSERT_EQ(back->probes.size(), 12u);
  // Exact comparison is intended: the floats must come back unrounded.
  EXPECT_EQ(back->probes[5].c2, g.probes[5].c2);
  EXPECT_EQ(back->probes[11].extra, 111.0f);
}

TEST(ProbeGridTexels, LayoutAndValidity) {
  const BakedGi g = small_grid();
  // Spacing: x 4/2 = 2, y 2/1 = 2, z 8/1 = 8 -> 2.
  EXPECT_EQ(g.spacing(), 2.0f);
  // With leak 0 even probe 0, whose clearance is 0, counts as valid. The second argument scales
  // the coefficients but not the w values, as the texels of probe 10 show below.
  const auto all_valid = g.texels(0.0f, 2.0f);
  ASSERT_EQ(all_valid.size(), 4u * 12u);
  for (std::size_t p = 0; p < 12; ++p) EXPECT_EQ(all_valid[4 * p].w, 1.0f);
  // Probe (1, 1, 1) is list index 1 + 3 * (1 + 2) = 10, texels (4 + t, 1, 1).
  const std::size_t at = (1 * 2 + 1) * 12 + 4;
  EXPECT_EQ(all_valid[at + 0], Vec4(20.0f, 21.0f, 2.0f, 1.0f));
  EXPECT_EQ(all_valid[at + 1], Vec4(-20.0f, 0.5f, 0.0f, 2.0f));
  EXPECT_EQ(all_valid[at + 2], Vec4(0.0f, 2.0f, 4.0f, 110.0f));
  EXPECT_EQ(all_valid[at + 3], Vec4(1.0f, 0.0f, -2.0f, 0.0f));
  // Leak 1: lo 0.4, range 0.9; clearance 0 invalid, 1.3 and above valid.
  const auto leaky = g.texels(1.0f, 1.0f);
  EXPECT_EQ(leaky[0].w, 0.0f);
  EXPECT_EQ(leaky[4 * 7].w, 1.0f);
  // Probe 4 has clearance 0.8, so x is about 0.444 and the smoothstep gives about 0.417.
  const float x = (0.8f - 0.4f) / 0.9f;
  EXPECT_NEAR(leaky[4 * 4].w, x * x * (3.0f - 2.0f * x), 1e-6f);
}

TEST(ProbeGridSample, CoverageFadesOverTheLastTenthOfTheBox) {
  const BakedGi g = small_grid();
  const auto texels = g.texels(0.0f, 1.0f);
  const Vec3 up(0.0f, 1.0f, 0.0f);
  const struct {
    float along;
    float coverage;
  } cases[] = {{0.0f, 1.0f}, {0.9f, 1.0f}, {0.95f, 0.5f}, {1.0f, 0.0f}, {1.2f, 0.0f}};
  for (const auto& c : cases) {
    // Along 0.95 puts the point at x = 1 + 0.95 * 2 = 2.9, halfway through the fade that ends at
    // the face x = 3.
    const Vec3 p = g.centre + Vec3(c.along * g.half.x, 0.0f, 0.0f);
    EXPECT_NEAR(g.sample(texels, p, up, 0.0f, true).w, c.coverage, 1e-5f) << c.along;
  }
  EXPECT_EQ(g.sample(texels, g.centre, up, 0.0f, false), Vec4(0.0f));
  // Nothing valid: no light at all.
  BakedGi dark = g;
  // Zero clearance only invalidates a probe when leak is above 0, hence the texels built with leak
  // 1. The centre has full coverage otherwise, so the zero w comes from the missing probes.
  for (auto& p : dark.probes) p.clearance = 0.0f;
  EXPECT_EQ(dark.sample(dark.texels(1.0f, 1.0f), g.centre, up, 0.0f, true), Vec4(0.0f));
}

TEST(ProbeGridSample, UniformLightGivesTheBandZeroTerm) {
  BakedGi g = small_grid();
  for (auto& p : g.probes) {
    p.c0 = Vec3(2.0f, 4.0f, 1.0f);
    p.c1 = p.c2 = p.c3 = Vec3(0.0f);
  }
  // All probes are equal and valid, so the interpolation weights must add up to one wherever the
  // point lies. Red is then 2 * 1.5 = 3 times the band-zero constant, whatever the normal.
  const auto texels = g.texels(0.0f, 1.5f);
  const Vec4 out = g.sample(texels, g.centre + Vec3(0.3f, -0.2f, 1.0f), Vec3(0.0f, 0.0f, 1.0f), 0.5f, true);
  EXPECT_NEAR(out.x, 0.28209479f * 3.0f, 1e-5f);
  EXPECT_NEAR(out.y, 0.28209479f * 6.0f, 1e-5f);
  EXPECT_NEAR(out.z, 0.28209479f * 1.5f, 1e-5f);
}

TEST(CubeFaceRotation, TurnsMinusZTowardTheFace) {
  // A quaternion and its negation are the same rotation; these component checks also pin the sign,
  // which the loop below cannot see.
  const auto q = vexmora_gi::cube_face_rotation(Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
  EXPECT_NEAR(q.x, 0.0f, 1e-7f);
  EXPECT_NEAR(q.y, 0.70710677f, 1e-7f);
  EXPECT_NEAR(q.z, 0.0f, 1e-7f);
  EXPECT_NEAR(q.w, -0.70710677f, 1e-7f);
  for (const auto& face : vexmora_gi::kCubeFaces) {
    const Vec3 d(face[0][0], face[0][1], face[0][2]), u(face[1][0], face[1][1], face[1][2]);
    const auto r = vexmora_gi::cube_face_rotation(d, u);
    // Multiplying a vector by a glm quaternion is a pure rotation only at unit length.
    EXPECT_NEAR(glm::length(glm::vec4(r.x, r.y, r.z, r.w)), 1.0f, 1e-6f);
    const Vec3 forward = r * Vec3(0.0f, 0.0f, -1.0f);
    const Vec3 top = r * Vec3(0.0f, 1.0f, 0.0f);
    EXPECT_NEAR(glm::length(forward - d), 0.0f, 1e-6f) << d.x << d.y << d.z;
    EXPECT_NEAR(glm::length(top - u), 0.0f, 1e-6f) << d.x << d.y << d.z;
  }
}

}  // namespace probe_grid_test
