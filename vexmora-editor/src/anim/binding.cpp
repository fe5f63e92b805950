/*
 * Turns clip and controller documents into runtime clips and animator layers for one skeleton. The
 * track converters copy keys and settle how each key blends; bind_clip_to_skeleton runs them for
 * every channel whose bone is found, then sorts channels and events. build_controller_layers finds
 * clips in the library, binds them afresh for each use, and resolves default states, masks and
 * transitions by name. Failed lookups are silent: the item is dropped or an empty clip stands in.
 */
#include "anim/binding.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <variant>

namespace vexmora_editor::anim {

namespace {

using vexmora_anim::KeyMode;
using vexmora_scene::AnimKeyModeDoc;

// Per-key modes: the first entry within the tolerance of each key's time,
// else `fallback`; left empty when no key differs from `fallback`.
std::vector<KeyMode> bound_key_modes(const std::vector<float>& times,
                                     const std::vector<AnimKeyModeDoc>& modes, KeyMode fallback) {
  std::vector<KeyMode> per_key;
  per_key.reserve(times.size());
  bool differs = false;
  for (float t : times) {
    KeyMode mode = fallback;
    for (const AnimKeyModeDoc& entry : modes) {
      // Strictly less than, so an entry at 0.50005 matches a key at 0.5 and one at 0.5002 does
      // not. A NaN time matches nothing and keeps the fallback.
      if (std::fabs(entry.t - t) < kKeyModeTolerance) {
        // The cast relies on the document's mode numbers meaning the same as KeyMode's.
        mode = static_cast<KeyMode>(entry.mode);
        break;
      }
    }
    differs = differs || mode != fallback;
    per_key.push_back(mode);
  }
  // The result is either empty or exactly as long as `times`, so one index serves both lists.
  if (!differs) per_key.clear();
  return per_key;
}

// A key that orders floats totally: -NaN, -inf, ..., -0, +0, ..., +inf, NaN.
std::int32_t float_total_order(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  // Negative floats grow as integers while their value falls, so flipping the lower 31 bits
  // reverses them. -1.0 (0xbf800000) becomes 0xc07fffff and -2.0 (0xc0000000) becomes 0xbfffffff,
  // which is the smaller as a signed number; -0 becomes -1, just below +0.
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

vexmora_anim::Quat unit_quat(const std::array<float, 4>& q) {
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // A zero (or broken) key has no direction to keep; it rests instead of
  // filling the pose with NaN.
  if (!(length > 0.0f) || !std::isfinite(length)) return vexmora_anim::Quat(1.0f, 0.0f, 0.0f, 0.0f);
  // Keys are stored x, y, z, w, while the constructor above takes w first. A key of (0, 0, 0, 2)
  // has length 2 and comes out as (0, 0, 0, 1).
  return vexmora_core::math::quat_xyzw(q[0] / length, q[1] / length, q[2] / length, q[3] / length);
}

// Binds a new copy on every call, so two states naming one clip do not share it. Null means the
// library has no such name; the caller must put something in its place.
std::shared_ptr<const vexmora_anim::Clip> library_clip(const AnimLibrary& library, std::string_view name,
                                                       const vexmora_anim::Skeleton& skeleton) {
  const ClipEntry* entry = anim_clip_by_name(library, name);
  if (!entry) return nullptr;
  return std::make_shared<const vexmora_anim::Clip>(
      bind_clip_to_skeleton(entry->first, entry->second, skeleton));
}

}  // namespace

// Times and values are copied as they stand, neither sorted nor matched in count. The default mode
// must be settled before the per-key modes, which are compared against it.
vexmora_anim::KeyTrack3 key_track3_from_doc(const vexmora_scene::AnimTrackDoc3& doc) {
  vexmora_anim::KeyTrack3 track;
  track.times = doc.times;
  track.values.reserve(doc.values.size());
  for (const auto& v : doc.values) track.values.emplace_back(v[0], v[1], v[2]);
  track.default_mode = doc.step ? KeyMode::Hold : KeyMode::Linear;
  track.modes = bound_key_modes(doc.times, doc.modes, track.default_mode);
  return track;
}

vexmora_anim::KeyTrack4 key_track4_from_doc(const vexmora_scene::AnimTrackDoc4& doc) {
  vexmora_anim::KeyTrack4 track;
  track.times = doc.times;
  track.values.reserve(doc.values.size());
  for (const auto& v : doc.values) track.values.push_back(unit_quat(v));
  track.default_mode = doc.step ? KeyMode::Hold : KeyMode::Linear;
  track.modes = bound_key_modes(doc.times, doc.modes, track.default_mode);
  return track;
}

vexmora_anim::PropTrack prop_track_from_doc(const vexmora_scene::AnimPropTrackDoc& doc) {
  vexmora_anim::PropTrack track;
  track.component = doc.component;
  track.property = doc.field;
  track.times = doc.times;
  bool all_numbers = true;
  track.values.reserve(doc.values.size());
  for (const vexmora_scene::AnimPropValueDoc& v : doc.values) {
    if (const float* f = std::get_if<float>(&v)) {
      track.values.emplace_back(*f);
    } else if (const std::string* s = std::get_if<std::string>(&v)) {
      all_numbers = false;
      track.values.emplace_back(*s);
    } else {
      all_numbers = false;
      // Reached for whatever is neither a number nor a string; a further alternative in the
      // variant would make this std::get throw.
      const auto& frame = std::get<vexmora_scene::SpriteFrameDoc>(v);
      // A sheet of zero columns or rows is one cell wide or high.
      track.values.emplace_back(vexmora_anim::FrameRef{frame.texture, std::max(frame.cols, 1u),
                                                       std::max(frame.rows, 1u), frame.cell});
    }
  }
  // Text and sheet frames have nothing in between to blend to, so one such value makes the whole
  // track hold, and the document's step flag and per-key modes are ignored.
  if (!all_numbers) {
    track.default_mode = KeyMode::Hold;
    return track;
  }
  track.default_mode = doc.step ? KeyMode::Hold : KeyMode::Linear;
  track.modes = bound_key_modes(doc.times, doc.modes, track.default_mode);
  return track;
}

vexmora_anim::Clip bind_clip_to_skeleton(std::string_view key, const vexmora_scene::AnimClipDoc& doc,
                                         const vexmora_anim::Skeleton& skeleton) {
  vexmora_anim::Clip clip;
  clip.name = std::string(key);
  for (const vexmora_scene::AnimChannelDoc& channel : doc.channels) {
    std::uint32_t joint = 0;
    if (!channel.node.empty()) {
      auto found = skeleton.find(channel.node);
      if (!found) continue;
      joint = *found;
    }
    vexmora_anim::JointChannel out;
    out.joint = joint;
    if (channel.translation) out.translation = key_track3_from_doc(*channel.translation);
    if (channel.rotation) out.rotation = key_track4_from_doc(*channel.rotation);
    if (channel.scale) out.scale = key_track3_from_doc(*channel.scale);
    out.props.reserve(channel.properties.size());
    for (const auto& prop : channel.properties) out.props.push_back(prop_track_from_doc(prop));
    clip.channels.push_back(std::move(out));
  }
  // Stable, so several channels on the same joint keep their document order.
  std::stable_sort(clip.channels.begin(), clip.channels.end(),
                   [](const vexmora_anim::JointChannel& a, const vexmora_anim::JointChannel& b) {
                     return a.joint < b.joint;
                   });
  clip.events.reserve(doc.events.size());
  for (const vexmora_scene::AnimEventDoc& e : doc.events) clip.events.push_back({e.func, e.t});
  // Comparing raw floats with < would break the strict ordering the sort requires once a time is
  // NaN; the integer key orders every value. Events at equal times keep document order.
  std::stable_sort(clip.events.begin(), clip.events.end(),
                   [](const vexmora_anim::ClipEvent& a, const vexmora_anim::ClipEvent& b) {
                     return float_total_order(a.time) < float_total_order(b.time);
                   });
  // True only because of the sort just above; code that adds events later has to keep them in
  // order.
  clip.events_sorted = true;
  // Written so that a NaN duration fails the test and becomes the minimum, as 0 and negative ones
  // do.
  clip.duration = doc.duration >= kMinClipDuration ? doc.duration : kMinClipDuration;
  return clip;
}

std::vector<vexmora_anim::AnimLayer> build_controller_layers(
    const std::vector<vexmora_scene::AnimLayerDoc>& layers, const AnimLibrary& library,
    const vexmora_anim::Skeleton& skeleton) {
  std::vector<vexmora_anim::AnimLayer> out;
  out.reserve(layers.size());
  // Made at the first mirrored state and then reused, so a controller without one never builds it.
  std::shared_ptr<const vexmora_anim::MirrorRig> mirror_rig;
  for (const vexmora_scene::AnimLayerDoc& doc : layers) {
    std::vector<vexmora_anim::AnimState> states;
    states.reserve(doc.states.size());
    for (const vexmora_scene::AnimStateDoc& s : doc.states) {
      std::shared_ptr<const vexmora_anim::Clip> clip = library_clip(library, s.clip, skeleton);
      if (!clip) {
        // The state stays in the list with an empty clip, so the default state and transitions can
        // still find it by name.
        vexmora_anim::Clip empty;
        empty.name = s.name;
        empty.duration = kMinClipDuration;
        clip = std::make_shared<const vexmora_anim::Clip>(std::move(empty));
      }
      vexmora_anim::AnimState state(s.name, std::move(clip), s.speed, s.looped);
      if (s.blend) {
        vexmora_anim::BlendSpace space;
        space.parameters = s.blend->params;
        for (const vexmora_scene::AnimBlendPointDoc& p : s.blend->points) {
          const ClipEntry* entry = anim_clip_by_name(library, p.clip);
          // Unlike a state, a blend point without its clip is skipped, so the space may end up
          // with fewer points than the document, or none.
          if (!entry) continue;
          space.points.push_back({bind_clip_to_skeleton(entry->first, entry->second, skeleton), p.at});
        }
        state = vexmora_anim::AnimState::with_blend(std::move(state), std::move(space));
      }
      if (s.mirror) {
        if (!mirror_rig) mirror_rig = std::make_shared<const vexmora_anim::MirrorRig>(skeleton);
        state = vexmora_anim::AnimState::with_mirror(std::move(state), mirror_rig);
      }
      state.fade_in = s.fade_in;
      state.fps = s.fps;
      states.push_back(std::move(state));
    }

    std::optional<std::uint32_t> default_state;
    if (doc.default_state) {
      for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].name == *doc.default_state) {
          default_state = static_cast<std::uint32_t>(i);
          break;
        }
      }
    }
    vexmora_anim::AnimLayer layer(doc.name, std::move(states), default_state);
    // Clamps to 0..1: 1.5 becomes 1, while negative and NaN weights fail the comparison and become
    // 0.
    layer.weight = doc.weight > 0.0f ? std::min(doc.weight, 1.0f) : 0.0f;
    layer.speed = 1.0f;
    layer.additive = doc.additive;
    if (!doc.mask.empty()) {
      // Unknown bones set nothing, so a mask naming only unknown bones is present but all false,
      // which differs from having no mask.
      std::vector<bool> mask(skeleton.joints.size(), false);
      for (const std::string& bone : doc.mask)
        if (auto j = skeleton.find(bone); j && *j < mask.size()) mask[*j] = true;
      layer.mask = std::move(mask);
    }
    // Searches layer.states because `states` has been moved from by now. The first of several
    // states sharing a name wins.
    auto first_named = [&](const std::string& name) -> std::optional<std::uint32_t> {
      for (std::size_t i = 0; i < layer.states.size(); ++i)
        if (layer.states[i].name == name) return static_cast<std::uint32_t>(i);
      return std::nullopt;
    };
    for (const vexmora_scene::AnimTransitionDoc& t : doc.transitions) {
      auto from = first_named(t.from);
      auto to = first_named(t.to);
      if (!from || !to) continue;
      // A later transition for the same pair replaces the earlier one. Negative and NaN fades
      // become 0.
      layer.transitions[{*from, *to}] = t.fade > 0.0f ? t.fade : 0.0f;
    }
    out.push_back(std::move(layer));
  }
  return out;
}

}  // namespace vexmora_editor::anim
