/*
 * Puts the material, audio source and mixer records into the registry through its generic text
 * reader and writer. No entry needs special handling here, so each is written back in the layout
 * the caller passes.
 */
#include "material_registry.hpp"

#include "vexmora_scene/audio_source.hpp"
#include "vexmora_scene/material.hpp"
#include "vexmora_scene/mixer.hpp"

namespace vexmora_scene {

void register_material_records(ron_harness::Registry& registry) {
  registry.add<MaterialDoc>("MaterialDoc");
  registry.add<TilingDoc>("TilingDoc");
  registry.add<RetroDoc>("RetroDoc");
  registry.add<vexmora_audio::source::AudioSource>("AudioSource");
  registry.add<vexmora_audio::source::PlayParams>("PlayParams");
  registry.add<vexmora_audio::source::AuxSend>("AuxSend");
  registry.add<MixerDesc>("MixerDesc");
  registry.add<TrackDesc>("TrackDesc");
  registry.add<EffectSlot>("EffectSlot");
  registry.add<EffectDesc>("EffectDesc");
  registry.add<EqBand>("EqBand");
}

}  // namespace vexmora_scene
