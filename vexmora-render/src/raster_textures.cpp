// The texture table: material textures with their CPU mip chains, the shared
// samplers, the group-1 surface bindings and the table's upkeep.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster_util.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_render {
using namespace vx_gpu;

// Turns RGBA8 images into GPU textures with CPU-averaged mip levels and keeps them in a table
// whose index is the texture id. An upload runs through create_basecolor_texture, which writes the
// base level and the chain from build_mip_chain, then gets two views, a cached sampler and a
// ten-entry surface bind group. add_texture and create_render_target append entries, while
// release_texture swaps one in place, so ids handed out earlier keep pointing at the same slot.
// The functions that change the table bump content_serial. raster.samplers, the white and
// flat-normal views and surface_layout are shared state that must exist before a binding is made.
std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height) {
  // The floor of 1 keeps a 0 x 0 size away from log2(0), which is minus infinity.
  const float largest = static_cast<float>(std::max({width, height, 1u}));
  // One level for the base plus one per halving of the longer side: 300 x 200 gives log2(300) =
  // 8.2, so 8 + 1 = 9 levels, the last being 1 x 1.
  const float levels = std::floor(std::log2(largest)) + 1.0f;
  if (!std::isfinite(levels) || levels < 1.0f) return 1;
  return static_cast<std::uint32_t>(levels);
}

// Box filter that halves a tightly packed RGBA8 level, averaging 2 x 2 blocks of stored bytes.
// Both sides must be at least 1, because the clamps use pw - 1 and ph - 1, and prev must hold pw *
// ph * 4 bytes. Odd sizes round down: 5 x 3 becomes 2 x 1, and source column 4 and row 2
// contribute nothing.
MipLevel next_mip_level(std::uint32_t pw, std::uint32_t ph, std::span<const std::uint8_t> prev) {
  MipLevel level;
  level.width = std::max(pw / 2, 1u);
  level.height = std::max(ph / 2, 1u);
  level.pixels.resize(std::size_t{level.width} * level.height * 4);
  const std::size_t row_bytes = std::size_t{pw} * 4;
  std::uint8_t* out = level.pixels.data();
  for (std::uint32_t y = 0; y < level.height; ++y) {
    // Clamping matters when the source is one row high: with ph = 1 both r0 and r1 are 0, so that
    // row counts twice and the divisor of four still holds.
    const std::uint32_t r0 = std::min(2 * y, ph - 1), r1 = std::min(r0 + 1, ph - 1);
    const std::uint8_t* row0 = prev.data() + r0 * row_bytes;
    const std::uint8_t* row1 = prev.data() + r1 * row_bytes;
    std::uint32_t x = 0;
    // Where both columns of the block exist the loop needs no clamping.
    const std::uint32_t whole = pw >= 2 ? std::min(level.width, pw / 2) : 0;
    for (; x < whole; ++x) {
      // A block starts two texels further on for each output texel, hence the step of 8 bytes;
      // a[ch + 4] is the same channel of the right-hand neighbour.
      const std::uint8_t* a = row0 + std::size_t{x} * 8;
      const std::uint8_t* c = row1 + std::size_t{x} * 8;
      // The sum is done in int, so four bytes of 255 plus 2 reach 1022 without wrapping. Adding 2
      // before the shift rounds to nearest: a sum of 6 gives 8 >> 2 = 2.
      for (int ch = 0; ch < 4; ++ch)
        *out++ = static_cast<std::uint8_t>((a[ch] + a[ch + 4] + c[ch] + c[ch + 4] + 2) >> 2);
    }
    // Reached when the source is one texel wide: whole is then 0, and c0 and c1 both clamp to
    // column 0, so the single column is averaged with itself.
    for (; x < level.width; ++x) {
      const std::uint32_t c0 = std::min(2 * x, pw - 1), c1 = std::min(c0 + 1, pw - 1);
      for (int ch = 0; ch < 4; ++ch) {
        const unsigned sum = row0[c0 * 4 + ch] + row0[c1 * 4 + ch] + row1[c0 * 4 + ch] + row1[c1 * 4 + ch];
        *out++ = static_cast<std::uint8_t>((sum + 2) >> 2);
      }
    }
  }
  return level;
}

// Returns the levels below the base, so chain[0] is mip 1. An image of 8 x 2 yields 4 x 1, 2 x 1
// and 1 x 1. The result is empty when the pixels do not cover the image or when the base is the
// sole level.
std::vector<MipLevel> build_mip_chain(const Rgba8Image& image) {
  std::vector<MipLevel> chain;
  if (image.pixels.size() < std::size_t{image.width} * image.height * 4) return chain;
  const std::uint32_t count = mip_level_count(image.width, image.height);
  if (count <= 1) return chain;
  chain.reserve(count - 1);
  std::uint32_t w = image.width, h = image.height;
  // A view, not a copy: it starts on the caller's pixels and is moved after each push to the level
  // just stored, so every level is filtered from the one above it and not from the base.
  std::span<const std::uint8_t> prev = image.pixels;
  for (std::uint32_t level = 1; level < count; ++level) {
    chain.push_back(next_mip_level(w, h, prev));
    w = chain.back().width;
    h = chain.back().height;
    prev = chain.back().pixels;
  }
  return chain;
}

namespace {
// Uploads one whole mip level from tightly packed rows of 4 * w bytes. The caller passes the size
// of that level, not of the base, and pixels covering it.
void write_level(const Gpu& gpu, const Texture& texture, std::uint32_t mip, std::uint32_t w, std::uint32_t h,
                 std::span<const std::uint8_t> pixels) {
  TexelCopyTextureInfo dst;
  dst.texture = texture;
  dst.mip_level = mip;
  gpu.queue.write_texture(dst, pixels, {0, 4 * w, h}, {w, h, 1});
}
}  // namespace

Texture create_basecolor_texture(const Gpu& gpu, const Rgba8Image& image, bool mipmapped) {
  // A zero side becomes 1 because a texture cannot have an empty extent. An empty image thus ends
  // up as a single texel, filled with zeros by the padding below.
  const std::uint32_t w = std::max(image.width, 1u), h = std::max(image.height, 1u);
  TextureDescriptor desc;
  desc.label = "raster-basecolor";
  desc.size = {w, h, 1};
  // The texture declares as many levels as build_mip_chain will produce for the same w and h, plus
  // the base; if the two counts differed, a declared level would stay unwritten or a write would
  // miss the texture.
  desc.mip_level_count = mipmapped ? mip_level_count(w, h) : 1;
  desc.sample_count = 1;
  desc.dimension = TextureDimension::D2;
  desc.format = TextureFormat::Rgba8UnormSrgb;
  desc.usage = TextureUsages::COPY_DST | TextureUsages::TEXTURE_BINDING;
  // The linear twin view reinterprets the sRGB texture as plain Rgba8Unorm, which view creation
  // allows just for formats listed here.
  desc.view_formats = {TextureFormat::Rgba8Unorm};
  Texture texture = gpu.device.create_texture(desc);
  // Every producer hands over whole images; should one fall short, the
  // missing texels read as zero rather than from past its end.
  std::span<const std::uint8_t> pixels = image.pixels;
  // Declared outside the branch because pixels may point into it until the last level has been
  // written.
  std::vector<std::uint8_t> padded;
  if (pixels.size() < std::size_t{w} * h * 4) {
    padded.assign(pixels.begin(), pixels.end());
    padded.resize(std::size_t{w} * h * 4, 0);
    pixels = padded;
  }
  write_level(gpu, texture, 0, w, h, pixels);
  if (mipmapped) {
    // Built from the clamped size and the possibly padded pixels, so the length check in
    // build_mip_chain passes and each declared level gets data.
    const std::vector<MipLevel> chain = build_mip_chain(Rgba8Image{w, h, pixels});
    for (std::size_t i = 0; i < chain.size(); ++i)
      write_level(gpu, texture, static_cast<std::uint32_t>(i + 1), chain[i].width, chain[i].height, chain[i].pixels);
  }
  return texture;
}

// Returns the one sampler for a filter and wrap pair, creating it on first use. The cache entry
// matters beyond reuse: surface sets look a texture's sampler up there by its modes and fall back
// to the neutral sampler if it is not found.
Sampler raster_sampler(Raster& raster, const Gpu& gpu, FilterMode filter, WrapMode wrap) {
  const auto key = std::pair{filter, wrap};
  if (auto it = raster.samplers.find(key); it != raster.samplers.end()) return it->second;
  SamplerDescriptor desc;
  desc.label = "raster-samp";
  const AddressMode address = wrap == WrapMode::Repeat  ? AddressMode::Repeat
                              : wrap == WrapMode::Clamp ? AddressMode::ClampToEdge
                                                        : AddressMode::MirrorRepeat;
  desc.address_mode_u = desc.address_mode_v = desc.address_mode_w = address;
  // FilterMode exists in both namespaces, so the GPU one is spelled out. Here Smooth and
  // SmoothMipmaps both filter texels linearly; they part at the mipmap filter, where SmoothMipmaps
  // alone blends between levels.
  const vx_gpu::FilterMode texel = filter == FilterMode::Pixelated ? vx_gpu::FilterMode::Nearest
                                                                   : vx_gpu::FilterMode::Linear;
  desc.mag_filter = desc.min_filter = texel;
  desc.mipmap_filter =
      filter == FilterMode::SmoothMipmaps ? vx_gpu::FilterMode::Linear : vx_gpu::FilterMode::Nearest;
  desc.lod_min_clamp = 0.0f;
  desc.lod_max_clamp = 32.0f;
  // One means no anisotropic filtering, which is the value that stays valid together with nearest
  // filters.
  desc.anisotropy_clamp = 1;
  Sampler sampler = gpu.device.create_sampler(desc);
  raster.samplers.emplace(key, sampler);
  return sampler;
}

// Builds a complete entry but does not put it in the table: add_texture appends the result,
// release_texture overwrites a slot with it. A mip chain is made for SmoothMipmaps alone.
TextureEntry upload_material_texture(Raster& raster, const Gpu& gpu, const Rgba8Image& image, FilterMode filter,
                                     WrapMode wrap) {
  ++raster.content_serial;
  TextureEntry entry;
  entry.texture = create_basecolor_texture(gpu, image, filter == FilterMode::SmoothMipmaps);
  // Two views of the same texels: the default one decodes sRGB for use as a colour, the linear one
  // returns the raw values for use as a data map.
  entry.color_view = entry.texture.create_view();
  TextureViewDescriptor linear;
  linear.format = TextureFormat::Rgba8Unorm;
  entry.linear_view = entry.texture.create_view(linear);
  entry.binding = create_texture_binding(raster, gpu, "raster-material-tex", entry.color_view,
                                         raster_sampler(raster, gpu, filter, wrap));
  // Clamped the same way as the texture itself, since write_texture_pixels compares later images
  // with these numbers.
  entry.width = std::max(image.width, 1u);
  entry.height = std::max(image.height, 1u);
  entry.layers = 1;
  entry.format = TextureFormat::Rgba8UnormSrgb;
  entry.filter = filter;
  entry.wrap = wrap;
  return entry;
}

// Binds a lone texture as the base colour and fills the four map slots with a flat normal and
// white. That is why surface_set_for can hand back a plain texture's own id when a draw has no
// maps.
BindGroup create_texture_binding(const Raster& raster, const Gpu& gpu, const std::string& label,
                                 const TextureView& view, const Sampler& sampler) {
  const auto neutral = std::pair{raster.white_linear_view, raster.neutral_sampler};
  return create_surface_bind_group(gpu.device, raster.surface_layout, label,
                                   {std::pair{view, sampler}, std::pair{raster.flat_normal_view, raster.neutral_sampler},
                                    neutral, neutral, neutral});
}

// Five texture and sampler pairs at bindings 2k and 2k + 1, ten entries in all: pair 0 is the base
// colour at 0 and 1, then normal, roughness, metallic and occlusion, which ends at 8 and 9.
BindGroupLayout create_surface_layout(const Device& device) {
  BindGroupLayoutDescriptor desc;
  desc.label = "raster-surface";
  for (std::uint32_t k = 0; k < 5; ++k) {
    desc.entries.push_back(BindGroupLayoutEntry::texture(2 * k, ShaderStages::FRAGMENT));
    desc.entries.push_back(BindGroupLayoutEntry::sampler(2 * k + 1, ShaderStages::FRAGMENT));
  }
  return device.create_bind_group_layout(desc);
}

// Must number its entries as create_surface_layout does, because a bind group is checked against
// its layout. The order of pairs is therefore part of the contract with callers.
BindGroup create_surface_bind_group(const Device& device, const BindGroupLayout& layout, const std::string& label,
                                    const std::array<std::pair<TextureView, Sampler>, 5>& pairs) {
  BindGroupDescriptor desc;
  desc.label = label;
  desc.layout = layout;
  for (std::uint32_t k = 0; k < 5; ++k) {
    desc.entries.push_back(BindGroupEntry::of(2 * k, pairs[k].first));
    desc.entries.push_back(BindGroupEntry::of(2 * k + 1, pairs[k].second));
  }
  return device.create_bind_group(desc);
}

// The layout demands all ten entries, so the one texture is repeated in every pair instead of
// asking the caller for neutral maps.
BindGroup create_ui_texture_bind_group(const Device& device, const BindGroupLayout& layout, const Sampler& sampler,
                                       const Texture& texture, const std::string& label) {
  const auto pair = std::pair{texture.create_view(), sampler};
  return create_surface_bind_group(device, layout, label, {pair, pair, pair, pair, pair});
}

std::uint32_t add_texture(Raster& raster, const Gpu& gpu, const Rgba8Image& image, FilterMode filter,
                          WrapMode wrap) {
  ++raster.content_serial;
  raster.textures.push_back(upload_material_texture(raster, gpu, image, filter, wrap));
  // The id is the slot just appended, read after the push.
  return static_cast<std::uint32_t>(raster.textures.size() - 1);
}

// Creates the shared 1 x 1 opaque white on first request and remembers its id.
// write_texture_pixels can clear that memory, so a caller should ask again instead of keeping the
// id as a lasting name for white.
std::uint32_t white_texture_id(Raster& raster, const Gpu& gpu) {
  if (raster.white_texture) return *raster.white_texture;
  ++raster.content_serial;
  const std::uint8_t white[4] = {255, 255, 255, 255};
  raster.white_texture = add_texture(raster, gpu, Rgba8Image{1, 1, white}, FilterMode::Pixelated, WrapMode::Repeat);
  return *raster.white_texture;
}

void release_texture(Raster& raster, const Gpu& gpu, std::uint32_t id) {
  ++raster.content_serial;
  // The shared white is kept because other users may hold its id. An empty white_texture compares
  // unequal to any id, so then the range check alone decides.
  if (id >= raster.textures.size() || raster.white_texture == id) return;
  TextureEntry& entry = raster.textures[id];
  const std::uint8_t clear[4] = {0, 0, 0, 0};
  // The slot gets a transparent 1 x 1 texture with the old filter and wrap, so draws that still
  // use the id find a valid binding and other ids do not shift.
  TextureEntry replacement = upload_material_texture(raster, gpu, Rgba8Image{1, 1, clear}, entry.filter, entry.wrap);
  // Not destroyed outright: a surface set built on this texture still binds
  // it, and the last handle to go frees it.
  entry = std::move(replacement);
}

void write_texture_pixels(Raster& raster, const Gpu& gpu, std::uint32_t id, const Rgba8Image& image) {
  ++raster.content_serial;
  if (id >= raster.textures.size()) return;
  const TextureEntry& entry = raster.textures[id];
  // Sizes must match exactly, as the texture is not reallocated. A released slot is 1 x 1, so a
  // late write at its former size ends here too.
  if (entry.width != image.width || entry.height != image.height) {
    vexmora_core::log::error(kRasterLogTarget, "update_texture size mismatch: " + std::to_string(entry.width) +
                                                   "×" + std::to_string(entry.height) + " vs " +
                                                   std::to_string(image.width) + "×" + std::to_string(image.height));
    return;
  }
  // The pixels must cover the level; a short buffer would read past its end.
  if (image.pixels.size() < std::size_t{image.width} * image.height * 4) return;
  write_level(gpu, entry.texture, 0, image.width, image.height, image.pixels);
  // Casters on the table's white are drawn without the depth fragment
  // stage, as if every texel were opaque: once written, it is a texture like
  // any other, and the next request for the white makes a new one.
  if (raster.white_texture == id) raster.white_texture.reset();
}

// Creates the colour and depth textures and registers the colour one in the table, so the target
// can be sampled through texture_id like a material texture. The returned struct and the table
// entry hold handles to the same colour texture.
RenderTarget create_render_target(Raster& raster, const Gpu& gpu, std::uint32_t width, std::uint32_t height) {
  ++raster.content_serial;
  RenderTarget t;
  t.width = std::max(width, 1u);
  t.height = std::max(height, 1u);
  TextureDescriptor color;
  color.label = "raster-render-target";
  color.size = {t.width, t.height, 1};
  // Every colour pipeline of the raster draws into the scene format,
  // whatever the window's surface is.
  color.format = gpu.scene_format;
  color.usage = TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT;
  t.color = gpu.device.create_texture(color);
  t.color_view = t.color.create_view();
  const TextureView bound = t.color.create_view();
  TextureDescriptor depth;
  depth.label = "raster-render-target-depth";
  depth.size = {t.width, t.height, 1};
  depth.format = TextureFormat::Depth32Float;
  // Depth is an attachment and nothing else; sampling it would need TEXTURE_BINDING as well.
  depth.usage = TextureUsages::RENDER_ATTACHMENT;
  t.depth = gpu.device.create_texture(depth);
  t.depth_view = t.depth.create_view();
  TextureEntry entry;
  entry.binding = create_texture_binding(raster, gpu, "raster-render-target", bound,
                                         raster_sampler(raster, gpu, FilterMode::Smooth, WrapMode::Clamp));
  entry.color_view = bound;
  // Only an sRGB texture gets a linear twin view; a target is never one.
  entry.linear_view = t.color.create_view();
  entry.texture = t.color;
  entry.width = t.width;
  entry.height = t.height;
  entry.layers = 1;
  entry.format = color.format;
  entry.filter = FilterMode::Smooth;
  entry.wrap = WrapMode::Clamp;
  // Taken before the push, so the current size is the index the entry is about to get.
  t.texture_id = static_cast<std::uint32_t>(raster.textures.size());
  raster.textures.push_back(std::move(entry));
  return t;
}

}  // namespace vexmora_render
