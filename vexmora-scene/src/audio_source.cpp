/*
 * Turns option words into enum values and lays a voice's options over existing play parameters.
 * `apply` overwrites only what the options set, passes words through the parsers and hands each
 * send to `set_send`, which keeps the send list free of repeated names.
 */
#include "vexmora_scene/audio_source.hpp"

#include <algorithm>
#include <cmath>

#include "vexmora_core/text.hpp"

namespace vexmora_audio::source {

namespace {

// Only 'A'..'Z' fold; the word must match whole.
bool word_is(std::string_view word, std::string_view lower) {
  // Besides rejecting prefixes, the length test keeps `lower[i]` in range below. `lower` must
  // already be lower case, since only `word` is folded.
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (vexmora_core::text::ascii_lower(word[i]) != lower[i]) return false;
  return true;
}

}  // namespace

// An unknown word gives nullopt rather than a default, so the caller decides what to keep; "3D"
// and "Spatial" both give Spatial.
std::optional<SpatialMode> parse_audio_mode(std::string_view word) {
  if (word_is(word, "spatial") || word_is(word, "3d")) return SpatialMode::Spatial;
  if (word_is(word, "distance")) return SpatialMode::Distance;
  if (word_is(word, "flat") || word_is(word, "2d")) return SpatialMode::Flat;
  return std::nullopt;
}

std::optional<Falloff> parse_falloff(std::string_view word) {
  if (word_is(word, "inverse")) return Falloff::Inverse;
  if (word_is(word, "linear")) return Falloff::Linear;
  if (word_is(word, "exponential") || word_is(word, "exp")) return Falloff::Exponential;
  return std::nullopt;
}

std::optional<EndBehavior> parse_end_action(std::string_view word) {
  if (word_is(word, "stop")) return EndBehavior::Stop;
  if (word_is(word, "destroy")) return EndBehavior::Destroy;
  if (word_is(word, "loop")) return EndBehavior::Loop;
  return std::nullopt;
}

void PlayParams::set_send(std::string_view name, float level) {
  // Removing first leaves at most one send per name. A level of 6 is then stored as 4, while 0 or
  // less just drops the send.
  std::erase_if(sends, [&](const AuxSend& s) { return s.track == name; });
  // NaN fails the comparison and only removes.
  if (level > 0.0f) sends.push_back(AuxSend{std::string(name), std::min(level, 4.0f)});
}

// An unset option or an unknown mode or falloff word leaves the current value standing.
void PlayParams::apply(const VoiceOptions& options) {
  if (options.mode)
    if (auto m = parse_audio_mode(*options.mode)) mode = *m;
  if (options.falloff)
    if (auto f = parse_falloff(*options.falloff)) falloff = *f;
  if (options.min_distance) min_distance = *options.min_distance;
  if (options.max_distance) max_distance = *options.max_distance;
  if (options.volume) volume = *options.volume;
  if (options.track) track = *options.track;
  // Sends merge: buses not named in the options keep their level.
  for (const auto& [bus, level] : options.sends) set_send(bus, level);
  // `std::max` with a not-a-number first argument returns it, hence the separate test.
  if (options.lowpass) lowpass = std::isnan(*options.lowpass) ? 0.0f : std::max(*options.lowpass, 0.0f);
}

}  // namespace vexmora_audio::source

// The one copy of the readers and writers of the records declared in audio_source.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_audio::source::AuxSend);
VX_RON_INSTANTIATE_RECORD(vexmora_audio::source::PlayParams);
VX_RON_INSTANTIATE_RECORD(vexmora_audio::source::AudioSource);
