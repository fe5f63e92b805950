#pragma once
// What the scripts' terrain queries read: the resident terrains of the scene
// as a list of volumes, refilled before the scripts run. Each entry finds its
// terrain's field again at every query, so a terrain that left residency
// answers nothing instead of a stale field.
namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::terrain {

/// Replaces the script host's terrain volume list with one entry per
/// resident terrain, in the terrain table's order, placed by the node's
/// world transform (rotation and the x scale, as edits are).
void publish_terrain_volumes(app::Editor& editor);

}  // namespace vexmora_editor::terrain
