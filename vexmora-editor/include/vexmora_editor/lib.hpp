#pragma once
// The player's start-up and the one application record, `Editor`, that owns
// every subsystem's state while the game runs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_editor/args.hpp"
#include "vexmora_editor/console.hpp"
#include "vexmora_editor/data_folder.hpp"
#include "vexmora_editor/startup_io.hpp"
#include "vexmora_scene/project_config.hpp"

namespace vexmora_editor {

/// What start-up hands to the application record.
struct EditorInit {
  std::string title;
  std::filesystem::path project_dir;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> build;
  std::optional<std::filesystem::path> shot_path;
  std::uint32_t shot_frame = 60;
};

/// Four counts and two sizes handed to the map-solid mesh builder; start-up
/// sets them and nothing changes them afterwards.
struct MapMeshSettings {
  std::uint32_t counts[4] = {16, 8, 8, 8};
  float sizes[2] = {0.6f, 0.75f};
};

/// The one application record. It is built in place and never moved: the
/// window loop holds it for the whole run. Subsystems add their state here as
/// they arrive; everything not set by construction starts empty.
class Editor {
 public:
  explicit Editor(EditorInit init);
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  Editor(Editor&&) = delete;
  Editor& operator=(Editor&&) = delete;

  std::string game_title;
  std::string game_title_copy;  ///< the play step's own copy of the title
  std::filesystem::path project_dir;
  std::optional<std::filesystem::path> data_dir;  ///< absent in development mode
  std::optional<std::string> build;               ///< the manifest's build label, exported mode only
  std::optional<std::filesystem::path> shot_path;
  std::uint32_t shot_frame = 60;
  std::uint32_t frame_counter = 0;
  std::int32_t exit_code = 0;
  bool fullscreen = false;

  vexmora_scene::ProjectConfigDoc project_config;  ///< defaults until the project opens
  Console console;

  bool exported_build = true;  ///< always on in the player
  bool playing = false;
  bool paused = false;
  bool quit_requested = false;
  float fixed_dt = 1.0f / 60.0f;
  float tick_accumulator = 0.0f;
  std::uint32_t max_ticks_per_frame = 8;
  MapMeshSettings map_mesh_settings;
};

/// Everything start-up reads from the process, gathered so it can be given.
struct StartupInputs {
  std::vector<std::string> args;  ///< the program's own name first
  std::optional<std::filesystem::path> exe_folder;
  DataFolderEnv data_env;
  bool install_crash_report = true;

  /// The process's own command line, executable folder and environment.
  static StartupInputs from_process();
};

/// The outcome of start-up before the window loop: an exit code to end with
/// at once, or the values the application record is built from.
struct StartupOutcome {
  std::optional<int> exit_code;
  std::optional<EditorInit> init;
  std::filesystem::path save_folder;
};

/// Start-up up to the point where the application record is built: help,
/// command line, manifest, project check, data folder, crash report, store
/// notice and banner.
StartupOutcome prepare_player(const StartupInputs& inputs, StartupIo& io);

/// The game's title for a PROJECT path: its last component, or "game" when it
/// has none (a root, or a path ending in "..").
std::string title_from_project_path(const std::string& project);

/// The program entry's start routine. Returns normally for exit code 0 and
/// ends the process itself for any other code.
void run_player();

}  // namespace vexmora_editor
