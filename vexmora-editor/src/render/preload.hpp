#pragma once
// Loads what the scene may draw before the scene render looks it up: the
// textures its materials and tilemaps name, and the models its mesh nodes
// show. The render itself only looks textures and models up by name.
#include <string>
#include <vector>

#include "project/tilesets.hpp"
#include "vfx/vfx.hpp"
#include "vexmora_core/ecs.hpp"

namespace vexmora_editor::app {
class Editor;
}
namespace vexmora_editor::project {
struct TextureTables;
}

namespace vexmora_editor::render {

/// The texture references of the world's materials and tilemaps not yet in
/// `textures`, in load order: every material's base texture (single
/// materials, then model part materials in name order), then their surface
/// maps (normal, roughness, metallic, occlusion), then each tilemap's tile
/// set texture and its pages. A reference may repeat; loading registers it
/// on its first load.
std::vector<std::string> material_texture_references(const vexmora_core::ecs::World& world,
                                                     const project::TextureTables& textures,
                                                     const project::TileSets& tilesets);

/// The texture and model references of the effect library, each once, in
/// effect and track order: the texture of every Billboard and Beam track,
/// the model of every Mesh track; empty ones are left out.
struct VfxAssetReferences {
  std::vector<std::string> textures;
  std::vector<std::string> models;
};
VfxAssetReferences vfx_asset_references(const vfx::VfxRegistry& effects);

/// Loads what the project's effects draw with that is not loaded yet: their
/// textures, then their models. Runs every frame; a reference that fails is
/// tried again on the next (a model that failed to import is left alone).
void sync_vfx_assets(app::Editor& editor);

/// Loads the textures of the world's materials and tilemaps. Runs when the
/// material revision moved since the last run, and on every call while the
/// revision is 0.
void sync_scene_materials(app::Editor& editor);

/// Raises the material revision: something may now name a texture that is
/// not loaded yet.
void raise_material_revision(app::Editor& editor);

/// Raises the material revision when the entity store changed a material,
/// a model's part materials or a node's kind (a tile map, a sprite) since
/// the last look: a scene loaded, a prefab spawned or a script's new
/// material may name a texture that is not loaded yet.
void note_material_changes(app::Editor& editor);

/// Loads each model a Mesh node shows that is not in the model table yet,
/// in column order; models that failed or are still importing are left.
void sync_scene_models(app::Editor& editor);

}  // namespace vexmora_editor::render
