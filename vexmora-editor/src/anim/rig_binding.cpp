/*
 * Turns an imported rig and its overrides into a RigBinding. The override entries and the derived
 * moves of skin roots are merged into one map, which re-hangs joints while keeping their rest-pose
 * place and then sorts the joints parents first. That sort changes joint numbers, so mesh joints,
 * clip channels and skin palettes are taken through the same old-to-new table. Pivots, rest
 * matrices and mesh flags are computed after it and use the new numbers.
 */
#include "anim/rig_binding.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace vexmora_editor::anim {
namespace {
using vexmora_anim::Joint;
using vexmora_anim::Skeleton;
using vexmora_anim::Trs;
using vexmora_anim::Vec3;

// Mat4 keeps its 16 floats column after column, as the source does, so the bytes go over without a
// transpose.
Mat4 from_columns(const vexmora_assets::Mat4Columns& m) {
  Mat4 out;
  std::memcpy(&out[0][0], m.data(), sizeof(float) * 16);
  return out;
}

// One matrix per joint in the given skeleton's own order: imported numbers inside reparent, final
// numbers in bind_model_rig.
std::vector<Mat4> rest_globals(const Skeleton& skeleton) {
  std::vector<Mat4> out;
  global_joint_matrices(skeleton, skeleton.rest_pose(), out);
  return out;
}

// The automatic re-parenting of skin roots under the skinned mesh node's
// parent joins the file's own entries; the file's entries win.
std::map<std::string, std::string> working_reparent(const vexmora_assets::ImportedRig& rig,
                                                    const project::RigOverrides& overrides) {
  std::map<std::string, std::string> w = overrides.reparent;
  const std::vector<Joint>& joints = rig.skeleton.joints;
  for (const vexmora_assets::RigMesh& mesh : rig.meshes) {
    if (!mesh.skin || mesh.joint >= joints.size()) continue;
    const Joint& node = joints[mesh.joint];
    std::string anchor;
    // The anchor follows the mesh node's own override. If "Body" sits under "Hips" but is
    // re-parented to "Chest", a skin root "Spine" gets the entry Spine -> Chest. An empty override
    // makes the node a root, so its skin roots stay where they are.
    if (auto it = overrides.reparent.find(node.name); it != overrides.reparent.end()) {
      if (it->second.empty()) continue;
      anchor = it->second;
    } else {
      if (!node.parent || *node.parent >= joints.size()) continue;
      anchor = joints[*node.parent].name;
    }
    for (std::uint32_t index : mesh.skin->palette) {
      if (index >= joints.size()) continue;
      const Joint& j = joints[index];
      // Only imported roots move. The anchor cannot hang on itself, and when two skins share a
      // root the first mesh's anchor stays.
      if (j.parent || j.name == anchor || w.contains(j.name)) continue;
      w.emplace(j.name, anchor);
    }
  }
  return w;
}

// Applies the re-parent map to the joints and returns old index -> new index.
std::vector<std::uint32_t> reparent(std::vector<Joint>& joints, const Skeleton& imported,
                                    const std::map<std::string, std::string>& w) {
  const std::size_t n = joints.size();
  // Taken from the imported skeleton before any change; every index up to the sort below is an old
  // one.
  const std::vector<Mat4> g = rest_globals(imported);
  std::vector<std::optional<std::uint32_t>> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = joints[i].parent;

  for (const auto& [child, parent] : w) {
    const auto c = imported.find(child);
    if (!c) continue;
    // An empty parent name and one that finds no joint both make the child a root.
    const auto to = parent.empty() ? std::nullopt : imported.find(parent);
    if (!to) {
      p[*c] = std::nullopt;
      continue;
    }
    if (*to == *c) continue;
    std::uint32_t at = *to;
    // Climbs from the new parent through the links as changed so far. With A -> B and B -> A on
    // two roots, A goes under B; then the climb from A meets B, and the second entry is dropped.
    // The step limit ends the climb if the imported links already form a loop.
    for (std::size_t step = 0; step < n; ++step) {
      if (at == *c) break;  // the new parent lies below the child
      if (!p[at]) {
        p[*c] = *to;
        break;
      }
      at = *p[at];
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    // Joints whose parent is unchanged keep their exact rest values. The others get a local rest
    // relative to the new parent, inverse(parent global) * own global, so they stay in place in
    // the rest pose.
    if (p[i] == joints[i].parent) continue;
    joints[i].rest = p[i] ? vexmora_anim::matrix_to_trs(glm::inverse(g[*p[i]]) * g[i])
                          : vexmora_anim::matrix_to_trs(g[i]);
    joints[i].parent = p[i];
  }

  // Parents first: passes in ascending index order place every joint whose
  // parent is placed already.
  constexpr std::uint32_t kUnplaced = 0xFFFFFFFFu;
  std::vector<std::uint32_t> new_index(n, kUnplaced);
  std::vector<std::uint32_t> order;
  order.reserve(n);
  // With parents {2, none, none} the first pass places joints 1 and 2 and the second joint 0, so
  // new_index becomes {2, 0, 1}.
  while (order.size() < n) {
    const std::size_t before = order.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (new_index[i] != kUnplaced) continue;
      if (p[i] && new_index[*p[i]] == kUnplaced) continue;
      new_index[i] = static_cast<std::uint32_t>(order.size());
      order.push_back(static_cast<std::uint32_t>(i));
    }
    // A pass that places nothing means the remaining joints wait on a loop; they are appended in
    // index order so that the outer loop ends.
    if (order.size() == before) {
      for (std::size_t i = 0; i < n; ++i)
        if (new_index[i] == kUnplaced) {
          new_index[i] = static_cast<std::uint32_t>(order.size());
          order.push_back(static_cast<std::uint32_t>(i));
        }
    }
  }
  std::vector<Joint> sorted;
  sorted.reserve(n);
  for (std::uint32_t old : order) {
    Joint j = std::move(joints[old]);
    // sorted.size() is this joint's own new index, so a valid parent must be below it.
    if (j.parent) j.parent = new_index[*j.parent];
    // A parent that could not be placed first leaves the joint a root, so
    // the skeleton stays parents first whatever the input held.
    if (j.parent && *j.parent >= sorted.size()) j.parent = std::nullopt;
    sorted.push_back(std::move(j));
  }
  joints = std::move(sorted);
  return new_index;
}
}  // namespace

RigBinding bind_model_rig(const vexmora_assets::ImportedRig& rig, const project::RigOverrides& overrides) {
  RigBinding out;
  const std::size_t mesh_count = rig.meshes.size();
  std::vector<Joint> joints = rig.skeleton.joints;
  const std::size_t n = joints.size();
  out.mesh_joints.reserve(mesh_count);
  for (const auto& mesh : rig.meshes) out.mesh_joints.push_back(mesh.joint);

  const std::map<std::string, std::string> w = working_reparent(rig, overrides);
  const bool reparented = !w.empty();
  std::vector<std::uint32_t> new_index;
  if (reparented) {
    new_index = reparent(joints, rig.skeleton, w);
    for (std::uint32_t& j : out.mesh_joints)
      if (j < n) j = new_index[j];
  }
  // Numbers outside the skeleton pass through unchanged, as they do for mesh_joints above.
  auto renumber = [&](std::uint32_t j) { return reparented && j < n ? new_index[j] : j; };

  // Pivots: an override by name, else the centre of the meshes hanging on
  // the joint, else the imported pivot.
  std::vector<Vec3> sum(n, Vec3(0.0f));
  std::vector<std::size_t> count(n, 0);
  for (std::size_t m = 0; m < mesh_count; ++m) {
    const std::uint32_t j = out.mesh_joints[m];
    if (j >= n) continue;
    for (const auto& v : rig.meshes[m].vertices) sum[j] += Vec3(v.position[0], v.position[1], v.position[2]);
    count[j] += rig.meshes[m].vertices.size();
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (auto it = overrides.pivot.find(joints[j].name); it != overrides.pivot.end())
      joints[j].pivot = Vec3(it->second[0], it->second[1], it->second[2]);
    else if (count[j] > 0)
      joints[j].pivot = sum[j] / static_cast<float>(count[j]);
  }
  out.skeleton = reparented ? Skeleton(std::move(joints)) : Skeleton(std::move(joints));

  out.model_offset = Mat4(1.0f);
  out.model_offset[3] = vexmora_anim::Mat4::col_type(-rig.center[0], -rig.center[1], -rig.center[2], 1.0f);
  out.rest_matrices = rest_globals(out.skeleton);
  // The offset stands on the left, so it shifts the finished global matrix: with the centre at (0,
  // 1, 0), a joint at height 1 ends at height 0.
  for (Mat4& m : out.rest_matrices) m = out.model_offset * m;

  out.joint_has_mesh.assign(n, false);
  for (std::uint32_t j : out.mesh_joints)
    if (j < n) out.joint_has_mesh[j] = true;

  out.clips = rig.clips;
  if (reparented)
    for (vexmora_anim::Clip& clip : out.clips) {
      for (auto& channel : clip.channels) channel.joint = renumber(channel.joint);
      // Renumbering can leave the channels out of joint order. The stable sort puts them in
      // ascending order and keeps the sequence of channels that share a joint.
      std::stable_sort(clip.channels.begin(), clip.channels.end(),
                       [](const auto& a, const auto& b) { return a.joint < b.joint; });
    }

  out.skins.reserve(mesh_count);
  for (const auto& mesh : rig.meshes) {
    if (!mesh.skin) {
      // An empty entry keeps skins[i] in step with meshes[i].
      out.skins.emplace_back();
      continue;
    }
    MeshSkin skin;
    skin.vertices = mesh.vertices;
    skin.joints = mesh.skin->joints;
    skin.weights = mesh.skin->weights;
    skin.skin_joints.reserve(mesh.skin->palette.size());
    // Palette slots keep their order and only their contents are renumbered, so the per-vertex
    // slot numbers and the inverse binds copied beside them still match.
    for (std::uint32_t j : mesh.skin->palette) skin.skin_joints.push_back(renumber(j));
    skin.inverse_binds.reserve(mesh.skin->inverse_binds.size());
    for (const auto& m : mesh.skin->inverse_binds) skin.inverse_binds.push_back(from_columns(m));
    out.skins.push_back(std::move(skin));
  }
  out.mesh_slots.assign(mesh_count, 0);
  return out;
}

}  // namespace vexmora_editor::anim
