#include "app/data_folder.hpp"

#include <algorithm>
#include <array>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "vexmora_core/path.hpp"
#include "vexmora_scene/project_config.hpp"

namespace vexmora_editor::app {
namespace fs = std::filesystem;
// The data-id rules live with the project settings.
using vexmora_scene::is_valid_data_id;
using vexmora_scene::sanitize_data_id;

namespace {
struct Entry {
  fs::path path;
  bool is_folder = false;
};

// The entries of a folder as the first-start copy sees them. A link to a folder
// counts as a folder unless it leads back to an ancestor of the listed folder.
std::optional<std::vector<Entry>> list_folder(const fs::path& folder, std::error_code& ec) {
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::error_code canon_ec;
  const fs::path listed = fs::canonical(folder, canon_ec);
  const bool listed_known = !canon_ec;
  std::vector<Entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path& p = it->path();
    std::error_code e;
    auto link_status = fs::symlink_status(p, e);
    bool is_folder = false;
    if (!e && fs::is_symlink(link_status)) {
      std::error_code te;
      if (fs::is_directory(fs::status(p, te)) && !te) {
        is_folder = true;
        if (listed_known) {
          fs::path target = fs::canonical(p, te);
          if (!te) {
            auto [t_end, l_end] = std::mismatch(target.begin(), target.end(), listed.begin(), listed.end());
            if (t_end == target.end()) is_folder = false;  // the listed folder lies inside the target
          }
        }
      }
    } else if (!e) {
      is_folder = fs::is_directory(link_status);
    }
    out.push_back(Entry{p, is_folder});
  }
  return out;
}
}  // namespace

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
  vexmora_core::path::TreeWalk walk(folder);
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path at = std::move(pending.back());
    pending.pop_back();
    if (!walk.enter_folder(at)) continue;
    std::error_code ec;
    auto entries = list_folder(at, ec);
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (e.is_folder) {
        pending.push_back(e.path);
        continue;
      }
      std::error_code se;
      if (fs::is_regular_file(fs::status(e.path, se)) && !se && walk.take_file(e.path)) return true;
    }
  }
  return false;
}

namespace {
vexmora_core::Result<std::uint64_t> copy_walked_tree(const fs::path& from, const fs::path& to,
                                                     vexmora_core::path::TreeWalk& walk) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return vexmora_core::fail(os_error_text(ec));
  auto entries = list_folder(from, ec);
  if (!entries) return vexmora_core::fail(os_error_text(ec));
  std::uint64_t count = 0;
  for (const auto& e : *entries) {
    if (!e.path.has_filename()) continue;
    if (e.is_folder) {
      if (!walk.enter_folder(e.path)) continue;
      auto sub = copy_walked_tree(e.path, to / e.path.filename(), walk);
      if (!sub) return sub;
      count += *sub;
      continue;
    }
    std::error_code se;
    auto st = fs::status(e.path, se);
    if (se || !fs::is_regular_file(st) || !walk.take_file(e.path)) continue;
    std::error_code ce;
    fs::copy_file(e.path, to / e.path.filename(), fs::copy_options::overwrite_existing, ce);
    if (ce) return vexmora_core::fail(os_error_text(ce));
    ++count;
  }
  return count;
}
}  // namespace

vexmora_core::Result<std::uint64_t> copy_tree_counting(const fs::path& from, const fs::path& to) {
  // The same rule as `tree_has_files`: a link is copied as what it leads to
  // while that stays inside `from`; one leading out, or to a folder already
  // copied, is left out.
  vexmora_core::path::TreeWalk walk(from);
  if (!walk.enter_folder(from)) return std::uint64_t{0};
  return copy_walked_tree(from, to, walk);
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

  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (!ec && !fs::is_directory(data_dir, ec)) ec = std::make_error_code(std::errc::file_exists);
  if (ec) {
    io.err("could not create the game's data folder " + data_dir.string() + " (" + os_error_text(ec) +
           "); saves stay beside the game in " + request.project_dir.string() + "\n");
    return std::nullopt;
  }

  std::vector<std::string> notes;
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
