#pragma once
// Shared by the renderer's tests: a GPU context without a window (the no-op
// device, or Mesa's software renderer with no display), the GPU errors it
// raised, and the log records written while a test runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vexmora_core/log.hpp"
#include "vexmora_render/device.hpp"

namespace render_test {

/// A half-precision float as read back from a 16-bit float target:
/// subnormals, infinities and NaN included.
inline float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 31, man = h & 1023;
  float v;
  if (exp == 31)
    v = man ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  else
    v = exp == 0 ? std::ldexp(float(man), -24) : std::ldexp(float(man | 1024), int(exp) - 25);
  return sign ? -v : v;
}

/// Collects the log records written while it lives.
struct LogCapture {
  std::shared_ptr<std::vector<vexmora_core::log::Message>> messages =
      std::make_shared<std::vector<vexmora_core::log::Message>>();
  std::shared_ptr<vexmora_core::log::Sink> previous;
  LogCapture() {
    auto store = messages;
    previous = vexmora_core::log::set_sink(
        vexmora_core::log::make_sink([store](const vexmora_core::log::Message& m) { store->push_back(m); }));
  }
  ~LogCapture() { vexmora_core::log::set_sink(previous); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : *messages) out.push_back(m.text);
    return out;
  }
};

class GpuTest : public testing::Test {
 protected:
  virtual vx_gpu::Backends backends() const { return vx_gpu::Backends{vx_gpu::Backends::NOOP}; }
  void SetUp() override {
    auto made = vexmora_render::create_headless_gpu(backends());
    if (!made) GTEST_SKIP() << "no GPU device: " << made.error().message;
    gpu = std::move(*made);
    gpu.device.on_uncaptured_error([this](const vx_gpu::GpuError& e) { errors.push_back(e.description); });
  }
  std::string all_errors() const {
    std::string s;
    for (const auto& e : errors) s += e + "\n";
    return s;
  }
  vexmora_render::Gpu gpu;
  std::vector<std::string> errors;
};

/// Mesa's software renderer.
class GlGpuTest : public GpuTest {
 protected:
  vx_gpu::Backends backends() const override { return vx_gpu::Backends{vx_gpu::Backends::GL}; }

  /// Maps a MAP_READ buffer and returns its bytes.
  std::vector<std::uint8_t> read_buffer(const vx_gpu::Buffer& b) {
    bool done = false;
    vx_gpu::MapStatus status = vx_gpu::MapStatus::Aborted;
    b.map_async(vx_gpu::MapMode::Read, 0, b.size(), [&](vx_gpu::MapStatus s) { status = s, done = true; });
    for (int i = 0; i < 1000 && !done; ++i) gpu.device.poll(true);
    EXPECT_EQ(status, vx_gpu::MapStatus::Success);
    auto span = b.get_mapped_range();
    std::vector<std::uint8_t> out(span.begin(), span.end());
    b.unmap();
    return out;
  }
  /// Copies a storage buffer (with COPY_SRC) out.
  std::vector<std::uint8_t> read_store(const vx_gpu::Buffer& store) {
    vx_gpu::Buffer b = gpu.device.create_buffer(
        {"readback", store.size(), vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
    auto enc = gpu.device.create_command_encoder("readback");
    enc.copy_buffer_to_buffer(store, 0, b, 0, store.size());
    gpu.queue.submit(enc.finish());
    return read_buffer(b);
  }
};

}  // namespace render_test
