#pragma once
// The game-UI pass: every element of the game UI (rounded shapes, images,
// glyphs, shadows, glows, custom-shaded faces) drawn as instances of one
// unit quad, one draw per run of instances sharing texture, blend mode and
// shader. Screen layers draw over the finished frame in physical pixels;
// world layers draw into the scene on a plane, depth-tested against it. All
// state lives in one `UiRenderer`, made when the window is resumed.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/ui_text.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

using UiLane = std::array<float, 4>;

/// The text runs' lines kept between frames (lives in the sources only).
struct UiTextLayoutCache;

/// One instance as the shader reads it: thirteen vec4, byte for byte.
struct UiInstance {
  UiLane rect{};          ///< x, y, width, height
  UiLane color{};         ///< fill or near gradient stop: sRGB rgb, straight alpha
  UiLane border_color{};  ///< sRGB rgb, straight alpha
  UiLane params{};        ///< feather px, kind, clip radius px, 0
  UiLane uv_rect{};       ///< u, v at the top-left; u, v at the bottom-right
  UiLane clip{};          ///< mask rectangle; width <= 0: no mask
  UiLane radius{};        ///< top-left, top-right, bottom-right, bottom-left
  UiLane border{};        ///< left, top, right, bottom
  UiLane grad_to{};       ///< far gradient stop
  UiLane grad_cfg{};      ///< kind (0 none, 1 linear, 2 radial, 3 conic), angle rad, mid, extent
  UiLane xform{};         ///< rotation rad, scale x, scale y, 0
  UiLane fx{};            ///< grain amount, grain cell px, pivot x, pivot y
  UiLane inset{};         ///< inset offset x, y; spread or growth margin; 0
};
static_assert(sizeof(UiInstance) == 208);

/// The UI globals block, byte for byte the shader's `Globals`.
struct UiGlobals {
  UiLane viewport{};  ///< width, height, mode (0 screen, 1 world), time
  UiLane plane_origin{};
  UiLane plane_right{};
  UiLane plane_down{};
  std::array<float, 16> view_proj{};  ///< column-major
};
static_assert(sizeof(UiGlobals) == 128);

enum class UiBlend : std::uint8_t { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };

/// Texture kinds of a batch.
inline constexpr std::uint32_t kUiTextureWhite = 0;
inline constexpr std::uint32_t kUiTextureAtlas = 1;
inline constexpr std::uint32_t kUiTextureImage = 2;

/// A run of consecutive instances drawn with one call.
struct UiBatch {
  std::uint32_t flags = 0;  ///< bit 0: a custom ui-stage shader
  std::uint32_t shader_slot = 0;
  std::uint32_t param_slot = 0;
  std::uint32_t texture_kind = kUiTextureWhite;  ///< 0 white, 1 glyph atlas, other: an image
  std::uint32_t texture_id = 0;
  std::uint32_t first = 0;
  std::uint32_t end = 0;  ///< exclusive
  std::uint8_t blend = 0;
};

/// The parts of the standard fragment a run of quads needs: a pipeline built
/// for a run leaves the others out (the shader's `ui_with_*` constants).
inline constexpr std::uint32_t kUiPartClip = 1, kUiPartInset = 2, kUiPartShadow = 4, kUiPartGlyph = 8,
                               kUiPartGradient = 16, kUiPartGrain = 32, kUiPartBorder = 64, kUiPartTexture = 128,
                               kUiPartsAll = 255;

/// The parts the quads of `run` take, decided as the fragment decides them;
/// a run drawn with the white pixel (`kUiTextureWhite`) needs no texture.
std::uint32_t ui_parts(std::span<const UiInstance> run, std::uint32_t texture_kind);

/// A custom shader slot: its screen and world pipelines.
struct UiCustomPipelines {
  vx_gpu::RenderPipeline screen;
  vx_gpu::RenderPipeline world;
};
/// A custom shader's parameter block.
struct UiParamBlock {
  vx_gpu::Buffer buffer;
  vx_gpu::BindGroup group;
};

struct UiRenderer {
  // Pipelines, by blend mode, each built the first time a pass sets it.
  std::array<PipelineOnUse, 4> screen_pipelines;
  std::array<PipelineOnUse, 4> world_pipelines;
  std::vector<UiCustomPipelines> custom_pipelines;
  std::vector<UiParamBlock> param_blocks;
  /// Pipelines of standard runs that need fewer than all the parts, keyed
  /// by world, blend mode and parts, each built the first time a run needs
  /// it (`make_part_pipeline`, set with the others).
  std::unordered_map<std::uint32_t, vx_gpu::RenderPipeline> part_pipelines;
  std::function<vx_gpu::RenderPipeline(bool world, std::uint8_t mode, std::uint32_t parts)> make_part_pipeline;

  vx_gpu::Buffer globals;  ///< "ui-globals", 128 bytes
  vx_gpu::BindGroup globals_group;
  vx_gpu::BindGroupLayout globals_layout;
  vx_gpu::BindGroupLayout texture_layout;  ///< the renderer's "raster-surface" layout
  vx_gpu::BindGroupLayout backdrop_layout;
  vx_gpu::BindGroupLayout param_layout;
  vx_gpu::Sampler sampler;           ///< "ui-sampler"
  vx_gpu::Sampler backdrop_sampler;  ///< "ui-backdrop-sampler"
  vx_gpu::Texture white;
  vx_gpu::BindGroup white_group;  ///< "ui-white"

  // Glyph atlas.
  vx_gpu::Texture atlas;
  vx_gpu::BindGroup atlas_group;  ///< "ui-atlas"
  std::uint32_t atlas_side = 1024;
  std::uint32_t atlas_max_side = 4096;
  std::vector<AtlasShelf> shelves;
  std::uint32_t next_shelf_y = 17;
  std::uint32_t packer_width = 1024;
  std::unordered_map<GlyphKey, GlyphEntry, GlyphKeyHash> glyphs;
  std::set<std::uint32_t> sizes_reported_full;
  std::set<std::pair<std::uint64_t, char32_t>> missing_reported;
  std::set<std::size_t> damaged_reported;  ///< fonts whose glyphs could not be drawn, reported
  /// Lines about glyphs a project font lacks, for the console.
  std::vector<std::string> pending_font_warnings;
  std::uint64_t frame = 0;
  std::uint64_t last_upkeep_frame = 0;
  std::uint64_t last_rebuild_frame = 0;
  bool atlas_full = false;

  /// Long texts broken into lines and measured, kept from frame to frame
  /// while their text and settings stay the same (made on first use).
  std::shared_ptr<UiTextLayoutCache> text_layouts;

  // Fonts: index 0 is the built-in font.
  std::vector<UiFont> fonts;
  std::map<std::string, std::pair<bool, std::size_t>, std::less<>> font_names;
  std::size_t default_font = 0;

  // Geometry and instances.
  vx_gpu::Buffer quad;      ///< "ui-quad"
  vx_gpu::Buffer quad_idx;  ///< "ui-quad-idx"
  vx_gpu::Buffer instances;
  std::uint32_t instance_capacity = 1024;

  // Backdrop.
  vx_gpu::Texture backdrop_target;
  vx_gpu::TextureView backdrop_view;
  std::uint32_t backdrop_width = 0;
  std::uint32_t backdrop_height = 0;
  vx_gpu::Texture backdrop_black;
  vx_gpu::BindGroup backdrop_captured;
  vx_gpu::BindGroup backdrop_placeholder;
  bool backdrop_valid = false;
  /// The frame of a capture put off while no custom shader could read it;
  /// the screen pass copies it only if one of its runs samples it.
  vx_gpu::TextureView backdrop_source;
  bool backdrop_pending = false;
  PipelineOnUse capture_pipeline;  ///< "ui-capture", built on the first capture

  vx_gpu::TextureFormat screen_format = vx_gpu::TextureFormat::Rgba8UnormSrgb;
  float time = 0.0f;
  /// Pipelines set by the last pass, for checking that runs share them.
  std::uint32_t last_pipeline_sets = 0;
};

/// The WGSL text of the "ui" module.
std::string_view ui_shader_text();

/// Everything the pass needs: pipelines for `Gpu::view_format` on screen and
/// the scene format on world panels, the atlas, the white texture, the
/// built-in font. Panics with "embedded fallback font parses" when the
/// built-in font does not parse.
UiRenderer create_ui_pipeline(const Gpu& gpu);

/// Grows the instance buffer to the next power of two at or above `needed`
/// when it holds fewer; it never shrinks.
void ensure_ui_instance_capacity(UiRenderer& ui, const Gpu& gpu, std::uint32_t needed);

/// Draws screen-space instances over `target` (loaded, not cleared). An
/// empty list records nothing. Image runs bind the table's entry, or white
/// for an id beyond the table.
void draw_ui_pass(UiRenderer& ui, const Gpu& gpu, const vx_gpu::TextureView& target, float width, float height,
                  std::span<const UiInstance> instances, std::span<const UiBatch> batches,
                  std::span<const TextureEntry> textures);

/// The plane a world layer lies on: its top-left corner and one design unit
/// along the layer's x and y (down), in world space.
struct UiPlane {
  std::array<float, 3> origin{};
  std::array<float, 3> right{};
  std::array<float, 3> down{};
};
/// Draws a world layer into the scene's colour, tested against its depth
/// (less-or-equal, no writes).
void draw_ui_world(UiRenderer& ui, const Gpu& gpu, const vx_gpu::TextureView& color,
                   const vx_gpu::TextureView& depth, const std::array<float, 16>& view_proj, const UiPlane& plane,
                   std::span<const UiInstance> instances, std::span<const UiBatch> batches,
                   std::span<const TextureEntry> textures);

/// Installs a ui-stage shader's generated WGSL (appended after the "ui"
/// module text, whose vertex entry it shares) as a screen and a world
/// pipeline pair. Without a slot the pair is appended; with one, the pair in
/// that slot (which this function handed out) is replaced. Returns the slot.
/// Custom runs always blend as `Normal`, whatever their batch says.
std::uint32_t install_vxsl_ui_shader(UiRenderer& ui, const Gpu& gpu, std::string_view generated,
                                     std::optional<std::uint32_t> slot);
/// Installs an element's packed uniform values as a parameter block (a
/// uniform buffer of at least 16 bytes and its bind group), appended or
/// replacing the given slot. Returns the slot.
std::uint32_t install_vxsl_ui_params(UiRenderer& ui, const Gpu& gpu, std::span<const std::uint8_t> bytes,
                                     std::optional<std::uint32_t> slot);

/// Copies `source` (the frame the screen pass will draw into) into the
/// backdrop custom shaders sample, recorded into the caller's encoder.
/// While no custom shader is installed nothing can sample it, so the copy
/// is left to the next screen pass, which makes it only for a run that does.
void capture_ui_backdrop(UiRenderer& ui, const Gpu& gpu, const vx_gpu::CommandEncoder& encoder,
                         const vx_gpu::TextureView& source, std::uint32_t width, std::uint32_t height);

}  // namespace vexmora_render
