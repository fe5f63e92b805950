// The static import: every mesh of the chosen scene flattened into one mesh
// per material, node transforms applied, re-centred on the bounding box.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "gltf_accessor.hpp"
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vexmora_core/math.hpp"
#include "vexmora_core/text.hpp"

namespace vexmora_assets {
namespace {
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;

using detail::kNoMaterial;

// A zero vector makes r infinite, an overflowing one makes it 0 and a NaN stays NaN; all three
// return zeros instead of spreading bad numbers. For (0, 3, 4) r is 0.2 and the result is (0, 0.6,
// 0.8).
std::array<float, 3> normalised(Vec3 v) {
  const float r = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (std::isfinite(r) && r > 0.0f) return {v.x * r, v.y * r, v.z * r};
  return {0.0f, 0.0f, 0.0f};
}

// Collects geometry either through walk, which supplies each node's world matrix, or by direct
// calls to mesh_primitives. The caller checks refused() before take(), because a refusal leaves
// the meshes half built.
class StaticImport {
 public:
  StaticImport(const tinygltf::Model& doc, std::span<const BufferBytes> buffers,
               std::shared_ptr<vexmora_core::MemoryBudget> geometry)
      : doc_(doc), src_{doc, buffers}, spend_(std::move(geometry)) {}

  void mesh_primitives(const tinygltf::Mesh& mesh, const Mat4& m, const char* what, std::size_t index);
  void walk(int root);
  std::vector<ImportedMesh> take() { return std::move(meshes_); }
  /// What the game's model budget holds for the meshes made.
  std::shared_ptr<vexmora_core::BudgetHold> hold() const { return spend_.hold(); }
  /// Why the import stopped: its meshes grew past their bound.
  std::optional<std::string> refused() const { return refused_; }

 private:
  ImportedMesh& mesh_for(int material);

  const tinygltf::Model& doc_;
  detail::AccessorSource src_;
  std::vector<ImportedMesh> meshes_;
  // Maps a material to its place in meshes_ for the whole import, so primitives from different
  // nodes merge when they share a material.
  std::unordered_map<std::size_t, std::size_t> by_material_;
  std::size_t visits_ = 0;
  std::vector<char> on_path_;
  detail::OutputBudget spend_;
  std::optional<std::string> refused_;
};

Mat4 local_matrix(const tinygltf::Node& node) {
  if (node.matrix.size() == 16) {
    Mat4 m;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) m[c][r] = static_cast<float>(node.matrix[std::size_t(c * 4 + r)]);
    return m;
  }
  Mat4 t(1.0f), r(1.0f), s(1.0f);
  if (node.translation.size() == 3)
    t = glm::translate(Mat4(1.0f), Vec3(float(node.translation[0]), float(node.translation[1]), float(node.translation[2])));
  // The glm constructor takes w first while the file stores x, y, z, w, hence index 3 at the
  // front.
  if (node.rotation.size() == 4)
    r = glm::mat4_cast(glm::quat(float(node.rotation[3]), float(node.rotation[0]), float(node.rotation[1]),
                                 float(node.rotation[2])));
  if (node.scale.size() == 3)
    s = glm::scale(Mat4(1.0f), Vec3(float(node.scale[0]), float(node.scale[1]), float(node.scale[2])));
  // Read from the right: scale, then rotate, then translate. With scale 2 and a translation of 5
  // along x, the point x = 1 lands at 7.
  return t * r * s;
}

// The reference is good only until another mesh is added to meshes_, so it is fetched anew for
// each primitive.
ImportedMesh& StaticImport::mesh_for(int material) {
  const bool has = material >= 0 && std::size_t(material) < doc_.materials.size();
  const std::size_t key = has ? std::size_t(material) : kNoMaterial;
  if (auto it = by_material_.find(key); it != by_material_.end()) return meshes_[it->second];
  ImportedMesh mesh;
  detail::MaterialLook look = detail::material_look(doc_, material);
  mesh.name = std::move(look.name);
  mesh.base_color = look.base_color;
  mesh.base_color_image = look.base_color_image;
  by_material_.emplace(key, meshes_.size());
  meshes_.push_back(std::move(mesh));
  return meshes_.back();
}

void StaticImport::mesh_primitives(const tinygltf::Mesh& mesh, const Mat4& m, const char* what, std::size_t index) {
  // Callers loop on without checking for a refusal themselves, so later calls have to do nothing.
  if (refused_) return;
  const Vec3 c0(m[0]), c1(m[1]), c2(m[2]);
  const float det = glm::dot(c0, glm::cross(c1, c2));
  glm::mat3 n(c0, c1, c2);
  // Builds the inverse transpose from cross products, which keeps normals perpendicular to
  // surfaces under uneven scale. For scale (2, 1, 1) the determinant is 2 and the first column
  // becomes (0.5, 0, 0), so the normal (1, 1, 0) turns into (0.5, 1, 0) before normalising. A
  // nearly flat matrix has no usable inverse and keeps its plain columns.
  if (std::fabs(det) > 1e-12f) n = glm::mat3(glm::cross(c1, c2) / det, glm::cross(c2, c0) / det, glm::cross(c0, c1) / det);

  for (const tinygltf::Primitive& prim : mesh.primitives) {
    // Charged before the streams are read, so an oversized primitive is turned away before its
    // memory is used.
    if (!spend_.take(detail::primitive_output_bytes(doc_, prim, false))) {
      refused_ = spend_.refusal(what + (" " + std::to_string(index)));
      return;
    }
    auto streams = detail::read_primitive_streams(src_, prim);
    if (!streams) continue;
    const auto& [positions, indices, normals, uvs, colors] = *streams;
    const std::size_t count = positions.size();

    ImportedMesh& out = mesh_for(prim.material);
    // Indices count from the primitive's own first vertex, so they are shifted by the vertices
    // already merged: with 100 present, index 0 becomes 100.
    const std::size_t base = out.vertices.size();
    detail::make_room(out.vertices, count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& p = positions[i];
      const glm::vec4 w = m * glm::vec4(p[0], p[1], p[2], 1.0f);
      const auto& nn = normals[i];
      ModelVertex v;
      v.position = {w.x, w.y, w.z};
      v.normal = normalised(n * Vec3(nn[0], nn[1], nn[2]));
      if (uvs) v.uv = (*uvs)[i];
      out.vertices.push_back(v);
    }
    detail::make_room(out.indices, indices.size());
    for (std::uint32_t i : indices) out.indices.push_back(i + std::uint32_t(base));
    // The colour list is either absent or as long as the vertex list. White fills in for earlier
    // primitives without colours and for any vertices this one leaves uncoloured.
    if (colors || out.colors) {
      constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 255};
      if (!out.colors) out.colors.emplace();
      auto& list = *out.colors;
      list.resize(base, kWhite);
      if (colors) list.insert(list.end(), colors->begin(), colors->begin() + std::ptrdiff_t(std::min(count, colors->size())));
      list.resize(base + count, kWhite);
    }
  }
}

// Depth-first walk with its own stack, where each frame carries the world matrix its children
// multiply onto. The visit limit and any refusal carry over from one root to the next.
void StaticImport::walk(int root) {
  struct Frame {
    int node;
    Mat4 world;
    std::size_t next_child;
  };
  if (on_path_.empty()) on_path_.assign(doc_.nodes.size(), 0);
  std::vector<Frame> stack;
  auto enter = [&](int node, const Mat4& parent) {
    // Only nodes on the current path are barred, which breaks cycles. A node under two parents is
    // visited twice, and its mesh is added once for each placement.
    if (node < 0 || std::size_t(node) >= doc_.nodes.size() || on_path_[std::size_t(node)]) return;
    if (visits_ >= kMaxNodeVisits || refused_) return;
    ++visits_;
    const tinygltf::Node& n = doc_.nodes[std::size_t(node)];
    const Mat4 world = parent * local_matrix(n);
    if (n.mesh >= 0 && std::size_t(n.mesh) < doc_.meshes.size())
      mesh_primitives(doc_.meshes[std::size_t(n.mesh)], world, "node", std::size_t(node));
    on_path_[std::size_t(node)] = 1;
    stack.push_back(Frame{node, world, 0});
  };
  enter(root, Mat4(1.0f));
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& children = doc_.nodes[std::size_t(top.node)].children;
    if (top.next_child < children.size()) {
      const int child = children[top.next_child++];
      // Copied out because enter takes the parent matrix by reference and pushes to the very stack
      // that top lives in.
      const Mat4 world = top.world;
      enter(child, world);
    } else {
      on_path_[std::size_t(top.node)] = 0;
      stack.pop_back();
    }
  }
}
}  // namespace

// Drops the folder and the last extension, so "car.v2.glb" gives "car.v2". Paths without a real
// file name and stems that are not valid UTF-8 give "model".
std::string model_name(const std::filesystem::path& path) {
  const std::filesystem::path file = path.filename();
  const std::string name = file.string();
  if (name.empty() || name == "." || name == "..") return "model";
  const std::string stem = file.stem().string();
  if (!vexmora_core::text::is_utf8(stem)) return "model";
  return stem;
}

// Adds each triangle's normal to its three corners and normalises the sums. A vertex that no valid
// triangle uses keeps a zero normal.
std::vector<std::array<float, 3>> smooth_normals(std::span<const std::array<float, 3>> positions,
                                                 std::span<const std::uint32_t> indices) {
  std::vector<Vec3> acc(positions.size(), Vec3(0.0f));
  const std::size_t n = positions.size();
  // The condition drops an incomplete last triangle: seven indices give two triangles.
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
    // One index out of range discards the whole triangle, so the array reads below stay in bounds.
    if (a >= n || b >= n || c >= n) continue;
    const Vec3 pa(positions[a][0], positions[a][1], positions[a][2]);
    const Vec3 pb(positions[b][0], positions[b][1], positions[b][2]);
    const Vec3 pc(positions[c][0], positions[c][1], positions[c][2]);
    // Left unnormalised on purpose of the sum: its length is twice the triangle's area, so large
    // faces weigh more in the shared normal.
    const Vec3 face = glm::cross(pb - pa, pc - pa);
    acc[a] += face;
    acc[b] += face;
    acc[c] += face;
  }
  std::vector<std::array<float, 3>> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = normalised(acc[i]);
  return out;
}

ImportResult<ImportedModel> gltf_import_static(const std::filesystem::path& path, const tinygltf::Model& document,
                                               std::span<const BufferBytes> buffers,
                                               std::span<const DecodedImage> images,
                                               std::shared_ptr<vexmora_core::MemoryBudget> geometry) {
  ImportedModel model;
  model.textures = images_to_rgba8(images);
  StaticImport import(document, buffers, std::move(geometry));
  // Without scenes there are no node placements to follow, so every mesh is taken once,
  // untransformed.
  if (document.scenes.empty()) {
    for (std::size_t i = 0; i < document.meshes.size(); ++i)
      import.mesh_primitives(document.meshes[i], Mat4(1.0f), "mesh", i);
  } else {
    const std::size_t scene = document.defaultScene >= 0 && std::size_t(document.defaultScene) < document.scenes.size()
                                  ? std::size_t(document.defaultScene)
                                  : 0;
    for (int root : document.scenes[scene].nodes) import.walk(root);
  }
  if (auto refused = import.refused()) return std::unexpected(ImportError::too_large(std::move(*refused)));
  for (ImportedMesh& mesh : import.take())
    if (!mesh.vertices.empty() && !mesh.indices.empty()) model.meshes.push_back(std::move(mesh));
  if (model.meshes.empty()) return std::unexpected(ImportError::no_triangles());

  // Starting from reversed infinities lets the first vertex set both corners.
  Vec3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
  for (const ImportedMesh& mesh : model.meshes)
    for (const ModelVertex& v : mesh.vertices) {
      const Vec3 p(v.position[0], v.position[1], v.position[2]);
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
  // The vertices themselves are moved here, so the model ends up centred on the origin and the
  // bounds follow from the size alone: a width of 4 gives -2 and 2.
  const Vec3 centre = (lo + hi) * 0.5f;
  for (ImportedMesh& mesh : model.meshes)
    for (ModelVertex& v : mesh.vertices) {
      v.position[0] -= centre.x;
      v.position[1] -= centre.y;
      v.position[2] -= centre.z;
    }
  const Vec3 size = hi - lo;
  model.extent = std::max({size.x, size.y, size.z, 0.000001f});
  model.bounds_min = {size.x * -0.5f, size.y * -0.5f, size.z * -0.5f};
  model.bounds_max = {size.x * 0.5f, size.y * 0.5f, size.z * 0.5f};
  model.name = model_name(path);
  // Hands the budget hold to the model, as the importer goes away on return.
  model.geometry = import.hold();
  return model;
}

// The loaded document stays alive in this function for the whole import, which reads it by
// reference.
ImportResult<ImportedModel> import_static_model(const std::filesystem::path& path, bool load_images) {
  auto loaded = gltf_load_document(path, load_images);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return gltf_import_static(path, *loaded->document, loaded->buffers, loaded->images);
}

}  // namespace vexmora_assets
