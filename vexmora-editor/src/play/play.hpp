#pragma once
// Entering Play: the player does it once, right after the project opens, and
// Play then lasts as long as the program runs.
namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// Puts the application record into Play: every per-run service starts
/// afresh (the script host's per-frame and per-game state, the Play clock,
/// the fixed tick, the tick's input, the console), the physics world is
/// built, the scene's sound starts and the scripts are told that the game
/// is playing.
void toggle_play(app::Editor& editor);

}  // namespace vexmora_editor::play
