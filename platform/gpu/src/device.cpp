// The front end of the GPU layer: object creation, validation and command
// recording. Back ends see only commands that passed validation.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "impl.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

namespace detail {

void DeviceShared::error(std::string text, ErrorType type) {
  GpuError e{type, std::move(text)};
  if (error_handler) {
    error_handler(e);
  } else {
    std::string line = "vx_gpu: uncaptured error: " + e.description + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

DeviceShared::~DeviceShared() {
  // Mapping callbacks that never ran are aborted; none may outlive the device.
  auto pending = std::move(pending_maps);
  for (auto& p : pending)
    if (p.callback) p.callback(MapStatus::Aborted);
}

BufferImpl::~BufferImpl() {
  if (!destroyed && valid) dev->backend->destroy_buffer(*this);
}
TextureImpl::~TextureImpl() {
  if (!destroyed && valid) dev->backend->destroy_texture(*this);
}
TextureViewImpl::~TextureViewImpl() {
  if (valid && texture) texture->dev->backend->destroy_view(*this);
}
SamplerImpl::~SamplerImpl() { dev->backend->destroy_sampler(*this); }
RenderPipelineImpl::~RenderPipelineImpl() {
  if (valid) dev->backend->destroy_pipeline(*this);
}
QuerySetImpl::~QuerySetImpl() {
  if (valid) dev->backend->destroy_query_set(*this);
}

const BindGroupLayoutEntry* BindGroupLayoutImpl::find(uint32_t binding) const {
  for (const auto& e : entries)
    if (e.binding == binding) return &e;
  return nullptr;
}
const BindGroupEntry* BindGroupImpl::find(uint32_t binding) const {
  for (const auto& e : entries)
    if (e.binding == binding) return &e;
  return nullptr;
}

void EncoderImpl::fail(std::string text) {
  if (valid) dev->error(std::move(text));
  valid = false;
}

void PassImpl::fail(std::string text) {
  if (valid) encoder->dev->error(std::move(text));
  valid = false;
}

}  // namespace detail

namespace {

std::string named(const char* kind, const std::string& label) {
  return label.empty() ? std::string(kind) + " (no label)" : std::string(kind) + " \"" + label + "\"";
}

std::string range_text(uint64_t a, uint64_t b) { return std::to_string(a) + ".." + std::to_string(b); }

Extent3d mip_extent(const TextureDescriptor& d, uint32_t level) {
  Extent3d e;
  e.width = std::max(1u, d.size.width >> level);
  e.height = d.dimension == TextureDimension::D1 ? 1 : std::max(1u, d.size.height >> level);
  e.depth_or_array_layers = d.dimension == TextureDimension::D3 ? std::max(1u, d.size.depth_or_array_layers >> level)
                                                                 : d.size.depth_or_array_layers;
  return e;
}

bool usable(const std::shared_ptr<BufferImpl>& b, std::string& why) {
  if (!b) return why = "a buffer handle is empty", false;
  if (!b->valid) return why = named("buffer", b->desc.label) + " is invalid", false;
  if (b->destroyed) return why = named("buffer", b->desc.label) + " was destroyed", false;
  if (b->map_state != MapState::Unmapped)
    return why = named("buffer", b->desc.label) + " is mapped or has a mapping pending", false;
  return true;
}

bool usable(const std::shared_ptr<TextureImpl>& t, std::string& why) {
  if (!t) return why = "a texture handle is empty", false;
  if (!t->valid) return why = named("texture", t->desc.label) + " is invalid", false;
  if (t->destroyed) return why = named("texture", t->desc.label) + " was destroyed", false;
  return true;
}

bool copy_compatible(TextureFormat a, TextureFormat b) { return linear_twin(a) == linear_twin(b); }

/// Checks a texel copy between a texture region and linear memory; on success
/// fills the resolved layout and returns the bytes the linear side needs.
bool check_texel_copy(const char* what, const TexelCopyTextureInfo& tex, const TexelCopyBufferLayout& layout,
                      Extent3d size, bool pitch_256, uint64_t linear_size, std::string& why) {
  if (!usable(tex.texture.impl, why)) return false;
  const TextureDescriptor& d = tex.texture.impl->desc;
  std::string tname = named("texture", d.label);
  if (tex.mip_level >= d.mip_level_count)
    return why = std::string(what) + ": mip level " + std::to_string(tex.mip_level) + " of " + tname +
                 " does not exist (it has " + std::to_string(d.mip_level_count) + ")",
           false;
  Extent3d m = mip_extent(d, tex.mip_level);
  if (uint64_t(tex.origin.x) + size.width > m.width || uint64_t(tex.origin.y) + size.height > m.height ||
      uint64_t(tex.origin.z) + size.depth_or_array_layers > m.depth_or_array_layers)
    return why = std::string(what) + ": the box at (" + std::to_string(tex.origin.x) + ", " +
                 std::to_string(tex.origin.y) + ", " + std::to_string(tex.origin.z) + ") of size " +
                 std::to_string(size.width) + " x " + std::to_string(size.height) + " x " +
                 std::to_string(size.depth_or_array_layers) + " is outside mip " + std::to_string(tex.mip_level) +
                 " of " + tname + " (" + std::to_string(m.width) + " x " + std::to_string(m.height) + " x " +
                 std::to_string(m.depth_or_array_layers) + ")",
           false;
  if (is_depth_format(d.format) &&
      (tex.origin.x != 0 || tex.origin.y != 0 || size.width != m.width || size.height != m.height))
    return why = std::string(what) + ": a depth texture is copied whole, not in part", false;
  uint32_t bpp = bytes_per_texel(d.format);
  uint64_t row = uint64_t(size.width) * bpp;
  if (pitch_256 && layout.bytes_per_row && *layout.bytes_per_row % COPY_BYTES_PER_ROW_ALIGNMENT != 0)
    return why = std::string(what) + ": bytes per row " + std::to_string(*layout.bytes_per_row) +
                 " is not a multiple of 256",
           false;
  if (!layout.bytes_per_row && (size.height > 1 || size.depth_or_array_layers > 1))
    return why = std::string(what) + ": bytes per row is needed for more than one row", false;
  if (layout.bytes_per_row && *layout.bytes_per_row < row)
    return why = std::string(what) + ": bytes per row " + std::to_string(*layout.bytes_per_row) +
                 " is less than a row of " + std::to_string(row) + " bytes",
           false;
  uint32_t rows = layout.rows_per_image.value_or(size.height);
  if (rows < size.height)
    return why = std::string(what) + ": rows per image " + std::to_string(rows) + " is less than the height " +
                 std::to_string(size.height),
           false;
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return true;
  // 128-bit arithmetic: huge pitches and image heights must not wrap around
  // into a range that looks small enough.
  using wide = unsigned __int128;
  wide pitch = layout.bytes_per_row.value_or(uint32_t(row));
  wide wide_needed = wide(layout.offset) + pitch * rows * (size.depth_or_array_layers - 1) + pitch * (size.height - 1) + row;
  uint64_t needed = wide_needed > UINT64_MAX ? UINT64_MAX : uint64_t(wide_needed);
  if (wide_needed > linear_size)
    return why = std::string(what) + ": the copy needs bytes " + range_text(layout.offset, needed) +
                 " but the data holds " + std::to_string(linear_size),
           false;
  return true;
}

bool same_layout(const BindGroupLayoutImpl& a, const BindGroupLayoutImpl& b) {
  if (&a == &b) return true;
  if (a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const auto &x = a.entries[i], &y = b.entries[i];
    if (x.binding != y.binding || x.visibility != y.visibility || x.kind != y.kind) return false;
    if (x.kind == BindingKind::Buffer && x.buffer_type != y.buffer_type) return false;
    if (x.kind == BindingKind::Texture && (x.sample_type != y.sample_type || x.view_dimension != y.view_dimension))
      return false;
    if (x.kind == BindingKind::Sampler && x.sampler_type != y.sampler_type) return false;
  }
  return true;
}

}  // namespace

// ---- buffers -----------------------------------------------------------------

uint64_t Buffer::size() const { return impl ? impl->desc.size : 0; }
uint32_t Buffer::usage() const { return impl ? impl->desc.usage : 0; }

void Buffer::map_async(MapMode mode, uint64_t offset, uint64_t size, std::function<void(MapStatus)> callback) const {
  if (!impl) return;
  DeviceShared& dev = *impl->dev;
  auto reject = [&](std::string why) {
    dev.error("map_async: " + why);
    dev.pending_maps.push_back({{}, 0, std::move(callback), MapStatus::ValidationError});
  };
  std::string why;
  if (!usable(impl, why)) return reject(why);
  uint32_t need = mode == MapMode::Read ? BufferUsages::MAP_READ : BufferUsages::MAP_WRITE;
  if (!(impl->desc.usage & need))
    return reject(named("buffer", impl->desc.label) + " lacks the usage " +
                  (mode == MapMode::Read ? "MAP_READ" : "MAP_WRITE"));
  if (offset % 8 != 0 || size % 4 != 0) return reject("the offset must be a multiple of 8 and the size of 4");
  if (offset > impl->desc.size || size > impl->desc.size - offset)
    return reject("the range " + range_text(offset, offset + size) + " is outside " +
                  named("buffer", impl->desc.label) + " of " + std::to_string(impl->desc.size) + " bytes");
  impl->map_state = MapState::Pending;
  impl->map_mode = mode;
  impl->map_offset = offset;
  impl->map_size = size;
  dev.pending_maps.push_back({impl, dev.backend->insert_fence(), std::move(callback), std::nullopt});
}

std::span<const uint8_t> Buffer::get_mapped_range(uint64_t offset, std::optional<uint64_t> size) const {
  auto s = get_mapped_range_mut(offset, size);
  return {s.data(), s.size()};
}

std::span<uint8_t> Buffer::get_mapped_range_mut(uint64_t offset, std::optional<uint64_t> size) const {
  if (!impl || impl->map_state != MapState::Mapped) return {};
  uint64_t end = size ? offset + *size : impl->map_offset + impl->map_size;
  if (offset < impl->map_offset || end < offset || end > impl->map_offset + impl->map_size) {
    impl->dev->error("get_mapped_range: the range " + range_text(offset, end) + " is not inside the mapped range " +
                     range_text(impl->map_offset, impl->map_offset + impl->map_size));
    return {};
  }
  return {impl->mapped.data() + (offset - impl->map_offset), size_t(end - offset)};
}

void Buffer::unmap() const {
  if (!impl) return;
  if (impl->map_state == MapState::Pending) {
    // Aborting a pending mapping: its callback still runs inside a poll.
    impl->map_state = MapState::Unmapped;
    for (auto& p : impl->dev->pending_maps)
      if (!p.settled && p.buffer.lock() == impl) p.settled = MapStatus::Aborted;
    return;
  }
  if (impl->map_state != MapState::Mapped) return;
  if (impl->map_mode == MapMode::Write && !impl->destroyed)
    impl->dev->backend->write_buffer(*impl, impl->map_offset, impl->mapped.data(), impl->mapped.size());
  impl->mapped.clear();
  impl->mapped.shrink_to_fit();
  impl->map_state = MapState::Unmapped;
}

void Buffer::destroy() const {
  if (!impl || impl->destroyed) return;
  if (impl->map_state != MapState::Unmapped) unmap();
  if (impl->valid) impl->dev->backend->destroy_buffer(*impl);
  impl->destroyed = true;
}

Buffer Device::create_buffer(const BufferDescriptor& desc) const {
  auto b = std::make_shared<BufferImpl>();
  b->dev = dev;
  b->desc = desc;
  std::string why;
  if (desc.size > dev->limits.max_buffer_size)
    why = named("buffer", desc.label) + ": size " + std::to_string(desc.size) + " exceeds the limit of " +
          std::to_string(dev->limits.max_buffer_size) + " bytes";
  else if ((desc.usage & BufferUsages::MAP_READ) && (desc.usage & BufferUsages::MAP_WRITE))
    why = named("buffer", desc.label) + ": MAP_READ and MAP_WRITE cannot be combined";
  else if ((desc.usage & BufferUsages::MAP_READ) && (desc.usage & ~(BufferUsages::MAP_READ | BufferUsages::COPY_DST)))
    why = named("buffer", desc.label) + ": MAP_READ combines only with COPY_DST";
  else if ((desc.usage & BufferUsages::MAP_WRITE) && (desc.usage & ~(BufferUsages::MAP_WRITE | BufferUsages::COPY_SRC)))
    why = named("buffer", desc.label) + ": MAP_WRITE combines only with COPY_SRC";
  else if (desc.mapped_at_creation && desc.size % 4 != 0)
    why = named("buffer", desc.label) + ": a buffer mapped at creation needs a size that is a multiple of 4";
  if (!why.empty()) {
    b->valid = false;
    dev->error("create_buffer: " + why);
    return Buffer{b};
  }
  dev->backend->create_buffer(*b);
  if (desc.mapped_at_creation) {
    b->map_state = MapState::Mapped;
    b->map_mode = MapMode::Write;
    b->map_offset = 0;
    b->map_size = desc.size;
    b->mapped.assign(desc.size, 0);
  }
  return Buffer{b};
}

// ---- textures ----------------------------------------------------------------

Extent3d Texture::size() const { return impl ? impl->desc.size : Extent3d{}; }
uint32_t Texture::mip_level_count() const { return impl ? impl->desc.mip_level_count : 0; }
TextureFormat Texture::format() const { return impl ? impl->desc.format : TextureFormat::Rgba8Unorm; }
TextureDimension Texture::dimension() const { return impl ? impl->desc.dimension : TextureDimension::D2; }
uint32_t Texture::usage() const { return impl ? impl->desc.usage : 0; }
TextureFormat TextureView::format() const { return impl ? impl->format : TextureFormat::Rgba8Unorm; }

void Texture::destroy() const {
  if (!impl || impl->destroyed) return;
  if (impl->valid) impl->dev->backend->destroy_texture(*impl);
  impl->destroyed = true;
}

Texture Device::create_texture(const TextureDescriptor& desc) const {
  auto t = std::make_shared<TextureImpl>();
  t->dev = dev;
  t->desc = desc;
  const Limits& L = dev->limits;
  std::string why;
  const Extent3d& s = desc.size;
  uint32_t max_dim = std::max({s.width, desc.dimension == TextureDimension::D3 ? std::max(s.height, s.depth_or_array_layers) : s.height});
  uint32_t max_mips = 1;
  while ((max_dim >> max_mips) > 0) ++max_mips;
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

TextureView Texture::create_view(const TextureViewDescriptor& desc) const {
  auto v = std::make_shared<TextureViewImpl>();
  v->texture = impl;
  if (!impl) {
    v->valid = false;
    return TextureView{v};
  }
  const TextureDescriptor& td = impl->desc;
  v->format = desc.format.value_or(td.format);
  v->aspect = desc.aspect;
  uint32_t layers = td.dimension == TextureDimension::D3 ? 1 : td.size.depth_or_array_layers;
  v->dimension = desc.dimension.value_or(td.dimension == TextureDimension::D3 ? TextureViewDimension::D3
                                         : layers > 1                         ? TextureViewDimension::D2Array
                                                                              : TextureViewDimension::D2);
  v->base_mip = desc.base_mip_level;
  v->mip_count = desc.mip_level_count.value_or(td.mip_level_count > desc.base_mip_level ? td.mip_level_count - desc.base_mip_level : 0);
  v->base_layer = desc.base_array_layer;
  v->layer_count = desc.array_layer_count.value_or(
      v->dimension == TextureViewDimension::D2Array ? (layers > desc.base_array_layer ? layers - desc.base_array_layer : 0) : 1);
  std::string why;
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
  impl->dev->backend->create_view(*v);
  return TextureView{v};
}

Sampler Device::create_sampler(const SamplerDescriptor& desc) const {
  auto s = std::make_shared<SamplerImpl>();
  s->dev = dev;
  s->desc = desc;
  if (desc.lod_min_clamp < 0 || desc.lod_max_clamp < desc.lod_min_clamp) {
    dev->error("create_sampler: " + named("sampler", desc.label) + " has a LOD clamp range that is empty or negative");
    s->desc.lod_min_clamp = 0, s->desc.lod_max_clamp = 32;
  }
  dev->backend->create_sampler(*s);
  return Sampler{s};
}

// ---- binding -----------------------------------------------------------------

const std::vector<BindGroupLayoutEntry>& BindGroupLayout::entries() const {
  static const std::vector<BindGroupLayoutEntry> none;
  return impl ? impl->entries : none;
}

BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const {
  auto l = std::make_shared<BindGroupLayoutImpl>();
  l->label = desc.label;
  l->entries = desc.entries;
  std::sort(l->entries.begin(), l->entries.end(), [](auto& a, auto& b) { return a.binding < b.binding; });
  for (size_t i = 0; i < l->entries.size(); ++i) {
    const auto& e = l->entries[i];
    std::string why;
    if (i > 0 && l->entries[i - 1].binding == e.binding)
      why = "binding " + std::to_string(e.binding) + " appears twice";
    else if (e.binding >= dev->limits.max_bindings_per_bind_group)
      why = "binding " + std::to_string(e.binding) + " is beyond the limit";
    else if (e.has_dynamic_offset)
      why = "dynamic offsets are not supported";
    else if (e.multisampled)
      why = "multisampled textures are not supported";
    else if (e.kind == BindingKind::Buffer && e.buffer_type == BufferBindingType::ReadOnlyStorage &&
             (e.visibility & ShaderStages::COMPUTE))
      why = "compute visibility is not supported";
    if (!why.empty()) {
      l->valid = false;
      dev->error("create_bind_group_layout: " + named("layout", desc.label) + ": " + why);
      break;
    }
  }
  return BindGroupLayout{l};
}

BindGroup Device::create_bind_group(const BindGroupDescriptor& desc) const {
  auto g = std::make_shared<BindGroupImpl>();
  g->label = desc.label;
  g->layout = desc.layout.impl;
  g->entries = desc.entries;
  std::sort(g->entries.begin(), g->entries.end(), [](auto& a, auto& b) { return a.binding < b.binding; });
  auto bad = [&](std::string why) {
    g->valid = false;
    dev->error("create_bind_group: " + named("bind group", desc.label) + ": " + why);
    return BindGroup{g};
  };
  if (!g->layout || !g->layout->valid) return bad("its layout is missing or invalid");
  if (g->entries.size() != g->layout->entries.size())
    return bad("it has " + std::to_string(g->entries.size()) + " entries but its layout " +
               std::to_string(g->layout->entries.size()));
  for (const auto& e : g->entries) {
    const BindGroupLayoutEntry* le = g->layout->find(e.binding);
    std::string b = "binding " + std::to_string(e.binding);
    if (!le) return bad(b + " is not in the layout");
    switch (le->kind) {
      case BindingKind::Buffer: {
        if (!e.buffer) return bad(b + " needs a buffer");
        std::string why;
        const auto& bb = *e.buffer;
        if (!bb.buffer.impl || !bb.buffer.impl->valid || bb.buffer.impl->destroyed) return bad(b + ": the buffer is invalid");
        uint32_t need = le->buffer_type == BufferBindingType::Uniform ? BufferUsages::UNIFORM : BufferUsages::STORAGE;
        if (!(bb.buffer.impl->desc.usage & need))
          return bad(b + ": " + named("buffer", bb.buffer.impl->desc.label) + " lacks the usage " +
                     (need == BufferUsages::UNIFORM ? "UNIFORM" : "STORAGE"));
        uint64_t total = bb.buffer.impl->desc.size;
        uint64_t size = bb.size.value_or(bb.offset <= total ? total - bb.offset : 0);
        if (bb.offset > total || size > total - bb.offset || size == 0)
          return bad(b + ": the range " + range_text(bb.offset, bb.offset + size) + " is outside the buffer's " +
                     std::to_string(total) + " bytes");
        uint32_t align = need == BufferUsages::UNIFORM ? dev->limits.min_uniform_buffer_offset_alignment
                                                       : dev->limits.min_storage_buffer_offset_alignment;
        if (bb.offset % align != 0) return bad(b + ": the offset is not a multiple of " + std::to_string(align));
        uint64_t max = need == BufferUsages::UNIFORM ? dev->limits.max_uniform_buffer_binding_size
                                                     : dev->limits.max_storage_buffer_binding_size;
        if (size > max) return bad(b + ": the bound range is larger than " + std::to_string(max) + " bytes");
        if (size < le->min_binding_size) return bad(b + ": the bound range is smaller than the layout's minimum");
        break;
      }
      case BindingKind::Texture: {
        const auto& v = e.texture_view.impl;
        if (!v || !v->valid) return bad(b + " needs a valid texture view");
        if (!(v->texture->desc.usage & TextureUsages::TEXTURE_BINDING))
          return bad(b + ": " + named("texture", v->texture->desc.label) + " lacks the usage TEXTURE_BINDING");
        if (v->dimension != le->view_dimension) return bad(b + ": the view's dimension does not match the layout");
        bool depth = is_depth_format(v->format);
        bool float_ok = !depth && (v->format == TextureFormat::R8Unorm || v->format == TextureFormat::R16Float ||
                                   v->format == TextureFormat::Rgba8Unorm || v->format == TextureFormat::Rgba8UnormSrgb ||
                                   v->format == TextureFormat::Bgra8Unorm || v->format == TextureFormat::Bgra8UnormSrgb ||
                                   v->format == TextureFormat::Rgba16Float);
        bool ok = (le->sample_type == TextureSampleType::Float && float_ok) ||
                  (le->sample_type == TextureSampleType::UnfilterableFloat && !depth) ||
                  (le->sample_type == TextureSampleType::Depth && depth);
        if (!ok) return bad(b + std::string(": a view of format ") + format_name(v->format) + " does not fit the layout's sample type");
        break;
      }
      case BindingKind::Sampler: {
        const auto& s = e.sampler.impl;
        if (!s) return bad(b + " needs a sampler");
        bool cmp = s->desc.compare.has_value();
        if ((le->sampler_type == SamplerBindingType::Comparison) != cmp)
          return bad(b + ": the sampler's comparison does not match the layout");
        if (le->sampler_type == SamplerBindingType::NonFiltering &&
            (s->desc.mag_filter == FilterMode::Linear || s->desc.min_filter == FilterMode::Linear ||
             s->desc.mipmap_filter == FilterMode::Linear))
          return bad(b + ": a filtering sampler where the layout asks for a non-filtering one");
        break;
      }
    }
  }
  return BindGroup{g};
}

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& desc) const {
  auto p = std::make_shared<PipelineLayoutImpl>();
  p->label = desc.label;
  p->groups = desc.bind_group_layouts;
  if (p->groups.size() > dev->limits.max_bind_groups) {
    p->valid = false;
    dev->error("create_pipeline_layout: " + named("pipeline layout", desc.label) + " has " +
               std::to_string(p->groups.size()) + " groups (at most " + std::to_string(dev->limits.max_bind_groups) + ")");
  }
  for (const auto& g : p->groups)
    if (!g.impl || !g.impl->valid) {
      if (p->valid) dev->error("create_pipeline_layout: " + named("pipeline layout", desc.label) + " holds an invalid group layout");
      p->valid = false;
    }
  return PipelineLayout{p};
}

namespace {

// Parses a WGSL module with the installed translator, once.
vexmora_core::Status parse_module(ShaderModuleImpl& m, const ShaderTranslator& tr) {
  if (m.is_glsl || m.parsed || !tr.parse) return {};
  auto r = tr.parse(m.wgsl);
  if (!r) return fail(r.error().message);
  m.parsed = std::move(*r);
  return {};
}

}  // namespace

ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& desc) const {
  auto m = std::make_shared<ShaderModuleImpl>();
  m->label = desc.label;
  m->wgsl = desc.wgsl;
  if (dev->backend->type() != BackendType::Noop) {
    if (auto r = parse_module(*m, shader_translator()); !r) {
      m->valid = false;
      dev->error("create_shader_module: " + named("shader module", desc.label) + ": " + r.error().message);
    }
  }
  return ShaderModule{m};
}

ShaderModule Device::create_shader_module_glsl_for_tests(const GlslTestModule& module) const {
  auto m = std::make_shared<ShaderModuleImpl>();
  m->label = module.label;
  m->is_glsl = true;
  m->glsl = module;
  return ShaderModule{m};
}

const BindingMap& RenderPipeline::binding_map() const {
  static const BindingMap none;
  return impl ? impl->bindings : none;
}

RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& desc) const {
  auto p = std::make_shared<RenderPipelineImpl>();
  p->dev = dev;
  p->desc = desc;
  auto bad = [&](std::string why) {
    p->valid = false;
    dev->error("create_render_pipeline: " + named("pipeline", desc.label) + ": " + why);
    return RenderPipeline{p};
  };
  if (!desc.layout.impl || !desc.layout.impl->valid) return bad("its layout is missing or invalid");
  if (!desc.vertex.module.impl || !desc.vertex.module.impl->valid) return bad("its vertex module is missing or invalid");
  if (desc.fragment && (!desc.fragment->module.impl || !desc.fragment->module.impl->valid))
    return bad("its fragment module is missing or invalid");
  if (desc.vertex.buffers.size() > dev->limits.max_vertex_buffers) return bad("too many vertex buffers");
  uint32_t attrs = 0;
  for (const auto& vb : desc.vertex.buffers) {
    if (vb.array_stride > dev->limits.max_vertex_buffer_array_stride || vb.array_stride % 4 != 0)
      return bad("a vertex stride of " + std::to_string(vb.array_stride) + " bytes");
    for (const auto& a : vb.attributes) {
      ++attrs;
      if (a.shader_location >= dev->limits.max_vertex_attributes) return bad("a vertex attribute location beyond the limit");
      if (a.offset % 4 != 0 || (vb.array_stride && a.offset + vertex_format_size(a.format) > vb.array_stride))
        return bad("a vertex attribute at offset " + std::to_string(a.offset) + " outside its stride");
    }
  }
  if (attrs > dev->limits.max_vertex_attributes) return bad("too many vertex attributes");
  size_t targets = desc.fragment ? desc.fragment->targets.size() : 0;
  if (targets > dev->limits.max_color_attachments) return bad("too many colour targets");
  for (size_t i = 0; i < targets; ++i) {
    const auto& t = desc.fragment->targets[i];
    if (t && is_depth_format(t->format)) return bad("a depth format as a colour target");
  }
  if (desc.depth_stencil && !is_depth_format(desc.depth_stencil->format)) return bad("a colour format as the depth target");
  if (targets == 0 && !desc.depth_stencil) return bad("no colour target and no depth target");

  if (dev->backend->type() == BackendType::Noop) return RenderPipeline{p};

  // Which (texture, sampler) pairs the stages use decides the texture units.
  std::vector<TextureSamplerPair> pairs;
  auto collect = [&](const ShaderModule& m, ShaderStage stage, const std::string& entry) -> vexmora_core::Status {
    if (m.impl->is_glsl) {
      pairs.insert(pairs.end(), m.impl->glsl.pairs.begin(), m.impl->glsl.pairs.end());
      return {};
    }
    ShaderTranslator tr = shader_translator();
    if (!tr.reflect_pairs || !tr.emit_glsl) return fail("no WGSL translator is installed");
    // A module made before the translator was installed is parsed now.
    if (auto parsed = parse_module(*m.impl, tr); !parsed) return parsed;
    auto r = tr.reflect_pairs(m.impl->parsed, stage, entry);
    if (!r) return fail(r.error().message);
    pairs.insert(pairs.end(), r->begin(), r->end());
    return {};
  };
  if (auto s = collect(desc.vertex.module, ShaderStage::Vertex, desc.vertex.entry_point); !s) return bad(s.error().message);
  if (desc.fragment)
    if (auto s = collect(desc.fragment->module, ShaderStage::Fragment, desc.fragment->entry_point); !s)
      return bad(s.error().message);
  auto map = build_binding_map(desc.layout.impl->groups, std::move(pairs), dev->limits.max_texture_units);
  if (!map) return bad(map.error().message);
  p->bindings = std::move(*map);
  if (auto s = dev->backend->create_pipeline(*p); !s) return bad(s.error().message);
  return RenderPipeline{p};
}

uint32_t QuerySet::count() const { return impl ? impl->desc.count : 0; }

QuerySet Device::create_query_set(const QuerySetDescriptor& desc) const {
  auto q = std::make_shared<QuerySetImpl>();
  q->dev = dev;
  q->desc = desc;
  if (!dev->features.contains(Features::TIMESTAMP_QUERY)) {
    q->valid = false;
    dev->error("create_query_set: " + named("query set", desc.label) + ": the device was not given the timestamp feature");
  } else if (desc.count == 0 || desc.count > 4096) {
    q->valid = false;
    dev->error("create_query_set: " + named("query set", desc.label) + ": a count of " + std::to_string(desc.count));
  } else {
    dev->backend->create_query_set(*q);
  }
  return QuerySet{q};
}

// ---- device ------------------------------------------------------------------

void Device::on_uncaptured_error(std::function<void(const GpuError&)> handler) const {
  dev->error_handler = std::move(handler);
}

bool Device::poll(bool wait) const {
  // Callbacks may map again or drop handles, this one included: keep the
  // device alive and take the ready entries out before running them.
  std::shared_ptr<DeviceShared> dev = this->dev;
  std::vector<std::pair<std::function<void(MapStatus)>, MapStatus>> ready;
  auto& pm = dev->pending_maps;
  for (size_t i = 0; i < pm.size();) {
    auto& p = pm[i];
    auto buffer = p.buffer.lock();
    if (p.settled) {
      ready.emplace_back(std::move(p.callback), *p.settled);
    } else if (!buffer || buffer->destroyed) {
      if (buffer) buffer->map_state = MapState::Unmapped;
      ready.emplace_back(std::move(p.callback), MapStatus::Aborted);
    } else if (dev->backend->fence_done(p.fence, wait)) {
      BufferImpl& b = *buffer;
      b.mapped.assign(b.map_size, 0);
      if (b.map_mode == MapMode::Read && b.map_size) dev->backend->read_buffer(b, b.map_offset, b.map_size, b.mapped.data());
      b.map_state = MapState::Mapped;
      ready.emplace_back(std::move(p.callback), MapStatus::Success);
    } else {
      ++i;
      continue;
    }
    pm.erase(pm.begin() + long(i));
  }
  if (wait) dev->backend->fence_done(dev->backend->insert_fence(), true);
  for (auto& [cb, status] : ready)
    if (cb) cb(status);
  return dev->pending_maps.empty();
}

Features Device::features() const { return dev->features; }
Limits Device::limits() const { return dev->limits; }
BackendType Device::backend() const { return dev->backend->type(); }
DeviceStats Device::stats() const { return dev->stats; }

// ---- queue -------------------------------------------------------------------

void Queue::write_buffer(const Buffer& b, uint64_t offset, std::span<const uint8_t> data) const {
  std::string why;
  if (!usable(b.impl, why)) return dev->error("write_buffer: " + why);
  const auto& d = b.impl->desc;
  if (!(d.usage & BufferUsages::COPY_DST))
    return dev->error("write_buffer: " + named("buffer", d.label) + " lacks the usage COPY_DST");
  if (offset % 4 != 0 || data.size() % 4 != 0)
    return dev->error("write_buffer: the offset and the size must be multiples of 4");
  if (offset > d.size || data.size() > d.size - offset)
    return dev->error("write_buffer: the range " + range_text(offset, offset + data.size()) + " is outside " +
                      named("buffer", d.label) + " of " + std::to_string(d.size) + " bytes");
  if (!data.empty()) dev->backend->write_buffer(*b.impl, offset, data.data(), data.size());
}

void Queue::write_texture(const TexelCopyTextureInfo& dst, std::span<const uint8_t> data,
                          const TexelCopyBufferLayout& layout, Extent3d size) const {
  std::string why;
  if (!check_texel_copy("write_texture", dst, layout, size, false, data.size(), why)) return dev->error(why);
  if (!(dst.texture.impl->desc.usage & TextureUsages::COPY_DST))
    return dev->error("write_texture: " + named("texture", dst.texture.impl->desc.label) + " lacks the usage COPY_DST");
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  dev->backend->write_texture(dst, data.data(), layout, size);
}

void Queue::submit(std::vector<CommandBuffer> buffers) const {
  for (auto& cb : buffers) {
    if (!cb.impl) continue;
    if (!cb.impl->valid) {
      dev->error("submit: a command buffer that failed validation was not run");
      continue;
    }
    if (cb.impl->submitted) {
      dev->error("submit: a command buffer was submitted twice");
      continue;
    }
    cb.impl->submitted = true;
    // Resources must still be usable now: destroyed or mapped buffers fail.
    std::string why;
    bool ok = true;
    auto check_buffer = [&](const std::shared_ptr<BufferImpl>& b) { ok = ok && usable(b, why); };
    auto check_texture = [&](const Texture& t) { ok = ok && usable(t.impl, why); };
    for (const auto& c : cb.impl->commands) {
      std::visit(
          [&](const auto& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, CmdCopyBufferToBuffer>) check_buffer(cmd.src), check_buffer(cmd.dst);
            else if constexpr (std::is_same_v<T, CmdCopyTextureToBuffer>) check_texture(cmd.src.texture), check_buffer(cmd.dst.buffer.impl);
            else if constexpr (std::is_same_v<T, CmdCopyBufferToTexture>) check_buffer(cmd.src.buffer.impl), check_texture(cmd.dst.texture);
            else if constexpr (std::is_same_v<T, CmdCopyTextureToTexture>) check_texture(cmd.src.texture), check_texture(cmd.dst.texture);
            else if constexpr (std::is_same_v<T, CmdClearBuffer>) check_buffer(cmd.buffer);
            else if constexpr (std::is_same_v<T, CmdResolveQuerySet>) check_buffer(cmd.dst);
            else if constexpr (std::is_same_v<T, CmdRenderPass>) {
              for (const auto& a : cmd.colors)
                if (a) ok = ok && usable(a->view.impl->texture, why);
              if (cmd.depth) ok = ok && usable(cmd.depth->view.impl->texture, why);
              for (const auto& pc : cmd.commands) {
                if (auto* v = std::get_if<CmdSetVertexBuffer>(&pc)) check_buffer(v->buffer);
                if (auto* ib = std::get_if<CmdSetIndexBuffer>(&pc)) check_buffer(ib->buffer);
                if (auto* g = std::get_if<CmdSetBindGroup>(&pc))
                  for (const auto& e : g->group->entries) {
                    if (e.buffer) check_buffer(e.buffer->buffer.impl);
                    if (e.texture_view.impl) ok = ok && usable(e.texture_view.impl->texture, why);
                  }
              }
            }
          },
          c);
      if (!ok) break;
    }
    if (!ok) {
      dev->error("submit: " + why);
      continue;
    }
    dev->backend->execute(cb.impl->commands, dev->stats);
  }
}

float Queue::get_timestamp_period() const { return dev->backend->timestamp_period(); }

// ---- command encoding --------------------------------------------------------

CommandEncoder Device::create_command_encoder(const std::string& label) const {
  auto e = std::make_shared<EncoderImpl>();
  e->dev = dev;
  e->label = label;
  return CommandEncoder{e};
}

namespace {

bool encoder_open(EncoderImpl& e, const char* what) {
  if (e.finished) {
    e.dev->error(std::string(what) + ": the encoder is already finished");
    return false;
  }
  if (e.pass_open) {
    e.fail(std::string(what) + ": a render pass is still open on this encoder");
    return false;
  }
  return true;
}

bool check_buffer_range(EncoderImpl& e, const char* what, const std::shared_ptr<BufferImpl>& b, uint32_t usage,
                        const char* usage_name, uint64_t offset, uint64_t size) {
  std::string why;
  if (!usable(b, why)) return e.fail(std::string(what) + ": " + why), false;
  if (!(b->desc.usage & usage))
    return e.fail(std::string(what) + ": " + named("buffer", b->desc.label) + " lacks the usage " + usage_name), false;
  if (offset > b->desc.size || size > b->desc.size - offset)
    return e.fail(std::string(what) + ": the range " + range_text(offset, offset + size) + " is outside " +
                  named("buffer", b->desc.label) + " of " + std::to_string(b->desc.size) + " bytes"),
           false;
  return true;
}

}  // namespace

void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset, const Buffer& dst,
                                           uint64_t dst_offset, uint64_t size) const {
  if (!encoder_open(*impl, "copy_buffer_to_buffer")) return;
  const char* w = "copy_buffer_to_buffer";
  if (!check_buffer_range(*impl, w, src.impl, BufferUsages::COPY_SRC, "COPY_SRC", src_offset, size)) return;
  if (!check_buffer_range(*impl, w, dst.impl, BufferUsages::COPY_DST, "COPY_DST", dst_offset, size)) return;
  if (size % 4 || src_offset % 4 || dst_offset % 4)
    return impl->fail("copy_buffer_to_buffer: offsets and size must be multiples of 4");
  if (src.impl == dst.impl) return impl->fail("copy_buffer_to_buffer: source and destination are the same buffer");
  if (size) impl->commands.push_back(CmdCopyBufferToBuffer{src.impl, src_offset, dst.impl, dst_offset, size});
}

void CommandEncoder::copy_buffer_to_texture(const TexelCopyBufferInfo& src, const TexelCopyTextureInfo& dst,
                                            Extent3d size) const {
  if (!encoder_open(*impl, "copy_buffer_to_texture")) return;
  std::string why;
  if (!usable(src.buffer.impl, why)) return impl->fail("copy_buffer_to_texture: " + why);
  if (!(src.buffer.impl->desc.usage & BufferUsages::COPY_SRC))
    return impl->fail("copy_buffer_to_texture: " + named("buffer", src.buffer.impl->desc.label) + " lacks the usage COPY_SRC");
  if (!check_texel_copy("copy_buffer_to_texture", dst, src.layout, size, true, src.buffer.impl->desc.size, why))
    return impl->fail(why);
  if (!(dst.texture.impl->desc.usage & TextureUsages::COPY_DST))
    return impl->fail("copy_buffer_to_texture: " + named("texture", dst.texture.impl->desc.label) + " lacks the usage COPY_DST");
  if (size.width && size.height && size.depth_or_array_layers) impl->commands.push_back(CmdCopyBufferToTexture{src, dst, size});
}

void CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& src, const TexelCopyBufferInfo& dst,
                                            Extent3d size) const {
  if (!encoder_open(*impl, "copy_texture_to_buffer")) return;
  std::string why;
  if (!usable(dst.buffer.impl, why)) return impl->fail("copy_texture_to_buffer: " + why);
  if (!(dst.buffer.impl->desc.usage & BufferUsages::COPY_DST))
    return impl->fail("copy_texture_to_buffer: " + named("buffer", dst.buffer.impl->desc.label) + " lacks the usage COPY_DST");
  if (!check_texel_copy("copy_texture_to_buffer", src, dst.layout, size, true, dst.buffer.impl->desc.size, why))
    return impl->fail(why);
  if (!(src.texture.impl->desc.usage & TextureUsages::COPY_SRC))
    return impl->fail("copy_texture_to_buffer: " + named("texture", src.texture.impl->desc.label) + " lacks the usage COPY_SRC");
  if (size.width && size.height && size.depth_or_array_layers) impl->commands.push_back(CmdCopyTextureToBuffer{src, dst, size});
}

void CommandEncoder::copy_texture_to_texture(const TexelCopyTextureInfo& src, const TexelCopyTextureInfo& dst,
                                             Extent3d size) const {
  if (!encoder_open(*impl, "copy_texture_to_texture")) return;
  std::string why;
  TexelCopyBufferLayout any{0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  if (!check_texel_copy("copy_texture_to_texture", src, any, size, false, UINT64_MAX, why)) return impl->fail(why);
  if (!check_texel_copy("copy_texture_to_texture", dst, any, size, false, UINT64_MAX, why)) return impl->fail(why);
  const auto &s = src.texture.impl->desc, &d = dst.texture.impl->desc;
  if (!(s.usage & TextureUsages::COPY_SRC)) return impl->fail("copy_texture_to_texture: " + named("texture", s.label) + " lacks the usage COPY_SRC");
  if (!(d.usage & TextureUsages::COPY_DST)) return impl->fail("copy_texture_to_texture: " + named("texture", d.label) + " lacks the usage COPY_DST");
  if (!copy_compatible(s.format, d.format))
    return impl->fail(std::string("copy_texture_to_texture: formats ") + format_name(s.format) + " and " +
                      format_name(d.format) + " differ");
  if (src.texture.impl == dst.texture.impl && src.mip_level == dst.mip_level)
    return impl->fail("copy_texture_to_texture: source and destination are the same subresource");
  if (size.width && size.height && size.depth_or_array_layers) impl->commands.push_back(CmdCopyTextureToTexture{src, dst, size});
}

void CommandEncoder::clear_buffer(const Buffer& b, uint64_t offset, std::optional<uint64_t> size) const {
  if (!encoder_open(*impl, "clear_buffer")) return;
  uint64_t total = b.impl ? b.impl->desc.size : 0;
  uint64_t n = size.value_or(offset <= total ? total - offset : 0);
  if (!check_buffer_range(*impl, "clear_buffer", b.impl, BufferUsages::COPY_DST, "COPY_DST", offset, n)) return;
  if (offset % 4 || n % 4) return impl->fail("clear_buffer: offset and size must be multiples of 4");
  if (n) impl->commands.push_back(CmdClearBuffer{b.impl, offset, n});
}

void CommandEncoder::write_timestamp(const QuerySet& set, uint32_t index) const {
  if (!encoder_open(*impl, "write_timestamp")) return;
  if (!impl->dev->features.contains(Features::TIMESTAMP_QUERY_INSIDE_ENCODERS))
    return impl->fail("write_timestamp: the device was not given timestamps inside encoders");
  if (!set.impl || !set.impl->valid) return impl->fail("write_timestamp: the query set is invalid");
  if (index >= set.impl->desc.count)
    return impl->fail("write_timestamp: query " + std::to_string(index) + " is outside " +
                      named("query set", set.impl->desc.label) + " of " + std::to_string(set.impl->desc.count));
  impl->commands.push_back(CmdWriteTimestamp{set.impl, index});
}

void CommandEncoder::resolve_query_set(const QuerySet& set, uint32_t first, uint32_t count, const Buffer& dst,
                                       uint64_t dst_offset) const {
  if (!encoder_open(*impl, "resolve_query_set")) return;
  if (!set.impl || !set.impl->valid) return impl->fail("resolve_query_set: the query set is invalid");
  if (uint64_t(first) + count > set.impl->desc.count)
    return impl->fail("resolve_query_set: queries " + range_text(first, uint64_t(first) + count) + " are outside " +
                      named("query set", set.impl->desc.label) + " of " + std::to_string(set.impl->desc.count));
  if (dst_offset % 256) return impl->fail("resolve_query_set: the destination offset is not a multiple of 256");
  if (!check_buffer_range(*impl, "resolve_query_set", dst.impl, BufferUsages::QUERY_RESOLVE, "QUERY_RESOLVE", dst_offset,
                          uint64_t(count) * 8))
    return;
  if (count) impl->commands.push_back(CmdResolveQuerySet{set.impl, first, count, dst.impl, dst_offset});
}

CommandBuffer CommandEncoder::finish() const {
  auto cb = std::make_shared<CommandBufferImpl>();
  cb->dev = impl->dev;
  if (impl->pass_open) impl->fail("finish: a render pass is still open");
  if (impl->finished) {
    impl->dev->error("finish: the encoder is already finished");
    cb->valid = false;
    return CommandBuffer{cb};
  }
  impl->finished = true;
  cb->valid = impl->valid;
  cb->commands = std::move(impl->commands);
  return CommandBuffer{cb};
}

RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& desc) const {
  RenderPass rp;
  rp.impl = std::make_unique<PassImpl>();
  PassImpl& p = *rp.impl;
  p.encoder = impl;
  p.pass.label = desc.label;
  p.pass.colors = desc.color_attachments;
  p.pass.depth = desc.depth_stencil_attachment;
  if (!encoder_open(*impl, "begin_render_pass")) {
    p.valid = false;
    return rp;
  }
  impl->pass_open = true;
  bool have_size = false;
  auto check_view = [&](const TextureView& v, bool depth) -> bool {
    std::string why;
    if (!v.impl || !v.impl->valid) return p.fail("begin_render_pass: an attachment view is invalid"), false;
    if (!usable(v.impl->texture, why)) return p.fail("begin_render_pass: " + why), false;
    const auto& td = v.impl->texture->desc;
    if (!(td.usage & TextureUsages::RENDER_ATTACHMENT))
      return p.fail("begin_render_pass: " + named("texture", td.label) + " lacks the usage RENDER_ATTACHMENT"), false;
    if (v.impl->mip_count != 1 || v.impl->layer_count != 1 || v.impl->dimension == TextureViewDimension::D3)
      return p.fail("begin_render_pass: an attachment must view one mip level of one 2D layer"), false;
    if (is_depth_format(v.impl->format) != depth)
      return p.fail(std::string("begin_render_pass: a ") + format_name(v.impl->format) + " view as a " +
                    (depth ? "depth" : "colour") + " attachment"),
             false;
    Extent3d m = mip_extent(td, v.impl->base_mip);
    if (!have_size) {
      p.pass.width = m.width, p.pass.height = m.height, have_size = true;
    } else if (p.pass.width != m.width || p.pass.height != m.height) {
      return p.fail("begin_render_pass: attachments differ in size"), false;
    }
    return true;
  };
  if (desc.color_attachments.size() > impl->dev->limits.max_color_attachments)
    p.fail("begin_render_pass: too many colour attachments");
  for (const auto& a : desc.color_attachments)
    if (a && !check_view(a->view, false)) return rp;
  if (desc.depth_stencil_attachment && !check_view(desc.depth_stencil_attachment->view, true)) return rp;
  if (!have_size) p.fail("begin_render_pass: a pass needs at least one attachment");
  return rp;
}

// ---- render passes -----------------------------------------------------------

RenderPass::RenderPass(RenderPass&&) noexcept = default;
RenderPass& RenderPass::operator=(RenderPass&& o) noexcept {
  if (this != &o) {
    end();
    impl = std::move(o.impl);
  }
  return *this;
}
RenderPass::~RenderPass() { end(); }

void RenderPass::end() {
  if (!impl) return;
  auto p = std::move(impl);
  EncoderImpl& e = *p->encoder;
  if (!e.pass_open) return;  // the pass never opened (the encoder was busy)
  e.pass_open = false;
  if (!p->valid) {
    e.valid = false;
    return;
  }
  e.commands.push_back(std::move(p->pass));
}

void RenderPass::set_pipeline(const RenderPipeline& pl) {
  if (!impl || !impl->valid) return;
  if (!pl.impl || !pl.impl->valid) return impl->fail("set_pipeline: the pipeline is invalid");
  const auto& d = pl.impl->desc;
  // The pipeline's targets must match the pass's attachments.
  size_t n = std::max(impl->pass.colors.size(), d.fragment ? d.fragment->targets.size() : 0);
  for (size_t i = 0; i < n; ++i) {
    const auto* a = i < impl->pass.colors.size() && impl->pass.colors[i] ? &*impl->pass.colors[i] : nullptr;
    const ColorTargetState* t = d.fragment && i < d.fragment->targets.size() && d.fragment->targets[i]
                                    ? &*d.fragment->targets[i]
                                    : nullptr;
    if (bool(a) != bool(t) || (a && a->view.impl->format != t->format))
      return impl->fail("set_pipeline: " + named("pipeline", d.label) + ": colour target " + std::to_string(i) +
                        " does not match the pass's attachment");
  }
  bool pass_depth = impl->pass.depth.has_value();
  if (pass_depth != d.depth_stencil.has_value() ||
      (pass_depth && impl->pass.depth->view.impl->format != d.depth_stencil->format))
    return impl->fail("set_pipeline: " + named("pipeline", d.label) + ": the depth target does not match the pass");
  impl->pipeline = pl.impl;
  impl->pass.commands.push_back(CmdSetPipeline{pl.impl});
}

void RenderPass::set_bind_group(uint32_t index, const BindGroup& g) {
  if (!impl || !impl->valid) return;
  if (!g.impl || !g.impl->valid) return impl->fail("set_bind_group: the bind group is invalid");
  if (index >= 4) return impl->fail("set_bind_group: group index " + std::to_string(index) + " is beyond 3");
  if (impl->groups.size() <= index) impl->groups.resize(index + 1);
  impl->groups[index] = g.impl;
  impl->pass.commands.push_back(CmdSetBindGroup{index, g.impl});
}

void RenderPass::set_vertex_buffer(uint32_t slot, const Buffer& b, uint64_t offset, std::optional<uint64_t> size) {
  if (!impl || !impl->valid) return;
  std::string why;
  if (!usable(b.impl, why)) return impl->fail("set_vertex_buffer: " + why);
  if (!(b.impl->desc.usage & BufferUsages::VERTEX))
    return impl->fail("set_vertex_buffer: " + named("buffer", b.impl->desc.label) + " lacks the usage VERTEX");
  uint64_t total = b.impl->desc.size;
  uint64_t n = size.value_or(offset <= total ? total - offset : 0);
  if (offset > total || n > total - offset) return impl->fail("set_vertex_buffer: the range is outside the buffer");
  if (slot >= 8) return impl->fail("set_vertex_buffer: slot " + std::to_string(slot) + " is beyond the limit");
  if (impl->vertex_buffers.size() <= slot) impl->vertex_buffers.resize(slot + 1);
  impl->vertex_buffers[slot] = CmdSetVertexBuffer{slot, b.impl, offset, n};
  impl->pass.commands.push_back(impl->vertex_buffers[slot]);
}

void RenderPass::set_index_buffer(const Buffer& b, IndexFormat format, uint64_t offset, std::optional<uint64_t> size) {
  if (!impl || !impl->valid) return;
  std::string why;
  if (!usable(b.impl, why)) return impl->fail("set_index_buffer: " + why);
  if (!(b.impl->desc.usage & BufferUsages::INDEX))
    return impl->fail("set_index_buffer: " + named("buffer", b.impl->desc.label) + " lacks the usage INDEX");
  uint64_t total = b.impl->desc.size;
  uint64_t n = size.value_or(offset <= total ? total - offset : 0);
  if (offset > total || n > total - offset) return impl->fail("set_index_buffer: the range is outside the buffer");
  if (offset % (format == IndexFormat::Uint16 ? 2 : 4)) return impl->fail("set_index_buffer: a misaligned offset");
  impl->index_buffer = CmdSetIndexBuffer{b.impl, format, offset, n};
  impl->pass.commands.push_back(*impl->index_buffer);
}

void RenderPass::set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) {
  if (!impl || !impl->valid) return;
  if (!(w >= 0 && h >= 0 && x >= 0 && y >= 0 && x + w <= float(impl->pass.width) && y + h <= float(impl->pass.height)))
    return impl->fail("set_viewport: the viewport is outside the attachments");
  if (!(min_depth >= 0 && max_depth <= 1 && min_depth <= max_depth))
    return impl->fail("set_viewport: the depth range must lie within 0..1");
  impl->pass.commands.push_back(CmdSetViewport{x, y, w, h, min_depth, max_depth});
}

void RenderPass::set_scissor_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (!impl || !impl->valid) return;
  if (uint64_t(x) + w > impl->pass.width || uint64_t(y) + h > impl->pass.height)
    return impl->fail("set_scissor_rect: the rectangle is outside the attachments");
  impl->pass.commands.push_back(CmdSetScissor{x, y, w, h});
}

void RenderPass::set_blend_constant(Color c) {
  if (!impl || !impl->valid) return;
  impl->pass.commands.push_back(CmdSetBlendConstant{c});
}

namespace {

bool check_draw_state(PassImpl& p, const char* what, uint64_t vertex_end, uint64_t instance_end, bool indexed) {
  if (!p.pipeline) return p.fail(std::string(what) + ": no pipeline is set"), false;
  const auto& d = p.pipeline->desc;
  const auto& groups = d.layout.impl->groups;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i >= p.groups.size() || !p.groups[i])
      return p.fail(std::string(what) + ": bind group " + std::to_string(i) + " is not set"), false;
    if (!same_layout(*p.groups[i]->layout, *groups[i].impl))
      return p.fail(std::string(what) + ": bind group " + std::to_string(i) + " does not match " +
                    named("pipeline", d.label) + "'s layout"),
             false;
  }
  for (size_t s = 0; s < d.vertex.buffers.size(); ++s) {
    const auto& vl = d.vertex.buffers[s];
    if (vl.attributes.empty()) continue;
    if (s >= p.vertex_buffers.size() || !p.vertex_buffers[s].buffer)
      return p.fail(std::string(what) + ": vertex buffer " + std::to_string(s) + " is not set"), false;
    uint64_t last = 0;
    for (const auto& a : vl.attributes) last = std::max(last, a.offset + vertex_format_size(a.format));
    uint64_t count = vl.step_mode == VertexStepMode::Instance ? instance_end : (indexed ? 0 : vertex_end);
    if (count == 0) continue;
    uint64_t need = (count - 1) * vl.array_stride + last;
    if (need > p.vertex_buffers[s].size)
      return p.fail(std::string(what) + ": vertex buffer " + std::to_string(s) + " holds " +
                    std::to_string(p.vertex_buffers[s].size) + " bytes but the draw reads " + std::to_string(need)),
             false;
  }
  return true;
}

}  // namespace

void RenderPass::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) {
  if (!impl || !impl->valid) return;
  if (!check_draw_state(*impl, "draw", uint64_t(first_vertex) + vertex_count, uint64_t(first_instance) + instance_count,
                        false))
    return;
  if (vertex_count && instance_count)
    impl->pass.commands.push_back(CmdDraw{vertex_count, instance_count, first_vertex, first_instance});
}

void RenderPass::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t base_vertex,
                              uint32_t first_instance) {
  if (!impl || !impl->valid) return;
  if (!impl->index_buffer) return impl->fail("draw_indexed: no index buffer is set");
  if (!check_draw_state(*impl, "draw_indexed", 0, uint64_t(first_instance) + instance_count, true)) return;
  uint64_t isize = impl->index_buffer->format == IndexFormat::Uint16 ? 2 : 4;
  if ((uint64_t(first_index) + index_count) * isize > impl->index_buffer->size)
    return impl->fail("draw_indexed: indices " + range_text(first_index, uint64_t(first_index) + index_count) +
                      " are outside the index buffer's " + std::to_string(impl->index_buffer->size / isize));
  if (index_count && instance_count)
    impl->pass.commands.push_back(CmdDrawIndexed{index_count, instance_count, first_index, base_vertex, first_instance});
}

// ---- instance, adapter -------------------------------------------------------

Instance::Instance(const InstanceDescriptor& desc) : impl(std::make_shared<InstanceImpl>()) {
  impl->backends = desc.backends;
  install_linked_translator();
}

Backends Instance::backends() const { return impl->backends; }

vexmora_core::Result<Surface> Instance::create_surface(void* sdl_window) const {
  if (!sdl_window) return fail("no window was given");
  auto s = std::make_shared<SurfaceImpl>();
  s->window = sdl_window;
  return Surface{s};
}

vexmora_core::Result<Adapter> Instance::request_adapter(const RequestAdapterOptions& options) const {
  std::string why = "no back end in the set is available";
  if (impl->backends.contains(Backends::GL) && !options.force_fallback_adapter) {
    auto ctx = options.compatible_surface ? create_window_context(options.compatible_surface->impl->window)
                                          : create_headless_context();
    if (ctx) {
      auto a = std::make_shared<AdapterImpl>();
      a->context = *ctx;
      a->context->make_current();
      query_gl_adapter(*a);
      if (options.compatible_surface) {
        a->surface = options.compatible_surface->impl;
        a->surface->context = *ctx;
      }
      return Adapter{a};
    }
    why = ctx.error().message;
  }
  if (impl->backends.contains(Backends::NOOP)) {
    auto a = std::make_shared<AdapterImpl>();
    a->info = {"noop", "none", BackendType::Noop};
    a->features = {Features::TIMESTAMP_QUERY | Features::TIMESTAMP_QUERY_INSIDE_ENCODERS};
    if (options.compatible_surface) a->surface = options.compatible_surface->impl;
    return Adapter{a};
  }
  return fail(why);
}

AdapterInfo Adapter::get_info() const { return impl->info; }
Features Adapter::features() const { return impl->features; }
Limits Adapter::limits() const { return impl->limits; }

vexmora_core::Result<Device> Adapter::request_device(const DeviceDescriptor& desc) const {
  if (impl->consumed) return fail("the adapter was already used to make a device");
  if ((desc.required_features.bits & ~impl->features.bits) != 0)
    return fail("the adapter does not offer every required feature");
  const Limits &want = desc.required_limits, &have = impl->limits;
  if (want.max_texture_dimension_2d > have.max_texture_dimension_2d ||
      want.max_texture_dimension_3d > have.max_texture_dimension_3d ||
      want.max_texture_array_layers > have.max_texture_array_layers || want.max_bind_groups > have.max_bind_groups ||
      want.max_uniform_buffer_binding_size > have.max_uniform_buffer_binding_size ||
      want.max_storage_buffer_binding_size > have.max_storage_buffer_binding_size ||
      want.max_buffer_size > have.max_buffer_size ||
      want.max_storage_buffers_per_shader_stage > have.max_storage_buffers_per_shader_stage ||
      want.max_uniform_buffers_per_shader_stage > have.max_uniform_buffers_per_shader_stage ||
      want.max_color_attachments > have.max_color_attachments)
    return fail("the adapter's limits are below the required limits");
  auto d = std::make_shared<DeviceShared>();
  d->label = desc.label;
  d->features = desc.required_features;
  d->limits = desc.required_limits;
  d->limits.max_texture_units = std::min(d->limits.max_texture_units, have.max_texture_units);
  impl->consumed = true;
  if (impl->context) {
    impl->context->make_current();
    d->backend = make_gl_backend(impl->context, d.get());
  } else {
    d->backend = make_noop_backend();
  }
  if (impl->surface) impl->surface->dev = d;
  return Device{d};
}

// ---- surfaces ----------------------------------------------------------------

SurfaceCapabilities Surface::get_capabilities(const Adapter& adapter) const {
  SurfaceCapabilities caps;
  caps.formats = {TextureFormat::Rgba8UnormSrgb, TextureFormat::Rgba8Unorm};
  caps.present_modes = {PresentMode::Fifo, PresentMode::FifoRelaxed, PresentMode::Immediate, PresentMode::Mailbox};
  caps.alpha_modes = {CompositeAlphaMode::Opaque};
  caps.usages = TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC | TextureUsages::COPY_DST |
                TextureUsages::TEXTURE_BINDING;
  if (!adapter.impl || (adapter.impl->context && adapter.impl->surface != impl)) caps = {};
  return caps;
}

void Surface::configure(const Device& device, const SurfaceConfiguration& config) const {
  if (!device.dev) return;
  auto& dev = *device.dev;
  std::string why;
  if (config.width == 0 || config.height == 0)
    why = "a size of zero";
  else if (config.width > dev.limits.max_texture_dimension_2d || config.height > dev.limits.max_texture_dimension_2d)
    why = "a size beyond the limits";
  else if (config.format != TextureFormat::Rgba8UnormSrgb && config.format != TextureFormat::Rgba8Unorm)
    why = std::string("the unsupported format ") + format_name(config.format);
  else if (!(config.usage & TextureUsages::RENDER_ATTACHMENT))
    why = "no render-attachment usage";
  if (!why.empty()) return dev.error("configure: the surface cannot be configured with " + why);
  impl->dev = device.dev;
  impl->config = config;
  TextureDescriptor td;
  td.label = "surface";
  td.size = {config.width, config.height, 1};
  td.format = config.format;
  td.usage = config.usage;
  td.view_formats = config.view_formats;
  if (auto twin = srgb_twin(config.format)) td.view_formats.push_back(*twin);
  td.view_formats.push_back(linear_twin(config.format));
  impl->frame = Device{device.dev}.create_texture(td).impl;
  {
    int interval = 1;
    switch (config.present_mode) {
      case PresentMode::Immediate:
      case PresentMode::Mailbox:
      case PresentMode::AutoNoVsync: interval = 0; break;
      case PresentMode::FifoRelaxed: interval = -1; break;
      default: interval = 1;
    }
    // Swap-interval changes may be refused (under Xvfb, for example): the
    // frame is still shown, only its pacing differs.
    if (!dev.backend->set_swap_interval(interval) && interval == -1) dev.backend->set_swap_interval(1);
  }
}

SurfaceTexture Surface::get_current_texture() const {
  SurfaceTexture st;
  st.surface = impl;
  if (!impl->config || !impl->frame || !impl->frame->valid) {
    st.status = SurfaceStatus::Outdated;
    return st;
  }
  st.status = SurfaceStatus::Good;
  if (impl->context) {
    int w = 0, h = 0;
    impl->context->drawable_size(w, h);
    if (w <= 0 || h <= 0) {
      st.status = SurfaceStatus::Occluded;
      return st;
    }
    // A window whose size differs from the configuration still presents
    // (scaled); the owner reconfigures on its resize event.
    if (uint32_t(w) != impl->config->width || uint32_t(h) != impl->config->height) st.status = SurfaceStatus::Suboptimal;
  }
  st.texture = Texture{impl->frame};
  return st;
}

void SurfaceTexture::present() const {
  if (!surface || !surface->dev || !texture.impl) return;
  surface->dev->backend->present(*surface);
}

}  // namespace vx_gpu
