#pragma once
// Compound rigid bodies ("assemblies"): one body made of sphere, capsule and
// box parts, each with its own pose and mass. Building sums the mass, finds
// the centre of mass and the inertia; merging and splitting keep momentum.
//
// Positions are relative to the physics world's floating origin. 3 x 3
// tensors are glm matrices, stored column by column.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <glm/mat3x3.hpp>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/layers.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"

namespace vexmora_physics {

using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using Mat3 = glm::mat3;

struct AssemblyPart {
  enum : std::uint32_t { kSphere = 0, kCapsule = 1, kBox = 2 };
  /// 0 sphere, 1 capsule, anything else a box.
  std::uint32_t kind = kSphere;
  /// Sphere: radius; capsule: radius, half the distance between the cap
  /// centres; box: half extents.
  Vec3 size{0.0f};
  /// Orientation relative to the assembly.
  Quat rotation{};
  /// The part node's entity index.
  std::uint64_t id = 0;
  /// Centre relative to the assembly's centre of mass, in its frame.
  Vec3 offset{0.0f};
  /// Every sum uses max(mass, 0.0001); the stored value is never changed.
  float mass = 0.0f;
};

struct Assembly {
  Quat rotation{};
  Quat prev_rotation{};
  std::vector<AssemblyPart> parts;
  Vec3 position{0.0f};  // centre of mass
  Vec3 prev_position{0.0f};
  Vec3 velocity{0.0f};
  Vec3 angular_velocity{0.0f};  // world axes
  float mass = 0.0f;
  /// From the centre of mass to the root node's origin, in the body's frame.
  Vec3 root_offset{0.0f};
  /// About the centre of mass, in the body's frame.
  Mat3 inverse_inertia{1.0f};
  float restitution = 0.0f;
  float friction = 0.4f;
  Vec3 force{0.0f};
  Vec3 torque{0.0f};
  bool gravity = true;
  bool active = true;
  bool anchored = false;
  bool grounded = false;
  std::uint8_t layer = 0;
};

/// World test points of one part: the part is covered by spheres of
/// `radius` around the first `count` points.
struct PartPoints {
  std::uint64_t count = 0;
  Vec3 points[9];
  float radius = 0.0f;
};

/// A fresh assembly at rest from parts placed relative to `reference` and
/// `rotation`; the reference point becomes the root node's origin. An empty
/// part list is a broken invariant.
Assembly build_compound_shape(Vec3 reference, Quat rotation, std::vector<AssemblyPart> parts);

/// Replaces `target` by the body of both; `other` is left for the caller to
/// remove. Linear and angular momentum are kept.
void merge_compounds(Assembly& target, const Assembly& other);

/// Moves the parts whose id is listed into a new assembly (in reverse order);
/// `source` keeps the rest. None, with `source` untouched, when no part or
/// every part is listed.
std::optional<Assembly> split_compound(Assembly& source, std::span<const std::uint64_t> ids);

/// The index must be below the number of parts.
PartPoints part_world_points(const Assembly& assembly, std::size_t part);

/// R * inverse_inertia * R^T.
Mat3 world_inverse_inertia(const Assembly& assembly);

/// An assembly from a root node and its part nodes, as they stand in the
/// entity store.
Assembly build_assembly_record(const vexmora_core::ecs::World& store, vexmora_core::ecs::Entity root,
                               const vexmora_core::matter::RigidBody& root_body,
                               std::span<const std::pair<vexmora_core::ecs::Entity, vexmora_core::matter::RigidBody>> parts,
                               DVec3 origin, const vexmora_core::layers::LayerTable& layers);

}  // namespace vexmora_physics
