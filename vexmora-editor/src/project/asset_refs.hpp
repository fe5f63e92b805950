#pragma once
// Asset references: the short texts with which scenes, materials, scripts
// and UI files name the project's files. They resolve against the project
// folder (or an installed package's folder) and never reach past it. Each
// thread keeps its own package table, its set of references already refused,
// and its queue of asset messages, which the frame prints as "[assets] "
// lines and hands to the console.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vexmora_script {
class ScriptHost;
}

namespace vexmora_editor::app {
class Console;
class Editor;
}

namespace vexmora_editor::project {

/// True when `path` lies inside `root`: lexically, or else after both are
/// canonicalised through the file system (false when either cannot be).
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

/// One entry of a folder listing.
struct ListedEntry {
  std::filesystem::path path;
  bool is_folder = false;
  bool operator==(const ListedEntry&) const = default;
};

/// The entries, in listing order, whose file name has the extension "ron"
/// exactly (case-sensitive; a name that is only ".ron" has none).
std::vector<ListedEntry> ron_file_entries(std::span<const ListedEntry> listing);

/// Where a game's `user://` files live: the data folder's `user` when the
/// player has a data folder, else the project's `save/user`.
std::filesystem::path user_path_root(const std::filesystem::path& project_root,
                                     const std::optional<std::filesystem::path>& data_folder);

/// The folder beside which the current scene's side files (maps, terrain,
/// paint) live: the `user://` folder for a scene opened through a "user://"
/// reference, else the project folder.
std::filesystem::path scene_content_root(const app::Editor& editor);

/// The calling thread's asset state.
struct AssetThreadState {
  /// Installed packages by exact name.
  std::map<std::string, std::filesystem::path> package_folders;
  /// References already refused for leaving the project.
  std::unordered_set<std::string> warned_references;
  /// Messages for the frame's "[assets] " log, oldest first.
  std::vector<std::string> asset_messages;
};
AssetThreadState& asset_thread_state();

/// The folder an asset file belongs to: the installed package's folder that
/// holds it, else the project folder. What the file names in turn (a model's
/// buffers and images) must stay in it.
std::filesystem::path asset_root_of(const std::filesystem::path& project_root, const std::filesystem::path& file);

/// What an opening does to the calling thread's state: every refused
/// reference will be reported again, and queued messages are dropped unread.
void forget_asset_warnings();

/// The calling thread's queued messages, leaving the queue empty.
std::vector<std::string> take_asset_messages();

/// The file an asset reference names: inside the project folder or an
/// installed package's folder. A reference that leads anywhere else gives a
/// path under the project's `__outside_project__` (which does not exist) and
/// queues one refusal per reference text. Touches the file system only to ask
/// whether candidates exist.
std::filesystem::path resolve_asset_reference(const std::filesystem::path& project_root,
                                              std::string_view reference);

/// The file an asset reference names, as `resolve_asset_reference` gives it,
/// with that file's last-write time (none when it cannot be reached). A
/// project file named as written is answered by the one look that reads its
/// time; only a reference that needs more than that is resolved in full.
struct ResolvedAssetTime {
  std::filesystem::path file;
  std::optional<std::filesystem::file_time_type> modified;
};
ResolvedAssetTime resolve_asset_reference_time(const std::filesystem::path& project_root,
                                               std::string_view reference);

/// Whether `resolved` is the stand-in path `resolve_asset_reference` gives a
/// refused reference: a loader reports the refusal, not a missing file.
bool is_refused_asset_path(const std::filesystem::path& project_root, const std::filesystem::path& resolved);

/// The reference between double quotes, with backslashes, double quotes and
/// control characters escaped.
std::string quoted_reference(std::string_view reference);

/// Prints and logs the calling thread's queued asset messages, in order: each
/// as "[assets] " and the text on standard error, then as a console warning.
/// Standard error stays locked for the whole call.
void log_asset_messages(app::Console& console);

/// The same, then the script host's console lines of the frame, each as
/// "[lua] " and its text on standard error, then logged with its own level
/// and source location. One lock over both.
void log_asset_messages(app::Console& console, vexmora_script::ScriptHost& host);

/// A script's error as standard error shows it: the script's `file`, ":"
/// and `line` unless it is 0, ": " and `text` without the places it begins
/// with ("kind: " and "kind:N: ").
std::string script_error_shown(std::string_view file, std::string_view kind, std::uint32_t line,
                               std::string_view text);

}  // namespace vexmora_editor::project
