#pragma once
// Componentwise closeness of two vectors, the check most physics tests make.
#include <gtest/gtest.h>

#include "vexmora_core/math.hpp"

namespace physics_test {

inline void expect_vec(vexmora_core::math::Vec3 actual, vexmora_core::math::Vec3 expected,
                       float tol = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

}  // namespace physics_test
