#pragma once
// Textures that scripts make: from image bytes they hold, from a download or
// from a camera capture. Each is known to the engine as "img:" and a number;
// the registry hands out the numbers, keeps the waiting callbacks, queues
// the work the shell does (decoding, uploading, freeing) and carries the
// answers back to the per-frame pass, which calls the callbacks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <vexmora_core/result.hpp>

struct lua_State;

namespace vexmora_script {

template <class T>
class Cell;
class ScriptHost;
struct HttpOptions;
struct HttpState;
struct ConsoleLine;
struct InstallOptions;

/// Encoded image bytes a script may hand over, per texture.
inline constexpr std::size_t kScriptImageByteLimit = 8388608;

inline constexpr std::string_view kNoTexturesText =
    "this host draws nothing (a dedicated server, or vexmora run), so it makes no textures";

/// Encoded bytes (PNG, JPEG or WebP) for the texture-decode worker.
struct TextureDecodeRequest {
  std::string key;  // "img:" and the id
  std::string bytes;
  std::uint64_t id = 0;
};

/// A picture already in pixels (a camera capture), waiting to be uploaded.
struct CapturedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top first
};

struct TextureUpload {
  std::string key;
  CapturedPicture picture;
  std::uint64_t id = 0;
};

/// How a texture request ended: ready with its key, or failed with a message.
struct TextureReply {
  std::uint64_t id = 0;
  std::uint8_t outcome = 0;  // 0 ready, 1 failed
  std::string text;          // the key when ready, the message when failed
  bool operator==(const TextureReply&) const = default;
};

/// A URL being fetched (by request id), or the key made from it. A fetch
/// remembers the web requests' epoch it started in and whether its reply
/// came: one whose epoch has passed unanswered was cancelled.
struct UrlInFlight {
  std::uint64_t id = 0;
  std::uint64_t epoch = 0;
  bool answered = false;
};
struct UrlReady {
  std::string key;
};

struct ScriptTextureRegistry {
  std::vector<TextureDecodeRequest> decode_requests;
  std::vector<TextureUpload> uploads;
  std::vector<TextureReply> replies;
  /// Keys whose GPU textures the renderer is to free.
  std::vector<std::string> releases;
  /// Request id -> registry references of the callbacks waiting for it.
  std::unordered_map<std::uint64_t, std::vector<int>> pending;
  std::unordered_map<std::string, std::variant<UrlInFlight, UrlReady>> url_cache;
  std::unordered_map<std::uint64_t, std::string> fetches;
  /// Keys made and not yet released.
  std::unordered_set<std::string> live_keys;
  /// Keys that something in the scene names (a material, a sprite, a UI
  /// element): a finished texture nobody waits for is kept while named.
  std::unordered_set<std::string> used_keys;
  std::uint64_t next_id = 1;
  bool has_renderer = true;
};

/// "img:" followed by the id in decimal.
std::string texture_key(std::uint64_t id);

/// A new request id (ids count up from 1 and are never reused) with
/// `callback` (a registry reference, owned by the registry) waiting for it.
std::uint64_t alloc_texture_handle(ScriptTextureRegistry& reg, int callback);

/// Queues encoded bytes to decode into the texture of request `id`.
void queue_image_decode(ScriptTextureRegistry& reg, std::uint64_t id, std::string bytes);

/// Posts how request `id` ended: a failure forgets the URL it fetched (the
/// next request fetches again); a ready key becomes live and, for a fetch,
/// the URL's cached answer.
void post_texture_reply(ScriptTextureRegistry& reg, std::uint64_t id, vexmora_core::Result<std::string> outcome);

/// Gives up a live key (queued for the renderer to free) and every URL that
/// made it; false, and nothing changes, for a key that is not live.
bool release_script_texture(ScriptTextureRegistry& reg, std::string_view key);

/// Starts (or joins) the download of `url` into a texture for the callback
/// at `callback_index`. A running download of the URL gains the callback; a
/// URL already made into a texture answers with its key. On a refusal of the
/// request nothing stays registered and the refusal is returned.
vexmora_core::Status request_url_texture(lua_State* L, const std::shared_ptr<Cell<ScriptTextureRegistry>>& reg,
                                         Cell<HttpState>& http, Cell<std::vector<ConsoleLine>>& console,
                                         bool in_fixed_update, const std::string& url, const HttpOptions& options,
                                         int callback_index);

/// The shell's side: takes the queued decodes, uploads and releases.
std::vector<TextureDecodeRequest> take_texture_decodes(ScriptHost& host);
std::vector<TextureUpload> take_texture_uploads(ScriptHost& host);
std::vector<std::string> take_texture_releases(ScriptHost& host);

/// Tells the capture and texture calls whether this host draws; one that
/// does not answers every capture and texture with an error.
void set_host_draws(ScriptHost& host, bool draws);

/// The texture answers of one frame: each waiting callback gets (key) or
/// (nil, message); a finished texture that nobody waits for and nothing
/// names is released. A failing callback is one Console error.
void deliver_texture_replies(ScriptHost& host);

/// Forgets every waiting callback and every download in flight (their
/// answers, when they come, find nobody).
void drop_texture_requests(ScriptHost& host);

/// Adds `textureFromBytes`, `textureFromUrl` and `release` to `assets`.
void install_texture_functions(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
