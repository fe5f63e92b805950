#pragma once
// Small helpers the raster's sources share.
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

#include "vexmora_render/mesh.hpp"

namespace vexmora_render::detail {

/// The next power of two at or above n (1 for 0 and 1).
inline std::uint64_t next_power_of_two(std::uint64_t n) { return n <= 1 ? 1 : std::bit_ceil(n); }

/// Float to u32 as the shader lanes are read: NaN and negatives give 0,
/// values past the range the largest u32.
inline std::uint32_t saturate_u32(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(x);
}

template <class T>
std::span<const std::uint8_t> bytes_of(std::span<const T> values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}
template <class T>
std::span<const std::uint8_t> bytes_of(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}

/// The corners of the box around the positions, when every index names a
/// vertex and every position is finite.
std::optional<std::array<vexmora_core::math::Vec3, 2>> mesh_bounds(const MeshView& mesh);

}  // namespace vexmora_render::detail
