#pragma once
// The host's pass over what scripts queued for it during the frame.

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// Carries out the scripts' queued host commands once a frame, at the end of
/// the play step, with the frame's game delta `dt`: so far the particle
/// step (commands, fired effects, and every effect advanced by `dt`).
void apply_script_commands(app::Editor& editor, float dt);

}  // namespace vexmora_editor::play
