#include "vexmora_scene/mixer.hpp"

namespace vexmora_scene {

bool read_track_desc(ron::Reader& r, TrackDesc& out) { return ron::Codec<TrackDesc>::read(r, out); }

void write_track_desc(ron::Writer& w, const TrackDesc& track) { ron::Codec<TrackDesc>::write(w, track); }

void write_effect_slots(ron::Writer& w, const std::vector<EffectSlot>& slots) {
  w.field("effects");
  ron::Codec<std::vector<EffectSlot>>::write(w, slots);
}

}  // namespace vexmora_scene
