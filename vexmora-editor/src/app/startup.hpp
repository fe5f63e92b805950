#pragma once
// The player's start-up: command line, manifest, project check, data folder,
// crash report, store notice and banner, up to the application record.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/data_folder.hpp"
#include "app/startup_io.hpp"

namespace vexmora_editor::app {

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

/// Hands the heap the player grew and faulted in at start-up to the frames
/// (nothing when none was grown); called just before the first frame.
void hand_warm_heap_to_frames();

}  // namespace vexmora_editor::app
