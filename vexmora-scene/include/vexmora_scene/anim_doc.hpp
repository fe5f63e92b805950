#pragma once
// Animation documents: clips (`.anim.ron`), sprite animations
// (`.spriteanim.ron`) and animator controllers (`.actl.ron`), their records
// and their file readers.
//
// The readers check the grammar only: value types, variant names, required
// and repeated fields. Every number and name is kept as written; clamps,
// fall-backs and name look-ups belong to the animation runtime. A failed read
// returns the error alone: nothing of the document survives.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexmora_scene/doc_file.hpp"
#include "vexmora_scene/keys.hpp"
#include "vx_ron/codec.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

// --- key tracks ----------------------------------------------------------------

/// How a key interpolates to the next one; stored as one byte.
enum class AnimInterpDoc : std::uint8_t { Hold = 0, Linear = 1, Smooth = 2, EaseIn = 3, EaseOut = 4, EaseInOut = 5 };
constexpr auto ron_enum(ron::Tag<AnimInterpDoc>) {
  return ron::enumeration("AnimInterpDoc", "Hold", "Linear", "Smooth", "EaseIn", "EaseOut", "EaseInOut");
}

/// The interpolation of the key at time `t`.
struct AnimKeyModeDoc {
  float t = 0.0f;
  AnimInterpDoc mode = AnimInterpDoc::Linear;
  bool operator==(const AnimKeyModeDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimKeyModeDoc>) {
  using R = AnimKeyModeDoc;
  return ron::record<R>("AnimKeyModeDoc", keys::kAnimKeyModeDoc, ron::field<&R::t>(ron::required),
                        ron::field<&R::mode>(ron::required));
}

/// A key track of three numbers per key (position or scale).
struct AnimTrackDoc3 {
  std::vector<float> times;
  std::vector<std::array<float, 3>> values;
  bool step = false;  // keys without a mode hold instead of interpolating linearly
  std::vector<AnimKeyModeDoc> modes;
  std::vector<float> hold_times;  // empty once the clip is read: folded into `modes`
  bool operator==(const AnimTrackDoc3&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimTrackDoc3>) {
  using R = AnimTrackDoc3;
  return ron::record<R>("AnimTrackDoc3", keys::kAnimTrackDoc3, ron::field<&R::times>(ron::required),
                        ron::field<&R::values>(ron::required), ron::field<&R::step>(), ron::field<&R::modes>(),
                        ron::field<&R::hold_times>());
}

/// A key track of quaternions (x, y, z, w).
struct AnimTrackDoc4 {
  std::vector<float> times;
  std::vector<std::array<float, 4>> values;
  bool step = false;
  std::vector<AnimKeyModeDoc> modes;
  std::vector<float> hold_times;
  bool operator==(const AnimTrackDoc4&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimTrackDoc4>) {
  using R = AnimTrackDoc4;
  return ron::record<R>("AnimTrackDoc4", keys::kAnimTrackDoc4, ron::field<&R::times>(ron::required),
                        ron::field<&R::values>(ron::required), ron::field<&R::step>(), ron::field<&R::modes>(),
                        ron::field<&R::hold_times>());
}

// --- property tracks -----------------------------------------------------------

/// One frame of a sprite sheet: the sheet's texture, its grid and the cell.
struct SpriteFrameDoc {
  std::string texture;
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  std::uint32_t cell = 0;
  bool operator==(const SpriteFrameDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<SpriteFrameDoc>) {
  using R = SpriteFrameDoc;
  return ron::record<R>("SpriteFrameDoc", keys::kSpriteFrameDoc, ron::field<&R::texture>(ron::required),
                        ron::field<&R::cols>(), ron::field<&R::rows>(), ron::field<&R::cell>());
}

/// One key value of a property track: Float, Text or Frame, in that order.
struct AnimPropValueDoc : std::variant<float, std::string, SpriteFrameDoc> {
  using variant::variant;
  bool operator==(const AnimPropValueDoc&) const = default;
};
constexpr auto ron_variant(ron::Tag<AnimPropValueDoc>) {
  return ron::variant("AnimPropValueDoc", ron::newtype("Float"), ron::newtype("Text"), ron::newtype("Frame"));
}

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
constexpr auto ron_record(ron::Tag<AnimPropTrackDoc>) {
  using R = AnimPropTrackDoc;
  return ron::record<R>("AnimPropTrackDoc", keys::kAnimPropTrackDoc, ron::field<&R::component>(ron::required),
                        ron::field<&R::field>(ron::required), ron::field<&R::times>(ron::required),
                        ron::field<&R::values>(ron::required), ron::field<&R::step>(), ron::field<&R::modes>(),
                        ron::field<&R::hold_times>());
}

// --- clips ---------------------------------------------------------------------

/// One animated joint or node.
struct AnimChannelDoc {
  // Stored as written; binding the clip to a skeleton decides how it matches.
  std::string node;
  std::optional<AnimTrackDoc3> translation;
  std::optional<AnimTrackDoc4> rotation;
  std::optional<AnimTrackDoc3> scale;
  std::vector<AnimPropTrackDoc> properties;
  bool operator==(const AnimChannelDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimChannelDoc>) {
  using R = AnimChannelDoc;
  return ron::record<R>("AnimChannelDoc", keys::kAnimChannelDoc, ron::field<&R::node>(ron::required),
                        ron::field<&R::translation>(), ron::field<&R::rotation>(), ron::field<&R::scale>(),
                        ron::field<&R::properties>());
}

/// A timed call of a script function on the animated node.
struct AnimEventDoc {
  float t = 0.0f;
  std::string func;
  bool operator==(const AnimEventDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimEventDoc>) {
  using R = AnimEventDoc;
  return ron::record<R>("AnimEventDoc", keys::kAnimEventDoc, ron::field<&R::t>(ron::required),
                        ron::field<&R::func>(ron::required));
}

/// An animation clip (`.anim.ron`).
struct AnimClipDoc {
  std::string name;
  float duration = 0.0f;  // seconds
  std::string source_model;
  std::vector<AnimChannelDoc> channels;
  std::vector<AnimEventDoc> events;
  bool operator==(const AnimClipDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimClipDoc>) {
  using R = AnimClipDoc;
  return ron::record<R>("AnimClipDoc", keys::kAnimClipDoc, ron::field<&R::name>(ron::required),
                        ron::field<&R::duration>(ron::required), ron::field<&R::source_model>(),
                        ron::field<&R::channels>(ron::required), ron::field<&R::events>());
}

// --- sprite animations ---------------------------------------------------------

/// One frame of a sprite animation; zero or empty values mean the document's.
struct SpriteAnimFrameDoc {
  std::string texture;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::uint32_t cell = 0;
  float hold = 1.0f;  // frame ticks on screen; not finite or not above 0 counts as 1
  bool operator==(const SpriteAnimFrameDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<SpriteAnimFrameDoc>) {
  using R = SpriteAnimFrameDoc;
  return ron::record<R>("SpriteAnimFrameDoc", keys::kSpriteAnimFrameDoc, ron::field<&R::texture>(),
                        ron::field<&R::cols>(), ron::field<&R::rows>(), ron::field<&R::cell>(),
                        ron::field<&R::hold>());
}

/// A sprite animation (`.spriteanim.ron`). A `cell` at the top level is not
/// one of its fields: each frame names its own.
struct SpriteAnimDoc {
  float fps = 12.0f;  // not finite or not above 0 plays as 12
  bool loop = true;   // not part of the clip made from it
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  std::string texture;
  std::vector<SpriteAnimFrameDoc> frames;
  bool operator==(const SpriteAnimDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<SpriteAnimDoc>) {
  using R = SpriteAnimDoc;
  return ron::record<R>("SpriteAnimDoc", keys::kSpriteAnimDoc, ron::field<&R::fps>(), ron::field<&R::loop>(),
                        ron::field<&R::cols>(), ron::field<&R::rows>(), ron::field<&R::texture>(),
                        ron::field<&R::frames>(ron::required));
}

// --- animator controllers ------------------------------------------------------

/// Where the animator spends its work; the runtime gives the modes their effect.
enum class AnimCullingDoc : std::uint8_t { Always = 0, WhenVisible = 1, Reduced = 2 };
constexpr auto ron_enum(ron::Tag<AnimCullingDoc>) {
  return ron::enumeration("AnimCullingDoc", "Always", "WhenVisible", "Reduced");
}

/// A clip of a blend space at its position among the parameter values.
struct AnimBlendPointDoc {
  std::string clip;
  std::array<float, 2> at{};
  bool operator==(const AnimBlendPointDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimBlendPointDoc>) {
  using R = AnimBlendPointDoc;
  return ron::record<R>("AnimBlendPointDoc", keys::kAnimBlendPointDoc, ron::field<&R::clip>(ron::required),
                        ron::field<&R::at>(ron::required));
}

/// A blend space: the clips mixed by one (x) or two (x, y) parameters.
struct AnimBlendDoc {
  std::vector<std::string> params;
  std::vector<AnimBlendPointDoc> points;
  bool operator==(const AnimBlendDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimBlendDoc>) {
  using R = AnimBlendDoc;
  return ron::record<R>("AnimBlendDoc", keys::kAnimBlendDoc, ron::field<&R::params>(ron::required),
                        ron::field<&R::points>(ron::required));
}

/// One named way of playing within a layer: a clip or a blend space.
struct AnimStateDoc {
  std::string name;
  std::string clip;  // a key of the animation library
  float speed = 1.0f;
  bool looped = true;
  std::optional<float> fade_in;
  std::optional<float> fps;
  std::array<float, 2> pos{};  // kept with the state; the player never reads it
  std::optional<AnimBlendDoc> blend;
  bool mirror = false;
  bool operator==(const AnimStateDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimStateDoc>) {
  using R = AnimStateDoc;
  return ron::record<R>("AnimStateDoc", keys::kAnimStateDoc, ron::field<&R::name>(ron::required),
                        ron::field<&R::clip>(ron::required), ron::field<&R::speed>(), ron::field<&R::looped>(),
                        ron::field<&R::fade_in>(), ron::field<&R::fps>(), ron::field<&R::pos>(),
                        ron::field<&R::blend>(), ron::field<&R::mirror>());
}

/// The crossfade time of a layer's change from one named state to another.
struct AnimTransitionDoc {
  std::string from;
  std::string to;
  float fade = 0.0f;
  bool operator==(const AnimTransitionDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimTransitionDoc>) {
  using R = AnimTransitionDoc;
  return ron::record<R>("AnimTransitionDoc", keys::kAnimTransitionDoc, ron::field<&R::from>(ron::required),
                        ron::field<&R::to>(ron::required), ron::field<&R::fade>(ron::required));
}

/// One layer of an animator: its states, start state, transitions and mask.
struct AnimLayerDoc {
  std::string name;
  float weight = 1.0f;
  std::vector<AnimStateDoc> states;
  std::optional<std::string> default_state;
  std::vector<AnimTransitionDoc> transitions;
  bool additive = false;
  std::vector<std::string> mask;  // empty: every joint
  bool operator==(const AnimLayerDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimLayerDoc>) {
  using R = AnimLayerDoc;
  return ron::record<R>("AnimLayerDoc", keys::kAnimLayerDoc, ron::field<&R::name>(ron::required),
                        ron::field<&R::weight>(), ron::field<&R::states>(ron::required),
                        ron::field<&R::default_state>(), ron::field<&R::transitions>(), ron::field<&R::additive>(),
                        ron::field<&R::mask>());
}

/// An animator controller (`.actl.ron`).
struct AnimControllerDoc {
  float default_fade = 0.25f;  // seconds
  std::optional<float> sample_fps;
  std::vector<AnimLayerDoc> layers;
  AnimCullingDoc culling = AnimCullingDoc::Always;
  bool operator==(const AnimControllerDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AnimControllerDoc>) {
  using R = AnimControllerDoc;
  return ron::record<R>("AnimControllerDoc", keys::kAnimControllerDoc, ron::field<&R::default_fade>(),
                        ron::field<&R::sample_fps>(), ron::field<&R::layers>(ron::required),
                        ron::field<&R::culling>());
}

// --- file readers ----------------------------------------------------------------

/// Reads the `.anim.ron` file at `path` and folds its tracks' hold times into
/// their modes (`migrate_hold_times`).
std::expected<AnimClipDoc, DocReadError> read_anim_clip(const std::filesystem::path& path);
/// `read_anim_clip` for a file's bytes already in memory.
std::expected<AnimClipDoc, DocReadError> read_anim_clip_bytes(std::string_view bytes);

/// Reads the `.spriteanim.ron` file at `path`, as written.
std::expected<SpriteAnimDoc, DocReadError> read_sprite_anim(const std::filesystem::path& path);
std::expected<SpriteAnimDoc, DocReadError> read_sprite_anim_bytes(std::string_view bytes);

/// Reads the `.actl.ron` file at `path`, as written.
std::expected<AnimControllerDoc, DocReadError> read_anim_controller(const std::filesystem::path& path);
std::expected<AnimControllerDoc, DocReadError> read_anim_controller_bytes(std::string_view bytes);

}  // namespace vexmora_scene

VX_RON_EXTERN_RECORD(vexmora_scene::AnimKeyModeDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimTrackDoc3);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimTrackDoc4);
VX_RON_EXTERN_RECORD(vexmora_scene::SpriteFrameDoc);
VX_RON_EXTERN_VARIANT(vexmora_scene::AnimPropValueDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimPropTrackDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimChannelDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimEventDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimClipDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::SpriteAnimFrameDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::SpriteAnimDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimBlendPointDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimBlendDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimStateDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimTransitionDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimLayerDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AnimControllerDoc);
