#pragma once
// The mixer description (`MixerDesc`) that `project.ron` carries in its
// `mixer` field: a master track and further tracks, each with a chain of
// effects. The audio engine builds its buses from it and switches on the
// effect variant index, so the order of `EffectDesc` is fixed. Every record is
// written with all its fields; numbers are stored and written as read.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexmora_scene/keys.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

enum class EqBandKind : std::uint8_t { LowShelf = 0, Peak = 1, HighShelf = 2, LowPass = 3, HighPass = 4, Notch = 5 };
constexpr auto ron_enum(ron::Tag<EqBandKind>) {
  return ron::enumeration("EqBandKind", "LowShelf", "Peak", "HighShelf", "LowPass", "HighPass", "Notch");
}

/// One band of a parametric equaliser. Every field is required.
struct EqBand {
  EqBandKind kind = EqBandKind::Peak;
  float freq_hz = 0.0f;
  float gain_db = 0.0f;
  float q = 0.0f;
  bool enabled = false;
  bool operator==(const EqBand&) const = default;
};
constexpr auto ron_record(ron::Tag<EqBand>) {
  using R = EqBand;
  constexpr auto kReq = ron::required;
  return ron::record<R>("EqBand", keys::kEqBand, ron::field<&R::kind>(kReq), ron::field<&R::freq_hz>(kReq),
                        ron::field<&R::gain_db>(kReq), ron::field<&R::q>(kReq),
                        ron::field<&R::enabled>(kReq));
}

// The parameter sets of the effects; every parameter is required.
namespace effect {

struct ParametricEq {
  std::vector<EqBand> bands;
  bool operator==(const ParametricEq&) const = default;
};
struct Delay {
  float time_ms = 0.0f, feedback = 0.0f, mix = 0.0f;
  bool ping_pong = false;
  float damping = 0.0f;
  bool operator==(const Delay&) const = default;
};
struct Reverb {
  float room_size = 0.0f, damping = 0.0f, width = 0.0f, mix = 0.0f, pre_delay_ms = 0.0f;
  bool operator==(const Reverb&) const = default;
};
struct Chorus {
  float rate_hz = 0.0f, depth_ms = 0.0f, mix = 0.0f;
  bool operator==(const Chorus&) const = default;
};
struct Flanger {
  float rate_hz = 0.0f, depth_ms = 0.0f, feedback = 0.0f, mix = 0.0f;
  bool operator==(const Flanger&) const = default;
};
struct Phaser {
  float rate_hz = 0.0f;
  std::uint32_t stages = 0;
  float center_hz = 0.0f, depth = 0.0f, feedback = 0.0f, mix = 0.0f;
  bool operator==(const Phaser&) const = default;
};
struct PitchShift {
  float semitones = 0.0f, window_ms = 0.0f, mix = 0.0f;
  bool operator==(const PitchShift&) const = default;
};
struct Compressor {
  float threshold_db = 0.0f, ratio = 0.0f, attack_ms = 0.0f, release_ms = 0.0f, makeup_db = 0.0f;
  bool operator==(const Compressor&) const = default;
};
struct Limiter {
  float ceiling_db = 0.0f, release_ms = 0.0f;
  bool operator==(const Limiter&) const = default;
};
struct Distortion {
  float drive = 0.0f, tone = 0.0f, mix = 0.0f;
  bool operator==(const Distortion&) const = default;
};
struct Utility {
  float gain_db = 0.0f, width = 0.0f;
  bool operator==(const Utility&) const = default;
};

constexpr auto ron_record(ron::Tag<ParametricEq>) {
  using R = ParametricEq;
  return ron::record<R>("ParametricEq", keys::EffectDesc::kParametricEq,
                        ron::field<&R::bands>(ron::required));
}
constexpr auto ron_record(ron::Tag<Delay>) {
  using R = Delay;
  constexpr auto kReq = ron::required;
  return ron::record<R>("Delay", keys::EffectDesc::kDelay, ron::field<&R::time_ms>(kReq),
                        ron::field<&R::feedback>(kReq), ron::field<&R::mix>(kReq),
                        ron::field<&R::ping_pong>(kReq), ron::field<&R::damping>(kReq));
}
constexpr auto ron_record(ron::Tag<Reverb>) {
  using R = Reverb;
  constexpr auto kReq = ron::required;
  return ron::record<R>("Reverb", keys::EffectDesc::kReverb, ron::field<&R::room_size>(kReq),
                        ron::field<&R::damping>(kReq), ron::field<&R::width>(kReq), ron::field<&R::mix>(kReq),
                        ron::field<&R::pre_delay_ms>(kReq));
}
constexpr auto ron_record(ron::Tag<Chorus>) {
  using R = Chorus;
  constexpr auto kReq = ron::required;
  return ron::record<R>("Chorus", keys::EffectDesc::kChorus, ron::field<&R::rate_hz>(kReq),
                        ron::field<&R::depth_ms>(kReq), ron::field<&R::mix>(kReq));
}
constexpr auto ron_record(ron::Tag<Flanger>) {
  using R = Flanger;
  constexpr auto kReq = ron::required;
  return ron::record<R>("Flanger", keys::EffectDesc::kFlanger, ron::field<&R::rate_hz>(kReq),
                        ron::field<&R::depth_ms>(kReq), ron::field<&R::feedback>(kReq),
                        ron::field<&R::mix>(kReq));
}
constexpr auto ron_record(ron::Tag<Phaser>) {
  using R = Phaser;
  constexpr auto kReq = ron::required;
  return ron::record<R>("Phaser", keys::EffectDesc::kPhaser, ron::field<&R::rate_hz>(kReq),
                        ron::field<&R::stages>(kReq), ron::field<&R::center_hz>(kReq),
                        ron::field<&R::depth>(kReq), ron::field<&R::feedback>(kReq),
                        ron::field<&R::mix>(kReq));
}
constexpr auto ron_record(ron::Tag<PitchShift>) {
  using R = PitchShift;
  constexpr auto kReq = ron::required;
  return ron::record<R>("PitchShift", keys::EffectDesc::kPitchShift, ron::field<&R::semitones>(kReq),
                        ron::field<&R::window_ms>(kReq), ron::field<&R::mix>(kReq));
}
constexpr auto ron_record(ron::Tag<Compressor>) {
  using R = Compressor;
  constexpr auto kReq = ron::required;
  return ron::record<R>("Compressor", keys::EffectDesc::kCompressor, ron::field<&R::threshold_db>(kReq),
                        ron::field<&R::ratio>(kReq), ron::field<&R::attack_ms>(kReq),
                        ron::field<&R::release_ms>(kReq), ron::field<&R::makeup_db>(kReq));
}
constexpr auto ron_record(ron::Tag<Limiter>) {
  using R = Limiter;
  constexpr auto kReq = ron::required;
  return ron::record<R>("Limiter", keys::EffectDesc::kLimiter, ron::field<&R::ceiling_db>(kReq),
                        ron::field<&R::release_ms>(kReq));
}
constexpr auto ron_record(ron::Tag<Distortion>) {
  using R = Distortion;
  constexpr auto kReq = ron::required;
  return ron::record<R>("Distortion", keys::EffectDesc::kDistortion, ron::field<&R::drive>(kReq),
                        ron::field<&R::tone>(kReq), ron::field<&R::mix>(kReq));
}
constexpr auto ron_record(ron::Tag<Utility>) {
  using R = Utility;
  constexpr auto kReq = ron::required;
  return ron::record<R>("Utility", keys::EffectDesc::kUtility, ron::field<&R::gain_db>(kReq),
                        ron::field<&R::width>(kReq));
}

}  // namespace effect

/// One effect and its parameters; the alternative index is the effect tag:
/// 0 ParametricEq, 1 Delay, 2 Reverb, 3 Chorus, 4 Flanger, 5 Phaser,
/// 6 PitchShift, 7 Compressor, 8 Limiter, 9 Distortion, 10 Utility.
struct EffectDesc
    : std::variant<effect::ParametricEq, effect::Delay, effect::Reverb, effect::Chorus, effect::Flanger,
                   effect::Phaser, effect::PitchShift, effect::Compressor, effect::Limiter, effect::Distortion,
                   effect::Utility> {
  using variant::variant;
  bool operator==(const EffectDesc& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
constexpr auto ron_variant(ron::Tag<EffectDesc>) {
  return ron::variant("EffectDesc", ron::fields("ParametricEq"), ron::fields("Delay"), ron::fields("Reverb"),
                      ron::fields("Chorus"), ron::fields("Flanger"), ron::fields("Phaser"), ron::fields("PitchShift"),
                      ron::fields("Compressor"), ron::fields("Limiter"), ron::fields("Distortion"),
                      ron::fields("Utility"));
}

/// One entry of a track's effect chain.
struct EffectSlot {
  EffectDesc effect;
  /// The effect is skipped and the signal passes unchanged.
  bool bypass = false;
  bool operator==(const EffectSlot&) const = default;
};
constexpr auto ron_record(ron::Tag<EffectSlot>) {
  using R = EffectSlot;
  return ron::record<R>("EffectSlot", ron::field<&R::effect>("effect", ron::required),
                        ron::field<&R::bypass>("bypass"));
}

/// One track (bus) of the mixer. `name` is required.
struct TrackDesc {
  std::string name;
  float gain_db = 0.0f;
  float pan = 0.0f;
  bool muted = false;
  bool soloed = false;
  std::vector<EffectSlot> effects;
  /// The track this one feeds; none, or a name no other track has, means the master.
  std::optional<std::string> output;
  bool operator==(const TrackDesc&) const = default;
};
constexpr auto ron_record(ron::Tag<TrackDesc>) {
  using R = TrackDesc;
  return ron::record<R>("TrackDesc", ron::field<&R::name>("name", ron::required), ron::field<&R::gain_db>("gain_db"),
                        ron::field<&R::pan>("pan"), ron::field<&R::muted>("muted"), ron::field<&R::soloed>("soloed"),
                        ron::field<&R::effects>("effects"), ron::field<&R::output>("output"));
}

/// The whole mixer. Its default is the mixer of a project that names none:
/// one master track "Master" with every other setting at its default.
struct MixerDesc {
  TrackDesc master{.name = "Master"};
  std::vector<TrackDesc> tracks;
  bool operator==(const MixerDesc&) const = default;

  /// The first entry of `tracks` named exactly `name`, or null. `master` is
  /// not searched: callers treat the name "Master" themselves.
  TrackDesc* track(std::string_view name) {
    for (TrackDesc& t : tracks)
      if (t.name == name) return &t;
    return nullptr;
  }
};
constexpr auto ron_record(ron::Tag<MixerDesc>) {
  using R = MixerDesc;
  return ron::record<R>("MixerDesc", keys::kMixerDesc, ron::field<&R::master>(ron::required),
                        ron::field<&R::tracks>());
}

/// Reads one `TrackDesc` record at the reader's position (optional record
/// name `TrackDesc`, parenthesised entries); false with the reader holding
/// the error.
bool read_track_desc(ron::Reader& r, TrackDesc& out);
/// Writes one `TrackDesc` with all seven fields at the writer's position.
void write_track_desc(ron::Writer& w, const TrackDesc& track);
/// Writes the `effects` list of the track record being written: the key and
/// the list, each slot with `effect` and then `bypass`.
void write_effect_slots(ron::Writer& w, const std::vector<EffectSlot>& slots);

}  // namespace vexmora_scene

// Each record above is read and written by one copy of its reader and
// writer, built in mixer.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::EqBand);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::ParametricEq);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::Delay);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::Reverb);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::Chorus);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::Flanger);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::Phaser);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::PitchShift);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::Compressor);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::Limiter);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::Distortion);
VX_RON_EXTERN_RECORD(vexmora_scene::effect::Utility);
VX_RON_EXTERN_VARIANT(vexmora_scene::EffectDesc);
VX_RON_EXTERN_RECORD(vexmora_scene::EffectSlot);
VX_RON_EXTERN_RECORD(vexmora_scene::TrackDesc);
VX_RON_EXTERN_RECORD(vexmora_scene::MixerDesc);
