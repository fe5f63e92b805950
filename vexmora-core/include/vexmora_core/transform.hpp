#pragma once
// The Transform component and its maths. Rotations are unit quaternions of
// 32-bit floats, positions 64-bit (worlds are large), scales 32-bit.
#include <string_view>

#include "vexmora_core/math.hpp"

namespace vexmora_core::ecs {

using math::DMat4;
using math::DVec2;
using math::DVec3;
using math::Mat4;
using math::Quat;
using math::Vec2;
using math::Vec3;

/// A node's pose relative to its parent. The one component type that has no
/// type name and never reaches the change journal.
struct Transform {
  static constexpr std::string_view component_type_name = "";
  static constexpr bool component_journaled = false;

  Quat rotation{};
  DVec3 position{};
  Vec3 scale{1, 1, 1};

  static constexpr Transform identity() { return Transform{}; }
  bool operator==(const Transform&) const = default;
};

/// Rotates v by q in 64-bit arithmetic. q is not normalised first: a
/// quaternion of another length also scales v by its squared length.
DVec3 rotate(const Quat& q, const DVec3& v);
/// The same rotation by the conjugate of q.
DVec3 rotate_conj(const Quat& q, const DVec3& v);
/// The quaternion product a ⊗ b in 32-bit arithmetic.
Quat quat_mul(const Quat& a, const Quat& b);
inline Quat quat_conj(const Quat& q) { return math::quat_xyzw(-q.x, -q.y, -q.z, q.w); }

/// The world pose of a child with local transform `local` under a parent
/// whose world transform is `parent`: the local position is scaled by the
/// parent's scale, rotated, then translated.
Transform compose_transform(const Transform& parent, const Transform& local);
/// The local transform that places a child at world pose `world` under a
/// parent whose world transform is `parent`. Near-zero parent scales are
/// replaced by ±1e-8 so nothing divides by zero.
Transform relative_transform(const Transform& parent, const Transform& world);
/// Point conversions that use rotation and position only (not scale).
DVec3 transform_point_to_local(const Transform& t, const DVec3& point);
DVec3 transform_point_to_world(const Transform& t, const DVec3& point);
/// T·R·S.
DMat4 transform_to_matrix(const Transform& t);
/// The same in 32-bit floats with the translation taken relative to `origin`
/// (for camera-relative rendering).
Mat4 transform_to_matrix_relative(const Transform& t, const DVec3& origin);
/// `s` with each component of magnitude at most 1e-8 replaced by 1e-8 of the same sign.
Vec3 guard_scale(const Vec3& s);

}  // namespace vexmora_core::ecs
