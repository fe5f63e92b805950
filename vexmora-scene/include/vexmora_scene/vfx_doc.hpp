#pragma once
// Particle-effect documents (`.vfx.ron`): the effect record, its emitter
// tracks and the records and enums a track holds, the file reader and the
// upgrade of legacy track content that runs on every effect read.
//
// The readers check the grammar only: value types, variant names, required
// and repeated fields. Every number is kept as written; the clamps and
// minimums belong to where the values are used.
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
#include "vexmora_scene/effect_curve.hpp"
#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/layout.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

/// Three numbers in parentheses, `(x, y, z)`, with no record name before them.
using VfxVec3 = std::array<float, 3>;

// --- emission, flipbook and trail --------------------------------------------

namespace vfx_emit_doc {
/// A steady stream: particles per second while the effect's time is in the clip.
struct Rate {
  float rate = 0.0f;
  bool operator==(const Rate&) const = default;
};
constexpr auto ron_record(ron::Tag<Rate>) {
  return ron::record<Rate>("Rate", ron::field<&Rate::rate>("rate", ron::required));
}
/// Pulses of `count` particles, the first at the clip's start.
struct Burst {
  std::uint32_t count = 0;
  float count_jitter = 0.0f;
  std::uint32_t pulses = 1;
  float interval = 0.0f;
  float interval_jitter = 0.0f;
  bool operator==(const Burst&) const = default;
};
constexpr auto ron_record(ron::Tag<Burst>) {
  using R = Burst;
  return ron::record<R>("Burst", keys::VfxEmitDoc::kBurst, ron::field<&R::count>(ron::required),
                        ron::field<&R::count_jitter>(), ron::field<&R::pulses>(), ron::field<&R::interval>(),
                        ron::field<&R::interval_jitter>());
}
}  // namespace vfx_emit_doc

/// A clip's emission, `Rate(rate: …)` or `Burst(count: …, …)`.
struct VfxEmitDoc : std::variant<vfx_emit_doc::Rate, vfx_emit_doc::Burst> {
  using variant::variant;
  bool operator==(const VfxEmitDoc& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
constexpr auto ron_variant(ron::Tag<VfxEmitDoc>) {
  return ron::variant("VfxEmitDoc", ron::fields("Rate"), ron::fields("Burst"));
}

enum class VfxFlipModeDoc : std::uint8_t { OverLife = 0, LoopFps = 1 };
constexpr auto ron_enum(ron::Tag<VfxFlipModeDoc>) { return ron::enumeration("VfxFlipModeDoc", "OverLife", "LoopFps"); }

/// The track's texture as a sheet of animation frames.
struct VfxFlipbookDoc {
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  VfxFlipModeDoc mode = VfxFlipModeDoc::OverLife;
  float fps = 12.0f;
  bool operator==(const VfxFlipbookDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<VfxFlipbookDoc>) {
  using R = VfxFlipbookDoc;
  return ron::record<R>("VfxFlipbookDoc", keys::kVfxFlipbookDoc, ron::field<&R::cols>(), ron::field<&R::rows>(),
                        ron::field<&R::mode>(), ron::field<&R::fps>());
}

/// A ribbon drawn along each particle's recent path.
struct VfxTrailDoc {
  float time = 0.25f;
  float width = 0.15f;
  bool fade = true;
  std::optional<std::string> texture;  // none: the track's billboard texture
  float min_distance = 0.05f;
  bool emitter_path = false;
  bool operator==(const VfxTrailDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<VfxTrailDoc>) {
  using R = VfxTrailDoc;
  return ron::record<R>("VfxTrailDoc", keys::kVfxTrailDoc, ron::field<&R::time>(), ron::field<&R::width>(),
                        ron::field<&R::fade>(), ron::field<&R::texture>(), ron::field<&R::min_distance>(),
                        ron::field<&R::emitter_path>());
}

// --- clips, lanes, bursts and forces -------------------------------------------

/// An emission window on the effect's timeline.
struct VfxClipDoc {
  float start = 0.0f;
  float end = 0.0f;
  float lifetime_jitter = 0.0f;
  std::optional<VfxEmitDoc> emit;  // none only before the upgrade
  bool operator==(const VfxClipDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<VfxClipDoc>) {
  using R = VfxClipDoc;
  return ron::record<R>("VfxClipDoc", keys::kVfxClipDoc, ron::field<&R::start>(ron::required),
                        ron::field<&R::end>(ron::required), ron::field<&R::lifetime_jitter>(),
                        ron::field<&R::emit>());
}

enum class VfxLaneTargetDoc : std::uint8_t { Rate = 0, Count = 1, Speed = 2, Size = 3, Tint = 4, ShapeScale = 5, Aspect = 6 };
constexpr auto ron_enum(ron::Tag<VfxLaneTargetDoc>) {
  return ron::enumeration("VfxLaneTargetDoc", "Rate", "Count", "Speed", "Size", "Tint", "ShapeScale", "Aspect");
}

/// An automation curve over the effect's time scaling one target.
struct VfxLaneDoc {
  VfxLaneTargetDoc target = VfxLaneTargetDoc::Rate;
  VfxCurveDoc curve;
  bool operator==(const VfxLaneDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<VfxLaneDoc>) {
  using R = VfxLaneDoc;
  return ron::record<R>("VfxLaneDoc", keys::kVfxLaneDoc, ron::field<&R::target>(ron::required),
                        ron::field<&R::curve>(ron::required));
}

/// A burst in the form without clips; folded into a clip by the upgrade.
struct VfxBurstDoc {
  float t = 0.0f;
  std::uint32_t count = 0;
  bool operator==(const VfxBurstDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<VfxBurstDoc>) {
  using R = VfxBurstDoc;
  return ron::record<R>("VfxBurstDoc", ron::field<&R::t>("t", ron::required),
                        ron::field<&R::count>("count", ron::required));
}

namespace vfx_force_doc {
struct Directional {
  VfxVec3 dir{};
  float strength = 0.0f;
  bool operator==(const Directional&) const = default;
};
struct Point {
  VfxVec3 center{};
  float strength = 0.0f;
  bool operator==(const Point&) const = default;
};
struct Vortex {
  VfxVec3 center{};
  VfxVec3 axis{};
  float strength = 0.0f;
  bool operator==(const Vortex&) const = default;
};
struct Turbulence {
  float frequency = 0.0f;
  float strength = 0.0f;
  bool operator==(const Turbulence&) const = default;
};
constexpr auto ron_record(ron::Tag<Directional>) {
  using R = Directional;
  return ron::record<R>("Directional", keys::VfxForceDoc::kDirectional, ron::field<&R::dir>(ron::required),
                        ron::field<&R::strength>(ron::required));
}
constexpr auto ron_record(ron::Tag<Point>) {
  using R = Point;
  return ron::record<R>("Point", keys::VfxForceDoc::kPoint, ron::field<&R::center>(ron::required),
                        ron::field<&R::strength>(ron::required));
}
constexpr auto ron_record(ron::Tag<Vortex>) {
  using R = Vortex;
  return ron::record<R>("Vortex", keys::VfxForceDoc::kVortex, ron::field<&R::center>(ron::required),
                        ron::field<&R::axis>(ron::required), ron::field<&R::strength>(ron::required));
}
constexpr auto ron_record(ron::Tag<Turbulence>) {
  using R = Turbulence;
  return ron::record<R>("Turbulence", keys::VfxForceDoc::kTurbulence, ron::field<&R::frequency>(ron::required),
                        ron::field<&R::strength>(ron::required));
}
}  // namespace vfx_force_doc

/// A force field acting on a track's live particles.
struct VfxForceDoc : std::variant<vfx_force_doc::Directional, vfx_force_doc::Point, vfx_force_doc::Vortex,
                                  vfx_force_doc::Turbulence> {
  using variant::variant;
  bool operator==(const VfxForceDoc& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
constexpr auto ron_variant(ron::Tag<VfxForceDoc>) {
  return ron::variant("VfxForceDoc", ron::fields("Directional"), ron::fields("Point"), ron::fields("Vortex"),
                      ron::fields("Turbulence"));
}

// --- the enums a track reads inline ----------------------------------------------

namespace vfx_render_doc {
/// Textured quads; none: the white texture.
struct Billboard {
  std::optional<std::string> texture;
  bool operator==(const Billboard&) const = default;
};
/// A mesh per particle.
struct Mesh {
  std::string asset_path;
  bool operator==(const Mesh&) const = default;
};
/// One beam, emitting no particles.
struct Beam {
  std::optional<std::string> texture;
  bool operator==(const Beam&) const = default;
};
constexpr auto ron_record(ron::Tag<Billboard>) {
  return ron::record<Billboard>("Billboard", ron::field<&Billboard::texture>("texture"));
}
constexpr auto ron_record(ron::Tag<Mesh>) {
  return ron::record<Mesh>("Mesh", ron::field<&Mesh::asset_path>("asset_path", ron::required));
}
constexpr auto ron_record(ron::Tag<Beam>) { return ron::record<Beam>("Beam", ron::field<&Beam::texture>("texture")); }
}  // namespace vfx_render_doc

/// What a track draws; every variant needs its parentheses.
struct VfxRenderDoc : std::variant<vfx_render_doc::Billboard, vfx_render_doc::Mesh, vfx_render_doc::Beam> {
  using variant::variant;
  bool operator==(const VfxRenderDoc& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
constexpr auto ron_variant(ron::Tag<VfxRenderDoc>) {
  return ron::variant("VfxRenderDoc", ron::fields("Billboard"), ron::fields("Mesh"), ron::fields("Beam"));
}

enum class VfxBlendDoc : std::uint8_t { Alpha = 0, Additive = 1, Premultiplied = 2, Screen = 3, Multiply = 4 };
constexpr auto ron_enum(ron::Tag<VfxBlendDoc>) {
  return ron::enumeration("VfxBlendDoc", "Alpha", "Additive", "Premultiplied", "Screen", "Multiply");
}

enum class VfxOrientDoc : std::uint8_t { FaceCamera = 0, Velocity = 1, Vertical = 2, Horizontal = 3, WorldFixed = 4 };
constexpr auto ron_enum(ron::Tag<VfxOrientDoc>) {
  return ron::enumeration("VfxOrientDoc", "FaceCamera", "Velocity", "Vertical", "Horizontal", "WorldFixed");
}

enum class VfxSpaceDoc : std::uint8_t { Local = 0, World = 1 };
constexpr auto ron_enum(ron::Tag<VfxSpaceDoc>) { return ron::enumeration("VfxSpaceDoc", "Local", "World"); }

namespace vfx_shape_doc {
struct Point {
  bool operator==(const Point&) const = default;
};
struct Cone {
  float angle = 0.0f;  // degrees
  float radius = 0.0f;
  bool operator==(const Cone&) const = default;
};
struct Sphere {
  float radius = 0.0f;
  bool shell = false;
  bool operator==(const Sphere&) const = default;
};
struct Edge {
  float length = 0.0f;
  bool operator==(const Edge&) const = default;
};
struct Ring {
  float radius = 0.0f;
  bool operator==(const Ring&) const = default;
};
struct Box {
  VfxVec3 size{};
  bool operator==(const Box&) const = default;
};
constexpr auto ron_record(ron::Tag<Cone>) {
  return ron::record<Cone>("Cone", keys::VfxShapeDoc::kCone, ron::field<&Cone::angle>(ron::required),
                           ron::field<&Cone::radius>(ron::required));
}
constexpr auto ron_record(ron::Tag<Sphere>) {
  return ron::record<Sphere>("Sphere", keys::VfxShapeDoc::kSphere, ron::field<&Sphere::radius>(ron::required),
                             ron::field<&Sphere::shell>());
}
constexpr auto ron_record(ron::Tag<Edge>) {
  return ron::record<Edge>("Edge", ron::field<&Edge::length>("length", ron::required));
}
constexpr auto ron_record(ron::Tag<Ring>) {
  return ron::record<Ring>("Ring", ron::field<&Ring::radius>("radius", ron::required));
}
constexpr auto ron_record(ron::Tag<Box>) { return ron::record<Box>("Box", ron::field<&Box::size>("size", ron::required)); }
}  // namespace vfx_shape_doc

/// The emitter shape on which a track's particles are born.
struct VfxShapeDoc : std::variant<vfx_shape_doc::Point, vfx_shape_doc::Cone, vfx_shape_doc::Sphere,
                                  vfx_shape_doc::Edge, vfx_shape_doc::Ring, vfx_shape_doc::Box> {
  using variant::variant;
  bool operator==(const VfxShapeDoc& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
constexpr auto ron_variant(ron::Tag<VfxShapeDoc>) {
  return ron::variant("VfxShapeDoc", ron::unit("Point"), ron::fields("Cone"), ron::fields("Sphere"),
                      ron::fields("Edge"), ron::fields("Ring"), ron::fields("Box"));
}

// --- the track ------------------------------------------------------------------

/// One emitter layer of an effect. Each animatable property has a default of
/// its own kind: a velocity straight up, a small size, no squash, no rotation,
/// white.
struct VfxTrackDoc {
  std::string name;
  bool enabled = true;
  VfxRenderDoc render;  // Billboard without texture
  VfxBlendDoc blend = VfxBlendDoc::Alpha;
  VfxOrientDoc orient = VfxOrientDoc::FaceCamera;
  float aspect = 1.0f;
  float stretch = 1.0f;
  float speed_stretch = 0.0f;
  std::optional<VfxFlipbookDoc> flipbook;
  std::optional<VfxTrailDoc> trail;
  std::uint32_t segments = 12;
  VfxVec3 beam_end{0.0f, 5.0f, 0.0f};
  float wave_amplitude = 0.0f;
  float wave_frequency = 2.0f;
  float scroll = 0.0f;
  bool lit = false;
  float soft = 0.5f;
  bool cast_shadows = false;
  VfxSpaceDoc space = VfxSpaceDoc::Local;
  std::vector<VfxClipDoc> clips;
  std::vector<VfxLaneDoc> automation;
  VfxShapeDoc shape;  // Point
  std::optional<std::uint32_t> max_alive;
  // The emission without clips: folded into `clips` by `upgrade_vfx_tracks`.
  std::vector<VfxBurstDoc> bursts;
  float rate = 10.0f;
  float particle_lifetime = 1.0f;
  float lifetime_jitter = 0.0f;
  VfxPropDoc velocity = VfxValueDoc(VfxVec3{0.0f, 1.0f, 0.0f});
  VfxPropDoc size = VfxValueDoc(0.25f);
  VfxPropDoc squash = VfxValueDoc(1.0f);
  VfxPropDoc rotation = VfxValueDoc(VfxVec3{0.0f, 0.0f, 0.0f});
  VfxPropDoc angular_velocity = VfxValueDoc(VfxVec3{0.0f, 0.0f, 0.0f});
  VfxPropDoc color = VfxValueDoc(std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f});
  float gravity = 0.0f;
  float drag = 0.0f;
  float inherit_velocity = 0.0f;
  std::vector<VfxForceDoc> forces;
  bool operator==(const VfxTrackDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<VfxTrackDoc>) {
  using R = VfxTrackDoc;
  return ron::record<R>(
      "VfxTrackDoc", keys::kVfxTrackDoc, ron::field<&R::name>(ron::required), ron::field<&R::enabled>(),
      ron::field<&R::render>(), ron::field<&R::blend>(), ron::field<&R::orient>(), ron::field<&R::aspect>(),
      ron::field<&R::stretch>(), ron::field<&R::speed_stretch>(), ron::field<&R::flipbook>(), ron::field<&R::trail>(),
      ron::field<&R::segments>(), ron::field<&R::beam_end>(), ron::field<&R::wave_amplitude>(),
      ron::field<&R::wave_frequency>(), ron::field<&R::scroll>(), ron::field<&R::lit>(), ron::field<&R::soft>(),
      ron::field<&R::cast_shadows>(), ron::field<&R::space>(), ron::field<&R::clips>(), ron::field<&R::automation>(),
      ron::field<&R::shape>(), ron::field<&R::max_alive>(), ron::field<&R::bursts>(), ron::field<&R::rate>(),
      ron::field<&R::particle_lifetime>(), ron::field<&R::lifetime_jitter>(), ron::field<&R::velocity>(),
      ron::field<&R::size>(), ron::field<&R::squash>(), ron::field<&R::rotation>(),
      ron::field<&R::angular_velocity>(), ron::field<&R::color>(), ron::field<&R::gravity>(), ron::field<&R::drag>(),
      ron::field<&R::inherit_velocity>(), ron::field<&R::forces>());
}

// --- the effect -----------------------------------------------------------------

enum class VfxPlaybackDoc : std::uint8_t { Looping = 0, OneShot = 1 };
constexpr auto ron_enum(ron::Tag<VfxPlaybackDoc>) { return ron::enumeration("VfxPlaybackDoc", "Looping", "OneShot"); }

enum class VfxEndDoc : std::uint8_t { Destroy = 0, Persist = 1 };
constexpr auto ron_enum(ron::Tag<VfxEndDoc>) { return ron::enumeration("VfxEndDoc", "Destroy", "Persist"); }

enum class VfxGravityDoc : std::uint8_t { WorldDown = 0, Field = 1 };
constexpr auto ron_enum(ron::Tag<VfxGravityDoc>) { return ron::enumeration("VfxGravityDoc", "WorldDown", "Field"); }

enum class VfxLifetimeScaleDoc : std::uint8_t { Absolute = 0, Rescale = 1 };
constexpr auto ron_enum(ron::Tag<VfxLifetimeScaleDoc>) {
  return ron::enumeration("VfxLifetimeScaleDoc", "Absolute", "Rescale");
}

/// A particle effect: its timeline, what becomes of a finished one-shot run,
/// its seed and gravity, and its emitter tracks in drawing order.
struct VfxEffectDoc {
  std::string name;
  float lifetime = 1.0f;
  VfxPlaybackDoc playback = VfxPlaybackDoc::OneShot;
  VfxEndDoc end = VfxEndDoc::Destroy;
  std::vector<VfxTrackDoc> tracks;
  std::uint32_t seed = 1;
  VfxGravityDoc gravity_mode = VfxGravityDoc::WorldDown;
  VfxLifetimeScaleDoc lifetime_scale_mode = VfxLifetimeScaleDoc::Absolute;  // read and kept; nothing depends on it
  bool operator==(const VfxEffectDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<VfxEffectDoc>) {
  using R = VfxEffectDoc;
  return ron::record<R>("VfxEffectDoc", keys::kVfxEffectDoc, ron::field<&R::name>(ron::required),
                        ron::field<&R::lifetime>(), ron::field<&R::playback>(), ron::field<&R::end>(),
                        ron::field<&R::tracks>(), ron::field<&R::seed>(), ron::field<&R::gravity_mode>(),
                        ron::field<&R::lifetime_scale_mode>());
}

/// Reads the `.vfx.ron` file at `path` and upgrades its tracks; the whole
/// effect or the first error.
std::expected<VfxEffectDoc, DocReadError> read_vfx_effect(const std::filesystem::path& path);

/// `read_vfx_effect` for a file's bytes already in memory: the UTF-8 check,
/// the reading and the upgrade.
std::expected<VfxEffectDoc, DocReadError> read_vfx_effect_bytes(std::string_view bytes);

/// Rewrites legacy content of freshly read tracks into the current form:
/// numbers in `rotation` become vectors about the view axis, and the emission
/// without clips (`rate`, `bursts`, `particle_lifetime`, `lifetime_jitter`)
/// moves into clips, after which no clip lacks an emission and no track has
/// bursts. Cannot fail.
void upgrade_vfx_tracks(VfxEffectDoc& effect);

}  // namespace vexmora_scene

// Each record and variant above is read and written by one copy of its reader
// and writer, built in vfx_doc.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_emit_doc::Rate);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_emit_doc::Burst);
VX_RON_EXTERN_VARIANT(vexmora_scene::VfxEmitDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::VfxFlipbookDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::VfxTrailDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::VfxClipDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::VfxLaneDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::VfxBurstDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_force_doc::Directional);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_force_doc::Point);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_force_doc::Vortex);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_force_doc::Turbulence);
VX_RON_EXTERN_VARIANT(vexmora_scene::VfxForceDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_render_doc::Billboard);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_render_doc::Mesh);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_render_doc::Beam);
VX_RON_EXTERN_VARIANT(vexmora_scene::VfxRenderDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_shape_doc::Cone);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_shape_doc::Sphere);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_shape_doc::Edge);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_shape_doc::Ring);
VX_RON_EXTERN_RECORD(vexmora_scene::vfx_shape_doc::Box);
VX_RON_EXTERN_VARIANT(vexmora_scene::VfxShapeDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::VfxTrackDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::VfxEffectDoc);
