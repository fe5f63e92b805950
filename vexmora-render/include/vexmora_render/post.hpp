#pragma once
// The post chain of a view: the floating-point targets the scene is drawn
// into, the shared pass parameters, and the finish pass that tonemaps,
// filters, vignettes and grains the picture into the caller's output view.
// The effect passes between the scene and the finish (occlusion, bloom,
// depth of field, motion blur, denoise, screen shaders, grade, lens,
// sharpen) are not drawn yet: the chain goes straight to the finish.
#include <array>
#include <cstdint>
#include <optional>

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
  vx_gpu::Buffer params;   ///< "post-params", 112 bytes
  vx_gpu::Sampler sampler;  ///< "post-samp"
  vx_gpu::BindGroupLayout layout;  ///< "post"
  PipelineOnUse copy;              ///< "post", built on first use
  /// "post-finish" in the context's `view_format`, one per set of finish
  /// stages in use (`finish_variant`), each built on first use.
  std::array<PipelineOnUse, 32> finish;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool ssao_full_res = false;
};

/// What the chain reads each frame: the view's post-process values (all
/// effects off when `on` is false), the colour-vision filter and the clock.
struct PostSettings {
  bool on = false;
  vexmora_core::matter::Matter::PostProcess values;
  std::uint32_t color_filter = 0;  ///< 0 none, 1 protanopia, 2 deuteranopia, 3 tritanopia
  float color_filter_strength = 0.0f;
  bool color_filter_simulate = false;
  float time = 0.0f;
  vexmora_core::math::Mat4 inv_view_proj{1.0f};
  vexmora_core::math::Mat4 prev_view_proj{1.0f};
  float motion_max_streak = 32.0f;
};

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
/// submitted at once.
void draw_post_pass(const Gpu& gpu, const vx_gpu::RenderPipeline& pipeline, const vx_gpu::BindGroup& group0,
                    const vx_gpu::TextureView& target, bool clear);
/// Fills and writes the finish parameters and draws the source into `output`.
void draw_post_finish(PostStack& stack, const Gpu& gpu, const PostSettings& settings, const vx_gpu::BindGroup& source,
                      const vx_gpu::TextureView& output, vexmora_core::math::Vec2 texel, float aspect);
/// The finish pass's parameters.
PostParams finish_params(const PostSettings& settings, vexmora_core::math::Vec2 texel, float aspect);
/// Which finish pipeline draws with `params`: the tonemap mode (0..3) plus 4
/// when the colour-vision filter is active, 8 with a vignette, 16 with grain.
/// A stage left out would have changed no pixel with these parameters.
std::uint32_t finish_variant(const PostParams& params);

/// True when every effect of the chain is at its identity, so the finish
/// reads the scene target directly. Occlusion, depth of field and motion
/// blur count only with a camera block.
bool post_chain_is_identity(const PostSettings& settings, bool camera);

/// Runs the chain from target 0 into `output`; returns the passes drawn.
std::uint32_t run_post_chain(PostStack& stack, const Gpu& gpu, const PostSettings& settings,
                             const vx_gpu::TextureView& output);

}  // namespace vexmora_render
