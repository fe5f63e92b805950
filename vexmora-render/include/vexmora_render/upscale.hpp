#pragma once
// The upscale stage: when a view renders below the window's resolution (the
// retro look, or a render scale below 1) its finished picture lands in a
// low-resolution target, and one full-screen triangle scales it up into the
// window. The retro look keeps hard pixels; a render scale samples smoothly
// and sharpens by local contrast.
#include <array>
#include <cstdint>
#include <optional>

#include "vexmora_core/math.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/device.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;

/// The 16-byte "retro-params" block, byte for byte the shader's `params`.
struct RetroParams {
  float smooth = 0.0f;     ///< 1 when sampling smoothly
  float sharpness = 0.4f;  ///< 0..1
  float texel_u = 1.0f;    ///< 1 / max(width, 1)
  float texel_v = 1.0f;    ///< 1 / max(height, 1)
};
static_assert(sizeof(RetroParams) == 16);

struct RetroUpscale {
  RetroTargets targets;                 ///< "retro-color" and "retro-depth"
  /// "retro": the sharpening blit, and the plain one for pictures that are
  /// not sharpened (hard pixels or no sharpness); each built on first use.
  PipelineOnUse pipeline;
  PipelineOnUse plain;
  vx_gpu::BindGroupLayout layout;       ///< "retro"
  std::array<vx_gpu::Sampler, 2> samplers;  ///< "retro-samp" (hard), "render-scale-samp" (smooth)
  vx_gpu::Buffer params;                ///< "retro-params"
  vx_gpu::BindGroup group;              ///< "retro"
  /// Hard pixels of an sRGB picture copied as they are: the plain blit
  /// between views in the linear twin of the format, which samples and
  /// writes the stored bytes without decoding and encoding them (the same
  /// bytes, as a nearest sample only picks a texel). Empty when the surface
  /// format has no twin.
  PipelineOnUse raw;
  vx_gpu::BindGroup raw_group;
  /// The last target seen by the raw blit and its view in the twin format.
  mutable vx_gpu::Texture raw_target;
  mutable vx_gpu::TextureView raw_target_view;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  float sharpness = 0.4f;
  bool smooth = false;
  /// Buffer writes of the parameters so far (tests check nothing is rewritten
  /// when a setting does not change).
  std::uint32_t param_writes = 0;
};

/// The parameters of a record as they are written.
RetroParams retro_params(const RetroUpscale& upscale);

/// A new stage whose first targets are `height` rows high at the surface's aspect.
RetroUpscale create_retro_pipeline(const Gpu& gpu, std::uint32_t height);
/// New targets of (max(width, 1), max(height, 1)); the old ones are dropped.
void resize_retro(RetroUpscale& upscale, const Gpu& gpu, std::uint32_t width, std::uint32_t height);
/// Installs targets made elsewhere: rebinds, stores the size, rewrites the parameters.
void install_retro_targets(RetroUpscale& upscale, const Gpu& gpu, RetroTargets targets, std::uint32_t width,
                           std::uint32_t height);
/// Nearest (false) or smooth (true) sampling; nothing happens when unchanged.
void set_upscale_filter(RetroUpscale& upscale, const Gpu& gpu, bool smooth);
/// The sharpening, clamped to 0..1; nothing happens when unchanged.
void set_upscale_sharpness(RetroUpscale& upscale, const Gpu& gpu, float sharpness);

/// A viewport: x, y, width, height in pixels.
using BlitViewport = std::array<float, 4>;
/// The largest whole scale of the picture that fits the window, centred.
BlitViewport retro_integer_viewport(std::uint32_t width, std::uint32_t height, float window_width,
                                    float window_height);
/// One blit into `target`: with a viewport the target is cleared to opaque
/// black first; without one (or one smaller than a pixel) the picture covers
/// the whole target and nothing is cleared.
void draw_retro_blit(const RetroUpscale& upscale, const Gpu& gpu, const vx_gpu::TextureView& target,
                     std::optional<BlitViewport> viewport = std::nullopt);
/// The blit at the largest whole scale that fits, centred, black bars around it.
void draw_retro_blit_integer(const RetroUpscale& upscale, const Gpu& gpu, const vx_gpu::TextureView& target,
                             float window_width, float window_height);

}  // namespace vexmora_render
