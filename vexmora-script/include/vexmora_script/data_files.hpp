#pragma once
// Where script paths lead, and the guarded file work behind the `assets`
// file functions: a path is relative to the project, or begins "user://" for
// the player's own folder, and never leaves its folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vexmora_core/door.hpp>
#include <vexmora_core/result.hpp>

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;
struct GameFiles;

/// The folder that holds the `save` folder: the data folder when the player
/// has one, otherwise the project folder.
std::filesystem::path user_data_dir(const std::filesystem::path& project_folder,
                                    const std::optional<std::filesystem::path>& data_folder);

/// The root of `user://` paths: the data folder's `user` when the player has
/// a data folder, otherwise the project's `save/user`.
std::filesystem::path user_path_root(const std::filesystem::path& project_folder,
                                     const std::optional<std::filesystem::path>& data_folder);

/// A script path split into the folder it is relative to and the rest; the
/// rest is then joined with `vexmora_core::path::join_inside`, which refuses
/// what could leave the folder.
struct AssetPathSplit {
  std::filesystem::path base;
  std::string_view rest;  // a view into the script's text
  bool user = false;      // the text began "user://" (exactly, case and all)
};
AssetPathSplit resolve_asset_path(const std::filesystem::path& project_folder,
                                  const std::optional<std::filesystem::path>& data_folder,
                                  std::string_view text);

/// The largest file a script may read.
inline constexpr std::uint64_t kScriptReadLimit = 67108864;

/// The folders a script path resolves against (the host's two cells).
struct DataFolders {
  std::filesystem::path project;
  std::optional<std::filesystem::path> data;
};
DataFolders data_folders_of(ScriptHost& host);

/// The folders of `DataFolders` as roots of the file door while this lives
/// (the project, the data folder when there is one, and the `user://` root
/// inside them): every file a script reaches is resolved beneath them.
class ScriptRoots {
 public:
  explicit ScriptRoots(const DataFolders& folders);

 private:
  vexmora_core::door::RootScope project_, data_, user_;
};

/// The refusal message of a path that would leave its place.
std::string path_refused_text(std::string_view call, std::string_view path, bool user);

/// The first symbolic link on the way from `folder` to `path` (lexically
/// inside it) that leads out of `folder`, as written from `folder`
/// ("save"); none when no link there leads out.
std::optional<std::filesystem::path> link_out_of(const std::filesystem::path& folder, const std::filesystem::path& path);

/// Why the door would not follow a path whose text passed every test: the
/// link on its way that leads out of its place, named ("assets.readText(
/// \"lnk/a.txt\"): the link `lnk` leads out of the project, …"); none when
/// no such link is found.
std::optional<std::string> link_led_out_text(const DataFolders& folders, std::string_view call,
                                             std::string_view path, const std::filesystem::path& joined);

/// What a read of a file of that many bytes would cost beyond what it may:
/// the refusal's text, or nothing when it may be read.
using ReadWeigher = std::function<std::optional<std::string>(std::uint64_t size)>;

/// The whole file as bytes (`utf8` false) or as UTF-8 text, or the message.
/// With `weigh`, the file's size is weighed before any of it is read. A path
/// refused for a link that leads out sets `link_cause` to the line naming it
/// (`link_led_out_text`); the message states the rule the path broke.
vexmora_core::Result<std::string> read_data_file(const DataFolders& folders, std::string_view call,
                                                 std::string_view path, bool utf8,
                                                 const ReadWeigher& weigh = {},
                                                 std::optional<std::string>* link_cause = nullptr);
/// Writes `bytes` as the whole file, creating its folders; the message on
/// failure. `project_write_warning` is set to the once-a-run warning text
/// when the write went into the project of a player with a data folder.
/// With `game_files`, the write is first weighed against what the game may
/// keep (`game_write_refusal`) and refused past it, before anything is
/// written. `link_cause` as for `read_data_file`.
std::optional<std::string> write_data_file(const DataFolders& folders, std::string_view call,
                                           std::string_view path, std::string_view bytes,
                                           std::optional<std::string>* project_write_warning,
                                           GameFiles* game_files = nullptr,
                                           std::optional<std::string>* link_cause = nullptr);

/// Installs the file functions of the global `assets` table (getFile,
/// getContents, readText, readJson, writeText, writeJson, readBytes,
/// writeBytes, remove) and publishes the table.
void install_assets_file_functions(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
