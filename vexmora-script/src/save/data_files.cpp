#include "vexmora_script/data_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/path.hpp>
#include <vexmora_core/text.hpp>

#include "online/json.hpp"
#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace fs = std::filesystem;
using vexmora_core::path::join_really_inside;

fs::path user_data_dir(const fs::path& project_folder, const std::optional<fs::path>& data_folder) {
  return data_folder ? *data_folder : project_folder;
}

fs::path user_path_root(const fs::path& project_folder, const std::optional<fs::path>& data_folder) {
  if (data_folder) return *data_folder / "user";
  return project_folder / "save" / "user";
}

AssetPathSplit resolve_asset_path(const fs::path& project_folder, const std::optional<fs::path>& data_folder,
                                  std::string_view text) {
  constexpr std::string_view kUserPrefix = "user://";
  if (text.starts_with(kUserPrefix))
    return {user_path_root(project_folder, data_folder), text.substr(kUserPrefix.size()), true};
  return {project_folder, text, false};
}

DataFolders data_folders_of(ScriptHost& host) {
  return {*host.project_folder->borrow(), *host.data_folder->borrow()};
}

namespace {

std::string file_message(std::string_view call, std::string_view path, std::string_view rest) {
  std::string out;
  out.reserve(call.size() + path.size() + rest.size() + 6);
  out.append(call).append("(\"").append(path).append("\"): ").append(rest);
  return out;
}

std::string missing_file_text(std::string_view call, std::string_view path, bool user) {
  return file_message(call, path,
                      user ? "no such file in the player's folder" : "no such file in the project");
}

std::string data_errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

struct JoinedPath {
  fs::path path;
  fs::path base;
  bool user = false;
};

vexmora_core::Result<JoinedPath> join_script_path(const DataFolders& folders, std::string_view call,
                                                  std::string_view path) {
  AssetPathSplit split = resolve_asset_path(folders.project, folders.data, path);
  // The real path: a link inside the folder that leads out of it is refused
  // like `..`, and what is opened is where the links lead.
  auto joined = join_really_inside(split.base, split.rest);
  if (!joined) return vexmora_core::fail(path_refused_text(call, path, split.user));
  fs::path base = vexmora_core::path::real_path(split.base).value_or(split.base);
  return JoinedPath{std::move(*joined), std::move(base), split.user};
}

}  // namespace

std::string path_refused_text(std::string_view call, std::string_view path, bool user) {
  return file_message(
      call, path,
      user ? "a `user://` path stays inside the player's folder — an absolute path or `..` is refused"
           : "a path is relative to the project and stays inside it — an absolute path or `..` is "
             "refused");
}

vexmora_core::Result<fs::path> check_readable_file(const DataFolders& folders, std::string_view call,
                                                   std::string_view path) {
  auto joined = join_script_path(folders, call, path);
  if (!joined) return vexmora_core::fail(joined.error().message);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(joined->path, ec);
  if (ec || !fs::is_regular_file(st)) return vexmora_core::fail(missing_file_text(call, path, joined->user));
  const std::uintmax_t size = fs::file_size(joined->path, ec);
  if (ec) return vexmora_core::fail(missing_file_text(call, path, joined->user));
  if (size > kScriptReadLimit)
    return vexmora_core::fail(file_message(
        call, path,
        std::to_string(size) + " bytes is more than the 64 MB a script read allows — is this a data file?"));
  return std::move(joined->path);
}

vexmora_core::Result<std::string> read_data_file(const DataFolders& folders, std::string_view call,
                                                 std::string_view path, bool utf8) {
  auto file = check_readable_file(folders, call, path);
  if (!file) return vexmora_core::fail(file.error().message);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file->c_str(), "rbe"), &std::fclose);
  if (!in) return vexmora_core::fail(file_message(call, path, data_errno_text(errno)));
  std::string bytes;
  std::array<char, 65536> chunk;
  while (true) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get());
    bytes.append(chunk.data(), n);
    // A file that grew since its size was checked is held to the same limit.
    if (bytes.size() > kScriptReadLimit)
      return vexmora_core::fail(
          file_message(call, path,
                       std::to_string(bytes.size()) +
                           " bytes is more than the 64 MB a script read allows — is this a data file?"));
    if (n < chunk.size()) break;
  }
  if (std::ferror(in.get())) return vexmora_core::fail(file_message(call, path, data_errno_text(errno)));
  if (utf8 && !vexmora_core::text::is_utf8(bytes))
    return vexmora_core::fail(file_message(call, path, "not UTF-8 text — `assets.readBytes` reads any file"));
  return bytes;
}

std::optional<std::string> write_data_file(const DataFolders& folders, std::string_view call,
                                           std::string_view path, std::string_view bytes,
                                           std::optional<std::string>* project_write_warning) {
  AssetPathSplit split = resolve_asset_path(folders.project, folders.data, path);
  auto joined = join_really_inside(split.base, split.rest);
  if (!joined) return path_refused_text(call, path, split.user);
  const fs::path real_base = vexmora_core::path::real_path(split.base).value_or(split.base);
  std::error_code ec;
  if (split.rest.empty() || fs::is_directory(fs::symlink_status(*joined, ec)) ||
      (joined->lexically_normal() / "") == (real_base.lexically_normal() / ""))
    return file_message(call, path, "that is a folder, not a file");
  ec.clear();
  const fs::path parent = joined->parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return file_message(call, path, "could not create its folder — " + ec.message());
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(joined->c_str(), "wbe"), &std::fclose);
  if (!out) return file_message(call, path, data_errno_text(errno));
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size())
    return file_message(call, path, data_errno_text(errno));
  if (std::fclose(out.release()) != 0) return file_message(call, path, data_errno_text(errno));
  if (!split.user && folders.data && project_write_warning)
    *project_write_warning =
        file_message(call, path,
                     "written into the game's install folder. A new build will not see it, and an installed "
                     "game may not be allowed to write there — a player's own files belong under `user://`");
  return std::nullopt;
}

// ---- the script functions ----

namespace {

constexpr std::size_t kListingLimit = 20000;
constexpr std::size_t kListingDepth = 32;

struct AssetCells {
  Shared<fs::path> project;
  Shared<std::optional<fs::path>> data;
  Shared<ConsoleQueue> console;
  /// The project-write warning was given (once a run).
  std::shared_ptr<bool> project_write_warned;

  DataFolders folders() const { return {*project->borrow(), *data->borrow()}; }
  void warn(const std::string& text) const { push_host_message(*console, 1, online::script_text(text)); }
};

std::string_view asset_text_arg(lua_State* L, int arg, const char* call) {
  const int t = lua_type(L, arg);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) argument_error(L, arg, call, "string");
  std::size_t len = 0;
  const char* s = lua_tolstring(L, arg, &len);
  return {s, len};
}

void push_asset_text(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

int asset_raise_if_failed(lua_State* L, int pushed) { return pushed < 0 ? lua_error(L) : pushed; }

int asset_read_body(lua_State* L, const char* call, std::string_view path, bool utf8) {
  const auto& cells = runtime::record_of<AssetCells>(L);
  auto bytes = read_data_file(cells.folders(), call, path, utf8);
  if (!bytes) {
    cells.warn(bytes.error().message);
    lua_pushnil(L);
    push_asset_text(L, bytes.error().message);
    return 2;
  }
  push_asset_text(L, *bytes);
  lua_pushnil(L);
  return 2;
}

int assets_read_text_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.readText");
  return asset_read_body(L, "assets.readText", path, true);
}

int assets_read_bytes_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.readBytes");
  return asset_read_body(L, "assets.readBytes", path, false);
}

int assets_read_json_body(lua_State* L, std::string_view path) {
  constexpr const char* call = "assets.readJson";
  const auto& cells = runtime::record_of<AssetCells>(L);
  auto text = read_data_file(cells.folders(), call, path, true);
  std::string failure;
  if (!text) {
    failure = text.error().message;
  } else if (auto bad = online::json_decode_push(L, *text)) {
    failure = file_message(call, path, "not valid JSON — " + bad->with_position());
  } else {
    lua_pushnil(L);
    return 2;
  }
  cells.warn(failure);
  lua_pushnil(L);
  push_asset_text(L, failure);
  return 2;
}

int assets_read_json_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.readJson");
  return assets_read_json_body(L, path);
}

int asset_write_body(lua_State* L, const char* call, std::string_view path, std::string_view bytes) {
  const auto& cells = runtime::record_of<AssetCells>(L);
  std::optional<std::string> warning;
  auto failure = write_data_file(cells.folders(), call, path, bytes, &warning);
  if (failure) {
    cells.warn(*failure);
    lua_pushboolean(L, 0);
    push_asset_text(L, *failure);
    return 2;
  }
  if (warning && !*cells.project_write_warned) {
    *cells.project_write_warned = true;
    cells.warn(*warning);
  }
  lua_pushboolean(L, 1);
  lua_pushnil(L);
  return 2;
}

int assets_write_text_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.writeText");
  std::string_view text = asset_text_arg(L, 2, "assets.writeText");
  return asset_write_body(L, "assets.writeText", path, text);
}

int assets_write_bytes_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.writeBytes");
  std::string_view bytes = asset_text_arg(L, 2, "assets.writeBytes");
  return asset_write_body(L, "assets.writeBytes", path, bytes);
}

int assets_write_json_body(lua_State* L, std::string_view path) {
  constexpr const char* call = "assets.writeJson";
  bool pretty = false;
  if (!lua_isnoneornil(L, 3)) {
    constexpr std::array<std::string_view, 1> kWriteJsonOptions{"pretty"};
    if (auto bad = check_option_keys(L, 3, call, kWriteJsonOptions)) {
      push_asset_text(L, *bad);
      return -1;
    }
    auto p = opt_bool(L, 3, call, "pretty");
    if (!p) {
      push_asset_text(L, p.error().message);
      return -1;
    }
    pretty = p->value_or(false);
  }
  auto json = online::json_encode_text(L, 2, pretty);
  if (!json) {
    push_asset_text(L, json.error().message);
    return -1;
  }
  return asset_write_body(L, call, path, *json);
}

int assets_write_json_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.writeJson");
  const int o = lua_type(L, 3);
  if (o != LUA_TNONE && o != LUA_TNIL && o != LUA_TTABLE) argument_error(L, 3, "assets.writeJson", "table");
  return asset_raise_if_failed(L, assets_write_json_body(L, path));
}

int assets_remove_body(lua_State* L, std::string_view path) {
  constexpr const char* call = "assets.remove";
  const auto& cells = runtime::record_of<AssetCells>(L);
  const DataFolders folders = cells.folders();
  AssetPathSplit split = resolve_asset_path(folders.project, folders.data, path);
  std::string failure;
  if (!split.user) {
    failure =
        file_message(call, path,
                     "only the player's own files can be removed — a `user://` path. The game's files ship "
                     "with it");
  } else if (auto joined = join_really_inside(split.base, split.rest); !joined) {
    failure = path_refused_text(call, path, true);
  } else {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(*joined, ec)) || ec) {
      failure = missing_file_text(call, path, true);
    } else if (!fs::remove(*joined, ec) || ec) {
      failure = file_message(call, path, ec ? ec.message() : data_errno_text(ENOENT));
    }
  }
  if (!failure.empty()) {
    cells.warn(failure);
    lua_pushboolean(L, 0);
    push_asset_text(L, failure);
    return 2;
  }
  lua_pushboolean(L, 1);
  lua_pushnil(L);
  return 2;
}

int assets_remove_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.remove");
  return assets_remove_body(L, path);
}

int assets_get_file_body(lua_State* L, std::string_view path) {
  const auto& cells = runtime::record_of<AssetCells>(L);
  auto joined = join_script_path(cells.folders(), "assets.getFile", path);
  if (!joined) {
    cells.warn(joined.error().message);
    lua_pushnil(L);
    return 1;
  }
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(joined->path, ec)) && !ec) {
    push_asset_text(L, joined->path.string());
  } else {
    lua_pushnil(L);
  }
  return 1;
}

int assets_get_file_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.getFile");
  return assets_get_file_body(L, path);
}

// The regular files under `folder`, at most `kListingLimit` of them, sorted;
// whether more were found. Links are followed while they stay inside `root`
// (the project or the player's folder), each real folder once.
bool list_data_files(const fs::path& root, const fs::path& folder, std::vector<fs::path>& found) {
  vexmora_core::path::TreeWalk walk(root);
  std::vector<std::pair<fs::path, std::size_t>> pending{{folder, 0}};
  while (!pending.empty()) {
    auto [at, depth] = std::move(pending.back());
    pending.pop_back();
    if (!walk.enter_folder(at)) continue;
    std::error_code ec;
    fs::directory_iterator it(at, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code sec;
      const fs::file_status st = it->status(sec);
      if (sec) continue;
      if (fs::is_directory(st)) {
        if (depth + 1 < kListingDepth) pending.emplace_back(it->path(), depth + 1);
      } else if (fs::is_regular_file(st) && walk.take_file(it->path())) {
        if (found.size() >= kListingLimit) return true;
        found.push_back(it->path());
      }
    }
  }
  return false;
}

int assets_get_contents_body(lua_State* L, std::string_view path) {
  constexpr const char* call = "assets.getContents";
  const auto& cells = runtime::record_of<AssetCells>(L);
  lua_newtable(L);
  auto joined = join_script_path(cells.folders(), call, path);
  if (!joined) {
    cells.warn(joined.error().message);
    return 1;
  }
  std::error_code ec;
  if (!fs::is_directory(fs::status(joined->path, ec)) || ec) return 1;
  std::vector<fs::path> found;
  const fs::path start = joined->path.lexically_normal();
  if (list_data_files(joined->base, start, found))
    cells.warn(file_message(call, path,
                            "stopped at " + std::to_string(kListingLimit) + " files — narrow the folder"));
  std::sort(found.begin(), found.end());
  const fs::path base = joined->base.lexically_normal();
  int index = 1;
  for (const fs::path& file : found) {
    std::string name = file.lexically_normal().lexically_relative(base).generic_string();
    std::replace(name.begin(), name.end(), '\\', '/');
    if (joined->user) name.insert(0, "user://");
    push_asset_text(L, name);
    lua_rawseti(L, -2, index++);
  }
  return 1;
}

int assets_get_contents_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.getContents");
  return assets_get_contents_body(L, path);
}

}  // namespace

void install_assets_file_functions(ScriptHost& host, const InstallOptions& options) {
  online::StagedTable assets("assets");
  AssetCells cells{host.project_folder, host.data_folder, host.console, std::make_shared<bool>(false)};
  auto function = [&](const char* field, lua_CFunction fn) {
    return assets.with_table({{std::string("assets.") + field, "function"}},
                             [cells, field, fn](lua_State* L) {
                               runtime::push_script_function(L, cells, fn);
                               lua_setfield(L, -2, field);
                             });
  };
  const InstallStep steps[] = {
      assets.make(),
      function("getFile", assets_get_file_fn),
      function("getContents", assets_get_contents_fn),
      function("readText", assets_read_text_fn),
      function("readJson", assets_read_json_fn),
      function("writeText", assets_write_text_fn),
      function("writeJson", assets_write_json_fn),
      function("readBytes", assets_read_bytes_fn),
      function("writeBytes", assets_write_bytes_fn),
      function("remove", assets_remove_fn),
      assets.with_table({{"assets.preload", "function"}},
                        [preload = host.preload](lua_State* L) {
                          push_assets_preload(L, preload);
                          lua_setfield(L, -2, "preload");
                        }),
      assets.publish(),
  };
  // Silent: a function that cannot be made is left out and the next one
  // follows; without the table the whole area stays out.
  if (run_silent_step(host, options, steps[0]))
    for (std::size_t i = 1; i < std::size(steps); ++i) run_silent_step(host, options, steps[i]);
  assets.release(host.state());
}

}  // namespace vexmora_script
