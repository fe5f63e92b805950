/*
 * Queues the asset and clip paths that scripts ask for and calls the scripts back once those paths
 * have outcomes. A preload call appends its paths to `requests` and, given a callback, adds a
 * waiter. take_asset_requests hands the queued paths out by kind, refresh_asset_status stores
 * outcomes, and deliver_preloads turns finished waiters into callbacks. The steps share one
 * PreloadState cell, so a borrow of it must end before script code runs that may preload again.
 */
#include "vexmora_script/preload_api.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_audio/engine.hpp>
#include <vexmora_core/text.hpp>
#include <vx_luau/state.hpp>

#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/host.hpp"
#include "world/async_answer.hpp"

namespace vexmora_script {

namespace {

// One preload function: its name, the word its messages use for a path,
// and whether every path it takes is a clip.
struct PreloadRecord {
  Shared<PreloadState> state;
  std::string call;
  std::string kind_word;
  bool all_clips = false;
};

[[noreturn]] void preload_raise(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

// The value must be a string or a number, since lua_tolstring gives null for anything else. Bad
// UTF-8 is reported against argument 1 even when the path came from a list.
std::string preload_path_text(lua_State* L, int index) {
  std::size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  std::string path(s, n);
  if (!vexmora_core::text::is_utf8(path)) luaL_argerror(L, 1, "invalid UTF-8 text");
  return path;
}

int preload_fn(lua_State* L) {
  auto& rec = runtime::record_of<PreloadRecord>(L);
  std::vector<std::pair<std::string, std::uint8_t>> paths;
  auto add = [&](std::string path) {
    const std::uint8_t kind = rec.all_clips || vexmora_audio::is_audio_file(std::filesystem::path(path)) ? kPreloadClip : kPreloadAsset;
    paths.emplace_back(std::move(path), kind);
  };
  // A lone number is refused here, although a number inside a list is accepted.
  switch (lua_type(L, 1)) {
    case LUA_TSTRING: add(preload_path_text(L, 1)); break;
    case LUA_TTABLE: {
      const int n = static_cast<int>(lua_objlen(L, 1));
      for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        // A number in the list is its decimal text (converted on the copy).
        if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER)
          preload_raise(L, rec.call + " takes a list of " + rec.kind_word + " paths (strings)");
        add(preload_path_text(L, -1));
        lua_pop(L, 1);
      }
      break;
    }
    default:
      preload_raise(L, rec.call + " takes a " + rec.kind_word + " path or a list of them, then an optional callback");
  }
  const bool has_callback = !lua_isnoneornil(L, 2);
  if (has_callback && !lua_isfunction(L, 2)) argument_error(L, 2, rec.call, "function");
  int callback = -2;
  if (has_callback) {
    lua_pushvalue(L, 2);
    callback = vx_luau::ref(L);
  }
  auto state = rec.state->borrow_mut();
  // The paths are copied here because the waiter below takes the originals by move. Without a
  // callback nothing waits and only the request is queued.
  state->requests.insert(state->requests.end(), paths.begin(), paths.end());
  if (has_callback) state->waiters.push_back({std::move(paths), callback});
  return 0;
}

}  // namespace

// Splits the queue by kind: with clip a, asset b and clip c queued, taking clips returns a and c
// and leaves b. Order and duplicates are kept.
std::vector<std::string> take_asset_requests(ScriptHost& host, std::uint8_t kind) {
  auto state = host.preload->borrow_mut();
  std::vector<std::string> taken;
  std::vector<std::pair<std::string, std::uint8_t>> others;
  for (auto& [path, k] : state->requests) {
    if (k == kind)
      taken.push_back(std::move(path));
    else
      others.emplace_back(std::move(path), k);
  }
  state->requests = std::move(others);
  return taken;
}

// Reads without consuming, and lists a path once even if several waiters name it, also when its
// outcome is already known.
std::vector<std::string> awaited_asset_paths(ScriptHost& host, std::uint8_t kind) {
  auto state = host.preload->borrow();
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  for (const auto& waiter : state->waiters)
    for (const auto& [path, k] : waiter.paths)
      if (k == kind && seen.insert(path).second) paths.push_back(path);
  return paths;
}

// `outcomes` replaces what was stored for this kind, so a path left out of it counts as pending
// again, unless a waiter also lists it under another kind.
void refresh_asset_status(ScriptHost& host, std::uint8_t kind, std::unordered_map<std::string, std::uint8_t> outcomes) {
  auto state = host.preload->borrow_mut();
  // The other loader's outcomes that a waiting call still needs stay.
  std::unordered_set<std::string> kept;
  for (const auto& waiter : state->waiters)
    for (const auto& [path, k] : waiter.paths)
      if (k != kind) kept.insert(path);
  // This runs before the new outcomes go in, or it would erase the ones not in `kept`.
  std::erase_if(state->outcomes, [&](const auto& entry) { return !kept.contains(entry.first); });
  for (auto& [path, outcome] : outcomes) state->outcomes[path] = outcome;
}

void deliver_preloads(ScriptHost& host) {
  // While the cell is borrowed elsewhere, delivery is put off to a later call and the waiters stay
  // queued.
  if (host.preload->borrowed()) return;
  // Callbacks are collected here and run after the borrow below has ended, because a callback may
  // call preload and borrow the cell again.
  std::vector<std::pair<std::vector<std::string>, int>> ready;
  {
    auto state = host.preload->borrow_mut();
    std::vector<PreloadWaiter> waiting;
    for (auto& waiter : state->waiters) {
      // An empty path list is complete at once, so its callback gets an empty table.
      const bool complete = std::all_of(waiter.paths.begin(), waiter.paths.end(),
                                        [&](const auto& p) { return state->outcomes.contains(p.first); });
      if (!complete) {
        waiting.push_back(std::move(waiter));
        continue;
      }
      std::vector<std::string> loaded;
      // Outcome 1 keeps a path out of the callback's list: with a at 0 and b at 1, the script
      // receives only a.
      for (auto& [path, kind] : waiter.paths)
        if (state->outcomes.at(path) != 1) loaded.push_back(std::move(path));
      ready.emplace_back(std::move(loaded), waiter.callback);
    }
    state->waiters = std::move(waiting);
  }
  for (const auto& [paths, ref] : ready) {
    call_back_script(
        host, ref,
        [&paths = paths](lua_State* L) {
          lua_createtable(L, static_cast<int>(paths.size()), 0);
          for (std::size_t i = 0; i < paths.size(); ++i) {
            lua_pushlstring(L, paths[i].data(), paths[i].size());
            lua_rawseti(L, -2, static_cast<int>(i + 1));
          }
          return 1;
        },
        "assets.preload callback");
  }
}

void drop_preload_requests(ScriptHost& host) {
  lua_State* L = host.state();
  auto state = host.preload->borrow_mut();
  // Clearing the vector would not free the callback references, so they are released first.
  for (const auto& waiter : state->waiters) vx_luau::unref(L, waiter.callback);
  state->waiters.clear();
  state->requests.clear();
}

void push_assets_preload(lua_State* L, const std::shared_ptr<Cell<PreloadState>>& state) {
  runtime::push_script_function(L, PreloadRecord{state, "assets.preload", "asset", false}, preload_fn);
}

void install_audio_preload(ScriptHost& host, const InstallOptions& options) {
  InstallStep step;
  step.names = {{"audio.preload", "function"}};
  step.run = [state = host.preload](lua_State* L) {
    lua_getglobal(L, "audio");
    // The `audio` table has to exist before this step runs, as the step only adds a field to it.
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      preload_raise(L, "the global `audio` is not a table");
    }
    runtime::push_script_function(L, PreloadRecord{state, "audio.preload", "clip", true}, preload_fn);
    lua_setfield(L, -2, "preload");
    lua_pop(L, 1);
  };
  run_reported_group(host, options, "[lua] failed to install audio.preload: ", std::span(&step, 1));
}

}  // namespace vexmora_script
