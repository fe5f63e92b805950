#pragma once
// The records a scene node carries besides its kind: its transform, a bone
// attachment, and the optional behaviour records (2D camera, rigid body,
// replication, orbit, particle effect). Readers store values exactly as
// written; consumers apply their own ranges.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "vexmora_core/transform.hpp"
#include "vexmora_scene/keys.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

/// A node's pose relative to its parent; every absent field is the identity.
struct TransformDoc {
  std::array<double, 3> translation{0.0, 0.0, 0.0};
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
  std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
  bool operator==(const TransformDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<TransformDoc>) {
  using R = TransformDoc;
  return ron::record<R>("TransformDoc", ron::field<&R::translation>("translation"),
                        ron::field<&R::rotation>("rotation"), ron::field<&R::scale>("scale"));
}

/// The component form: the fields map one to one.
inline vexmora_core::ecs::Transform to_transform(const TransformDoc& d) {
  return vexmora_core::ecs::Transform{
      vexmora_core::math::quat_xyzw(d.rotation[0], d.rotation[1], d.rotation[2], d.rotation[3]),
      {d.translation[0], d.translation[1], d.translation[2]},
      {d.scale[0], d.scale[1], d.scale[2]}};
}
inline TransformDoc to_transform_doc(const vexmora_core::ecs::Transform& t) {
  return TransformDoc{{t.position.x, t.position.y, t.position.z},
                      {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w},
                      {t.scale.x, t.scale.y, t.scale.z}};
}

/// Attaches the node to a bone of another node's skeleton, at an offset.
struct AttachmentDoc {
  std::string bone;
  TransformDoc offset;
  bool operator==(const AttachmentDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<AttachmentDoc>) {
  using R = AttachmentDoc;
  return ron::record<R>("AttachmentDoc", ron::field<&R::bone>("bone"), ron::field<&R::offset>("offset"));
}

/// The follow settings of a 2D camera; pairs are (x, y).
struct Camera2DDoc {
  std::string follow;
  float smoothing = 0.15f;
  std::pair<float, float> dead_zone{0.0f, 0.0f};
  bool limits_on = false;
  std::pair<float, float> limit_min{0.0f, 0.0f};
  std::pair<float, float> limit_max{0.0f, 0.0f};
  float pixel_snap = 0.0f;  // pixels per world unit of the snapping grid; 0 is off
  bool operator==(const Camera2DDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<Camera2DDoc>) {
  using R = Camera2DDoc;
  constexpr auto o = ron::omit_default;
  return ron::record<R>("Camera2DDoc", ron::field<&R::follow>("follow", o),
                        ron::field<&R::smoothing>("smoothing"), ron::field<&R::dead_zone>("dead_zone", o),
                        ron::field<&R::limits_on>("limits_on", o), ron::field<&R::limit_min>("limit_min", o),
                        ron::field<&R::limit_max>("limit_max", o), ron::field<&R::pixel_snap>("pixel_snap", o));
}

enum class BodyModeDoc : std::uint8_t { Dynamic = 0, Kinematic = 1, Static = 2 };
constexpr auto ron_enum(ron::Tag<BodyModeDoc>) {
  return ron::enumeration("BodyModeDoc", "Dynamic", "Kinematic", "Static");
}

/// A rigid body: a sphere of `radius`, a capsule with `capsule`, a box with
/// `boxed`. Per-axis locks are (x, y, z).
struct RigidBodyDoc {
  bool capsule = false;
  bool boxed = false;
  BodyModeDoc mode = BodyModeDoc::Dynamic;
  float radius = 0.5f;
  float height = 2.0f;
  std::array<float, 3> half_extents{0.5f, 0.5f, 0.5f};
  float restitution = 0.0f;
  float friction = 0.3f;
  float slope_limit = 60.0f;  // degrees
  bool gravity = true;
  std::array<bool, 3> lock_pos{false, false, false};
  bool two_d = false;
  std::array<bool, 3> lock_rot{false, false, false};
  bool align_up = false;
  float mass = 1.0f;
  bool assembly = false;
  bool pushbox_only = false;
  bool operator==(const RigidBodyDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<RigidBodyDoc>) {
  using R = RigidBodyDoc;
  constexpr auto o = ron::omit_default;
  return ron::record<R>("RigidBodyDoc", keys::kRigidBodyDoc, ron::field<&R::capsule>(),
                        ron::field<&R::boxed>(o), ron::field<&R::mode>(o), ron::field<&R::radius>(),
                        ron::field<&R::height>(), ron::field<&R::half_extents>(),
                        ron::field<&R::restitution>(), ron::field<&R::friction>(),
                        ron::field<&R::slope_limit>(o), ron::field<&R::gravity>(), ron::field<&R::lock_pos>(),
                        ron::field<&R::two_d>(), ron::field<&R::lock_rot>(), ron::field<&R::align_up>(o),
                        ron::field<&R::mass>(o), ron::field<&R::assembly>(o), ron::field<&R::pushbox_only>(o));
}

/// How a node takes part in a network session.
struct ReplicatedDoc {
  bool predicted = false;
  bool rollback = false;
  bool transform = true;
  bool physics = false;
  bool animator = true;
  bool interp = true;
  std::uint8_t interp_delay = 6;
  bool always_relevant = false;
  bool operator==(const ReplicatedDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<ReplicatedDoc>) {
  using R = ReplicatedDoc;
  constexpr auto o = ron::omit_default;
  // `transform`, `animator` and `interp` are written also at their defaults.
  return ron::record<R>("ReplicatedDoc", keys::kReplicatedDoc, ron::field<&R::predicted>(o),
                        ron::field<&R::rollback>(o), ron::field<&R::transform>(), ron::field<&R::physics>(o),
                        ron::field<&R::animator>(), ron::field<&R::interp>(), ron::field<&R::interp_delay>(o),
                        ron::field<&R::always_relevant>(o));
}

/// A body on a Keplerian orbit about its parent, with its look.
struct CelestialBodyDoc {
  double mu = 1e6;  // GM
  double body_radius = 30.0;
  double soi = 0.0;  // -1 is infinite (the root body)
  std::string parent;
  double a = 0.0;
  double e = 0.0;
  double i = 0.0;
  double lan = 0.0;
  double arg_pe = 0.0;
  double m0 = 0.0;
  std::array<float, 3> atmo_color{0.0f, 0.0f, 0.0f};
  double atmo_height = 0.0;
  float atmo_density = 1.0f;
  float clouds = 0.0f;
  float luminosity = 0.0f;
  std::array<float, 3> star_color{1.0f, 0.97f, 0.9f};
  double occluder_radius = 0.0;  // 0 turns occlusion culling off
  bool operator==(const CelestialBodyDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<CelestialBodyDoc>) {
  using R = CelestialBodyDoc;
  constexpr auto o = ron::omit_default;
  return ron::record<R>("CelestialBodyDoc", keys::kCelestialBodyDoc, ron::field<&R::mu>(),
                        ron::field<&R::body_radius>(), ron::field<&R::soi>(), ron::field<&R::parent>(o),
                        ron::field<&R::a>(), ron::field<&R::e>(), ron::field<&R::i>(), ron::field<&R::lan>(),
                        ron::field<&R::arg_pe>(), ron::field<&R::m0>(), ron::field<&R::atmo_color>(o),
                        ron::field<&R::atmo_height>(), ron::field<&R::atmo_density>(),
                        ron::field<&R::clouds>(), ron::field<&R::luminosity>(), ron::field<&R::star_color>(),
                        ron::field<&R::occluder_radius>());
}

/// The particle-effect asset a node plays.
struct ParticleSystemDoc {
  std::string asset;
  bool play_on_start = true;
  bool operator==(const ParticleSystemDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<ParticleSystemDoc>) {
  using R = ParticleSystemDoc;
  return ron::record<R>("ParticleSystemDoc", ron::field<&R::asset>("asset"),
                        ron::field<&R::play_on_start>("play_on_start"));
}

}  // namespace vexmora_scene

// Each record above is read and written by one copy of its reader and
// writer, built in node_records.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::TransformDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::AttachmentDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::Camera2DDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::RigidBodyDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::ReplicatedDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::CelestialBodyDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::ParticleSystemDoc);
