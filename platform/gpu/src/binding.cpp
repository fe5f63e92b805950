// Bind group layouts, bind groups and pipeline layouts.
#include <algorithm>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

// ---- binding -----------------------------------------------------------------

const std::vector<BindGroupLayoutEntry>& BindGroupLayout::entries() const {
  // An empty handle has no list to refer to, so the reference goes to one static empty vector that
  // outlives the call; a temporary here would dangle.
  static const std::vector<BindGroupLayoutEntry> none;
  return impl ? impl->entries : none;
}

// Sorts a copy of the entries, then checks them in order and stops at the first broken rule, so a
// bad layout reports one error. The handle comes back either way; create_bind_group and
// create_pipeline_layout test its valid flag later.
BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const {
  auto l = std::make_shared<BindGroupLayoutImpl>();
  l->label = desc.label;
  l->entries = desc.entries;
  // Sorting puts equal binding numbers side by side, which lets the loop find a duplicate by
  // looking only at the entry before: 3, 0, 3 becomes 0, 3, 3 and fails at the third entry.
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

// Looks up each entry in the layout and checks the bound resource by the kind the layout gives,
// not by what the entry happens to carry. The first mismatch ends the work with one error and a
// handle marked invalid.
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
  // Must come first: the count and the lookups below read through the layout pointer.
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
        // A buffer type other than Uniform, read-only storage included, needs STORAGE. The
        // alignment and size limits below follow from this same choice.
        uint32_t need = le->buffer_type == BufferBindingType::Uniform ? BufferUsages::UNIFORM : BufferUsages::STORAGE;
        if (!(bb.buffer.impl->desc.usage & need))
          return bad(b + ": " + named("buffer", bb.buffer.impl->desc.label) + " lacks the usage " +
                     (need == BufferUsages::UNIFORM ? "UNIFORM" : "STORAGE"));
        uint64_t total = bb.buffer.impl->desc.size;
        // Without a size the binding runs to the end of the buffer: offset 64 in 256 bytes binds
        // 192. An offset past the end gives 0 instead of letting the unsigned subtraction wrap to
        // a huge size.
        uint64_t size = bb.size.value_or(bb.offset <= total ? total - bb.offset : 0);
        // Comparing the size with what is left after the offset avoids a sum that could overflow:
        // in 256 bytes, offset 192 with size 128 fails because 128 > 64. The offset test has to
        // stand before the subtraction. An empty range is refused too, so an offset equal to the
        // buffer's size fails.
        if (bb.offset > total || size > total - bb.offset || size == 0)
          return bad(b + ": the range " + range_text(bb.offset, bb.offset + size) + " is outside the buffer's " +
                     std::to_string(total) + " bytes");
        uint32_t align = need == BufferUsages::UNIFORM ? dev->limits.min_uniform_buffer_offset_alignment
                                                       : dev->limits.min_storage_buffer_offset_alignment;
        if (bb.offset % align != 0) return bad(b + ": the offset is not a multiple of " + std::to_string(align));
        uint64_t max = need == BufferUsages::UNIFORM ? dev->limits.max_uniform_buffer_binding_size
                                                     : dev->limits.max_storage_buffer_binding_size;
        // A size taken by default is held to this limit as well, so a large buffer bound without a
        // size can fail here.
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
        // Float layouts accept only the formats named here. A depth view is not among them and
        // needs a Depth or UnfilterableFloat layout.
        bool float_ok = !depth && (v->format == TextureFormat::R8Unorm || v->format == TextureFormat::R16Float ||
                                   v->format == TextureFormat::Rgba8Unorm || v->format == TextureFormat::Rgba8UnormSrgb ||
                                   v->format == TextureFormat::Bgra8Unorm || v->format == TextureFormat::Bgra8UnormSrgb ||
                                   v->format == TextureFormat::Rgba16Float);
        bool ok = (le->sample_type == TextureSampleType::Float && float_ok) ||
                  // A depth view may be read as unfilterable float (texel loads).
                  le->sample_type == TextureSampleType::UnfilterableFloat ||
                  (le->sample_type == TextureSampleType::Depth && depth);
        if (!ok) return bad(b + std::string(": a view of format ") + format_name(v->format) + " does not fit the layout's sample type");
        break;
      }
      case BindingKind::Sampler: {
        const auto& s = e.sampler.impl;
        if (!s) return bad(b + " needs a sampler");
        bool cmp = s->desc.compare.has_value();
        // The match is required both ways: a comparison sampler in an ordinary slot fails just as
        // an ordinary one in a Comparison slot does.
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
  // An empty handle in the list counts as invalid. The error is sent only while the pipeline
  // layout is still valid, so several bad groups, or a bad group in a list that is already too
  // long, give a single report.
  for (const auto& g : p->groups)
    if (!g.impl || !g.impl->valid) {
      if (p->valid) dev->error("create_pipeline_layout: " + named("pipeline layout", desc.label) + " holds an invalid group layout");
      p->valid = false;
    }
  return PipelineLayout{p};
}

}  // namespace vx_gpu
