// The upscale stage: sizes and parameters on the no-op device, the blit itself
// on Mesa's software renderer with a 2 x 2 picture read back from a small
// window target.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "support/render_fixture.hpp"
#include "vexmora_render/upscale.hpp"

using namespace vexmora_render;
using namespace vx_gpu;

namespace {

TEST(RetroIntegerViewport, LargestWholeScaleCentred) {
  struct Case {
    std::uint32_t w, h;
    float ww, wh;
    BlitViewport want;
  };
  for (const Case& c : {Case{320, 180, 1920, 1080, {0, 0, 1920, 1080}},
                        Case{300, 200, 1920, 1080, {210, 40, 1500, 1000}},
                        Case{320, 180, 1000, 700, {20, 80, 960, 540}},
                        // Smaller than the picture: scale 1 from the corner, the rest cut off.
                        Case{320, 180, 200, 100, {0, 0, 320, 180}},
                        Case{0, 0, 4, 4, {0, 0, 4, 4}}}) {
    EXPECT_EQ(retro_integer_viewport(c.w, c.h, c.ww, c.wh), c.want) << c.w << "x" << c.h << " in " << c.ww;
  }
}

struct Upscale : render_test::GlGpuTest {
  void SetUp() override {
    GlGpuTest::SetUp();
    if (IsSkipped()) return;
    gpu.view_format = TextureFormat::Rgba8Unorm;  // read back as stored
    gpu.config.width = 32;
    gpu.config.height = 16;
    up = create_retro_pipeline(gpu, 4);
    out = gpu.device.create_texture({"out", {kW, kH, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                     TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    out_view = out.create_view();
  }
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }

  // Replaces the picture with a 2 x 2 one: red, green / blue, white.
  void two_by_two() {
    RetroTargets t;
    t.color = gpu.device.create_texture({"retro-color", {2, 2, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                         TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, {}});
    t.color_view = t.color.create_view();
    const std::array<std::uint8_t, 16> px{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    gpu.queue.write_texture({t.color, 0, {}, TextureAspect::All}, px, {0, 8, 2}, {2, 2, 1});
    t.width = t.height = 2;
    install_retro_targets(up, gpu, std::move(t), 2, 2);
  }
  std::vector<std::uint8_t> pixels() {
    // Rows are copied 256 bytes apart, as copies to buffers require.
    Buffer b = gpu.device.create_buffer({"readback", std::uint64_t{kRow} * kH,
                                         BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder copy = gpu.device.create_command_encoder("readback");
    copy.copy_texture_to_buffer({out, 0, {}, TextureAspect::All}, {b, {0, kRow, kH}}, {kW, kH, 1});
    gpu.queue.submit(copy.finish());
    return read_buffer(b);
  }
  static std::array<int, 3> at(const std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = std::size_t{y} * kRow + x * 4;
    return {px[i], px[i + 1], px[i + 2]};
  }

  static constexpr std::uint32_t kW = 8, kH = 6, kRow = 256;
  RetroUpscale up;
  Texture out;
  TextureView out_view;
};

TEST_F(Upscale, FirstTargetsFollowTheSurfaceAndUnchangedSettingsWriteNothing) {
  EXPECT_EQ(up.width, 8u);
  EXPECT_EQ(up.height, 4u);
  EXPECT_FALSE(up.smooth);
  const RetroParams p = retro_params(up);
  EXPECT_EQ(p.smooth, 0.0f);
  EXPECT_FLOAT_EQ(p.sharpness, 0.4f);
  EXPECT_FLOAT_EQ(p.texel_u, 1.0f / 8);
  EXPECT_FLOAT_EQ(p.texel_v, 1.0f / 4);
  const std::uint32_t writes = up.param_writes;
  set_upscale_filter(up, gpu, false);
  set_upscale_sharpness(up, gpu, 0.4f);
  EXPECT_EQ(up.param_writes, writes);
  set_upscale_sharpness(up, gpu, 1.5f);
  EXPECT_EQ(up.sharpness, 1.0f);
  set_upscale_filter(up, gpu, true);
  EXPECT_EQ(retro_params(up).smooth, 1.0f);
  EXPECT_EQ(up.param_writes, writes + 2);
  resize_retro(up, gpu, 0, 3);
  EXPECT_EQ(up.width, 1u);
  EXPECT_EQ(up.targets.width, 1u);
  EXPECT_EQ(up.height, 3u);
}

TEST_F(Upscale, HardPixelsStretchAndIntegerScaleCentresWithBlackBars) {
  two_by_two();
  draw_retro_blit(up, gpu, out_view);
  auto px = pixels();
  // 8 x 6 over 2 x 2: each source pixel covers a 4 x 3 block, hard-edged.
  EXPECT_EQ(at(px, 0, 0), (std::array{255, 0, 0}));
  EXPECT_EQ(at(px, 3, 2), (std::array{255, 0, 0}));
  EXPECT_EQ(at(px, 4, 2), (std::array{0, 255, 0}));
  EXPECT_EQ(at(px, 3, 3), (std::array{0, 0, 255}));
  EXPECT_EQ(at(px, 7, 5), (std::array{255, 255, 255}));

  // Scale min(8/2, 6/2) = 3: a 6 x 6 picture at x 1, a black column each side.
  draw_retro_blit_integer(up, gpu, out_view, kW, kH);
  px = pixels();
  EXPECT_EQ(at(px, 0, 0), (std::array{0, 0, 0}));
  EXPECT_EQ(at(px, 7, 5), (std::array{0, 0, 0}));
  EXPECT_EQ(at(px, 1, 0), (std::array{255, 0, 0}));
  EXPECT_EQ(at(px, 3, 2), (std::array{255, 0, 0}));
  EXPECT_EQ(at(px, 4, 2), (std::array{0, 255, 0}));
  EXPECT_EQ(at(px, 1, 3), (std::array{0, 0, 255}));
  EXPECT_EQ(at(px, 6, 5), (std::array{255, 255, 255}));
}

TEST_F(Upscale, SmoothSamplingBlendsAndSharpeningLeavesFlatColourAlone) {
  // A flat picture stays flat whatever the sharpening: the lobe sums to one.
  CommandEncoder fill = gpu.device.create_command_encoder("fill");
  {
    RenderPassDescriptor d;
    d.color_attachments.push_back(
        RenderPassColorAttachment{up.targets.color_view, {LoadOp::Clear, StoreOp::Store}, Color{0.5, 0.25, 1.0, 1.0}});
    fill.begin_render_pass(d).end();
  }
  gpu.queue.submit(fill.finish());
  set_upscale_filter(up, gpu, true);
  set_upscale_sharpness(up, gpu, 1.0f);
  draw_retro_blit(up, gpu, out_view);
  auto px = pixels();
  for (auto [x, y] : {std::pair{0u, 0u}, {4u, 3u}, {7u, 5u}}) {
    const auto c = at(px, x, y);
    EXPECT_NEAR(c[0], 128, 1);
    EXPECT_NEAR(c[1], 64, 1);
    EXPECT_EQ(c[2], 255);
  }
  // Smooth without sharpening: the seam between red and green is a blend.
  two_by_two();
  set_upscale_sharpness(up, gpu, 0.0f);
  draw_retro_blit(up, gpu, out_view);
  px = pixels();
  const auto seam = at(px, 4, 0);
  EXPECT_GT(seam[0], 0);
  EXPECT_GT(seam[1], 0);
  EXPECT_LT(seam[0], 255);
}

// Hard pixels of an sRGB picture go through views in the linear twin: the
// stored bytes are copied without a decode and an encode. The bytes are the
// ones the converting blit writes, for every value a channel can hold.
TEST_F(Upscale, HardSrgbPixelsCopyTheirBytesAsTheConvertingBlitDoes) {
  gpu.view_format = TextureFormat::Rgba8UnormSrgb;
  RetroUpscale srgb = create_retro_pipeline(gpu, 4);
  constexpr std::uint32_t kSide = 16, kOut = 32;
  RetroTargets t;
  t.color = gpu.device.create_texture({"retro-color", {kSide, kSide, 1}, 1, 1, TextureDimension::D2,
                                       TextureFormat::Rgba8UnormSrgb,
                                       TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST,
                                       {TextureFormat::Rgba8Unorm}});
  t.color_view = t.color.create_view();
  std::vector<std::uint8_t> px;
  for (std::uint32_t i = 0; i < kSide * kSide; ++i)
    px.insert(px.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), std::uint8_t(i * 3)});
  gpu.queue.write_texture({t.color, 0, {}, TextureAspect::All}, px, {0, kSide * 4, kSide}, {kSide, kSide, 1});
  t.width = t.height = kSide;
  install_retro_targets(srgb, gpu, std::move(t), kSide, kSide);

  auto blit = [&](std::vector<TextureFormat> view_formats) {
    Texture target = gpu.device.create_texture({"frame", {kOut, kOut, 1}, 1, 1, TextureDimension::D2,
                                                TextureFormat::Rgba8UnormSrgb,
                                                TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC,
                                                std::move(view_formats)});
    draw_retro_blit(srgb, gpu, target.create_view());
    std::vector<std::uint8_t> bytes(std::size_t{kOut} * kOut * 4);
    EXPECT_TRUE(gpu.queue.read_texture({target, 0, {}, TextureAspect::All}, bytes, {0, kOut * 4, kOut},
                                       {kOut, kOut, 1}));
    return std::pair{bytes, srgb.raw_target == target};
  };
  const auto [converted, converted_raw] = blit({});
  const auto [copied, copied_raw] = blit({TextureFormat::Rgba8Unorm});
  EXPECT_FALSE(converted_raw);
  EXPECT_TRUE(copied_raw);
  EXPECT_TRUE(copied == converted);
  for (std::uint32_t y = 0; y < kOut; ++y)
    for (std::uint32_t x = 0; x < kOut; ++x) {
      const std::size_t src = (std::size_t{y / 2} * kSide + x / 2) * 4, dst = (std::size_t{y} * kOut + x) * 4;
      ASSERT_TRUE(std::equal(&px[src], &px[src] + 4, &copied[dst])) << x << ", " << y;
    }
}

}  // namespace
