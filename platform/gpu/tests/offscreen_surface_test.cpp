// A surface with no window: its adapter runs on the display-less context, its
// frames keep the configured size, presenting one leaves it as it is, and
// what was drawn into it reads back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vx_gpu/gpu.hpp"

namespace {
using namespace vx_gpu;

TEST(OffscreenSurface, FramesKeepTheirSizeAndReadBackWhatWasDrawn) {
  Instance instance({Backends{Backends::GL}});
  // A null window is what makes the surface offscreen. The adapter is then requested for this
  // surface, so the surface has to exist first.
  auto created = instance.create_surface(nullptr);
  ASSERT_TRUE(created) << created.error().message;
  const Surface surface = *created;
  RequestAdapterOptions options;
  options.compatible_surface = &surface;
  auto adapter = instance.request_adapter(options);
  ASSERT_TRUE(adapter) << adapter.error().message;
  const SurfaceCapabilities caps = surface.get_capabilities(*adapter);
  ASSERT_FALSE(caps.formats.empty());
  auto device = adapter->request_device({});
  ASSERT_TRUE(device) << device.error().message;
  std::vector<std::string> errors;
  device->on_uncaptured_error([&](const GpuError& e) { errors.push_back(e.description); });
  Queue queue = device->queue();

  SurfaceConfiguration config;
  config.usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC;
  config.format = TextureFormat::Rgba8UnormSrgb;
  config.width = 64;
  config.height = 32;
  surface.configure(*device, config);
  SurfaceTexture frame = surface.get_current_texture();
  ASSERT_EQ(frame.status, SurfaceStatus::Good);
  EXPECT_EQ(frame.texture.width(), 64u);
  EXPECT_EQ(frame.texture.height(), 32u);

  CommandEncoder enc = device->create_command_encoder("clear");
  {
    RenderPassDescriptor d;
    // Red at full strength is chosen because 0.0 and 1.0 encode to 0 and 255 in sRGB as well, so
    // the bytes can be compared exactly without a tolerance.
    d.color_attachments.push_back(
        RenderPassColorAttachment{frame.texture.create_view(), {LoadOp::Clear, StoreOp::Store}, {1.0, 0.0, 0.0, 1.0}});
    enc.begin_render_pass(d).end();
  }
  queue.submit(enc.finish());
  frame.present();
  // One row is 64 texels of 4 bytes, which is 256 bytes and already meets the row alignment for
  // texture-to-buffer copies. The 32 rows therefore lie back to back in 8192 bytes with no
  // padding.
  Buffer buffer = device->create_buffer({"readback", 256 * 32, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
  CommandEncoder copy = device->create_command_encoder("readback");
  copy.copy_texture_to_buffer({frame.texture, 0, {}, TextureAspect::All}, {buffer, {0, 256, 32}}, {64, 32, 1});
  queue.submit(copy.finish());
  // Stays empty until the callback has run, so the assertion after the poll also catches a
  // callback that did not fire.
  std::optional<MapStatus> status;
  buffer.map_async(MapMode::Read, 0, buffer.size(), [&](MapStatus s) { status = s; });
  device->poll(true);
  ASSERT_EQ(status, MapStatus::Success);
  const auto bytes = buffer.get_mapped_range();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  // The last row starts 256 bytes before the end and texel 63 covers its bytes 252 to 255.
  // Together with the first texel this checks opposite corners of the frame.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 256 + 63 * 4, bytes.end() - 256 + 64 * 4),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  buffer.unmap();

  // A new configuration is the new size of the frames.
  config.width = 16;
  config.height = 8;
  surface.configure(*device, config);
  // The size changes with configure, so a frame has to be fetched again afterwards; 64 x 32
  // becomes 16 x 8.
  frame = surface.get_current_texture();
  ASSERT_EQ(frame.status, SurfaceStatus::Good);
  EXPECT_EQ(frame.texture.width(), 16u);
  EXPECT_EQ(frame.texture.height(), 8u);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
