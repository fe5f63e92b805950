#pragma once
// Entries of the animation documents for the RON command-line harness.
#include "registry.hpp"

namespace vexmora_scene {

/// Adds `AnimClipDoc` (read by `read_anim_clip`: the UTF-8 check, the reading
/// and the fold of hold times), `SpriteAnimDoc` and `AnimControllerDoc` as file
/// entries, and the records they hold by record name.
void register_anim_records(ron_harness::Registry& registry);

}  // namespace vexmora_scene
