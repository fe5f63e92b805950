#pragma once
// Voice rendering: every playing sound becomes stereo samples with its
// distance gain, pan, pitch and low-pass, added into its bus and its send
// buses, and the bus mixer turns the buses into the output. Runs on the audio
// thread; rendering allocates nothing (room for 256 voices is reserved, and
// the finished list has room for as many handles).
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vexmora_audio/clip.hpp"
#include "vexmora_audio/mixer.hpp"
#include "vexmora_audio/stream.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_scene/audio_source.hpp"

namespace vexmora_audio {

using source::PlayParams;

inline constexpr std::size_t kMaxVoices = 256;
/// Voices whose filters hold still are filtered this many at a time.
inline constexpr std::size_t kVoiceBatch = 4;

struct Listener {
  vexmora_core::math::DVec3 position{0.0, 0.0, 0.0};
  vexmora_core::math::DVec3 forward{0.0, 0.0, -1.0};
  vexmora_core::math::DVec3 right{1.0, 0.0, 0.0};
};

/// A send of a voice resolved to a bus; the level glides from `current` to
/// `target` over one block.
struct ResolvedSend {
  std::string track;
  std::size_t bus = 0;
  float current = 0.0f;
  float target = 0.0f;
};

/// A voice's distance gain and pan.
struct GainPan {
  float gain;
  float pan;
};

struct ClipSource {
  std::shared_ptr<const DecodedClip> clip;
};
struct StreamSource {
  std::shared_ptr<SampleRing> ring;
  float previous = 0.0f;
  float current = 0.0f;
};
using VoiceSource = std::variant<ClipSource, StreamSource>;

struct PlayingVoice {
  PlayParams params;
  std::vector<ResolvedSend> sends;
  std::uint64_t handle = 0;
  VoiceSource source;
  /// Playhead in source frames.
  double position = 0.0;
  std::size_t bus = 0;
  vexmora_core::math::DVec3 emitter{0.0, 0.0, 0.0};
  bool positioned = false;
  /// Low-pass stages 1 and 2 of the left channel, then of the right.
  float lp_state[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float lp_current = 1.0f;
  float lp_target = 1.0f;
  float gain_left = 0.0f;
  float gain_right = 0.0f;
  /// The pan law (cos θ × √2, sin θ × √2) last computed, and for which pan:
  /// a voice whose pan holds still skips the trigonometry.
  float law_pan = std::numeric_limits<float>::quiet_NaN();
  float law_left = 0.0f;
  float law_right = 0.0f;
  /// The distance gain and pan last computed, and what they came from: the
  /// emitter, the parameters they read and the listener's `listener_epoch`.
  /// A voice whose inputs hold still bit for bit skips the distance law.
  struct SpatialInputs {
    vexmora_core::math::DVec3 emitter{0.0, 0.0, 0.0};
    float pan = 0.0f, min_distance = 0.0f, max_distance = 0.0f;
    source::Falloff falloff{};
    source::SpatialMode mode{};
    bool positioned = false;
    std::uint64_t listener_epoch = 0;
  };
  SpatialInputs spatial_inputs;
  GainPan spatial{0.0f, 0.0f};
  bool spatial_known = false;
  bool paused = false;
  bool stopping = false;
  bool finished = false;
};

struct RenderState {
  RenderState(float sample_rate, std::size_t block);

  Mixer mixer;
  std::vector<PlayingVoice> voices;
  std::vector<std::uint64_t> finished;
  /// Rendered blocks of up to kVoiceBatch voices, `block` samples each.
  std::vector<float> scratch_left, scratch_right;
  std::size_t block;
  Listener listener;
  float sample_rate;
  /// One-pole coefficient of the 4 ms voice gain glide.
  float voice_smoothing;
  /// voice_smoothing^(i + 1) for i below `block`: the glide in closed form.
  std::vector<float> glide_powers;
  /// Whole voice blocks rendered in one pass with AVX2 and FMA; set at
  /// construction where the processor has them. Clearing it (and the
  /// mixer's) keeps the SSE2 loops, which every x86-64 processor runs.
  bool wide_vectors;
  /// The listener as the last block saw it, and a count that moves on each
  /// time a block finds it changed: voices compare the count alone.
  Listener seen_listener;
  std::uint64_t listener_epoch = 1;
};

/// The low-pass coefficient of a cutoff at the given rate: 1 (no filter)
/// unless 0 < cutoff < 0.45 × rate.
float lowpass_coefficient(float cutoff, float sample_rate);

/// The sends resolved to the mixer's buses: sends naming no bus are left
/// out, targets are held in [0, 4] (a level that is not a number sends
/// nothing), and a send already in `previous` keeps its current level.
std::vector<ResolvedSend> resolve_sends(const Mixer& mixer, const std::vector<source::AuxSend>& sends,
                                        const std::vector<ResolvedSend>& previous);

/// A voice ready to join the table: bus and sends resolved, low-pass set,
/// gains at 0 so it fades in.
PlayingVoice make_voice(const RenderState& state, std::uint64_t handle, VoiceSource source, PlayParams params,
                        std::optional<vexmora_core::math::DVec3> emitter);

/// Resolves every voice's bus and sends again by name (after a rebuild).
void reroute_voices(RenderState& state);

/// The distance gain and pan of a voice for the state's listener.
GainPan voice_gain_pan(const PlayingVoice& voice, const Listener& listener);

/// Renders min(left, right length) samples into both outputs, then removes
/// the finished voices (their handles go to `finished` in table order).
void mix_voices(RenderState& state, std::span<float> left, std::span<float> right);

}  // namespace vexmora_audio
