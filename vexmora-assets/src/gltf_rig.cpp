// The rigged import: every node of the chosen scene becomes a joint, meshes
// stay in their own space per node and material with their skin streams, and
// animations become clips on those joints.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "gltf_accessor.hpp"
#include "vexmora_assets/gltf_document.hpp"
#include "vexmora_assets/gltf_rig.hpp"
#include "vexmora_core/stdio.hpp"

namespace vexmora_assets {
namespace {
using vexmora_anim::Joint;
using vexmora_anim::Trs;
using vexmora_core::math::Mat4;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;

using detail::kNoMaterial;
using NodeJoints = std::unordered_map<std::size_t, std::uint32_t>;

/// A skin joint's palette entry and inverse bind matrix.
constexpr std::uint64_t kSkinJointBytes = sizeof(std::uint32_t) + sizeof(Mat4Columns);

/// A node's rest transform; a matrix splits into translation, rotation and
/// scale with the determinant's sign on z.
Trs node_rest(const tinygltf::Node& node) {
  Trs t;
  // The file gives a node either a 16-number matrix or separate translation, rotation and scale
  // lists. An absent list is empty, so the sizes tell which form is present, and a full matrix
  // wins over the other three.
  if (node.matrix.size() == 16) {
    Mat4 m;
    // Both glTF and glm store matrices column by column, so entry c * 4 + r goes to column c, row
    // r, and entries 12 to 14 end up as the translation in m[3].
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) m[c][r] = static_cast<float>(node.matrix[std::size_t(c * 4 + r)]);
    const Vec3 c0(m[0]), c1(m[1]), c2(m[2]);
    // A negative determinant means the matrix mirrors, which no rotation can express, so the sign
    // goes into the z scale. Mirroring x, with columns (-1,0,0), (0,1,0), (0,0,1), gives scale (1,
    // 1, -1) and leaves columns (-1,0,0), (0,1,0), (0,0,-1), a half turn about y; multiplied
    // together they give the same matrix again.
    const float det = glm::dot(c0, glm::cross(c1, c2));
    const Vec3 s(glm::length(c0), glm::length(c1), det < 0.0f ? -glm::length(c2) : glm::length(c2));
    Mat4 r(1.0f);
    r[0] = glm::vec4(c0 / s.x, 0.0f);
    r[1] = glm::vec4(c1 / s.y, 0.0f);
    r[2] = glm::vec4(c2 / s.z, 0.0f);
    t.translation = Vec3(m[3]);
    t.scale = s;
    t.rotation = vexmora_anim::matrix_rotation(r);
  } else {
    // Each list is tested on its own, so a node with only a translation keeps the starting
    // rotation and scale of Trs.
    if (node.translation.size() == 3)
      t.translation = Vec3(float(node.translation[0]), float(node.translation[1]), float(node.translation[2]));
    if (node.rotation.size() == 4)
      t.rotation = vexmora_core::math::quat_xyzw(float(node.rotation[0]), float(node.rotation[1]),
                                                 float(node.rotation[2]), float(node.rotation[3]));
    if (node.scale.size() == 3) t.scale = Vec3(float(node.scale[0]), float(node.scale[1]), float(node.scale[2]));
  }
  // Both branches meet here, so a rotation read from the file and one taken from a matrix are both
  // brought to unit length. A quaternion of (0, 0, 0, 2) has length 2 and becomes (0, 0, 0, 1).
  const float len = std::sqrt(t.rotation.x * t.rotation.x + t.rotation.y * t.rotation.y +
                              t.rotation.z * t.rotation.z + t.rotation.w * t.rotation.w);
  t.rotation = t.rotation * (1.0f / len);
  return t;
}

/// Names handed out so far, with the next number to try per base name: names
/// are never taken back, so a search resumes where the last one for the same
/// base stopped (a node reached along many paths stays linear).
struct NameSet {
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, std::uint64_t> next;
};

/// `base`, or `base#2`, `base#3`, … whichever is not taken yet.
std::string unique_name(const std::string& base, NameSet& names) {
  std::string name = base;
  if (names.taken.contains(name)) {
    // try_emplace puts in 2 only on the first clash for this base; later clashes get the stored
    // number, and the increment below writes through the reference. Three nodes called "Arm"
    // become "Arm", "Arm#2" and "Arm#3", leaving 4 stored.
    std::uint64_t& n = names.next.try_emplace(base, 2).first->second;
    // The loop is needed because a node may really be called "Arm#2" in the file; that name is
    // then skipped and the next number tried.
    do name = base + "#" + std::to_string(n++);
    while (names.taken.contains(name));
  }
  names.taken.insert(name);
  return name;
}

// Entries 0, 5, 10 and 15 are the diagonal of a 4x4 matrix stored flat.
Mat4Columns identity_columns() {
  Mat4Columns m{};
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  return m;
}

// Holds the state shared by the import steps. Every scene root has to go through
// collect_scene_joints before import_meshes runs, because meshes and skin palettes look up joint
// indices in node_joints_. Once refused_ is set the results are incomplete, so the caller checks
// refused() before using them.
class RigImport {
 public:
  // The document is kept by reference and the buffers as a span, so both must outlive this object.
  RigImport(const tinygltf::Model& doc, std::span<const BufferBytes> buffers,
            std::shared_ptr<vexmora_core::MemoryBudget> geometry)
      : doc_(doc), src_{doc, buffers}, spend_(std::move(geometry)) {}

  /// Depth first, pre-order; a node already on the current path is not
  /// entered again and the walk stops after `kMaxNodeVisits` nodes.
  void collect_scene_joints(int root) {
    // The walk keeps its own stack instead of recursing, so a very deep node chain cannot exhaust
    // the call stack. next_child remembers where to go on in a node's child list when the walk
    // returns to it.
    struct Frame {
      std::size_t node;
      std::uint32_t joint;
      std::size_t next_child;
    };
    // Sized on the first root only. Each walk clears its marks as it pops, so the next root finds
    // them all zero.
    if (on_path_.empty()) on_path_.assign(doc_.nodes.size(), 0);
    std::vector<Frame> stack;
    auto enter = [&](int node, std::optional<std::uint32_t> parent) {
      // on_path_ stops cycles, not sharing: a child that points back to its own ancestor is
      // skipped, while a node listed under two parents is entered twice and makes two joints.
      if (node < 0 || std::size_t(node) >= doc_.nodes.size() || on_path_[std::size_t(node)]) return;
      // visits_ is a member, so the limit covers all roots together rather than starting afresh
      // for each one.
      if (visits_ >= kMaxNodeVisits || refused_) return;
      ++visits_;
      const tinygltf::Node& n = doc_.nodes[std::size_t(node)];
      // A joint, its name and its matrix in every pose.
      if (!spend_.take(sizeof(Joint) + n.name.size() + sizeof(Mat4))) {
        refused_ = spend_.refusal("node " + std::to_string(node));
        return;
      }
      const std::string base = n.name.empty() ? "Node" + std::to_string(node) : n.name;
      // A parent is pushed before its children are entered, so a joint's parent index is always
      // lower than its own, and joint 0 is the first root entered.
      const auto index = std::uint32_t(joints_.size());
      joints_.push_back(Joint{parent, node_rest(n), unique_name(base, joint_names_), Vec3(0.0f)});
      // Plain assignment: for a node reached more than once the last joint wins, and its mesh,
      // skin references and animation channels all go to that one.
      node_joints_[std::size_t(node)] = index;
      on_path_[std::size_t(node)] = 1;
      stack.push_back(Frame{std::size_t(node), index, 0});
    };
    enter(root, std::nullopt);
    while (!stack.empty()) {
      Frame& top = stack.back();
      const auto& children = doc_.nodes[top.node].children;
      if (top.next_child < children.size()) {
        // The child is copied and next_child advanced before enter is called, because enter may
        // push to the stack and move its storage, after which top must not be used.
        const int child = children[top.next_child++];
        enter(child, top.joint);
      } else {
        // Clearing the mark when the node is finished lets another parent reach it again later.
        on_path_[top.node] = 0;
        stack.pop_back();
      }
    }
  }

  // Goes over nodes in document order rather than over joints, so a node with several joints still
  // yields one set of meshes, on the joint node_joints_ holds. Nodes outside the chosen scene have
  // no entry there and are passed over.
  void import_meshes() {
    for (std::size_t i = 0; i < doc_.nodes.size(); ++i) {
      const tinygltf::Node& node = doc_.nodes[i];
      if (node.mesh < 0 || std::size_t(node.mesh) >= doc_.meshes.size()) continue;
      const auto joint = node_joints_.find(i);
      if (joint == node_joints_.end()) continue;
      // A skin index outside the document's list makes the mesh unskinned; it still follows its
      // node's joint.
      const bool skinned = node.skin >= 0 && std::size_t(node.skin) < doc_.skins.size();
      // The skin's palette and inverse binds are made for this node and
      // copied into each of its meshes.
      const std::uint64_t skin_bytes = skinned ? doc_.skins[std::size_t(node.skin)].joints.size() * kSkinJointBytes : 0;
      // This first charge pays for the prepared copy, and each new material mesh below pays again
      // for its own. A skinned node whose primitives use three materials is charged skin_bytes
      // four times.
      if (!spend_.take(skin_bytes)) {
        refused_ = spend_.refusal("node " + std::to_string(i));
        return;
      }
      std::optional<RigMeshSkin> skin;
      if (skinned) skin = prepare_skin(doc_.skins[std::size_t(node.skin)]);
      // The table lives for one node only. Primitives sharing a material are merged within a node
      // but never across nodes, since each RigMesh carries a single joint.
      std::unordered_map<std::size_t, std::size_t> materials;
      for (const tinygltf::Primitive& prim : doc_.meshes[std::size_t(node.mesh)].primitives) {
        const bool new_mesh = !materials.contains(material_key(prim.material));
        if (!spend_.take(detail::primitive_output_bytes(doc_, prim, skinned) + (new_mesh ? skin_bytes : 0))) {
          refused_ = spend_.refusal("node " + std::to_string(i));
          return;
        }
        import_primitive(prim, joint->second, skin, materials);
      }
    }
  }

  /// Why the import stopped: what it made grew past its bound.
  const std::optional<std::string>& refused() const { return refused_; }
  detail::OutputBudget& spend() { return spend_; }

  // Empties joints_, but the indices in node_joints_ and in the meshes still match the order of
  // the returned list.
  std::vector<Joint> take_joints() { return std::move(joints_); }
  std::vector<RigMesh>& meshes() { return meshes_; }
  const NodeJoints& node_joints() const { return node_joints_; }

 private:
  // The palette has one entry per skin joint in the skin's own order, because the JOINTS_0 numbers
  // in the vertices count into that list. Without inverse bind matrices, or when they cannot be
  // read, each joint gets the identity.
  RigMeshSkin prepare_skin(const tinygltf::Skin& skin) {
    RigMeshSkin out;
    std::optional<std::vector<std::array<float, 16>>> binds;
    if (skin.inverseBindMatrices >= 0) binds = detail::read_mat4(src_, skin.inverseBindMatrices);
    if (binds) out.inverse_binds.assign(binds->begin(), binds->end());
    else out.inverse_binds.assign(skin.joints.size(), identity_columns());
    out.palette.reserve(skin.joints.size());
    for (int node : skin.joints) out.palette.push_back(resolve_skin_joint(node));
    return out;
  }

  // An unknown node still yields an index instead of being dropped, since a missing entry would
  // shift all later palette slots. A skin listing nodes 7, 99 and 8, with 99 not in the scene,
  // gives the joint of 7, then 0, then the joint of 8.
  std::uint32_t resolve_skin_joint(int node) {
    if (node >= 0)
      if (auto it = node_joints_.find(std::size_t(node)); it != node_joints_.end()) return it->second;
    vexmora_core::stdio::write_stderr("  [rig] skin joint node " + std::to_string(node) +
                                      " is outside the default scene — binding it to the root (deform may look wrong)\n");
    return 0;
  }

  // An absent material (-1) and an index past the list share the one key kNoMaterial, so such
  // primitives end up in the same mesh.
  std::size_t material_key(int material) const {
    return material >= 0 && std::size_t(material) < doc_.materials.size() ? std::size_t(material) : kNoMaterial;
  }

  // The returned reference points into meshes_ and holds only until the next mesh is added, so the
  // caller finishes one primitive before asking again. The table keeps indices for the same
  // reason.
  RigMesh& mesh_for(int material, std::uint32_t joint, const std::optional<RigMeshSkin>& skin,
                    std::unordered_map<std::size_t, std::size_t>& table) {
    const std::size_t key = material_key(material);
    if (auto it = table.find(key); it != table.end()) return meshes_[it->second];
    RigMesh mesh;
    detail::MaterialLook look = detail::material_look(doc_, material);
    mesh.name = std::move(look.name);
    mesh.base_color = look.base_color;
    mesh.base_color_image = look.base_color_image;
    mesh.joint = joint;
    // The two empty lists are the per-vertex joints and weights, which import_primitive fills; the
    // palette and inverse binds are copied from the node's prepared skin.
    if (skin) mesh.skin = RigMeshSkin{{}, {}, skin->palette, skin->inverse_binds};
    table.emplace(key, meshes_.size());
    meshes_.push_back(std::move(mesh));
    return meshes_.back();
  }

  void import_primitive(const tinygltf::Primitive& prim, std::uint32_t joint, const std::optional<RigMeshSkin>& skin,
                        std::unordered_map<std::size_t, std::size_t>& table) {
    auto streams = detail::read_primitive_streams(src_, prim);
    // Leaving before mesh_for means an unreadable primitive creates no empty mesh.
    if (!streams) return;
    auto& [positions, indices, normals, uvs, colors] = *streams;
    const std::size_t count = positions.size();

    RigMesh& out = mesh_for(prim.material, joint, skin, table);
    // The vertices already in the mesh shift the new indices: with 24 present, index 5 of this
    // primitive becomes 29.
    const std::size_t base = out.vertices.size();
    detail::make_room(out.vertices, count);
    for (std::size_t i = 0; i < count; ++i) {
      ModelVertex v;
      v.position = positions[i];
      v.normal = normals[i];
      if (uvs) v.uv = (*uvs)[i];
      out.vertices.push_back(v);
    }
    // The first index list is moved in rather than copied. Even then base can be above zero, when
    // an earlier primitive brought vertices but no indices, so the shift is still applied.
    if (out.indices.empty()) {
      if (base != 0)
        for (std::uint32_t& i : indices) i += std::uint32_t(base);
      out.indices = std::move(indices);
    } else {
      detail::make_room(out.indices, indices.size());
      for (std::uint32_t i : indices) out.indices.push_back(i + std::uint32_t(base));
    }
    // The skin lists must stay as long as the vertex list. A primitive whose joints or weights are
    // missing, unreadable or of another length therefore adds count zero entries to both, so the
    // next primitive's data still lines up.
    if (out.skin) {
      auto attribute = [&](const char* name) {
        auto it = prim.attributes.find(name);
        return it == prim.attributes.end() ? -1 : it->second;
      };
      auto joints = detail::read_joints(src_, attribute("JOINTS_0"));
      auto weights = joints ? detail::read_weights(src_, attribute("WEIGHTS_0")) : std::nullopt;
      if (joints && weights && joints->size() == count && weights->size() == count) {
        detail::append(out.skin->joints, std::move(*joints));
        detail::append(out.skin->weights, std::move(*weights));
      } else {
        out.skin->joints.resize(out.skin->joints.size() + count, {0, 0, 0, 0});
        out.skin->weights.resize(out.skin->weights.size() + count, {0.0f, 0.0f, 0.0f, 0.0f});
      }
    }
    // Colours start with the first primitive that has them, and the gaps on either side are filled
    // with white. If 10 vertices came without colours and 4 more bring only 3, the list grows to
    // 10 white entries, then 13, then 14 with a white last one.
    if (colors || out.colors) {
      constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 255};
      if (!out.colors) out.colors.emplace();
      auto& list = *out.colors;
      list.resize(base, kWhite);
      if (colors) list.insert(list.end(), colors->begin(), colors->begin() + std::ptrdiff_t(std::min(count, colors->size())));
      list.resize(base + count, kWhite);
    }
  }

  const tinygltf::Model& doc_;
  detail::AccessorSource src_;
  std::vector<Joint> joints_;
  NameSet joint_names_;
  NodeJoints node_joints_;
  std::vector<RigMesh> meshes_;
  std::size_t visits_ = 0;
  std::vector<char> on_path_;
  detail::OutputBudget spend_;
  std::optional<std::string> refused_;
};

// Pairs key times with values of three or four floats; four are read as a quaternion in x, y, z, w
// order. A cubic sampler stores an in-tangent, a value and an out-tangent per key, so its list
// goes through cubic_spline_values first, and its keys are then played linearly.
template <class Track, class Value, std::size_t N>
Track key_track(const std::vector<float>& times, std::vector<std::array<float, N>> values, bool cubic, bool interpolate) {
  Track track;
  track.times = times;
  if (cubic) values = cubic_spline_values<std::array<float, N>>(values);
  track.values.reserve(values.size());
  for (const auto& v : values) {
    if constexpr (N == 3) track.values.push_back(Value(v[0], v[1], v[2]));
    else track.values.push_back(vexmora_core::math::quat_xyzw(v[0], v[1], v[2], v[3]));
  }
  track.default_mode = interpolate ? vexmora_anim::KeyMode::Linear : vexmora_anim::KeyMode::Hold;
  return track;
}
}  // namespace

// Looks at the whole document, not just the chosen scene. One mesh placed by two nodes counts as
// rigged, because the count is of nodes with a mesh, not of distinct meshes.
bool is_rigged_document(const tinygltf::Model& document) {
  if (!document.animations.empty() || !document.skins.empty()) return true;
  std::size_t mesh_nodes = 0;
  for (const tinygltf::Node& node : document.nodes)
    if (node.mesh >= 0 && ++mesh_nodes >= 2) return true;
  return false;
}

namespace {
/// The clips, each channel's keys weighed against `spend` before they are
/// read: many channels may read one long sampler. Empty, with `spend`
/// exceeded and `at` naming the animation, past its bound.
std::vector<vexmora_anim::Clip> import_clips(const tinygltf::Model& document, std::span<const BufferBytes> buffers,
                                             const NodeJoints& node_joints, detail::OutputBudget& spend,
                                             std::string& at) {
  const detail::AccessorSource src{document, buffers};
  std::vector<vexmora_anim::Clip> clips;
  NameSet names;
  for (std::size_t i = 0; i < document.animations.size(); ++i) {
    const tinygltf::Animation& anim = document.animations[i];
    vexmora_anim::Clip clip;
    clip.name = unique_name(anim.name.empty() ? "Clip" + std::to_string(i) : anim.name, names);
    // Gathers the translation, rotation and scale tracks of one joint into one channel, and being
    // an ordered map it hands the channels out by rising joint index. If two channels drive the
    // same property of a joint, the later one replaces the earlier.
    std::map<std::uint32_t, vexmora_anim::JointChannel> channels;
    float end = 0.0f;
    for (const tinygltf::AnimationChannel& ch : anim.channels) {
      if (ch.target_node < 0) continue;
      const auto joint = node_joints.find(std::size_t(ch.target_node));
      if (joint == node_joints.end()) continue;
      if (ch.sampler < 0 || std::size_t(ch.sampler) >= anim.samplers.size()) continue;
      const tinygltf::AnimationSampler& sampler = anim.samplers[std::size_t(ch.sampler)];
      // Key times and values, each component a float.
      if (!spend.take(detail::accessor_count(document, sampler.input) * 4 +
                      detail::accessor_count(document, sampler.output) * 16)) {
        at = "animation " + std::to_string(i);
        return {};
      }
      const auto times = detail::read_floats(src, sampler.input);
      if (!times || times->empty()) continue;
      // Everything except "STEP" interpolates, cubic samplers included.
      const bool interpolate = sampler.interpolation != "STEP";
      const bool cubic = sampler.interpolation == "CUBICSPLINE";
      std::optional<vexmora_anim::KeyTrack3> track3;
      std::optional<vexmora_anim::KeyTrack4> track4;
      if (ch.target_path == "translation" || ch.target_path == "scale") {
        auto values = detail::read_key_vec3(src, sampler.output);
        if (!values) continue;
        track3 = key_track<vexmora_anim::KeyTrack3, Vec3>(*times, std::move(*values), cubic, interpolate);
      } else if (ch.target_path == "rotation") {
        auto values = detail::read_key_vec4(src, sampler.output);
        if (!values) continue;
        track4 = key_track<vexmora_anim::KeyTrack4, Quat>(*times, std::move(*values), cubic, interpolate);
      } else {
        continue;  // morph-target weights are not imported
      }
      // The clip lasts until the latest final key among its imported channels; a NaN time leaves
      // the end as it was.
      const float last = times->back();
      if (!std::isnan(last)) end = std::max(end, last);
      vexmora_anim::JointChannel& channel = channels[joint->second];
      channel.joint = joint->second;
      // Just one of the two tracks is set here, since other target paths and unreadable values
      // have already moved on to the next channel.
      if (track4) channel.rotation = std::move(track4);
      else if (ch.target_path == "translation") channel.translation = std::move(track3);
      else channel.scale = std::move(track3);
    }
    clip.channels.reserve(channels.size());
    for (auto& [joint, channel] : channels) clip.channels.push_back(std::move(channel));
    // A clip whose only key is at time 0, or which has no usable channel, gets 0.001 so that its
    // duration is never zero.
    clip.duration = end > 0.001f ? end : 0.001f;
    clips.push_back(std::move(clip));
  }
  return clips;
}
}  // namespace

RigOutcome gltf_import_rig(const std::filesystem::path& path, const tinygltf::Model& document,
                           std::span<const BufferBytes> buffers, std::span<const DecodedImage> images,
                           std::shared_ptr<vexmora_core::MemoryBudget> geometry) {
  if (!is_rigged_document(document)) return NotRigged{};
  ImportedRig rig;
  rig.textures = images_to_rgba8(images);
  if (document.scenes.empty()) return ImportError::no_triangles();
  // A missing or out-of-range default scene falls back to the first one.
  const std::size_t scene = document.defaultScene >= 0 && std::size_t(document.defaultScene) < document.scenes.size()
                                ? std::size_t(document.defaultScene)
                                : 0;
  RigImport import(document, buffers, std::move(geometry));
  // All roots are walked before any mesh is read, because a skin may name joints under a later
  // root.
  for (int root : document.scenes[scene].nodes) import.collect_scene_joints(root);
  if (!import.refused()) import.import_meshes();
  if (import.refused()) return ImportError::too_large(*import.refused());
  // Meshes with vertices but no indices, or the reverse, draw nothing and are left out here.
  for (RigMesh& mesh : import.meshes())
    if (!mesh.vertices.empty() && !mesh.indices.empty()) rig.meshes.push_back(std::move(mesh));
  if (rig.meshes.empty()) return ImportError::no_triangles();
  std::string clips_at;
  // Clips draw on the same budget as the joints and meshes, so a large mesh leaves less for
  // animation. The result is usable only after the exceeded() check below, as an empty list is
  // also what a document without animations gives.
  rig.clips = import_clips(document, buffers, import.node_joints(), import.spend(), clips_at);
  if (import.spend().exceeded()) return ImportError::too_large(import.spend().refusal(clips_at));
  rig.skeleton = vexmora_anim::Skeleton(import.take_joints());

  std::vector<Mat4> world;
  // One matrix per joint in the rest pose, indexed by the same numbers that mesh.joint holds.
  vexmora_anim::global_joint_matrices(rig.skeleton, rig.skeleton.rest_pose(), world);
  Vec3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
  for (const RigMesh& mesh : rig.meshes) {
    const Mat4& w = world[mesh.joint];
    // Only the box is measured in scene space; the stored vertices stay in their node's space.
    // Skinned meshes are measured through their node's joint too, without applying the skin.
    for (const ModelVertex& v : mesh.vertices) {
      const Vec3 q(w * glm::vec4(v.position[0], v.position[1], v.position[2], 1.0f));
      // NaN must poison the box, so no glm::min/max here.
      lo = Vec3(q.x < lo.x || std::isnan(q.x) ? q.x : lo.x, q.y < lo.y || std::isnan(q.y) ? q.y : lo.y,
                q.z < lo.z || std::isnan(q.z) ? q.z : lo.z);
      hi = Vec3(q.x > hi.x || std::isnan(q.x) ? q.x : hi.x, q.y > hi.y || std::isnan(q.y) ? q.y : hi.y,
                q.z > hi.z || std::isnan(q.z) ? q.z : hi.z);
    }
  }
  // Once a bound is NaN, later comparisons with it are false and it stays NaN, so a single bad
  // coordinate reaches this check and rejects the whole import.
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(lo[i]) || !std::isfinite(hi[i])) return ImportError::no_triangles();
  // The centre is reported beside the bounds, which are relative to it. With x from 2 to 6 the
  // centre is 4, the bounds are -2 and 2, and the size is 4.
  const Vec3 center = (lo + hi) * 0.5f;
  const Vec3 size = hi - lo;
  // The small floor keeps the extent above zero when all vertices share one point.
  rig.extent = std::max({size.x, size.y, size.z, 0.000001f});
  rig.center = {center.x, center.y, center.z};
  rig.bounds_min = {lo.x - center.x, lo.y - center.y, lo.z - center.z};
  rig.bounds_max = {hi.x - center.x, hi.y - center.y, hi.z - center.z};
  rig.name = model_name(path);
  // The rig takes along the hold on the budget, since the importer that made the charges ends with
  // this function.
  rig.geometry = import.spend().hold();
  return rig;
}

}  // namespace vexmora_assets
