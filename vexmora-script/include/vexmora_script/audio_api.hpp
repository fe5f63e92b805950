#pragma once
// Sound from scripts: `audio.play` and the sound handle it returns,
// `audio.stopAll`, mixer track handles (`audio.track`) and a node's own
// audio source (`node:sound()`). Scripts never reach the audio engine: every
// call appends an audio command for the shell to carry out after the frame's
// scripts, and the handles' readers answer from the play states the shell
// mirrors back before them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_scene/audio_source.hpp"

struct lua_State;

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// Where a played sound sits: nowhere (flat), at a point, or on a node.
struct SoundPlacement {
  enum class Kind : std::uint8_t { None, Point, Follow };
  Kind kind = Kind::None;
  double x = 0.0, y = 0.0, z = 0.0;
  std::uint32_t node = 0;
  bool operator==(const SoundPlacement&) const = default;
};

/// One audio command, its kind first. `id` is the sound id of the sound
/// kinds and the node's entity index of the source kinds; `text` is the
/// clip path, parameter name or track name the kind takes.
struct AudioRequest {
  enum class Kind : std::uint8_t {
    Play, Stop, SetPaused, SetParam, SetTrack, SetSend, SetPosition, Seek, StopAll,
    SourcePlay, SourceStop, SourcePause, SourceSetClip, SourceSeek,
    TrackVolume, TrackPan, TrackMuted, TrackSoloed,
  };
  Kind kind = Kind::Play;
  std::uint32_t id = 0;
  std::string text;
  /// The parameter value, seconds, decibels or pan of the kinds that take one.
  double value = 0.0;
  /// The send level (0 to 4).
  float level = 0.0f;
  /// Paused, muted or soloed.
  bool flag = false;
  /// The placement of `Play`; the point of `SetPosition`.
  SoundPlacement placement;
  vexmora_audio::source::PlayParams params;
  /// `Play`: the node (entity index) whose script started the sound, if a
  /// script's code did; the sound stops when that node's layer goes.
  std::optional<std::uint32_t> owner;
  bool operator==(const AudioRequest&) const = default;
};

struct SoundStatus {
  double position = 0.0;
  bool playing = false;
  bool paused = false;
  bool loading = false;
  bool operator==(const SoundStatus&) const = default;
};

/// The play states the shell reports: sounds by sound id, node sources by
/// entity index.
struct AudioStatus {
  std::unordered_map<std::uint32_t, SoundStatus> sounds;
  std::unordered_map<std::uint32_t, SoundStatus> sources;
};

struct AudioCells {
  std::vector<AudioRequest> requests;
  AudioStatus status;
  /// The last sound id handed out; the first sound of a host is 1.
  std::uint32_t last_sound = 0;
  /// The node on whose behalf script code runs now (see `acting_node`).
  std::function<std::optional<std::uint32_t>()> acting;
};

/// The audio table with `play`, `stopAll` and `track`, the three handle
/// metatables and `node:sound`, then `audio.preload`.
void install_audio_api(ScriptHost& host, const InstallOptions& options);

/// The shell's side: the commands queued since the last call, in order.
std::vector<AudioRequest> take_audio_requests(ScriptHost& host);
/// The play states the handles read until the next report.
void set_audio_status(ScriptHost& host, AudioStatus status);

/// A spatial mode word ("spatial", "3d", "distance", "flat", "2d") or a
/// falloff word ("inverse", "linear", "exponential", "exp"), ASCII case
/// ignored; else the error naming `call`, the option, the word and the
/// accepted words.
vexmora_core::Result<vexmora_audio::source::SpatialMode> parse_spatial_mode_option(std::string_view call,
                                                                                   std::string_view word);
vexmora_core::Result<vexmora_audio::source::Falloff> parse_falloff_option(std::string_view call,
                                                                          std::string_view word);

/// `sends` of an options table: (track, level) pairs, each level clamped to
/// 0..4, sorted by track name byte by byte; or the error text of `call`.
vexmora_core::Result<std::vector<std::pair<std::string, float>>> parse_audio_sends(lua_State* L, int index,
                                                                                  std::string_view call);

}  // namespace vexmora_script
