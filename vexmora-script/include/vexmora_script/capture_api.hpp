#pragma once
// Pictures scripts take through a camera: `camera.capture` answers with PNG
// or JPEG bytes, `camera.captureTexture` with a script texture's name. The
// calls only check their arguments and queue a request; the host renders,
// reads back and encodes after the frame and hands each outcome back here,
// and the per-frame pass calls the callback on a later frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <vexmora_core/result.hpp>

#include "vexmora_script/texture_api.hpp"

struct lua_State;

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

inline constexpr std::uint32_t kCaptureMaxSize = 4096;
inline constexpr std::uint32_t kCaptureMaxWaiting = 4;
inline constexpr std::uint8_t kCaptureDefaultQuality = 90;

/// The camera to capture through: the active one (monostate), a camera's
/// name, or a node's entity index.
using CaptureTarget = std::variant<std::monostate, std::string, std::uint32_t>;

enum class CaptureFormat : std::uint8_t { png = 0, jpeg = 1, texture = 2 };

struct CaptureRequest {
  /// "img:" and the texture id for a texture capture; none for bytes.
  std::optional<std::string> texture_name;
  CaptureTarget target;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// The request id of a byte capture, the texture id of a texture capture.
  std::uint64_t id = 0;
  CaptureFormat format = CaptureFormat::png;
  std::uint8_t quality = kCaptureDefaultQuality;  // JPEG only
  bool ui = false;
  bool draws = false;
  bool operator==(const CaptureRequest&) const = default;
};

struct CaptureState {
  /// Requests the host has not taken yet.
  std::vector<CaptureRequest> pending;
  /// Finished byte captures: (request id, encoded bytes or error text).
  std::vector<std::pair<std::uint64_t, vexmora_core::Result<std::string>>> results;
  /// Texture ids of texture captures not finished yet.
  std::vector<std::uint64_t> texture_ids;
  /// Request id -> registry reference of the callback.
  std::unordered_map<std::uint64_t, int> callbacks;
  std::uint64_t last_id = 0;
  /// Captures queued and not yet answered by the host.
  std::uint32_t waiting = 0;
  bool no_renderer = false;
};

/// The options a capture call accepts, by call name.
enum class CaptureCall : std::uint8_t { bytes, texture };

/// The first key of the options table at `table` that the call does not
/// read, as the call's error; none when every key is read.
std::optional<std::string> check_capture_options(lua_State* L, int table, CaptureCall call);

/// Option `key` ("w" or "h") in whole pixels, or the error text.
vexmora_core::Result<std::uint32_t> capture_size_arg(lua_State* L, int table, CaptureCall call, std::string_view key);

/// The format and JPEG quality of a `camera.capture` options table.
vexmora_core::Result<std::pair<CaptureFormat, std::uint8_t>> check_capture_call(lua_State* L, int table);

/// The host's side: takes the requests queued since it last looked.
std::vector<CaptureRequest> take_capture_requests(ScriptHost& host);

/// Records how byte capture `id` ended; one fewer capture waits.
void complete_capture(ScriptHost& host, std::uint64_t id, vexmora_core::Result<std::string> outcome);

/// Records how texture capture `id` ended and hands the picture (or the
/// error) to the texture registry, whether or not the id was still listed.
void complete_capture_texture(ScriptHost& host, std::uint64_t id, vexmora_core::Result<CapturedPicture> picture);

/// The capture answers of one frame, in completion order.
void deliver_capture_results(ScriptHost& host);

/// Forgets every pending capture with its callback (late outcomes find
/// nobody).
void drop_capture_requests(ScriptHost& host);

/// Adds `capture` and `captureTexture` to the global `camera` table.
void install_capture_functions(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
