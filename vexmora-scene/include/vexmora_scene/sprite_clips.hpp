#pragma once
// Animation clip records and the two operations that shape them before they
// reach the animation runtime: a sprite animation (a flip-book over a sprite
// sheet) turned into an ordinary clip that steps the `frame` property of the
// node's `Sprite`, and the folding of a track's older `hold_times` list into
// its per-key `modes`.
//
// The records are plain values that own everything below them; a reader
// stores values exactly as written.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexmora_scene {

/// How a key interpolates to the next one; stored as one byte.
enum class AnimInterpDoc : std::uint8_t { Hold = 0, Linear = 1, Smooth = 2, EaseIn = 3, EaseOut = 4, EaseInOut = 5 };

/// The interpolation of the key at time `t`.
struct AnimKeyModeDoc {
  float t = 0.0f;
  AnimInterpDoc mode = AnimInterpDoc::Linear;
  bool operator==(const AnimKeyModeDoc&) const = default;
};

/// A key track of three numbers per key (position or scale).
struct AnimTrackDoc3 {
  std::vector<float> times;
  std::vector<std::array<float, 3>> values;
  bool step = false;  // keys without a mode hold instead of interpolating linearly
  std::vector<AnimKeyModeDoc> modes;
  std::vector<float> hold_times;
  bool operator==(const AnimTrackDoc3&) const = default;
};

/// A key track of quaternions (x, y, z, w).
struct AnimTrackDoc4 {
  std::vector<float> times;
  std::vector<std::array<float, 4>> values;
  bool step = false;
  std::vector<AnimKeyModeDoc> modes;
  std::vector<float> hold_times;
  bool operator==(const AnimTrackDoc4&) const = default;
};

/// One frame of a sprite sheet: the sheet's texture, its grid and the cell.
struct SpriteFrameDoc {
  std::string texture;
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  std::uint32_t cell = 0;
  bool operator==(const SpriteFrameDoc&) const = default;
};

/// One key value of a property track: Float, Text or Frame, in that order.
struct AnimPropValueDoc : std::variant<float, std::string, SpriteFrameDoc> {
  using variant::variant;
  bool operator==(const AnimPropValueDoc&) const = default;
};

/// A track driving one property (`field`) of one component of the node.
struct AnimPropTrackDoc {
  std::string component;
  std::string field;
  std::vector<float> times;
  std::vector<AnimPropValueDoc> values;
  bool step = false;
  std::vector<AnimKeyModeDoc> modes;
  std::vector<float> hold_times;
  bool operator==(const AnimPropTrackDoc&) const = default;
};

/// One animated joint or node.
struct AnimChannelDoc {
  std::string node;  // empty: the node that plays the clip
  std::optional<AnimTrackDoc3> translation;
  std::optional<AnimTrackDoc4> rotation;
  std::optional<AnimTrackDoc3> scale;
  std::vector<AnimPropTrackDoc> properties;
  bool operator==(const AnimChannelDoc&) const = default;
};

/// A timed call of a script function on the animated node.
struct AnimEventDoc {
  float t = 0.0f;
  std::string func;
  bool operator==(const AnimEventDoc&) const = default;
};

/// An animation clip (`.anim.ron`).
struct AnimClipDoc {
  std::string name;
  float duration = 0.0f;  // seconds
  std::string source_model;
  std::vector<AnimChannelDoc> channels;
  std::vector<AnimEventDoc> events;
  bool operator==(const AnimClipDoc&) const = default;
};

/// One frame of a sprite animation; zero or empty values mean the document's.
struct SpriteAnimFrameDoc {
  std::string texture;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::uint32_t cell = 0;
  float hold = 1.0f;  // frame ticks on screen; not finite or not above 0 counts as 1
  bool operator==(const SpriteAnimFrameDoc&) const = default;
};

/// A sprite animation (`.spriteanim.ron`).
struct SpriteAnimDoc {
  float fps = 12.0f;  // not finite or not above 0 plays as 12
  bool loop = true;   // not part of the clip made from it
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  std::string texture;
  std::vector<SpriteAnimFrameDoc> frames;
  bool operator==(const SpriteAnimDoc&) const = default;
};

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
