#pragma once
// Entries of the particle-effect documents for the RON command-line harness.
#include "registry.hpp"

namespace vexmora_scene {

/// Adds `VfxEffectDoc` as a file entry (read by `read_vfx_effect`: the UTF-8
/// check, the reading and the upgrade), and the records an effect holds by
/// record name.
void register_vfx_records(ron_harness::Registry& registry);

}  // namespace vexmora_scene
