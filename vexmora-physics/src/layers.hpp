#pragma once
// Whether two collision layers meet, by the world's layer masks (layers wrap
// at 32).
#include <cstdint>

#include "vexmora_physics/world.hpp"

namespace vexmora_physics::detail {

inline bool layer_hits(const PhysicsWorld& world, std::uint8_t layer, std::uint8_t other) {
  return (world.layer_masks[layer % 32] >> (other % 32)) & 1u;
}

}  // namespace vexmora_physics::detail
