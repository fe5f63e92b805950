#pragma once
// The per-user data folder of an exported game, and the first-start copy of
// the build's `save` and `replays` folders into it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup_io.hpp"
#include "vexmora_core/result.hpp"

namespace vexmora_editor::app {

struct DataFolderRequest {
  std::string title;
  std::optional<std::string> data_id;
  std::optional<std::string> studio;
  std::filesystem::path project_dir;
};

/// What the environment says about where data may live.
struct DataFolderEnv {
  /// VEXMORA_DATA_DIR when set and not empty.
  std::optional<std::string> data_dir_override;
  /// The per-user base ($XDG_DATA_HOME, else ~/.local/share); absent when none resolves.
  std::optional<std::filesystem::path> per_user_base;

  static DataFolderEnv from_process();
};

/// Chooses and creates the data folder, then copies `save` and `replays` over
/// when the build's copy holds files and the data folder's holds none. Reports
/// failures on `io.err` and the copy notes on `io.out`; never fails itself.
std::optional<std::filesystem::path> choose_data_folder(const DataFolderRequest& request, const DataFolderEnv& env,
                                                        StartupIo& io);

/// True when the folder or any folder below it holds a regular file; links
/// count only while they stay inside the folder.
bool tree_has_files(const std::filesystem::path& folder);

/// Copies the regular files below `from` into the same places below `to`;
/// a link is copied as what it leads to only while that stays inside `from`.
/// Returns the number of files copied or the first error.
vexmora_core::Result<std::uint64_t> copy_tree_counting(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

}  // namespace vexmora_editor::app
