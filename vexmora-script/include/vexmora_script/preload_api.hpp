#pragma once
// Loading ahead of use: `assets.preload` and `audio.preload` queue paths for
// the host's loaders and may ask to be called back, on a later frame, with
// the paths that loaded.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct lua_State;

namespace vexmora_script {

template <class T>
class Cell;
class ScriptHost;
struct InstallOptions;

/// The loader a path goes to: models and textures, or audio clips.
inline constexpr std::uint8_t kPreloadAsset = 0;
inline constexpr std::uint8_t kPreloadClip = 1;

/// One preload call that waits for its paths: (path, loader kind) in the
/// order given, and the callback's registry reference.
struct PreloadWaiter {
  std::vector<std::pair<std::string, std::uint8_t>> paths;
  int callback = -2;
};

struct PreloadState {
  /// Paths no loader has taken yet, in request order.
  std::vector<std::pair<std::string, std::uint8_t>> requests;
  std::vector<PreloadWaiter> waiters;
  /// Path -> the loader's outcome; 1 means it did not load.
  std::unordered_map<std::string, std::uint8_t> outcomes;
};

/// A loader's side: removes and returns the queued paths of one kind, in
/// order; the other kind's stay queued.
std::vector<std::string> take_asset_requests(ScriptHost& host, std::uint8_t kind);

/// The paths of one kind that waiting calls still need, each once, in the
/// order the calls made them.
std::vector<std::string> awaited_asset_paths(ScriptHost& host, std::uint8_t kind);

/// A loader reports its outcomes: the outcomes of the other kind that a
/// waiting call still needs are kept, every other old outcome goes, and the
/// given ones are written over.
void refresh_asset_status(ScriptHost& host, std::uint8_t kind, std::unordered_map<std::string, std::uint8_t> outcomes);

/// Calls back every preload whose paths all have an outcome, with the paths
/// that loaded, in request order; the others keep waiting.
void deliver_preloads(ScriptHost& host);

/// Forgets every waiting call with its callback, and every queued path.
void drop_preload_requests(ScriptHost& host);

/// `assets.preload`, for the `assets` table the file functions build.
void push_assets_preload(lua_State* L, const std::shared_ptr<Cell<PreloadState>>& state);

/// `audio.preload`, set on the `audio` table the audio API made.
void install_audio_preload(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
