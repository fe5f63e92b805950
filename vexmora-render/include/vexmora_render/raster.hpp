#pragma once
// The forward raster's tables and records: the texture table with its
// samplers and the group-1 surface bindings, the mesh table, the per-pass
// `Globals` block and the per-instance `RasterInstance` record, the
// surface-extras store, the vertex-paint and skinning stores, the glass
// helpers and the splice of generated code into the built-in shader texts.
//
// Texture ids and mesh ids are indices into the tables; an id stays valid for
// the life of the `Raster` (an entry may be replaced in place, never removed).
// Diagnostic records go to vexmora-core's log with target `kRasterLogTarget`.
#include <array>
#include <cstdint>
#include <map>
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
#include "vexmora_render/mesh.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;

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

// ---- the raster --------------------------------------------------------------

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
  vx_gpu::Buffer skin_palette_buffer;  ///< "raster-skin-palette"
  vx_gpu::Buffer skin_meta_buffer;     ///< "raster-skin-meta"

  SurfaceExtras mat_ext;
};

/// The raster's tables and stores: the surface layout, the neutral textures
/// and sampler, the vertex-paint, skin and surface-extras buffers.
Raster create_raster_tables(const Gpu& gpu);

/// Recreates the group-0 bind groups after a store's buffer was replaced.
void rebuild_raster_globals_group(Raster& raster, const Gpu& gpu);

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
MeshBuffers create_mesh_buffers(const Gpu& gpu, const MeshData& mesh);
/// Uploads the mesh and appends it to the mesh table; returns its id. Equal
/// images share one texture.
std::uint32_t upload_model_mesh(Raster& raster, const Gpu& gpu, const MeshData& mesh,
                                const std::optional<Rgba8Image>& image);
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
