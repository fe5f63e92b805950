#pragma once
// Particle effects at run time: the baked form of an effect document, running
// instances with their particle storage, the emitter shapes and the per-frame
// step. Everything here is deterministic: the same effect, seed and steps give
// the same particles on every run and machine.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_scene/vfx_doc.hpp"

namespace vexmora_vfx {

using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

/// Entries of every baked table; entry i holds the value at i / 63 of its span.
inline constexpr std::size_t kTableSize = 64;

enum class BakedKind : std::uint8_t { Const = 0, Range = 1, Table = 2 };

/// One baked number: a constant, a range to draw from, or a 64-entry table.
struct BakedScalar {
  BakedKind kind = BakedKind::Const;
  float a = 0.0f;
  float b = 0.0f;
  std::vector<float> table;  // kTableSize entries for a Table

  static BakedScalar constant(float v) { return BakedScalar{BakedKind::Const, v, 0.0f, {}}; }
  /// Const: the value; Range: the midpoint; Table: the lookup at t.
  float at(float t) const;
  /// Const: the value; Range: a + (b − a)·r; Table: the lookup at t.
  float at(float t, float r) const;
};

/// One baked four-component value, in the same three kinds.
struct BakedVec {
  BakedKind kind = BakedKind::Const;
  Vec4 a{0.0f};
  Vec4 b{0.0f};
  std::vector<Vec4> table;

  static BakedVec constant(Vec4 v) { return BakedVec{BakedKind::Const, v, Vec4(0.0f), {}}; }
  Vec4 at(float t) const;
  Vec4 at(float t, float r) const;
};

/// The table lookup every reader of a baked table uses, at a fraction t.
float table_lookup(const std::vector<float>& table, float t);
Vec4 table_lookup(const std::vector<Vec4>& table, float t);

enum class EmitKind : std::uint8_t { Rate = 0, Burst = 1 };

/// One emission window of a track, sorted and sanitised.
struct VfxClip {
  EmitKind emit = EmitKind::Rate;
  float rate = 0.0f;
  std::uint32_t count = 0;
  float count_jitter = 0.0f;
  std::uint32_t pulses = 1;
  float interval = 0.0f;
  float interval_jitter = 0.0f;
  float start = 0.0f;
  float end = 0.001f;
  float lifetime_jitter = 0.0f;
};

enum class ForceKind : std::uint8_t { Directional = 0, Point = 1, Vortex = 2, Turbulence = 3 };

struct VfxForce {
  ForceKind kind = ForceKind::Directional;
  Vec3 dir{0.0f};     // Directional
  Vec3 center{0.0f};  // Point, Vortex
  Vec3 axis{0.0f};    // Vortex
  float frequency = 0.0f;  // Turbulence
  float strength = 0.0f;
};

enum class ShapeKind : std::uint8_t { Point = 0, Cone = 1, Sphere = 2, Edge = 3, Ring = 4, Box = 5 };

/// The emitter shape: Cone a = angle (degrees), b = radius; Sphere a = radius;
/// Edge a = length; Ring a = radius; Box a, b, c = the edge lengths.
struct VfxShape {
  ShapeKind kind = ShapeKind::Point;
  bool shell = false;
  float a = 0.0f, b = 0.0f, c = 0.0f;
};

enum class RenderKind : std::uint8_t { Billboard = 0, Mesh = 1, Beam = 2 };

struct VfxFlipbook {
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  float fps = 12.0f;
  vexmora_scene::VfxFlipModeDoc mode = vexmora_scene::VfxFlipModeDoc::OverLife;
};

struct VfxTrail {
  float time = 0.25f;
  float width = 0.15f;
  float min_distance = 0.05f;
  bool fade = true;
  bool emitter_path = false;
  std::optional<std::string> texture;
};

/// One emitter track of a baked effect.
struct VfxTrack {
  std::string name;
  bool enabled = true;
  RenderKind render = RenderKind::Billboard;
  std::optional<std::string> texture;  // Billboard and Beam
  std::string asset_path;              // Mesh
  std::uint8_t blend = 0, orient = 0, space = 0;
  float aspect = 1.0f, stretch = 1.0f, speed_stretch = 0.0f, soft = 0.5f;
  bool lit = false, cast_shadows = false;
  std::optional<VfxFlipbook> flipbook;
  std::optional<VfxTrail> trail;
  std::vector<VfxClip> clips;
  std::vector<VfxForce> forces;
  VfxShape shape;
  BakedVec velocity;
  BakedScalar size, squash;
  BakedVec rotation, angular_velocity, color;
  bool velocity_is_curve = false;
  BakedScalar lane_rate, lane_count, lane_speed, lane_size, lane_shape_scale, lane_aspect;
  BakedVec lane_tint;
  std::uint32_t max_alive = 1;
  float gravity = 0.0f;
  float drag = 0.0f;
  float inherit_velocity = 0.0f;
  std::uint32_t segments = 1;
  Vec3 beam_end{0.0f};
  float wave_amplitude = 0.0f, wave_frequency = 0.0f, scroll = 0.0f;

  bool world_space() const { return space == static_cast<std::uint8_t>(vexmora_scene::VfxSpaceDoc::World); }
};

/// A baked effect: immutable once baked, shared between the registry and
/// every instance that plays it.
struct VfxEffect {
  std::string name;
  std::vector<VfxTrack> tracks;
  float lifetime = 1.0f;  // the effect duration, at least 0.001
  std::uint32_t seed = 0;
  vexmora_scene::VfxPlaybackDoc playback = vexmora_scene::VfxPlaybackDoc::OneShot;
  vexmora_scene::VfxEndDoc end = vexmora_scene::VfxEndDoc::Destroy;
  vexmora_scene::VfxGravityDoc gravity_mode = vexmora_scene::VfxGravityDoc::WorldDown;
};

/// The particle budget an estimate never exceeds.
inline constexpr std::uint32_t kMaxAliveEstimate = 65536;

/// The particles one effect may hold alive, over all its tracks together.
inline constexpr std::uint64_t kEffectParticleBudget = 65536;

/// The particles the effect's tracks may hold alive together (the sum of
/// their `max_alive`).
std::uint64_t vfx_effect_particles(const VfxEffect& effect);

/// The segments the effect's beam tracks draw together, each an instance of
/// its own, bounded as its particles are.
std::uint64_t vfx_effect_beam_segments(const VfxEffect& effect);

/// What the effect puts in the draw list at most, counted as particles: each
/// track's `max_alive`, and for a beam track its segments instead (a beam
/// emits no particles, and each of its segments is a quad packed every
/// frame, as a particle is). The effect's and the world's particle budgets
/// weigh this.
std::uint64_t vfx_effect_particle_load(const VfxEffect& effect);

/// The emissions one effect may hold over all its tracks: each step looks at
/// every pulse of every burst (and every rate clip) that could fire in it.
inline constexpr std::uint64_t kEffectEmissionBudget = 65536;

/// The emissions of the effect's clips: a burst's pulses, one for a rate clip.
std::uint64_t vfx_effect_emissions(const VfxEffect& effect);

/// The particles all running effects of a world may hold alive together
/// (the sum of their effects' `vfx_effect_particle_load`, beam segments
/// counted as particles): each is stepped or packed every frame.
inline constexpr std::uint64_t kWorldParticleBudget = 4 * kEffectParticleBudget;

/// The quad area, in square units at the emitter's own scale, that one
/// effect's billboards may cover at once. A drawn quad costs the renderer by
/// the pixels it covers, and particles born together cover the same pixels
/// over and over: 65,536 default-sized quads at one point kept a software
/// renderer on the first frame for seconds.
inline constexpr double kEffectFillBudget = 256.0;

/// The quad area the effect's billboards may cover at once: for each enabled
/// billboard track, its `max_alive` times the largest quad one of its
/// particles may become (its largest size, grown by the largest size lane
/// and intensity, times its aspect).
double vfx_effect_fill(const VfxEffect& effect);

/// Holds the effect's billboard tracks that cover anything to fewer
/// particles, each in the same proportion (at least one each), so that its
/// fill is within
/// `kEffectFillBudget`; an effect within it is left as it is. Returns whether
/// it was held.
bool bound_vfx_fill(VfxEffect& effect);

/// Bakes one effect document. Never fails: every value is clamped into range.
VfxEffect bake_vfx_effect(const vexmora_scene::VfxEffectDoc& doc);
BakedScalar bake_scalar_prop(const vexmora_scene::VfxPropDoc& prop, float span);
BakedVec bake_vec_prop(const vexmora_scene::VfxPropDoc& prop, float span);
/// The product of a track's lanes of one scalar target over the duration.
BakedScalar bake_lane(const std::vector<vexmora_scene::VfxLaneDoc>& lanes, vexmora_scene::VfxLaneTargetDoc target,
                      float duration);
BakedVec bake_tint_lanes(const std::vector<vexmora_scene::VfxLaneDoc>& lanes, float duration);
/// The largest value of a lane, at least 1.
float lane_peak(const BakedScalar& lane);

// --- random streams ------------------------------------------------------------

/// The integer hash every random of the module comes from.
constexpr std::uint32_t lowbias32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}
/// A float in [0, 1) with 24 random bits.
constexpr float unit_random(std::uint32_t x) {
  return static_cast<float>(lowbias32(x) >> 8) * (1.0f / 16777216.0f);
}

// --- instances -------------------------------------------------------------------

/// The emitter's placement for one step.
struct EmitterTransform {
  vexmora_core::math::Quat rotation{};  // unit quaternion
  DVec3 translation{0.0};
  Vec3 scale{1.0f};
};

/// Particles of one track, one list per attribute, index j of each the same
/// particle. Reserved for the track's budget when the instance is made.
struct TrackState {
  std::vector<Vec4> positions;     // xyz, w = age
  std::vector<Vec4> velocities;    // xyz, w = lifetime
  std::vector<Vec4> orientations;  // quaternion x, y, z, w turning +Y into the emission direction
  std::vector<Vec4> factors;       // x = size factor, y = speed factor
  std::vector<std::uint32_t> hashes;
  std::optional<std::vector<std::vector<Vec4>>> trails;  // per particle, oldest first
  std::uint64_t alive = 0;
  std::vector<float> rate_carry;
  std::uint32_t dropped = 0;
  std::uint32_t spawn_counter = 0;
};

/// `previous_time` at the start of a cycle, just below zero so an emission at
/// time 0 falls inside the first window.
inline constexpr float kCycleStartPrevious = -0.000001f;

/// One running copy of a baked effect.
struct VfxInstance {
  std::vector<TrackState> tracks;
  std::optional<Vec3> beam_end_override;
  std::shared_ptr<const VfxEffect> effect;
  DVec3 reference_translation{0.0};
  bool reference_valid = false;
  float time = 0.0f;
  float previous_time = kCycleStartPrevious;
  float intensity = 1.0f;
  std::uint32_t seed = 0;
  Vec3 emitter_velocity{0.0f};
  bool playing = true;

  static VfxInstance make(std::shared_ptr<const VfxEffect> effect, std::uint32_t seed);
  /// The key every emission-time random of this instance is salted with.
  std::uint32_t emission_key() const;
  /// Live particles over all tracks.
  std::uint64_t alive() const;
  /// A one-shot run that has reached its end with no particle left.
  bool finished() const;
};

/// The arguments of one spawn besides the track.
struct SpawnContext {
  std::uint32_t track_index = 0;
  std::uint32_t emission_key = 0;
  float time = 0.0f;           // the spawn time
  float clip_span = 0.001f;
  float lifetime_jitter = 0.0f;
  float window_end = 0.0f;
  float duration = 1.0f;
  Vec3 gravity{0.0f};
  const EmitterTransform* transform = nullptr;
  Vec3 emitter_velocity{0.0f};
  float intensity = 1.0f;
};

/// Appends at most one particle of `track` to `state`.
void vfx_spawn(TrackState& state, const VfxTrack& track, const SpawnContext& ctx);
/// Advances one instance by dt seconds.
void vfx_simulate(VfxInstance& instance, float dt, Vec3 gravity, const EmitterTransform& transform);
/// Value noise in [−1, 1) over the integer lattice, for turbulence.
float vfx_noise(Vec3 p, std::uint32_t seed);

/// The shortest rotation turning +Y into the unit direction d, as x, y, z, w.
Vec4 orientation_from_up(Vec3 d);
/// q applied to v, q given as x, y, z, w.
Vec3 rotate_by(Vec4 q, Vec3 v);
/// v scaled to unit length, or zero when its length gives no finite reciprocal.
Vec3 normalize_or_zero(Vec3 v);

}  // namespace vexmora_vfx
