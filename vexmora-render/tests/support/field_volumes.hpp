#pragma once
// A baked volume owned by a test, filled with distance 10 (no surface) and
// opaque white.
#include <cstdint>
#include <vector>

#include "vexmora_render/raymarch.hpp"

namespace render_test {

struct TestVolume {
  vexmora_render::UVec3 dims;
  vexmora_core::math::Vec3 half_extent;
  std::vector<float> distances;
  std::vector<std::uint32_t> colors;

  TestVolume(vexmora_render::UVec3 d, vexmora_core::math::Vec3 half)
      : dims(d), half_extent(half), distances(std::size_t{d[0]} * d[1] * d[2], 10.0f),
        colors(distances.size(), 0xFFFFFFFFu) {}
  void set(std::uint32_t x, std::uint32_t y, std::uint32_t z, float distance) {
    distances[(std::size_t{z} * dims[1] + y) * dims[0] + x] = distance;
  }
  vexmora_render::BakedVolumeView view() const { return {dims, half_extent, distances, colors}; }
};

}  // namespace render_test
