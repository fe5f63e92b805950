// The GPU context's choices that need no window.
#include <gtest/gtest.h>

#include "vexmora_render/device.hpp"

using namespace vexmora_render;

TEST(SurfaceConfiguration, FormatUsageAndSizeFollowTheCapabilities) {
  using F = vx_gpu::TextureFormat;
  using U = vx_gpu::TextureUsages;
  vx_gpu::SurfaceCapabilities caps;
  caps.formats = {F::Bgra8Unorm, F::Bgra8UnormSrgb};
  caps.alpha_modes = {vx_gpu::CompositeAlphaMode::PreMultiplied, vx_gpu::CompositeAlphaMode::Opaque};
  caps.usages = U::RENDER_ATTACHMENT | U::COPY_SRC;
  // A window can report a size of 0, which no surface accepts, so the width comes back as 1 while
  // 720 passes unchanged.
  auto c = choose_surface_configuration(caps, 0, 720);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->config.format, F::Bgra8UnormSrgb);
  EXPECT_TRUE(c->config.view_formats.empty());
  EXPECT_EQ(c->view_format, F::Bgra8UnormSrgb);
  EXPECT_EQ(c->config.usage, U::RENDER_ATTACHMENT | U::COPY_SRC);
  EXPECT_EQ(c->config.width, 1u);
  EXPECT_EQ(c->config.height, 720u);
  EXPECT_EQ(c->config.present_mode, vx_gpu::PresentMode::Fifo);
  EXPECT_EQ(c->config.desired_maximum_frame_latency, 2u);
  EXPECT_EQ(c->config.alpha_mode, vx_gpu::CompositeAlphaMode::PreMultiplied);

  // With just the linear format on offer, the surface keeps it and is viewed through its sRGB
  // twin. That twin then has to be listed in view_formats, which stayed empty above because the
  // surface format was sRGB already.
  caps.formats = {F::Bgra8Unorm};
  caps.usages = 0;  // render attachment is asked for whatever the surface says
  c = choose_surface_configuration(caps, 10, 10);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->config.format, F::Bgra8Unorm);
  EXPECT_EQ(c->config.view_formats, std::vector<F>{F::Bgra8UnormSrgb});
  EXPECT_EQ(c->view_format, F::Bgra8UnormSrgb);
  EXPECT_EQ(c->config.usage, U::RENDER_ATTACHMENT);

  caps.formats = {F::Rgba16Float};  // no sRGB twin: its own view format
  EXPECT_EQ(choose_surface_configuration(caps, 1, 1)->view_format, F::Rgba16Float);
  // A surface without formats gives an empty result, so callers have to test it before use.
  caps.formats.clear();
  EXPECT_FALSE(choose_surface_configuration(caps, 1, 1));
}

TEST(HeadlessGpu, HasNoSurfaceAndOneByOneTargets) {
  auto gpu = create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::NOOP});
  ASSERT_TRUE(gpu) << gpu.error().message;
  EXPECT_FALSE(gpu->surface);
  EXPECT_EQ(gpu->config.width, 1u);
  EXPECT_EQ(gpu->depth.width, 1u);
  EXPECT_EQ(gpu->depth.texture.format(), vx_gpu::TextureFormat::Depth32Float);
  EXPECT_EQ(gpu->scene_format, vx_gpu::TextureFormat::Rgba16Float);
  EXPECT_FALSE(acquire_frame(*gpu));
  // The resize drops the depth texture and leaves the making of a new one to window_depth, which
  // raises 0 x 0 to 1 x 1.
  resize_surface(*gpu, 0, 0);  // without a surface only the depth target follows
  EXPECT_EQ(gpu->config.width, 1u);
  EXPECT_FALSE(gpu->depth.texture) << "made again on its next use";
  EXPECT_EQ(window_depth(*gpu).height, 1u);
  resize_surface(*gpu, 30, 20);
  // Holding the handle lets the second call be compared with it: equality means the same texture,
  // not just one of equal size.
  const vx_gpu::Texture made = window_depth(*gpu).texture;
  EXPECT_EQ(made.width(), 30u);
  EXPECT_EQ(window_depth(*gpu).texture, made) << "kept while the size holds";
  // With no backend to choose from, creation reports failure through its result.
  EXPECT_FALSE(create_headless_gpu(vx_gpu::Backends::none()));
}
