#pragma once
// The application's own part of the record (who the game is, where its data
// lives, the console, how the run ends) and what start-up builds the record
// from.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/console.hpp"

namespace vexmora_editor::app {

/// What start-up hands to the application record.
struct EditorInit {
  std::string title;
  std::filesystem::path project_dir;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> build;
  std::optional<std::filesystem::path> shot_path;
  std::uint32_t shot_frame = 60;
  /// Open the gamepad layer; the player's entry asks for it, tests leave it closed.
  bool gamepads = false;
  /// The process ends with the record (the player's entry): the audio
  /// output is then left to end with it rather than closed.
  bool ends_process = false;
};

struct AppState {
  std::string game_title;
  std::string game_title_copy;  ///< the play step's own copy of the title
  std::optional<std::filesystem::path> data_dir;  ///< absent in development mode
  std::optional<std::string> build;               ///< the manifest's build label, exported mode only
  bool exported_build = true;  ///< always on in the player
  bool quit_requested = false;
  std::int32_t exit_code = 0;
  bool ends_process = false;  ///< see EditorInit
  Console console;
};

}  // namespace vexmora_editor::app
