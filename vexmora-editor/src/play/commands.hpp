#pragma once
// The host command applier: once a frame, at the end of the play step, the
// requests that scripts queued for the host are carried out against the
// world in a fixed order.
#include "play/spawn.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {


/// Carries out the frame's queued requests: node creations and spawns in up
/// to `kSpawnPassesPerFrame` passes (what callbacks queue runs in the next
/// pass), then removals, then the navigation re-measures, then the particle step, then the game's sound. `dt` is the frame's game
/// time step. Returns how many spawn passes ran.
int apply_script_commands(app::Editor& editor, float dt);

}  // namespace vexmora_editor::play
