#pragma once
// A test on Mesa's software renderer with no display: the GPU context, made
// fresh for each test (skipped when there is none), and the GPU errors it
// raised, which must stay empty.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

  std::optional<vexmora_render::Gpu> gpu;
  std::string errors;
};

}  // namespace vexmora_editor::test_support
