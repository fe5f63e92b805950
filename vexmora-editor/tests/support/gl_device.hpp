#pragma once
// A test on Mesa's software renderer with no display: the GPU context, made
// fresh for each test (skipped when there is none), and the GPU errors it
// raised, which must stay empty.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vexmora_render/device.hpp"

namespace vexmora_editor::test_support {

class GlDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    auto made = vexmora_render::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
    if (!made) GTEST_SKIP() << "no GL device: " << made.error().message;
    gpu.emplace(std::move(*made));
    gpu->device.on_uncaptured_error([this](const vx_gpu::GpuError& e) { errors += e.description + "\n"; });
  }
  void TearDown() override { EXPECT_EQ(errors, ""); }

  /// The texels of a square texture `side` wide, row after row, each
  /// `texel_bytes` long.
  std::vector<std::uint8_t> read_texels(const vx_gpu::Texture& t, std::uint32_t side, std::uint32_t texel_bytes) {
    const std::uint32_t pitch = (side * texel_bytes + 255) / 256 * 256;
    vx_gpu::Buffer b = gpu->device.create_buffer({"readback", std::uint64_t{pitch} * side,
                                                  vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ,
                                                  false});
    vx_gpu::CommandEncoder enc = gpu->device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({t, 0, {}, vx_gpu::TextureAspect::All}, {b, {0, pitch, side}}, {side, side, 1});
    gpu->queue.submit(enc.finish());
    bool done = false;
    b.map_async(vx_gpu::MapMode::Read, 0, b.size(), [&](vx_gpu::MapStatus) { done = true; });
    for (int i = 0; i < 1000 && !done; ++i) gpu->device.poll(true);
    const auto bytes = b.get_mapped_range();
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{side} * side * texel_bytes);
    for (std::uint32_t y = 0; y < side; ++y)
      out.insert(out.end(), bytes.begin() + std::size_t{y} * pitch,
                 bytes.begin() + std::size_t{y} * pitch + std::size_t{side} * texel_bytes);
    b.unmap();
    return out;
  }

  std::optional<vexmora_render::Gpu> gpu;
  std::string errors;
};

}  // namespace vexmora_editor::test_support
