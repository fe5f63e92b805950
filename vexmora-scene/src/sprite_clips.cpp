/*
 * Builds an animation clip from a sprite animation document, and moves the hold times of a clip's
 * tracks into their key modes. Frame durations are summed into key times for one stepped property
 * track on a single channel. The hold-time pass works in place on an existing clip and is
 * independent of that conversion.
 */
#include "vexmora_scene/sprite_clips.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vexmora_scene {
namespace {

constexpr float kDefaultFps = 12.0f;
constexpr float kModeMatch = 1e-4f;

bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

// IEEE total order as a signed integer key: -0.0 sorts before +0.0 and NaNs
// sort at the ends by sign, so the order is strict and the sort well defined.
std::int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  // Flipping the lower 31 bits reverses the order among negatives, so -2.0 sorts before -1.0.
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

void fold(std::vector<AnimKeyModeDoc>& modes, std::vector<float>& hold_times) {
  std::vector<float> taken;
  // The swap leaves the track's list empty, so a second pass adds nothing.
  taken.swap(hold_times);
  for (const float t : taken) {
    // Modes added earlier in this loop count as known, so a repeated hold time is added once.
    const bool known = std::any_of(modes.begin(), modes.end(),
                                   [t](const AnimKeyModeDoc& m) { return std::fabs(m.t - t) < kModeMatch; });
    if (known) continue;
    modes.push_back({t, AnimInterpDoc::Hold});
    if (modes.size() >= 2) {
      std::stable_sort(modes.begin(), modes.end(), [](const AnimKeyModeDoc& a, const AnimKeyModeDoc& b) {
        return total_order_key(a.t) < total_order_key(b.t);
      });
    }
  }
}

}  // namespace

AnimClipDoc clip_from_sprite_anim(std::string_view name, const SpriteAnimDoc& doc, std::string_view node_path) {
  const float rate = positive_finite(doc.fps) ? doc.fps : kDefaultFps;
  AnimPropTrackDoc track;
  track.component = "Sprite";
  track.field = "frame";
  track.step = true;
  track.times.reserve(doc.frames.size());
  track.values.reserve(doc.frames.size());

  const auto grid = [](std::uint32_t own, std::uint32_t of_doc) {
    const std::uint32_t v = own != 0 ? own : of_doc;
    return v != 0 ? v : 1u;
  };
  float time = 0.0f;
  for (const SpriteAnimFrameDoc& f : doc.frames) {
    track.times.push_back(time);
    track.values.emplace_back(SpriteFrameDoc{f.texture.empty() ? doc.texture : f.texture, grid(f.cols, doc.cols),
                                             grid(f.rows, doc.rows), f.cell});
    // At 12 frames per second a hold of 3 lasts 0.25 seconds; an unusable hold counts as 1.
    time += (positive_finite(f.hold) ? f.hold : 1.0f) / rate;
  }

  AnimClipDoc clip;
  clip.name = std::string(name);
  // Without frames the sum is 0, and the clip still lasts one frame at the rate.
  clip.duration = std::max(time, 1.0f / rate);
  AnimChannelDoc channel;
  channel.node = std::string(node_path);
  channel.properties.push_back(std::move(track));
  clip.channels.push_back(std::move(channel));
  return clip;
}

void migrate_hold_times(AnimClipDoc& clip) {
  for (AnimChannelDoc& c : clip.channels) {
    if (c.translation) fold(c.translation->modes, c.translation->hold_times);
    if (c.rotation) fold(c.rotation->modes, c.rotation->hold_times);
    if (c.scale) fold(c.scale->modes, c.scale->hold_times);
    for (AnimPropTrackDoc& p : c.properties) fold(p.modes, p.hold_times);
  }
}

}  // namespace vexmora_scene
