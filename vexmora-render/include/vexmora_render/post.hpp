#pragma once
// The post chain of a view: the floating-point targets the scene is drawn
// into, the shared pass parameters, the effect passes (occlusion, bloom,
// depth of field, motion blur, denoise, the project's screen shaders, grade,
// lens, sharpen), each run only when its settings are not the identity, and
// the finish pass that tonemaps, filters, vignettes and grains the picture
// into the caller's output view.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/device.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;
struct ViewPostSettings;

/// One chain target with its complete group-0 bind group (the view, the
/// shared sampler, the pass parameters), so any pass reads it by binding it.
struct PostTarget {
  vx_gpu::Texture texture;  ///< "post-target"
  vx_gpu::TextureView view;
  vx_gpu::BindGroup group;  ///< "post-target"
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

/// The shared pass parameters: seven vec4 lanes, byte for byte the shader's `P`.
struct PostParams {
  std::array<vexmora_core::math::Vec4, 7> lanes{};
};
static_assert(sizeof(PostParams) == 112);

inline constexpr std::size_t kPostTargets = 7;

struct PostStack {
  vx_gpu::Texture far_depth;  ///< "post-far-depth", 1 x 1 Depth32Float
  vx_gpu::TextureView far_depth_view;
  /// 0..2 full size and 3..4 half size in the scene format; 5..6 the
  /// occlusion pair in R8Unorm, full size with `ssao_full_res`, else half.
  /// The scene target (0) is made with the stack and on every resize; the
  /// others stay empty until the effect that draws into them asks for them
  /// (`post_target`).
  std::array<PostTarget, kPostTargets> targets;
  /// "post-ao": occlusion target A and the sampler, made with that target.
  vx_gpu::BindGroup ao_group;
  /// "post-ao" over occlusion target B, made with it: read by the apply that
  /// does the full-size occlusion's vertical blur itself.
  vx_gpu::BindGroup ao_group_b;
  vx_gpu::Buffer params;   ///< "post-params", 112 bytes
  vx_gpu::Buffer ssao_params;  ///< "post-ssao-params", 160 bytes
  vx_gpu::Sampler sampler;  ///< "post-samp"
  vx_gpu::BindGroupLayout layout;  ///< "post"
  vx_gpu::BindGroupLayout ssao_layout;  ///< "post-ssao"
  vx_gpu::BindGroupLayout dof_layout;   ///< "post-dof"
  vx_gpu::BindGroupLayout ao_layout;    ///< "post-ao"
  PipelineOnUse copy;              ///< "post", built on first use
  /// The effect pipelines, each built the first time its effect runs.
  PipelineOnUse grade, lens, sharpen, denoise, bright, blur, composite;
  PipelineOnUse occlusion_blur, occlusion_apply, dof, motion;
  /// The occlusion blur for whole-texel and for half-texel steps; the stack's
  /// `occlusion_blur` is the one its `ssao_full_res` steps by, set on resize.
  PipelineOnUse occlusion_blur_whole, occlusion_blur_half;
  /// The apply with the vertical blur in it, for full-size occlusion.
  PipelineOnUse occlusion_apply_blur;
  /// The occlusion is drawn over a depth attached read-only, its test
  /// leaving sky pixels unshaded: the scene depth itself when it has the
  /// occlusion target's size and can be attached, else `occlusion_depth`,
  /// which `occlusion_mask` fills with the scene depth each occlusion pixel
  /// reads.
  PipelineOnUse occlusion, occlusion_mask;
  vx_gpu::Texture occlusion_depth;  ///< "post-ssao-depth", made when first needed
  vx_gpu::TextureView occlusion_depth_view;
  /// "post-finish" in the context's `view_format`, one per set of finish
  /// stages in use (`finish_variant`), each built on first use.
  std::array<PipelineOnUse, 32> finish;
  vx_gpu::Buffer dof_cam;  ///< "post-dof-cam", 208 bytes
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool ssao_full_res = false;
};

/// What the chain reads each frame: the view's post-process values (all
/// effects off when `on` is false), the colour-vision filter and the clock.
struct PostSettings {
  bool on = false;
  vexmora_core::matter::Matter::PostProcess values;
  /// Screen-space occlusion wanted (the node's `ao` is `ScreenSpace`).
  bool ao = false;
  std::uint32_t color_filter = 0;  ///< 0 none, 1 protanopia, 2 deuteranopia, 3 tritanopia
  float color_filter_strength = 0.0f;
  bool color_filter_simulate = false;
  float time = 0.0f;
  vexmora_core::math::Mat4 inv_view_proj{1.0f};
  vexmora_core::math::Mat4 prev_view_proj{1.0f};
  float motion_max_streak = 32.0f;
};

/// The per-frame camera block: the depth the scene was drawn with, the
/// projection (view to clip, depth 0..1), its inverse, and the fog lane
/// (x start, y end as view distances, z 1 when fog is on).
struct PostCameraInput {
  const vx_gpu::TextureView* depth = nullptr;
  vexmora_core::math::Mat4 proj{1.0f};
  vexmora_core::math::Mat4 inv_proj{1.0f};
  vexmora_core::math::Vec4 fog{};
  /// The depth holds the far plane alone (nothing was drawn into it): the
  /// occlusion, which leaves sky unshaded, is all ones without being drawn.
  bool far_only = false;
  /// No surface in the depth is nearer than this along the view's forward
  /// axis; 0 when that is not known.
  float nearest = 0.0f;
};

/// Whether the occlusion pass answers 1 for every pixel of this camera's
/// depth, known from `nearest`: every surface is too far for the radius to
/// span the few pixels over which the shader fades its taps in (sky is 1).
bool occlusion_is_identity(const PostSettings& settings, const PostCameraInput& camera);

/// The occlusion pass's record, byte for byte the shader's.
struct SsaoParams {
  vexmora_core::math::Mat4 proj{1.0f};
  vexmora_core::math::Mat4 inv_proj{1.0f};
  vexmora_core::math::Vec4 params{};  ///< radius, strength, depth bias, 0
  vexmora_core::math::Vec4 fog{};
};
static_assert(sizeof(SsaoParams) == 160);

/// Depth of field's and motion blur's camera record; the screen shaders'
/// `PostCam` is its first 64 bytes.
struct DofCam {
  vexmora_core::math::Mat4 inv_proj{1.0f};
  vexmora_core::math::Mat4 inv_view_proj{0.0f};
  vexmora_core::math::Mat4 prev_view_proj{0.0f};
  vexmora_core::math::Vec4 motion{};  ///< shutter, taps, maximum streak in pixels, 0
};
static_assert(sizeof(DofCam) == 208);

/// The settings of a prepared view's post values, before the frame adds its own.
PostSettings post_settings_of(const ViewPostSettings& view);

/// Sizes raised to at least 1; the occlusion targets start at full size with
/// `ssao_full_res`, else at half size.
PostStack create_post_resources(const Gpu& gpu, std::uint32_t width, std::uint32_t height,
                                bool ssao_full_res = false);
/// Recreates the scene target at the new size and lets the others go, to be
/// made again at that size on their next use.
void resize_post_targets(PostStack& stack, const Gpu& gpu, std::uint32_t width, std::uint32_t height);
/// Target `index` (below `kPostTargets`) at the stack's size, made by the
/// first call since the stack was made or resized (occlusion by
/// `ssao_full_res`).
const PostTarget& post_target(PostStack& stack, const Gpu& gpu, std::size_t index);

/// One full-screen triangle into `target`, cleared to opaque black or loaded,
/// submitted at once; groups 1 and 2 are bound when given.
void draw_post_pass(const Gpu& gpu, const vx_gpu::RenderPipeline& pipeline, const vx_gpu::BindGroup& group0,
                    const vx_gpu::TextureView& target, bool clear, const vx_gpu::BindGroup* group1 = nullptr,
                    const vx_gpu::BindGroup* group2 = nullptr);
/// Draws the source into `output` through the finish pipeline `params` pick
/// (`finish_variant`); the parameters are already written.
void draw_post_finish(PostStack& stack, const Gpu& gpu, const PostParams& params, const vx_gpu::BindGroup& source,
                      const vx_gpu::TextureView& output);
/// The finish pass's parameters.
PostParams finish_params(const PostSettings& settings, vexmora_core::math::Vec2 texel, float aspect);
/// Which finish pipeline draws with `params`: the tonemap mode (0..3) plus 4
/// when the colour-vision filter is active, 8 with a vignette, 16 with grain.
/// A stage left out would have changed no pixel with these parameters.
std::uint32_t finish_variant(const PostParams& params);

/// True when every effect of the chain is at its identity, so the finish
/// reads the scene target directly. Occlusion, depth of field and motion
/// blur count only with a camera block; `screen_entries` is the number of
/// screen-shader entries the chain was handed.
bool post_chain_is_identity(const PostSettings& settings, bool camera, std::size_t screen_entries = 0);

// ---- the project's screen shaders ---------------------------------------------

/// One screen-shader pass: its parameter buffer and group, and the pipeline
/// it draws with.
struct PostShaderEntry {
  vx_gpu::Buffer buffer;    ///< "post-vxsl-params"
  vx_gpu::BindGroup group;  ///< "post-vxsl-params"
  std::uint32_t slot = 0;
  std::uint64_t size = 0;
};

struct PostShaderSet {
  std::vector<vx_gpu::RenderPipeline> pipelines;
  /// In the order the chain runs them.
  std::vector<PostShaderEntry> entries;
  vx_gpu::BindGroupLayout group0;  ///< the chain's "post" layout
  vx_gpu::BindGroupLayout depth;   ///< "post-vxsl-depth"
  vx_gpu::BindGroupLayout params;  ///< "post-vxsl-params"
  vx_gpu::PipelineLayout layout;   ///< "post-vxsl"
  vx_gpu::TextureFormat format = vx_gpu::TextureFormat::Rgba16Float;
};

/// The built-in passes' WGSL: the "post" module and the "ssao" module.
std::string_view post_shader_text();
std::string_view ssao_shader_text();

/// The text every generated screen-shader chunk is built on: its bindings,
/// the full-screen vertex stage and the depth helpers.
std::string_view post_prelude_text();
/// The prelude, a line feed and the field stand-in (occlusion 1), the host
/// text a chunk is checked and assembled against.
std::string post_host_text();

PostShaderSet create_post_shader_set(const Gpu& gpu);
/// Builds the pipeline of an assembled module; replaces the one in `slot`
/// when that slot exists, else appends. Returns the slot.
std::uint32_t build_post_shader_pipeline(PostShaderSet& set, const Gpu& gpu, const std::string& wgsl,
                                         std::optional<std::uint32_t> slot = std::nullopt);
/// One (pipeline slot, parameter bytes) per pass, in order: entries keep
/// their buffers while the size holds, and entries past the list go.
void update_post_shader_params(PostShaderSet& set, const Gpu& gpu,
                               std::span<const std::pair<std::uint32_t, std::vector<std::uint8_t>>> passes);
/// Drops every pipeline and entry; the layouts stay.
void clear_post_shaders(PostShaderSet& set);

// ---- the chain ------------------------------------------------------------------

enum class PostPassKind : std::uint8_t {
  Occlusion,
  OcclusionBlur,
  OcclusionApply,
  Bright,
  Blur,
  Copy,
  Composite,
  DepthOfField,
  Motion,
  Denoise,
  Screen,
  Grade,
  Lens,
  Sharpen,
  Finish,
};

/// Where a pass reads and writes: a target index, the caller's output, or
/// (reading) the occlusion pass's own depth group.
inline constexpr int kPostOutput = -1;
inline constexpr int kPostDepthSource = -2;

/// One pass of the chain as it will be drawn.
struct PostPass {
  PostPassKind kind = PostPassKind::Finish;
  int source = 0;
  int target = kPostOutput;
  PostParams params;
  bool load = false;       ///< blend onto the target instead of clearing it
  std::size_t entry = 0;   ///< a screen shader's entry
  bool operator==(const PostPass&) const = default;
};

/// Taps of depth of field by `dof_quality` (0 the default 16; 4..64) and of
/// motion blur by `motion_samples` (0 the default 12; 4..32).
std::uint32_t dof_taps(std::uint32_t quality);
std::uint32_t motion_taps(std::uint32_t samples);

/// The passes of one chain run, in order. `screen_slots` holds each
/// screen-shader entry's pipeline slot; an entry whose slot is not below
/// `pipelines` is left out. With `occlusion_identity` every occlusion factor
/// is known to be 1: a copy, the picture the apply would make, stands for
/// the occlusion, its blurs and its apply.
std::vector<PostPass> plan_post_chain(const PostSettings& settings, bool camera, bool ssao_full_res,
                                      std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint32_t> screen_slots, std::size_t pipelines,
                                      bool occlusion_identity = false);

/// The occlusion record and the camera records of depth of field, motion
/// blur and the screen shaders, from the camera block and the settings.
SsaoParams ssao_params_of(const PostSettings& settings, const PostCameraInput& camera);
DofCam dof_cam_of(PostPassKind kind, const PostSettings& settings, const PostCameraInput& camera);

/// Runs the chain from target 0 into `output`; returns the passes drawn.
/// Occlusion, depth of field and motion blur need the camera block; screen
/// shaders run when `shaders` holds an entry (against a far fallback depth
/// without a camera).
std::uint32_t run_post_chain(PostStack& stack, const Gpu& gpu, const PostSettings& settings,
                             const PostCameraInput* camera, const vx_gpu::TextureView& output,
                             const PostShaderSet* shaders = nullptr);

}  // namespace vexmora_render
