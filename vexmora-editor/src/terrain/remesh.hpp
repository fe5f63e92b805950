#pragma once
// The remesh pump: once a frame it places the worker's finished chunk
// meshes that are still the latest request for their chunk, runs the
// level-of-detail selection of every resident terrain and sends the
// `terrain-remesh` worker the chunks it did not mesh in the frame: edited
// chunks first and at once, the rest within a budget of outstanding jobs.
#include "terrain/terrain_meshes.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::terrain {

/// Level-of-detail jobs outstanding at most; edited chunks go regardless.
inline constexpr std::uint64_t kRemeshBudget = 16;

/// The pump on the pieces it works with; no slot table means no renderer
/// yet: the call is counted and the worker started, nothing else.
void terrain_remesh_pump(TerrainState& terrain, const vexmora_core::ecs::World& world, ChunkSlotTable* slots,
                         PlayClock clock, bool refresh, const vexmora_core::math::DVec3& anchor);

/// The frame's pump: the renderer's slots and the Play clock.
void terrain_remesh_pump(app::Editor& editor, bool refresh, const vexmora_core::math::DVec3& anchor);

/// The Play clock as the chunk meshes see it: running once Play's time has
/// begun to move and while it is not held.
PlayClock terrain_play_clock(const app::Editor& editor);

}  // namespace vexmora_editor::terrain
