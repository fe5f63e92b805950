/*
 * Combines position, rotation and scale transforms, applies them to points and turns them into
 * matrices. Positions are kept in double, while rotation and scale are float. compose_transform
 * takes a local transform into its parent's space by scaling, rotating and then translating, and
 * relative_transform undoes those steps in reverse. The two point functions apply position and
 * rotation only, not scale. Rotations are expected to be unit quaternions.
 */
#include "vexmora_core/transform.hpp"

#include <cmath>

namespace vexmora_core::ecs {
namespace {

// v' = 2 (u·v) u + (w² − u·u) v + 2 w (u × v), with u = (x, y, z).
DVec3 rotate_by(double x, double y, double z, double w, const DVec3& v) {
  // Nothing divides by the quaternion's squared length, so one of length 2 would stretch the
  // vector by 4. For a quarter turn about z, z = w = √½ and v = (1, 0, 0) give k = 0 and cy = √½,
  // hence (0, 1, 0).
  const double uv = x * v.x + y * v.y + z * v.z;
  const double uu = x * x + y * y + z * z;
  const double k = w * w - uu;
  const double cx = y * v.z - z * v.y;
  const double cy = z * v.x - x * v.z;
  const double cz = x * v.y - y * v.x;
  return DVec3{2.0 * uv * x + k * v.x + 2.0 * w * cx, 2.0 * uv * y + k * v.y + 2.0 * w * cy,
               2.0 * uv * z + k * v.z + 2.0 * w * cz};
}

// Moves a value near zero out to 1e-8 with its sign kept, so that it can be a divisor: 0 becomes
// 1e-8 and -0 becomes -1e-8. NaN passes through.
float guard(float v) { return std::fabs(v) <= 1e-8f ? std::copysign(1e-8f, v) : v; }

}  // namespace

DVec3 rotate(const Quat& q, const DVec3& v) { return rotate_by(q.x, q.y, q.z, q.w, v); }

// Negating the vector part gives the conjugate, which for a unit quaternion is the inverse
// rotation.
DVec3 rotate_conj(const Quat& q, const DVec3& v) {
  return rotate_by(-static_cast<double>(q.x), -static_cast<double>(q.y), -static_cast<double>(q.z), q.w, v);
}

// The order matters: the product turns by b first and then by a, so the parent goes on the left.
Quat quat_mul(const Quat& a, const Quat& b) {
  return math::quat_xyzw(
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

Vec3 guard_scale(const Vec3& s) { return Vec3{guard(s.x), guard(s.y), guard(s.z)}; }

Transform compose_transform(const Transform& p, const Transform& l) {
  Transform out;
  out.rotation = quat_mul(p.rotation, l.rotation);
  // The parent's scale acts along its own axes, so it comes before the rotation. With the parent
  // at (10, 0, 0), scale 2 and a quarter turn about z, a child at (1, 0, 0) goes to (2, 0, 0),
  // then (0, 2, 0), then (10, 2, 0).
  const DVec3 scaled{p.scale.x * l.position.x, p.scale.y * l.position.y, p.scale.z * l.position.z};
  const DVec3 r = rotate(p.rotation, scaled);
  out.position = DVec3{p.position.x + r.x, p.position.y + r.y, p.position.z + r.z};
  // Scales multiply axis by axis; the shear that an uneven parent scale gives a rotated child has
  // no place in a Transform.
  out.scale = Vec3{p.scale.x * l.scale.x, p.scale.y * l.scale.y, p.scale.z * l.scale.z};
  return out;
}

Transform relative_transform(const Transform& p, const Transform& w) {
  Transform out;
  const Quat q = quat_mul(quat_conj(p.rotation), w.rotation);
  // Brings the product back to unit length, so rounding does not build up over repeated
  // conversions. Both rotations must be nonzero, or len is 0.
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  out.rotation = math::quat_xyzw(q.x / len, q.y / len, q.z / len, q.w / len);
  // Only the divisor is guarded: a parent scale of 0 and a world scale of 1 give a local scale of
  // about 1e8 instead of infinity.
  const Vec3 s = guard_scale(p.scale);
  const DVec3 d{w.position.x - p.position.x, w.position.y - p.position.y, w.position.z - p.position.z};
  const DVec3 r = rotate_conj(p.rotation, d);
  out.position = DVec3{r.x / s.x, r.y / s.y, r.z / s.z};
  out.scale = Vec3{w.scale.x / s.x, w.scale.y / s.y, w.scale.z / s.z};
  return out;
}

// Compares exactly, so that an untouched pose returns points bit for bit; scale is not looked at,
// as the callers do not use it.
static bool is_identity_pose(const Transform& t) {
  return t.position.x == 0 && t.position.y == 0 && t.position.z == 0 && t.rotation == Quat();
}

DVec3 transform_point_to_local(const Transform& t, const DVec3& p) {
  if (is_identity_pose(t)) return p;
  return rotate_conj(t.rotation, DVec3{p.x - t.position.x, p.y - t.position.y, p.z - t.position.z});
}

DVec3 transform_point_to_world(const Transform& t, const DVec3& p) {
  if (is_identity_pose(t)) return p;
  const DVec3 r = rotate(t.rotation, p);
  return DVec3{t.position.x + r.x, t.position.y + r.y, t.position.z + r.z};
}

DMat4 transform_to_matrix(const Transform& t) {
  // Widened to double before the products, so the matrix terms are not rounded to float.
  const double x = t.rotation.x, y = t.rotation.y, z = t.rotation.z, w = t.rotation.w;
  const double sx = t.scale.x, sy = t.scale.y, sz = t.scale.z;
  // Each run of four values is the image of one axis times its scale, and the last run is the
  // position.
  return DMat4{(1 - 2 * (y * y + z * z)) * sx,
               2 * (x * y + z * w) * sx,
               2 * (x * z - y * w) * sx,
               0,
               2 * (x * y - z * w) * sy,
               (1 - 2 * (x * x + z * z)) * sy,
               2 * (y * z + x * w) * sy,
               0,
               2 * (x * z + y * w) * sz,
               2 * (y * z - x * w) * sz,
               (1 - 2 * (x * x + y * y)) * sz,
               0,
               t.position.x,
               t.position.y,
               t.position.z,
               1};
}

Mat4 transform_to_matrix_relative(const Transform& t, const DVec3& origin) {
  const float x = t.rotation.x, y = t.rotation.y, z = t.rotation.z, w = t.rotation.w;
  const float sx = t.scale.x, sy = t.scale.y, sz = t.scale.z;
  // The origin is subtracted in double and only the difference is narrowed. Near 1e8 neighbouring
  // floats are 8 apart, so narrowing first would lose an offset of 1.
  return Mat4{(1 - 2 * (y * y + z * z)) * sx,
              2 * (x * y + z * w) * sx,
              2 * (x * z - y * w) * sx,
              0,
              2 * (x * y - z * w) * sy,
              (1 - 2 * (x * x + z * z)) * sy,
              2 * (y * z + x * w) * sy,
              0,
              2 * (x * z + y * w) * sz,
              2 * (y * z - x * w) * sz,
              (1 - 2 * (x * x + y * y)) * sz,
              0,
              static_cast<float>(t.position.x - origin.x),
              static_cast<float>(t.position.y - origin.y),
              static_cast<float>(t.position.z - origin.z),
              1};
}

}  // namespace vexmora_core::ecs
