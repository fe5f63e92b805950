#pragma once
// The pipeline shape every one-triangle full-screen pass shares: vertex entry
// `vs` without vertex buffers, no culling, no depth, one unblended colour
// target with every channel written.
#include <vector>

#include "vexmora_render/device.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;

/// Such a pipeline, built when first used, with the fragment stage's
/// override constants.
PipelineOnUse full_screen_pipeline_on_use(const Gpu& gpu, const vx_gpu::ShaderModule& module,
                                          const vx_gpu::PipelineLayout& layout, const char* label, const char* entry,
                                          vx_gpu::TextureFormat format,
                                          std::vector<vx_gpu::OverrideConstant> constants = {});

}  // namespace vexmora_render
