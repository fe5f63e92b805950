#pragma once
// The scene render's own state on the `Editor`: what the sky refreshes last
// sent to the raymarcher, the project's compiled shaders with the material
// bindings made from them, and the switches the view render reads.
#include <pthread.h>

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_core/memory_budget.hpp"
#include "vexmora_core/project_budget.hpp"
#include "vexmora_core/component.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_field/volume.hpp"
#include "vexmora_gi/lib.hpp"

#include "app/worker.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/post.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/reflect.hpp"
#include "vexmora_script/capture_api.hpp"
#include "vexmora_render/view_prep.hpp"
#include "vexmora_script/draw_lists.hpp"
#include "vexmora_shader/transpile.hpp"

namespace vexmora_editor::render {

/// The sky shader the raymarcher draws with.
struct SkyShaderState {
  /// The `shader` reference as the node writes it (not resolved).
  std::string reference;
  /// The file's modification time in whole seconds since 1970 (0 when unknown).
  std::uint64_t modified = 0;
  /// The declared uniforms with their defaults, in declaration order.
  std::vector<vexmora_render::SkyUniform> uniforms;
};

/// What scripts drew in the last frame, handed over from the script host
/// once a frame for the renderer to draw.
struct ScriptDrawing {
  std::vector<vexmora_script::DrawLine> draw_lines;
  std::vector<vexmora_script::DrawTriangle> draw_triangles;
  /// Each quad with the texture id its path resolved to, ordered by id.
  std::vector<std::pair<std::uint32_t, vexmora_script::DrawQuad>> draw_quads;
  std::vector<vexmora_script::ScreenShape> screen_shapes;
  std::vector<vexmora_script::ScreenText> screen_texts;
  std::vector<vexmora_script::GizmoRecord> gizmo_lines;
};

/// One shader file as last seen: its time, the last module that translated
/// and passed its check (kept through later failures), the failure of the
/// last attempt, and where its compiled form lives: the renderer's pipeline
/// slot, or for a field shape the count of its successful compiles.
template <class Module>
struct ShaderFileEntry {
  /// Absent when the file's metadata could not be read.
  std::optional<std::filesystem::file_time_type> modified;
  std::optional<Module> module;
  std::optional<std::string> error;
  std::uint32_t slot = 0;
  std::uint64_t revision = 0;
};

/// Caches by shader path exactly as the component writes it.
using FragmentShaderCache = std::map<std::string, ShaderFileEntry<vexmora_shader::GeneratedFragment>, std::less<>>;
using SdfShaderCache = std::map<std::string, ShaderFileEntry<vexmora_shader::CompiledSdf>, std::less<>>;
using UiShaderCache = std::map<std::string, ShaderFileEntry<vexmora_shader::GeneratedUi>, std::less<>>;

/// A UI element's use of a compiled ui shader: its uniform block as last
/// written, the UI renderer's parameter block holding it, and the pipeline
/// slot it was made for.
struct UiShaderBinding {
  std::vector<std::uint8_t> block;
  std::uint32_t binding_slot = 0;
  std::uint32_t shader_slot = 0;
  std::uint64_t seen = 0;
};
using PostShaderCache = std::map<std::string, ShaderFileEntry<vexmora_shader::GeneratedPost>, std::less<>>;

/// A node's (or a model part's) use of a fragment shader on the GPU: the
/// uniform block and texture ids last written, the renderer's material
/// instance holding them, and the pipeline slot it was made for.
struct MaterialShaderBinding {
  std::vector<std::uint8_t> block;
  std::vector<std::optional<std::uint32_t>> textures;
  std::uint32_t binding_slot = 0;
  std::uint32_t shader_slot = 0;
  /// The binding pass that last found its wearer; older ones are pruned.
  std::uint64_t seen = 0;
};

/// One kept Field Shape as its generated code was built from it.
struct ShapeSignatureItem {
  std::string path;
  vexmora_core::ecs::Entity entity;
  std::uint64_t revision = 0;
  bool operator==(const ShapeSignatureItem&) const = default;
};

/// The project's shaders: caches, bindings with their free binding slots
/// (the slot freed last is reused first), the Field Shape signature and the
/// slot of each installed shape. Emptied when a project opens.
struct ProjectShaders {
  FragmentShaderCache fragment;
  SdfShaderCache field_shapes;
  /// The post-stage screen shaders the PostProcess node lists.
  PostShaderCache post;
  /// By entity (`to_bits`).
  std::unordered_map<std::uint64_t, MaterialShaderBinding> node_bindings;
  /// By entity (`to_bits`) and part name.
  std::map<std::pair<std::uint64_t, std::string>, MaterialShaderBinding> part_bindings;
  std::vector<std::uint32_t> node_free;
  std::vector<std::uint32_t> part_free;
  UiShaderCache ui;
  /// By element entity index (the generation is not part of the key).
  std::unordered_map<std::uint32_t, UiShaderBinding> ui_bindings;
  std::vector<std::uint32_t> ui_free;
  /// Counts the binding passes.
  std::uint64_t binding_pass = 0;
  std::vector<ShapeSignatureItem> shape_signature;
  /// Installed shapes and their slots (0 .. 3), in slot order.
  std::vector<std::pair<vexmora_core::ecs::Entity, std::uint32_t>> field_shape_slots;
};

/// One occluder shape: a model under a rotation and scale, both in
/// thousandths, so float noise in a transform does not bake it again. The
/// sync bakes every shape in its model's own frame (the rotation is always
/// `kOccluderOwnFrame`) and each node's volume slot carries the node's turn,
/// so one bake serves a model at every rotation. The position is left out
/// too: a moved occluder keeps its volume.
struct OccluderKey {
  std::string asset_path;
  std::array<std::int32_t, 4> rotation{};  ///< x, y, z, w
  std::array<std::int32_t, 3> scale{};
  bool operator==(const OccluderKey&) const = default;
  /// Path bytes first (a proper prefix sorts first), then rotation, then scale.
  std::strong_ordering operator<=>(const OccluderKey&) const = default;
};

/// The rotation of a shape baked in its model's own frame.
inline constexpr std::array<std::int32_t, 4> kOccluderOwnFrame{0, 0, 0, 1000};

struct OccluderKeyHash {
  std::size_t operator()(const OccluderKey& k) const;
};

/// A baked shape shared by every node that shows it.
using OccluderVolume = std::shared_ptr<const vexmora_field::TerrainVolume>;

struct OccluderEntry {
  OccluderKey key;
  OccluderVolume volume;
};

/// The drawn decals of one texture: one dynamic mesh slot holding them all,
/// positions relative to the origin of the lowest-id decal.
struct DecalGroup {
  vexmora_core::math::DVec3 origin{};
  std::uint32_t slot = 0;
  std::uint32_t texture = 0;
};

/// What the GI probe texture was last built from: the loaded grid (its
/// install count; none without a grid), the probe node's position and the
/// parameters the texture uses. Floats compare bit for bit, so a value that
/// is not a number does not rebuild the texture every frame.
struct GiKey {
  std::optional<std::uint64_t> grid;
  std::array<float, 3> position{};
  float intensity = 0.0f;
  float leak = 0.0f;
  float normal_bias = 0.0f;
  bool show_bounce_only = false;
  bool operator==(const GiKey& o) const;
};

struct DecalState {
  /// By texture name.
  std::map<std::string, DecalGroup, std::less<>> groups;
  /// The epoch of the store last looked at.
  std::uint64_t epoch_seen = 0;
  /// Texture names already warned about; each is warned about once.
  std::set<std::string, std::less<>> warned;
};

/// The cameras that draw into textures: one target per name (replaced when
/// the size changes, released when no camera names it), each name's last draw on the frame
/// clock, and the names already warned about (each once per run).
struct ViewportState {
  std::unordered_map<std::string, vexmora_render::RenderTarget> targets;
  /// Each target's part of the render targets' share, by name.
  std::unordered_map<std::string, vexmora_core::BudgetHold> target_holds;
  std::unordered_map<std::string, float> last_draw;
  std::set<std::string, std::less<>> warned;
};

/// What a reflection slot was captured from: the probe node, its world
/// position and scaled half size in millimetres, and the bake generation.
struct ReflectionSlotKey {
  vexmora_core::ecs::Entity entity;
  std::array<std::int64_t, 3> position{};
  std::uint64_t bake_generation = 0;
  std::array<std::int32_t, 3> half_size{};
  bool operator==(const ReflectionSlotKey&) const = default;
};

struct ReflectionState {
  /// The four slots' GPU resources, made for `detail` (0 Low .. 3 Ultra).
  std::optional<vexmora_render::ReflectionProbes> probes;
  std::uint8_t detail = 0;
  /// One key per captured slot, in slot order.
  std::vector<ReflectionSlotKey> slots;
  /// Raised whenever a scene's bake caches are installed.
  std::uint64_t bake_generation = 0;
};

/// A script capture whose picture is being copied back: the request, the
/// buffer, the map state the callback writes (0 pending, 1 mapped, 2
/// failed), the row pitch and whether the picture's bytes are BGRA.
struct PendingReadback {
  vexmora_script::CaptureRequest request;
  vx_gpu::Buffer buffer;
  std::shared_ptr<std::uint8_t> state;
  std::uint32_t pitch = 0;
  bool bgra = false;
};

struct CaptureQueues {
  std::vector<PendingReadback> readbacks;
  /// Byte captures on their encode threads, in start order.
  std::vector<app::PendingEncode> encodes;
};

struct RenderState {
  ProjectShaders shaders;
  DecalState decals;
  /// The post chain's screen-shader pipelines and passes, made by the first
  /// compile that finds a GPU context.
  std::optional<vexmora_render::PostShaderSet> post_shaders;
  /// The occluder of every qualifying node whose model loaded, by entity bits.
  std::unordered_map<std::uint64_t, OccluderEntry> occluders;
  /// One baked volume per shape still in use.
  std::unordered_map<OccluderKey, OccluderVolume, OccluderKeyHash> occluder_cache;
  /// Volumes no node showed at the last rebuild, kept a short while: a scene
  /// switch takes a scene's shapes away for a frame or two before the next
  /// scene (or its additive part) brings the same ones back, and a bake costs
  /// tens of milliseconds on the frame thread.
  struct KeptOccluder {
    OccluderVolume volume;
    std::chrono::steady_clock::time_point dropped;
  };
  std::unordered_map<OccluderKey, KeptOccluder, OccluderKeyHash> occluders_kept;
  /// What each cached volume holds of the occluder bakes' part, given back
  /// with the volume when its last node goes.
  std::unordered_map<OccluderKey, vexmora_core::PartHold, OccluderKeyHash> occluder_holds;
  /// A bake past the part was refused: said once.
  bool occluder_bakes_refused = false;
  /// A shape's bake started on a worker as soon as its node appeared after
  /// the frame's play step, taken by the next frame's rebuild instead of
  /// baking there (the same function, so the same volume). Its share is
  /// held from the start.
  struct OccluderBakeAhead {
    struct Baked {
      OccluderVolume volume;
      std::size_t triangles = 0;
      std::chrono::milliseconds took{0};
    };
    /// The worker's thread, so that the frame that waits for it can lift
    /// it from the idle priority it bakes at; `taken` once it is waited for.
    struct Worker {
      std::mutex lock;
      bool taken = false;
      std::optional<pthread_t> thread;
    };
    std::future<Baked> baked;
    std::shared_ptr<Worker> worker;
    vexmora_core::PartHold held;
    /// Started from a layer a script asked for, before its nodes exist: the
    /// frame it was started on (0 for a bake of nodes already there).
    std::uint32_t ahead_of_layer = 0;
  };
  std::unordered_map<OccluderKey, OccluderBakeAhead, OccluderKeyHash> occluder_bakes_ahead;
  /// Shapes whose model did not load when baked ahead: left to the sync.
  std::set<OccluderKey> occluder_ahead_failed;
  /// The atlas slot of each shape that got one.
  std::unordered_map<OccluderKey, std::uint64_t, OccluderKeyHash> occluder_slots;
  /// Terrains with an atlas slot: the one at index i owns slot i.
  std::vector<vexmora_core::ecs::Entity> terrain_slots;
  /// Asks for a whole atlas rebuild (terrain loads, Play start and stop).
  bool field_volumes_dirty = false;
  /// The occluder budget notice was shown.
  bool shadow_budget_noted = false;
  /// Bit i: terrain palette slot i is sampled without filtering.
  std::uint32_t terrain_palette_mask = 0;

  /// The scene's baked probe grid, put here by the bake-cache loader, which
  /// raises `baked_gi_serial` and sets `gi_dirty` with it.
  std::optional<vexmora_gi::BakedGi> baked_gi;
  std::uint64_t baked_gi_serial = 0;
  bool gi_dirty = false;
  /// The probe node's tuning view that leaves only the bounce light.
  bool gi_show_bounce_only = false;
  /// The key of the probe texture last built; none: the stand-in.
  std::optional<GiKey> gi_key;

  std::optional<SkyShaderState> sky_shader;
  /// The `texture` reference of the sky image last sent to the raymarcher.
  std::optional<std::string> skybox_reference;
  /// Blobs are drawn only while this is 1.
  std::uint8_t blob_switch = 1;
  ScriptDrawing script_drawing;
  /// Raised whenever a material or tilemap may name a texture not loaded
  /// yet; 0 asks the material preload to scan on every call.
  std::uint64_t material_revision = 0;
  /// The revision the material preload last ran for.
  std::uint64_t materials_synced_revision = 0;
  /// Follows the entity store for material, part-material and node-kind
  /// changes, each of which may name a texture not loaded yet.
  vexmora_core::ecs::JournalReader material_journal;
  ViewportState viewports;
  ReflectionState reflections;
  CaptureQueues captures;
  /// The last view's point lights kept (3D and 2D) and past the cap.
  std::uint64_t lights_placed = 0;
  std::uint64_t lights_past_cap = 0;
  /// What the cap note last saw, so that it is not repeated every view.
  vexmora_render::LightNoteState light_note;
};

}  // namespace vexmora_editor::render
