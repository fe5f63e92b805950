#pragma once
// The player's entry into the application shell.

namespace vexmora_editor {

/// The program entry's start routine: reads the command line and the
/// environment itself, plays the game, and returns normally for exit code 0;
/// it ends the process itself for any other code.
void run_player();

}  // namespace vexmora_editor
