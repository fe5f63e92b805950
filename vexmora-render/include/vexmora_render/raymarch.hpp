#pragma once
// The GPU side of the signed-distance field: the `RaymarchGlobals` uniform
// block, the volume atlas that baked volumes are packed into, the terrain
// palette and skybox textures, and the "raymarch" and "sdf-field" bind groups
// with their stand-ins for missing inputs.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_render/env.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/reflect.hpp"
#include "vexmora_render/ssr.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;

/// The field module's text: it starts with `struct Globals`.
std::string_view field_wgsl();
/// The raymarch pass's own text (bindings, `map`, the march, the sky and the
/// three fragment entry points), a newline and the field module: the text
/// custom code is spliced into.
std::string_view raymarch_builtin_text();

/// Generated shape code: the field distance and the shape colour.
struct ShapeCode {
  std::string field;
  std::string color;
};

/// The field's uniform block, byte for byte the shader's `struct Globals`.
/// Every member is a vec4 or a 4 x 4 matrix, so there is no padding. A
/// default value is all zero: the plain, switched-off look. Lanes are only
/// ever appended at the end.
struct RaymarchGlobals {
  vexmora_core::math::Mat4 view_proj{0.0f};
  vexmora_core::math::Mat4 inv_view_proj{0.0f};
  vexmora_core::math::Vec4 light_dir{0.0f};
  vexmora_core::math::Vec4 light_color{0.0f};
  vexmora_core::math::Vec4 ambient{0.0f};
  vexmora_core::math::Vec4 bg{0.0f};
  vexmora_core::math::Vec4 center{0.0f};
  vexmora_core::math::Vec4 params{0.0f};  ///< x time, y blob count, z blob-volume k, w volume slot count
  std::array<vexmora_core::math::Vec4, 32> vol_center{};  ///< xyz centre, w kind (0 absent, 1 render, 2 occluder, 3 shadow/AO)
  std::array<vexmora_core::math::Vec4, 32> vol_half{};
  std::array<vexmora_core::math::Vec4, 32> vol_atlas{};  ///< xyz atlas origin, w entry reference (< 0.5 own slot, n = entry n - 1)
  std::array<vexmora_core::math::Vec4, 32> vol_dims{};
  vexmora_core::math::Vec4 terrain_tint{0.0f};
  vexmora_core::math::Vec4 terrain_emissive{0.0f};
  vexmora_core::math::Vec4 terrain_specular{0.0f};
  vexmora_core::math::Vec4 terrain_params{0.0f};
  vexmora_core::math::Vec4 terrain_rim{0.0f};
  std::array<vexmora_core::math::Vec4, 16> blobs{};
  vexmora_core::math::Vec4 point_count{0.0f};
  std::array<vexmora_core::math::Vec4, 16> point_pos{};
  std::array<vexmora_core::math::Vec4, 16> point_color{};
  std::array<vexmora_core::math::Vec4, 16> blob_tint{};
  std::array<vexmora_core::math::Vec4, 16> blob_emissive{};
  std::array<vexmora_core::math::Vec4, 16> blob_specular{};
  std::array<vexmora_core::math::Vec4, 16> blob_params{};
  std::array<vexmora_core::math::Vec4, 16> blob_rim{};
  vexmora_core::math::Vec4 sky_params{0.0f};
  vexmora_core::math::Vec4 sky_tint{0.0f};
  vexmora_core::math::Vec4 sky_rot0{0.0f};
  vexmora_core::math::Vec4 sky_rot1{0.0f};
  vexmora_core::math::Vec4 sky_rot2{0.0f};
  vexmora_core::math::Vec4 ao_params{0.0f};
  vexmora_core::math::Vec4 shadow_params{0.0f};
  vexmora_core::math::Vec4 shadow_tint{0.0f};
  vexmora_core::math::Vec4 shadow_extra{0.0f};
  vexmora_core::math::Vec4 prox_count{0.0f};
  std::array<vexmora_core::math::Vec4, 32> prox_a{};
  std::array<vexmora_core::math::Vec4, 32> prox_b{};
  std::array<vexmora_core::math::Vec4, 32> prox_rot{};
  vexmora_core::math::Vec4 fog_color{0.0f};
  vexmora_core::math::Vec4 fog_params{0.0f};
  std::array<vexmora_core::math::Vec4, 32> vol_tight_c{};
  std::array<vexmora_core::math::Vec4, 32> vol_tight_h{};
  vexmora_core::math::Vec4 shape_meta{0.0f};
  std::array<vexmora_core::math::Vec4, 4> shape_pos{};
  std::array<vexmora_core::math::Vec4, 4> shape_rot{};
  std::array<vexmora_core::math::Vec4, 4> shape_aux{};
  std::array<vexmora_core::math::Vec4, 64> shape_uniforms{};
  std::array<vexmora_core::math::Vec4, 4> shape_tint{};
  std::array<vexmora_core::math::Vec4, 4> shape_emissive{};
  std::array<vexmora_core::math::Vec4, 4> shape_specular{};
  std::array<vexmora_core::math::Vec4, 4> shape_params{};
  std::array<vexmora_core::math::Vec4, 4> shape_rim{};
  vexmora_core::math::Vec4 sky_meta{0.0f};
  std::array<vexmora_core::math::Vec4, 16> sky_uniforms{};
  vexmora_core::math::Vec4 atmo_meta{0.0f};
  std::array<vexmora_core::math::Vec4, 4> atmo_color{};
  std::array<vexmora_core::math::Vec4, 4> atmo_body{};
  std::array<vexmora_core::math::Vec4, 4> atmo_params{};
  vexmora_core::math::Vec4 star_meta{0.0f};
  std::array<vexmora_core::math::Vec4, 4> star_pos{};
  std::array<vexmora_core::math::Vec4, 4> star_color{};
  vexmora_core::math::Vec4 vol_fog_a{0.0f};
  vexmora_core::math::Vec4 vol_fog_b{0.0f};
  vexmora_core::math::Vec4 gi_meta{0.0f};
  vexmora_core::math::Vec4 gi_dims{0.0f};
  vexmora_core::math::Vec4 gi_center{0.0f};
  vexmora_core::math::Vec4 gi_half{0.0f};
  vexmora_core::math::Vec4 vol_fog_c{0.0f};
  std::array<vexmora_core::math::Vec4, 16> point_shape{};
  std::array<vexmora_core::math::Vec4, 16> point_rot{};
  vexmora_core::math::Vec4 contact{0.0f};
  vexmora_core::math::Mat4 ssr_prev_vp{0.0f};
  vexmora_core::math::Vec4 ssr{0.0f};
  vexmora_core::math::Vec4 point_steps{0.0f};
  vexmora_core::math::Vec4 probe_meta{0.0f};
  std::array<vexmora_core::math::Vec4, 4> probe_pos{};
  std::array<vexmora_core::math::Vec4, 4> probe_half{};
  std::array<vexmora_core::math::Vec4, 16> point_cone{};
  vexmora_core::math::Vec4 fog_extra{0.0f};
  std::array<vexmora_core::math::Vec4, 8> terrain_scale{};
};
static_assert(sizeof(RaymarchGlobals) == 10624);

/// A volume slot's turn: the rotation from the world into the volume's own
/// frame, a unit quaternion. It rides in three lanes the block had spare,
/// the w lanes of `vol_tight_c` (x), `vol_tight_h` (y) and `vol_dims` (z),
/// so the block keeps its size and layout; w is the non-negative root (q
/// and -q turn alike). All three zero is no turn, so a zeroed slot and every
/// volume that never turns (terrains) read exactly as before.
void set_volume_turn(RaymarchGlobals& g, std::uint32_t slot, const vexmora_core::math::Quat& world_to_volume);
vexmora_core::math::Quat volume_turn(const RaymarchGlobals& g, std::uint32_t slot);

inline constexpr std::uint32_t kVolumeSlots = 32;
/// At most this many volumes are packed into the atlas.
inline constexpr std::uint32_t kMaxAtlasEntries = 64;

using UVec3 = std::array<std::uint32_t, 3>;

/// A baked distance volume as the field hands it over (borrowed): distances
/// (negative inside) and packed RGBA8 colours (alpha = palette slot), both x
/// fastest, then y, then z.
struct BakedVolumeView {
  UVec3 dims{0, 0, 0};
  vexmora_core::math::Vec3 half_extent{0.0f};
  std::span<const float> distances;
  std::span<const std::uint32_t> colors;
  /// dx * dy * dz, in 64 bits.
  std::uint64_t voxel_count() const;
  /// Both arrays hold every voxel.
  bool complete() const;
};

/// One packed volume's place in the atlas and its content box (voxel units;
/// the maximum is an exclusive edge).
struct AtlasEntry {
  UVec3 origin{0, 0, 0};
  UVec3 dims{0, 0, 0};
  vexmora_core::math::Vec3 content_min{0.0f};
  vexmora_core::math::Vec3 content_max{0.0f};
};
static_assert(sizeof(AtlasEntry) == 48);

struct RaymarchVariants;

struct Raymarcher {
  std::vector<AtlasEntry> atlas_entries;
  /// Appended after the module text; empty at creation.
  std::string support_text;
  EnvMap env_map;
  std::optional<ShapeCode> custom_shapes;
  std::optional<std::string> custom_sky;
  vx_gpu::Texture distance_atlas;  ///< "sdf-distance", R16Float, 3-D
  vx_gpu::Texture color_atlas;     ///< "sdf-color", Rgba8Unorm, 3-D
  /// The atlas an empty list gave up and its entries, kept while the list
  /// stays empty: a scene switch empties the list in one frame and brings
  /// the same shapes back a frame or two later.
  struct SpareAtlas {
    vx_gpu::Texture distance, color;
    std::vector<AtlasEntry> entries;
  };
  std::optional<SpareAtlas> spare_atlas;
  /// "terrain-palette", or its stand-in until `ensure_terrain_palette`.
  vx_gpu::Texture terrain_palette;
  bool terrain_palette_made = false;
  vx_gpu::Texture skybox;  ///< "skybox"
  GiProbeTexture gi_probes;
  vx_gpu::Texture prime_fallback;  ///< "raymarch-prime-fallback": R32Float 1.0, far depth
  vx_gpu::TextureView prime_fallback_view;
  PlaceholderTexture history_fallback;
  EmptyReflectionProbes probe_fallback;
  std::optional<vx_gpu::TextureView> prime_view;  ///< the depth prepass (Depth32Float)
  std::optional<std::pair<vx_gpu::TextureView, vx_gpu::Sampler>> scene_history;
  std::optional<std::pair<vx_gpu::TextureView, vx_gpu::Sampler>> reflection_probes;
  PipelineOnUse pipeline;       ///< "raymarch", built on first use
  PipelineOnUse mask_pipeline;  ///< "raymarch-mask"
  /// "raymarch-sky": the main pass without the march, for a field that
  /// holds nothing a camera ray can meet.
  PipelineOnUse sky_pipeline;
  /// "raymarch" and "raymarch-sky" without the field parts a view cannot
  /// reach, by those parts, each built on its first request.
  std::shared_ptr<RaymarchVariants> variants;
  /// The field parts the pass has reached since the pipelines were made. It
  /// only grows, so a running game compiles a new pipeline only when a part
  /// is reached for the first time.
  std::uint32_t field_parts_reached = 0;
  vx_gpu::PipelineLayout pipeline_layout;  ///< "raymarch"
  vx_gpu::Buffer globals;                  ///< "raymarch-globals", 10,624 bytes
  vx_gpu::BindGroupLayout layout;          ///< "raymarch"
  vx_gpu::Sampler volume_sampler;          ///< "raymarch-vol"
  vx_gpu::Sampler tile_sampler;            ///< "raymarch-terrain-tile"
  vx_gpu::Sampler tile_nearest_sampler;    ///< "raymarch-terrain-tile-nearest"
  vx_gpu::BindGroup raymarch_group;        ///< always with the prime fallback
  vx_gpu::BindGroupLayout field_layout;    ///< "sdf-field"
  vx_gpu::BindGroup field_group;
  PipelineOnUse env_capture_pipeline;  ///< "env-capture"
  /// Bound in "sdf-field" before the first capture ("env-empty").
  PlaceholderTexture env_empty;
  /// The environment map holds a capture and "sdf-field" binds it.
  bool env_captured = false;
  /// The view being drawn may read the captured map (the main view does).
  bool env_in_view = true;
  /// What the last capture drew: the sky lanes' bytes, the skybox texture
  /// and the sky code it was drawn with.
  std::vector<std::uint8_t> env_key;
  vx_gpu::Texture env_key_skybox;
  std::optional<std::string> env_key_sky;
};

/// Everything but the shader and its pipelines: layouts, the environment
/// map, the globals buffer, samplers, a 1 x 1 x 1 atlas holding the
/// placeholder voxel (distance 1e9, opaque white), white palette and skybox,
/// the prime fallback, the GI stand-in, and both bind groups.
Raymarcher create_raymarcher(const Gpu& gpu);

// ---- shader and pipelines ------------------------------------------------------

/// The built-in text with the shape code (colour, then field) and the sky code
/// spliced in, a newline, and the support text.
std::string build_raymarch_shader(const std::optional<ShapeCode>& shapes, const std::optional<std::string>& sky,
                                  std::string_view support);
/// The module text for given shape code (no sky code).
std::string raymarch_source_for_shapes(const std::optional<ShapeCode>& shapes, std::string_view support);
/// "raymarch" (Rgba16Float colour, Depth32Float written, less-or-equal) and
/// "raymarch-mask" (R8Unorm, no depth), each built from the module `module`
/// gives when it is first used.
std::pair<PipelineOnUse, PipelineOnUse> create_raymarch_pipelines(const Gpu& gpu,
                                                                  const vx_gpu::PipelineLayout& layout,
                                                                  std::function<vx_gpu::ShaderModule()> module);
/// Replaces the module and the three pipelines with ones built from the
/// stored code (built when first used).
void rebuild_raymarch_pipelines(Raymarcher& raymarcher, const Gpu& gpu);
struct CustomShapeCode {
  std::string field;
  std::string color;
  std::string support;
};
/// With code: stores it and replaces the support text (even by an empty
/// one); without: drops the shape code and keeps the support text.
void set_raymarch_custom_code(Raymarcher& raymarcher, const Gpu& gpu, std::optional<CustomShapeCode> code);
struct CustomSkyCode {
  std::string function;
  std::string support;
};
/// With code: stores the sky function and replaces the support text only
/// when the new one is not empty; without: drops the sky code.
void set_raymarch_sky_code(Raymarcher& raymarcher, const Gpu& gpu, std::optional<CustomSkyCode> code);

// ---- draw ------------------------------------------------------------------------

/// Uploads the block and draws the field and the sky into the targets,
/// clearing both (colour to `bg`, depth to 1).
void draw_raymarch(Raymarcher& raymarcher, const Gpu& gpu, const vx_gpu::TextureView& color,
                   const vx_gpu::TextureView& depth, const RaymarchGlobals& globals);
/// Draws the active sky into the environment map's level 0 and rebuilds
/// levels 1 to 8, when the sky lanes, the skybox texture or the sky code
/// differ from the last capture, or always while a sky shader or stars are in
/// use. The first capture makes "sdf-field" bind the map. True when it drew.
bool capture_environment(Raymarcher& raymarcher, const Gpu& gpu, const RaymarchGlobals& globals);

// ---- volume atlas ------------------------------------------------------------

/// Packs the volumes (in order) into a new atlas, stacked along z, and
/// replaces the entry list; returns how many were taken. Packing stops at the
/// first volume past the device's 3-D limit, past 64, or whose arrays do not
/// hold every voxel. A list that packs exactly as the last one did (the same
/// number of volumes with the same dims, in order), or a single volume of the
/// atlas's own size, is re-uploaded in place and keeps the textures and bind
/// groups. The atlas an empty list replaces (of at most 64 MiB) is kept
/// while the list stays empty and taken back by the next list that packs as
/// it did, bind groups rebuilt; any other list lets it go.
std::uint32_t sync_field_volumes(Raymarcher& raymarcher, const Gpu& gpu, std::span<const BakedVolumeView> volumes);

/// Re-uploads the voxels of [start, end) of an already packed volume and
/// widens its content box. Does nothing for an unknown entry, other dims, an
/// empty region or an incomplete volume.
void upload_volume_atlas(Raymarcher& raymarcher, const Gpu& gpu, std::uint32_t entry, const BakedVolumeView& volume,
                         UVec3 start, UVec3 end);

/// Makes the "sdf-distance"/"sdf-color" pair of the given size.
std::pair<vx_gpu::Texture, vx_gpu::Texture> create_volume_atlas(const Gpu& gpu, vx_gpu::Extent3d size);
/// Writes a whole (complete) volume at the origin.
void upload_volume_to_atlas(const Gpu& gpu, const vx_gpu::Texture& distance, const vx_gpu::Texture& color,
                            const BakedVolumeView& volume, UVec3 origin);
/// The box of [start, end) that holds surface (distance within two voxels),
/// widened by a voxel each side and kept inside the grid; none when there is
/// no surface or the volume is incomplete.
std::optional<std::pair<vexmora_core::math::Vec3, vexmora_core::math::Vec3>> volume_content_box(
    const BakedVolumeView& volume, UVec3 start, UVec3 end);
/// A distance as the atlas stores it: a half float, truncated, with no
/// subnormals (small values become zero, large ones infinity).
std::uint16_t distance_to_half(float distance);

// ---- globals -------------------------------------------------------------------

/// Fills the volume lanes from the entry list: atlas origins, dims and
/// camera-relative content boxes; a slot whose entry does not exist becomes
/// absent; `params.w` = 1 + the highest present slot.
void complete_raymarch_globals(std::span<const AtlasEntry> entries, RaymarchGlobals& globals);
/// Whether a camera ray of the raymarch pass can meet anything in the
/// completed globals: a drawn volume, a blob or a shape. Without one every
/// march misses and the pass draws only the sky.
bool field_meets_camera_rays(const RaymarchGlobals& completed);

/// The parts of the field module that a pipeline may leave out, one bit
/// each, each switched by a pipeline constant of the field text (on by
/// default): the fog's, and the kinds of piece the field may hold. A part is left out only where the lanes make the shader's own
/// branch or count skip it, so no pixel changes.
enum FieldPart : std::uint32_t {
  FIELD_ATMOSPHERES = 1u << 0,     ///< "with_atmospheres": an atmosphere to composite
  FIELD_VOLUMETRIC_FOG = 1u << 1,  ///< "with_volumetric_fog": the marched layer
  FIELD_FOG_INJECTION = 1u << 2,   ///< "with_fog_injection": light scattered in the layer
  FIELD_FOG_SHAFTS = 1u << 3,      ///< "with_fog_shafts": the key light's shadow in the layer
  FIELD_FOG_DITHER = 1u << 4,      ///< "with_fog_dither": the fog's dither
  FIELD_BLOBS = 1u << 5,           ///< "with_blobs": at least one blob
  FIELD_PROXIES = 1u << 6,         ///< "with_proxies": at least one collider proxy
  FIELD_SHAPES = 1u << 7,          ///< "with_shapes": at least one field shape
  FIELD_FOG_NOISE = 1u << 8,       ///< "with_fog_noise": the layer's noise
  FIELD_STARS = 1u << 9,           ///< "with_stars": stars in place of the sun
  FIELD_LAMPS = 1u << 10,          ///< "with_lamps": point lights in the field's lanes
  FIELD_VOLUMES = 1u << 11,        ///< "with_volumes": a volume in some slot
};
inline constexpr std::uint32_t kFieldPartCount = 12;
inline constexpr std::uint32_t kFieldAllParts = (1u << kFieldPartCount) - 1;
inline constexpr std::array<std::string_view, kFieldPartCount> kFieldPartConstants{
    "with_atmospheres", "with_volumetric_fog", "with_fog_injection", "with_fog_shafts",
    "with_fog_dither",  "with_blobs",          "with_proxies",       "with_shapes",
    "with_fog_noise",   "with_stars",          "with_lamps",         "with_volumes"};
/// The parts the lanes can reach; a lane that is not a number keeps every
/// part it switches.
std::uint32_t field_parts(const RaymarchGlobals& globals);
/// The pipeline constants that leave out the parts missing from `parts`.
std::vector<vx_gpu::OverrideConstant> field_part_constants(std::uint32_t parts);
/// The main pass's pipeline with the march (or the sky alone), built without
/// the field parts missing from `parts`; all parts give `pipeline` or
/// `sky_pipeline` itself. Asking again gives the same pipeline.
const PipelineOnUse& raymarch_pipeline_for(const Raymarcher& raymarcher, std::uint32_t parts, bool march);
/// Completes a copy of the block and writes it to "raymarch-globals".
void upload_raymarch_globals(const Raymarcher& raymarcher, const Gpu& gpu, const RaymarchGlobals& globals);
/// The probe-grid lanes (`gi_meta`, `gi_dims`, `gi_center`, `gi_half`), the
/// centre made relative to the camera.
void copy_gi_probe_lanes(const GiProbeTexture& probes, const vexmora_core::math::DVec3& camera,
                         RaymarchGlobals& globals);

// ---- bind groups and shared textures -------------------------------------------

vx_gpu::BindGroupLayout create_raymarch_layout(const vx_gpu::Device& device);
vx_gpu::BindGroup create_raymarch_bind_group(const vx_gpu::Device& device, const vx_gpu::BindGroupLayout& layout,
                                             const vx_gpu::Buffer& globals, const vx_gpu::Texture& distance,
                                             const vx_gpu::Texture& color, const vx_gpu::Sampler& volume_sampler,
                                             const vx_gpu::Texture& palette, const vx_gpu::Sampler& tile_sampler,
                                             const vx_gpu::Sampler& nearest_sampler, const vx_gpu::Texture& skybox,
                                             const vx_gpu::TextureView& prime, const vx_gpu::Texture& gi);
vx_gpu::BindGroupLayout create_sdf_field_layout(const vx_gpu::Device& device);
struct SdfFieldInputs {
  vx_gpu::Buffer globals;
  vx_gpu::Texture distance;
  vx_gpu::Texture color;
  vx_gpu::Sampler volume_sampler;
  vx_gpu::Texture gi;
  vx_gpu::TextureView prime;
  vx_gpu::TextureView env_view;
  vx_gpu::Sampler env_sampler;
  vx_gpu::TextureView history_view;
  vx_gpu::Sampler history_sampler;
  vx_gpu::TextureView probe_view;
  vx_gpu::Sampler probe_sampler;
};
vx_gpu::BindGroup create_sdf_field_bind_group(const vx_gpu::Device& device, const vx_gpu::BindGroupLayout& layout,
                                              const SdfFieldInputs& inputs);

/// Recreates "sdf-field" (the real prime, history and probes where set, else
/// their stand-ins) and "raymarch" (always the prime fallback).
void rebuild_field_bind_groups(Raymarcher& raymarcher, const vx_gpu::Device& device);
/// Stores the depth prepass and scene history of the view about to be drawn
/// (absent values clear them) and rebuilds the bind groups.
void set_raymarch_frame_inputs(Raymarcher& raymarcher, const Gpu& gpu, std::optional<vx_gpu::TextureView> prime,
                               std::optional<vx_gpu::TextureView> history, const vx_gpu::Sampler& history_sampler);
void set_raymarch_probe_inputs(Raymarcher& raymarcher, const Gpu& gpu, std::optional<vx_gpu::TextureView> probes,
                               const vx_gpu::Sampler& probe_sampler);

/// "terrain-palette": 256 x 256 x 32 layers, Rgba8UnormSrgb; layer i holds
/// image i when it is exactly 256 x 256, every other layer is opaque white.
/// Images past the 32nd are ignored.
vx_gpu::Texture create_terrain_palette(const Gpu& gpu, std::span<const Rgba8Image> images);
/// The context's stand-in for a terrain palette nothing samples yet
/// (`Gpu::terrain_palette_stand_in`), made on the first call.
vx_gpu::Texture terrain_palette_stand_in(const Gpu& gpu);
/// Puts the all-white palette in place of the stand-in the raymarcher starts
/// with and rebuilds its bind groups; a pass that samples the palette asks
/// first. Does nothing once the palette is there.
void ensure_terrain_palette(Raymarcher& raymarcher, const Gpu& gpu);
/// "skybox": the image, or 1 x 1 opaque white when there is none, it is
/// empty, its pixels are short or it is larger than the device allows.
vx_gpu::Texture create_skybox_texture(const Gpu& gpu, const std::optional<Rgba8Image>& image);

}  // namespace vexmora_render
