/*
 * Turns joint transforms into matrices and back. A pose goes in as one Trs per joint, trs_matrix
 * makes each a local matrix around its pivot, and global_joint_matrices chains them down the
 * hierarchy, which works only when parents precede children in the joint list. In the other
 * direction, signed_scale and rotation_from_axes split a matrix into scale and rotation. Blending
 * works on Trs values directly, with quat_slerp for the rotation.
 */
#include "vexmora_anim/lib.hpp"

#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <string>

#include "vexmora_core/panic.hpp"

namespace vexmora_anim {

// The loop reads the member, since the parameter has been moved from by then. When two joints
// share a name, the later index replaces the earlier one, so find returns the last.
Skeleton::Skeleton(std::vector<Joint> list) : joints(std::move(list)) {
  bone_index.reserve(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) bone_index.insert_or_assign(joints[i].name, std::uint32_t(i));
}

Pose Skeleton::rest_pose() const {
  Pose pose;
  pose.reserve(joints.size());
  for (const Joint& j : joints) pose.push_back(j.rest);
  return pose;
}

std::optional<std::uint32_t> Skeleton::find(const std::string& name) const {
  auto it = bone_index.find(name);
  if (it == bone_index.end()) return std::nullopt;
  return it->second;
}

Mat4 trs_matrix(const Trs& posed, const Vec3& pivot, const Trs& rest) {
  const glm::mat3 r = glm::mat3_cast(posed.rotation);
  // Scaling the columns gives rotation times scale, so a point is scaled along the joint's own
  // axes before it is turned.
  const glm::mat3 rs(r[0] * posed.scale.x, r[1] * posed.scale.y, r[2] * posed.scale.z);
  Mat4 m(glm::vec4(rs[0], 0.0f), glm::vec4(rs[1], 0.0f), glm::vec4(rs[2], 0.0f), glm::vec4(posed.translation, 1.0f));
  // A NaN component compares unequal to zero, so it counts as a pivot.
  if (pivot.x == 0.0f && pivot.y == 0.0f && pivot.z == 0.0f) return m;
  // This offset makes the pivot land at posed.translation + q whatever the posed rotation and
  // scale are. With an identity rest, pivot (1,0,0) and a quarter turn about z, rs * pivot is
  // (0,1,0), the translation becomes (1,-1,0), and the pivot maps back to (1,0,0).
  const Vec3 q = rest.rotation * (rest.scale * pivot);
  m[3] = glm::vec4(posed.translation + q - rs * pivot, 1.0f);
  return m;
}

void global_joint_matrices(const Skeleton& skeleton, const std::vector<Trs>& pose, std::vector<Mat4>& out) {
  out.clear();
  out.reserve(skeleton.joints.size());
  for (std::size_t i = 0; i < skeleton.joints.size(); ++i) {
    const Joint& joint = skeleton.joints[i];
    // A pose shorter than the skeleton is filled up with rest transforms.
    const Trs& local_trs = i < pose.size() ? pose[i] : joint.rest;
    const Mat4 local = trs_matrix(local_trs, joint.pivot, joint.rest);
    if (joint.parent) {
      // out holds exactly i matrices here, so this rejects a parent that comes later and also a
      // joint that names itself.
      if (*joint.parent >= out.size())
        vexmora_core::panic("joint " + std::to_string(i) + " names parent " + std::to_string(*joint.parent) +
                            ", which does not come before it: index out of range");
      out.push_back(out[*joint.parent] * local);
    } else {
      out.push_back(local);
    }
  }
}

namespace {
/// Largest-component conversion of a rotation matrix's columns.
Quat rotation_from_axes(const Vec3& x, const Vec3& y, const Vec3& z) {
  const float m00 = x.x, m01 = x.y, m02 = x.z;
  const float m10 = y.x, m11 = y.y, m12 = y.z;
  const float m20 = z.x, m21 = z.y, m22 = z.z;
  Quat q;
  // The signs of m22 and of the m00/m11 comparison pick a component whose fourfold square,
  // four_sq, is at least 1, which keeps the division by its root stable. For the identity the last
  // branch gives four_sq = 4, inv = 0.25 and w = 1.
  if (m22 <= 0.0f) {
    const float dif10 = m11 - m00;
    const float omm22 = 1.0f - m22;
    if (dif10 <= 0.0f) {
      const float four_sq = omm22 - dif10;
      const float inv = 0.5f / std::sqrt(four_sq);
      q = vexmora_core::math::quat_xyzw(four_sq * inv, (m01 + m10) * inv, (m02 + m20) * inv, (m12 - m21) * inv);
    } else {
      const float four_sq = omm22 + dif10;
      const float inv = 0.5f / std::sqrt(four_sq);
      q = vexmora_core::math::quat_xyzw((m01 + m10) * inv, four_sq * inv, (m12 + m21) * inv, (m20 - m02) * inv);
    }
  } else {
    const float sum10 = m11 + m00;
    const float opm22 = 1.0f + m22;
    if (sum10 <= 0.0f) {
      const float four_sq = opm22 - sum10;
      const float inv = 0.5f / std::sqrt(four_sq);
      q = vexmora_core::math::quat_xyzw((m02 + m20) * inv, (m12 + m21) * inv, four_sq * inv, (m01 - m10) * inv);
    } else {
      const float four_sq = opm22 + sum10;
      const float inv = 0.5f / std::sqrt(four_sq);
      q = vexmora_core::math::quat_xyzw((m12 - m21) * inv, (m20 - m02) * inv, (m01 - m10) * inv, four_sq * inv);
    }
  }
  return glm::normalize(q);
}

// Column lengths lose the sign of a reflection, so a negative determinant is put on x alone. A
// diagonal of (1,-2,3) gives scale (-1,2,3), and the divided columns then form a half turn about
// z.
Vec3 signed_scale(const Mat4& m) {
  const Vec3 c0(m[0]), c1(m[1]), c2(m[2]);
  const float det = glm::dot(c0, glm::cross(c1, c2));
  const float sign = std::signbit(det) ? -1.0f : 1.0f;
  // A NaN determinant carries into x.
  const float sx = std::isnan(det) ? det : sign * glm::length(c0);
  return Vec3(sx, glm::length(c1), glm::length(c2));
}
}  // namespace

// Dividing by the signed scale leaves right-handed axes, as rotation_from_axes needs; the columns
// must have non-zero length. The translation is the raw last column, so a caller with a pivot has
// to take the pivot offset out itself.
Trs matrix_to_trs(const Mat4& m) {
  const Vec3 s = signed_scale(m);
  Trs out;
  out.scale = s;
  out.rotation = rotation_from_axes(Vec3(m[0]) / s.x, Vec3(m[1]) / s.y, Vec3(m[2]) / s.z);
  out.translation = Vec3(m[3]);
  return out;
}

Quat matrix_rotation(const Mat4& m) {
  const Vec3 s = signed_scale(m);
  return rotation_from_axes(Vec3(m[0]) / s.x, Vec3(m[1]) / s.y, Vec3(m[2]) / s.z);
}

Quat quat_slerp(const Quat& a, const Quat& b_in, float t) {
  Quat b = b_in;
  float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // A quaternion and its negation are the same rotation, so flipping b selects the shorter arc.
  if (dot < 0.0f) {
    b = -b;
    dot = -dot;
  }
  // Near-equal inputs would divide by a sine close to zero, and rounding can push dot above 1,
  // where acos gives NaN. A normalized linear mix avoids both.
  if (dot > 0.9999999f) {
    const Quat mix = a * (1.0f - t) + b * t;
    return glm::normalize(mix);
  }
  const float theta = std::acos(dot);
  // sin(acos(c)) without a third transcendental call; (1 - c) is exact for
  // c in [0.5, 1], so the product keeps full precision near the fast path.
  const float inv = 1.0f / std::sqrt((1.0f - dot) * (1.0f + dot));
  return (a * std::sin((1.0f - t) * theta) + b * std::sin(t * theta)) * inv;
}

Trs Trs::blend(const Trs& a, const Trs& b, float t) {
  Trs out;
  out.rotation = quat_slerp(a.rotation, b.rotation, t);
  out.translation = a.translation * (1.0f - t) + b.translation * t;
  out.scale = a.scale * (1.0f - t) + b.scale * t;
  return out;
}

}  // namespace vexmora_anim
