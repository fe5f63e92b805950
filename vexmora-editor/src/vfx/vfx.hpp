#pragma once
// The shell's particle effects: the project's baked effects by key, the
// effect instance of every node whose particle system runs, the effects
// scripts fire at a point, the per-frame particle step that drives them, and
// the packing of every live instance for a rendered view.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/project_budget.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_scene/vfx_doc.hpp"
#include "vexmora_script/effect_commands.hpp"
#include "vexmora_vfx/draw.hpp"
#include "vexmora_vfx/sim.hpp"

namespace vexmora_physics {
struct PhysicsWorld;
}
namespace vexmora_editor::app {
class Editor;
class Console;
}  // namespace vexmora_editor::app

namespace vexmora_editor::vfx {

/// One effect file of the project: its key (the path below the project
/// folder without `.vfx.ron`), its document named after the key's last
/// segment, and the effect baked from it.
struct VfxEffectEntry {
  std::string key;
  vexmora_scene::VfxEffectDoc doc;
  std::shared_ptr<const vexmora_vfx::VfxEffect> effect;
  /// What the document and its bake were weighed at, held from the
  /// effects' part of the project budget while the registry keeps them.
  std::shared_ptr<vexmora_core::PartHold> held;
};
/// The project's effects, sorted by key.
using VfxRegistry = std::vector<VfxEffectEntry>;

/// The running effect of one node, with the key it was built from.
struct NodeEffect {
  std::string asset;
  vexmora_vfx::VfxInstance instance;
};

/// An effect fired at a point; it plays once and retires.
struct SpawnedEffect {
  vexmora_vfx::VfxInstance instance;
  vexmora_core::math::DVec3 position{};
  vexmora_vfx::Vec3 velocity{0.0f};
};

/// The fired effects kept at once unless the shell says otherwise.
inline constexpr std::size_t kDefaultSpawnLimit = 128;

struct VfxState {
  VfxRegistry registry;
  /// By (entity index, generation), so in entity order.
  std::map<std::pair<std::uint32_t, std::uint32_t>, NodeEffect> node_effects;
  /// Oldest first.
  std::deque<SpawnedEffect> spawned;
  std::size_t spawn_limit = kDefaultSpawnLimit;  ///< 0 counts as 1
  /// Fired effects pushed out of the full queue; saturates.
  std::uint64_t evictions = 0;
  /// Raised once per fired effect; part of its seed.
  std::uint32_t spawn_counter = 0;
  /// Effect keys refused for the world's particle budget, each told once,
  /// and what is still to be told.
  std::set<std::string, std::less<>> told_past_budget;
  /// Fired effect keys that found no effect, each told once.
  std::set<std::string, std::less<>> told_missing;
  /// Node particle-system keys that found no effect, each told once.
  std::set<std::string, std::less<>> told_missing_node;
  /// Effect documents a view left undrawn for the frame's quad bound, each
  /// told once.
  std::set<std::string, std::less<>> told_past_frame_quads;
  /// Memory ran out while a view packed the particles; told once.
  bool told_pack_out_of_memory = false;
  std::vector<std::string> refusals;
};


/// Reads and bakes every `.vfx.ron` file of the project (the name compared
/// exactly), skipping folders whose name begins with "." and "target"; a
/// file that does not read is reported as a Console warning
/// "<path>: <reader's text>". Sorted by key.
/// Each file is weighed against the effects' part of `budget` (a budget of
/// its own when none is given) before it is read.
VfxRegistry load_vfx_registry(const std::filesystem::path& project_root, app::Console& console,
                              const vexmora_core::ProjectBudget* budget = nullptr);

/// Warns once for every clip of `effect` whose particles all die before the
/// next frame at 10 frames a second, naming `file` and the clip.
void warn_short_lived_clips(const vexmora_vfx::VfxEffect& effect, std::string_view file, app::Console& console);

/// The effect of the key (a trailing ".vfx.ron" taken off first): the entry
/// of exactly that key, else the one entry whose key has the same last
/// '/'-separated segment; none otherwise.
std::shared_ptr<const vexmora_vfx::VfxEffect> find_vfx_asset(const VfxRegistry& registry, std::string_view key);

/// Starts or restarts a node's effect from time 0, seeded with the entity
/// index + 1. A key that finds no effect changes nothing (it is told once in
/// `refusals`), and neither does
/// one whose particles would take the running effects past
/// `kWorldParticleBudget` (its key is told once in `refusals`).
void rebuild_vfx_node(VfxState& state, std::uint32_t index, std::uint32_t generation, std::string_view key);

/// Drops every effect and starts the effect of every node whose particle
/// system plays on start: for a world built or rebuilt.
void sync_vfx_nodes(VfxState& state, const vexmora_core::ecs::World& world);

/// The frame's particle step: the scripts' particle commands, the fired
/// effects, node instances kept in step with their components and advanced
/// by dt, play-on-start nodes started, fired effects advanced, moved and
/// retired. `physics` gives `Field` effects their gravity when present.
void step_particles(VfxState& state, vexmora_core::ecs::World& world, const vexmora_physics::PhysicsWorld* physics,
                    std::vector<vexmora_script::ParticleCommand> commands,
                    std::vector<vexmora_script::EffectRequest> requests, float dt);

/// What scripts read of every node with a particle system: its effect key,
/// and whether an instance runs with how many live particles.
vexmora_script::ParticleView particle_view(const VfxState& state, const vexmora_core::ecs::World& world);

/// `step_particles` on the record: takes the scripts' two queues and books
/// the time under the profiler's "particles".
void run_particle_step(app::Editor& editor, float dt);

/// One draw of the particle pass: a batch with its texture resolved.
struct ParticleDrawEntry {
  std::uint32_t has_texture = 0;
  std::uint32_t texture_index = 0;
  std::uint32_t instance_start = 0;
  std::uint32_t instance_end = 0;
  std::uint8_t blend = 0;
};

/// The texture index a key is registered under in the renderer, if any.
using TextureLookup = std::function<std::optional<std::uint32_t>(const std::string&)>;

/// The local matrix of an emitter placed by `transform`, relative to the camera.
vexmora_vfx::Mat4 emitter_local_matrix(const vexmora_core::ecs::Transform& transform, vexmora_core::math::DVec3 camera);

/// Packs one instance's billboards, trails and beams for a view and appends
/// its draw entries; a texture key that is not registered draws untextured.
void pack_effect_particles(const vexmora_vfx::VfxInstance& instance, const vexmora_vfx::Mat4& local,
                           vexmora_core::math::DVec3 camera_position, const vexmora_vfx::DrawCamera& camera,
                           const TextureLookup& textures, std::vector<vexmora_vfx::ParticleInstance>& instances,
                           std::vector<ParticleDrawEntry>& draws);

/// Where a run of packed instances came from: the effect, and the node that
/// plays it (none for a fired effect), so that what the pass asks of the GPU
/// can be laid at an effect's door.
struct PackedParticles {
  std::shared_ptr<const vexmora_vfx::VfxEffect> effect;
  std::optional<std::uint32_t> node;
  std::uint64_t instances = 0;
};

/// The particle quads one view may pack in a frame. The world's particle
/// budget holds billboards and beams to a quarter of this, but each trailed
/// particle draws up to 32 quads more.
inline constexpr std::uint64_t kFrameParticleQuads = 1048576;

/// The most quads the instance can pack now: one a live billboard, one more
/// for each point its trail holds, a beam's segments.
std::uint64_t vfx_quads_at_most(const vexmora_vfx::VfxInstance& instance);

/// Every node effect, then every fired effect in queue order, packed for one
/// view; `packed`, when given, gets one entry per effect that packed any.
/// An effect whose quads could take the view past `kFrameParticleQuads` is
/// not packed; `held_back`, when given, gets it with those quads.
void pack_view_particles(const VfxState& state, const vexmora_core::ecs::World& world,
                         vexmora_core::math::DVec3 camera_position, const vexmora_vfx::DrawCamera& camera,
                         const TextureLookup& textures, std::vector<vexmora_vfx::ParticleInstance>& instances,
                         std::vector<ParticleDrawEntry>& draws, std::vector<PackedParticles>* packed = nullptr,
                         std::vector<PackedParticles>* held_back = nullptr);

/// The document an effect was read from ("vfx/spark.vfx.ron"); empty for one
/// the registry no longer holds.
std::string vfx_document_of(const VfxRegistry& registry, const vexmora_vfx::VfxEffect* effect);

/// The mesh particles of every node effect and fired effect, for one view.
std::vector<vexmora_vfx::ParticleMeshBatch> collect_mesh_particles(const VfxState& state,
                                                                   const vexmora_core::ecs::World& world,
                                                                   vexmora_core::math::DVec3 camera_position);

}  // namespace vexmora_editor::vfx
