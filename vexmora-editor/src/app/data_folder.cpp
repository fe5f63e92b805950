#include "app/data_folder.hpp"

#include <algorithm>
#include <array>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "vexmora_core/door.hpp"
#include "vexmora_scene/project_config.hpp"

namespace vexmora_editor::app {
namespace fs = std::filesystem;
namespace door = vexmora_core::door;
// The data-id rules live with the project settings.
using vexmora_scene::is_valid_data_id;
using vexmora_scene::sanitize_data_id;

DataFolderEnv DataFolderEnv::from_process() {
  DataFolderEnv env;
  if (const char* v = std::getenv("VEXMORA_DATA_DIR"); v && *v) env.data_dir_override = v;
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) {
    env.per_user_base = fs::path(x);
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    env.per_user_base = fs::path(h) / ".local" / "share";
  }
  return env;
}

bool tree_has_files(const fs::path& folder) {
  // Links are followed only while they stay inside the folder, and each real
  // folder is looked into once: links may join folders into loops.
  door::TreeWalk walk(folder);
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path at = std::move(pending.back());
    pending.pop_back();
    auto entries = walk.enter(at);
    if (!entries) continue;
    for (const door::Entry& e : *entries) {
      if (e.kind == door::Kind::File) return true;
      if (e.kind == door::Kind::Folder) pending.push_back(at / e.name);
    }
  }
  return false;
}

namespace {
vexmora_core::Result<std::uint64_t> copy_walked_tree(const fs::path& from, const std::vector<door::Entry>& entries,
                                                     const fs::path& to, door::TreeWalk& walk) {
  if (auto made = door::make_folders(to); !made) return vexmora_core::fail(made.error().message);
  std::uint64_t count = 0;
  for (const door::Entry& e : entries) {
    // A link (to a file or a folder) is not the player's data: it is left
    // out and not counted.
    if (e.link) continue;
    if (e.kind == door::Kind::Folder) {
      auto below = walk.enter(from / e.name);
      if (!below) continue;  // outside, or a folder copied already
      auto sub = copy_walked_tree(from / e.name, *below, to / e.name, walk);
      if (!sub) return sub;
      count += *sub;
      continue;
    }
    if (e.kind != door::Kind::File) continue;
    if (auto copied = door::copy_regular_file(from / e.name, to / e.name); !copied)
      return vexmora_core::fail(copied.error().message);
    ++count;
  }
  return count;
}
}  // namespace

vexmora_core::Result<std::uint64_t> copy_tree_counting(const fs::path& from, const fs::path& to) {
  // Only real files and folders are copied: a link is left out wherever it
  // leads (`tree_has_files` follows it while it stays inside, so a link to a
  // file may start a copy that then leaves it out).
  door::TreeWalk walk(from);
  auto entries = walk.enter(from);
  if (!entries) return std::uint64_t{0};
  return copy_walked_tree(from, *entries, to, walk);
}

std::optional<fs::path> choose_data_folder(const DataFolderRequest& request, const DataFolderEnv& env,
                                           StartupIo& io) {
  const std::string folder_name = request.data_id && is_valid_data_id(*request.data_id)
                                      ? *request.data_id
                                      : sanitize_data_id(request.title);
  std::optional<std::string> studio;
  if (request.studio && is_valid_data_id(*request.studio)) studio = request.studio;

  fs::path data_dir;
  if (env.data_dir_override && !env.data_dir_override->empty()) {
    data_dir = *env.data_dir_override;
  } else if (!env.per_user_base) {
    io.err("this system has no per-user data folder to keep the game's saves in; they stay beside the game in " +
           request.project_dir.string() + "\n");
    return std::nullopt;
  } else {
    data_dir = *env.per_user_base;
    if (studio) data_dir /= *studio;
    data_dir /= folder_name;
  }

  // The data folder is the player's own until it is registered as a root
  // below: it is made as named.
  std::optional<std::string> failed;
  if (auto made = door::own::make_folders(data_dir); !made)
    failed = made.error().message;
  else if (door::own::kind_of(data_dir) != door::Kind::Folder)
    failed = os_error_text(std::make_error_code(std::errc::file_exists));
  if (failed) {
    io.err("could not create the game's data folder " + data_dir.string() + " (" + *failed +
           "); saves stay beside the game in " + request.project_dir.string() + "\n");
    return std::nullopt;
  }

  std::vector<std::string> notes;
  // The build's folders are read beneath the build, and the copies written
  // beneath the data folder: a link in either cannot lead the copy outside.
  const door::RootScope build_root(request.project_dir), data_root(data_dir);
  for (std::string_view name : {"save", "replays"}) {
    const fs::path source = request.project_dir / name;
    const fs::path dest = data_dir / name;
    if (!tree_has_files(source) || tree_has_files(dest)) continue;
    auto copied = copy_tree_counting(source, dest);
    if (copied) {
      notes.push_back("copied " + std::to_string(*copied) + " file" + (*copied == 1 ? "" : "s") +
                      " from this build's " + std::string(name) + "/ into " + dest.string() +
                      " \u2014 the player's data lives there now");
    } else {
      notes.push_back("could not copy this build's " + std::string(name) + "/ into " + dest.string() + ": " +
                      copied.error().message + " \u2014 the old files are still in " + source.string());
    }
  }
  for (const auto& note : notes) io.out(note + "\n");
  return data_dir;
}

}  // namespace vexmora_editor::app
