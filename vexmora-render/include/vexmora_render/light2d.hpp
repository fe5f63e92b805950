#pragma once
// 2D lighting: flat surfaces on a sorting layer (sprites, sprite batches,
// tilemaps) lit by the 2D point lights after the raster pass drew them
// unlit. The pass is a deferred correction of the finished frame: a fill
// stage writes the lit surfaces into a G-buffer, then one full-screen
// triangle sums the light reaching each pixel (from the lights whose
// rectangle meets its tile) and adds the signed difference between the lit
// and the unlit colour. Where no light reaches, the frame is left exactly as it was.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_render/device.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;
struct Raster;

/// A flat 2D surface for the 2D lighting buffer.
struct FlatSurfaceEntry {
  std::optional<std::uint32_t> texture;
  std::uint32_t mesh = 0;
  vexmora_core::math::Mat4 model{1.0f};
  vexmora_core::math::Vec4 tint{1.0f};
  vexmora_core::math::Vec4 tile{};
  vexmora_core::math::Vec4 info{};  ///< rank, casts, packed tiling, surface number (1 .. 65535; 0 none)
};

inline constexpr std::uint32_t kLight2dMaxLights = 16;
/// Ranks a light mask can name that a surface can stand on.
inline constexpr std::uint32_t kLight2dMaxRank = 63;
/// Texel loads of the shadow march, per light and pixel, when anything casts.
inline constexpr float kLight2dShadowSteps = 28.0f;
/// The caster mask's tile side in pixels (the shader's MASK_TILE).
inline constexpr std::uint32_t kLight2dMaskTile = 16;
/// The instance buffer's capacity at creation.
inline constexpr std::uint32_t kLight2dInitialInstances = 256;

/// The accumulation stage's uniform, byte for byte the shader's `Lights`.
struct Lights {
  vexmora_core::math::Vec4 count{};  ///< lights, pass on, shadow steps, 0
  vexmora_core::math::Vec4 ambient{};
  vexmora_core::math::Mat4 inv_view_proj{0.0f};
  vexmora_core::math::Mat4 view_proj{0.0f};
  vexmora_core::math::Vec4 viewport{};  ///< pixels, 0, 0
  std::array<vexmora_core::math::Vec4, kLight2dMaxLights> pos{};      ///< camera-relative, range
  std::array<vexmora_core::math::Vec4, kLight2dMaxLights> color{};    ///< colour x intensity
  std::array<vexmora_core::math::Vec4, kLight2dMaxLights> falloff{};  ///< inner, exponent, casters stop it
  std::array<std::array<std::uint32_t, 4>, kLight2dMaxLights> mask{};
};
static_assert(sizeof(Lights) == 1200);

/// The fill stage's per-instance record, byte for byte the vertex stream.
struct Light2dInstance {
  vexmora_core::math::Mat4 model{1.0f};
  vexmora_core::math::Vec4 tint{1.0f};
  vexmora_core::math::Vec4 info{};
  vexmora_core::math::Vec4 tile{};
};
static_assert(sizeof(Light2dInstance) == 112);

/// One instanced draw of the fill stage.
struct Light2dBatch {
  std::optional<std::uint32_t> texture;
  std::uint32_t mesh = 0;
  std::uint32_t first_instance = 0;
  std::uint32_t instance_count = 0;
};

/// The G-buffer, sized to the largest view seen; it only grows.
struct Light2dGbuffer {
  vx_gpu::Texture albedo;   ///< "light2d-albedo", Rgba16Float
  vx_gpu::Texture surface;  ///< "light2d-surface", Rgba8Unorm: rank / 63, surface number (two bytes), casts
  vx_gpu::Texture depth;    ///< "light2d-depth", Depth32Float
  vx_gpu::TextureView albedo_view;
  vx_gpu::TextureView surface_view;
  vx_gpu::TextureView depth_view;
  vx_gpu::BindGroup group;  ///< "light2d-gbuffer"
  /// "light2d-casters", Rgba8Unorm, a texel per kLight2dMaskTile-pixel
  /// tile: 1 where a casting pixel lies in the tile, the first one's surface
  /// number, 1 where another surface casts there too.
  vx_gpu::Texture casters;
  vx_gpu::TextureView casters_view;
  vx_gpu::BindGroup mask_group;  ///< "light2d-mask": the mask and the tiles' lights, the walk inputs' group 2
  /// "light2d-reach", R8Unorm, a texel per tile: the Chebyshev distance in
  /// tiles to the nearest caster tile, over 255.
  vx_gpu::Texture reach;
  vx_gpu::TextureView reach_view;
  /// "light2d-sole", Rgba8Unorm, 1 x 1: the whole view's casters as one
  /// mask texel.
  vx_gpu::Texture sole;
  vx_gpu::TextureView sole_view;
  /// "light2d-tiles", R32Float, a texel per tile: bit i set where light i's
  /// rectangle meets the tile (`light2d_tile_lights`).
  vx_gpu::Texture lights;
  vx_gpu::TextureView lights_view;
  /// What "light2d-tiles" holds, so unchanged bits are not uploaded again.
  std::vector<float> tiles_uploaded;
  /// "light2d-walks", R32Float, a texel per tile: bit i set where light i
  /// may be stopped by a caster on the way from some pixel of the tile, so
  /// its pixels walk; clear where no walk from the tile can meet a caster.
  vx_gpu::Texture walks;
  vx_gpu::TextureView walks_view;
  std::uint32_t tiles_width = 0;
  std::uint32_t tiles_height = 0;
  /// "light2d-casters": reach, tiles, sole and walks, the resolve's group 2.
  vx_gpu::BindGroup casters_group;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The pass's GPU objects, kept by the `Raster`.
struct Light2dPipelines {
  vx_gpu::ShaderModule module;           ///< "light2d"
  vx_gpu::BindGroupLayout fill_layout;   ///< "light2d-fill"
  vx_gpu::BindGroupLayout lights_layout;  ///< "light2d-lights"
  vx_gpu::BindGroupLayout gbuffer_layout;  ///< "light2d-gbuffer"
  vx_gpu::BindGroupLayout casters_layout;  ///< "light2d-casters"
  vx_gpu::BindGroupLayout mask_layout;     ///< "light2d-mask"
  PipelineOnUse fill;     ///< "light2d-fill"
  PipelineOnUse casters;  ///< "light2d-casters": the caster mask
  PipelineOnUse reach;    ///< "light2d-reach": each tile's distance to a caster
  PipelineOnUse sole;     ///< "light2d-sole": whether one surface alone casts
  PipelineOnUse walks;    ///< "light2d-walks": per tile, the lights that need a walk
  /// "light2d-resolve": the light summed and its signed difference added,
  /// over the tiles no light walks from; [1] when every exponent is 2.
  std::array<PipelineOnUse, 2> resolve;
  /// "light2d-resolve-walks": the same over the tiles that walk.
  std::array<PipelineOnUse, 2> walk_resolve;
  vx_gpu::Buffer fill_buffer;    ///< "light2d-fill", 64 bytes
  vx_gpu::Buffer lights_buffer;  ///< "light2d-lights", 1200 bytes
  vx_gpu::BindGroup fill_group;
  vx_gpu::BindGroup lights_group;
  vx_gpu::Buffer instances;  ///< "light2d-instances"
  std::uint32_t instance_capacity = 0;
  std::optional<Light2dGbuffer> gbuffer;  ///< none until the first pass
};

/// The "light2d" shader text.
std::string_view light2d_shader_text();

/// The module, layouts, pipelines (built on first use), uniform buffers and
/// their groups and the 256-instance buffer; the fill stage binds the
/// raster's `surface_layout` as group 1 and the composite writes `format`.
Light2dPipelines create_light2d_pipelines(const Gpu& gpu, const vx_gpu::BindGroupLayout& surface_layout,
                                          vx_gpu::TextureFormat format);

/// Whether the pass can change anything: some item, and an ambient other
/// than white or some kept light whose mask names a rank 0 to 63.
bool light2d_pass_needed(const Lights& lights, std::size_t items);

/// The record the shader reads: the caller's with the viewport (at least
/// 1 x 1), the view-projection and the shadow-march step count (only when
/// some item casts).
Lights complete_light2d_lights(const Lights& lights, std::uint32_t width, std::uint32_t height,
                               const vexmora_core::math::Mat4& view_proj, std::span<const FlatSurfaceEntry> items);

/// Groups items by (mesh, texture) in order of each key's first appearance,
/// items keeping their order within a group, and appends the instances,
/// their surface numbers renumbered 1, 2, ... in the order the surfaces are
/// first drawn (0 stays 0).
std::vector<Light2dBatch> batch_light2d_items(std::span<const FlatSurfaceEntry> items,
                                              std::vector<Light2dInstance>& instances);

/// A rectangle of a view in pixels, row 0 at the top.
struct Light2dRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Light2dRect&) const = default;
};
/// The part of a width x height view that light `i` of a completed record
/// can reach: every pixel whose surface lies within the light's range, with
/// a margin; the whole view when the range cannot be bounded (part of it
/// behind a perspective camera, or not finite), empty for a light the
/// shader skips (past the count, or reaching no rank).
Light2dRect light2d_light_rect(const Lights& full, std::uint32_t i, std::uint32_t width, std::uint32_t height);
/// For each kLight2dMaskTile-pixel tile of a tiles_width x tiles_height
/// grid over a width x height view, the bits of the lights whose rectangle
/// meets it (bit i for light i), as floats, row by row.
std::vector<float> light2d_tile_lights(const Lights& full, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t tiles_width, std::uint32_t tiles_height);
/// The G-buffer size for a viewport: the viewport at first, then the
/// per-axis maxima of the old size and the viewport.
std::pair<std::uint32_t, std::uint32_t> light2d_gbuffer_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> old,
                                                             std::uint32_t width, std::uint32_t height);

/// Lights the view's flat surfaces in `color`, depth-tested against the
/// raster pass's `depth` (a 3D object in front keeps its colour). Records
/// and submits its own commands; records nothing when the pass is not needed.
/// Every item's mesh must name a mesh entry with non-empty buffers.
void draw_light2d_pass(Raster& raster, const Gpu& gpu, const vx_gpu::TextureView& color,
                       const vx_gpu::TextureView& depth, std::uint32_t width, std::uint32_t height,
                       const vexmora_core::math::Mat4& view_proj, const Lights& lights,
                       std::span<const FlatSurfaceEntry> items);

}  // namespace vexmora_render
