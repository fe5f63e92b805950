#pragma once
// Reflection probes: four equirectangular slots with full mip chains,
// captured by rendering six cube faces, converting them into a slot's top
// level and box-filtering the rest; and the empty set bound before any
// probe exists.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;

inline constexpr std::uint32_t kProbeSlots = 4;

/// Faces are layers 0..5 = +X, -X, +Y, -Y, +Z, -Z.
struct ReflectionProbes {
  vx_gpu::Texture texture;  ///< "reflection-probes": W x S, 4 layers, M levels
  vx_gpu::TextureView view;  ///< 2-D array of every layer and level
  vx_gpu::Sampler sampler;   ///< "reflection-probe-samp"
  /// level_views[slot][level]: "reflection-probe-level".
  std::vector<std::vector<vx_gpu::TextureView>> level_views;
  vx_gpu::Texture faces;  ///< "reflection-probe-faces": S x S, 6 layers
  std::vector<vx_gpu::TextureView> face_views;
  vx_gpu::TextureView faces_view;  ///< 2-D array of the six faces
  vx_gpu::Texture depth;           ///< "reflection-probe-depth"
  std::vector<vx_gpu::TextureView> depth_views;
  vx_gpu::Sampler face_sampler;  ///< "reflection-probe-face-samp"
  vx_gpu::BindGroupLayout convert_layout;
  vx_gpu::BindGroup convert_group;
  vx_gpu::RenderPipeline convert_pipeline;
  vx_gpu::BindGroupLayout down_layout;
  vx_gpu::RenderPipeline down_pipeline;
  /// down_groups[slot][m] reads level m of the slot (m < M - 1).
  std::vector<std::vector<vx_gpu::BindGroup>> down_groups;
  vx_gpu::TextureFormat format = vx_gpu::TextureFormat::Rgba16Float;
  std::uint32_t width = 256;   ///< W
  std::uint32_t height = 128;  ///< S, also the face size
  std::uint32_t levels = 9;    ///< M
  std::uint8_t quality = 0;
};

/// The set's single texel is whatever the device starts textures with.
struct EmptyReflectionProbes {
  vx_gpu::Texture texture;   ///< "reflection-probes-empty"
  vx_gpu::TextureView view;  ///< 2-D array view
  vx_gpu::Sampler sampler;   ///< "reflection-probes-empty-samp"
};

/// Quality 0..3 (Low..Ultra) gives W = 256 << q; higher values count as 3.
ReflectionProbes create_reflection_probes(const Gpu& gpu, std::uint8_t quality);
EmptyReflectionProbes empty_reflection_probes(const Gpu& gpu);

/// Converts the six rendered faces into the slot's top level and rebuilds
/// its mip chain; a slot of 4 or more does nothing.
void resolve_reflection_probe(const ReflectionProbes& probes, const Gpu& gpu, std::uint32_t slot);

/// A full-screen pipeline: vertex "vs" without buffers, fragment "fs" into
/// one target of `format`, no blending, no depth, no culling.
vx_gpu::RenderPipeline fullscreen_pipeline(const vx_gpu::Device& device, const vx_gpu::BindGroupLayout& layout,
                                           std::string_view wgsl, const std::string& label,
                                           vx_gpu::TextureFormat format);

/// The texts of the face conversion and of the 2 x 2 box downsampling.
std::string_view probe_convert_wgsl();
std::string_view mip_down_wgsl();

}  // namespace vexmora_render
