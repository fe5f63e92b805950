// Textures, their views and samplers.
#include <algorithm>
#include <bit>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

// ---- textures ----------------------------------------------------------------

Extent3d Texture::size() const { return impl ? impl->desc.size : Extent3d{}; }
uint32_t Texture::mip_level_count() const { return impl ? impl->desc.mip_level_count : 0; }
// A null handle reports an ordinary format, so this value cannot be used to tell whether a texture
// exists.
TextureFormat Texture::format() const { return impl ? impl->desc.format : TextureFormat::Rgba8Unorm; }
TextureDimension Texture::dimension() const { return impl ? impl->desc.dimension : TextureDimension::D2; }
uint32_t Texture::usage() const { return impl ? impl->desc.usage : 0; }
// The texture's own format is allowed even when view_formats does not list it.
bool Texture::allows_view_format(TextureFormat f) const {
  if (!impl) return false;
  const auto& d = impl->desc;
  return f == d.format || std::find(d.view_formats.begin(), d.view_formats.end(), f) != d.view_formats.end();
}
TextureFormat TextureView::format() const { return impl ? impl->format : TextureFormat::Rgba8Unorm; }
uint32_t TextureView::usage() const { return impl && impl->texture ? impl->texture->desc.usage : 0; }
Texture TextureView::texture() const { return impl ? Texture{impl->texture} : Texture{}; }
// The extent of the view's base mip level, which is smaller than the texture's when the view
// starts further down the chain.
Extent3d TextureView::size() const {
  return impl && impl->texture ? mip_extent(impl->texture->desc, impl->base_mip) : Extent3d{};
}

// Repeated calls do nothing. The flag sits in the shared impl, so every handle to this texture
// sees it as destroyed.
void Texture::destroy() const {
  if (!impl || impl->destroyed) return;
  // A texture that failed validation was never passed to the backend, so there is nothing to
  // release there.
  if (impl->valid) impl->dev->backend->destroy_texture(*impl);
  impl->destroyed = true;
}

// Returns a non-null handle even on failure: the texture is then marked invalid, the error goes to
// the device, and no backend texture is made.
Texture Device::create_texture(const TextureDescriptor& desc) const {
  auto t = std::make_shared<TextureImpl>();
  t->dev = dev;
  t->desc = desc;
  const Limits& L = dev->limits;
  std::string why;
  const Extent3d& s = desc.size;
  // Depth counts only in three dimensions, because array layers do not shrink from level to level.
  // A 1024 by 512 texture with 2048 layers gives 1024, whose bit width allows 11 mip levels.
  uint32_t max_dim = std::max({s.width, desc.dimension == TextureDimension::D3 ? std::max(s.height, s.depth_or_array_layers) : s.height});
  // A side of 2^31 or more has 32 levels: counted by its bit width, since a
  // shift of a 32-bit side by 32 is no shift at all.
  const uint32_t max_mips = std::max<uint32_t>(1, static_cast<uint32_t>(std::bit_width(max_dim)));
  // The chain stops at the first problem found. Only the view-format loop at its end can meet
  // several, and there the last one is reported.
  if (s.width == 0 || s.height == 0 || s.depth_or_array_layers == 0)
    why = "a size of zero";
  else if (desc.dimension == TextureDimension::D1)
    why = "one-dimensional textures are not supported";
  else if (desc.dimension == TextureDimension::D2 &&
           (s.width > L.max_texture_dimension_2d || s.height > L.max_texture_dimension_2d ||
            s.depth_or_array_layers > L.max_texture_array_layers))
    why = "a size beyond the limits";
  else if (desc.dimension == TextureDimension::D3 &&
           (s.width > L.max_texture_dimension_3d || s.height > L.max_texture_dimension_3d ||
            s.depth_or_array_layers > L.max_texture_dimension_3d))
    why = "a size beyond the limits";
  else if (desc.mip_level_count == 0 || desc.mip_level_count > max_mips)
    why = std::to_string(desc.mip_level_count) + " mip levels (at most " + std::to_string(max_mips) + ")";
  else if (desc.sample_count != 1)
    why = "multisampling, which is not supported";
  else if (desc.usage == 0)
    why = "no usage";
  else if (desc.usage & TextureUsages::STORAGE_BINDING)
    why = "the storage usage, which is not supported";
  else if (desc.dimension == TextureDimension::D3 && is_depth_format(desc.format))
    why = "a depth format in three dimensions";
  else
    for (TextureFormat vf : desc.view_formats)
      if (!copy_compatible(vf, desc.format)) why = std::string("a view format ") + format_name(vf) + " that cannot view " + format_name(desc.format);
  if (!why.empty()) {
    t->valid = false;
    dev->error("create_texture: " + named("texture", desc.label) + " has " + why);
    return Texture{t};
  }
  dev->backend->create_texture(*t);
  return Texture{t};
}

// Resolves the omitted fields of the descriptor from the texture, then validates the result. The
// view shares ownership of the texture, and a view that fails is returned marked invalid.
TextureView Texture::create_view(const TextureViewDescriptor& desc) const {
  auto v = std::make_shared<TextureViewImpl>();
  v->texture = impl;
  // Without a texture there is no device to report to, so the view is marked invalid without an
  // error.
  if (!impl) {
    v->valid = false;
    return TextureView{v};
  }
  const TextureDescriptor& td = impl->desc;
  v->format = desc.format.value_or(td.format);
  v->aspect = desc.aspect;
  // The depth slices of a 3D texture are not array layers, so it counts as having one.
  uint32_t layers = td.dimension == TextureDimension::D3 ? 1 : td.size.depth_or_array_layers;
  // The default follows the texture's layer count, not the requested one: a texture with 6 layers
  // gives D2Array even if the descriptor asks for a single layer.
  v->dimension = desc.dimension.value_or(td.dimension == TextureDimension::D3 ? TextureViewDimension::D3
                                         : layers > 1                         ? TextureViewDimension::D2Array
                                                                              : TextureViewDimension::D2);
  v->base_mip = desc.base_mip_level;
  // Defaults to the remaining levels: 5 levels from base 2 give 3. A base past the end gives 0,
  // which the range check below rejects, instead of a wrapped count.
  v->mip_count = desc.mip_level_count.value_or(td.mip_level_count > desc.base_mip_level ? td.mip_level_count - desc.base_mip_level : 0);
  v->base_layer = desc.base_array_layer;
  // Depends on the dimension resolved above, so it must come after it. With 6 layers and base
  // layer 2, an array view defaults to 4 layers and a D2 view to 1.
  v->layer_count = desc.array_layer_count.value_or(
      v->dimension == TextureViewDimension::D2Array ? (layers > desc.base_array_layer ? layers - desc.base_array_layer : 0) : 1);
  std::string why;
  // The branch is empty because usable has already put its reason into why, which the common error
  // path below reports.
  if (!usable(impl, why)) {
  } else if (v->format != td.format && std::find(td.view_formats.begin(), td.view_formats.end(), v->format) == td.view_formats.end())
    why = std::string("the format ") + format_name(v->format) + " is not among the texture's view formats";
  else if ((v->dimension == TextureViewDimension::D3) != (td.dimension == TextureDimension::D3))
    why = "the dimension does not match the texture";
  else if (v->mip_count == 0 || uint64_t(v->base_mip) + v->mip_count > td.mip_level_count)
    why = "mip levels outside the texture";
  else if (v->layer_count == 0 || uint64_t(v->base_layer) + v->layer_count > layers)
    why = "array layers outside the texture";
  else if (v->dimension == TextureViewDimension::D2 && v->layer_count != 1)
    why = "more than one layer in a 2D view";
  if (!why.empty()) {
    v->valid = false;
    impl->dev->error("create_view: a view of " + named("texture", td.label) + " has " + why);
    return TextureView{v};
  }
  // Only views that passed every check reach the backend.
  impl->dev->backend->create_view(*v);
  return TextureView{v};
}

Sampler Device::create_sampler(const SamplerDescriptor& desc) const {
  auto s = std::make_shared<SamplerImpl>();
  s->dev = dev;
  s->desc = desc;
  // Unlike a bad texture, a bad clamp range does not make the sampler invalid: the error is
  // reported and creation goes on with the range 0 to 32.
  if (desc.lod_min_clamp < 0 || desc.lod_max_clamp < desc.lod_min_clamp) {
    dev->error("create_sampler: " + named("sampler", desc.label) + " has a LOD clamp range that is empty or negative");
    // Changes the sampler's own copy, so the backend, which is given *s, sees the replaced range
    // while the caller's descriptor stays as it was.
    s->desc.lod_min_clamp = 0, s->desc.lod_max_clamp = 32;
  }
  dev->backend->create_sampler(*s);
  return Sampler{s};
}

}  // namespace vx_gpu
