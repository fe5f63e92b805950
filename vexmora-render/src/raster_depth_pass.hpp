#pragma once
// What the two depth-only raster passes, the prepass and the sun map, share.
#include "vexmora_render/raster.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render::detail {

/// A pass with no colour target into `depth`, cleared to 1.0 or kept.
vx_gpu::RenderPassDescriptor depth_only_pass(const char* label, const vx_gpu::TextureView& depth,
                                             vx_gpu::LoadOp load);
/// Binds `globals` and the instance buffer and draws the batches through the
/// prepass pipelines, each mesh batch through the one its `solid` flag picks.
void draw_casters(const Raster& raster, vx_gpu::RenderPass& pass, const vx_gpu::BindGroup& globals,
                  const CasterBatches& batches);

}  // namespace vexmora_render::detail
