// What the GPU-pass benchmarks draw into on the layer's side: a colour
// target in the scene format and a depth target, both of one size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

/// The half-float texels of a `width` x `height` colour target in the scene
/// format (four halves a texel), read back; none when the map fails.
inline std::vector<std::uint16_t> read_back_halves(const vexmora_render::Gpu& gpu, const vx_gpu::Texture& color,
                                                   std::uint32_t width, std::uint32_t height) {
  const std::uint32_t pitch = width * 8;
  const std::uint32_t usage = vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ;
  const vx_gpu::Buffer readback = gpu.device.create_buffer({"readback", std::uint64_t{pitch} * height, usage, false});
  vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("readback");
  enc.copy_texture_to_buffer({color, 0, {}, vx_gpu::TextureAspect::All}, {readback, {0, pitch, height}},
                             {width, height, 1});
  gpu.queue.submit(enc.finish());
  bool mapped = false;
  readback.map_async(vx_gpu::MapMode::Read, 0, readback.size(),
                     [&](vx_gpu::MapStatus s) { mapped = s == vx_gpu::MapStatus::Success; });
  gpu.device.poll(true);
  std::vector<std::uint16_t> out;
  if (!mapped) return out;
  const auto bytes = readback.get_mapped_range();
  out.resize(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  readback.unmap();
  return out;
}

/// How many halves of two frames differ by more than `tolerance` steps;
/// more than either holds when their sizes differ.
inline std::size_t halves_off(const std::vector<std::uint16_t>& ours, const std::vector<std::uint16_t>& theirs,
                              int tolerance) {
  if (ours.size() != theirs.size()) return ours.size() + 1;
  std::size_t off = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) off += std::abs(int(ours[i]) - int(theirs[i])) > tolerance;
  return off;
}

}  // namespace bench_targets
