#pragma once
// What a game's scripts may keep on the player's disk: the files of its save
// folder (the slots, and the `user://` files when there is no data folder),
// of its `user://` folder, and the files it writes into the project, summed.
// A write that would take them past the bound is refused before a byte of it
// is written, so nothing already saved is touched.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_script/data_files.hpp"

namespace vexmora_script {

/// The bytes and files a game's writes may keep (see above).
inline constexpr std::uint64_t kGameFilesMaxBytes = 1073741824;
inline constexpr std::uint64_t kGameFilesMaxCount = 10000;

/// The tally of what a game keeps, counted from its folders at its first
/// write and kept up to date by every write after it.
struct GameFiles {
  bool counted = false;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  /// The project files the game has written outside the save and `user://`
  /// folders, this run and the runs before (their list is kept in the save
  /// folder's "project-writes.txt"), with the size each holds.
  std::map<std::filesystem::path, std::uint64_t> outside;
};

/// The list of the project files a game wrote, kept beside its slots so that
/// the next run counts what the folder holds, not only what it writes.
inline constexpr std::string_view kProjectWritesList = "project-writes.txt";

/// One write (or removal) of a resolved path beneath the game's folders, as
/// the tally saw the file before it.
struct GameWrite {
  std::filesystem::path target;
  bool inside = false;                  // under the save or `user://` folder
  std::optional<std::uint64_t> before;  // the file's size in the tally; none when it holds no such file
};

/// The tally's view of `target`, counting the folders first when this is the
/// game's first write. Call these with the folders' door roots open
/// (`ScriptRoots`).
GameWrite game_write_of(GameFiles& files, const DataFolders& folders, const std::filesystem::path& target);
/// The refusal of writing `bytes` bytes as the whole file, opened with
/// `opening` (the call and the script's path); none when the game stays
/// within its bound. A write that adds nothing is never refused.
std::optional<std::string> game_write_refusal(const GameFiles& files, const GameWrite& write, std::uint64_t bytes,
                                              std::string_view opening);
/// Brings the tally up to date from what the file holds now, once the write
/// or removal was tried (whether or not it went through).
void settle_game_write(GameFiles& files, const DataFolders& folders, const GameWrite& write);

}  // namespace vexmora_script
