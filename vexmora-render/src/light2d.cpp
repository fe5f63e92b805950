#include "vexmora_render/light2d.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>

#include "raster_util.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_render {
namespace shaders {
extern const std::string_view light2d_wgsl;
}

namespace {
namespace gx = vx_gpu;

constexpr std::uint32_t kLight2dFragment = gx::ShaderStages::FRAGMENT;
constexpr std::uint32_t kLight2dGbufferUsage = gx::TextureUsages::TEXTURE_BINDING | gx::TextureUsages::RENDER_ATTACHMENT;
PipelineOnUse light2d_on_use(const gx::Device& device, gx::RenderPipelineDescriptor desc) {
  return PipelineOnUse([device, desc = std::move(desc)] { return device.create_render_pipeline(desc); });
}

// Stream 0 the 32-byte mesh vertex, stream 1 the 112-byte fill instance.
std::vector<gx::VertexBufferLayout> light2d_fill_streams() {
  gx::VertexBufferLayout mesh{32,
                              gx::VertexStepMode::Vertex,
                              {{gx::VertexFormat::Float32x3, 0, 0},
                               {gx::VertexFormat::Float32x3, 12, 1},
                               {gx::VertexFormat::Float32x2, 24, 2}}};
  gx::VertexBufferLayout instance{sizeof(Light2dInstance), gx::VertexStepMode::Instance, {}};
  for (std::uint32_t i = 0; i < 7; ++i) instance.attributes.push_back({gx::VertexFormat::Float32x4, i * 16ull, 3 + i});
  return {mesh, instance};
}

// A full-screen pass over the view's tiles that writes one mask of them:
// which tiles a caster lies in ("light2d-casters"), whether one surface alone
// casts and which ("light2d-sole"), each tile's distance to the nearest
// caster tile, which lets the shadow walk leap the stretches of its path that
// lie near none ("light2d-reach"), and per tile which of its lights need a
// shadow walk ("light2d-walks").
gx::RenderPipelineDescriptor light2d_mask(const gx::ShaderModule& module, const gx::PipelineLayout& layout,
                                          const char* label, const char* entry, gx::TextureFormat format) {
  gx::RenderPipelineDescriptor desc;
  desc.label = label;
  desc.layout = layout;
  desc.vertex = gx::VertexState{module, "vs_full", {}, {}};
  desc.primitive.cull_mode = gx::CullMode::None;
  desc.fragment =
      gx::FragmentState{module, entry, {}, {gx::ColorTargetState{format, std::nullopt, gx::ColorWrites::ALL}}};
  return desc;
}

// The signed difference, added: the colour target holds floats, so a
// negative source darkens exactly as a reverse-subtract of its magnitude
// would. Each is drawn over its own tiles: the open one where no light
// walks, the walking one where some light does.
gx::RenderPipelineDescriptor light2d_resolve(const gx::ShaderModule& module, const gx::PipelineLayout& layout,
                                             gx::TextureFormat format, bool walking, bool squares_only) {
  gx::RenderPipelineDescriptor desc;
  desc.label = walking ? "light2d-resolve-walks" : "light2d-resolve";
  desc.layout = layout;
  desc.vertex = gx::VertexState{module, "vs_tiles", {{"with_walk", walking ? 1.0 : 0.0}}, {}};
  desc.primitive.cull_mode = gx::CullMode::None;
  desc.depth_stencil = gx::DepthStencilState{gx::TextureFormat::Depth32Float, false, gx::CompareFunction::LessEqual};
  // The destination's alpha is kept: a translucent sprite keeps the alpha its author set.
  const gx::BlendState blend{{gx::BlendFactor::One, gx::BlendFactor::One, gx::BlendOperation::Add},
                             {gx::BlendFactor::Zero, gx::BlendFactor::One, gx::BlendOperation::Add}};
  desc.fragment =
      gx::FragmentState{module,
                        "fs_resolve",
                        {{"with_walk", walking ? 1.0 : 0.0}, {"squares_only", squares_only ? 1.0 : 0.0}},
                        {gx::ColorTargetState{format, blend, gx::ColorWrites::COLOR}}};
  return desc;
}

// The lights the shader reads: count.x truncated, at most 16; negative and
// NaN count as none.
std::size_t light2d_light_count(const Lights& lights) {
  const float count = lights.count.x;
  return count >= 1.0f ? std::min<std::size_t>(static_cast<std::size_t>(std::min(count, 16.0f)), kLight2dMaxLights) : 0;
}

bool light2d_casts(const FlatSurfaceEntry& item) { return item.info.y > 0.5f; }

// Whether every light the shader reads falls off with an exponent of
// exactly 2 (a product, as the shader works it out for that exponent).
bool light2d_squares_only(const Lights& full) {
  const std::size_t n = light2d_light_count(full);
  for (std::size_t i = 0; i < n; ++i)
    if (!(std::max(full.falloff[i].y, 0.01f) == 2.0f)) return false;
  return true;
}

void ensure_light2d_gbuffer(Light2dPipelines& p, const Gpu& gpu, std::uint32_t width, std::uint32_t height) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> old;
  if (p.gbuffer) old = std::pair{p.gbuffer->width, p.gbuffer->height};
  const auto [w, h] = light2d_gbuffer_size(old, width, height);
  if (old && old->first == w && old->second == h) return;
  const gx::Device& d = gpu.device;
  auto texture = [&](const char* label, gx::TextureFormat format) {
    return d.create_texture({label, {w, h, 1}, 1, 1, gx::TextureDimension::D2, format, kLight2dGbufferUsage, {}});
  };
  Light2dGbuffer g;
  g.width = w;
  g.height = h;
  g.albedo = texture("light2d-albedo", gx::TextureFormat::Rgba16Float);
  g.surface = texture("light2d-surface", gx::TextureFormat::Rgba8Unorm);
  g.depth = texture("light2d-depth", gx::TextureFormat::Depth32Float);
  g.albedo_view = g.albedo.create_view();
  g.surface_view = g.surface.create_view();
  g.depth_view = g.depth.create_view();
  g.group = d.create_bind_group({"light2d-gbuffer",
                                 p.gbuffer_layout,
                                 {gx::BindGroupEntry::of(0, g.albedo_view), gx::BindGroupEntry::of(1, g.surface_view),
                                  gx::BindGroupEntry::of(2, g.depth_view)}});
  const gx::Extent3d tiles{(w + kLight2dMaskTile - 1) / kLight2dMaskTile, (h + kLight2dMaskTile - 1) / kLight2dMaskTile, 1};
  auto tile_texture = [&](const char* label, gx::TextureFormat format) {
    return d.create_texture({label, tiles, 1, 1, gx::TextureDimension::D2, format, kLight2dGbufferUsage, {}});
  };
  g.casters = tile_texture("light2d-casters", gx::TextureFormat::Rgba8Unorm);
  g.casters_view = g.casters.create_view();
  g.walks = d.create_texture({"light2d-walks",
                              tiles,
                              1,
                              1,
                              gx::TextureDimension::D2,
                              gx::TextureFormat::R32Float,
                              kLight2dGbufferUsage | gx::TextureUsages::COPY_SRC,
                              {}});
  g.walks_view = g.walks.create_view();
  g.reach = tile_texture("light2d-reach", gx::TextureFormat::R8Unorm);
  g.sole = d.create_texture({"light2d-sole", {1, 1, 1}, 1, 1, gx::TextureDimension::D2, gx::TextureFormat::Rgba8Unorm,
                             kLight2dGbufferUsage, {}});
  g.sole_view = g.sole.create_view();
  g.reach_view = g.reach.create_view();
  g.lights = d.create_texture({"light2d-tiles", tiles, 1, 1, gx::TextureDimension::D2, gx::TextureFormat::R32Float,
                               gx::TextureUsages::TEXTURE_BINDING | gx::TextureUsages::COPY_DST, {}});
  g.lights_view = g.lights.create_view();
  g.mask_group = d.create_bind_group(
      {"light2d-mask",
       p.mask_layout,
       {gx::BindGroupEntry::of(2, g.casters_view), gx::BindGroupEntry::of(3, g.lights_view)}});
  g.tiles_width = tiles.width;
  g.tiles_height = tiles.height;
  g.casters_group = d.create_bind_group(
      {"light2d-casters",
       p.casters_layout,
       {gx::BindGroupEntry::of(1, g.reach_view), gx::BindGroupEntry::of(3, g.lights_view),
        gx::BindGroupEntry::of(4, g.sole_view), gx::BindGroupEntry::of(5, g.walks_view)}});
  p.gbuffer = std::move(g);
}

void ensure_light2d_instances(Light2dPipelines& p, const Gpu& gpu, std::uint32_t count) {
  const std::uint32_t wanted = std::max(1u, count);
  if (p.instance_capacity >= wanted) return;
  const auto capacity = static_cast<std::uint32_t>(detail::next_power_of_two(wanted));
  p.instances = gpu.device.create_buffer({"light2d-instances", std::uint64_t{capacity} * sizeof(Light2dInstance),
                                          gx::BufferUsages::VERTEX | gx::BufferUsages::COPY_DST, false});
  p.instance_capacity = capacity;
}
}  // namespace

std::string_view light2d_shader_text() { return shaders::light2d_wgsl; }

Light2dPipelines create_light2d_pipelines(const Gpu& gpu, const gx::BindGroupLayout& surface_layout,
                                          gx::TextureFormat format) {
  const gx::Device& d = gpu.device;
  Light2dPipelines p;
  p.module = d.create_shader_module({"light2d", std::string(shaders::light2d_wgsl)});
  p.fill_layout = d.create_bind_group_layout(
      {"light2d-fill", {gx::BindGroupLayoutEntry::uniform(0, gx::ShaderStages::VERTEX | kLight2dFragment)}});
  p.lights_layout = d.create_bind_group_layout(
      {"light2d-lights",
       {gx::BindGroupLayoutEntry::uniform(0, gx::ShaderStages::VERTEX | kLight2dFragment)}});
  std::vector<gx::BindGroupLayoutEntry> gbuffer;
  for (std::uint32_t b = 0; b < 3; ++b)
    gbuffer.push_back(gx::BindGroupLayoutEntry::texture(b, kLight2dFragment, gx::TextureSampleType::UnfilterableFloat));
  p.gbuffer_layout = d.create_bind_group_layout({"light2d-gbuffer", gbuffer});
  p.casters_layout = d.create_bind_group_layout(
      {"light2d-casters",
       {gx::BindGroupLayoutEntry::texture(1, kLight2dFragment, gx::TextureSampleType::UnfilterableFloat),
        gx::BindGroupLayoutEntry::texture(3, gx::ShaderStages::VERTEX | kLight2dFragment,
                                          gx::TextureSampleType::UnfilterableFloat),
        gx::BindGroupLayoutEntry::texture(4, kLight2dFragment, gx::TextureSampleType::UnfilterableFloat),
        // The tiles' lights and walks are read by the resolves' vertices, which draw each tile once.
        gx::BindGroupLayoutEntry::texture(5, gx::ShaderStages::VERTEX | kLight2dFragment,
                                          gx::TextureSampleType::UnfilterableFloat)}});
  p.mask_layout = d.create_bind_group_layout(
      {"light2d-mask",
       {gx::BindGroupLayoutEntry::texture(2, kLight2dFragment, gx::TextureSampleType::UnfilterableFloat),
        gx::BindGroupLayoutEntry::texture(3, kLight2dFragment, gx::TextureSampleType::UnfilterableFloat)}});

  const gx::PipelineLayout fill_layout = d.create_pipeline_layout({"light2d-fill", {p.fill_layout, surface_layout}});
  const gx::PipelineLayout casters = d.create_pipeline_layout({"light2d-casters", {p.lights_layout, p.gbuffer_layout}});
  const gx::PipelineLayout reach =
      d.create_pipeline_layout({"light2d-reach", {p.lights_layout, p.gbuffer_layout, p.mask_layout}});
  const gx::PipelineLayout resolve =
      d.create_pipeline_layout({"light2d-resolve", {p.lights_layout, p.gbuffer_layout, p.casters_layout}});

  gx::RenderPipelineDescriptor fill;
  fill.label = "light2d-fill";
  fill.layout = fill_layout;
  fill.vertex = gx::VertexState{p.module, "vs_fill", {}, light2d_fill_streams()};
  fill.primitive.front_face = gx::FrontFace::Ccw;
  fill.primitive.cull_mode = gx::CullMode::None;
  // Less-or-equal, like the raster: where two surfaces lie level, the one
  // drawn later is the one the picture shows, and the G-buffer must agree.
  fill.depth_stencil = gx::DepthStencilState{gx::TextureFormat::Depth32Float, true, gx::CompareFunction::LessEqual};
  fill.fragment = gx::FragmentState{p.module,
                                    "fs_fill",
                                    {},
                                    {gx::ColorTargetState{gx::TextureFormat::Rgba16Float, std::nullopt, gx::ColorWrites::ALL},
                                     gx::ColorTargetState{gx::TextureFormat::Rgba8Unorm, std::nullopt, gx::ColorWrites::ALL}}};
  p.fill = light2d_on_use(d, std::move(fill));
  p.casters = light2d_on_use(
      d, light2d_mask(p.module, casters, "light2d-casters", "fs_caster_mask", gx::TextureFormat::Rgba8Unorm));
  p.reach =
      light2d_on_use(d, light2d_mask(p.module, reach, "light2d-reach", "fs_caster_reach", gx::TextureFormat::R8Unorm));
  p.sole =
      light2d_on_use(d, light2d_mask(p.module, reach, "light2d-sole", "fs_caster_sole", gx::TextureFormat::Rgba8Unorm));
  p.walks = light2d_on_use(d, light2d_mask(p.module, reach, "light2d-walks", "fs_walks", gx::TextureFormat::R32Float));
  for (int squares = 0; squares < 2; ++squares) {
    p.resolve[squares] = light2d_on_use(d, light2d_resolve(p.module, resolve, format, false, squares != 0));
    p.walk_resolve[squares] =
        light2d_on_use(d, light2d_resolve(p.module, resolve, format, true, squares != 0));
  }

  const std::uint32_t uniform = gx::BufferUsages::UNIFORM | gx::BufferUsages::COPY_DST;
  p.fill_buffer = d.create_buffer({"light2d-fill", sizeof(vexmora_core::math::Mat4), uniform, false});
  p.lights_buffer = d.create_buffer({"light2d-lights", sizeof(Lights), uniform, false});
  p.fill_group = d.create_bind_group({"light2d-fill", p.fill_layout, {gx::BindGroupEntry::of(0, p.fill_buffer)}});
  p.lights_group =
      d.create_bind_group({"light2d-lights", p.lights_layout, {gx::BindGroupEntry::of(0, p.lights_buffer)}});
  p.instances = d.create_buffer({"light2d-instances", std::uint64_t{kLight2dInitialInstances} * sizeof(Light2dInstance),
                                 gx::BufferUsages::VERTEX | gx::BufferUsages::COPY_DST, false});
  p.instance_capacity = kLight2dInitialInstances;
  return p;
}

bool light2d_pass_needed(const Lights& lights, std::size_t items) {
  if (items == 0) return false;
  const auto& a = lights.ambient;
  if (!(a.x == 1.0f && a.y == 1.0f && a.z == 1.0f)) return true;
  const std::size_t n = light2d_light_count(lights);
  std::uint32_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= lights.mask[i][0] | lights.mask[i][1];
  return any != 0;
}

Lights complete_light2d_lights(const Lights& lights, std::uint32_t width, std::uint32_t height,
                               const vexmora_core::math::Mat4& view_proj, std::span<const FlatSurfaceEntry> items) {
  Lights out = lights;
  out.viewport = vexmora_core::math::Vec4(static_cast<float>(std::max(1u, width)),
                                          static_cast<float>(std::max(1u, height)), 0.0f, 0.0f);
  out.view_proj = view_proj;
  // No caster in the view: the shadow march never runs.
  out.count.z = std::any_of(items.begin(), items.end(), light2d_casts) ? kLight2dShadowSteps : 0.0f;
  return out;
}

namespace {

// Batch keys to batch numbers: an open-addressed table, since a frame's
// sprites share a handful of meshes and textures and every one of them is
// looked up.
class BatchIndex {
 public:
  static constexpr std::uint32_t kNone = ~0u;
  BatchIndex() : slots_(64) {}

  // The batch of `key`, or kNone with the slot set to `fresh`.
  std::uint32_t find_or_add(std::uint64_t key, std::uint32_t fresh) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    for (std::size_t at = home(key);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[at];
      if (s.batch == kNone) {
        s = {key, fresh};
        ++count_;
        return kNone;
      }
      if (s.key == key) return s.batch;
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t batch = kNone;
  };
  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.batch == kNone) continue;
      std::size_t at = home(s.key);
      while (slots_[at].batch != kNone) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = s;
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// The instances of items taken in a given order, as a forward range: a
// vector inserts a sized range straight into its storage.
class OrderedInstances {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Light2dInstance;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Light2dInstance;

  OrderedInstances() = default;
  OrderedInstances(const FlatSurfaceEntry* items, const std::uint32_t* at, const std::uint32_t* end)
      : items_(items), at_(at), end_(end) {}

  Light2dInstance operator*() const {
    // Items of one batch lie apart, so the reads are fetched a few items ahead.
    constexpr std::ptrdiff_t kAhead = 16;
    if (end_ - at_ > kAhead) {
      const char* next = reinterpret_cast<const char*>(&items_[at_[kAhead]]);
      __builtin_prefetch(next);
      __builtin_prefetch(next + sizeof(FlatSurfaceEntry) - 1);
    }
    const FlatSurfaceEntry& item = items_[*at_];
    // Field by field as bytes: the maths types' own copies go a float at a time.
    Light2dInstance inst;
    std::memcpy(static_cast<void*>(&inst.model), &item.model, sizeof inst.model);
    std::memcpy(static_cast<void*>(&inst.tint), &item.tint, sizeof inst.tint);
    std::memcpy(static_cast<void*>(&inst.info), &item.info, sizeof inst.info);
    std::memcpy(static_cast<void*>(&inst.tile), &item.tile, sizeof inst.tile);
    return inst;
  }
  OrderedInstances& operator++() {
    ++at_;
    return *this;
  }
  OrderedInstances operator++(int) {
    OrderedInstances was = *this;
    ++at_;
    return was;
  }
  // The end compares equal to any iterator that has reached it.
  bool operator==(const OrderedInstances& o) const { return end_ - at_ == o.end_ - o.at_; }

 private:
  const FlatSurfaceEntry* items_ = nullptr;
  const std::uint32_t* at_ = nullptr;
  const std::uint32_t* end_ = nullptr;
};

}  // namespace

std::vector<Light2dBatch> batch_light2d_items(std::span<const FlatSurfaceEntry> items,
                                              std::vector<Light2dInstance>& instances) {
  std::vector<Light2dBatch> batches;
  const std::size_t n = items.size();
  if (n == 0) return batches;
  // Each item's batch, then its place; and the items in batch order.
  std::vector<std::uint32_t> scratch(2 * n);
  std::uint32_t* const batch_of = scratch.data();
  std::uint32_t* const order = batch_of + n;
  BatchIndex index;
  bool numbered = false;
  std::uint64_t last_key = 0;
  std::uint32_t last_batch = BatchIndex::kNone;
  for (std::size_t i = 0; i < n; ++i) {
    const FlatSurfaceEntry& item = items[i];
    const std::uint64_t key = (std::uint64_t{item.mesh} << 33) | (std::uint64_t{item.texture.has_value()} << 32) |
                              item.texture.value_or(0);
    if (key != last_key || last_batch == BatchIndex::kNone) {
      const auto fresh = static_cast<std::uint32_t>(batches.size());
      last_batch = index.find_or_add(key, fresh);
      if (last_batch == BatchIndex::kNone) {
        batches.push_back({item.texture, item.mesh, 0, 0});
        last_batch = fresh;
      }
      last_key = key;
    }
    ++batches[last_batch].instance_count;
    batch_of[i] = last_batch;
    numbered |= item.info.w >= 1.0f;
  }
  const auto base = static_cast<std::uint32_t>(instances.size());
  std::uint32_t first = base;
  std::vector<std::uint32_t> cursor(batches.size());
  for (std::size_t b = 0; b < batches.size(); ++b) {
    batches[b].first_instance = first;
    cursor[b] = first - base;
    first += batches[b].instance_count;
  }
  // The items in batch order, so that each instance is written once, in
  // order, rather than made and then overwritten. Each item's place is
  // found first and the places filled after: split so, the two loops take
  // less than half the time of one loop doing both.
  std::uint32_t* const place = batch_of;
  for (std::size_t i = 0; i < n; ++i) place[i] = cursor[batch_of[i]]++;
  for (std::size_t i = 0; i < n; ++i) order[place[i]] = static_cast<std::uint32_t>(i);
  instances.reserve(first);
  // Appended in one insert of the ordered range: a push_back per item
  // checked the capacity each time, and its growth path kept a copy of
  // every instance on the stack.
  instances.insert(instances.end(), OrderedInstances{items.data(), order, order + n}, OrderedInstances{});
  // Surface numbers follow the drawing order, so that of two level surfaces
  // the shadow march knows which lies on top: the one drawn later.
  if (!numbered) return batches;
  std::unordered_map<std::uint32_t, std::uint32_t> numbers;
  for (std::uint32_t i = base; i < first; ++i) {
    float& w = instances[i].info.w;
    if (!(w >= 1.0f)) continue;
    const auto [it, fresh] = numbers.try_emplace(static_cast<std::uint32_t>(w + 0.5f), 0u);
    if (fresh) it->second = std::min<std::uint32_t>(static_cast<std::uint32_t>(numbers.size()), 65535u);
    w = static_cast<float>(it->second);
  }
  return batches;
}

Light2dRect light2d_light_rect(const Lights& full, std::uint32_t i, std::uint32_t width, std::uint32_t height) {
  const Light2dRect whole{0, 0, width, height};
  if (i >= light2d_light_count(full) || (full.mask[i][0] | full.mask[i][1]) == 0) return {};
  const vexmora_core::math::Vec4 pos = full.pos[i];
  const float range = std::max(pos.w, 1e-4f);
  if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z) || !std::isfinite(range)) return whole;
  // The cube around the light's range, projected: when it lies wholly in
  // front of the camera, its corners' pixels bound every pixel whose
  // surface lies inside the range.
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (int corner = 0; corner < 8; ++corner) {
    const vexmora_core::math::Vec4 p(pos.x + ((corner & 1) ? range : -range), pos.y + ((corner & 2) ? range : -range),
                                     pos.z + ((corner & 4) ? range : -range), 1.0f);
    const vexmora_core::math::Vec4 c = full.view_proj * p;
    if (!(c.w > 0.0f) || !std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.w)) return whole;
    const float px = (c.x / c.w * 0.5f + 0.5f) * float(width), py = (0.5f - c.y / c.w * 0.5f) * float(height);
    x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
  }
  // Two pixels to spare for the rounding between a pixel and the world
  // position it shows.
  constexpr double kMargin = 2.0;
  const auto clamp_to = [](double v, std::uint32_t side) { return std::clamp(v, 0.0, double(side)); };
  const double left = clamp_to(std::floor(double(x0)) - kMargin, width),
               right = clamp_to(std::ceil(double(x1)) + kMargin, width);
  const double top = clamp_to(std::floor(double(y0)) - kMargin, height),
               bottom = clamp_to(std::ceil(double(y1)) + kMargin, height);
  if (!(right > left) || !(bottom > top)) return {};
  return {std::uint32_t(left), std::uint32_t(top), std::uint32_t(right - left), std::uint32_t(bottom - top)};
}

namespace {

// The box, in camera-relative world space, that holds every surface a tile
// of the view can show: the tile's corners unprojected at the nearest and
// the farthest depth (the ray through any of its pixels runs between them).
// None when a corner cannot be unprojected (not finite, or behind the eye).
struct TileBox {
  bool known = false;
  double lo[3]{}, hi[3]{};
};

std::vector<TileBox> light2d_tile_boxes(const Lights& full, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t tiles_width, std::uint32_t tiles_height) {
  const std::uint32_t cols = tiles_width + 1, rows = tiles_height + 1;
  struct Corner {
    bool known;
    double p[2][3];
  };
  std::vector<Corner> corners(std::size_t{cols} * rows);
  const vexmora_core::math::Mat4& m = full.inv_view_proj;
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < cols; ++x) {
      Corner& c = corners[std::size_t{y} * cols + x];
      c.known = true;
      const double nx = double(x * kLight2dMaskTile) / double(width) * 2.0 - 1.0;
      const double ny = 1.0 - double(y * kLight2dMaskTile) / double(height) * 2.0;
      for (int d = 0; d < 2; ++d) {
        double v[4];
        for (int r = 0; r < 4; ++r)
          v[r] = double(m[0][r]) * nx + double(m[1][r]) * ny + double(m[2][r]) * double(d) + double(m[3][r]);
        if (!(v[3] > 0.0) || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) ||
            !std::isfinite(v[3])) {
          c.known = false;
          break;
        }
        for (int r = 0; r < 3; ++r) c.p[d][r] = v[r] / v[3];
      }
    }
  std::vector<TileBox> boxes(std::size_t{tiles_width} * tiles_height);
  for (std::uint32_t y = 0; y < tiles_height; ++y)
    for (std::uint32_t x = 0; x < tiles_width; ++x) {
      TileBox& b = boxes[std::size_t{y} * tiles_width + x];
      b.known = true;
      for (int r = 0; r < 3; ++r) b.lo[r] = INFINITY, b.hi[r] = -INFINITY;
      for (std::uint32_t k = 0; k < 4 && b.known; ++k) {
        const Corner& c = corners[std::size_t{y + (k >> 1)} * cols + x + (k & 1)];
        if (!c.known) b.known = false;
        for (int d = 0; d < 2 && b.known; ++d)
          for (int r = 0; r < 3; ++r) b.lo[r] = std::min(b.lo[r], c.p[d][r]), b.hi[r] = std::max(b.hi[r], c.p[d][r]);
      }
    }
  return boxes;
}

// Whether no surface in `box` lies within light i's range: every pixel of
// the tile then gets a falloff of exactly zero from it, lit by it or not
// and walked to it or not. The margin dwarfs the rounding of the shader's
// world positions and distances in floats.
bool light2d_out_of_reach(const Lights& full, std::uint32_t i, const TileBox& box) {
  if (!box.known) return false;
  const vexmora_core::math::Vec4 pos = full.pos[i];
  const double p[3] = {pos.x, pos.y, pos.z};
  const double range = std::max(pos.w, 1e-4f);
  double gap2 = 0.0, size = range;
  for (int r = 0; r < 3; ++r) {
    const double g = std::max({box.lo[r] - p[r], 0.0, p[r] - box.hi[r]});
    gap2 += g * g;
    size = std::max({size, std::abs(p[r]), std::abs(box.lo[r]), std::abs(box.hi[r])});
  }
  const double margin = 1e-3 * size + 1e-3;
  return gap2 > (range + margin) * (range + margin);
}

}  // namespace

std::vector<float> light2d_tile_lights(const Lights& full, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t tiles_width, std::uint32_t tiles_height) {
  std::vector<std::uint32_t> bits(std::size_t{tiles_width} * tiles_height, 0u);
  std::vector<TileBox> boxes;
  for (std::uint32_t i = 0; i < kLight2dMaxLights; ++i) {
    const Light2dRect r = light2d_light_rect(full, i, width, height);
    if (r.width == 0 || r.height == 0) continue;
    if (boxes.empty()) boxes = light2d_tile_boxes(full, width, height, tiles_width, tiles_height);
    const std::uint32_t x1 = std::min((r.x + r.width - 1) / kLight2dMaskTile, tiles_width - 1);
    const std::uint32_t y1 = std::min((r.y + r.height - 1) / kLight2dMaskTile, tiles_height - 1);
    // The rectangle bounds the light's cube; a tile in its corners may lie
    // wholly outside the range itself.
    for (std::uint32_t y = r.y / kLight2dMaskTile; y <= y1; ++y)
      for (std::uint32_t x = r.x / kLight2dMaskTile; x <= x1; ++x) {
        const std::size_t t = std::size_t{y} * tiles_width + x;
        if (!light2d_out_of_reach(full, i, boxes[t])) bits[t] |= 1u << i;
      }
  }
  // Sixteen bits: a float holds them exactly.
  return std::vector<float>(bits.begin(), bits.end());
}

std::pair<std::uint32_t, std::uint32_t> light2d_gbuffer_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> old,
                                                             std::uint32_t width, std::uint32_t height) {
  if (!old) return {width, height};
  return {std::max(old->first, width), std::max(old->second, height)};
}

void draw_light2d_pass(Raster& raster, const Gpu& gpu, const gx::TextureView& color, const gx::TextureView& depth,
                       std::uint32_t width, std::uint32_t height, const vexmora_core::math::Mat4& view_proj,
                       const Lights& lights, std::span<const FlatSurfaceEntry> items) {
  Light2dPipelines& p = raster.light2d;
  if (!p.fill || !light2d_pass_needed(lights, items.size())) return;
  const Lights full = complete_light2d_lights(lights, width, height, view_proj, items);
  std::vector<Light2dInstance> instances;
  instances.reserve(items.size());
  const std::vector<Light2dBatch> batches = batch_light2d_items(items, instances);
  const std::uint32_t vw = std::max(1u, width), vh = std::max(1u, height);
  ensure_light2d_gbuffer(p, gpu, vw, vh);

  std::vector<float> tiles =
      light2d_tile_lights(full, vw, vh, p.gbuffer->tiles_width, p.gbuffer->tiles_height);
  // Lights that stay put leave the tiles as they were: nothing to upload.
  if (tiles != p.gbuffer->tiles_uploaded) {
    gpu.queue.write_texture(
        {p.gbuffer->lights, 0, {}, gx::TextureAspect::All}, detail::bytes_of(std::span<const float>(tiles)),
        {0, p.gbuffer->tiles_width * std::uint32_t{sizeof(float)}, p.gbuffer->tiles_height},
        {p.gbuffer->tiles_width, p.gbuffer->tiles_height, 1});
    p.gbuffer->tiles_uploaded = std::move(tiles);
  }
  gpu.queue.write_buffer(p.fill_buffer, 0, detail::bytes_of(view_proj));
  gpu.queue.write_buffer(p.lights_buffer, 0, detail::bytes_of(full));
  ensure_light2d_instances(p, gpu, static_cast<std::uint32_t>(instances.size()));
  if (!instances.empty())
    gpu.queue.write_buffer(p.instances, 0, detail::bytes_of(std::span<const Light2dInstance>(instances)));

  gx::CommandEncoder encoder = gpu.device.create_command_encoder("light2d");
  {
    gx::RenderPassDescriptor desc;
    desc.label = "light2d-fill";
    const gx::Operations clear{gx::LoadOp::Clear, gx::StoreOp::Store};
    desc.color_attachments.push_back(
        gx::RenderPassColorAttachment{p.gbuffer->albedo_view, clear, gx::Color{0.0, 0.0, 0.0, 0.0}});
    desc.color_attachments.push_back(
        gx::RenderPassColorAttachment{p.gbuffer->surface_view, clear, gx::Color{0.0, 0.0, 0.0, 0.0}});
    desc.depth_stencil_attachment = gx::RenderPassDepthStencilAttachment{p.gbuffer->depth_view, clear, 1.0f};
    gx::RenderPass pass = encoder.begin_render_pass(desc);
    pass.set_viewport(0.0f, 0.0f, static_cast<float>(vw), static_cast<float>(vh), 0.0f, 1.0f);
    pass.set_pipeline(p.fill);
    pass.set_bind_group(0, p.fill_group);
    pass.set_vertex_buffer(1, p.instances);
    for (const Light2dBatch& b : batches) {
      if (b.mesh >= raster.meshes.size()) continue;
      const MeshEntry& mesh = raster.meshes[b.mesh];
      if (mesh.index_count == 0 || !mesh.vertex_buffer || !mesh.index_buffer) continue;
      // A texture id outside the table falls back to the mesh's own binding.
      const bool textured = b.texture && *b.texture < raster.textures.size();
      pass.set_bind_group(1, textured ? raster.textures[*b.texture].binding : mesh.binding);
      pass.set_vertex_buffer(0, mesh.vertex_buffer);
      pass.set_index_buffer(mesh.index_buffer, gx::IndexFormat::Uint32);
      pass.draw_indexed(mesh.index_count, b.instance_count, 0, 0, b.first_instance);
    }
    pass.end();
  }
  // Only a frame whose shadow walks run needs the caster mask.
  const bool walks = full.count.z >= 1.0f;
  // The walk's inputs: each a full-screen pass over the G-buffer into one
  // small target, the later ones also reading the caster mask.
  const auto walk_input = [&](const char* label, const gx::TextureView& view, auto& pipeline,
                              bool reads_mask) {
    gx::RenderPassDescriptor desc;
    desc.label = label;
    desc.color_attachments.push_back(
        gx::RenderPassColorAttachment{view, {gx::LoadOp::Clear, gx::StoreOp::Store}, gx::Color{0.0, 0.0, 0.0, 0.0}});
    gx::RenderPass pass = encoder.begin_render_pass(desc);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, p.lights_group);
    pass.set_bind_group(1, p.gbuffer->group);
    if (reads_mask) pass.set_bind_group(2, p.gbuffer->mask_group);
    pass.draw(3, 1);
    pass.end();
  };
  if (walks) {
    walk_input("light2d-casters", p.gbuffer->casters_view, p.casters, false);
    walk_input("light2d-reach", p.gbuffer->reach_view, p.reach, true);
    walk_input("light2d-sole", p.gbuffer->sole_view, p.sole, true);
    walk_input("light2d-walks", p.gbuffer->walks_view, p.walks, true);
  } else {
    // No walk anywhere: the open resolve lights every tile.
    gx::RenderPassDescriptor desc;
    desc.label = "light2d-walks";
    desc.color_attachments.push_back(gx::RenderPassColorAttachment{
        p.gbuffer->walks_view, {gx::LoadOp::Clear, gx::StoreOp::Store}, gx::Color{0.0, 0.0, 0.0, 0.0}});
    encoder.begin_render_pass(desc).end();
  }
  const int squares = light2d_squares_only(full) ? 1 : 0;
  {
    gx::RenderPassDescriptor desc;
    desc.label = "light2d-resolve";
    const gx::Operations keep{gx::LoadOp::Load, gx::StoreOp::Store};
    desc.color_attachments.push_back(gx::RenderPassColorAttachment{color, keep, gx::Color{}});
    desc.depth_stencil_attachment = gx::RenderPassDepthStencilAttachment{depth, keep, 1.0f};
    gx::RenderPass pass = encoder.begin_render_pass(desc);
    pass.set_bind_group(0, p.lights_group);
    pass.set_bind_group(1, p.gbuffer->group);
    pass.set_bind_group(2, p.gbuffer->casters_group);
    const std::uint32_t corners = 6 * p.gbuffer->tiles_width * p.gbuffer->tiles_height;
    pass.set_pipeline(p.resolve[squares]);
    pass.draw(corners, 1);
    if (walks) {
      pass.set_pipeline(p.walk_resolve[squares]);
      pass.draw(corners, 1);
    }
    pass.end();
  }
  gpu.queue.submit(encoder.finish());
}

}  // namespace vexmora_render
