#pragma once
// What a prepared view hands the GPU: the per-object surface record of a
// material, the bounding-sphere test that skips nodes outside the view, the
// draw records of every drawable node, the view's counters and the two
// uniform records of the raster and the field passes.
//
// Everything here reads the world and the renderer's tables through plain
// lookups (`DrawStores`) and writes only into `DrawRecords` and the uniform
// records, so it runs and is tested without a GPU.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexmora_core/material.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/light2d.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_render/ssr.hpp"
#include "vexmora_render/view_prep.hpp"

namespace vexmora_core::profile {
struct FrameProfiler;
}

namespace vexmora_render {

// ---- material surface ---------------------------------------------------------

/// The surface record of a material: its sheet frame's UV window (a sheet of
/// two or more cells overrides the tiling) or its tiling, its colours and
/// strengths. The per-object bases and flags are left 0.
InstanceParams material_surface(const vexmora_core::material::Material& material);
/// The part of a material the surface-extras store holds: its shading,
/// surface values, fog and retro flags.
SurfaceExtrasRequest material_extras_request(const vexmora_core::material::Material& material);
/// The same, with each sheet frame shrunk per axis by min(inset / 2, a quarter cell).
InstanceParams material_surface_inset(const vexmora_core::material::Material& material,
                                      vexmora_core::math::Vec2 inset);

// ---- culling --------------------------------------------------------------------

/// A sprite a SpriteBatch queued for this frame.
struct BatchSprite {
  vexmora_core::math::Vec4 tint{1.0f};
  vexmora_core::math::Vec2 scale{1.0f};
  vexmora_core::math::Vec3 position{};  ///< relative to the node
  float rotation = 0.0f;                ///< radians about local z
  std::int32_t cell = 0;
};

/// Joint matrices by entity (`Entity::to_bits`).
using JointTable = std::unordered_map<std::uint64_t, std::vector<vexmora_core::math::Mat4>>;
/// Mesh bounding extents by mesh key (an asset path, or "@map/<id>").
using MeshExtents = std::unordered_map<std::string, float>;
using SpriteTable = std::unordered_map<std::uint64_t, std::vector<BatchSprite>>;

/// The six planes of a view-projection (clip depth 0..1), inner side positive.
Frustum frustum_from_view_proj(const vexmora_core::math::Mat4& view_proj);

/// A frustum with the length of each plane's normal worked out once, for
/// testing many nodes against it; the tests read exactly as
/// `sphere_in_frustum` on the planes alone.
struct CullFrustum {
  Frustum frustum;
  std::array<float, 6> normal_lengths{};
};
CullFrustum cull_frustum(const Frustum& frustum);
/// Whether the sphere is at least partly on the inner side of every plane; a
/// sphere exactly touching a plane from outside is outside.
bool sphere_in_frustum(const CullFrustum& frustum, vexmora_core::math::Vec3 center, float radius);

/// Whether the node's bounding sphere lies wholly outside the frustum. Kinds
/// without a bound, unknown meshes and degenerate sizes are never culled.
bool node_culled_by_frustum(const World& world, const SpriteTable& sprites, const MeshExtents& meshes,
                            const JointTable& joints, Entity entity, const vexmora_core::matter::Matter& matter,
                            const vexmora_core::ecs::Transform& transform, const vexmora_core::math::DVec3& origin,
                            const CullFrustum& frustum, std::optional<vexmora_core::math::Vec2> texture_size);

// ---- draw records -----------------------------------------------------------------

/// A blob of the field's raymarch; the position is world space, not camera-relative.
struct BlobEntry {
  vexmora_core::math::DVec3 position{};
  float radius = 0.0f;
  InstanceParams params;
};

/// The field's per-blob material lanes (16 slots each).
struct BlobMaterials {
  using Lanes = std::array<vexmora_core::math::Vec4, 16>;
  Lanes tint{};      ///< rgb, 0; empty (1, 1, 1, 0)
  Lanes emissive{};  ///< rgb, strength; empty zero
  Lanes specular{};  ///< rgb, strength; empty (1, 1, 1, 0)
  Lanes params{};    ///< shininess, rim strength, unlit, ambient; empty (16, 0, 0, 1)
  Lanes rim{};       ///< rgb, 0; empty zero
};

/// The first 16 blobs' materials; the other slots hold the empty values.
BlobMaterials pack_blob_materials(std::span<const BlobEntry> blobs);

/// A 2D-light receiver: its sorting rank and whether it casts.
struct Receiver {
  std::uint32_t rank = 0;
  bool casts = false;
};

/// The 2D lighting inputs of a view: the pass's light record, the sorting
/// ranks some light (or a non-white 2D ambient) reaches, and the receivers.
struct Light2dInputs {
  Lights lights;
  std::uint64_t reach = 0;
  /// Entity (`Entity::to_bits`) -> rank and casts; none when nothing reaches.
  std::optional<std::unordered_map<std::uint64_t, Receiver>> receivers;
};

/// Fills the light record from the view's 2D light block, the scene's 2D
/// ambient and the inverse view-projection, and maps every Tilemap,
/// SpriteBatch and Sprite on a reached rank (0 to 63) that is not set to
/// 3D lighting. Visibility and culling are left to the draw records.
Light2dInputs light2d_inputs(const World& world, const ViewState& view);

struct TexturePaintLayer {
  std::uint32_t texture = 0;
  std::uint32_t mesh = 0;
  std::uint32_t plain_base = 0;
  std::uint32_t brush_base = 0;
};

struct TilemapChunk {
  std::optional<std::string> texture;
  std::uint32_t mesh = 0;
  bool untextured = false;
  bool skip = false;
};

struct DrawRecords;

/// What a model node (Mesh, or MapMesh through its "@map/<id>" key) hands the
/// model drawer, which appends one entry per part.
struct ModelDraw {
  Entity entity;
  const std::string* key = nullptr;
  const std::vector<vexmora_core::math::Mat4>* pose = nullptr;
  vexmora_core::math::Mat4 model{1.0f};
  std::optional<std::uint32_t> texture;
  std::optional<InstanceParams> params;
  std::optional<std::uint32_t> custom_material;
  const std::vector<std::uint32_t>* paint_regions = nullptr;
};

/// The renderer's and the application's tables the draw records read.
struct DrawStores {
  /// The raster and the GPU context exist.
  bool raster = false;
  std::unordered_map<std::string, std::uint32_t> texture_names;
  /// Pixel size per texture id.
  std::vector<glm::uvec2> texture_sizes;
  /// Imported vertex-colour base per mesh id (0 = none).
  std::vector<std::uint32_t> mesh_paint_bases;
  /// Cube, Sphere, Capsule, Plane.
  std::vector<std::uint32_t> primitive_meshes;
  MeshExtents mesh_extents;
  JointTable poses;
  SpriteTable sprites;
  /// Entity -> the material-instance slot of its custom surface shader.
  std::unordered_map<std::uint64_t, std::uint32_t> custom_shaders;
  /// Paint id -> painted layers.
  std::unordered_map<std::uint32_t, std::vector<TexturePaintLayer>> texture_paint;
  /// Paint id -> (paint base, length) per mesh part.
  std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> vertex_paint;
  std::unordered_map<std::uint64_t, std::vector<TilemapChunk>> tilemap_chunks;
  /// Built only when some 2D light reaches a sorting rank.
  std::optional<std::unordered_map<std::uint64_t, Receiver>> receivers;
  /// Where material extras are interned; none without a raster.
  SurfaceExtras* extras = nullptr;
  /// Appends one entry per model part; absent: model nodes draw nothing.
  std::function<void(const ModelDraw&, DrawRecords&)> draw_model_parts;
};

struct DrawRecords {
  std::vector<MeshDrawItem> meshes;
  std::vector<MaterialDrawItem> materials;
  std::vector<SkinnedDrawItem> skinned;
  std::vector<FlatSurfaceEntry> flat;
  std::vector<BlobEntry> blobs;
  std::uint64_t culled = 0;
  std::uint64_t nodes = 0;
};

/// Whether a layer index is drawn under a cull mask (index taken mod 32).
inline bool layer_drawn(std::uint32_t cull_mask, std::uint32_t layer_index) {
  return (cull_mask >> (layer_index % 32u)) & 1u;
}

/// The view's draw records of every node of `view.nodes`, in node order.
/// `target` is the texture the view renders into, if any. The lists of `out`
/// are emptied first and keep their capacity, so a renderer that keeps one
/// `DrawRecords` across views stops allocating once the scene is warm.
void build_draw_records(const World& world, const ViewState& view, std::uint32_t cull_mask,
                        std::optional<std::uint32_t> target, const DrawStores& stores, DrawRecords& out);
DrawRecords build_draw_records(const World& world, const ViewState& view, std::uint32_t cull_mask,
                               std::optional<std::uint32_t> target, const DrawStores& stores);

// ---- extra sun-shadow casters ------------------------------------------------------

/// Fills `view.casters` with the nodes the camera does not see but whose
/// shadows can still fall into the view, for the sun shadow map only: Visible,
/// shadow-casting, enabled Primitive, Mesh and MapMesh nodes whose bounding
/// sphere is outside the camera's frustum and not outside the sun map's.
/// A Primitive casts through its built-in mesh; a model node through the
/// plain parts `draw_model_parts` gives it, one caster per part with one
/// instance (a model that is not loaded, or drawn skinned or with a project
/// shader, casts none here). Empty while the sun shadow map is off.
void extra_shadow_casters(const World& world, ViewState& view, const DrawStores& stores);

/// What the sun shadow map draws as plain meshes: the view's own mesh
/// entries followed by the extra casters.
std::vector<MeshDrawItem> sun_caster_list(std::span<const MeshDrawItem> meshes,
                                          std::span<const CasterInstance> casters);

// ---- terrain bodies and decals ---------------------------------------------------

struct TerrainChunk {
  std::array<std::int32_t, 3> coords{};
  std::uint32_t mesh = 0;
  /// Terrain clock seconds when the chunk was meshed; none: drawn opaque at once.
  std::optional<float> appeared;
};

/// A streamed terrain body as the terrain streaming keeps it.
struct TerrainBody {
  Entity entity;
  bool far = false;
  std::optional<vexmora_core::math::Vec3> color;
  std::vector<TerrainChunk> chunks;
  std::uint32_t core_spheres = 0;
  float voxel_size = 1.0f;
};

struct Decal {
  vexmora_core::math::DVec3 position{};
  std::uint32_t mesh = 0;
  std::uint32_t texture = 0;
};

struct TerrainDrawInputs {
  std::vector<TerrainBody> bodies;
  /// In the decal store's key order.
  std::vector<Decal> decals;
  /// Seconds since the terrain started; none before it did.
  std::optional<float> terrain_clock;
  /// The terrain material's surface (`terrain_material`).
  InstanceParams material;
  /// Terrain-colour base per mesh slot (0 or missing: no colour region).
  std::vector<std::uint32_t> color_bases;
};

/// The surface of the terrain material node's `Material`, or the plain defaults.
InstanceParams terrain_material(const World& world, std::optional<Entity> node);

/// Appends far impostors, core spheres, visible chunks and decals to the
/// plain mesh list; nothing without a raster. Returns the bodies' chunk count.
std::uint64_t append_terrain_records(const World& world, const ViewState& view, const DrawStores& stores,
                                     const TerrainDrawInputs& inputs, DrawRecords& out);

// ---- sky and counters ---------------------------------------------------------------

struct SkyValues {
  vexmora_core::math::Vec3 color{0.02f, 0.02f, 0.05f};
  float size = 0.0f;
  vexmora_core::math::Vec3 tint{1.0f};
  bool textured = false;
  glm::mat3 rotation{1.0f};
};

/// The first Skybox node without its own `Disabled`, or the dark default.
SkyValues view_sky(const World& world);

/// What the point-light note remembers across views.
struct LightNoteState {
  std::optional<std::uint64_t> seen_revision;  ///< none: never checked
  std::uint32_t reported = 0;
};

/// The cap note when the scene changed since the last check and the count
/// past the cap is new and not 0; otherwise nothing.
std::optional<std::string> point_light_note(LightNoteState& state, std::uint64_t scene_revision,
                                            std::uint32_t past_cap);

/// Distinct draw keys: (mesh) or (mesh, texture), per list, custom-shader
/// entries also by their material slot.
std::uint64_t count_draws(const DrawRecords& records);

/// Writes the counts this step owns; the rest stay as they are.
void write_view_counts(vexmora_core::profile::FrameProfiler& profiler, const DrawRecords& records,
                       std::uint64_t lights_placed, std::uint64_t lights_past_cap);

/// The frame's counts that come from outside the draw records.
struct FrameCounts {
  std::uint64_t chunks = 0;
  std::uint64_t particles = 0;
  std::uint64_t effects = 0;
  std::uint64_t effects_dropped = 0;
  std::uint64_t voices = 0;
};

/// The same, with the terrain, effect and audio counts too (`props` is 0).
void write_view_counts(vexmora_core::profile::FrameProfiler& profiler, const DrawRecords& records,
                       std::uint64_t lights_placed, std::uint64_t lights_past_cap, const FrameCounts& frame);

// ---- uniforms ------------------------------------------------------------------------

/// A baked occluder volume: its world centre, half extents (in its own
/// frame) and atlas slot, and the node's rotation that turns the bake's own
/// frame into the world (one bake serves a model at every rotation).
struct OccluderBake {
  std::uint32_t entity = 0;
  vexmora_core::math::DVec3 center{};
  vexmora_core::math::Vec3 half{};
  std::uint32_t slot = 0;
  vexmora_core::math::Quat rotation{};
};

/// A terrain's baked volume in its own space.
struct TerrainVolume {
  vexmora_core::math::Vec3 center{};
  vexmora_core::math::Vec3 half{};
};

struct UniformInputs {
  /// The main view (not a capture or a camera target).
  bool main_view = true;
  bool depth_copy = false;
  /// The history as it stands after this view's keep-or-drop decision.
  const SceneHistory* history = nullptr;
  float time = 0.0f;
  float running_time = 0.0f;
  /// Terrain entities with baked volumes, in order, and their volumes.
  std::vector<Entity> terrain_entities;
  std::unordered_map<std::uint64_t, TerrainVolume> terrain_volumes;
  std::vector<OccluderBake> bakes;
  std::uint32_t shadow_volumes = 0;
  std::vector<float> palette_scales;
  std::uint32_t self_lit = 0;
  std::uint8_t blob_switch = 0;
  SkyValues sky;
  InstanceParams terrain;
  vexmora_core::math::Vec4 ao_params{};
  /// A sky shader is compiled: its uniform slots reach the field.
  bool sky_shader = false;
  /// Proxy occluders found before the cap kept some of them.
  std::uint32_t proxies_found = 0;
  /// The field renderer's baked illumination probes; none without it.
  const GiProbeTexture* gi = nullptr;
  /// Field shapes placed in the field: entity and shape slot (0 .. 3).
  std::vector<std::pair<Entity, std::uint32_t>> field_shape_slots;
  /// Field-shape shaders by path: their declared uniforms and defaults.
  std::unordered_map<std::string, std::vector<SkyUniform>> field_shape_shaders;
};

/// The raster pass's and the field pass's per-view records.
struct ViewUniforms {
  Globals raster;
  RaymarchGlobals field;
  std::uint32_t volumes = 0;  ///< volume slots in use
};

/// The history is wanted by the main view when reflections can read it or glass is drawn.
bool scene_history_wanted(const ViewState& view, bool main_view, bool depth_copy, bool glass);

/// Brings the main view's scene history in line with whether it is wanted:
/// created when absent, resized (kept when its size and format match) when
/// present, dropped when not wanted. Other views, and a missing GPU, leave it
/// as it is. Sizes below 1 count as 1.
void update_scene_history(std::optional<SceneHistory>& history, const Gpu* gpu, bool main_view, bool wanted,
                          std::uint32_t width, std::uint32_t height, vx_gpu::TextureFormat format);

/// The shadow counts: kept proxies, those the cap dropped, volume slots in use.
void write_shadow_counts(vexmora_core::profile::FrameProfiler& profiler, const ViewUniforms& uniforms,
                         std::uint32_t proxies_found);

/// Both records of a view. Writes the terrain note to standard error once per run.
ViewUniforms build_view_uniforms(const World& world, const ViewState& view, const DrawRecords& records,
                                 const UniformInputs& inputs);

}  // namespace vexmora_render
