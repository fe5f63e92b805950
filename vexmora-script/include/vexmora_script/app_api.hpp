#pragma once
// The player's settings as scripts see them: the `app` table's snapshot of
// the presentation settings and the requests its setters leave for the
// shell, the `access` table's accessibility settings, the caption queue, and
// the `perf` table over the frame profiler.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vexmora_core::profile {
class ProfilerCell;
}

namespace vexmora_script {

template <class T>
class Cell;

/// Vertical sync: 0 On, 1 Adaptive, 2 Off.
enum class VsyncMode : std::uint8_t { On = 0, Adaptive = 1, Off = 2 };

/// "On", "Adaptive" or "Off"; "On" for a value outside the three.
std::string_view vsync_name(std::uint8_t mode);

/// Trims white space and lowercases ASCII letters, then "on", "adaptive" or
/// "off"; none for anything else.
std::optional<VsyncMode> parse_vsync_word(std::string_view word);

/// What the `app` getters answer: the play step replaces it every frame with
/// the settings in force, and each setter writes its new value at once.
struct AppState {
  std::string title;
  std::string version;
  std::optional<float> refresh_rate;  ///< hertz; none when the window cannot tell
  std::uint32_t retro_height = 0;
  float render_scale = 0.0f;
  float render_sharpness = 0.0f;
  float frame_cap = 0.0f;  ///< frames a second, 0 for none
  bool retro = false;
  bool retro_integer_scale = false;
  bool fullscreen = false;
  bool dynamic_resolution = false;
  bool touch = false;
  std::uint8_t vsync = 0;  ///< a `VsyncMode`
  bool operator==(const AppState&) const = default;
};

/// Dynamic-resolution request modes.
inline constexpr std::int32_t kDynResNone = -1;
inline constexpr std::int32_t kDynResEngineTarget = 0;
inline constexpr std::int32_t kDynResOwnTarget = 1;
inline constexpr std::int32_t kDynResOff = 2;

/// What scripts asked of the shell since it last took the record; a later
/// call overwrites an earlier one of the same kind.
struct AppRequests {
  std::optional<std::uint32_t> retro_height;
  std::optional<float> render_scale;
  std::optional<float> render_sharpness;
  std::optional<float> frame_cap;
  std::int32_t dynamic_mode = kDynResNone;
  float dynamic_target_ms = 0.0f;
  float dynamic_min = 0.0f;
  float dynamic_max = 0.0f;
  bool quit = false;
  std::optional<bool> retro;
  std::optional<bool> retro_integer_scale;
  std::optional<bool> fullscreen;
  std::optional<VsyncMode> vsync;
  bool operator==(const AppRequests&) const = default;
};

/// Colour-vision filters, in menu order.
inline constexpr std::uint8_t kColorFilterCount = 4;
std::string_view color_filter_name(std::uint8_t filter);

/// The player's accessibility choices; games persist them themselves.
struct AccessSettings {
  float text_scale = 1.0f;       ///< UI text sizes, 0.5 to 3
  float filter_strength = 1.0f;  ///< 0 to 1
  std::uint8_t color_filter = 0;  ///< none, protanopia, deuteranopia, tritanopia
  bool reduced_motion = false;
  bool captions = false;
  bool operator==(const AccessSettings&) const = default;
};

/// One queued caption: its text and how long it stays up.
struct CaptionLine {
  std::string text;
  double seconds = 0.0;
  bool operator==(const CaptionLine&) const = default;
};

/// How long a caption stays up when the script names no time: 1.2 s plus
/// 0.055 s per character (Unicode scalar values), at most 8 s.
double caption_seconds(std::string_view text);

/// Where `perf` finds the profiler: the host points it at the frame's.
using ProfilerSlot = std::shared_ptr<vexmora_core::profile::ProfilerCell>;

/// Sets the global `app` with its 25 functions (not `dataPath`). The state's
/// error text when a table, a function or the global cannot be made.
void install_app_table(lua_State* L, std::shared_ptr<Cell<AppState>> state,
                       std::shared_ptr<Cell<AppRequests>> requests);

/// Sets the global `access` with its ten functions, then the global
/// `caption`. Raises the state's error on failure.
void install_access_table(lua_State* L, std::shared_ptr<Cell<AccessSettings>> settings,
                          std::shared_ptr<Cell<std::vector<CaptionLine>>> captions);

/// Pushes the `perf` table: rows reading the profiler the slot points at,
/// and `buckets`, which hands out one list made here.
void push_perf_table(lua_State* L, std::shared_ptr<Cell<ProfilerSlot>> profiler);

}  // namespace vexmora_script
