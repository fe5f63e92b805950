#pragma once
// The forward raster: the texture table with its samplers and the group-1
// surface bindings, the mesh table, the per-pass `Globals` block and the
// per-instance `RasterInstance` record, the surface-extras store, the
// vertex-paint and skinning stores, the glass helpers, the splice of
// generated code into the built-in shader texts, the pipelines, the batching
// of draw items and the passes of a view (depth prepass, sun shadow map,
// opaque and glass).
//
// Texture ids and mesh ids are indices into the tables; an id stays valid for
// the life of the `Raster` (an entry may be replaced in place, never removed).
// Diagnostic records go to vexmora-core's log with target `kRasterLogTarget`.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_core/material.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/texture_modes.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/light2d.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_render/palette.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;
struct RaymarchGlobals;

inline constexpr std::string_view kRasterLogTarget = "vexmora_render::raster";

/// The raster's own part of its shader text.
std::string_view raster_wgsl();
/// The whole raster module: the raster's part followed by the field module.
/// Entry points `vs`, `vs_skin`, `fs`, `fs_depth`, `fs_mask`.
std::string_view raster_text();

// ---- texture table -----------------------------------------------------------

/// How a texture is filtered and wrapped (`TexSetting::filter`, `wrap`).
using vexmora_core::texture::FilterMode;
using vexmora_core::texture::WrapMode;

/// A surface set's key: the base colour, normal, roughness, metallic and
/// occlusion texture ids in that order.
using SurfaceSetKey = std::array<std::uint32_t, 5>;
/// Marks a role of a surface set that names no texture.
inline constexpr std::uint32_t kNoSurfaceTexture = 0xFFFFFFFFu;
struct SurfaceSetKeyHash {
  std::size_t operator()(const SurfaceSetKey& k) const noexcept {
    // Ids are small table indices: a multiply-xor fold spreads them well
    // enough and keeps the per-frame lookup cheap.
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (std::uint32_t v : k) h = (h ^ v) * 0x100000001b3ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

/// An RGBA8 image: width x height x 4 bytes, rows top to bottom, tightly
/// packed, sRGB-encoded colour with straight alpha. The pixels are borrowed.
struct Rgba8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;
};

/// One level of a CPU mip chain.
struct MipLevel {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct TextureEntry {
  /// The surface bind group that draws with this texture as base colour.
  vx_gpu::BindGroup binding;
  vx_gpu::TextureView color_view;   ///< sRGB decoding
  vx_gpu::TextureView linear_view;  ///< the same texels as Rgba8Unorm, for data maps
  vx_gpu::Texture texture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t layers = 1;
  vx_gpu::TextureFormat format = vx_gpu::TextureFormat::Rgba8UnormSrgb;
  FilterMode filter = FilterMode::Pixelated;
  WrapMode wrap = WrapMode::Repeat;
};

// ---- mesh table --------------------------------------------------------------

struct MeshEntry {
  /// Only for a mesh uploaded with an image; shared by every mesh uploaded
  /// with an equal image.
  std::optional<vx_gpu::Texture> own_texture;
  vx_gpu::Buffer vertex_buffer;
  vx_gpu::Buffer index_buffer;
  std::uint32_t index_count = 0;
  /// The surface bind group the mesh draws with unless a draw names a texture.
  vx_gpu::BindGroup binding;
  /// First entry of the mesh's colours in the vertex-paint store; 0 = unpainted.
  std::uint32_t vpaint_base = 0;
  // Dynamic mesh slots only.
  bool dynamic = false;
  std::uint32_t vertex_capacity = 0;
  std::uint32_t index_capacity = 0;
  std::uint32_t color_base = 0;
  std::uint32_t color_len = 0;
  /// The least and greatest corner of the vertex positions, for a mesh whose
  /// indices all name a vertex and whose positions are all finite; none for
  /// the rest and for meshes whose vertices are written after upload.
  std::optional<std::array<vexmora_core::math::Vec3, 2>> bounds;
  /// The number of vertices `bounds` was taken over: no index reaches it.
  std::uint32_t bounded_vertices = 0;
};

struct MeshBuffers {
  vx_gpu::Buffer vertex_buffer;
  vx_gpu::Buffer index_buffer;
  std::uint32_t index_count = 0;
};

/// A terrain chunk's surface, as the terrain mesher hands it over.
struct ChunkSurface {
  std::span<const vexmora_core::math::Vec3> positions;
  std::span<const vexmora_core::math::Vec3> normals;
  std::span<const std::uint32_t> indices;
  std::span<const std::uint32_t> colors;  ///< packed RGBA8 per vertex
  vexmora_core::math::Vec3 origin;
};

// ---- raster records ----------------------------------------------------------

/// The raster's per-pass uniform block, byte for byte the shader's
/// `RasterGlobals`. Lanes are only ever appended at the end.
struct Globals {
  vexmora_core::math::Mat4 view_proj;
  vexmora_core::math::Vec4 light_dir;
  vexmora_core::math::Vec4 light_color;
  vexmora_core::math::Vec4 ambient;
  vexmora_core::math::Vec4 point_count;
  std::array<vexmora_core::math::Vec4, 16> point_pos{};
  std::array<vexmora_core::math::Vec4, 16> point_color{};
  std::array<vexmora_core::math::Vec4, 16> point_shape{};
  std::array<vexmora_core::math::Vec4, 16> point_rot{};
  vexmora_core::math::Vec4 terrain_mask{0.0f, 0.22f, 0.0f, 0.0f};
  std::array<std::uint32_t, 4> terrain_bits{};
  std::array<vexmora_core::math::Vec4, 16> point_cone{};
  vexmora_core::math::Mat4 sun_vp{0.0f};
  vexmora_core::math::Vec4 sun_map;
  vexmora_core::math::Vec4 sun_extra;
};
static_assert(sizeof(Globals) == 1536);

/// One drawn instance: 13 vec4 lanes, vertex stream 1 (locations 3..15).
struct RasterInstance {
  vexmora_core::math::Vec4 m0, m1, m2, m3;
  vexmora_core::math::Vec4 n0, n1, n2;
  vexmora_core::math::Vec4 color;
  vexmora_core::math::Vec4 emissive;
  vexmora_core::math::Vec4 specular;
  vexmora_core::math::Vec4 params;
  vexmora_core::math::Vec4 rim;
  vexmora_core::math::Vec4 tile;
};
static_assert(sizeof(RasterInstance) == 208);

/// What `make_raster_instance` packs besides the model matrix.
struct InstanceParams {
  vexmora_core::math::Vec3 tint{1.0f, 1.0f, 1.0f};
  float opacity = 1.0f;
  vexmora_core::math::Vec3 emissive;
  float emissive_strength = 0.0f;
  vexmora_core::math::Vec3 specular{1.0f, 1.0f, 1.0f};
  float specular_strength = 0.0f;
  float shininess = 16.0f;
  vexmora_core::math::Vec3 rim;
  float rim_strength = 0.0f;
  float ambient = 1.0f;
  /// 0 none, 1 UV, 2 triplanar (larger values count as 2).
  std::uint8_t tiling_mode = 0;
  float tiling_rotation = 0.0f;  ///< degrees
  vexmora_core::math::Vec4 tile;
  std::uint32_t vpaint_base = 0;
  bool unlit = false;
  std::uint32_t terrain_color_base = 0;
  std::uint32_t extras_index = 0;
  bool modulate = false;
  std::int8_t terrain_splat = 0;
};

/// Surface-extras flag bits, the same list as the shader's.
inline constexpr std::uint32_t EXT_PHYSICAL = 1;
inline constexpr std::uint32_t EXT_AFFINE_UV = 2;
inline constexpr std::uint32_t EXT_VERTEX_LIT = 4;
inline constexpr std::uint32_t EXT_DITHER_ALPHA = 8;
/// Set = exempt from the scene's fog, so all-zero flags mean fogged.
inline constexpr std::uint32_t EXT_NO_FOG = 16;
/// vec4 lanes per surface-extras entry.
inline constexpr std::uint32_t EXT_LANES = 3;

/// A material's surface extras.
struct SurfaceExtrasRequest {
  float roughness = 1.0f;
  float metallic = 0.0f;
  float normal_strength = 1.0f;
  float occlusion_strength = 1.0f;
  float reflectivity = 1.0f;
  float transmission = 0.0f;
  float ior = 1.5f;
  float thickness = 0.5f;
  bool physical = false;
  bool fog = true;
  vexmora_core::material::Retro retro;
};

/// The project's retro defaults, merged into every material that is not exempt.
struct RetroDefaults {
  float jitter = 0.0f;
  bool affine_uv = false;
  bool vertex_lit = false;
  bool dither_alpha = false;
  bool operator==(const RetroDefaults&) const = default;
};

/// The surface-extras store `mat_ext`: entry i is lanes 3i..3i+2; entry 0 is
/// the neutral entry. The GPU buffer is rewritten by the raster passes while
/// `dirty` is set.
struct SurfaceExtras {
  using Key = std::array<std::uint32_t, 4 * EXT_LANES>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  std::vector<vexmora_core::math::Vec4> lanes;
  std::unordered_map<Key, std::uint32_t, KeyHash> index;
  RetroDefaults defaults;
  bool dirty = false;
  vx_gpu::Buffer buffer;           ///< "raster-mat-ext"
  std::uint32_t capacity_lanes = 0;  ///< of the buffer
};

/// Texels [x0, x1) x [y0, y1) of a depth target, row 0 at the top.
struct TexelRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const TexelRect&) const = default;
};

/// One caster as the sun map was last drawn with it.
struct SunMapCaster {
  std::optional<std::uint32_t> texture;
  std::uint32_t mesh = 0;
  bool skinned = false;
  /// The texels its fragments can reach; none when that is not known.
  std::optional<TexelRect> reach;
  std::array<std::uint8_t, 208> instance{};  ///< its `RasterInstance`, byte for byte
  /// A skinned caster with a known reach: its skin meta entry and every
  /// palette matrix its vertices can read, byte for byte.
  std::vector<std::uint8_t> skin;
};

/// What the sun map needs to know of a block of the skin stores: its vertex
/// count, the greatest joint any of its vertices names and whether every
/// weight is finite and not negative (each skinned vertex then lies within
/// the hull of its part's corners under the matrices it names).
struct SkinBlock {
  std::uint32_t count = 0;
  std::uint32_t max_joint = 0;
  bool convex = false;
};

/// What the sun map passes did, counted over the raster's life.
struct SunMapCounts {
  std::uint64_t drawn = 0;    ///< cleared and drawn whole
  std::uint64_t patched = 0;  ///< drawn again only where casters changed
  std::uint64_t kept = 0;     ///< nothing it is drawn from changed
  std::uint64_t texels = 0;   ///< texels cleared and drawn by all of them
};

/// Draw items, built by the scene renderer for every drawn object.
struct MeshDrawItem {
  std::optional<std::uint32_t> texture;  ///< none: the mesh's own binding
  std::uint32_t mesh = 0;
  RasterInstance instance;
};
struct MaterialDrawItem {
  std::optional<std::uint32_t> texture;
  std::uint32_t mesh = 0;
  std::uint32_t material = 0;  ///< index into the vxsl material instances
  RasterInstance instance;
};
struct SkinnedDrawItem {
  std::optional<std::uint32_t> texture;
  std::uint32_t mesh = 0;  ///< the bind-pose mesh
  RasterInstance instance;
  std::uint32_t skin_meta = 0;  ///< the draw's entry in the skin meta store
};

/// The sun shadow map's view-projection and the world size of one map texel.
struct SunShadow {
  vexmora_core::math::Mat4 view_proj;
  float texel = 0.0f;
};

// ---- parts of the colour fragment stage ---------------------------------------

/// Optional parts of the colour fragment stage `fs`, one bit each. Every part
/// is switched by a pipeline constant of the raster text (on by default); a
/// colour pipeline built without a part has its branches folded away at
/// compile time, which on a software rasteriser, where both sides of every
/// branch run, is most of what the stage costs. A part is left out only when
/// no fragment the pipeline draws can reach it, so no pixel changes.
using RasterParts = std::uint64_t;
enum RasterPart : std::uint64_t {
  RASTER_TERRAIN = 1ull << 0,             ///< terrain splat, dissolve and glow
  RASTER_DITHER = 1ull << 1,              ///< screen-door transparency
  RASTER_VERTEX_LIT = 1ull << 2,          ///< the per-vertex lit path
  RASTER_NORMAL_MAP = 1ull << 3,          ///< mapped normals
  RASTER_CLASSIC = 1ull << 4,             ///< Blinn-Phong
  RASTER_PHYSICAL = 1ull << 5,            ///< metal-rough
  RASTER_REFLECTION = 1ull << 6,          ///< sky, probe and screen reflections
  RASTER_SCREEN_REFLECTION = 1ull << 7,   ///< the screen-space march
  RASTER_PROBES = 1ull << 8,              ///< reflection probes
  RASTER_REFRACTION = 1ull << 9,          ///< what glass shows through
  RASTER_POINTS = 1ull << 10,             ///< point lights
  RASTER_POINT_SHADOWS = 1ull << 11,      ///< their local shadows
  RASTER_SUN_MAP = 1ull << 12,            ///< the sun shadow map lookup
  RASTER_KEY_MARCH = 1ull << 13,          ///< the key light's marched field shadow
  RASTER_CONTACT_SHADOW = 1ull << 14,     ///< the key light's contact shadow
  RASTER_AO = 1ull << 15,                 ///< signed-distance ambient occlusion
  RASTER_GI = 1ull << 16,                 ///< baked bounce in the ambient
  RASTER_FOG = 1ull << 17,                ///< fog and atmospheres
  RASTER_AREA_LIGHTS = 1ull << 18,        ///< point lights with a shape
  RASTER_FIELD_CASTERS = 1ull << 19,      ///< something in the field the marched shadows can hit
  RASTER_TERRAIN_NEAREST = 1ull << 20,    ///< palette slots sampled without filtering
  RASTER_TERRAIN_LINEAR = 1ull << 21,     ///< palette slots sampled with filtering
  RASTER_ATMOSPHERES = 1ull << 22,        ///< an atmosphere over the surface
  RASTER_VOLUMETRIC_FOG = 1ull << 23,     ///< the marched fog layer
  RASTER_FOG_INJECTION = 1ull << 24,      ///< light scattered in the layer
  RASTER_FOG_SHAFTS = 1ull << 25,         ///< the key light's shadow in the layer
  RASTER_FOG_DITHER = 1ull << 26,         ///< the fog's dither
  RASTER_BLOBS = 1ull << 27,              ///< blobs in the field
  RASTER_PROXIES = 1ull << 28,            ///< collider proxies in the field
  RASTER_SHAPES = 1ull << 29,             ///< field shapes
  RASTER_FOG_NOISE = 1ull << 30,          ///< the fog layer's noise
  RASTER_UV_TILING = 1ull << 31,          ///< tiling mode 1: the UV rotated, scaled and offset
  RASTER_TRIPLANAR = 1ull << 32,          ///< tiling mode 2: the base map projected on three planes
  RASTER_STARS = 1ull << 33,              ///< stars in place of the sun
  RASTER_SPOTS = 1ull << 34,              ///< a point light's cone
  RASTER_SHADOW_BANDS = 1ull << 35,       ///< the key light's shadow quantized to bands
  RASTER_VOLUMES = 1ull << 36,            ///< volumes in the field
};
inline constexpr std::uint32_t kRasterPartCount = 37;
inline constexpr RasterParts kRasterAllParts = (RasterParts{1} << kRasterPartCount) - 1;
/// The pipeline constant of part bit i.
inline constexpr std::array<std::string_view, kRasterPartCount> kRasterPartConstants{
    "with_terrain", "with_dither",       "with_vertex_lit",        "with_normal_map", "with_classic",
    "with_physical", "with_reflection",  "with_screen_reflection", "with_probes",     "with_refraction",
    "with_points",   "with_point_shadows", "with_sun_map",         "with_key_march",  "with_contact_shadow",
    "with_ao",       "with_gi",          "with_fog",               "with_area_lights", "with_field_casters",
    "with_terrain_nearest", "with_terrain_linear", "with_atmospheres", "with_volumetric_fog", "with_fog_injection",
    "with_fog_shafts", "with_fog_dither", "with_blobs", "with_proxies", "with_shapes",
    "with_fog_noise", "with_uv_tiling", "with_triplanar", "with_stars",
    "with_spots", "with_shadow_bands", "with_volumes"};

struct RasterDrawLists;

/// The parts the mesh and skinned items can reach, from each item's record
/// (terrain, unlit) and its surface-extras entry (lighting model, retro
/// flags, reflectivity, transmission). An entry the store does not hold
/// reaches every part. Material items draw with their own pipelines and add
/// nothing.
RasterParts raster_surface_parts(const SurfaceExtras& store, const RasterDrawLists& lists);
/// The parts the pass's uniforms can reach: point lights, their shapes and
/// the sun map from `globals`, the rest from the field globals bound at group 2. With no field
/// globals (the caller does not know them) every part that reads them is
/// kept, but for the key light's march: the two blocks describe the same key
/// light, so `light_dir.w` tells whether stars take its place.
RasterParts raster_scene_parts(const Globals& globals, const RaymarchGlobals* field);
/// The palette filters the terrain splat can reach: nearest where any slot
/// of `terrain_bits.x` is set, filtered where any is clear.
RasterParts raster_terrain_parts(const Globals& globals);

// ---- the raster --------------------------------------------------------------

struct RasterPartPipelines;

/// The four pipelines of one vertex family: the lit colour pass, the
/// depth-only pass, the blended colour pass and the coverage mask, each built
/// on its first use. `color` and `transparent` keep every part of `fs`;
/// those of other part sets are described on their first request.
struct RasterPipelineFamily {
  PipelineOnUse color;        ///< "raster"
  PipelineOnUse prepass;      ///< "raster-prepass"
  /// "raster-prepass" without a fragment stage, for casters whose depth
  /// fragments can never be discarded (`caster_batch_is_solid`).
  PipelineOnUse prepass_solid;
  PipelineOnUse transparent;  ///< "raster-transparent"
  PipelineOnUse mask;         ///< "raster-mask"
  std::shared_ptr<RasterPartPipelines> by_parts;
};

/// The colour (or, when `blended`, the transparent) pipeline of the family
/// for a set of `fs` parts; all parts give `color` or `transparent` itself.
/// Asking again for the same set gives the same pipeline.
const PipelineOnUse& raster_color_pipeline(const RasterPipelineFamily& family, RasterParts parts, bool blended);
/// The part sets the family has colour pipelines for besides all parts.
std::vector<RasterParts> raster_part_sets(const RasterPipelineFamily& family);

/// Static meshes draw through `vs`, skinned ones through `vs_skin`.
struct RasterPipelineSet {
  RasterPipelineFamily plain;
  RasterPipelineFamily skinned;  ///< labels end in "-skin"
};

/// Generated distance code of the project's field shapes and the support
/// declarations it needs.
struct FieldCode {
  std::string code;
  std::string support;
};

/// A material whose fragment stage is generated from the engine's shading
/// language; it draws with the raster's vertex stage and its own `fs_vxsl`.
struct VxslMaterial {
  std::string code;  ///< the generated fragment code, kept for rebuilds
  vx_gpu::RenderPipeline pipeline;
  vx_gpu::BindGroupLayout layout;  ///< group 3, "raster-vxsl-material"
  std::uint32_t texture_slots = 0;
  bool opaque = true;  ///< blend mode opaque
  bool uses_gap = false;
  std::uint8_t blend = 0;  ///< 0 opaque, 1 alpha, 2 additive
};

/// One use of a material with its own parameters and textures.
struct VxslMaterialInstance {
  vx_gpu::Buffer params;   ///< "raster-vxsl-params"
  vx_gpu::BindGroup group;  ///< "raster-vxsl-material"
  std::uint32_t material = 0;
};

/// A cached depth attachment of the depth prepass, one per view size.
struct PrepassTarget {
  vx_gpu::Texture texture;  ///< "raster-prepass-depth"
  vx_gpu::TextureView view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t layers = 1;
  std::uint64_t stamp = 0;  ///< the prepass count at its last use
};

/// At most this many prepass targets stay resident.
inline constexpr std::size_t kPrepassTargets = 4;
/// The instance buffer's capacity at creation.
inline constexpr std::uint32_t kInitialInstanceCapacity = 16;
/// The sun shadow map's side in texels.
inline constexpr std::uint32_t kSunMapSide = 2048;


/// Entries of the vertex-paint and skin stores: the paint base travels as
/// unlit + 2 x base in one f32 lane, exact only below 2^24.
inline constexpr std::uint32_t kStoreLimit = 0x800000;

struct Raster {
  // Texture table.
  std::vector<TextureEntry> textures;
  std::map<std::pair<FilterMode, WrapMode>, vx_gpu::Sampler> samplers;
  vx_gpu::BindGroupLayout surface_layout;  ///< "raster-surface", group 1
  // Neutral defaults: not table entries.
  vx_gpu::Texture white;
  vx_gpu::TextureView white_view;
  vx_gpu::TextureView white_linear_view;
  vx_gpu::Texture flat_normal;
  vx_gpu::TextureView flat_normal_view;  ///< Rgba8Unorm: a normal map holds data
  vx_gpu::Sampler neutral_sampler;
  /// The table's 1 x 1 white texture, made on first request.
  std::optional<std::uint32_t> white_texture;
  /// Surface sets by (base, normal, roughness, metallic, occlusion) ids,
  /// `kNoSurfaceTexture` where a role is empty. Only ever grows.
  std::unordered_map<SurfaceSetKey, std::uint32_t, SurfaceSetKeyHash> surface_sets;

  // Mesh table.
  std::vector<MeshEntry> meshes;
  std::unordered_map<std::uint64_t, vx_gpu::Texture> mesh_texture_cache;
  /// Freed dynamic slot numbers, a stack: the number freed last is reused first.
  std::vector<std::uint32_t> free_slots;

  // Terrain-colour store: packed RGBA8 per vertex of a dynamic slot's block,
  // entry 0 the reserved "no colour" dummy. Blocks go back to a free list of
  // their exact size and are never returned to the cursor.
  vx_gpu::Buffer tpaint_buf;  ///< "raster-tpaint"
  std::uint64_t tpaint_size = 0;
  std::uint32_t tpaint_cursor = 1;
  std::map<std::uint32_t, std::vector<std::uint32_t>> tpaint_free_blocks;

  // Vertex-paint store: packed RGBA8, entry 0 the reserved dummy.
  std::vector<std::uint32_t> vpaint{0xFFFFFFFFu};
  vx_gpu::Buffer vpaint_buffer;  ///< "raster-vpaint"
  std::uint64_t vpaint_buffer_size = 0;

  // Skin stores: joints and weights indexed by skin base, entry 0 reserved.
  vx_gpu::Buffer skin_joints;   ///< "raster-skin-joints"
  vx_gpu::Buffer skin_weights;  ///< "raster-skin-weights"
  std::uint32_t skin_cursor = 1;
  // Per-frame palette lists, uploaded by the raster passes while dirty.
  std::vector<vexmora_core::math::Mat4> skin_palette;
  std::vector<std::array<std::uint32_t, 4>> skin_meta;
  bool skin_dirty = false;
  /// Each block of the joints and weights stores by its base.
  std::map<std::uint32_t, SkinBlock> skin_blocks;
  vx_gpu::Buffer skin_palette_buffer;  ///< "raster-skin-palette"
  vx_gpu::Buffer skin_meta_buffer;     ///< "raster-skin-meta"

  SurfaceExtras mat_ext;

  // Everything below exists once `create_raster_pipelines` has run; a
  // raster made by `create_raster_tables` alone has empty handles here.
  vx_gpu::ShaderModule module;  ///< "raster"
  RasterPipelineSet pipelines;
  vx_gpu::BindGroupLayout globals_layout;  ///< "raster-globals", group 0
  vx_gpu::BindGroupLayout field_layout;    ///< "sdf-field", group 2
  /// Group 0 of the colour passes, and the same with the 1 x 1 stub in
  /// place of the sun map for the pass that renders into the map.
  vx_gpu::BindGroup globals_group;
  vx_gpu::BindGroup globals_group_stub;
  vx_gpu::Buffer globals_buffer;  ///< "raster-globals", one `Globals`
  /// "raster-sun-map", made by the first sun map pass that draws (empty
  /// until then, the stub standing in for it in `globals_group`).
  vx_gpu::Texture sun_map;
  vx_gpu::TextureView sun_map_view;
  vx_gpu::Texture sun_map_stub;  ///< "raster-sun-map-stub"
  vx_gpu::TextureView sun_map_stub_view;
  vx_gpu::Sampler sun_sampler;  ///< "raster-sun-samp", comparing
  /// "terrain-palette", or its stand-in until a pass draws terrain
  /// (`ensure_terrain_palette`), with its 2-D array view.
  vx_gpu::Texture terrain_palette;
  vx_gpu::TextureView terrain_palette_view;
  bool terrain_palette_made = false;
  /// Bit i: palette slot i is sampled without filtering (`terrain_bits.x`).
  std::uint32_t terrain_nearest_mask = 0;
  vx_gpu::Sampler terrain_sampler;          ///< linear
  vx_gpu::Sampler terrain_nearest_sampler;  ///< nearest
  /// The field inputs of a view without a raymarch field, and the "sdf-field"
  /// group made of them.
  std::vector<vx_gpu::Texture> empty_field_textures;
  vx_gpu::Buffer empty_field;  ///< "raster-empty-field"
  vx_gpu::BindGroup placeholder_field_group;
  vx_gpu::Buffer instance_buffer;  ///< "raster-instances"
  std::uint32_t instance_capacity = 0;
  std::optional<FieldCode> custom_field;
  /// The `fs` parts the colour passes have reached since the pipelines were
  /// made. It only grows, so a running game compiles a new colour pipeline
  /// only when a part is reached for the first time.
  RasterParts fs_parts = 0;
  std::vector<VxslMaterial> vxsl_materials;
  std::vector<VxslMaterialInstance> vxsl_instances;
  // Depth prepass targets by size, the one claimed by the last prepass and
  // the number of prepasses run.
  std::vector<PrepassTarget> prepass_targets;
  std::optional<std::size_t> prepass_claim;
  std::uint64_t prepass_count = 0;
  /// Posterizes the view's colour after the opaque pass.
  PalettePass palette;
  /// Lights the flat 2D surfaces after the palette pass.
  Light2dPipelines light2d;
  /// Counts the changes to what a depth pass reads besides its own record,
  /// instances and the surface-extras and skin-palette lists: the mesh and
  /// texture tables, the vertex-paint, terrain-colour and skin stores, the
  /// samplers, the group-0 bind groups and the pipelines. Every function
  /// that changes one of them moves it on.
  std::uint64_t content_serial = 0;
  /// Everything but the casters that the sun map was last drawn from, byte
  /// for byte (see `draw_sun_shadow_map`); empty while the map holds nothing
  /// known. The casters it was drawn with, in `sun_caster_less` order.
  std::vector<std::uint8_t> sun_map_inputs;
  std::vector<SunMapCaster> sun_map_casters;
  SunMapCounts sun_map_counts;
  /// Writes the far depth wherever the scissor lets it: clears part of the
  /// sun map inside a pass that keeps the rest.
  PipelineOnUse sun_map_far;
};

/// The raster's tables and stores: the surface layout, the neutral textures
/// and sampler, the vertex-paint, skin and surface-extras buffers.
Raster create_raster_tables(const Gpu& gpu);

/// Recreates both group-0 bind groups with the stores' current buffers;
/// does nothing before the raster has its pipelines.
void rebuild_raster_globals_group(Raster& raster, const Gpu& gpu);
/// Makes the sun map and rebuilds the group-0 bind groups with it, unless it
/// exists: a scene that never turns the map on never pays for its 2048 x 2048
/// depth texture. Does nothing before the raster has its pipelines.
void ensure_sun_map(Raster& raster, const Gpu& gpu);
/// Whether drawing the lists can sample the terrain palette: some mesh or
/// material item is marked as terrain (the vertex stage hands `n2.w` on as
/// the fragment stage's terrain flag; skinned items never are terrain).
bool lists_reach_terrain(const RasterDrawLists& lists);
/// Puts the all-white terrain palette in place of the stand-in the raster
/// starts with, and rebuilds the group-0 bind groups, when the lists reach
/// terrain and the palette is not there yet. Does nothing before the raster
/// has its pipelines.
void ensure_terrain_palette(Raster& raster, const Gpu& gpu, const RasterDrawLists& lists);
/// Replaces the terrain palette with one made from the images (256 x 256
/// each, as `create_terrain_palette` takes them), rebinds it in group 0 and
/// keeps the nearest-filter mask for `terrain_bits.x`.
void sync_terrain_palette(Raster& raster, const Gpu& gpu, std::span<const Rgba8Image> images,
                          std::uint32_t nearest_mask);

// ---- pipelines ---------------------------------------------------------------

/// The whole raster: its tables and stores, the shader module, the three
/// bind-group layouts, the sun map, the group-0 resources and bind groups,
/// the terrain palette, the placeholder field group, the instance buffer
/// (16 instances), the eight pipelines (each built on its first use) and the
/// palette pass in the scene colour format.
Raster create_raster_pipelines(const Gpu& gpu);

/// Group 0, "raster-globals": the `Globals` block, the stores, the terrain
/// palette with its two samplers, the sun map and its comparing sampler.
vx_gpu::BindGroupLayout create_raster_globals_layout(const vx_gpu::Device& device);

/// The eight pipelines of a module against the raster's group layouts, the
/// static family first; each is built when first asked for.
RasterPipelineSet create_raster_pipeline_set(const Gpu& gpu, const vx_gpu::ShaderModule& module,
                                             const vx_gpu::BindGroupLayout& globals_layout,
                                             const vx_gpu::BindGroupLayout& surface_layout,
                                             const vx_gpu::BindGroupLayout& field_layout);

/// The raster text to compile: the built-in one, or with the field code
/// spliced between the field markers and the support text after it.
std::string raster_text_with_field_code(const std::optional<FieldCode>& field);

/// Keeps the field code (none restores the built-in stub), recompiles the
/// module and replaces all eight pipelines, forgetting the specialised ones
/// and the parts reached, then rebuilds every vxsl material at its own index
/// so materials see the same field. Buffers and bind groups stay.
void set_raster_custom_field(Raster& raster, const Gpu& gpu, std::optional<FieldCode> field);

// ---- vxsl materials ----------------------------------------------------------

/// Colour blending and depth state of a vxsl material by blend mode (0
/// opaque, 1 alpha, 2 additive, anything else as opaque): blended materials
/// neither write depth nor pass at an equal depth, so they never cover
/// themselves or the opaque surface they lie on.
struct VxslMaterialTarget {
  std::optional<vx_gpu::BlendState> blend;
  vx_gpu::DepthStencilState depth;
};
VxslMaterialTarget vxsl_material_target(std::uint8_t blend);

/// Whether fragment code reads the prepass surface behind the fragment: a
/// plain text search, so a mention in a comment counts too.
bool vxsl_code_uses_gap(std::string_view fragment_code);

/// The text a vxsl material compiles: the raster text with the raster's
/// current field code spliced in (its support text left out, the fragment
/// code carries its own), a line feed, the fragment code.
std::string vxsl_material_text(const Raster& raster, std::string_view fragment_code);

/// Builds the material's module, group-3 layout ("raster-vxsl-material": the
/// parameter block, then a texture and a sampler per slot) and pipeline
/// ("raster-vxsl", `vs` with `fs_vxsl`). With `replace` and an index of a
/// registered material, that material is replaced in place; otherwise the
/// new one is appended. Returns its index.
std::uint32_t build_vxsl_material_pipeline(Raster& raster, const Gpu& gpu, std::string fragment_code,
                                           std::uint32_t texture_slots, std::uint8_t blend, bool replace,
                                           std::uint32_t index);

/// The group-3 entries of an instance: the whole parameter buffer, then per
/// slot of the material the slot's texture (white when the slot has no id or
/// one past the texture table) with its table sampler, or the default sampler
/// for an empty slot.
std::vector<vx_gpu::BindGroupEntry> vxsl_material_entries(Raster& raster, const Gpu& gpu,
                                                          const VxslMaterial& material,
                                                          const vx_gpu::Buffer& params,
                                                          std::span<const std::optional<std::uint32_t>> textures);

/// Whether any of the items draws with a material whose code reads the
/// prepass surface behind it, so the view must run its depth prepass.
bool vxsl_materials_read_gap(const Raster& raster, std::span<const MaterialDrawItem> items);

/// Makes an instance of a registered material: a uniform buffer of at least
/// 16 bytes holding the parameter bytes and its bind group. The same replace
/// rule as for materials. A material index that was never returned by
/// `build_vxsl_material_pipeline` is the caller's defect and stops the program.
std::uint32_t create_vxsl_material_instance(Raster& raster, const Gpu& gpu, bool replace, std::uint32_t index,
                                            std::uint32_t material, std::span<const std::uint8_t> params,
                                            std::span<const std::optional<std::uint32_t>> textures);

// ---- draw batching -----------------------------------------------------------

/// Instances of one mesh and texture binding, at [first, first + count) of
/// the pass's instance array.
struct DrawBatch {
  std::optional<std::uint32_t> texture;
  std::uint32_t mesh = 0;
  std::uint32_t first_instance = 0;
  std::uint32_t instance_count = 0;
};
/// The same for one vxsl material instance.
struct MaterialDrawBatch {
  std::optional<std::uint32_t> texture;
  std::uint32_t mesh = 0;
  std::uint32_t first_instance = 0;
  std::uint32_t instance_count = 0;
  std::uint32_t material = 0;  ///< vxsl material instance index
};

/// Which part of a colour pass a batching call selects.
enum class BatchMode : std::uint8_t { Opaque, Translucent };

/// One flag per surface-extras entry: glass (physical and transmissive), or
/// dithered alpha.
std::vector<std::uint8_t> glass_table(const SurfaceExtras& store);
std::vector<std::uint8_t> dither_table(const SurfaceExtras& store);
/// Whether the instance's surface-extras entry is flagged in the table; an
/// entry past the table has no flags.
bool instance_flagged(std::span<const std::uint8_t> table, const RasterInstance& instance);
/// Terrain, fully opaque, or dithered.
bool instance_is_opaque(std::span<const std::uint8_t> dither, const RasterInstance& instance);

/// The three draw item lists of a view.
struct RasterDrawLists {
  std::span<const MeshDrawItem> meshes;
  std::span<const MaterialDrawItem> materials;
  std::span<const SkinnedDrawItem> skinned;
};

/// Batches the selected mesh items by (mesh, texture) in order of first
/// appearance and appends their instances; glass items belong to no mode.
std::vector<DrawBatch> batch_mesh_instances(std::span<const MeshDrawItem> items, BatchMode mode,
                                            std::span<const std::uint8_t> glass,
                                            std::span<const std::uint8_t> dither,
                                            std::vector<RasterInstance>& instances);
/// Batches vxsl material items by (mesh, texture, material instance); the
/// material's blend mode selects the mode, and items naming no registered
/// instance or material are skipped.
std::vector<MaterialDrawBatch> batch_material_instances(std::span<const MaterialDrawItem> items, BatchMode mode,
                                                        std::span<const VxslMaterial> materials,
                                                        std::span<const VxslMaterialInstance> material_instances,
                                                        std::vector<RasterInstance>& instances);
/// Batches skinned items by opacity alone (no glass test), each instance
/// carrying its skin meta index in `n0.w`.
std::vector<DrawBatch> batch_skinned_instances(std::span<const SkinnedDrawItem> items, BatchMode mode,
                                               std::span<const std::uint8_t> dither,
                                               std::vector<RasterInstance>& instances);

/// The batches of the depth prepass and the sun shadow map.
struct CasterBatches {
  std::vector<DrawBatch> meshes;  ///< mesh and opaque vxsl items together
  std::vector<DrawBatch> skinned;
  /// Per mesh batch: whether it can be drawn without the depth fragment stage.
  std::vector<std::uint8_t> solid;
};
/// Whether no depth fragment of the batch can be discarded: it samples the
/// white texture and every instance is fully opaque, unpainted and not
/// terrain, so the opacity test of `fs_depth` always passes and the depth
/// is the rasterised one either way.
bool caster_batch_is_solid(const Raster& raster, const DrawBatch& batch, std::span<const RasterInstance> instances);
/// The casters' batches without uploading them.
CasterBatches batch_casters(const Raster& raster, const RasterDrawLists& lists,
                            std::vector<RasterInstance>& instances);
/// Batches the casters and uploads their instances.
CasterBatches gather_opaque_instances(Raster& raster, const Gpu& gpu, const RasterDrawLists& lists);

/// The glass items of one layer (the number of splits farther than the
/// item): the mesh batches then the skinned ones, into one array.
struct GlassBatches {
  std::vector<DrawBatch> meshes;
  std::vector<DrawBatch> skinned;
};
GlassBatches batch_glass_layer(const Raster& raster, const RasterDrawLists& lists, std::span<const float> splits,
                               std::uint32_t layer, std::vector<RasterInstance>& instances);

/// Writes the pass's `Globals` and whichever stores are dirty, growing their
/// buffers to the next power of two when needed.
void write_raster_frame_stores(Raster& raster, const Gpu& gpu, const Globals& globals);
/// Grows the instance buffer to the next power of two at or above count.
void ensure_instance_capacity(Raster& raster, const Gpu& gpu, std::uint32_t count);
/// Grows the instance buffer as needed and writes the instances at offset 0.
void upload_instances(Raster& raster, const Gpu& gpu, std::span<const RasterInstance> instances);

/// Draws batches in order with the pipeline, groups 0 and 2 and vertex
/// stream 1 the caller has set. A batch naming a mesh or texture outside the
/// tables, or an empty mesh, is skipped.
void draw_mesh_batches(const Raster& raster, vx_gpu::RenderPass& pass, std::span<const DrawBatch> batches);
/// The same for vxsl batches: each sets its material's pipeline and group 3.
void draw_material_batches(const Raster& raster, vx_gpu::RenderPass& pass,
                           std::span<const MaterialDrawBatch> batches);

// ---- passes ------------------------------------------------------------------

/// Depth of the view's casters, copied into the caller's prime depth texture
/// (Depth32Float, copy destination, of the view's size). Always clears and
/// copies, so with no casters the prime depth is 1.0 everywhere.
void draw_depth_prepass(Raster& raster, const Gpu& gpu, const Globals& globals, const RasterDrawLists& lists,
                        const vx_gpu::Texture& prime_depth);
/// Meshes of at most this many indices take part in `draw_overdraw_prepass`,
/// and its items draw at most `kOverdrawPrepassTotal` indices in all.
inline constexpr std::uint32_t kOverdrawPrepassIndices = 1536;
inline constexpr std::uint64_t kOverdrawPrepassTotal = 49152;
/// The prepass of a view nothing reads the depth of: `draw_depth_prepass` of
/// the plain mesh items whose mesh has at most `kOverdrawPrepassIndices`
/// indices. Its only use is to prime the opaque pass (`after_prepass`), so
/// that hidden fragments and back faces are not shaded; dense meshes are left
/// out, since their vertices cost more in a second pass than the shading
/// their depth would spare, and material and skinned items are left out, as
/// a material's own code may discard. Past the total the items that follow
/// are left out too: many copies of a light mesh (scattered props) are
/// dense geometry again. False, with nothing drawn or copied, when no item
/// takes part.
bool draw_overdraw_prepass(Raster& raster, const Gpu& gpu, const Globals& globals, const RasterDrawLists& lists,
                           const vx_gpu::Texture& prime_depth);
/// The casters seen from the sun into the raster's sun map. Does nothing
/// while `sun_map.x` is off; otherwise sets `globals.view_proj` to `sun_vp`.
/// The map is a function of what the pass draws from: the record, the
/// casters, the surface extras, the skin palette and `content_serial`; a
/// skinned caster whose reach is known carries the palette matrices it can
/// read in its own record, so that only its own changes count. When
/// all of it equals what the map was last drawn from, the map already holds
/// this pass's picture and nothing is recorded. When only some casters
/// changed and the texels each of them can reach are known, only those
/// texels of the old and new ones are cleared and drawn again, from every
/// caster: each texel keeps the nearest depth of its fragments whatever the
/// order, so the map is the one a whole pass would draw.
void draw_sun_shadow_map(Raster& raster, const Gpu& gpu, Globals& globals, const RasterDrawLists& lists);
/// The texels of a `size` x `size` map that a caster can cover, from the
/// corners of its mesh's bounds through its model matrix and `view_proj`, a
/// margin of two texels around them; none when its mesh has no bounds, its
/// vertices snap to a screen grid or a corner does not project. With
/// `bones`, a vertex lies where a blend of those matrices puts it: the
/// corners go through each of them first.
std::optional<TexelRect> sun_caster_reach(const Raster& raster, const vexmora_core::math::Mat4& view_proj,
                                          std::uint32_t mesh, const RasterInstance& instance, std::uint32_t size,
                                          std::span<const vexmora_core::math::Mat4> bones = {});
/// The palette matrices a skinned caster's vertices can read (its meta
/// entry's fallback and a matrix for every joint its block names) and the
/// meta entry; none when its block, entry or palette cannot vouch for them
/// (an entry or a joint past the frame's lists, a vertex past its block, a
/// weight that is negative or not finite).
std::optional<std::pair<std::array<std::uint32_t, 4>, std::span<const vexmora_core::math::Mat4>>>
skinned_caster_palette(const Raster& raster, std::uint32_t mesh, const RasterInstance& instance);
/// The order the sun map's caster lists are kept in.
bool sun_caster_less(const SunMapCaster& a, const SunMapCaster& b);
/// A distance no surface of `items` comes nearer than along the view's
/// forward axis, from the corners of each mesh's bounds through its model
/// matrix and `view` (the camera's rotation, the items being camera-relative);
/// none when an item's mesh has no bounds or a corner is not finite.
std::optional<float> nearest_view_distance(const Raster& raster, const vexmora_core::math::Mat4& view,
                                           std::span<const MeshDrawItem> items);
/// Every item but glass mesh items: the opaque batches, then the translucent
/// ones blended. With a clear colour, colour and depth (1.0) are cleared
/// first; without, both are kept. `field` is the view's "sdf-field" group,
/// else the raster's placeholder is bound. `field_globals`, when given, are
/// the globals in `field`'s buffer: they let the colour pipelines leave out
/// the `fs` parts the field switches off. The pass adds the parts it reaches
/// to `fs_parts` and draws with the pipelines of that set.
/// `after_prepass` says that `draw_depth_prepass` has just drawn the same
/// lists for this view. With a clear colour the depth then starts as the
/// prepass left it instead of 1.0: every prepass fragment is one this pass
/// writes at the same depth (the same invariant position; the prepass keeps
/// only texels this pass keeps too), so the depth it ends with and the
/// fragment that wins each pixel are the ones a cleared start gives, while
/// the early depth test spares the fragments hidden behind it their shading.
void draw_raster_pass(Raster& raster, const Gpu& gpu, const vx_gpu::TextureView& color,
                      const vx_gpu::TextureView& depth, const Globals& globals, const RasterDrawLists& lists,
                      std::optional<vx_gpu::Color> clear, std::optional<vx_gpu::BindGroup> field,
                      const RaymarchGlobals* field_globals = nullptr, bool after_prepass = false);
/// One glass layer: the glass mesh and skinned items whose layer is `layer`,
/// with the opaque pipelines. Material items take no part. Records nothing
/// when the layer holds no glass. The parts of `fs` as in `draw_raster_pass`.
void draw_glass_pass(Raster& raster, const Gpu& gpu, const vx_gpu::TextureView& color,
                     const vx_gpu::TextureView& depth, const Globals& globals, const RasterDrawLists& lists,
                     std::optional<vx_gpu::BindGroup> field, std::span<const float> splits, std::uint32_t layer,
                     const RaymarchGlobals* field_globals = nullptr);

// ---- textures ----------------------------------------------------------------

/// floor(log2(max(w, h))) + 1, with both sides raised to at least 1.
std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height);
/// The next level down: each texel averages a 2 x 2 block of the previous
/// level ((a + b + c + d + 2) / 4 per channel, edges clamped).
MipLevel next_mip_level(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);
/// Every level below the image's own, each made from the one before.
std::vector<MipLevel> build_mip_chain(const Rgba8Image& image);

/// A "raster-basecolor" texture (Rgba8UnormSrgb, viewable as Rgba8Unorm)
/// holding the image, with its whole mip chain when `mipmapped`.
vx_gpu::Texture create_basecolor_texture(const Gpu& gpu, const Rgba8Image& image, bool mipmapped);
/// The shared sampler of a (filter, wrap) pair, made on first use.
vx_gpu::Sampler raster_sampler(Raster& raster, const Gpu& gpu, FilterMode filter, WrapMode wrap);
/// A texture table entry for the image; the caller appends it to the table.
TextureEntry upload_material_texture(Raster& raster, const Gpu& gpu, const Rgba8Image& image, FilterMode filter,
                                     WrapMode wrap);
/// A colour target a camera draws into that materials and UI can sample,
/// with the depth target its view is drawn with.
struct RenderTarget {
  vx_gpu::Texture color;          ///< "raster-render-target", the context's scene format
  vx_gpu::TextureView color_view;  ///< the view drawn into
  /// The texture table entry sampling `color`.
  std::uint32_t texture_id = 0;
  vx_gpu::Texture depth;  ///< "raster-render-target-depth", Depth32Float, attachment only
  vx_gpu::TextureView depth_view;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

/// Makes a target of width x height (a side of 0 counts as 1) and appends
/// its texture table entry, smooth and clamped; entries are never reused, so
/// two targets of one size get consecutive ids.
RenderTarget create_render_target(Raster& raster, const Gpu& gpu, std::uint32_t width, std::uint32_t height);
/// A surface bind group whose base colour is (view, sampler) and whose four
/// maps are the neutral defaults.
vx_gpu::BindGroup create_texture_binding(const Raster& raster, const Gpu& gpu, const std::string& label,
                                         const vx_gpu::TextureView& view, const vx_gpu::Sampler& sampler);
/// The "raster-surface" layout: five (2D float texture, filtering sampler)
/// pairs, fragment only: base colour, normal, roughness, metallic, occlusion.
vx_gpu::BindGroupLayout create_surface_layout(const vx_gpu::Device& device);
/// View k at binding 2k, sampler k at binding 2k + 1.
vx_gpu::BindGroup create_surface_bind_group(
    const vx_gpu::Device& device, const vx_gpu::BindGroupLayout& layout, const std::string& label,
    const std::array<std::pair<vx_gpu::TextureView, vx_gpu::Sampler>, 5>& pairs);
/// All five pairs are the texture's default view with the sampler.
vx_gpu::BindGroup create_ui_texture_bind_group(const vx_gpu::Device& device, const vx_gpu::BindGroupLayout& layout,
                                               const vx_gpu::Sampler& sampler, const vx_gpu::Texture& texture,
                                               const std::string& label);

/// The texture id to draw a surface with: the base texture itself when it
/// names no maps, otherwise a surface set binding the base (white when
/// absent or outside the table) and the maps through their linear views
/// (the neutral defaults for absent ones), built once per distinct key and
/// then looked up.
std::uint32_t surface_set_for(Raster& raster, const Gpu& gpu, bool has_base, std::uint32_t base,
                              std::optional<std::uint32_t> normal, std::optional<std::uint32_t> roughness,
                              std::optional<std::uint32_t> metallic, std::optional<std::uint32_t> occlusion);

/// Uploads the image as a material texture and appends it; returns its id.
std::uint32_t add_texture(Raster& raster, const Gpu& gpu, const Rgba8Image& image, FilterMode filter,
                          WrapMode wrap);
/// The id of the table's 1 x 1 white texture, made on first request.
std::uint32_t white_texture_id(Raster& raster, const Gpu& gpu);
/// Replaces the texture by a 1 x 1 transparent black one; the id stays
/// usable. The white texture and ids outside the table are left alone.
void release_texture(Raster& raster, const Gpu& gpu, std::uint32_t id);
/// Overwrites the top level of a texture of the same size; a different size
/// is logged and changes nothing.
void write_texture_pixels(Raster& raster, const Gpu& gpu, std::uint32_t id, const Rgba8Image& image);

// ---- meshes ------------------------------------------------------------------

/// "mesh-verts" and "mesh-indices" buffers holding the mesh (at least 32 and 4 bytes).
MeshBuffers create_mesh_buffers(const Gpu& gpu, const MeshView& mesh);
/// Uploads the mesh and appends it to the mesh table; returns its id. Equal
/// images share one texture.
std::uint32_t upload_model_mesh(Raster& raster, const Gpu& gpu, const MeshView& mesh,
                                const std::optional<Rgba8Image>& image);
/// The texture a mesh uploaded with this image draws with: the one already
/// made for an equal image, otherwise a new one (kept for later equal images).
vx_gpu::Texture mesh_image_texture(Raster& raster, const Gpu& gpu, const Rgba8Image& image);
/// As above with the image's texture already in hand (from
/// `mesh_image_texture`), so that parts sharing one image have it compared
/// once; null draws plain white.
std::uint32_t upload_model_mesh(Raster& raster, const Gpu& gpu, const MeshView& mesh,
                                const vx_gpu::Texture* texture);
/// A terrain chunk's surface as a mesh: positions moved by the chunk origin.
MeshData chunk_mesh_data(const ChunkSurface& chunk);
/// A copy of the mesh table entry with its own vertex buffer for CPU
/// skinning; (false, table length) when the id is not in the table.
std::pair<bool, std::uint32_t> make_skin_variant(Raster& raster, const Gpu& gpu, std::uint32_t mesh);
/// Rebinds a mesh's own texture with the sampler of (filter, wrap); a mesh
/// without its own texture, or an id outside the table, is left alone.
void set_mesh_sampler(Raster& raster, const Gpu& gpu, std::uint32_t mesh, FilterMode filter, WrapMode wrap);

// ---- dynamic mesh slots --------------------------------------------------------

/// The terrain-colour store's limit in entries: the instance lane carrying a
/// block's base is a 32-bit float, exact only up to 2^24.
inline constexpr std::uint32_t kTerrainColorLimit = 0x1000000;

/// The capacity of a slot for `count` vertices or indices: the next power of
/// two of max(1024, ceil(1.5 x count)).
std::uint32_t dynamic_capacity(std::uint32_t count);
/// A live slot sized for the counts, with a terrain-colour block as large as
/// its vertex capacity when `with_colors` (base 0 when the store is full);
/// reuses the number freed last.
std::uint32_t alloc_dynamic_slot(Raster& raster, const Gpu& gpu, std::uint32_t vertex_count,
                                 std::uint32_t index_count, bool with_colors);
/// Writes the mesh into a live slot, regrowing it when too small; the colour
/// list is written only into a slot with a block and only when it has one
/// colour per vertex. False, writing nothing, when the number is not a live
/// dynamic slot.
bool write_dynamic_slot(Raster& raster, const Gpu& gpu, std::uint32_t slot, const MeshData& mesh);
/// Ends a live slot: its colour block and number go back for reuse, its
/// buffers stay until the number is reused. Anything else is ignored.
void free_dynamic_slot(Raster& raster, std::uint32_t slot);
/// A block of `count` terrain-colour entries: a freed block of exactly that
/// size, else new entries at the cursor (growing the buffer); 0 for no
/// entries or a full store.
std::uint32_t alloc_terrain_colors(Raster& raster, const Gpu& gpu, std::uint32_t count);

// ---- stores ------------------------------------------------------------------

/// Appends a block of packed colours; its base, or 0 for an empty list or a
/// full store.
std::uint32_t alloc_vertex_paint(Raster& raster, const Gpu& gpu, std::span<const std::uint32_t> colors);
/// A block of `count` copies of one colour.
std::uint32_t fill_vertex_paint(Raster& raster, const Gpu& gpu, std::uint32_t count, std::uint32_t color);
/// Overwrites entries of an existing block; entries past the store are skipped.
void write_vertex_paint(Raster& raster, const Gpu& gpu, std::uint32_t start, std::span<const std::uint32_t> colors);
/// Stores per-vertex joints and weights (min of the two lengths); the skin
/// base, or 0 when nothing was stored.
std::uint32_t upload_skinned_model(Raster& raster, const Gpu& gpu,
                                   std::span<const std::array<std::uint16_t, 4>> joints,
                                   std::span<const std::array<float, 4>> weights);
/// Appends a draw's palette (the fallback, then one matrix per joint slot)
/// and its meta entry; returns the meta entry's index.
std::uint32_t push_skin_palette(Raster& raster, std::uint32_t skin_base, const vexmora_core::math::Mat4& fallback,
                                std::span<const vexmora_core::math::Mat4> joints);

// ---- records -----------------------------------------------------------------

RasterInstance make_raster_instance(const vexmora_core::math::Mat4& model, const InstanceParams& params);
/// The entry index for a material's extras (0 for the neutral entry).
std::uint32_t intern_surface_extras(SurfaceExtras& store, const SurfaceExtrasRequest& request);
/// Applies the project's retro defaults; a change resets the store.
void set_surface_retro_defaults(SurfaceExtras& store, float jitter, bool affine_uv, bool vertex_lit,
                                bool dither_alpha);
SunShadow sun_shadow_view_proj(vexmora_core::math::Vec3 sun_dir, const vexmora_core::math::Mat4& camera_view_proj,
                               float distance);
/// True when a mesh draw item's surface is glass (physical with transmission).
bool any_glass_instance(const SurfaceExtras& store, std::span<const MeshDrawItem> items);
/// The depth splits between the glass layers, far to near.
std::vector<float> glass_layer_splits(const SurfaceExtras& store, std::span<const MeshDrawItem> meshes,
                                      std::span<const SkinnedDrawItem> skinned, std::uint32_t layers);

// ---- shader texts ------------------------------------------------------------

/// Replaces the region from the begin marker to the end of the end marker's
/// line by `code` and one line feed; the text unchanged when either marker
/// is missing.
std::string splice_custom_code(std::string_view source, std::string_view begin_marker, std::string_view end_marker,
                               std::string_view code);

}  // namespace vexmora_render
