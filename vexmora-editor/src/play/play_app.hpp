#pragma once
// The player's side of the `app` and `access` tables: what the scripts are
// shown of the presentation settings each frame, what their requests change,
// and the accessibility settings and captions handed to the shell.
#include <string>

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// The title scripts see: an exported game's manifest title; else the
/// project's `title` when it is not blank, else the shell's title, else the
/// project folder's name.
std::string game_title_of(const app::Editor& e);

/// Replaces the scripts' snapshot of the settings with the ones in force.
void publish_app_info(app::Editor& e);

/// Copies the scripts' accessibility settings into the shell (clamped to
/// their ranges), ages the captions on screen by `dt` and takes in the newly
/// queued ones, keeping the four newest.
void take_access_and_captions(app::Editor& e, float dt);

/// Carries out what the `app` setters asked for since the last call, and
/// empties the request record. A quit writes the save slot first, then ends
/// the run after the current frame.
void apply_app_requests(app::Editor& e);

}  // namespace vexmora_editor::play
