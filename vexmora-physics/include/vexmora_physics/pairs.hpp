#pragma once
// Contacts that involve assemblies: the pair phase between moving things
// (assembly with assembly, assembly with body, body with body while an active
// assembly exists) and the passes of an assembly's parts against the static
// colliders. Every contact is resolved at once: a position projection clipped
// by a per-object budget, then a velocity impulse with restitution and
// Coulomb friction.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <glm/mat3x3.hpp>

#include "vexmora_core/math.hpp"

namespace vexmora_physics {

using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;

struct PhysicsWorld;

/// One primitive of a body or assembly placed in the world.
struct WorldPart {
  std::uint64_t part = 0;
  std::uint32_t kind = 0;  // 0 sphere, 1 capsule, 2 box
  Vec3 a{0.0f};            // sphere centre, capsule end A, box centre
  Vec3 b{0.0f};            // b.x sphere radius, capsule end B, box half extents
  float radius = 0.0f;     // capsule radius
  Quat rotation{};         // box orientation
};

/// Spheres of one radius inside a part, placed where it meets another.
struct ContactSamples {
  std::uint32_t count = 0;
  Vec3 points[27];
  float radius = 0.0f;
};

struct ObjectRef {
  std::uint32_t kind = 0;  // 0 body, 1 assembly
  std::size_t index = 0;
  std::uint64_t part = 0;
  bool responds = false;
  std::size_t slot = 0;  // index of the object's correction budget
};

/// What positional correction an object may still receive this substep.
struct CorrectionBudget {
  float position = 0.35f;
  float rotation = 0.12f;
};

/// What one contact has pushed so far in the passes of a substep. A later
/// pass may take back part of an earlier push, never more than all of it, so
/// the contacts of a face share the load instead of each one tipping the
/// object its own way.
struct ContactImpulse {
  bool started = false;
  float bounce = 0.0f;  // the separating speed aimed for, from the first approach
  float normal = 0.0f;  // never negative
  Vec3 tangent{0.0f};   // friction, at most the friction coefficient times `normal` long
};

/// Lists the pair phase reuses from substep to substep.
struct PairScratch {
  std::vector<ObjectRef> candidates;
  std::vector<Vec3> centres;
  std::vector<float> radii;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_sorted;  // room for putting `pairs` in order
  std::vector<std::uint32_t> pair_starts;                             // where each object's pairs begin
  std::vector<std::uint32_t> pair_counts;                             // pairs found so far, by candidate
  struct SweepEntry {
    std::int64_t strip = 0;  // which band of z the sphere's centre lies in
    float lo = 0.0f;         // the sphere's lower x
    std::uint32_t index = 0;
    Vec3 centre{0.0f};  // the sphere itself
    float radius = 0.0f;
  };
  std::vector<SweepEntry> sweep;
  std::vector<std::uint32_t> unswept;                  // spheres that are not finite
  std::vector<CorrectionBudget> budgets;
  std::vector<std::uint8_t> held;    // held in place (a held body, an anchored assembly)
  std::vector<std::uint8_t> layers;  // each candidate's layer
  std::vector<std::uint8_t> supported;
  std::vector<std::uint8_t> met;     // by walk position: the pair had a contact in the first pass
  /// A one-box assembly placed as the separation test needs it: centre, axes
  /// (the columns) and half extents.
  struct PlacedBox {
    Vec3 centre{0.0f};
    glm::mat3 axes{1.0f};
    Vec3 half{0.0f};
  };
  std::vector<PlacedBox> boxes;          // by candidate
  std::vector<std::uint8_t> box_state;  // not a one-box assembly, placed, or moved since  // resting on the ground, through the stack below
  std::vector<Vec3> ups;
  std::vector<std::uint64_t> order;  // pairs, lowest first: height bits above the pair index
  std::vector<std::uint64_t> order_spare;
  std::vector<WorldPart> parts_a, parts_b;
  /// The contacts of the first pass, in the order it met them, with what
  /// each pushed; the second pass carries on from there.
  struct Carried {
    std::uint32_t pair = 0;  // position in the walk of the pairs
    std::uint64_t part_a = 0, part_b = 0;
    std::uint32_t direction = 0;
    ContactImpulse impulse;
    Vec3 point{0.0f}, normal{0.0f};  // where it was last met
    ObjectRef side_a, side_b;        // as last solved, with who responds
    bool friction_due = false;
    std::size_t records = 0;  // where its records of the pass begin in the world's list
  };
  std::vector<Carried> carried;
  /// Each assembly's world inverse inertia and the rotation it was found at.
  struct InertiaCache {
    std::vector<std::uint8_t> found;
    std::vector<Quat> rotation;
    std::vector<glm::mat3> inverse;
  };
  InertiaCache inertia;
  /// The static colliders each part of the assembly being resolved may
  /// reach in its passes: part k's are part_statics[start[k] .. start[k + 1]).
  std::vector<std::uint32_t> part_statics;
  std::vector<std::size_t> part_statics_start;
  std::vector<std::uint32_t> part_near;
};

/// Clears `out` and fills it with the object's primitives (kind 0 body, 1
/// assembly).
void world_parts(const PhysicsWorld& world, std::uint32_t kind, std::size_t index, std::vector<WorldPart>& out);
ContactSamples contact_samples(const WorldPart& p, const WorldPart& q);
/// Signed distance from the point to the part's surface, negative inside.
float primitive_distance(const WorldPart& part, Vec3 p);
/// The bounding sphere of a part: centre and reach.
void part_reach(const WorldPart& part, Vec3& centre, float& reach);

/// What the pair phase finds once per substep instead of at every contact.
/// While every gravity source is uniform, the up a contact's normal is held
/// against is the same everywhere (`constant`, with `has_up` and `up`); an
/// assembly's world inverse inertia is kept in `inertia` until it turns. The
/// default, nothing known, makes each contact find both afresh, with the
/// same results.
struct ContactPhase {
  bool constant = false;
  bool has_up = false;  // constant gravity with a direction
  Vec3 up{0.0f};        // -g / |g|
  PairScratch::InertiaCache* inertia = nullptr;
};

/// Resolves one contact point; `n` points from B toward A. With `carried`,
/// the normal impulse adds to what the same contact pushed earlier in the
/// substep (the total never below zero) and friction is left to
/// `solve_contact_friction`; without it, the contact starts from nothing and
/// takes its friction at once.
void solve_contact(PhysicsWorld& world, const ObjectRef& a, const ObjectRef& b, Vec3 point, Vec3 n,
                   float depth, std::vector<CorrectionBudget>& budgets, ContactImpulse* carried = nullptr,
                   const ContactPhase& phase = ContactPhase{});
/// The friction of a contact whose normal impulse `solve_contact` has
/// carried in `carried`: changes the friction impulse to stop the sliding at
/// the point, its total within the friction coefficient times the normal
/// impulse so far.
void solve_contact_friction(PhysicsWorld& world, const ObjectRef& a, const ObjectRef& b, Vec3 point, Vec3 n,
                            ContactImpulse& carried, std::vector<CorrectionBudget>& budgets);
/// Applies a positional correction and a velocity impulse at `point` to one
/// object (kind 0 body, 1 assembly). `inverse_inertia`, when given, is the
/// assembly's world inverse inertia at its current rotation.
void apply_contact_response(PhysicsWorld& world, std::uint32_t kind, std::size_t index, Vec3 point,
                            Vec3 correction, Vec3 impulse, CorrectionBudget& budget,
                            const glm::mat3* inverse_inertia = nullptr);
/// Grounds the object when the normal lies within 60 degrees of its up.
void mark_grounded_by_contact(PhysicsWorld& world, std::uint32_t kind, std::size_t index, Vec3 n,
                              const ContactPhase& phase = ContactPhase{});

/// The pairs one substep's pair phase may resolve: at most
/// `kPairsPerObject` for each moving thing and `kPairsPerSubstep` in all.
/// Pairs past either bound are left out as the search meets them, in its
/// fixed order, before they are listed; the world's `contact_cap_hit` says
/// so once.
inline constexpr std::size_t kPairsPerObject = 256;
inline constexpr std::size_t kPairsPerSubstep = 16384;

/// Contacts between moving things; does nothing unless an active assembly
/// with parts exists.
void run_pair_phase(PhysicsWorld& world);
/// Two passes of one assembly's parts against the static colliders.
void resolve_assembly_statics(PhysicsWorld& world, std::size_t assembly);

}  // namespace vexmora_physics
