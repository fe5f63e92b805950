#pragma once
#include <bit>
#include <cstdint>

namespace vexmora_nav {

/// A signed key whose order is the IEEE 754 total order of the float.
inline std::int32_t total_order_key(float f) {
  auto b = std::bit_cast<std::int32_t>(f);
  return b ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(b >> 31) >> 1);
}

}  // namespace vexmora_nav
