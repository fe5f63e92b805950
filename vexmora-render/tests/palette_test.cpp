// The palette pass on Mesa's software renderer: small half-float frames are
// filled texel by texel, quantized in place and read back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <glm/gtc/packing.hpp>

#include "vexmora_core/math.hpp"

#include "support/render_fixture.hpp"
#include "vexmora_render/palette.hpp"

using namespace vexmora_render;
using namespace vx_gpu;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {
// Fills small frames with known colours, runs the palette pass over them and compares the texels
// with values worked out on the CPU. Colours go in through frame as half floats, draw_palette_pass
// rewrites them through the view, and halves or colors copies them back. Levels are evenly spaced
// in gamma space, so expected values are converted between the two scales. The pass keeps its
// scratch texture between draws, which makes the order of draws matter where its size is tested.
constexpr std::uint32_t kW = 8, kH = 4;
// The dither matrix, row by row.
constexpr int kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

float gamma(float linear) { return std::pow(linear, 1.0f / 2.2f); }
// A plain power curve, not the piecewise sRGB one: level 2/3 becomes about 0.410 and level 1/3
// about 0.089.
float linear(float g) { return std::pow(g, 2.2f); }

struct Palette : render_test::GlGpuTest {
  void SetUp() override {
    GlGpuTest::SetUp();
    if (IsSkipped()) return;
    // The format has to match that of the textures made by frame, since the pass renders into
    // them.
    pass = create_palette_pass(gpu, TextureFormat::Rgba16Float);
    ASSERT_EQ(all_errors(), "");
  }
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }

  struct Frame {
    Texture texture;
    TextureView view;
  };
  // A w x h frame holding `texels` row by row (one colour repeated when
  // there is only one), as half floats.
  Frame frame(std::uint32_t w, std::uint32_t h, const std::vector<Vec4>& texels) {
    Frame f;
    // The copy usages serve the tests themselves: COPY_DST for the upload below and COPY_SRC for
    // the readback in halves.
    f.texture = gpu.device.create_texture({"frame", {w, h, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float,
                                           TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT |
                                               TextureUsages::COPY_SRC | TextureUsages::COPY_DST,
                                           {}});
    f.view = f.texture.create_view();
    std::vector<std::uint16_t> halves;
    for (std::uint32_t i = 0; i < w * h; ++i) {
      // A list of one colour fills the frame; any other list must hold at least w * h entries.
      const Vec4& c = texels[texels.size() == 1 ? 0 : i];
      for (int k = 0; k < 4; ++k) halves.push_back(glm::packHalf1x16(c[k]));
    }
    // Four half floats make 8 bytes a texel, and the rows are packed without padding: 64 bytes for
    // a width of 8.
    gpu.queue.write_texture({f.texture, 0, {}, TextureAspect::All},
                            std::span(reinterpret_cast<const std::uint8_t*>(halves.data()), halves.size() * 2),
                            {0, w * 8, h}, {w, h, 1});
    return f;
  }
  // The frame's texels, row by row, as stored (half floats).
  std::vector<std::array<std::uint16_t, 4>> halves(const Frame& f) {
    // Texture-to-buffer copies need rows that are multiples of 256 bytes. One such row holds 32
    // texels, so frames read here must not be wider.
    const std::uint32_t w = f.texture.width(), h = f.texture.height(), pitch = 256;
    Buffer b = gpu.device.create_buffer(
        {"readback", std::uint64_t{pitch} * h, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder enc = gpu.device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({f.texture, 0, {}, TextureAspect::All}, {b, {0, pitch, h}}, {w, h, 1});
    gpu.queue.submit(enc.finish());
    const std::vector<std::uint8_t> bytes = read_buffer(b);
    std::vector<std::array<std::uint16_t, 4>> out(w * h);
    // Drops the row padding: texel (3, 2) is read from byte 2 * 256 + 3 * 8 = 536.
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) std::memcpy(out[y * w + x].data(), bytes.data() + y * pitch + x * 8, 8);
    return out;
  }
  std::vector<Vec4> colors(const Frame& f) {
    std::vector<Vec4> out;
    for (const auto& h : halves(f))
      out.emplace_back(glm::unpackHalf1x16(h[0]), glm::unpackHalf1x16(h[1]), glm::unpackHalf1x16(h[2]),
                       glm::unpackHalf1x16(h[3]));
    return out;
  }
  // Distinct alphas per pixel, so any change to alpha shows.
  static std::vector<Vec4> with_alphas(Vec3 rgb, std::uint32_t count) {
    std::vector<Vec4> out;
    // The alphas cycle through 0, 0.25, 0.5, 0.75 and 1, which half floats hold exactly, so the
    // tests can compare them for equality.
    for (std::uint32_t i = 0; i < count; ++i) out.emplace_back(rgb, float(i % 5) * 0.25f);
    return out;
  }

  PalettePass pass;
};

TEST_F(Palette, PerChannelLevelsAreEvenInGammaAndAlphaPassesThrough) {
  // Four bands: levels 0, 1/3, 2/3, 1 in gamma space.
  const auto in = with_alphas({0.3f, 0.03f, 1.5f}, kW * kH);
  Frame f = frame(kW, kH, in);
  draw_palette_pass(pass, gpu, f.view, kW, kH, 4, false, false);
  const auto out = colors(f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i].r, linear(2.0f / 3.0f), 1e-3f) << i;
    EXPECT_NEAR(out[i].g, linear(1.0f / 3.0f), 1e-3f) << i;
    EXPECT_EQ(out[i].b, 1.0f) << i;
    EXPECT_EQ(out[i].a, in[i].a) << i;
  }
}

TEST_F(Palette, BrightnessOnlyKeepsGreyGreyAndAWarmTintsHue) {
  const Vec3 warm{0.8f, 0.3f, 0.1f};
  const auto in = with_alphas(warm, kW * kH);
  // The first row grey, the rest warm.
  std::vector<Vec4> texels = in;
  for (std::uint32_t x = 0; x < kW; ++x) texels[x] = Vec4(0.3f, 0.3f, 0.3f, in[x].a);
  Frame f = frame(kW, kH, texels);
  draw_palette_pass(pass, gpu, f.view, kW, kH, 4, false, true);
  const auto h = halves(f);
  const auto out = colors(f);
  for (std::uint32_t x = 0; x < kW; ++x) {
    // Grey is compared in the stored bits, so even a rounding difference between channels would
    // show.
    EXPECT_EQ(h[x][0], h[x][1]) << x;
    EXPECT_EQ(h[x][1], h[x][2]) << x;
    EXPECT_NEAR(out[x].r, linear(2.0f / 3.0f), 1e-3f) << x;
  }
  const Vec3 g_in{gamma(warm.r), gamma(warm.g), gamma(warm.b)};
  for (std::uint32_t i = kW; i < kW * kH; ++i) {
    const Vec3 g_out{gamma(out[i].r), gamma(out[i].g), gamma(out[i].b)};
    EXPECT_GT(g_out.r, g_in.r + 0.02f) << "the brightness moved to its band";
    // One factor on all three channels keeps their ratios in gamma space. Rounding each channel by
    // itself would move green to red from about 0.64 to 0.67.
    EXPECT_NEAR(g_out.g / g_out.r, g_in.g / g_in.r, 2e-3f) << i;
    EXPECT_NEAR(g_out.b / g_out.r, g_in.b / g_in.r, 2e-3f) << i;
    EXPECT_EQ(out[i].a, in[i].a) << i;
  }
}

TEST_F(Palette, FewerThanTwoBandsLeaveTheFrameAlone) {
  const auto in = with_alphas({0.3f, 0.2f, 0.7f}, kW * kH);
  Frame f = frame(kW, kH, in);
  const auto before = halves(f);
  // Levels are steps of 1 / (bands - 1), which needs at least two bands. Dither is on here and
  // must not touch the frame either.
  for (std::uint32_t bands : {0u, 1u}) {
    draw_palette_pass(pass, gpu, f.view, kW, kH, bands, true, false);
    EXPECT_EQ(halves(f), before) << bands;
  }
  EXPECT_FALSE(pass.scratch) << "the pass never ran";
}

TEST_F(Palette, ScratchOnlyGrowsAndASmallerFrameIsQuantizedInItsCorner) {
  const Vec4 c{0.3f, 0.3f, 0.3f, 1.0f};
  Frame f = frame(kW, kH, {c});
  // With two bands 0.3 goes to white, because its gamma value of about 0.58 is nearer to 1 than to
  // 0.
  draw_palette_pass(pass, gpu, f.view, kW, kH, 2, false, false);
  ASSERT_TRUE(pass.scratch);
  const Texture first = pass.scratch->texture;

  // The same texture reported as 3 x 2: only its top-left corner changes.
  Frame g = frame(kW, kH, {c});
  draw_palette_pass(pass, gpu, g.view, 3, 2, 2, false, false);
  EXPECT_EQ(pass.scratch->texture.impl, first.impl) << "a smaller frame reuses the scratch";
  const auto out = colors(g);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      const bool inside = x < 3 && y < 2;
      // Half floats cannot hold 0.3 exactly, so the untouched texels are compared with 0.3 after
      // the same rounding.
      EXPECT_EQ(out[y * kW + x].r, inside ? 1.0f : glm::unpackHalf1x16(glm::packHalf1x16(0.3f))) << x << "," << y;
    }

  // A taller but narrower frame grows the scratch to cover both.
  Frame tall = frame(4, 6, {c});
  draw_palette_pass(pass, gpu, tall.view, 4, 6, 2, false, false);
  // Each side grows by itself: the width stays at 8 although this frame is 4 wide, and the height
  // goes from 4 to 6.
  EXPECT_EQ(pass.scratch->width, kW);
  EXPECT_EQ(pass.scratch->height, 6u);
  for (const Vec4& p : colors(tall)) EXPECT_EQ(p.r, 1.0f);
}

TEST_F(Palette, OrderedDitherFollowsTheFourByFourMatrix) {
  // Two bands: a pixel goes up to white where its threshold reaches 1 - g.
  for (float g : {0.25f, 0.5f, 0.8f}) {
    // The colour is stored as linear(g) so that its gamma value, which is what meets the
    // threshold, is g again.
    Frame f = frame(kW, kH, {Vec4(Vec3(linear(g)), 1.0f)});
    draw_palette_pass(pass, gpu, f.view, kW, kH, 2, true, false);
    const auto out = colors(f);
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        // The thresholds run from 1/32 to 31/32 and repeat every four pixels. For g = 0.25 the
        // entries 12 to 15 reach 0.75, so 4 of 16 pixels turn white; for 0.5 it is 8 and for 0.8
        // it is 13.
        const float threshold = (float(kBayer[(y % 4) * 4 + x % 4]) + 0.5f) / 16.0f;
        EXPECT_EQ(out[y * kW + x].g, threshold >= 1.0f - g ? 1.0f : 0.0f) << g << " at " << x << "," << y;
      }
  }
}

}  // namespace
