/*
 * Mirrors a pose left to right across the plane x = 0. Bone names with their side swapped pair up
 * the joints, and the MirrorRig constructor stores those pairs with the rest globals and their
 * inverses. mirror_pose then takes the pose to global space, reflects each partner's motion from
 * rest, and converts the result back to local transforms.
 */
#include "vexmora_anim/mirror.hpp"

#include <array>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

namespace vexmora_anim {

namespace {
struct Suffix {
  std::string_view from, to;
};
// Entries must be two characters long, because the lookup compares them with the last two
// characters of the name. Each pair is listed in both directions.
constexpr std::array<Suffix, 10> kSuffixes{{{".L", ".R"},
                                            {".R", ".L"},
                                            {"_L", "_R"},
                                            {"_R", "_L"},
                                            {".l", ".r"},
                                            {".r", ".l"},
                                            {"_l", "_r"},
                                            {"_r", "_l"},
                                            {" L", " R"},
                                            {" R", " L"}}};
constexpr std::array<Suffix, 6> kWords{
    {{"Left", "Right"}, {"Right", "Left"}, {"left", "right"}, {"right", "left"}, {"LEFT", "RIGHT"}, {"RIGHT", "LEFT"}}};
}  // namespace

// A suffix wins over a word, so "LeftHand.L" becomes "LeftHand.R". Otherwise the first word in
// table order that occurs is replaced once: "LeftToRight" becomes "RightToRight".
std::optional<std::string> mirror_bone_name(std::string_view name) {
  if (name.size() >= 2) {
    const std::string_view tail = name.substr(name.size() - 2);
    for (const Suffix& s : kSuffixes)
      if (tail == s.from) return std::string(name.substr(0, name.size() - 2)) + std::string(s.to);
  }
  for (const Suffix& w : kWords) {
    const std::size_t at = name.find(w.from);
    if (at == std::string_view::npos) continue;
    std::string out(name);
    out.replace(at, w.from.size(), w.to);
    return out;
  }
  return std::nullopt;
}

MirrorRig::MirrorRig(const Skeleton& source) : skeleton(source) {
  const std::size_t n = skeleton.joints.size();
  mirror.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A joint with no side in its name, or whose partner is not in the skeleton, mirrors onto
    // itself.
    mirror[i] = std::uint32_t(i);
    if (auto partner = mirror_bone_name(skeleton.joints[i].name))
      if (auto j = skeleton.find(*partner)) mirror[i] = *j;
  }
  global_joint_matrices(skeleton, skeleton.rest_pose(), rest_globals);
  inverse_rest_globals.reserve(n);
  for (const Mat4& m : rest_globals) inverse_rest_globals.push_back(glm::inverse(m));
}

void MirrorRig::mirror_pose(std::vector<Trs>& pose) const {
  const std::size_t n = skeleton.joints.size();
  // A pose of another length is left unchanged.
  if (pose.size() != n) return;
  std::vector<Mat4> g;
  global_joint_matrices(skeleton, pose, g);
  // Reflection across x = 0 on both sides of the partner's motion relative
  // to its rest placement, applied to this joint's rest placement.
  Mat4 s(1.0f);
  s[0][0] = -1.0f;
  std::vector<Mat4> m(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t o = mirror[i] < n ? mirror[i] : std::uint32_t(i);
    // Reflecting twice keeps the handedness. With the partner at rest, the bracket is the identity
    // and the two reflections cancel, so the joint stays at its own rest placement.
    m[i] = s * (g[o] * inverse_rest_globals[o]) * s * rest_globals[i];
  }
  for (std::size_t j = 0; j < n; ++j) {
    const Joint& joint = skeleton.joints[j];
    // m holds globals, so the parent's is divided out. Overwriting pose in this loop is harmless
    // because m was completed from the old values first.
    const Mat4 local = joint.parent ? glm::inverse(m[*joint.parent]) * m[j] : m[j];
    Trs t = matrix_to_trs(local);
    const Vec3& p = joint.pivot;
    // Undoes the offset of trs_matrix, which sends the pivot to translation + rest.rotation *
    // (rest.scale * p). The condition matches the one there, so a NaN pivot is treated alike in
    // both.
    if (!(p.x == 0.0f && p.y == 0.0f && p.z == 0.0f))
      t.translation = Vec3(local * glm::vec4(p, 1.0f)) - joint.rest.rotation * (joint.rest.scale * p);
    pose[j] = t;
  }
}

}  // namespace vexmora_anim
