/*
 * Creates the GPU textures for environment reflections and indirect-light probes, along with the
 * views, samplers and bind groups needed to use them. The environment map is built empty: its
 * per-level views and downsampling groups let a caller draw the top level and then derive each
 * smaller one from the level above it. Probe data comes from the CPU instead and is written into a
 * 3D texture that travels with its grid values. For both there is a tiny stand-alone version that
 * can be bound when no real data exists.
 */
#include "vexmora_render/env.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "raster_util.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/reflect.hpp"

namespace vexmora_render {
using namespace vx_gpu;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {
// Nine levels take the width from 256 down to 1 in eight halvings; a change of size needs a new
// level count.
constexpr std::uint32_t kEnvWidth = 256, kEnvHeight = 128, kEnvLevels = 9;
constexpr std::uint32_t kSampled = TextureUsages::TEXTURE_BINDING;

SamplerDescriptor linear(const char* label, AddressMode u) {
  SamplerDescriptor d;
  d.label = label;
  d.address_mode_u = u;
  d.mag_filter = d.min_filter = d.mipmap_filter = vx_gpu::FilterMode::Linear;
  return d;
}
}  // namespace

EnvMap create_env_map(const Gpu& gpu) {
  const Device& device = gpu.device;
  EnvMap env;
  env.level_count = kEnvLevels;
  env.texture = device.create_texture({"env-map", {kEnvWidth, kEnvHeight, 1}, kEnvLevels, 1, TextureDimension::D2,
                                       TextureFormat::Rgba16Float, kSampled | TextureUsages::RENDER_ATTACHMENT, {}});
  env.view = env.texture.create_view();
  // One view per level lets a pass sample one level while it draws into another of the same
  // texture.
  for (std::uint32_t k = 0; k < kEnvLevels; ++k) {
    TextureViewDescriptor vd;
    vd.label = "env-level";
    vd.base_mip_level = k;
    vd.mip_level_count = 1;
    env.levels.push_back(env.texture.create_view(vd));
  }
  env.sampler = device.create_sampler(linear("env-samp", AddressMode::Repeat));
  env.down_layout = device.create_bind_group_layout(
      {"env-down",
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT), BindGroupLayoutEntry::sampler(1, ShaderStages::FRAGMENT)}});
  // The lambda holds its own copies of the device and layout, so it can still run after this
  // function has returned.
  env.down_pipeline = PipelineOnUse([device, layout = env.down_layout] {
    return fullscreen_pipeline(device, layout, mip_down_wgsl(), "env-down", TextureFormat::Rgba16Float);
  });
  // Group k reads level k for drawing level k + 1, so the last level has none and there are eight
  // groups for nine levels.
  for (std::uint32_t k = 0; k + 1 < kEnvLevels; ++k)
    env.down_groups.push_back(device.create_bind_group(
        {"env-down", env.down_layout, {BindGroupEntry::of(0, env.levels[k]), BindGroupEntry::of(1, env.sampler)}}));
  return env;
}

PlaceholderTexture create_empty_env_map(const Gpu& gpu) {
  PlaceholderTexture p;
  p.texture = gpu.device.create_texture(
      {"env-empty", {1, 1, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float, kSampled, {}});
  TextureViewDescriptor vd;
  vd.label = "env-empty";
  p.view = p.texture.create_view(vd);
  p.sampler = gpu.device.create_sampler(linear("env-empty-samp", AddressMode::ClampToEdge));
  return p;
}

GiProbeTexture create_gi_probe_texture(const Gpu& gpu) {
  GiProbeTexture gi;
  gi.texture = gpu.device.create_texture({"gi-probes", {4, 1, 1}, 1, 1, TextureDimension::D3, TextureFormat::Rgba32Float,
                                          TextureUsages::COPY_DST | kSampled, {}});
  // Four texels of four 32-bit floats make 64 bytes, which is also the row length given below.
  const std::array<std::uint8_t, 64> zeros{};
  gpu.queue.write_texture({gi.texture, 0, {}, TextureAspect::All}, zeros, {0, 64, 1}, {4, 1, 1});
  return gi;
}

// Probes sit at both ends of an axis, so n of them span n - 1 gaps: 5 probes over a half extent of
// 4 are 2 apart. A count of 0 or 1 is treated as 2, which avoids a division by zero, and the floor
// keeps a flat volume from giving 0.
float gi_min_spacing(std::array<std::uint32_t, 3> counts, Vec3 half_extent) {
  float smallest = std::numeric_limits<float>::infinity();
  for (int a = 0; a < 3; ++a) {
    const float spacing = 2.0f * half_extent[a] / static_cast<float>(std::max<std::uint32_t>(counts[a], 2) - 1);
    if (spacing < smallest) smallest = spacing;  // a NaN never compares less
  }
  return std::max(smallest, 0.0001f);
}

GiProbeTexture upload_gi_probes(const Gpu& gpu, std::array<std::uint32_t, 3> counts, Vec3 half_extent,
                                std::span<const Vec4> texels, Vec3 center, bool show_bounce_only, float normal_bias) {
  const auto [nx, ny, nz] = counts;
  GiProbeTexture gi;
  // Each probe takes four texels side by side along x, computed in 64 bits so that a large count
  // cannot wrap.
  const std::uint64_t width = std::uint64_t{nx} * 4;
  gi.texture = gpu.device.create_texture({"gi-probes",
                                          {static_cast<std::uint32_t>(std::max<std::uint64_t>(width, 1)),
                                           std::max(ny, 1u), std::max(nz, 1u)},
                                          1, 1, TextureDimension::D3, TextureFormat::Rgba32Float,
                                          TextureUsages::COPY_DST | kSampled, {}});
  const std::uint64_t needed = width * ny * nz;
  // A zero count leaves nothing to write, though the texture still exists at a size of at least 1.
  // The second test keeps the row length of width * 16 bytes within 32 bits.
  if (needed > 0 && width <= std::numeric_limits<std::uint32_t>::max() / 16) {
    std::span<const Vec4> data = texels;
    // Declared outside the branch because data may point into it until the upload below. A 2 by 3
    // by 4 grid needs 8 * 3 * 4 = 96 texels; missing ones are filled with zeros and surplus ones
    // are ignored.
    std::vector<Vec4> padded;
    if (texels.size() < needed) {  // never read past a short list
      padded.assign(texels.begin(), texels.end());
      padded.resize(needed, Vec4(0.0f));
      data = padded;
    }
    gpu.queue.write_texture({gi.texture, 0, {}, TextureAspect::All}, detail::bytes_of(data.first(needed)),
                            {0, static_cast<std::uint32_t>(width * 16), ny},
                            {static_cast<std::uint32_t>(width), ny, nz});
  }
  // Set even when the upload was skipped, so the flag says that a volume was supplied, not that
  // texels were written.
  gi.on = 1.0f;
  gi.show_bounce_only = show_bounce_only ? 1.0f : 0.0f;
  gi.normal_bias = normal_bias;
  gi.min_spacing = gi_min_spacing(counts, half_extent);
  gi.counts = Vec4(static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz), 0.0f);
  gi.half_extent = Vec4(half_extent, 0.0f);
  gi.center = center;
  return gi;
}

}  // namespace vexmora_render
