#pragma once
// Animation clip records and the two operations that shape them before they
// reach the animation runtime: a sprite animation (a flip-book over a sprite
// sheet) turned into an ordinary clip that steps the `frame` property of the
// node's `Sprite`, and the folding of a track's older `hold_times` list into
// its per-key `modes`. The records themselves are in anim_doc.hpp.
#include <string_view>

#include "vexmora_scene/anim_doc.hpp"

namespace vexmora_scene {

/// The clip that plays `doc` on the node at `node_path` (empty: the node
/// playing the clip): one stepped property track of `Sprite.frame` with a key
/// per frame, lasting the sum of the frame durations but at least one frame
/// period.
AnimClipDoc clip_from_sprite_anim(std::string_view name, const SpriteAnimDoc& doc, std::string_view node_path);

/// Folds every track's `hold_times` into its `modes` as `Hold` entries (a
/// time within 1e-4 of an existing entry adds nothing) and empties the list.
/// Runs on every present transform track and every property track.
void migrate_hold_times(AnimClipDoc& clip);

}  // namespace vexmora_scene
