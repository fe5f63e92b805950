#pragma once
// The scripts' view of the scene's water: the volume list the `water`
// queries read, refreshed from the Water Volume nodes, and the freeze
// requests they leave for the play step.
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_script/world_cells.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// One record per Water Volume node that is not disabled, in column order:
/// world centre and rotation, the radius scaled by the largest scale axis
/// or the half extents by the scale, density and frozen flag.
std::vector<vexmora_script::WaterVolumeRecord> script_water_volumes(const vexmora_core::ecs::World& world);

/// Replaces the host's water volume list from the store.
void publish_water_volumes(app::Editor& editor);

/// Takes the freeze requests in order: a dead entity or one that is no node
/// is passed over, a Water Volume takes the flag, any other node earns the
/// warning "water.setFrozen: that node is not a Water Volume". When a flag
/// changed, the physics world is rebuilt keeping its bodies' state.
void apply_water_freezes(app::Editor& editor);

}  // namespace vexmora_editor::play
