#pragma once
// Rigged models: a glTF file's scene as a skeleton, its meshes per node and
// material with their skin streams, and its animations as clips; and the
// import entries that choose between the rigged and the static import.
//
// The glTF document model stays out of this header (see gltf_document.hpp).
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vexmora_anim/lib.hpp"
#include "vexmora_assets/gltf_import.hpp"

namespace vexmora_assets {

using Mat4Columns = std::array<float, 16>;  ///< column-major, as glTF stores MAT4

struct RigMeshSkin {
  std::vector<std::array<std::uint16_t, 4>> joints;  ///< per vertex, indices into `palette`
  std::vector<std::array<float, 4>> weights;         ///< per vertex, as stored (not renormalised)
  std::vector<std::uint32_t> palette;                ///< skeleton joint per skin joint
  /// One per element of the skin's inverse-bind accessor (may be fewer than
  /// `palette`: readers must not run past the end), or identities.
  std::vector<Mat4Columns> inverse_binds;
};

/// One glTF node's geometry of one material, in the glTF mesh's own space.
struct RigMesh {
  std::optional<std::uint32_t> base_color_image;
  std::vector<ModelVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::optional<std::vector<std::array<std::uint8_t, 4>>> colors;
  std::string name;
  std::optional<RigMeshSkin> skin;
  std::uint32_t joint = 0;  ///< the joint of the node that carries the mesh
  std::array<float, 3> base_color{1.0f, 1.0f, 1.0f};
};

struct ImportedRig {
  std::string name;
  std::vector<RigMesh> meshes;
  std::vector<ImportedTexture> textures;
  vexmora_anim::Skeleton skeleton;
  std::vector<vexmora_anim::Clip> clips;
  float extent = 0.000001f;  ///< largest side of the rest-pose box
  std::array<float, 3> center{};  ///< reported, never subtracted from the vertices
  std::array<float, 3> bounds_min{};
  std::array<float, 3> bounds_max{};
  std::vector<std::string> warnings;  ///< what the load passed over (see `LoadedGltf`)
  /// The share of the picture budget `textures` hold (see `LoadedGltf`).
  std::shared_ptr<vexmora_core::BudgetHold> pictures;
  /// The share of the game's model budget its meshes, joints and clips hold.
  std::shared_ptr<vexmora_core::BudgetHold> geometry;
};

/// True when the document has an animation, a skin, or at least two nodes
/// (anywhere in it) that carry a mesh.
bool is_rigged_document(const tinygltf::Model& document);

/// The file is not a rig: neither a result nor an error.
struct NotRigged {};

/// The rigged import's three outcomes.
using RigOutcome = std::variant<NotRigged, ImportedRig, ImportError>;

/// The rigged import of a loaded document; `path` gives only the name.
RigOutcome gltf_import_rig(const std::filesystem::path& path, const tinygltf::Model& document,
                           std::span<const BufferBytes> buffers, std::span<const DecodedImage> images,
                           std::shared_ptr<vexmora_core::MemoryBudget> geometry = nullptr);

/// The key values of cubic-spline output (elements 1, 4, 7, … of triples).
template <class T>
std::vector<T> cubic_spline_values(std::span<const T> outputs) {
  std::vector<T> out;
  out.reserve(outputs.size() / 3);
  for (std::size_t k = 0; k < outputs.size() / 3; ++k) out.push_back(outputs[3 * k + 1]);
  return out;
}

// ---- import entries ------------------------------------------------------------

/// The outcome of a successful import: a rig, or a static model.
using ModelImport = std::variant<ImportedRig, ImportedModel>;

/// Loads the file with its images and imports it rigged when the document
/// looks rigged, otherwise (or when the rigged import fails, with one line on
/// standard error) statically. With `project_folder`, the model's buffers and
/// images must lie in it (see `gltf_load_document`); with `pictures`, its
/// pictures take their share of that budget, which the result keeps; with
/// `geometry`, so do its meshes and clips of that one.
ImportResult<ModelImport> gltf_import_with_rig(const std::filesystem::path& file,
                                               const std::optional<std::filesystem::path>& project_folder = std::nullopt,
                                               std::shared_ptr<vexmora_core::MemoryBudget> pictures = nullptr,
                                               std::shared_ptr<vexmora_core::MemoryBudget> geometry = nullptr);

/// The rigged import without images, for hosts that draw nothing.
RigOutcome gltf_import_rig_only(const std::filesystem::path& file,
                                const std::optional<std::filesystem::path>& project_folder = std::nullopt);

/// The static import without images, shared process-wide per file path and
/// modification time. Holders keep their model when the file changes.
ImportResult<std::shared_ptr<const ImportedModel>> load_model_cached(const std::filesystem::path& file);

}  // namespace vexmora_assets
