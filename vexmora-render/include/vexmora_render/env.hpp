#pragma once
// The environment map the sky is captured into, its 1 x 1 stand-in, and the
// baked global-illumination probe texture the lit passes read.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_render/device.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;

/// A 1 x 1 texture that stands for a missing input, with the view and
/// sampler bound in its place. Never written, so it reads as zero.
struct PlaceholderTexture {
  vx_gpu::Texture texture;
  vx_gpu::TextureView view;
  vx_gpu::Sampler sampler;
};

/// "env-map": 256 x 128, 9 levels, Rgba16Float, equirectangular (longitude
/// across, latitude down). Level k + 1 is rebuilt from level k through
/// `down_groups[k]`.
struct EnvMap {
  vx_gpu::Texture texture;
  vx_gpu::TextureView view;                ///< all levels
  std::vector<vx_gpu::TextureView> levels;  ///< "env-level", one per level
  vx_gpu::Sampler sampler;                  ///< "env-samp"
  vx_gpu::BindGroupLayout down_layout;      ///< "env-down"
  PipelineOnUse down_pipeline;              ///< "env-down", built on first use
  std::vector<vx_gpu::BindGroup> down_groups;
  std::uint32_t level_count = 9;
};

EnvMap create_env_map(const Gpu& gpu);
/// "env-empty" with "env-empty-samp".
PlaceholderTexture create_empty_env_map(const Gpu& gpu);

/// The baked probe grid on the GPU: "gi-probes", Rgba32Float, 3-D, four
/// texels per probe along x (band 0 with validity, then the x, y, z band-1
/// coefficients), and the lanes the shaders need to address it.
struct GiProbeTexture {
  vx_gpu::Texture texture;
  float on = 0.0f;
  float show_bounce_only = 0.0f;
  float normal_bias = 0.0f;
  float min_spacing = 0.0f;
  vexmora_core::math::Vec4 counts{1.0f, 1.0f, 1.0f, 0.0f};
  vexmora_core::math::Vec4 half_extent{1.0f, 1.0f, 1.0f, 0.0f};
  vexmora_core::math::Vec3 center{0.0f};  ///< world position
};

/// The 4 x 1 x 1 all-zero stand-in: GI off.
GiProbeTexture create_gi_probe_texture(const Gpu& gpu);

/// A grid of counts[0] x counts[1] x counts[2] probes, `texels` already
/// evaluated (four per probe, probes x fastest, then y, then z). Texels
/// missing from a short list read as zero; extra ones are ignored.
GiProbeTexture upload_gi_probes(const Gpu& gpu, std::array<std::uint32_t, 3> counts,
                                vexmora_core::math::Vec3 half_extent, std::span<const vexmora_core::math::Vec4> texels,
                                vexmora_core::math::Vec3 center, bool show_bounce_only, float normal_bias);

/// The smallest spacing between neighbouring probes over the three axes (a
/// NaN axis is skipped), at least 0.0001.
float gi_min_spacing(std::array<std::uint32_t, 3> counts, vexmora_core::math::Vec3 half_extent);

}  // namespace vexmora_render
