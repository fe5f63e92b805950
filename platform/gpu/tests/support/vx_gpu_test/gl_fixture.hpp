/*
 * Opens a GL instance, adapter, device and queue before each test and gathers the device's
 * uncaptured errors as text, so that a test can provoke an error and then look for it. Derived
 * fixtures choose the translator through a virtual call made during SetUp. Texture readback goes
 * through a buffer: the copy is submitted on the queue, then the buffer is mapped by polling the
 * device.
 */
#pragma once
// A display-less GL device for tests, with helpers to read GPU data back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vx_gpu/gpu.hpp"

namespace vx_gpu_test {

using namespace vx_gpu;

class GlTest : public testing::Test {
 protected:
  /// The translator the device is given: none here (GLSL test modules need
  /// none); fixtures that draw with WGSL give one.
  virtual std::shared_ptr<const ShaderTranslator> translator() const { return nullptr; }

  void SetUp() override {
    Instance instance({Backends{Backends::GL}});
    auto a = instance.request_adapter();
    ASSERT_TRUE(a) << a.error().message;
    adapter = *a;
    DeviceDescriptor dd;
    dd.label = "test-device";
    dd.required_features = adapter.features();
    // The call is made here and not in a constructor, so a derived fixture's override is reached
    // and its members already exist.
    dd.shader_translator = translator();
    auto d = adapter.request_device(dd);
    ASSERT_TRUE(d) << d.error().message;
    device = *d;
    queue = device.queue();
    device.on_uncaptured_error([this](const GpuError& e) { errors.push_back(e.description); });
  }

  bool has_error(const std::string& part) const {
    for (const auto& e : errors)
      if (e.find(part) != std::string::npos) return true;
    return false;
  }

  std::string all_errors() const {
    std::string s;
    for (const auto& e : errors) s += e + "\n";
    return s;
  }

  /// Maps a MAP_READ buffer and returns its bytes.
  std::vector<uint8_t> read_buffer(const Buffer& b, uint64_t offset = 0, std::optional<uint64_t> size = {}) {
    // Without a size the read runs to the end of the buffer: 256 bytes at offset 64 give 192.
    uint64_t n = size.value_or(b.size() - offset);
    MapStatus status = MapStatus::Aborted;
    bool done = false;
    b.map_async(MapMode::Read, offset, n, [&](MapStatus s) { status = s, done = true; });
    // The number of polls is bounded, so a map that never completes shows up as a failed status
    // check instead of a hung test.
    for (int i = 0; i < 1000 && !done; ++i) device.poll(true);
    EXPECT_EQ(status, MapStatus::Success);
    auto span = b.get_mapped_range(offset, n);
    std::vector<uint8_t> out(span.begin(), span.end());
    b.unmap();
    return out;
  }

  /// Copies a box of a texture out at a 256-byte pitch and returns it tightly
  /// packed.
  std::vector<uint8_t> read_texture(const Texture& t, uint32_t mip, Origin3d origin, Extent3d size,
                                    TextureAspect aspect = TextureAspect::All) {
    uint32_t bpp = bytes_per_texel(t.format());
    // Rounds the row up to a multiple of 256: 20 texels of 16 bytes are 320 bytes, and (320 + 255)
    // / 256 * 256 is 512.
    uint32_t pitch = (size.width * bpp + 255) / 256 * 256;
    uint64_t bytes = uint64_t(pitch) * size.height * size.depth_or_array_layers;
    Buffer b = device.create_buffer({"readback", bytes, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    auto enc = device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({t, mip, origin, aspect}, {b, {0, pitch, size.height}}, size);
    queue.submit(enc.finish());
    auto padded = read_buffer(b);
    std::vector<uint8_t> out;
    if (padded.size() < bytes) return out;
    for (uint32_t z = 0; z < size.depth_or_array_layers; ++z)
      for (uint32_t y = 0; y < size.height; ++y) {
        // Layers follow each other with size.height rows apiece, so at height 4 row 2 of layer 1
        // is row 6 of the buffer. Just the texel bytes are kept, not the padding.
        const uint8_t* row = padded.data() + (uint64_t(z) * size.height + y) * pitch;
        out.insert(out.end(), row, row + size.width * bpp);
      }
    return out;
  }

  template <class T>
  static std::span<const uint8_t> bytes_of(const std::vector<T>& v) {
    // The span is a view of the vector's storage and must not outlive it or a reallocation.
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(T)};
  }

  Adapter adapter;
  Device device;
  Queue queue;
  std::vector<std::string> errors;
};

}  // namespace vx_gpu_test
