/*
 * Puts plain functions in front of the codecs for tracks and effect lists, so that a caller can
 * read or write these parts alone, and instantiates the codecs of the mixer's records. The
 * functions keep no state; reader and writer belong to the caller.
 */
#include "vexmora_scene/mixer.hpp"

namespace vexmora_scene {

bool read_track_desc(ron::Reader& r, TrackDesc& out) { return ron::Codec<TrackDesc>::read(r, out); }

void write_track_desc(ron::Writer& w, const TrackDesc& track) { ron::Codec<TrackDesc>::write(w, track); }

// Opens and closes no record itself, so the caller must be in the middle of writing one.
void write_effect_slots(ron::Writer& w, const std::vector<EffectSlot>& slots) {
  // The name has to precede the value. It is written for an empty list as well.
  w.field("effects");
  ron::Codec<std::vector<EffectSlot>>::write(w, slots);
}

}  // namespace vexmora_scene

// The one copy of the readers and writers of the records declared in mixer.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::EqBand);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::ParametricEq);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::Delay);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::Reverb);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::Chorus);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::Flanger);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::Phaser);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::PitchShift);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::Compressor);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::Limiter);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::Distortion);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::effect::Utility);
VX_RON_INSTANTIATE_VARIANT(vexmora_scene::EffectDesc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::EffectSlot);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::TrackDesc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::MixerDesc);
