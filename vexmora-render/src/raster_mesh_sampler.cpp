/*
 * Rebinds a mesh's own texture with a new filter and wrap; an id past the table or an entry
 * without its own texture still bumps the serial.
 */
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_render {

void set_mesh_sampler(Raster& raster, const Gpu& gpu, std::uint32_t mesh, FilterMode filter, WrapMode wrap) {
  ++raster.content_serial;
  const vx_gpu::Sampler sampler = raster_sampler(raster, gpu, filter, wrap);
  if (mesh >= raster.meshes.size()) return;
  MeshEntry& entry = raster.meshes[mesh];
  if (!entry.own_texture) return;
  entry.binding = create_texture_binding(raster, gpu, "raster-mesh-tex", entry.own_texture->create_view(), sampler);
}

}  // namespace vexmora_render
