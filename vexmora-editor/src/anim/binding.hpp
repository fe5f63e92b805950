#pragma once
// Animation documents made into runtime records for one skeleton: a clip
// document's channels pointed at the skeleton's joints by bone name, and a
// controller's layers made into animator layers. Pure and infallible: what
// does not match (a bone, a clip, a state) is left out or stands in empty.
#include <string_view>
#include <vector>

#include "anim/library.hpp"
#include "vexmora_anim/animator.hpp"

namespace vexmora_editor::anim {

/// Two key times closer than this share a mode entry.
inline constexpr float kKeyModeTolerance = 1e-4f;
/// The shortest duration a bound clip has.
inline constexpr float kMinClipDuration = 0.001f;

/// A position or scale track: times and values as written, one mode per key
/// when some key differs from the default (Hold for a stepped track, else
/// Linear), none otherwise.
vexmora_anim::KeyTrack3 key_track3_from_doc(const vexmora_scene::AnimTrackDoc3& doc);
/// A rotation track, every quaternion brought to unit length (a zero or
/// non-finite one becomes the identity).
vexmora_anim::KeyTrack4 key_track4_from_doc(const vexmora_scene::AnimTrackDoc4& doc);
/// A property track; a track holding any non-number value steps.
vexmora_anim::PropTrack prop_track_from_doc(const vexmora_scene::AnimPropTrackDoc& doc);

/// The clip named `key`: channels on the joints their node names find
/// (joint 0 for an empty name; unknown names are dropped), sorted by joint,
/// events sorted by time, the duration at least 0.001 s.
vexmora_anim::Clip bind_clip_to_skeleton(std::string_view key, const vexmora_scene::AnimClipDoc& doc,
                                         const vexmora_anim::Skeleton& skeleton);

/// One animator layer per layer document, in order, its clips found in the
/// library and bound to `skeleton`. Every mirrored state of the call shares
/// one mirror rig.
std::vector<vexmora_anim::AnimLayer> build_controller_layers(
    const std::vector<vexmora_scene::AnimLayerDoc>& layers, const AnimLibrary& library,
    const vexmora_anim::Skeleton& skeleton);

}  // namespace vexmora_editor::anim
