/*
 * Turns one model instance into draw records, part by part. install_model_drawer stores a callback
 * that finds the loaded model and hands it to model_instance_draws, which picks each part's
 * surface and then places it rigidly, pushes a joint palette to the raster, or skins it on the CPU
 * into a mesh variant's vertex buffer. The callback reuses one pair of scratch lists for every
 * draw, so its calls must not overlap. recycle_skin_variants puts the variants of dead entities on
 * spare lists.
 */
#include "anim/draws.hpp"

#include <cmath>

#include "app/editor.hpp"
#include "project/models.hpp"
#include "project/registries.hpp"
#include "render/render_state.hpp"
#include "vexmora_core/material.hpp"

namespace vexmora_editor::anim {

namespace vr = vexmora_render;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

// Returns a reference, possibly to `identity` itself, so that matrix must outlive the result. An
// index past the palette acts as a joint that has not moved.
const Mat4& palette_at(std::span<const Mat4> palette, std::size_t i, const Mat4& identity) {
  return i < palette.size() ? palette[i] : identity;
}

}  // namespace

// The name of the joint the part hangs on is tried before the part's own name, so an override
// under the joint's name wins. `key` is written only on a match and points into `overrides`, so it
// lasts no longer than that map's entry.
const vexmora_core::material::Material* node_part_material(
    const vexmora_core::material::ObjectMaterials* overrides, const project::LoadedModel& model,
    std::size_t part, const std::string*& key) {
  if (!overrides || overrides->parts.empty()) return nullptr;
  if (model.rig && part < model.rig->mesh_joints.size()) {
    const std::uint32_t joint = model.rig->mesh_joints[part];
    if (joint < model.rig->skeleton.joints.size()) {
      const auto it = overrides->parts.find(model.rig->skeleton.joints[joint].name);
      if (it != overrides->parts.end()) {
        key = &it->first;
        return &it->second;
      }
    }
  }
  if (part < model.parts.size()) {
    const auto it = overrides->parts.find(model.parts[part].name);
    if (it != overrides->parts.end()) {
      key = &it->first;
      return &it->second;
    }
  }
  return nullptr;
}

// A part without a name never matches, even if the library were to hold an entry under an empty
// name.
const vexmora_core::material::Material* library_part_material(const project::MaterialLibrary& library,
                                                              const project::LoadedModel& model, std::size_t part) {
  if (library.empty() || part >= model.parts.size() || model.parts[part].name.empty()) return nullptr;
  return project::find_library_material(library, model.parts[part].name);
}

namespace {

// No name given and a name with no known texture give the same empty result; callers cannot tell
// them apart.
std::optional<std::uint32_t> named_texture(const std::unordered_map<std::string, std::uint32_t>& names,
                                           const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const auto it = names.find(*name);
  return it == names.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

// The direction of `raw` at unit length, or zero when it has none. Lengths
// far from 1 are taken in double precision: in single precision the square
// of a tiny vector loses its digits and that of a huge one overflows.
Vec3 unit_or_zero(const Vec3& raw) {
  const float square = glm::dot(raw, raw);
  if (square > 1e-30f && square < 1e30f) return raw * (1.0f / std::sqrt(square));
  const glm::dvec3 wide(raw);
  // Every input without a direction ends here: a zero vector gives an infinite inverse, an
  // infinite one gives 0, and NaN fails the comparison. All three return zero.
  const double inv = 1.0 / glm::length(wide);
  if (!(inv > 0.0) || !std::isfinite(inv)) return Vec3(0.0f);
  return Vec3(wide * inv);
}

// Kind 1 goes to the material list together with `extra`; any other kind is a plain mesh and its
// `extra` is dropped.
void append_entry(vr::DrawRecords& out, const SkinSurface& surface, std::uint32_t mesh,
                  const vr::RasterInstance& instance) {
  if (surface.kind == 1)
    out.materials.push_back({surface.texture, mesh, surface.extra, instance});
  else
    out.meshes.push_back({surface.texture, mesh, instance});
}

}  // namespace

// The first source that applies decides the look: the object's override, the material library, the
// draw's own parameters, then the imported colour. Raster and gpu may be null, in which case
// textures are only looked up by name and nothing is created.
SkinSurface skin_surface_setup(vr::Raster* raster, const vr::Gpu* gpu, const project::LoadedModel& model,
                               std::size_t part, const vr::ModelDraw& draw,
                               const vexmora_core::material::ObjectMaterials* overrides,
                               const SurfaceTables& tables) {
  static const std::unordered_map<std::string, std::uint32_t> kNoNames;
  const auto& texture_names = tables.texture_names ? *tables.texture_names : kNoNames;
  SkinSurface out;
  const std::string* key = nullptr;
  const vexmora_core::material::Material* material = node_part_material(overrides, model, part, key);
  if (!material && tables.materials) {
    material = library_part_material(*tables.materials, model, part);
    // The shader lookup below dereferences `key`, so it has to be set whenever a material is.
    if (material) key = &model.parts[part].name;
  }
  if (material) {
    out.params = vr::material_surface(*material);
    const std::optional<std::uint32_t> base = named_texture(texture_names, material->texture);
    // Counts the maps that are named, not those found: a material whose normal map is not loaded
    // still takes the surface set path, with that map passed as empty.
    const bool maps = material->normal_map || material->roughness_map || material->metallic_map || material->ao_map;
    if (raster && gpu) {
      if (maps)
        out.texture = vr::surface_set_for(*raster, *gpu, base.has_value(), base.value_or(0),
                                          named_texture(texture_names, material->normal_map),
                                          named_texture(texture_names, material->roughness_map),
                                          named_texture(texture_names, material->metallic_map),
                                          named_texture(texture_names, material->ao_map));
      else
        out.texture = base ? *base : vr::white_texture_id(*raster, *gpu);
      // Has to follow the assignment of out.params above, which would overwrite the index.
      out.params.extras_index =
          vr::intern_surface_extras(raster->mat_ext, vr::material_extras_request(*material));
    } else {
      // Without a raster there is no white texture to fall back on, so a missing base texture
      // stays empty.
      out.texture = base;
    }
    if (material->shader) {
      // The part's own shader, never the node's: a part whose instance is
      // not made yet (its shader still compiling, or failed) draws plainly.
      out.kind = 0;
      if (tables.part_shaders) {
        // Keyed by the entity and the name the material was found under, which may be a joint's
        // name rather than the part's.
        const auto it = tables.part_shaders->find({draw.entity.to_bits(), *key});
        if (it != tables.part_shaders->end()) {
          out.kind = 1;
          out.extra = it->second.binding_slot;
        }
      }
    }
    return out;
  }
  if (draw.params) {
    out.params = *draw.params;
    out.texture = draw.texture;
    return out;
  }
  // The import's own look: its colour on the mesh's own texture (white past
  // the part list).
  if (part < model.parts.size()) {
    const auto& c = model.parts[part].base_color;
    out.params.tint = Vec3(c[0], c[1], c[2]);
  }
  out.texture = draw.texture;
  return out;
}

void skin_matrices(const MeshSkin& skin, std::span<const Mat4> palette, std::vector<Mat4>& out) {
  const Mat4 identity(1.0f);
  // Only joints that have both an index and an inverse bind get a matrix; the longer list's tail
  // is ignored.
  const std::size_t n = std::min(skin.skin_joints.size(), skin.inverse_binds.size());
  out.resize(n);
  // The inverse bind applies first, taking the vertex into the joint's space, then the palette
  // poses it. For a joint bound at x = 2 and posed at x = 5, the vertex moves by -2 and then +5,
  // so 3 in all.
  for (std::size_t j = 0; j < n; ++j) out[j] = palette_at(palette, skin.skin_joints[j], identity) * skin.inverse_binds[j];
}

void cpu_skin_vertices(const MeshSkin& skin, std::span<const Mat4> matrices, const Mat4& node,
                       std::vector<vexmora_assets::ModelVertex>& out) {
  out.clear();
  out.reserve(skin.vertices.size());
  const std::size_t n = matrices.size();
  for (std::size_t v = 0; v < skin.vertices.size(); ++v) {
    const vexmora_assets::ModelVertex& rest = skin.vertices[v];
    static constexpr std::array<float, 4> kNoWeights{0.0f, 0.0f, 0.0f, 0.0f};
    static constexpr std::array<std::uint16_t, 4> kNoJoints{0, 0, 0, 0};
    const auto& w = v < skin.weights.size() ? skin.weights[v] : kNoWeights;
    const auto& j = v < skin.joints.size() ? skin.joints[v] : kNoJoints;
    const float s = w[0] + w[1] + w[2] + w[3];
    Mat4 m;
    // Negated so that a NaN sum also lands here. A vertex with no usable weights follows the
    // part's node instead of collapsing to the origin.
    if (!(s > 1e-4f)) {
      m = node;
    } else {
      m = Mat4(0.0f);
      // Dividing by the sum lets weights come in at any scale: 1, 1, 0, 0 count as one half each.
      // Joint indices past the matrix list are skipped, which keeps the read in bounds.
      for (int k = 0; k < 4; ++k)
        if (w[k] > 0.0f && j[k] < n) m += matrices[j[k]] * (w[k] / s);
    }
    vexmora_assets::ModelVertex o;
    const Vec4 p = m * Vec4(rest.position[0], rest.position[1], rest.position[2], 1.0f);
    o.position = {p.x, p.y, p.z};
    // The 3x3 part leaves out translation, which must not bend a direction; any scale in it is
    // taken out again by unit_or_zero.
    const Vec3 unit = unit_or_zero(glm::mat3(m) * Vec3(rest.normal[0], rest.normal[1], rest.normal[2]));
    o.normal = {unit.x, unit.y, unit.z};
    o.uv = rest.uv;
    out.push_back(o);
  }
}

void recycle_skin_variants(SkinVariantCache& cache, const World& world) {
  for (auto it = cache.assigned.begin(); it != cache.assigned.end();) {
    // The generation is part of the test because an index can be taken over by a newer entity,
    // which must not keep the old one's variants.
    const auto& [index, generation, part] = it->first;
    if (world.is_alive(index, generation)) {
      ++it;
      continue;
    }
    // Copied to the spare list before the erase, which destroys the pair. The first id is filed
    // under the second.
    cache.spare[it->second.second].push_back(it->second.first);
    it = cache.assigned.erase(it);
  }
}

void model_instance_draws(const ModelDrawContext& context, const project::LoadedModel& model,
                          const vr::ModelDraw& draw, vr::DrawRecords& out) {
  const Mat4 identity(1.0f);
  const auto* overrides =
      context.world ? context.world->get<vexmora_core::material::ObjectMaterials>(draw.entity.index) : nullptr;
  const RigBinding* rig = model.rig ? &*model.rig : nullptr;
  std::span<const Mat4> palette;
  // Without a pose from the draw, the rig stands in its rest matrices. The span only views either
  // list, so both must stay unchanged during the call.
  if (rig) palette = draw.pose ? std::span<const Mat4>(*draw.pose) : std::span<const Mat4>(rig->rest_matrices);

  // One index i runs through the mesh ids, parts, joints, skins, slots and paint regions. Those
  // lists may be shorter than mesh_ids, hence a bound check at each use.
  for (std::size_t i = 0; i < model.mesh_ids.size(); ++i) {
    const std::uint32_t m = model.mesh_ids[i];
    SkinSurface surface =
        skin_surface_setup(context.raster, context.gpu, model, i, draw, overrides, context.tables);
    // Kind 2 leaves the choice to the draw: its custom material if it has one, else a plain mesh.
    // A part whose material names a shader is already 0 or 1 here, so it never picks up the node's
    // shader.
    if (surface.kind == 2) {
      surface.kind = draw.custom_material ? 1 : 0;
      surface.extra = draw.custom_material.value_or(0);
    }
    vr::InstanceParams params = surface.params;
    // A region of 0 means this instance has no paint of its own on the part, which then falls back
    // to the mesh's base.
    if (draw.paint_regions && i < draw.paint_regions->size() && (*draw.paint_regions)[i] != 0) {
      params.vpaint_base = (*draw.paint_regions)[i];
      params.modulate = true;
    } else if (context.raster && m < context.raster->meshes.size()) {
      params.vpaint_base = context.raster->meshes[m].vpaint_base;
    }

    if (!rig) {
      append_entry(out, surface, m, vr::make_raster_instance(draw.model, params));
      continue;
    }
    const std::uint32_t joint = i < rig->mesh_joints.size() ? rig->mesh_joints[i] : 0;
    const Mat4& node = palette_at(palette, joint, identity);
    const MeshSkin* skin = i < rig->skins.size() && rig->skins[i] ? &*rig->skins[i] : nullptr;
    if (!skin) {
      append_entry(out, surface, m, vr::make_raster_instance(draw.model * node, params));
      // A part with no skin moves rigidly with its joint: the joint's matrix applies first, then
      // the instance's.
      continue;
    }
    std::vector<Mat4> local;
    std::vector<Mat4>& matrices = context.matrices ? *context.matrices : local;
    skin_matrices(*skin, palette, matrices);
    // Uses draw.model alone, since the joint and node matrices are applied to the vertices
    // themselves; adding `node` here would apply it twice.
    const vr::RasterInstance instance = vr::make_raster_instance(draw.model, params);
    const std::uint32_t slot = i < rig->mesh_slots.size() ? rig->mesh_slots[i] : 0;
    // Slot 0 marks a part with no palette skinning. Kind 1 also stays on the CPU path, because a
    // skinned record has no field for the material's `extra`.
    if (slot != 0 && surface.kind != 1 && context.raster) {
      const std::uint32_t k = vr::push_skin_palette(*context.raster, slot, node, matrices);
      out.skinned.push_back({surface.texture, m, instance, k});
      continue;
    }
    // Starts as the shared mesh and is replaced by one kept for this entity, generation and part.
    // Two instances of a model would otherwise overwrite each other's posed vertices.
    std::uint32_t variant = m;
    if (context.variants && context.raster && context.gpu)
      variant = skin_variant_for(*context.variants, draw.entity.index, draw.entity.generation,
                                 static_cast<std::uint32_t>(i), m, [&](std::uint32_t base) -> std::optional<std::uint32_t> {
                                   const auto [made, id] = vr::make_skin_variant(*context.raster, *context.gpu, base);
                                   return made ? std::optional<std::uint32_t>(id) : std::nullopt;
                                 });
    std::vector<vexmora_assets::ModelVertex> own;
    std::vector<vexmora_assets::ModelVertex>& vertices = context.vertices ? *context.vertices : own;
    cpu_skin_vertices(*skin, matrices, node, vertices);
    // A variant that could not be made leaves the base mesh unposed.
    if (variant != m && context.raster && context.gpu && variant < context.raster->meshes.size() && !vertices.empty()) {
      // Vertices go up as raw bytes from offset 0, so ModelVertex must match the buffer's layout.
      // The test for a separate variant keeps this write away from the base mesh, which other
      // instances draw from.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(vertices.data());
      context.gpu->queue.write_buffer(context.raster->meshes[variant].vertex_buffer, 0,
                                      std::span<const std::uint8_t>(bytes, vertices.size() * sizeof(vertices[0])));
    }
    append_entry(out, surface, variant, instance);
  }
}

void install_model_drawer(app::Editor& e, vr::DrawStores& stores) {
  // Poses and extents are filled before the window check, so they are present even without a
  // raster. emplace keeps an entry that already exists, so stale stores would not be refreshed.
  for (const auto& [entity, palette] : e.anim.runtime.skin_palettes) stores.poses.emplace(entity.to_bits(), palette);
  for (const auto& [key, model] : e.project.models.loaded_models) stores.mesh_extents.emplace(key, model.size);
  window::WindowState& w = e.window;
  if (!w.raster || !w.gpu) return;
  ModelDrawContext context;
  context.raster = &*w.raster;
  context.gpu = &*w.gpu;
  context.world = &e.world.entities;
  // The callback keeps this pointer into `stores` along with pointers into the editor, so neither
  // may be moved or destroyed while it can still be called.
  context.tables.texture_names = &stores.texture_names;
  context.tables.materials = &e.project.material_library;
  context.tables.part_shaders = &e.render.shaders.part_bindings;
  context.variants = &e.anim.skin_variants;
  const auto* models = &e.project.models.loaded_models;
  // Owned by the callback, so the buffers keep their capacity from one draw to the next; copies of
  // the callback share them.
  auto vertices = std::make_shared<std::vector<vexmora_assets::ModelVertex>>();
  auto matrices = std::make_shared<std::vector<Mat4>>();
  stores.draw_model_parts = [context, models, vertices, matrices](const vr::ModelDraw& draw,
                                                                  vr::DrawRecords& out) mutable {
    if (!draw.key) return;
    // Looked up at each draw, so a model loaded after installation is found, and one that is not
    // loaded draws nothing.
    const auto it = models->find(*draw.key);
    if (it == models->end()) return;
    context.vertices = vertices.get();
    context.matrices = matrices.get();
    model_instance_draws(context, it->second, draw, out);
  };
}

}  // namespace vexmora_editor::anim
