#pragma once
// Turns the scripts' decal store into drawn meshes: one dynamic mesh slot
// per decal texture, rebuilt only for the textures whose decals changed.
#include <cstdint>
#include <span>

#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_script/decal_store.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::render {

struct RenderState;

/// One colour channel as a byte: c x 255 rounded half away from zero,
/// negative (or not a number) as 0, above 1 as 255.
std::uint8_t decal_channel_byte(float c);

/// The mesh of every decal in `decals` that uses `texture`, in ascending
/// id, positions relative to `origin` (the first such decal's origin,
/// written back); false when no decal uses it. Colours are packed RGBA8,
/// red in the low byte, alpha the decal's times the vertex fade.
bool decal_group_mesh(const vexmora_script::DecalStore& store, std::string_view texture,
                      vexmora_core::math::DVec3& origin, vexmora_render::MeshData& mesh);

/// Takes the textures whose decals changed (and, after the store was
/// replaced, every texture drawn so far) and rebuilds, moves or drops their
/// groups. Without a GPU context or raster the changes are dropped. Runs
/// after the fixed ticks and when Play starts.
void update_decals(app::Editor& editor);

/// The groups as the terrain records draw them, in texture-name order, with
/// each slot's colour block base set in `color_bases`.
void decal_draw_inputs(const app::Editor& editor, vexmora_render::TerrainDrawInputs& inputs);

}  // namespace vexmora_editor::render
