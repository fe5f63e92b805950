#pragma once
// The physics world that sits beside the entity store while Play runs: the
// moving bodies (translate only, moved by the character controller), the
// static colliders with their cell grid, the assemblies, the gravity sources,
// the floating origin and the lists through which contacts reach scripts.
//
// Every position stored here is three 32-bit floats relative to `origin`, a
// whole-number 64-bit point; positions handed in and out are 64-bit world
// coordinates. Bodies, colliders and assemblies are found by their node's
// entity index: list indices change when another one is removed.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/geometry.hpp"
#include "vexmora_core/layers.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_field/chunks.hpp"
#include "vexmora_physics/compound.hpp"
#include "vexmora_physics/pairs.hpp"
#include "vexmora_physics/shapes.hpp"
#include "vexmora_physics/terrain_shape.hpp"

namespace vexmora_physics {

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using vexmora_core::layers::LayerTable;
using vexmora_core::matter::RigidBody;

/// One source of the gravity field; `kind` says which fields mean something.
struct GravitySource {
  enum class Kind : std::uint32_t { Uniform = 0, Point = 1, Surface = 2, Celestial = 3 };
  Kind kind = Kind::Uniform;
  Vec3 vector{0.0f};  // Uniform: acceleration; Point, Celestial: centre (origin-relative)
  float strength = 0.0f;  // Point, Surface
  float range = 0.0f;     // Point: 0 or less is unlimited
  std::uint64_t collider = 0;  // Surface: static collider index
  float mu = 0.0f;             // Celestial
  float influence = 0.0f;      // Celestial: sphere of influence, 0 or less is unlimited
  float body_radius = 0.0f;    // Celestial

  static GravitySource uniform(Vec3 acceleration) { return {Kind::Uniform, acceleration}; }
  static GravitySource point(Vec3 centre, float strength, float range) {
    GravitySource s{Kind::Point, centre, strength, range};
    return s;
  }
  static GravitySource surface(std::uint64_t collider, float strength) {
    GravitySource s{Kind::Surface};
    s.strength = strength;
    s.collider = collider;
    return s;
  }
  static GravitySource celestial(Vec3 centre, float mu, float influence, float body_radius) {
    GravitySource s{Kind::Celestial, centre};
    s.mu = mu;
    s.influence = influence;
    s.body_radius = body_radius;
    return s;
  }
};

/// A water node as the tick runner hands it over (filled by later work).
struct WaterVolume {
  std::uint32_t kind = 0;  // 0 ball, 1 box pool
  Vec3 centre{0.0f};
  Vec3 extents{0.0f};
  Quat rotation{};
  float density = 1.0f;
  float drag = 1.0f;
  float angular_drag = 0.0f;
  std::uint32_t entity = 0;
  bool frozen = false;
};

struct CachedContact {
  std::uint64_t collider = 0;
  Vec3 point{0.0f};   // on the body's surface
  Vec3 normal{0.0f};  // out of the collider
};

struct BodyContact {
  std::uint64_t body = 0;
  std::uint64_t collider = 0;
  Vec3 point{0.0f};
  Vec3 normal{0.0f};
};

struct KinematicContact {
  std::uint64_t body = 0;
  std::uint32_t kinematic_entity = 0;
  Vec3 point{0.0f};
  Vec3 normal{0.0f};
};

struct AssemblyContact {
  std::uint64_t other_kind = 0;  // 0 static collider, 1 body, 2 assembly
  std::uint64_t other_index = 0;
  std::uint64_t assembly = 0;
  std::uint64_t part = 0;
  std::uint64_t part_key = 0;
  Vec3 point{0.0f};
  Vec3 normal{0.0f};
  float normal_impulse = 0.0f;
  float approach_speed = 0.0f;
  float relative_speed = 0.0f;
};

struct QueuedForce {
  bool at_point = false;
  DVec3 point{0.0};
  std::uint32_t root = 0;
  Vec3 force{0.0f};
  Vec3 torque{0.0f};
};

struct ContactEvent {
  enum : std::uint8_t { kEnter = 0, kStay = 1, kExit = 2 };
  DVec3 point{0.0};
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  Vec3 normal{0.0f};
  std::uint8_t phase = kEnter;
  std::uint8_t kind = 0;  // 0 collision, 1 trigger
};

struct ContactInfo {
  DVec3 point{0.0};
  Vec3 normal{0.0f};
  std::uint8_t kind = 0;
};

/// The touching pairs one step may keep: at most `kTouchesPerBody` for each
/// moving body and `kTouchesPerStep` in all. Pairs are taken in the step's
/// fixed order and a new pair past either bound is left out, so a pile of
/// coincident bodies costs bounded time and memory and every peer leaves
/// out the same pairs. A static collider, a trigger volume or a kinematic
/// platform may touch any number of bodies within the step's bound.
inline constexpr std::size_t kTouchesPerBody = 256;
inline constexpr std::size_t kTouchesPerStep = 65536;

/// The first time since the world was built that a step left contacts out:
/// a moving body or assembly root (its entity index) of the first pair left
/// out, whether its own bound (`per_body`) or the step's was met, and that
/// bound.
struct ContactCapHit {
  std::optional<std::uint32_t> body;
  bool per_body = false;
  std::size_t bound = 0;
};

struct SimBody {
  enum : std::uint32_t { kSphere = 0, kCapsule = 1, kBox = 2 };
  std::optional<Vec3> last_normal;
  std::optional<Vec3> ground_normal;
  std::optional<Vec3> wall_normal;
  std::uint32_t shape_kind = kSphere;
  Vec3 shape_size{0.0f};  // capsule: half segment first; box: half extents
  Vec3 position{0.0f};
  Vec3 prev_position{0.0f};
  Vec3 velocity{0.0f};
  float radius = 0.5f;
  Vec3 up{0.0f, 1.0f, 0.0f};
  float restitution = 0.0f;
  float friction = 0.0f;
  float slope_limit = 0.0f;  // radians
  Vec3 held_position{0.0f};
  float mass = 1.0f;
  float rest_timer = 0.0f;
  bool gravity = true;
  bool lock_x = false, lock_y = false, lock_z = false;
  bool grounded = false;
  bool simulated = true;
  bool kinematic = false;
  bool trigger = false;
  bool held = false;
  bool pushbox_only = false;
  bool asleep = false;
  bool foot_probe = false;
  std::uint8_t layer = 0;
};

struct StaticCollider {
  std::optional<std::uint32_t> owner;
  std::unique_ptr<Shape> shape;
  DVec3 world_position{0.0};
  Vec3 position{0.0f};
  bool trigger = false;
  std::uint8_t layer = 0;
};

struct BodyLink {
  Quat held_rotation{};
  Entity entity;
  std::uint64_t body = 0;
  std::optional<float> height_override;
  bool lock_rot_x = false, lock_rot_y = false, lock_rot_z = false;
  bool align_up = false;
};

struct AssemblyLink {
  Entity root;
  std::uint64_t assembly = 0;
};

/// What a static-collider adder is told about the owner.
struct ColliderTag {
  std::uint32_t entity = 0;
  std::uint8_t layer = 0;
  bool trigger = false;
};

/// The proxy of one body that the character controller and the scene queries
/// measure against.
struct ColliderRecord {
  std::uint32_t shape_kind = SimBody::kSphere;
  Vec3 shape_size{0.0f};
  std::uint32_t entity = 0;
  Vec3 position{0.0f};
  float radius = 0.0f;
  Vec3 up{0.0f, 1.0f, 0.0f};
  std::uint8_t layer = 0;
};

/// One terrain volume handed to the world build. The build copies the field
/// (the collider never shares it); `mesher` meshes its chunks for the contact
/// cache, and an empty one gives every chunk no surface.
struct FieldShapeEntry {
  Quat rotation{};
  DVec3 position{0.0};
  const vexmora_field::Field* field = nullptr;
  float scale = 1.0f;
  std::uint32_t owner_tag = 1;  // 1: the collider belongs to `entity`
  std::uint32_t entity = 0;
  std::uint8_t layer = 0;
  bool surface_contact = true;
  ChunkMesher mesher;
};

/// Beside the cell grid, rebuilt with it: the bounding-sphere box of every
/// collider that went into cells, filed under each cell its box touches
/// (cells hashed into buckets, runs of `entries` without keys). The overlap
/// query reads it so that it can drop colliders far from the query box
/// without touching the colliders themselves.
struct StaticGridBoxes {
  struct Entry {
    Vec3 min{0.0f};
    std::uint32_t id = 0;
    Vec3 max{0.0f};
  };
  std::vector<Entry> entries;                // grouped by bucket
  std::vector<std::uint32_t> bucket_start;  // bucket b is entries[start[b] .. start[b + 1])
  std::vector<Entry> items;                  // one per filed collider, ids ascending
  std::uint32_t bucket_mask = 0;
};

class MeshShape;

/// The mesh triangles a character's collision passes gathered round it,
/// kept from substep to substep while the body stays inside the region they
/// cover (`centre` and `radius` in the mesh's coordinates). Queries read
/// the same answers from it as from the whole mesh, so it only saves time.
struct CharacterRegion {
  const MeshShape* mesh = nullptr;  // compared with the collider's shape before use
  std::uint64_t serial = 0;
  std::uint32_t collider = 0xFFFFFFFFu;
  std::uint32_t hint = 0xFFFFFFFFu;
  Vec3 centre{0.0f};
  float radius = 0.0f;
  float tolerance = 0.0f;
  std::vector<std::uint32_t> entries;
};

struct PhysicsWorld {
  std::vector<GravitySource> gravity_sources;
  std::vector<WaterVolume> water_volumes;
  std::vector<StaticCollider> statics;
  std::vector<SimBody> bodies;
  std::vector<BodyContact> static_contacts;
  std::vector<ColliderRecord> kinematic_colliders;
  std::vector<KinematicContact> body_contacts;
  vexmora_core::geometry::CellGrid static_grid;
  StaticGridBoxes static_grid_boxes;
  /// Static colliders counted at the last grid rebuild.
  std::uint64_t grid_count = 0;
  /// By collider: the earliest collider with the same primitive shape,
  /// place and layer (itself when none), so that nearest-surface searches
  /// pass over the twins of a pile. Found at the grid's full rebuild and
  /// checked at every other.
  std::vector<std::uint32_t> static_twins;
  std::vector<std::uint32_t> character_scratch[3];
  /// One per body (by index), grown with the bodies.
  std::vector<CharacterRegion> character_regions;
  std::vector<Assembly> assemblies;
  std::vector<AssemblyContact> assembly_contacts;
  std::vector<std::vector<CachedContact>> contact_caches;
  DVec3 origin{0.0};
  std::array<std::uint32_t, 32> layer_masks{};
  std::uint64_t grid_fingerprint = 0;
  float sleep_clock = 0.0f;
  bool grid_current = false;
  std::vector<BodyLink> links;
  std::vector<AssemblyLink> assembly_links;
  std::vector<std::pair<Vec3, Quat>> assembly_prev_poses;
  std::vector<QueuedForce> queued_forces;
  LayerTable layers;
  std::vector<Vec3> prev_positions;
  std::vector<ContactEvent> contact_events;
  std::vector<AssemblyContact> step_assembly_contacts;
  std::vector<StaticCollider> parked_statics;
  std::map<std::pair<std::uint32_t, std::uint32_t>, ContactInfo> touching;
  /// Set by the first step that leaves touching pairs or contacts out.
  std::optional<ContactCapHit> contact_cap_hit;
  double rebase_distance = 4096.0;
  DVec3 origin_shift{0.0};
  float fixed_step = 1.0f / 120.0f;
  /// Rebuilds of the static grid that did a full pass (the fingerprint
  /// changed); for tests and diagnostics.
  std::uint64_t grid_rebuilds = 0;
  /// Reused by the pair phase from substep to substep.
  PairScratch pair_scratch;
};

// ---- building ---------------------------------------------------------------

PhysicsWorld build_physics_world(const World& store, std::span<const FieldShapeEntry> terrain,
                                 std::vector<GravitySource> gravity, DVec3 focus, LayerTable layers);

struct BodyRecord {
  SimBody body;
  Quat rotation;  // the entity's own rotation, kept for locked axes
};
BodyRecord make_body_record(const World& store, Entity entity, const RigidBody& c, DVec3 origin,
                            const LayerTable& layers);

bool add_body(PhysicsWorld& world, Entity entity, const World& store);
void remove_body(PhysicsWorld& world, std::uint32_t entity);
void add_static_from_rigid_body(PhysicsWorld& world, const World& store, Entity entity, const RigidBody& c,
                                const LayerTable& layers);
void add_static_box(PhysicsWorld& world, DVec3 position, Vec3 half_extents, Quat rotation, ColliderTag tag);
void add_static_sphere(PhysicsWorld& world, DVec3 position, float radius, ColliderTag tag);
void add_static_capsule(PhysicsWorld& world, DVec3 position, Vec3 axis, float half_length, float radius,
                        ColliderTag tag);
void add_static_polygon(PhysicsWorld& world, DVec3 position, std::span<const Vec2> points, float half_depth,
                        Quat rotation, ColliderTag tag);
/// Surface data: one surface slot per triangle (may be empty) and the slot
/// names.
bool add_static_mesh(PhysicsWorld& world, DVec3 position, std::span<const Vec3> vertices,
                     std::span<const std::uint32_t> indices, std::span<const std::uint16_t> surfaces,
                     std::vector<std::string> surface_names, ColliderTag tag);
void remove_static_colliders(PhysicsWorld& world, std::uint32_t entity);
void set_capsule_height(PhysicsWorld& world, std::uint32_t entity, float height);
std::vector<std::pair<std::uint32_t, DVec3>> body_world_positions(const PhysicsWorld& world);
std::vector<std::pair<std::uint32_t, DVec3>> assembly_world_positions(const PhysicsWorld& world);

struct AssemblyMotion {
  std::uint32_t root = 0;
  Vec3 velocity{0.0f};
  bool anchored = false;
  Vec3 angular_velocity{0.0f};
};
std::vector<AssemblyMotion> assembly_motion_states(const PhysicsWorld& world);
void translate_assembly(PhysicsWorld& world, std::uint32_t root, DVec3 delta);

/// The body index linked to the entity index, if any.
std::optional<std::size_t> find_body(const PhysicsWorld& world, std::uint32_t entity);

// ---- gravity, static grid and sleeping ---------------------------------------

Vec3 gravity_at(const PhysicsWorld& world, Vec3 point);
void rebuild_static_grid(PhysicsWorld& world);
/// Appends the static collider indices near the sphere (ascending, once each).
void grid_query_sphere(const PhysicsWorld& world, Vec3 centre, float radius, std::vector<std::uint32_t>& out);
/// Appends the large list and the colliders in cells whose bounding-sphere
/// box overlaps the sphere's box (touching counts): the part of the cell
/// query's answer that can reach the sphere at all. The whole list is then
/// sorted ascending without duplicates, as the cell query leaves it.
void grid_query_overlaps(const PhysicsWorld& world, Vec3 centre, float radius, std::vector<std::uint32_t>& out);
void set_body_asleep(PhysicsWorld& world, std::size_t body, bool asleep);
void update_sleeping_bodies(PhysicsWorld& world);
std::vector<CachedContact> refresh_contact_cache(PhysicsWorld& world, std::size_t body);
void replay_cached_contacts(PhysicsWorld& world, std::size_t body);
void classify_body_contact(PhysicsWorld& world, std::size_t body, Vec3 normal);

struct NearestSurface {
  bool static_hit = false;
  bool body_hit = false;
  std::size_t index = 0;
  float distance = 0.0f;
};
NearestSurface nearest_surface(std::span<const std::uint32_t> candidates, const PhysicsWorld& world,
                               std::uint32_t mask, Vec3 point);
float proxy_distance(const ColliderRecord& proxy, Vec3 point);
Vec3 proxy_normal(const ColliderRecord& proxy, Vec3 point);
SphereBound body_bounds(const SimBody& body);

// ---- the step and the entity store -------------------------------------------

/// What the script host reads of one assembly each tick.
struct AssemblyState {
  std::uint32_t root = 0;
  Vec3 velocity{0.0f};
  Vec3 up{0.0f, 1.0f, 0.0f};
  bool grounded = false;
  DVec3 position{0.0};  // world
};

/// One floating thing: how much water its bounding ball displaces, over its
/// mass.
struct BuoyancyRecord {
  Entity entity;
  std::uint32_t water = 0;
  float density = 0.0f;
  float mass = 0.0f;
  float ratio = 0.0f;
};

/// What one part of an assembly touched in the last step, summed.
struct AssemblyImpact {
  std::uint32_t root = 0;
  std::uint32_t part = 0;
  float impulse = 0.0f;
  float approach_speed = 0.0f;
  float relative_speed = 0.0f;
  DVec3 point{0.0};  // world; of the contact with the largest impulse
};

using TouchMap = std::map<std::pair<std::uint32_t, std::uint32_t>, ContactInfo>;

/// One fixed tick: moves the origin when the focus has wandered 4096 units or
/// more, runs round(dt / fixed_step) substeps (at least one) with the queued
/// forces acting in each, and appends the tick's Enter and Stay events, then
/// its Exit events, each pass ordered by (a, b), to `contact_events`.
void physics_world_step(PhysicsWorld& world, float dt, std::optional<DVec3> focus);
/// Adds a touching pair; the first info stored for a pair wins.
void insert_touch(TouchMap& touching, std::uint32_t a, std::uint32_t b, const ContactInfo& info);

/// Takes over what scripts and animation did to the nodes since the last tick.
void sync_bodies_from_ecs(PhysicsWorld& world, const World& store);
/// The proxies of every body that is not a trigger, for the scene queries.
std::vector<ColliderRecord> collider_snapshot(const PhysicsWorld& world, const World& store);
std::vector<AssemblyState> assembly_states(const PhysicsWorld& world);
/// An empty set clears every mark; otherwise a body is held when its entity
/// index is in the set.
void mark_bodies_in_set(PhysicsWorld& world, const std::set<std::uint32_t>& entities);

/// Writes the poses, interpolated between the last two ticks by `alpha`
/// (clamped to [0, 1]), into the nodes' transforms.
void write_interpolated_poses(PhysicsWorld& world, World& store, float alpha);
/// `position` is origin-relative.
void write_body_pose(PhysicsWorld& world, World& store, const BodyLink& link, Vec3 position);
void write_assembly_poses(PhysicsWorld& world, World& store, float alpha, bool use_prev);

std::vector<BuoyancyRecord> buoyancy_list(const PhysicsWorld& world);

/// A 64-bit digest of the bits of every body's position and velocity and
/// every assembly's pose and velocities, in list order: equal worlds give
/// equal digests, so runs and peers can compare their states cheaply.
std::uint64_t pose_hash(const PhysicsWorld& world);

// ---- assemblies ----------------------------------------------------------------

/// True when an assembly was made from the root and the rigid-body nodes
/// below it (down to the next nested root).
bool build_assembly(PhysicsWorld& world, Entity root, const World& store);
/// The last assembly moves into the freed slot.
void remove_assembly(PhysicsWorld& world, std::uint32_t root);
/// Folds b into a, keeping momentum and a's pose; false when a and b are the
/// same assembly or either has none.
bool merge_assemblies(PhysicsWorld& world, std::uint32_t a, std::uint32_t b);
/// Moves the listed parts into a new assembly rooted at `new_root`, whose
/// transform is set to the new pose; false when no part or every part is
/// listed.
bool split_assembly(PhysicsWorld& world, std::uint32_t root, std::span<const std::uint32_t> parts, Entity new_root,
                    World& store);
/// Re-reads the part poses from the nodes (mass and inertia stay).
void refresh_assembly_parts(PhysicsWorld& world, std::uint32_t root, const World& store);
void apply_assembly_impulse(PhysicsWorld& world, std::uint32_t root, Vec3 impulse, DVec3 point);
/// Moves the assembly so that its root node's origin lands on the point;
/// velocities stay.
void place_assembly_origin(PhysicsWorld& world, std::uint32_t root, DVec3 point);
/// One entry per (root, part) that touched something in the last step,
/// ordered by (root, part).
std::vector<AssemblyImpact> assembly_impacts(const PhysicsWorld& world);

}  // namespace vexmora_physics
