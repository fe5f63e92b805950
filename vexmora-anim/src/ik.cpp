/*
 * Edits local joint rotations and translations so that bones follow direct writes, reach a target
 * or look at one. Commands run in order on the same pose, so a later one sees the results of those
 * before it. The two solvers work in model space: they build joint matrices, turn a joint, and
 * build the matrices again before the next turn, because each turn moves everything below it. They
 * solve at full strength and then blend back towards the saved rotations by the weight.
 */
#include "vexmora_anim/ik.hpp"

#include <algorithm>
#include <cmath>
#include <glm/gtc/quaternion.hpp>

namespace vexmora_anim {

namespace {

// Quat's constructor takes w first, while quat_xyzw takes it last.
const Quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

// A zero vector gives an infinite inverse and an infinite one gives 0; both, like NaN, return no
// value.
std::optional<Vec3> normalised(const Vec3& v) {
  const float inv = 1.0f / glm::length(v);
  if (!(std::isfinite(inv) && inv > 0.0f)) return std::nullopt;
  return v * inv;
}

Vec3 normalise_or_zero(const Vec3& v) { return normalised(v).value_or(Vec3(0.0f)); }

// Expects a unit vector. Giving s the sign of v.z keeps the divisor at least 1 in size; (0, 0, 1)
// yields (0, 1, 0), and so does the zero vector.
Vec3 any_perpendicular(const Vec3& v) {
  const float s = std::signbit(v.z) ? -1.0f : 1.0f;
  const float a = -1.0f / (s + v.z);
  const float b = v.x * v.y * a;
  return Vec3(b, s + v.y * v.y * a, -v.y);
}

Quat shortest_arc(const Vec3& from, const Vec3& to) {
  const float d = glm::dot(from, to);
  if (d > 0.99999976f) return kIdentity;
  // Opposite vectors have no usable cross product, so this makes a half turn about any
  // perpendicular axis.
  if (d < -0.99999976f) {
    const Vec3 p = any_perpendicular(from);
    return vexmora_core::math::quat_xyzw(p.x, p.y, p.z, -4.371139e-8f);
  }
  // The cross product with 1 + cos as w points along the half-angle quaternion: at 90 degrees both
  // parts have length 1, and normalising gives w = 0.707.
  const Vec3 c = glm::cross(from, to);
  return glm::normalize(vexmora_core::math::quat_xyzw(c.x, c.y, c.z, 1.0f + d));
}

Quat axis_angle(const Vec3& axis, float angle) {
  const Vec3 v = axis * std::sin(angle / 2.0f);
  return vexmora_core::math::quat_xyzw(v.x, v.y, v.z, std::cos(angle / 2.0f));
}

Vec3 position(const std::vector<Mat4>& g, std::size_t j) { return Vec3(g[j][3]); }

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

/// Turns joint j by the model-space rotation r, keeping its position and scale.
void rotate_model(std::vector<Trs>& pose, const std::vector<Mat4>& g, std::size_t j, const Quat& r) {
  // The joint's model rotation is its parent's times its local one, so this product leaves parent
  // inverse * r * gr without needing the parent. `g` must match the current pose.
  const Quat gr = matrix_rotation(g[j]);
  pose[j].rotation = glm::normalize(pose[j].rotation * glm::conjugate(gr) * r * gr);
}

// std::clamp alone would let NaN through into the pose.
float weight01(float w) { return std::clamp(std::isnan(w) ? 0.0f : w, 0.0f, 1.0f); }

void apply_write(std::vector<Trs>& pose, std::size_t count, const BoneCommand::Write& c) {
  if (c.joint >= count) return;
  Trs& t = pose[c.joint];
  const float w = weight01(c.weight);
  if (c.has_rotation & 1) {
    const float len = glm::length(c.rotation);
    // A zero or non-finite rotation names no orientation: the rotation is left alone.
    if (std::isfinite(len) && len > 0.0f) {
      const Quat q = c.rotation / len;
      t.rotation = c.add ? glm::normalize(t.rotation * quat_slerp(kIdentity, q, w))
                         : glm::normalize(quat_slerp(t.rotation, q, w));
    }
  }
  if (c.has_position) t.translation = c.add ? t.translation + c.position * w : t.translation + (c.position - t.translation) * w;
}

void apply_reach(const Skeleton& sk, std::vector<Trs>& pose, std::size_t count, const BoneCommand::Reach& c,
                 std::vector<Mat4>& g) {
  if (c.root >= count || c.mid >= count || c.end >= count) return;
  const std::size_t root = c.root, mid = c.mid, end = c.end;
  const Quat root_before = pose[root].rotation, mid_before = pose[mid].rotation;
  global_joint_matrices(sk, pose, g);
  const Vec3 pr = position(g, root), pm = position(g, mid), pe = position(g, end);
  // Without ordered bounds the distance clamp means nothing: skip.
  if (!finite(c.target) || !finite(pr) || !finite(pm) || !finite(pe)) return;
  const float u = glm::length(pm - pr), l = glm::length(pe - pm);
  if (u < 0.0001f || l < 0.0001f) return;
  // The margin keeps the triangle from collapsing: bones of 2 and 1 accept distances from 1.0001
  // to 2.9999. A target out of reach is approached only that far.
  const float lo = std::abs(u - l) + 0.0001f, hi = u + l - 0.0001f;
  const float d = std::max(lo, std::min(hi, glm::length(c.target - pr)));
  const float now = std::acos(std::clamp(glm::dot(normalise_or_zero(pr - pm), normalise_or_zero(pe - pm)), -1.0f, 1.0f));
  // The law of cosines gives the angle at the middle joint: sides 3 and 4 with distance 5 give
  // cosine 0, a right angle.
  const float goal = std::acos(std::clamp((u * u + l * l - d * d) / (2.0f * u * l), -1.0f, 1.0f));
  // The limb's own plane sets the hinge axis. A straight limb has none, so the pole chooses it, or
  // failing that any perpendicular.
  std::optional<Vec3> n = normalised(glm::cross(pr - pm, pe - pm));
  if (!n && (c.has_pole & 1)) n = normalised(glm::cross(pe - pr, c.pole - pr));
  if (!n) n = any_perpendicular(normalise_or_zero(pe - pr));
  rotate_model(pose, g, mid, axis_angle(*n, goal - now));

  global_joint_matrices(sk, pose, g);
  const auto f = normalised(position(g, end) - position(g, root));
  const auto t = normalised(c.target - position(g, root));
  // With the bend setting the distance, swinging the root brings the end onto the line to the
  // target.
  if (f && t) rotate_model(pose, g, root, shortest_arc(*f, *t));

  if (c.has_pole & 1) {
    global_joint_matrices(sk, pose, g);
    const Vec3 base = position(g, root);
    if (const auto a = normalised(c.target - base)) {
      Vec3 v = position(g, mid) - base, p = c.pole - base;
      // Only the parts perpendicular to the root-target line matter: turning about that line
      // brings the middle joint towards the pole while the end stays on it.
      v -= *a * glm::dot(v, *a);
      p -= *a * glm::dot(p, *a);
      if (glm::dot(v, v) > 1e-8f && glm::dot(p, p) > 1e-8f) {
        const float alpha = std::atan2(glm::dot(*a, glm::cross(v, p)), glm::dot(v, p));
        rotate_model(pose, g, root, axis_angle(*a, alpha));
      }
    }
  }

  const float w = weight01(c.weight);
  pose[root].rotation = quat_slerp(root_before, pose[root].rotation, w);
  pose[mid].rotation = quat_slerp(mid_before, pose[mid].rotation, w);
}

void apply_look_at(const Skeleton& sk, std::vector<Trs>& pose, std::size_t count, const BoneCommand::LookAt& c,
                   std::vector<Mat4>& g) {
  if (c.bones.empty()) return;
  // Checked before anything is changed, so one bad index skips the whole command.
  for (std::uint64_t b : c.bones)
    if (b >= count) return;
  const std::size_t e = c.bones.back();
  {
    std::vector<Mat4> rest;
    global_joint_matrices(sk, sk.rest_pose(), rest);
    g.swap(rest);
  }
  // The axis is given at the rest pose; undoing the last bone's rest rotation yields a local
  // direction that can follow any pose.
  const Vec3 k = normalise_or_zero(glm::conjugate(matrix_rotation(g[e])) * c.axis);
  if (k == Vec3(0.0f)) return;
  std::vector<Quat> before;
  before.reserve(c.bones.size());
  for (std::uint64_t b : c.bones) before.push_back(pose[b].rotation);

  global_joint_matrices(sk, pose, g);
  const Vec3 aim = normalise_or_zero(matrix_rotation(g[e]) * k);
  const auto wanted = normalised(c.target - position(g, e));
  if (!wanted) return;
  Vec3 goal = *wanted;
  const Quat q = shortest_arc(aim, goal);
  const float s = glm::length(Vec3(q.x, q.y, q.z));
  if (s >= 1e-8f) {
    const float angle = 2.0f * std::atan2(s, q.w);
    // A negative or NaN limit counts as 0 and keeps the present aim. With a limit of 1, a target
    // 1.5 radians away moves the goal by 1.
    const float limit = c.limit > 0.0f ? c.limit : 0.0f;
    if (angle > limit) goal = axis_angle(Vec3(q.x, q.y, q.z) / s, limit) * aim;
  }
  const std::size_t n = c.bones.size();
  for (std::size_t i = 0; i < n; ++i) {
    global_joint_matrices(sk, pose, g);
    const Vec3 cur = normalise_or_zero(matrix_rotation(g[e]) * k);
    const Quat r = shortest_arc(cur, goal);
    // Each bone takes an equal share of what remains: three bones turn by 1/3, 1/2 and then all of
    // it, so the last one closes the gap.
    rotate_model(pose, g, c.bones[i], quat_slerp(kIdentity, r, 1.0f / float(n - i)));
  }
  const float w = weight01(c.weight);
  for (std::size_t i = 0; i < n; ++i) pose[c.bones[i]].rotation = quat_slerp(before[i], pose[c.bones[i]].rotation, w);
}

}  // namespace

void apply_bone_commands(const Skeleton& skeleton, std::vector<Trs>& pose, std::size_t joint_count,
                         std::span<const BoneCommand> commands) {
  // Joints beyond the pose or the skeleton have no transform or matrix to work on.
  const std::size_t count = std::min({joint_count, pose.size(), skeleton.joints.size()});
  // Shared by all commands to reuse its storage; each solver refills it before reading.
  std::vector<Mat4> g;
  for (const BoneCommand& cmd : commands) {
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, BoneCommand::Write>)
            apply_write(pose, count, c);
          else if constexpr (std::is_same_v<T, BoneCommand::Reach>)
            apply_reach(skeleton, pose, count, c, g);
          else
            apply_look_at(skeleton, pose, count, c, g);
        },
        cmd.command);
  }
}

}  // namespace vexmora_anim
