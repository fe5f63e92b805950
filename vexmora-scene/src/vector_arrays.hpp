#pragma once
// Document records keep a vector as an array of numbers, the form they read
// and write; components hold the engine's vector types.
#include <array>

#include "vexmora_core/math.hpp"

namespace vexmora_scene {

inline vexmora_core::math::Vec2 to_vec(const std::array<float, 2>& a) { return {a[0], a[1]}; }
inline vexmora_core::math::Vec3 to_vec(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }
inline std::array<float, 2> to_array(const vexmora_core::math::Vec2& v) { return {v.x, v.y}; }
inline std::array<float, 3> to_array(const vexmora_core::math::Vec3& v) { return {v.x, v.y, v.z}; }

}  // namespace vexmora_scene
