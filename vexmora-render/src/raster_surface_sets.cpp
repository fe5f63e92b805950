// Surface sets: a texture id of its own for every distinct combination of a
// base colour and the four surface maps, so a draw still selects group 1 by
// one id.
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_render {

namespace {
using vx_gpu::Sampler;
using vx_gpu::TextureView;

// The sampler the cache already holds for an entry's modes; none is made here.
Sampler surface_entry_sampler(const Raster& raster, const TextureEntry& entry) {
  const auto it = raster.samplers.find({entry.filter, entry.wrap});
  return it != raster.samplers.end() ? it->second : raster.neutral_sampler;
}

// A map's pair: the entry's linear view (maps hold data, not colours), or
// the fallback when the id is absent or outside the table.
std::pair<TextureView, Sampler> surface_map_pair(const Raster& raster, std::optional<std::uint32_t> id,
                                                 const TextureView& fallback) {
  if (id && *id < raster.textures.size()) {
    const TextureEntry& entry = raster.textures[*id];
    return {entry.linear_view, surface_entry_sampler(raster, entry)};
  }
  return {fallback, raster.neutral_sampler};
}

TextureView surface_linear_view(const vx_gpu::Texture& texture) {
  if (texture.format() != vx_gpu::TextureFormat::Rgba8UnormSrgb) return texture.create_view();
  vx_gpu::TextureViewDescriptor linear;
  linear.format = vx_gpu::TextureFormat::Rgba8Unorm;
  return texture.create_view(linear);
}
}  // namespace

std::uint32_t surface_set_for(Raster& raster, const Gpu& gpu, bool has_base, std::uint32_t base,
                              std::optional<std::uint32_t> normal, std::optional<std::uint32_t> roughness,
                              std::optional<std::uint32_t> metallic, std::optional<std::uint32_t> occlusion) {
  const auto or_none = [](std::optional<std::uint32_t> id) { return id.value_or(kNoSurfaceTexture); };
  const SurfaceSetKey key{has_base ? base : kNoSurfaceTexture, or_none(normal), or_none(roughness),
                          or_none(metallic), or_none(occlusion)};
  const bool base_in_table = has_base && base < raster.textures.size();
  // A plain texture already binds the neutral maps.
  if (base_in_table && !normal && !roughness && !metallic && !occlusion) return base;
  if (const auto it = raster.surface_sets.find(key); it != raster.surface_sets.end()) return it->second;

  TextureEntry set;
  std::pair<TextureView, Sampler> colour{raster.white_linear_view, raster.neutral_sampler};
  if (base_in_table) {
    const TextureEntry& b = raster.textures[base];
    colour = {b.color_view, surface_entry_sampler(raster, b)};
    set.texture = b.texture;
    set.color_view = b.color_view;
    set.width = b.width;
    set.height = b.height;
    set.layers = b.layers;
    set.format = b.format;
    set.filter = b.filter;
    set.wrap = b.wrap;
  } else {
    set.texture = raster.white;
    set.color_view = raster.white.create_view();
    set.width = set.height = set.layers = 1;
    set.format = raster.white.format();
    set.filter = FilterMode::Pixelated;
    set.wrap = WrapMode::Repeat;
  }
  set.linear_view = surface_linear_view(set.texture);
  set.binding = create_surface_bind_group(
      gpu.device, raster.surface_layout, "raster-surface-set",
      {colour, surface_map_pair(raster, normal, raster.flat_normal_view),
       surface_map_pair(raster, roughness, raster.white_linear_view),
       surface_map_pair(raster, metallic, raster.white_linear_view),
       surface_map_pair(raster, occlusion, raster.white_linear_view)});
  ++raster.content_serial;
  raster.textures.push_back(std::move(set));
  const auto id = static_cast<std::uint32_t>(raster.textures.size() - 1);
  raster.surface_sets.emplace(key, id);
  return id;
}

}  // namespace vexmora_render
