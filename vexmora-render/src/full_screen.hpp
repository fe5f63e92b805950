#pragma once
// The pipeline shape every one-triangle full-screen pass shares: vertex entry
// `vs` without vertex buffers, no culling, no depth, one unblended colour
// target with every channel written.
#include "vexmora_render/device.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;

/// The descriptor of such a pipeline, for a caller that adds its constants.
vx_gpu::RenderPipelineDescriptor full_screen_descriptor(const vx_gpu::ShaderModule& module,
                                                        const vx_gpu::PipelineLayout& layout, const char* label,
                                                        const char* entry, vx_gpu::TextureFormat format);

vx_gpu::RenderPipeline full_screen_pipeline(const Gpu& gpu, const vx_gpu::ShaderModule& module,
                                            const vx_gpu::PipelineLayout& layout, const char* label,
                                            const char* entry, vx_gpu::TextureFormat format);

/// The same pipeline, built when first used.
PipelineOnUse full_screen_pipeline_on_use(const Gpu& gpu, const vx_gpu::ShaderModule& module,
                                          const vx_gpu::PipelineLayout& layout, const char* label, const char* entry,
                                          vx_gpu::TextureFormat format);

}  // namespace vexmora_render
