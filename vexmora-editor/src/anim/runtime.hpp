#pragma once
// The animator runtime: one animator instance per animated entity, built
// lazily from the entity's controller, its model's rig and the animation
// library, rebuilt when any of the three changes; the per-frame animator
// table scripts read; the subtree numbering replication shares; the
// once-only animation diagnostics; and the reset at Play start, scene
// switches and project open. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "project/models.hpp"
#include "vexmora_anim/animator.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_script/anim_commands.hpp"

namespace vexmora_editor::anim {

struct AnimLibrary;

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;

/// Loaded models by asset path; a rigged one holds its `RigBinding`.
using RigMap = std::unordered_map<std::string, project::LoadedModel>;

struct EntityHash {
  std::size_t operator()(const Entity& e) const noexcept { return std::hash<std::uint64_t>{}(e.to_bits()); }
};

/// The most entities a walk down the `Parent` links visits, so that a loop
/// of parents cannot keep it going.
inline constexpr std::size_t kMaxAnimWalkVisits = 65536;

// The bone writes scripts queue, kept on the instance for one frame.
using vexmora_script::BoneWrite;
using vexmora_script::BoneWriteLookAt;
using vexmora_script::BoneWriteReach;
using vexmora_script::BoneWriteSet;

// ---- instances ---------------------------------------------------------------

/// A node hierarchy animated as a skeleton: the node each joint drives and
/// the joints the states' clips move.
struct NodeBinding {
  std::vector<std::optional<Entity>> joint_entities;
  std::vector<std::uint32_t> animated_joints;  ///< ascending, distinct
};

struct AnimatorInstance {
  explicit AnimatorInstance(vexmora_anim::Animator a) : animator(std::move(a)) {}

  vexmora_anim::Animator animator;
  std::vector<vexmora_anim::Mat4> joint_matrices;  ///< the last evaluated pose, model space
  std::vector<BoneWrite> bone_writes;
  /// What the instance was built from: the controller reference and the
  /// mesh's asset path, each absent when the entity had none.
  std::optional<std::string> controller;
  std::optional<std::string> mesh;
  std::optional<NodeBinding> node_binding;  ///< present exactly for a node skeleton
  std::uint64_t library_version = 0;
  float pending_time = 0.0f;
  std::uint32_t skipped_frames = 0;
  std::uint8_t culling = 0;  ///< 0 always, 1 when visible, 2 reduced

  bool node_bound() const { return node_binding.has_value(); }
};

// The table scripts read.
using vexmora_script::FrameAnimator;
using vexmora_script::FrameAnimatorTable;
using vexmora_script::LayerStatus;
using vexmora_script::StateEvents;
using vexmora_script::StateEventTable;

// ---- the runtime -------------------------------------------------------------

struct AnimRuntime {
  std::unordered_map<Entity, AnimatorInstance, EntityHash> instances;
  /// The latest joint matrices of each rig-bound instance, for skinning.
  std::unordered_map<Entity, std::vector<vexmora_anim::Mat4>, EntityHash> skin_palettes;
  /// Animation messages waiting for the console.
  std::vector<std::string> messages;
  /// Once-only keys of the diagnostics and messages already queued.
  std::unordered_set<std::string> reported;
  /// Raised by one each time a project open replaces the library.
  std::uint64_t library_version = 0;
  /// Event tables handed to scripts, by (entity index, library version).
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::shared_ptr<const StateEventTable>> event_tables;
  /// Per entity, what scripts switched: enabled, and a culling mode that
  /// overrides the controller's (255: none). Kept across rebuilds and
  /// resets; an entry goes when its entity dies.
  struct AnimatorFlags {
    bool enabled = true;
    std::uint8_t culling = 255;
  };
  std::unordered_map<Entity, AnimatorFlags, EntityHash> flags;
  /// The last frame update's entities with an instance, and those of them
  /// it did not advance.
  std::uint64_t animated_count = 0;
  std::uint64_t culled_count = 0;
};

/// The per-instance mesh copies that CPU skinning writes into: the variant
/// each (entity index, generation, part) holds with the base mesh it copies,
/// and free variants by base mesh. Variants are never destroyed, only
/// handed on.
struct SkinVariantCache {
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> assigned;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> spare;
};

/// The application record's animation: the project's library and the
/// runtime built from it.
struct ShellAnim {
  ShellAnim();
  ~ShellAnim();
  ShellAnim(const ShellAnim&) = delete;
  ShellAnim& operator=(const ShellAnim&) = delete;

  std::unique_ptr<AnimLibrary> library;  ///< never null
  AnimRuntime runtime;
  SkinVariantCache skin_variants;
};

/// A node hierarchy as a skeleton: the joints and the node behind each.
struct NodeSkeleton {
  vexmora_anim::Skeleton skeleton;
  std::vector<std::optional<Entity>> entities;
};

/// The entity and its descendants as joints, parents first, children in the
/// `Parent` column's order; a name already given out gets the first free
/// "#2", "#3", ... after it. A node without `Name` is named "", one without
/// `Transform` rests at the identity.
NodeSkeleton build_node_skeleton(const World& world, Entity root);

/// True when the entity's instance must be (re)built: it has none, the
/// library changed since, its controller reference or mesh path differ from
/// the entity's, or it animates nodes while its mesh now has a rig.
bool animator_is_stale(const AnimRuntime& runtime, const World& world, const RigMap& rigs, Entity e);

/// A fresh instance for the entity; none when it is not animated (no rig and
/// no controller) or its controller reference finds no controller.
std::optional<AnimatorInstance> build_animator_instance(const ShellAnim& anim, const World& world,
                                                        const RigMap& rigs, Entity e);

/// Every instance's layer states and shared event table, by entity index;
/// drops cached event tables of other library versions or gone instances.
FrameAnimatorTable frame_animator_table(AnimRuntime& runtime);

/// Children of every parent named by a `Parent`, ascending by child index.
std::unordered_map<Entity, std::vector<Entity>, EntityHash> children_by_parent(const World& world);

/// The animated entities of the subtree at `root` (a controller, or a mesh
/// with a rig), depth first, parents before children, siblings by index.
std::vector<Entity> animated_entities_under(
    const std::unordered_map<Entity, std::vector<Entity>, EntityHash>& children, const World& world,
    const RigMap& rigs, Entity root);

/// Writes one "[anim-diag] " line about the entity to standard error and
/// queues it for the console, at most once per entity index until the next
/// reset. Kind 0: no instance; 1: a rig-bound instance made no pose; 2: a
/// node skeleton although the mesh has a rig.
void report_animation_problem(AnimRuntime& runtime, const World& world, const RigMap& rigs,
                              std::uint32_t index, std::uint32_t generation, std::uint8_t kind);

/// Drops every instance, skin palette, queued message and once-only key; the
/// library version and the event-table cache stay.
void reset_anim_runtime(AnimRuntime& runtime);

}  // namespace vexmora_editor::anim
