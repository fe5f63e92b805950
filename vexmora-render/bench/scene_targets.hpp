// What the GPU-pass benchmarks draw into on the layer's side: a colour
// target in the scene format and a depth target, both of one size.
#pragma once

#include <cstdint>

#include "vexmora_render/device.hpp"

namespace bench_targets {

struct SceneTargets {
  vx_gpu::Texture color;
  vx_gpu::TextureView color_view;
  vexmora_render::DepthTarget depth;
};

inline SceneTargets make_scene_targets(const vexmora_render::Gpu& gpu, std::uint32_t width, std::uint32_t height) {
  SceneTargets t;
  t.color = gpu.device.create_texture({"color",
                                       {width, height, 1},
                                       1,
                                       1,
                                       vx_gpu::TextureDimension::D2,
                                       gpu.scene_format,
                                       vx_gpu::TextureUsages::RENDER_ATTACHMENT,
                                       {}});
  t.color_view = t.color.create_view();
  t.depth = vexmora_render::create_depth_target(gpu.device, width, height);
  return t;
}

}  // namespace bench_targets
