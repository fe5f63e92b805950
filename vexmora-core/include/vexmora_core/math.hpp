#pragma once
// The engine's vector, quaternion and matrix types: glm's, one set per
// precision. Every module that links vexmora-core is compiled with
// GLM_FORCE_CTOR_INIT, so a default-made vector is zero, a quaternion the
// identity and a matrix the identity, as the engine's records expect.
//
// glm's four-number quaternion constructor takes w first: Quat(w, x, y, z).
// Stored and written quaternions are in x, y, z, w order; build those with
// quat_xyzw.
#include <cmath>

#include <glm/ext/quaternion_double.hpp>
#include <glm/ext/quaternion_float.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace vexmora_core::math {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using DVec2 = glm::dvec2;
using DVec3 = glm::dvec3;
using DVec4 = glm::dvec4;
/// Unit quaternions; members x, y, z, w.
using Quat = glm::quat;
using DQuat = glm::dquat;
/// 4x4 matrices, column-major: m[column][row].
using Mat4 = glm::mat4;
using DMat4 = glm::dmat4;

/// The quaternion with components x, y, z, w.
constexpr Quat quat_xyzw(float x, float y, float z, float w) { return Quat(w, x, y, z); }
constexpr DQuat dquat_xyzw(double x, double y, double z, double w) { return DQuat(w, x, y, z); }

/// Whether every component is a finite number (neither infinite nor NaN).
inline bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

static_assert(Vec3().x == 0.0f && DVec3().z == 0.0 && Quat().w == 1.0f && Quat().x == 0.0f,
              "glm must be configured with GLM_FORCE_CTOR_INIT (vexmora-core sets it for its users)");
static_assert(quat_xyzw(1, 2, 3, 4).x == 1.0f && quat_xyzw(1, 2, 3, 4).w == 4.0f);

}  // namespace vexmora_core::math
