#pragma once
// The sound emitter of a scene node (`AudioSource`): the clip, how it plays
// (`PlayParams` with its `AuxSend` list) and whether it starts by itself. The
// record is the audio module's component type; it is declared here, beside
// the node document that reads it, so that the audio module can use it
// without depending on the documents the other way round.
//
// Reading stores every number as written (a negative volume, a send level
// above 4); the audio engine applies the working ranges.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "vexmora_core/component.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_audio::source {

namespace ron = vx_ron;

/// How distance and direction shape the sound.
enum class SpatialMode : std::uint8_t { Spatial = 0, Distance = 1, Flat = 2 };
constexpr auto ron_enum(ron::Tag<SpatialMode>) { return ron::enumeration("SpatialMode", "Spatial", "Distance", "Flat"); }

/// The gain curve between `min_distance` and `max_distance`.
enum class Falloff : std::uint8_t { Inverse = 0, Linear = 1, Exponential = 2 };
constexpr auto ron_enum(ron::Tag<Falloff>) { return ron::enumeration("Falloff", "Inverse", "Linear", "Exponential"); }

/// What happens when the clip runs out.
enum class EndBehavior : std::uint8_t { Stop = 0, Destroy = 1, Loop = 2 };
constexpr auto ron_enum(ron::Tag<EndBehavior>) { return ron::enumeration("EndBehavior", "Stop", "Destroy", "Loop"); }

/// A further send of a sound into a mixer track. Both keys are required.
struct AuxSend {
  std::string track;
  float level = 0.0f;
  bool operator==(const AuxSend&) const = default;
};
constexpr auto ron_record(ron::Tag<AuxSend>) {
  using R = AuxSend;
  return ron::record<R>("AuxSend", ron::field<&R::track>("track", ron::required),
                        ron::field<&R::level>("level", ron::required));
}

/// The options a script gives a remote talker's voice; each present option
/// replaces its field of the talker's `PlayParams` (`PlayParams::apply`).
struct VoiceOptions {
  /// (bus name, level) pairs, applied in order through `PlayParams::set_send`.
  std::vector<std::pair<std::string, float>> sends;
  std::optional<std::string> mode;
  std::optional<std::string> falloff;
  std::optional<std::string> track;
  std::optional<float> min_distance;
  std::optional<float> max_distance;
  std::optional<float> volume;
  std::optional<float> lowpass;
  bool operator==(const VoiceOptions&) const = default;
};

/// How a sound plays; what the audio engine receives for every sound it starts.
struct PlayParams {
  float volume = 1.0f;
  float pitch = 1.0f;
  float pan = 0.0f;
  SpatialMode mode = SpatialMode::Spatial;
  Falloff falloff = Falloff::Inverse;
  float min_distance = 2.0f;
  float max_distance = 50.0f;
  /// The mixer track the sound plays into; empty means the master.
  std::string track;
  EndBehavior end = EndBehavior::Stop;
  std::vector<AuxSend> sends;
  /// Low-pass cutoff in hertz; 0 or less means no filter.
  float lowpass = 0.0f;
  bool operator==(const PlayParams&) const = default;

  /// Removes every send to `track`, then appends one at min(level, 4) when
  /// level > 0 (a level that is not a number only removes).
  void set_send(std::string_view track, float level);
  /// Copies each present option onto the parameters (see `VoiceOptions`).
  void apply(const VoiceOptions& options);
};
constexpr auto ron_record(ron::Tag<PlayParams>) {
  using R = PlayParams;
  return ron::record<R>("PlayParams", ron::field<&R::volume>("volume"), ron::field<&R::pitch>("pitch"),
                        ron::field<&R::pan>("pan"), ron::field<&R::mode>("mode"), ron::field<&R::falloff>("falloff"),
                        ron::field<&R::min_distance>("min_distance"), ron::field<&R::max_distance>("max_distance"),
                        ron::field<&R::track>("track"), ron::field<&R::end>("end"),
                        ron::field<&R::sends>("sends", ron::omit_default),
                        ron::field<&R::lowpass>("lowpass", ron::omit_default));
}

/// A node's sound emitter; also its audio component.
struct AudioSource {
  static constexpr std::string_view component_type_name = "vexmora_audio::source::AudioSource";
  /// Asset reference of the clip; an empty clip plays nothing.
  std::string clip;
  PlayParams params;
  bool play_on_start = true;
  bool operator==(const AudioSource&) const = default;
};
constexpr auto ron_record(ron::Tag<AudioSource>) {
  using R = AudioSource;
  return ron::record<R>("AudioSource", ron::field<&R::clip>("clip"), ron::field<&R::params>("params"),
                        ron::field<&R::play_on_start>("play_on_start"));
}

/// Word parsers of the three options: ASCII letters fold to lower case, the
/// word is compared whole; any other word gives none.
std::optional<SpatialMode> parse_audio_mode(std::string_view word);
std::optional<Falloff> parse_falloff(std::string_view word);
std::optional<EndBehavior> parse_end_action(std::string_view word);

}  // namespace vexmora_audio::source

// Each record above is read and written by one copy of its reader and
// writer, built in audio_source.cpp.
VX_RON_EXTERN_RECORD(vexmora_audio::source::AuxSend);
VX_RON_EXTERN_RECORD(vexmora_audio::source::PlayParams);
VX_RON_EXTERN_RECORD(vexmora_audio::source::AudioSource);
