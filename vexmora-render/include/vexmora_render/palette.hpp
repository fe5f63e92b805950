#pragma once
// The palette pass: posterizes the scene colour in place, after the opaque
// passes and before the 2D light composite, so the art is quantized to the
// project's bands while light and the post effects added later stay smooth.
// It is the one place in the renderer that quantizes. Two full-screen
// triangles: the frame is quantized into a scratch target, then copied back.
#include <cstdint>
#include <optional>

#include "vexmora_render/device.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;

/// The uniform both palette shaders read, byte for byte the shader's `P`.
struct PaletteParams {
  float bands = 0.0f;            ///< band count
  float dither = 0.0f;           ///< 1 with ordered dither
  float brightness_only = 0.0f;  ///< 1 to quantize brightness and carry the chroma
  float spare = 0.0f;
  float frame_width = 0.0f;  ///< the frame's size in pixels, not the scratch's
  float frame_height = 0.0f;
  float pad[2] = {0.0f, 0.0f};
};
static_assert(sizeof(PaletteParams) == 32);

/// The scratch the frame is quantized into; it only grows, so a smaller frame
/// occupies its top-left corner.
struct PaletteScratch {
  vx_gpu::Texture texture;  ///< "palette-scratch"
  vx_gpu::TextureView view;
  vx_gpu::BindGroup group;  ///< "palette-scratch": the scratch view and the params
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PalettePass {
  vx_gpu::Buffer params;             ///< "palette-params", 32 bytes
  PipelineOnUse quantize;            ///< "palette", `fs_quantize`, built on first use
  PipelineOnUse copy;                ///< "palette", `fs_copy`, built on first use
  vx_gpu::BindGroupLayout layout;    ///< "palette"
  std::optional<PaletteScratch> scratch;  ///< none until the first run
  vx_gpu::TextureFormat format = vx_gpu::TextureFormat::Rgba16Float;
};

/// The pipelines, layout and params for frames of `format` (the scene colour
/// format); the scratch waits for the first run.
PalettePass create_palette_pass(const Gpu& gpu, vx_gpu::TextureFormat format);

/// Quantizes the top-left width x height of `frame` in place to `bands`
/// levels per channel (or of brightness alone), with ordered dither when
/// asked; alpha and everything outside that corner are left alone. Fewer
/// than 2 bands means the pass is off: nothing is recorded.
void draw_palette_pass(PalettePass& pass, const Gpu& gpu, const vx_gpu::TextureView& frame, std::uint32_t width,
                       std::uint32_t height, std::uint32_t bands, bool dither, bool brightness_only);

}  // namespace vexmora_render
