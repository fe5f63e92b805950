#pragma once
// The draw entries of one model instance: every part placed with the node's
// matrix; for a rigged model, parts hung on a joint follow the joint and
// skinned parts are posed with the entity's skin palette, on the GPU through
// the raster's skin store, or on the CPU into a per-instance copy of the
// part's mesh where a project shader draws it or the part has no skin slot.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "anim/rig_binding.hpp"
#include "anim/runtime.hpp"
#include "project/project_state.hpp"
#include "vexmora_render/draw_records.hpp"

namespace vexmora_editor::app {
class Editor;
}
namespace vexmora_editor::render {
struct MaterialShaderBinding;
}

namespace vexmora_editor::anim {

/// How a part's surface is drawn: by the regular pipeline (0: also a
/// material whose shader has no instance made), by the project shader
/// instance `extra` (1), or as the caller's substitute decides (2: the
/// material has no shader of its own).
struct SkinSurface {
  vexmora_render::InstanceParams params;
  std::optional<std::uint32_t> texture;  ///< none: the mesh's own binding
  std::uint8_t kind = 2;
  std::uint32_t extra = 0;
};

/// The project's tables a part's surface is resolved against.
struct SurfaceTables {
  const std::unordered_map<std::string, std::uint32_t>* texture_names = nullptr;
  /// The project's materials by name; none: parts are never matched by name.
  const project::MaterialLibrary* materials = nullptr;
  /// The instances of the project shaders model parts wear, by (entity,
  /// part name); none: no part has one.
  const std::map<std::pair<std::uint64_t, std::string>, render::MaterialShaderBinding>* part_shaders =
      nullptr;
};

/// The node's own material for part `part` of `model`, found by the name of
/// the joint the part hangs on (its object), then by the part's material
/// name; `key` is set to the name it is kept under. Null when it has none.
const vexmora_core::material::Material* node_part_material(
    const vexmora_core::material::ObjectMaterials* overrides, const project::LoadedModel& model,
    std::size_t part, const std::string*& key);

/// The project material part `part` of `model` is named after (its imported
/// material's name); null when the part has no name or none is so named.
const vexmora_core::material::Material* library_part_material(const project::MaterialLibrary& library,
                                                              const project::LoadedModel& model, std::size_t part);

/// The surface of part `part` of `model` on a node: the node's per-part
/// material (by the part's object name, then its material name), else the
/// project material the part's imported material is named after, else the
/// node's own material, else the part's imported colour on its own texture.
/// A part material that names a shader draws with the instance made for
/// that part of the node, and plainly while there is none.
SkinSurface skin_surface_setup(vexmora_render::Raster* raster, const vexmora_render::Gpu* gpu,
                               const project::LoadedModel& model, std::size_t part,
                               const vexmora_render::ModelDraw& draw,
                               const vexmora_core::material::ObjectMaterials* overrides,
                               const SurfaceTables& tables);

/// A part's skinning matrices: palette[skin joint] x inverse bind, one per
/// skin joint slot that has both (identity for a palette index outside).
void skin_matrices(const MeshSkin& skin, std::span<const Mat4> palette, std::vector<Mat4>& out);

/// Skins the part's rest vertices with the matrices into `out` (emptied
/// first), one vertex per rest vertex: the weights' share of each slot below
/// the matrix count, or the node matrix `node` for a vertex whose weights sum
/// to 1e-4 or less; normals come out of unit length or zero.
void cpu_skin_vertices(const MeshSkin& skin, std::span<const Mat4> matrices, const Mat4& node,
                       std::vector<vexmora_assets::ModelVertex>& out);

/// The variant mesh for (entity, part) copying `base`: the one it holds, or
/// a spare one of `base` (its earlier variant of another base is handed to
/// that base's spares), or a new one from `create`; `base` itself when
/// `create` cannot make one.
template <class Create>
std::uint32_t skin_variant_for(SkinVariantCache& cache, std::uint32_t index, std::uint32_t generation,
                               std::uint32_t part, std::uint32_t base, Create&& create) {
  const auto key = std::make_tuple(index, generation, part);
  if (auto it = cache.assigned.find(key); it != cache.assigned.end()) {
    if (it->second.second == base) return it->second.first;
    cache.spare[it->second.second].push_back(it->second.first);
  }
  std::uint32_t variant = base;
  if (auto& spare = cache.spare[base]; !spare.empty()) {
    variant = spare.back();
    spare.pop_back();
  } else if (std::optional<std::uint32_t> made = create(base)) {
    variant = *made;
  }
  cache.assigned.insert_or_assign(key, std::make_pair(variant, base));
  return variant;
}

/// Hands the variants of entities no longer alive to their bases' spares.
void recycle_skin_variants(SkinVariantCache& cache, const World& world);

/// What the model drawer reads besides the model and the node.
struct ModelDrawContext {
  vexmora_render::Raster* raster = nullptr;  ///< none: nothing is drawn
  const vexmora_render::Gpu* gpu = nullptr;
  const World* world = nullptr;
  SurfaceTables tables;
  SkinVariantCache* variants = nullptr;
  std::vector<vexmora_assets::ModelVertex>* vertices = nullptr;  ///< reused between parts
  std::vector<Mat4>* matrices = nullptr;                         ///< reused between parts
};

/// Appends one entry per part of the model for the node `draw` describes.
void model_instance_draws(const ModelDrawContext& context, const project::LoadedModel& model,
                          const vexmora_render::ModelDraw& draw, vexmora_render::DrawRecords& out);

/// Fills the stores' pose table from the runtime's skin palettes, the model
/// extents and the model drawer over the Editor's models.
void install_model_drawer(app::Editor& e, vexmora_render::DrawStores& stores);

}  // namespace vexmora_editor::anim
