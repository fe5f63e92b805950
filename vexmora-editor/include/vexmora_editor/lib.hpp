#pragma once
// The player's start-up and the one application record, `Editor`, that owns
// every subsystem's state while the game runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_editor/args.hpp"
#include "vexmora_editor/console.hpp"
#include "vexmora_editor/data_folder.hpp"
#include "vexmora_editor/gpu_context.hpp"
#include "vexmora_editor/input_record.hpp"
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
/// they arrive; everything not set by construction starts empty. The input
/// fields come from `InputFields`.
class Editor : public InputFields {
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
  /// Redraws handled so far: the number of the frame being drawn, counted
  /// from 1; `--frames` names a frame by this number.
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

  // The window and the GPU context: absent until the first resume.
  std::shared_ptr<Window> window;
  std::optional<Gpu> gpu;
  bool gpu_timing = false;
  std::optional<std::chrono::steady_clock::time_point> last_frame_time, clock_start;

  // The mouse lock the game can ask for, and the player's way of taking the mouse back.
  bool mouse_lock_wanted = false;
  bool mouse_lock_suspended = false;
  bool cursor_recentre = false;
  bool mouse_lock_last_wanted = false;
  bool mouse_lock_last_result = false;
  Vec2f raw_mouse_motion;  ///< summed raw mouse motion, consumed by the frame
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
