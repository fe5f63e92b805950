/*
 * Keeps a running tally of how many files the game has written and how many bytes they hold, and
 * refuses writes that would pass the limits. A caller first takes a `GameWrite` with
 * `game_write_of`, may ask `game_write_refusal`, changes the file, and then calls
 * `settle_game_write`. The first of these calls counts the disk; later ones adjust the shared
 * `GameFiles`. Files written elsewhere in the project cannot be told from shipped ones by a walk,
 * so their paths are kept in a list inside the save folder.
 */
#include "vexmora_script/game_files.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <vexmora_core/door.hpp>

namespace vexmora_script {

namespace fs = std::filesystem;
namespace door = vexmora_core::door;

namespace {

// The folders whose files the tally counts from the disk: the save folder
// and the `user://` root (which lies inside it when there is no data folder).
std::vector<fs::path> counted_folders(const DataFolders& folders) {
  const fs::path save = (user_data_dir(folders.project, folders.data) / "save").lexically_normal();
  const fs::path user = user_path_root(folders.project, folders.data).lexically_normal();
  std::vector<fs::path> out{save};
  // If `save` runs out first, `user` lies beneath it and is covered already. `/p/save` and
  // `/p/save/user` give one folder; `/d/save` and `/d/user` give two.
  const auto [end, at] = std::mismatch(save.begin(), save.end(), user.begin(), user.end());
  if (end != save.end()) out.push_back(user);
  return out;
}

// Compares whole components, so `/p/save2` is not beneath `/p/save`. Both paths must be in normal
// form, as no `..` is resolved here.
bool beneath(const fs::path& folder, const fs::path& path) {
  const auto [end, at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

std::optional<std::uint64_t> size_on_disk(const fs::path& path) {
  if (door::kind_of(path) != door::Kind::File) return std::nullopt;
  auto size = door::file_size(path);
  return size ? std::optional<std::uint64_t>(*size) : std::nullopt;
}

// Counts the regular files beneath `folder` (links followed while they stay
// inside it, each real folder once), stopping once the count passes the
// bound: past it no new file is taken anyway.
void count_folder(GameFiles& files, const fs::path& folder) {
  door::TreeWalk walk(folder);
  std::vector<fs::path> pending{folder};
  // The bound is tested between folders, so the folder being read is finished and the count can
  // end well past it.
  while (!pending.empty() && files.files <= kGameFilesMaxCount) {
    const fs::path at = std::move(pending.back());
    pending.pop_back();
    auto entries = walk.enter(at);
    if (!entries) continue;
    for (const door::Entry& e : *entries) {
      if (e.kind == door::Kind::Folder) {
        pending.push_back(at / e.name);
      } else if (e.kind == door::Kind::File) {
        ++files.files;
        // A file whose size cannot be read still counts as a file, with 0 bytes.
        files.bytes += door::file_size(at / e.name).value_or(0);
      }
    }
  }
}

fs::path project_writes_list(const DataFolders& folders) {
  return user_data_dir(folders.project, folders.data) / "save" / kProjectWritesList;
}

// The files earlier runs wrote into the project, as far as they are still
// there, join the tally.
void count_project_writes(GameFiles& files, const DataFolders& folders) {
  // A list that is missing, unreadable or larger than 16 MiB adds nothing to the tally.
  auto text = door::read_file(project_writes_list(folders), std::size_t{16} << 20);
  if (!text) return;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    const std::string_view line(text->data() + at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const fs::path path = (folders.project / fs::path(std::string(line))).lexically_normal();
    // Lines that lead out of the project are skipped, and so are repeated ones, which would be
    // counted twice.
    if (!beneath(folders.project.lexically_normal(), path) || files.outside.contains(path)) continue;
    if (const auto size = size_on_disk(path)) {
      files.outside.emplace(path, *size);
      files.bytes += *size;
      ++files.files;
    }
  }
}

void keep_project_writes(const GameFiles& files, const DataFolders& folders) {
  std::string text;
  for (const auto& [path, size] : files.outside)
    text += path.lexically_relative(folders.project.lexically_normal()).generic_string() + "\n";
  (void)door::write_file(project_writes_list(folders), text);
}

}  // namespace

// Must be called before the file changes, since it records the size being replaced.
GameWrite game_write_of(GameFiles& files, const DataFolders& folders, const fs::path& target) {
  const std::vector<fs::path> counted = counted_folders(folders);
  if (!files.counted) {
    files.counted = true;
    for (const fs::path& folder : counted) count_folder(files, folder);
    count_project_writes(files, folders);
  }
  GameWrite write{target.lexically_normal(), false, std::nullopt};
  write.inside = std::any_of(counted.begin(), counted.end(),
                             [&](const fs::path& folder) { return beneath(folder, write.target); });
  // Inside the counted folders the disk knows the old size. Elsewhere only a file already in the
  // tally has one: overwriting a shipped file for the first time counts as a new file.
  if (write.inside) {
    write.before = size_on_disk(write.target);
  } else if (const auto it = files.outside.find(write.target); it != files.outside.end()) {
    write.before = it->second;
  }
  return write;
}

std::optional<std::string> game_write_refusal(const GameFiles& files, const GameWrite& write, std::uint64_t bytes,
                                              std::string_view opening) {
  const std::uint64_t before = write.before.value_or(0);
  // With 1000 bytes in the tally, 300 in the old file and 500 to write, 700 are kept and the total
  // is 1200. The comparison keeps the unsigned subtraction from wrapping.
  const std::uint64_t kept = files.bytes > before ? files.bytes - before : 0;
  const std::uint64_t total = kept + bytes;
  const std::string tail =
      " a game may keep in its save and data folders — nothing was written, and what was saved stays. Remove "
      "what is stale first (`assets.remove` takes a `user://` path)";
  // A write no larger than the file it replaces passes even when the tally is over the limit.
  if (bytes > before && total > kGameFilesMaxBytes)
    return std::string(opening) + "the game's files would hold " + std::to_string(total) + " bytes, more than the " + std::to_string(kGameFilesMaxBytes) + " (1 GB)" + tail;
  if (!write.before && files.files + 1 > kGameFilesMaxCount)
    return std::string(opening) + "the game would keep " + std::to_string(files.files + 1) + " files, more than the " +
           std::to_string(kGameFilesMaxCount) + tail;
  return std::nullopt;
}

void settle_game_write(GameFiles& files, const DataFolders& folders, const GameWrite& write) {
  // Reads what is really on the disk, so one routine serves a write, a removal and a failed
  // attempt at either.
  const std::optional<std::uint64_t> after = size_on_disk(write.target);
  const std::uint64_t before = write.before.value_or(0);
  files.bytes = (files.bytes > before ? files.bytes - before : 0) + after.value_or(0);
  if (write.before && !after && files.files > 0) --files.files;
  if (!write.before && after) ++files.files;
  if (write.inside) return;
  const bool listed = files.outside.contains(write.target);
  if (after)
    files.outside.insert_or_assign(write.target, *after);
  else
    files.outside.erase(write.target);
  // The list holds paths without sizes, so it is rewritten just when a file joins or leaves it.
  if (listed != after.has_value()) keep_project_writes(files, folders);
}

}  // namespace vexmora_script
