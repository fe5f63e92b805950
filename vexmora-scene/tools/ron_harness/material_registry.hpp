#pragma once
// Entries of the material, audio source and mixer records for the RON
// command-line harness.
#include "registry.hpp"

namespace vexmora_scene {

/// Adds `MaterialDoc`, `TilingDoc`, `RetroDoc`, `AudioSource`, `PlayParams`,
/// `AuxSend`, `MixerDesc`, `TrackDesc`, `EffectSlot`, `EffectDesc` and
/// `EqBand`, by record name.
void register_material_records(ron_harness::Registry& registry);

}  // namespace vexmora_scene
