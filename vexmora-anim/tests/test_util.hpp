/*
 * Builds joints, transforms and rotations in one short call, and compares vectors, rotations and
 * whole transforms within a tolerance.
 */
#pragma once
// Small helpers shared by the animation tests.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <string>

#include "vexmora_anim/lib.hpp"

namespace vexmora_anim::testing {

// The axis may have any length except zero, which cannot be normalised.
inline Quat about(Vec3 axis, float angle) { return glm::angleAxis(angle, glm::normalize(axis)); }

inline void expect_vec_near(const Vec3& a, const Vec3& b, float eps, const std::string& what = {}) {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

/// Equal rotations up to the sign of the quaternion.
inline void expect_rot_near(const Quat& a, const Quat& b, float eps, const std::string& what = {}) {
  // For unit quaternions the dot product is the cosine of half the angle between them, so `eps` is
  // not an angle: 1e-6 lets through about 0.0028 rad.
  EXPECT_NEAR(std::abs(glm::dot(a, b)), 1.0f, eps) << what;
}

inline void expect_trs_near(const Trs& a, const Trs& b, float eps, const std::string& what = {}) {
  expect_vec_near(a.translation, b.translation, eps, what + " translation");
  expect_rot_near(a.rotation, b.rotation, eps, what + " rotation");
  expect_vec_near(a.scale, b.scale, eps, what + " scale");
}

inline Trs at(Vec3 t, Quat r = Quat(1, 0, 0, 0), Vec3 s = Vec3(1.0f)) { return Trs{t, r, s}; }

// The pivot is fixed at zero, so these joints turn about their own origin.
inline Joint joint(std::optional<std::uint32_t> parent, Trs rest, std::string name) {
  return Joint{parent, rest, std::move(name), Vec3(0.0f)};
}

}  // namespace vexmora_anim::testing
