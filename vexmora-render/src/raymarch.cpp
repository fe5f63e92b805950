// The raymarcher's resources: globals buffer, samplers, stand-ins, the
// terrain palette and skybox textures, and the "raymarch" and "sdf-field"
// bind groups.
#include "vexmora_render/raymarch.hpp"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "raster_util.hpp"
#include "vexmora_render/device.hpp"

namespace vexmora_render {
namespace shaders {
// Creates and feeds the GPU resources of two bind groups, "raymarch" for the marching pass and
// "sdf-field" for shaders that read the same distance field. create_raymarcher fills every binding
// with a real resource or a small placeholder, so both groups are valid before any content
// arrives. Later setters store new inputs in the Raymarcher and call rebuild_field_bind_groups,
// since a bind group keeps the views it was made with. For each upload, upload_raymarch_globals
// completes a copy of the globals from the atlas entries and writes it to the buffer both groups
// share.
extern const std::string_view field_wgsl;
}
using namespace vx_gpu;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// The qualifier is needed: inside this function the bare name would mean the function itself, not
// the shader text.
std::string_view field_wgsl() { return shaders::field_wgsl; }

namespace {
constexpr std::uint32_t kFragmentStage = ShaderStages::FRAGMENT;
constexpr std::uint32_t kPaletteSize = 256, kPaletteLayers = 32;

// One address mode for all three axes and one filter for both magnifying and shrinking. Mip
// filtering is nearest, which suits the single-level textures made here.
SamplerDescriptor sampler_desc(const char* label, AddressMode mode, vx_gpu::FilterMode filter) {
  SamplerDescriptor d;
  d.label = label;
  d.address_mode_u = d.address_mode_v = d.address_mode_w = mode;
  d.mag_filter = d.min_filter = filter;
  d.mipmap_filter = vx_gpu::FilterMode::Nearest;
  return d;
}

BindGroupLayoutEntry tex(std::uint32_t binding, TextureSampleType type, TextureViewDimension dim) {
  return BindGroupLayoutEntry::texture(binding, kFragmentStage, type, dim);
}
constexpr auto F = TextureSampleType::Float;
// For textures read without filtering. A Float slot would demand a filterable format, which the
// R32Float prime fallback is not by default.
constexpr auto U = TextureSampleType::UnfilterableFloat;
constexpr auto D2 = TextureViewDimension::D2;
constexpr auto D2A = TextureViewDimension::D2Array;
constexpr auto D3 = TextureViewDimension::D3;

// Allocates a single-level sRGB texture and writes no texel, whatever the name suggests: each
// caller queues its own upload, which is why COPY_DST is in the usage.
Texture white_texture(const Gpu& gpu, const char* label, Extent3d size) {
  return gpu.device.create_texture({label, size, 1, 1, TextureDimension::D2, TextureFormat::Rgba8UnormSrgb,
                                    TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, {}});
}
}  // namespace

// Binding numbers, dimensions and sample types here must agree with create_raymarch_bind_group and
// with the shader; a change in one place needs the same change in the others. Bindings 4 and 10
// are both 2D arrays because both receive the terrain palette.
BindGroupLayout create_raymarch_layout(const Device& device) {
  return device.create_bind_group_layout(
      {"raymarch",
       {BindGroupLayoutEntry::uniform(0, kFragmentStage), tex(1, F, D3), tex(2, F, D3),
        BindGroupLayoutEntry::sampler(3, kFragmentStage), tex(4, F, D2A),
        BindGroupLayoutEntry::sampler(5, kFragmentStage), tex(6, F, D2), tex(7, U, D2),
        BindGroupLayoutEntry::sampler(8, kFragmentStage), tex(9, U, D3), tex(10, F, D2A)}});
}

BindGroup create_raymarch_bind_group(const Device& device, const BindGroupLayout& layout, const Buffer& globals,
                                     const Texture& distance, const Texture& color, const Sampler& volume_sampler,
                                     const Texture& palette, const Sampler& tile_sampler, const Sampler& nearest_sampler,
                                     const Texture& skybox, const TextureView& prime, const Texture& gi) {
  // One view serves two bindings. The default view has to be an array, so the palette texture
  // needs more than one layer.
  const TextureView palette_view = palette.create_view();
  return device.create_bind_group(
      {"raymarch",
       layout,
       {BindGroupEntry::of(0, globals), BindGroupEntry::of(1, distance.create_view()),
        BindGroupEntry::of(2, color.create_view()), BindGroupEntry::of(3, volume_sampler),
        BindGroupEntry::of(4, palette_view), BindGroupEntry::of(5, tile_sampler),
        BindGroupEntry::of(6, skybox.create_view()), BindGroupEntry::of(7, prime),
        BindGroupEntry::of(8, nearest_sampler), BindGroupEntry::of(9, gi.create_view()),
        BindGroupEntry::of(10, palette_view)}});
}

// The same field as the raymarch layout but with its own numbering: the colour volume is at 3 here
// and at 2 there, so entries cannot be copied from one to the other. From binding 6 on, textures
// and samplers alternate for environment, history and probes.
BindGroupLayout create_sdf_field_layout(const Device& device) {
  return device.create_bind_group_layout(
      {"sdf-field",
       {BindGroupLayoutEntry::uniform(0, kFragmentStage), tex(1, F, D3),
        BindGroupLayoutEntry::sampler(2, kFragmentStage), tex(3, F, D3), tex(4, U, D3), tex(5, U, D2),
        tex(6, F, D2), BindGroupLayoutEntry::sampler(7, kFragmentStage), tex(8, F, D2),
        BindGroupLayoutEntry::sampler(9, kFragmentStage), tex(10, F, D2A),
        BindGroupLayoutEntry::sampler(11, kFragmentStage)}});
}

// Expects each handle in the inputs to be set, with fallbacks already chosen;
// rebuild_field_bind_groups does that choice.
BindGroup create_sdf_field_bind_group(const Device& device, const BindGroupLayout& layout, const SdfFieldInputs& in) {
  return device.create_bind_group(
      {"sdf-field",
       layout,
       {BindGroupEntry::of(0, in.globals), BindGroupEntry::of(1, in.distance.create_view()),
        BindGroupEntry::of(2, in.volume_sampler), BindGroupEntry::of(3, in.color.create_view()),
        BindGroupEntry::of(4, in.gi.create_view()), BindGroupEntry::of(5, in.prime),
        BindGroupEntry::of(6, in.env_view), BindGroupEntry::of(7, in.env_sampler),
        BindGroupEntry::of(8, in.history_view), BindGroupEntry::of(9, in.history_sampler),
        BindGroupEntry::of(10, in.probe_view), BindGroupEntry::of(11, in.probe_sampler)}});
}

// Recreates both groups from the current state of the Raymarcher. It must run after any bound
// texture, view or sampler is replaced, or the passes go on reading the old one. The layouts, the
// empty environment map and the history and probe fallbacks have to exist beforehand.
void rebuild_field_bind_groups(Raymarcher& r, const Device& device) {
  SdfFieldInputs in;
  in.globals = r.globals;
  in.distance = r.distance_atlas;
  in.color = r.color_atlas;
  in.volume_sampler = r.volume_sampler;
  in.gi = r.gi_probes.texture;
  // Without a prime view from the frame, the field group reads the 1 x 1 fallback that holds 1.0.
  in.prime = r.prime_view.value_or(r.prime_fallback_view);
  // Nothing reflects the map before it holds a sky.
  const bool env = r.env_captured && r.env_in_view;
  in.env_view = env ? r.env_map.view : r.env_empty.view;
  in.env_sampler = env ? r.env_map.sampler : r.env_empty.sampler;
  // View and sampler fall back separately: a history view that comes with a null sampler keeps its
  // view and borrows the fallback's sampler. The probes below follow the same rule.
  if (r.scene_history) {
    in.history_view = r.scene_history->first;
    in.history_sampler = r.scene_history->second ? r.scene_history->second : r.history_fallback.sampler;
  } else {
    in.history_view = r.history_fallback.view;
    in.history_sampler = r.history_fallback.sampler;
  }
  if (r.reflection_probes) {
    in.probe_view = r.reflection_probes->first;
    in.probe_sampler = r.reflection_probes->second ? r.reflection_probes->second : r.probe_fallback.sampler;
  } else {
    in.probe_view = r.probe_fallback.view;
    in.probe_sampler = r.probe_fallback.sampler;
  }
  r.field_group = create_sdf_field_bind_group(device, r.field_layout, in);
  // The raymarch pass writes the depth the prepass view would hold, so it
  // never reads it.
  r.raymarch_group = create_raymarch_bind_group(device, r.layout, r.globals, r.distance_atlas, r.color_atlas,
                                                r.volume_sampler, r.terrain_palette, r.tile_sampler,
                                                r.tile_nearest_sampler, r.skybox, r.prime_fallback_view,
                                                r.gi_probes.texture);
}

// Replaces both per-frame inputs at once. Passing nothing clears the earlier value, so a view from
// a previous frame does not linger in the groups.
void set_raymarch_frame_inputs(Raymarcher& r, const Gpu& gpu, std::optional<TextureView> prime,
                               std::optional<TextureView> history, const Sampler& history_sampler) {
  r.prime_view = std::move(prime);
  if (history)
    r.scene_history = std::pair{*history, history_sampler};
  else
    r.scene_history.reset();
  rebuild_field_bind_groups(r, gpu.device);
}

// Probe counterpart of the frame inputs, kept apart so that either can change without the other
// having to be passed again.
void set_raymarch_probe_inputs(Raymarcher& r, const Gpu& gpu, std::optional<TextureView> probes,
                               const Sampler& probe_sampler) {
  if (probes)
    r.reflection_probes = std::pair{*probes, probe_sampler};
  else
    r.reflection_probes.reset();
  rebuild_field_bind_groups(r, gpu.device);
}

// Builds a 32-layer array of 256 x 256 tiles. Layers without an image, or whose image has another
// size or too few bytes, become white; images past the 32nd are ignored. The all-white palette is
// cached on the Gpu and shared by later calls with no images, while a call with images gets a
// texture of its own.
Texture create_terrain_palette(const Gpu& gpu, std::span<const Rgba8Image> images) {
  if (images.empty() && gpu.white_terrain_palette) return gpu.white_terrain_palette;
  Texture palette = white_texture(gpu, "terrain-palette", {kPaletteSize, kPaletteSize, kPaletteLayers});
  // One white layer of 256 * 256 * 4 = 262144 bytes, reused for each layer that needs it and also
  // serving as the size an image must reach.
  const std::vector<std::uint8_t> white(std::size_t{kPaletteSize} * kPaletteSize * 4, 0xFF);
  for (std::uint32_t layer = 0; layer < kPaletteLayers; ++layer) {
    std::span<const std::uint8_t> pixels = white;
    if (layer < images.size()) {
      const Rgba8Image& image = images[layer];
      // The bytes are cut to exactly one layer, so a longer buffer is accepted and its tail left
      // out.
      if (image.width == kPaletteSize && image.height == kPaletteSize && image.pixels.size() >= white.size())
        pixels = image.pixels.first(white.size());
    }
    gpu.queue.write_texture({palette, 0, {0, 0, layer}, TextureAspect::All}, pixels, {0, kPaletteSize * 4, kPaletteSize},
                            {kPaletteSize, kPaletteSize, 1});
  }
  // Stored after all layers are queued, so a later caller receives a palette that is already
  // filled.
  if (images.empty()) gpu.white_terrain_palette = palette;
  return palette;
}

// A tiny white array that satisfies the palette bindings until terrain is drawn. It is cached on
// the Gpu, so several raymarchers can share one.
Texture terrain_palette_stand_in(const Gpu& gpu) {
  if (gpu.terrain_palette_stand_in) return gpu.terrain_palette_stand_in;
  // Two layers, so that its default view is an array like the palette's.
  Texture stand_in = white_texture(gpu, "terrain-palette-stand-in", {1, 1, 2});
  const std::uint8_t white[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Each layer is one row of 4 bytes, so layer 0 takes bytes 0 to 3 and layer 1 bytes 4 to 7.
  gpu.queue.write_texture({stand_in, 0, {}, TextureAspect::All}, white, {0, 4, 1}, {1, 1, 2});
  gpu.terrain_palette_stand_in = stand_in;
  return stand_in;
}

void ensure_terrain_palette(Raymarcher& r, const Gpu& gpu) {
  if (r.terrain_palette_made) return;
  r.terrain_palette = create_terrain_palette(gpu, {});
  r.terrain_palette_made = true;
  rebuild_field_bind_groups(r, gpu.device);
}

Texture create_skybox_texture(const Gpu& gpu, const std::optional<Rgba8Image>& image) {
  // An image larger than the device allows would fail at texture creation, so it takes the white
  // path below, just like a missing, empty or short one.
  const std::uint32_t limit = gpu.device.limits().max_texture_dimension_2d;
  if (image && image->width > 0 && image->height > 0 && image->width <= limit && image->height <= limit &&
      image->pixels.size() >= std::uint64_t{image->width} * image->height * 4) {
    Texture sky = white_texture(gpu, "skybox", {image->width, image->height, 1});
    gpu.queue.write_texture({sky, 0, {}, TextureAspect::All},
                            image->pixels.first(std::size_t{image->width} * image->height * 4),
                            {0, image->width * 4, image->height}, {image->width, image->height, 1});
    return sky;
  }
  // One white texel keeps the binding filled; whether a sky is present cannot be told from the
  // texture's validity.
  Texture sky = white_texture(gpu, "skybox", {1, 1, 1});
  const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  gpu.queue.write_texture({sky, 0, {}, TextureAspect::All}, white, {0, 4, 1}, {1, 1, 1});
  return sky;
}

// Order matters here: the layout comes before the pipeline layout and the pipelines, the atlas
// before the upload into it, and all fallbacks before the final rebuild of the groups.
Raymarcher create_raymarcher(const Gpu& gpu) {
  const Device& device = gpu.device;
  Raymarcher r;
  r.layout = create_raymarch_layout(device);
  r.pipeline_layout = device.create_pipeline_layout({"raymarch", {r.layout}});
  rebuild_raymarch_pipelines(r, gpu);
  r.env_map = create_env_map(gpu);
  r.env_empty = create_empty_env_map(gpu);
  r.globals = device.create_buffer(
      {"raymarch-globals", sizeof(RaymarchGlobals), BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  // Clamped so that linear samples at the edge of the volume do not blend with the opposite side;
  // the two tile samplers repeat instead, so that a terrain tile can cover more than one unit.
  r.volume_sampler = device.create_sampler(sampler_desc("raymarch-vol", AddressMode::ClampToEdge, vx_gpu::FilterMode::Linear));
  r.tile_sampler = device.create_sampler(sampler_desc("raymarch-terrain-tile", AddressMode::Repeat, vx_gpu::FilterMode::Linear));
  r.tile_nearest_sampler =
      device.create_sampler(sampler_desc("raymarch-terrain-tile-nearest", AddressMode::Repeat, vx_gpu::FilterMode::Nearest));

  // A one-voxel atlas stands in until volumes are loaded. Its voxel holds a very large distance
  // and white, so sampling it finds no surface nearby.
  std::tie(r.distance_atlas, r.color_atlas) = create_volume_atlas(gpu, {1, 1, 1});
  const float far = 1e9f;
  const std::uint32_t white = 0xFFFFFFFFu;
  upload_volume_to_atlas(gpu, r.distance_atlas, r.color_atlas,
                         BakedVolumeView{{1, 1, 1}, Vec3(0.5f), {&far, 1}, {&white, 1}}, {0, 0, 0});

  // The palette is a 256 x 256 x 32 upload that only terrain reads: it waits
  // for the first pass that draws terrain (`ensure_terrain_palette`).
  r.terrain_palette = terrain_palette_stand_in(gpu);
  r.skybox = create_skybox_texture(gpu, std::nullopt);
  // R32Float rather than a depth format, with COPY_DST so that the value 1.0 can be written from
  // the CPU below.
  r.prime_fallback = device.create_texture({"raymarch-prime-fallback", {1, 1, 1}, 1, 1, TextureDimension::D2,
                                            TextureFormat::R32Float,
                                            TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, {}});
  const float one = 1.0f;
  gpu.queue.write_texture({r.prime_fallback, 0, {}, TextureAspect::All}, detail::bytes_of(one), {0, 4, 1}, {1, 1, 1});
  r.prime_fallback_view = r.prime_fallback.create_view();
  r.gi_probes = create_gi_probe_texture(gpu);
  r.raymarch_group = create_raymarch_bind_group(device, r.layout, r.globals, r.distance_atlas, r.color_atlas,
                                                r.volume_sampler, r.terrain_palette, r.tile_sampler,
                                                r.tile_nearest_sampler, r.skybox, r.prime_fallback_view,
                                                r.gi_probes.texture);
  r.field_layout = create_sdf_field_layout(device);
  r.history_fallback = create_empty_scene_history(gpu);
  r.probe_fallback = empty_reflection_probes(gpu);
  rebuild_field_bind_groups(r, device);
  return r;
}

// ---- globals -------------------------------------------------------------------

void set_volume_turn(RaymarchGlobals& g, std::uint32_t slot, const vexmora_core::math::Quat& world_to_volume) {
  // A slot past the fixed arrays is ignored, which leaves the other slots' lanes untouched.
  if (slot >= kVolumeSlots) return;
  vexmora_core::math::Quat q = world_to_volume;
  const float length = glm::length(q);
  // A broken turn reads as none rather than spreading NaN through the field.
  if (!(length > 0.0f) || !std::isfinite(length)) q = vexmora_core::math::Quat{};
  else q /= length;
  // q and -q are the same rotation. Choosing the one with w >= 0 lets w be dropped, since it then
  // equals the positive square root of 1 - x² - y² - z².
  if (q.w < 0.0f) q = -q;
  // The turn travels in three spare w lanes. A quarter turn about z is (0, 0, 0.707, 0.707): the
  // first two lanes get 0, vol_dims gets 0.707, and w comes back as sqrt(1 - 0.5) = 0.707. Code
  // that rewrites these vectors must carry the w lanes over.
  g.vol_tight_c[slot].w = q.x;
  g.vol_tight_h[slot].w = q.y;
  g.vol_dims[slot].w = q.z;
}

// Inverse of set_volume_turn. The clamp to 0 under the root absorbs rounding that pushes the
// squared length slightly above 1, which would otherwise give NaN.
vexmora_core::math::Quat volume_turn(const RaymarchGlobals& g, std::uint32_t slot) {
  if (slot >= kVolumeSlots) return {};
  const Vec3 r(g.vol_tight_c[slot].w, g.vol_tight_h[slot].w, g.vol_dims[slot].w);
  // The shaders' own reconstruction of w.
  return vexmora_core::math::quat_xyzw(r.x, r.y, r.z, std::sqrt(std::max(1.0f - glm::dot(r, r), 0.0f)));
}

// Fills in, per slot, the atlas origin, the dimensions and a tight box around the content, then
// counts how far shaders must loop. It works in place and expects centre, half size, turn and
// atlas reference to be set already.
void complete_raymarch_globals(std::span<const AtlasEntry> entries, RaymarchGlobals& g) {
  int highest = -1;
  for (std::uint32_t i = 0; i < kVolumeSlots; ++i) {
    // The reference picks the entry: below 0.5 a slot uses the entry of its own index, and from 1
    // up it names entry ref - 1, so 3.0 means entry 2. Values from 0.5 up to 1 name nothing.
    const float ref = g.vol_atlas[i].w;
    std::uint64_t index = std::numeric_limits<std::uint64_t>::max();
    if (ref < 0.5f)
      index = i;
    else if (ref >= 1.0f && ref < 1e9f)  // (ref as integer) - 1; NaN and huge references name nothing
      index = static_cast<std::uint64_t>(ref) - 1;
    // The index starts at the largest integer, so a reference that names nothing fails this test
    // along with one past the end. The slot is then switched off through its centre's w.
    if (index >= entries.size()) {
      g.vol_center[i].w = 0.0f;
      continue;
    }
    const AtlasEntry& e = entries[index];
    // The reference is kept in w, so completing the same globals again would pick the same entry.
    g.vol_atlas[i] = Vec4(static_cast<float>(e.origin[0]), static_cast<float>(e.origin[1]),
                          static_cast<float>(e.origin[2]), ref);
    // (The w lane carries part of the slot's turn.)
    g.vol_dims[i] = Vec4(static_cast<float>(e.dims[0]), static_cast<float>(e.dims[1]), static_cast<float>(e.dims[2]),
                         g.vol_dims[i].w);
    const Vec3 half(g.vol_half[i]);
    Vec3 voxel;
    // World size of a voxel along each axis: a half size of 2 over 4 voxels gives 2 * 2 / 4 = 1.
    // The floor of 1 avoids dividing by zero for an empty entry.
    for (int a = 0; a < 3; ++a) voxel[a] = 2.0f * half[a] / static_cast<float>(std::max(e.dims[a], 1u));
    // Three zero lanes mean no rotation, because w is then 1. This has to be read from vol_dims
    // after its w was carried over above.
    const bool turned = g.vol_tight_c[i].w != 0.0f || g.vol_tight_h[i].w != 0.0f || g.vol_dims[i].w != 0.0f;
    if (!turned) {
      const Vec3 base = Vec3(g.vol_center[i]) - half;
      // Content bounds are in voxels from the volume's low corner. With centre 10, half size 2,
      // voxel 1 and content from 1 to 3, the base is 8 and the box runs from 9 to 11, stored as
      // centre 10 and half size 1.
      const Vec3 lo = base + e.content_min * voxel;
      const Vec3 hi = base + e.content_max * voxel;
      g.vol_tight_c[i] = Vec4((lo + hi) * 0.5f, g.vol_tight_c[i].w);
      g.vol_tight_h[i] = Vec4((hi - lo) * 0.5f, g.vol_tight_h[i].w);
    } else {
      // The rays' bounds stay world boxes: the one around the turned content box.
      const Vec3 lo = -half + e.content_min * voxel;
      // Here the box is relative to the volume's centre, since it must be rotated before the world
      // centre is added.
      const Vec3 hi = -half + e.content_max * voxel;
      // The stored turn goes from world to volume; the conjugate of a unit quaternion is its
      // inverse, giving volume to world.
      const glm::mat3 to_world = glm::mat3_cast(glm::conjugate(volume_turn(g, i)));
      glm::mat3 spread;
      // Multiplying half sizes by the absolute matrix gives the world box that encloses the turned
      // one: after a quarter turn about z, half sizes (1, 2, 3) become (2, 1, 3).
      for (int c = 0; c < 3; ++c) spread[c] = glm::abs(to_world[c]);
      g.vol_tight_c[i] = Vec4(Vec3(g.vol_center[i]) + to_world * ((lo + hi) * 0.5f), g.vol_tight_c[i].w);
      g.vol_tight_h[i] = Vec4(spread * ((hi - lo) * 0.5f), g.vol_tight_h[i].w);
    }
    // Slots may have gaps, so the highest live index counts and not the number of live slots.
    if (g.vol_center[i].w >= 0.5f) highest = static_cast<int>(i);
  }
  // A loop bound: live slots 0 and 3 give 4, and none at all gives 0 because highest starts at -1.
  g.params.w = static_cast<float>(highest + 1);
}

// Completes a copy, so the caller's globals stay as they were and can be edited for the next
// frame. The atlas entries should be current at this point, since origins and content boxes come
// from them.
void upload_raymarch_globals(const Raymarcher& r, const Gpu& gpu, const RaymarchGlobals& globals) {
  RaymarchGlobals copy = globals;
  complete_raymarch_globals(r.atlas_entries, copy);
  gpu.queue.write_buffer(r.globals, 0, detail::bytes_of(copy));
}

void copy_gi_probe_lanes(const GiProbeTexture& probes, const vexmora_core::math::DVec3& camera, RaymarchGlobals& g) {
  g.gi_meta = Vec4(probes.on, probes.show_bounce_only, probes.normal_bias, probes.min_spacing);
  g.gi_dims = probes.counts;
  // The centre is made relative to the camera in double precision and narrowed afterwards.
  // Narrowing first would lose small offsets when both lie far from the origin.
  g.gi_center = Vec4(Vec3(vexmora_core::math::DVec3(probes.center) - camera), 0.0f);
  g.gi_half = probes.half_extent;
}

}  // namespace vexmora_render
