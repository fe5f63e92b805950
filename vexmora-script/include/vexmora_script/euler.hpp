#pragma once
// Rotations as scripts give them: Euler angles in radians, turned in Y, X, Z
// order (yaw about +Y, then pitch about +X, then roll about +Z). One
// conversion serves node transforms and bone writes alike, so a turn comes
// out with the same rounding wherever it is made.
#include <vexmora_core/math.hpp>

namespace vexmora_script {

struct Euler {
  float yaw = 0, pitch = 0, roll = 0;
};

/// Euler angles of a rotation, and back.
Euler to_euler(const vexmora_core::math::Quat& q);
vexmora_core::math::Quat from_euler(float yaw, float pitch, float roll);

}  // namespace vexmora_script
