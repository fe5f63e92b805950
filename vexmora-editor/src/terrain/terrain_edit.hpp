#pragma once
// The scripts' terrain edits, applied once per fixed tick: each queued edit
// sculpts or paints the resident terrain whose surface is nearest, and what
// mirrors the field (the physics collider's copy, the baked volume, the
// remesh lists and the save bookkeeping) is brought up to date.
namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::terrain {

/// Applies up to 64 of the oldest queued edits. Nothing happens (and
/// nothing is timed) when none are queued.
void apply_terrain_edits(app::Editor& editor);

}  // namespace vexmora_editor::terrain
