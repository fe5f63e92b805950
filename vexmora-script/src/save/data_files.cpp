#include "vexmora_script/data_files.hpp"
#include "vexmora_script/game_files.hpp"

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
#include <vx_luau/budget.hpp>
#include <vx_luau/state.hpp>

#include "online/json.hpp"
#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace fs = std::filesystem;

fs::path user_data_dir(const fs::path& project_folder, const std::optional<fs::path>& data_folder) {
  return data_folder ? *data_folder : project_folder;
}

// With a data folder `/d` this is `/d/user`; without one, for a project `/p`, it is
// `/p/save/user`. The second lies beneath the save folder, which the tally of the game's files
// takes into account so as not to count it twice.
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

// Builds `call("path"): rest`. The 6 reserved beyond the three parts are the two characters of
// `("` and the four of `"): `. With an empty `rest` the result serves as the opening of a longer
// message.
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

// A path whose every component is empty or "." names the folder itself.
bool text_is_blank_path(std::string_view rest) {
  // The loop runs while `start <= size`, so an empty text still gets one pass, over one empty
  // piece. For `./` the pieces are `.` and an empty one, giving true; `a/` fails on its first
  // piece. After the last piece `start` becomes `size + 1`, which ends the loop. Both slashes
  // separate on every platform.
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view piece = rest.substr(start, end - start);
    if (!piece.empty() && piece != ".") return false;
    start = end + 1;
  }
  return true;
}

std::string data_errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// `base` is the folder the path was joined to, kept so that a listing can name its files relative
// to it; `user` selects the wording of later messages.
struct JoinedPath {
  fs::path path;
  fs::path base;
  bool user = false;
};

// The script's path joined to its folder as written. A NUL byte, an absolute
// path or a `..` is refused here; links are judged by the door, which
// resolves the path beneath its folder when it is opened.
vexmora_core::Result<JoinedPath> join_script_path(const DataFolders& folders, std::string_view call,
                                                  std::string_view path) {
  AssetPathSplit split = resolve_asset_path(folders.project, folders.data, path);
  auto joined = path.find('\0') == std::string_view::npos ? vexmora_core::path::join_inside(split.base, split.rest)
                                                           : std::nullopt;
  // A NUL byte and a path that cannot be joined get the same refusal text, worded for the folder
  // the path was aimed at.
  if (!joined) return vexmora_core::fail(path_refused_text(call, path, split.user));
  return JoinedPath{std::move(*joined), std::move(split.base), split.user};
}

std::string too_large_text(std::string_view call, std::string_view path, std::uint64_t size) {
  return file_message(call, path,
                      std::to_string(size) + " bytes is more than the 64 MB a script read allows — is this a data file?");
}

}  // namespace

// Without a data folder its scope stays a default one, while the project and player roots are set
// in either case. The callers below create this object before their first door call and do not
// name it again, so it has to stay a named local that outlives those calls; a bare temporary would
// end at once.
ScriptRoots::ScriptRoots(const DataFolders& folders)
    : project_(folders.project),
      data_(folders.data ? vexmora_core::door::RootScope(*folders.data) : vexmora_core::door::RootScope()),
      user_(user_path_root(folders.project, folders.data)) {}

std::string path_refused_text(std::string_view call, std::string_view path, bool user) {
  return file_message(
      call, path,
      user ? "a `user://` path stays inside the player's folder — an absolute path or `..` is refused"
           : "a path is relative to the project and stays inside it — an absolute path or `..` is "
             "refused");
}

// Finds the first link on the way from `folder` to `path` whose target lies outside `folder`, and
// returns it relative to `folder`. For `/p` and `/p/a/b/c.txt`, where `b` links elsewhere, the
// result is `a/b`. It explains a refusal already made and decides nothing about access itself.
std::optional<fs::path> link_out_of(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  // This comparison is lexical: an empty result or a leading `..` means `path` is not beneath
  // `folder`, so there is nothing to walk.
  const fs::path rest = path.lexically_relative(folder);
  if (rest.empty() || *rest.begin() == "..") return std::nullopt;
  // `at` is the real path being probed and `shown` the same steps without `folder`, for the
  // message.
  fs::path at = folder, shown;
  for (const fs::path& piece : rest) {
    at /= piece;
    shown /= piece;
    // A piece that does not exist or cannot be examined is not reported as a link, so the walk
    // goes on past it.
    if (!fs::is_symlink(fs::symlink_status(at, ec))) continue;
    const fs::path target = fs::weakly_canonical(at, ec);
    // A link whose target cannot be resolved counts as leading out, since it cannot be shown to
    // stay inside.
    if (ec || !vexmora_core::path::path_within_root(real_folder, target)) return shown;
  }
  return std::nullopt;
}

// Gives nothing when no such link is found, and callers then report just the general refusal.
std::optional<std::string> link_led_out_text(const DataFolders& folders, std::string_view call,
                                             std::string_view path, const fs::path& joined) {
  // A `user://` file lives in a folder of the project's own unless the game
  // is installed, so a link anywhere from the project down is looked for.
  const bool in_project = vexmora_core::path::path_within_root(folders.project, joined);
  const fs::path from = in_project ? folders.project : user_data_dir(folders.project, folders.data);
  const auto link = link_out_of(from, joined);
  if (!link) return std::nullopt;
  return file_message(call, path,
                      "the link `" + vexmora_core::text::utf8_lossy(link->generic_string()) + "` leads out of " +
                          (in_project ? "the project" : "the player's folder") +
                          ", and a link is followed only while it stays inside");
}

// Goes from cheap to costly: path text, weight, the bounded read, then the UTF-8 check.
// `link_cause` is filled just when the door answers Outside, and may stay empty even then; the
// returned error keeps the general wording.
vexmora_core::Result<std::string> read_data_file(const DataFolders& folders, std::string_view call,
                                                 std::string_view path, bool utf8, const ReadWeigher& weigh,
                                                 std::optional<std::string>* link_cause) {
  auto joined = join_script_path(folders, call, path);
  if (!joined) return vexmora_core::fail(joined.error().message);
  const ScriptRoots roots(folders);
  namespace door = vexmora_core::door;
  if (weigh) {
    // A size past the read limit is the read's own refusal below.
    if (auto size = door::file_size(joined->path); size && *size <= kScriptReadLimit)
      if (auto refusal = weigh(*size)) return vexmora_core::fail(file_message(call, path, *refusal));
  }
  door::Failure why;
  auto bytes = door::read_file(joined->path, kScriptReadLimit, &why);
  if (!bytes) {
    switch (why.kind) {
      case door::Failure::Kind::Outside:
        // The cause is kept apart from the returned error, so the caller can print it without
        // handing the link's name to the script as the result.
        if (link_cause) *link_cause = link_led_out_text(folders, call, path, joined->path);
        return vexmora_core::fail(path_refused_text(call, path, joined->user));
      case door::Failure::Kind::TooLarge: {
        // The size as it is now; a file that grew while read is at least one past the limit.
        const std::uint64_t size = door::file_size(joined->path).value_or(kScriptReadLimit + 1);
        // The file may have shrunk since the read gave up. Taking at least the limit plus one
        // keeps the message from calling a size within the limit too large.
        return vexmora_core::fail(too_large_text(call, path, std::max(size, kScriptReadLimit + 1)));
      }
      case door::Failure::Kind::System:
        return vexmora_core::fail(file_message(call, path, data_errno_text(why.os_error)));
      // A FIFO, a device or a socket is there, but never read.
      case door::Failure::Kind::NotFile: return vexmora_core::fail(file_message(call, path, door::failure_text(why)));
      // The remaining kinds of failure, a folder in the file's place among them, are told to the
      // script as a missing file.
      default: return vexmora_core::fail(missing_file_text(call, path, joined->user));
    }
  }
  if (utf8 && !vexmora_core::text::is_utf8(*bytes))
    return vexmora_core::fail(file_message(call, path, "not UTF-8 text — `assets.readBytes` reads any file"));
  return std::move(*bytes);
}

// Returns nothing on success and the message on failure. The tally requires this order: weigh,
// refuse or write, then settle, because the old size can be read from the disk only before the
// write.
std::optional<std::string> write_data_file(const DataFolders& folders, std::string_view call,
                                           std::string_view path, std::string_view bytes,
                                           std::optional<std::string>* project_write_warning,
                                           GameFiles* game_files, std::optional<std::string>* link_cause) {
  auto joined = join_script_path(folders, call, path);
  if (!joined) return joined.error().message;
  const ScriptRoots roots(folders);
  namespace door = vexmora_core::door;
  // Split again because `JoinedPath` does not keep the text after the prefix, which the blank test
  // needs.
  const AssetPathSplit split = resolve_asset_path(folders.project, folders.data, path);
  if (text_is_blank_path(split.rest) || door::kind_of(joined->path) == door::Kind::Folder)
    return file_message(call, path, "that is a folder, not a file");
  // Weighed before a byte is written: a refused write leaves every file as it was.
  std::optional<GameWrite> weighed;
  // A null `game_files` skips the limits and the settling together.
  if (game_files) {
    weighed = game_write_of(*game_files, folders, joined->path);
    if (auto refused = game_write_refusal(*game_files, *weighed, bytes.size(), file_message(call, path, "")))
      return refused;
  }
  // A new file beside the old one, renamed over it: a game killed half way
  // leaves the old bytes or the new, and a hard link's other names keep theirs.
  door::Failure why;
  auto wrote = door::write_file(joined->path, bytes, true, &why);
  // Settled before the result is looked at: settling reads the disk again, so it is right after a
  // failed write as well.
  if (weighed) settle_game_write(*game_files, folders, *weighed);
  if (!wrote) {
    if (why.kind == door::Failure::Kind::Outside) {
      if (link_cause) *link_cause = link_led_out_text(folders, call, path, joined->path);
      return path_refused_text(call, path, joined->user);
    }
    if (why.kind == door::Failure::Kind::Folder) return file_message(call, path, "that is a folder, not a file");
    if (why.kind == door::Failure::Kind::NotFolder)
      return file_message(call, path, "could not create its folder — " + data_errno_text(ENOTDIR));
    return file_message(call, path, data_errno_text(why.os_error));
  }
  // Reached only after a successful write. Without a data folder the project is where plain writes
  // are expected to go, so there is no warning; the caller decides whether to show it.
  if (!joined->user && folders.data && project_write_warning)
    *project_write_warning =
        file_message(call, path,
                     "written into the game's install folder. A new build will not see it, and an installed "
                     "game may not be allowed to write there — a player's own files belong under `user://`");
  return std::nullopt;
}

// ---- the script functions ----

namespace {

constexpr std::size_t kListingLimit = 20000;
// The starting folder has depth 0 and a subfolder is queued while its depth is below 32, so depths
// 0 to 31 are listed and anything deeper is left out without a message.
constexpr std::size_t kListingDepth = 32;

// The record each file function carries. Its handles are shared with the host and borrowed at call
// time, so a folder changed after installation is seen by the next call. The warning flag sits
// behind a shared pointer because the record is copied for each function, and all copies must
// agree on it.
struct AssetCells {
  Shared<fs::path> project;
  Shared<std::optional<fs::path>> data;
  Shared<ConsoleQueue> console;
  Shared<GameFiles> game_files;
  /// The project-write warning was given (once a run).
  std::shared_ptr<bool> project_write_warned;

  DataFolders folders() const { return {*project->borrow(), *data->borrow()}; }
  void warn(const std::string& text) const { push_host_message(*console, 1, online::script_text(text)); }
};

// Numbers are accepted as Lua does: `lua_tolstring` turns the stack slot itself into a string. The
// view points into that Lua string, so the argument has to stay on the stack while the view is
// used. The length is taken along, which lets a NUL byte reach the path check instead of cutting
// the text short.
std::string_view asset_text_arg(lua_State* L, int arg, const char* call) {
  const int t = lua_type(L, arg);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) argument_error(L, arg, call, "string");
  std::size_t len = 0;
  const char* s = lua_tolstring(L, arg, &len);
  return {s, len};
}

void push_asset_text(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// A negative count means the body left an error message on top of the stack. Raising it here,
// after the body has returned, means the body's strings and results are already destroyed when
// `lua_error` leaves the function.
int asset_raise_if_failed(lua_State* L, int pushed) { return pushed < 0 ? lua_error(L) : pushed; }

// Returns the content and nil, or nil and the message. The budget is asked first, so a script that
// has used it up does not start another read.
int asset_read_body(lua_State* L, const char* call, std::string_view path, bool utf8) {
  vx_luau::stop_if_over_budget(L);
  const auto& cells = runtime::record_of<AssetCells>(L);
  // The file is read into the host, then copied into the state: both
  // weighed against the scripts' memory before either is spent.
  std::optional<std::string> cause;
  // For a 10 MB file the weigher passes 20 MB: 10 for the host's copy and 10 for the Lua string
  // made from it.
  auto bytes = read_data_file(
      cells.folders(), call, path, utf8,
      [L](std::uint64_t size) { return vx_luau::past_cap_refusal(L, 2 * size, size, "a file"); }, &cause);
  if (!bytes) {
    // The link's cause goes to the console ahead of the refusal; the script receives just the
    // refusal.
    if (cause) cells.warn(*cause);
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
  // With the UTF-8 check off, any bytes come back unchanged in a Lua string, NUL bytes included.
  return asset_read_body(L, "assets.readBytes", path, false);
}

int assets_read_json_body(lua_State* L, std::string_view path) {
  constexpr const char* call = "assets.readJson";
  const auto& cells = runtime::record_of<AssetCells>(L);
  // The text is the host's while its value is read (which weighs itself).
  std::optional<std::string> cause;
  // Weighed at the file's size once, not twice as in `asset_read_body`, because the text itself is
  // not pushed into the state.
  auto text = read_data_file(
      cells.folders(), call, path, true,
      [L](std::uint64_t size) { return vx_luau::past_cap_refusal(L, size, size, "a file"); }, &cause);
  std::string failure;
  if (!text) {
    if (cause) cells.warn(*cause);
    failure = text.error().message;
  } else if (auto bad = online::json_decode_push(L, *text)) {
    // Decoding happens in the condition above: on success the value is already on the stack and
    // only nil has to follow it, on failure the position is added to the message.
    failure = file_message(call, path, "not valid JSON — " + bad->with_position());
  } else {
    lua_pushnil(L);
    return 2;
  }
  // Both kinds of failure meet here. Returning 2 hands Lua the top two slots, the nil and the
  // message, whatever lies beneath them.
  cells.warn(failure);
  lua_pushnil(L);
  push_asset_text(L, failure);
  return 2;
}

int assets_read_json_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.readJson");
  return assets_read_json_body(L, path);
}

// Returns true and nil, or false and the message. The three write functions end here, so budget,
// limits and warnings are the same for them.
int asset_write_body(lua_State* L, const char* call, std::string_view path, std::string_view bytes) {
  // A write costs what it writes and cannot stop half way: the budget is
  // asked before it starts.
  vx_luau::stop_if_over_budget(L);
  const auto& cells = runtime::record_of<AssetCells>(L);
  std::optional<std::string> warning;
  std::optional<std::string> cause;
  // The mutable borrow of the tally is a temporary of this statement, so it has ended before a
  // console message is pushed.
  auto failure =
      write_data_file(cells.folders(), call, path, bytes, &warning, &*cells.game_files->borrow_mut(), &cause);
  if (failure) {
    if (cause) cells.warn(*cause);
    cells.warn(*failure);
    lua_pushboolean(L, 0);
    push_asset_text(L, *failure);
    return 2;
  }
  // The flag is shared by the write functions: after `writeText` has warned, `writeJson` stays
  // quiet.
  if (warning && !*cells.project_write_warned) {
    *cells.project_write_warned = true;
    cells.warn(*warning);
  }
  lua_pushboolean(L, 1);
  lua_pushnil(L);
  return 2;
}

// The text is written as it is, without a UTF-8 check; a number is written as Lua spells it, so 12
// becomes the two bytes `12`.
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

// Answers -1 with a message on the stack for bad options or a value that cannot be encoded, which
// the caller raises as an error. A failed write is not raised: it returns false and the message
// like the other writes.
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
  // The whole text is encoded before a file is touched, so a value that cannot be encoded leaves
  // the old file as it was.
  auto json = online::json_encode_text(L, 2, pretty);
  if (!json) {
    push_asset_text(L, json.error().message);
    return -1;
  }
  return asset_write_body(L, call, path, *json);
}

int assets_write_json_fn(lua_State* L) {
  std::string_view path = asset_text_arg(L, 1, "assets.writeJson");
  // The options' type is checked before the body creates any C++ objects; absent and nil both mean
  // the defaults.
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
  // Asked before the path is joined, so a project path gets this explanation even when it would be
  // refused for its form as well.
  if (!split.user) {
    failure =
        file_message(call, path,
                     "only the player's own files can be removed — a `user://` path. The game's files ship "
                     "with it");
  } else if (auto joined = join_script_path(folders, call, path); !joined) {
    failure = joined.error().message;
  } else {
    // The file the door resolved goes, never what a link in its place names.
    const ScriptRoots roots(folders);
    namespace door = vexmora_core::door;
    door::Failure why;
    // Held from the weighing to the settling, so that both work on the same tally.
    auto game_files = cells.game_files->borrow_mut();
    // The size has to be taken before the file goes; afterwards there would be nothing left to
    // subtract from the tally.
    const GameWrite weighed = game_write_of(*game_files, folders, joined->path);
    auto gone = door::remove_file(joined->path, &why);
    // Runs for a failed removal too: the file is then found again with its size, and the tally
    // does not change.
    settle_game_write(*game_files, folders, weighed);
    if (!gone) {
      if (why.kind == door::Failure::Kind::Outside) {
        if (auto cause = link_led_out_text(folders, call, path, joined->path)) cells.warn(*cause);
        failure = path_refused_text(call, path, true);
      }
      else if (why.kind == door::Failure::Kind::System)
        failure = file_message(call, path, data_errno_text(why.os_error));
      else
        failure = missing_file_text(call, path, true);
    }
  }
  // An empty `failure` is the sign of success; each failing branch above sets a text.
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

// Returns the joined path, or nil when no regular file is there. A refused path is also reported
// on the console, while a missing file or a folder gives nil silently, so a script can use this to
// test for a file.
int assets_get_file_body(lua_State* L, std::string_view path) {
  const auto& cells = runtime::record_of<AssetCells>(L);
  auto joined = join_script_path(cells.folders(), "assets.getFile", path);
  if (!joined) {
    cells.warn(joined.error().message);
    lua_pushnil(L);
    return 1;
  }
  const ScriptRoots roots(cells.folders());
  if (vexmora_core::door::kind_of(joined->path) == vexmora_core::door::Kind::File) {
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
  vexmora_core::door::TreeWalk walk(root);
  // An explicit stack instead of recursion, with the depth beside each folder.
  std::vector<std::pair<fs::path, std::size_t>> pending{{folder, 0}};
  while (!pending.empty()) {
    auto [at, depth] = std::move(pending.back());
    pending.pop_back();
    auto listed = walk.enter(at);
    // A folder the walk does not list is passed over, and the rest of the listing goes on.
    if (!listed) continue;
    for (const vexmora_core::door::Entry& entry : *listed) {
      if (entry.kind == vexmora_core::door::Kind::Folder) {
        if (depth + 1 < kListingDepth) pending.emplace_back(at / entry.name, depth + 1);
      } else if (entry.kind == vexmora_core::door::Kind::File) {
        // Tested before adding, so exactly 20000 files is a complete listing; the 20001st makes
        // the result true and is not added.
        if (found.size() >= kListingLimit) return true;
        found.push_back(at / entry.name);
      }
    }
  }
  return false;
}

int assets_get_contents_body(lua_State* L, std::string_view path) {
  constexpr const char* call = "assets.getContents";
  const auto& cells = runtime::record_of<AssetCells>(L);
  // The table is pushed before anything can fail, so the script gets a table in every case: an
  // empty one for a refused path, a missing folder or a plain file.
  lua_newtable(L);
  auto joined = join_script_path(cells.folders(), call, path);
  if (!joined) {
    cells.warn(joined.error().message);
    return 1;
  }
  // The listing, too, is kept beneath the script's roots.
  const ScriptRoots roots(cells.folders());
  if (vexmora_core::door::kind_of(joined->path) != vexmora_core::door::Kind::Folder) return 1;
  std::vector<fs::path> found;
  const fs::path start = joined->path.lexically_normal();
  if (list_data_files(joined->base, start, found))
    cells.warn(file_message(call, path,
                            "stopped at " + std::to_string(kListingLimit) + " files — narrow the folder"));
  // The walk's order follows the stack, so sorting gives a stable order. When the limit was
  // reached, it sorts the files found so far, which need not be the first by name.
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
  // One flag is made per installation and shared by the copies of this record that the steps below
  // capture.
  AssetCells cells{host.project_folder, host.data_folder, host.console, host.game_files, std::make_shared<bool>(false)};
  // Makes the step that adds one function to the staged table. `field` is captured as a bare
  // pointer, which holds because the callers pass string literals.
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
  // Reached whether or not the steps succeeded, even when the table could not be made.
  assets.release(host.state());
}

}  // namespace vexmora_script
