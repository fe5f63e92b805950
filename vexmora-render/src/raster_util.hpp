#pragma once
// Small helpers the raster's sources share.
#include <bit>
#include <cstdint>
#include <span>

namespace vexmora_render::detail {

/// The next power of two at or above n (1 for 0 and 1).
inline std::uint64_t next_power_of_two(std::uint64_t n) { return n <= 1 ? 1 : std::bit_ceil(n); }

template <class T>
std::span<const std::uint8_t> bytes_of(std::span<const T> values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}
template <class T>
std::span<const std::uint8_t> bytes_of(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}

}  // namespace vexmora_render::detail
