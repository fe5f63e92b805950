#include "render/preload.hpp"

#include <algorithm>
#include <optional>

#include "app/editor.hpp"
#include "project/models.hpp"
#include "project/registries.hpp"
#include "project/textures.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"

namespace vexmora_editor::render {
namespace {
using vexmora_core::material::Material;
using vexmora_core::material::ObjectMaterials;

// Collects references the texture table has no entry for yet.
struct MissingTextures {
  const project::TextureTables& textures;
  std::vector<std::string> out;
  void take(const std::optional<std::string>& reference) {
    if (reference) take(*reference);
  }
  void take(const std::string& reference) {
    // An empty reference names no file (a tile set without a sheet).
    if (!reference.empty() && !textures.texture_ids.contains(reference)) out.push_back(reference);
  }
  void maps(const Material& m) {
    take(m.normal_map);
    take(m.roughness_map);
    take(m.metallic_map);
    take(m.ao_map);
  }
};
}  // namespace

std::vector<std::string> material_texture_references(const vexmora_core::ecs::World& world,
                                                     const project::TextureTables& textures,
                                                     const project::TileSets& tilesets) {
  MissingTextures missing{textures, {}};
  const auto* singles = world.column<Material>();
  const auto* parts = world.column<ObjectMaterials>();
  // Base textures first: they are what a material shows even without maps.
  if (singles)
    for (const auto& entry : singles->dense()) missing.take(entry.value.texture);
  if (parts)
    for (const auto& entry : parts->dense())
      for (const auto& [name, material] : entry.value.parts) missing.take(material.texture);
  if (singles)
    for (const auto& entry : singles->dense()) missing.maps(entry.value);
  if (parts)
    for (const auto& entry : parts->dense())
      for (const auto& [name, material] : entry.value.parts) missing.maps(material);
  if (const auto* matter = world.column<vexmora_core::matter::Matter>())
    for (const auto& entry : matter->dense()) {
      const auto* map = entry.value.as<vexmora_core::matter::Matter::Tilemap>();
      if (!map) continue;
      const auto set = tilesets.find(map->tileset);
      if (set == tilesets.end()) continue;
      // A sheet name is taken without the blanks around it; one of blanks
      // alone names nothing.
      missing.take(std::string(vexmora_core::text::trim_white_space(set->second.texture)));
      for (const auto& page : set->second.pages)
        missing.take(std::string(vexmora_core::text::trim_white_space(page.texture)));
    }
  return std::move(missing.out);
}

namespace {
void take_first_reference(std::vector<std::string>& list, const std::string& reference) {
  if (reference.empty() || std::find(list.begin(), list.end(), reference) != list.end()) return;
  list.push_back(reference);
}
}  // namespace

VfxAssetReferences vfx_asset_references(const vfx::VfxRegistry& effects) {
  VfxAssetReferences out;
  for (const vfx::VfxEffectEntry& entry : effects) {
    if (!entry.effect) continue;
    for (const vexmora_vfx::VfxTrack& track : entry.effect->tracks) {
      if (track.render == vexmora_vfx::RenderKind::Mesh)
        take_first_reference(out.models, track.asset_path);
      else if (track.texture)
        take_first_reference(out.textures, *track.texture);
    }
  }
  return out;
}

void sync_vfx_assets(app::Editor& e) {
  frame::trace_work(e.frame, "sync_vfx_assets");
  const VfxAssetReferences references = vfx_asset_references(e.vfx.registry);
  for (const std::string& texture : references.textures)
    if (!e.project.textures.texture_ids.contains(texture)) (void)project::load_texture(e, texture);
  const project::ModelTables& t = e.project.models;
  for (const std::string& model : references.models) {
    // As for the scene's models: a failed import is not repeated every
    // frame, and one under way is left to its thread.
    if (t.loaded_models.contains(model) || t.failed_models.contains(model) || t.model_imports.contains(model))
      continue;
    (void)project::load_model(e, model);
  }
}

void sync_scene_materials(app::Editor& e) {
  frame::trace_work(e.frame, "sync_scene_materials");
  RenderState& r = e.render;
  if (r.material_revision != 0 && r.material_revision == r.materials_synced_revision) return;
  r.materials_synced_revision = r.material_revision;
  for (const std::string& reference :
       material_texture_references(e.world.entities, e.project.textures, e.project.tilesets))
    (void)project::load_texture(e, reference);
}

void raise_material_revision(app::Editor& e) {
  // Never 0 again once raised: 0 asks for a scan on every call.
  if (++e.render.material_revision == 0) e.render.material_revision = 1;
}

void note_material_changes(app::Editor& e) {
  namespace ecs = vexmora_core::ecs;
  const ecs::JournalRead read = e.render.material_journal.read(e.world.entities);
  const ecs::ComponentId single = ecs::component_id<Material>();
  const ecs::ComponentId parts = ecs::component_id<ObjectMaterials>();
  const ecs::ComponentId matter = ecs::component_id<vexmora_core::matter::Matter>();
  // Spawns and despawns alone name nothing: a new node's material arrives as
  // a component change of its own.
  const bool changed = read.rebuild || std::any_of(read.entries.begin(), read.entries.end(), [&](const auto& entry) {
                         return entry.component == single || entry.component == parts || entry.component == matter;
                       });
  if (changed) raise_material_revision(e);
}

void sync_scene_models(app::Editor& e) {
  frame::trace_work(e.frame, "sync_scene_models");
  const project::ModelTables& t = e.project.models;
  for (const std::string& path : project::mesh_asset_paths(e.world.entities)) {
    // A model that failed is not imported again every frame, and one on its
    // way from an import thread is left to it.
    if (t.loaded_models.contains(path) || t.failed_models.contains(path) || t.model_imports.contains(path)) continue;
    (void)project::load_model(e, path);
  }
}

}  // namespace vexmora_editor::render
