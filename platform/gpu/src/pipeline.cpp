// Shader modules and render pipelines.
#include <algorithm>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

// Turns shader and pipeline descriptors into handles, checking each against the device's limits
// before the back end sees it. A failure is reported through the device's error handler, and the
// caller still gets a handle, marked invalid. That mark carries forward: a pipeline built from an
// invalid module or layout is refused in turn. For GL, the parsed module supplies the texture and
// sampler pairs from which the pipeline's binding map is built.
ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& desc) const {
  auto m = std::make_shared<ShaderModuleImpl>();
  m->label = desc.label;
  // The no-op back end runs no shader: its modules are neither parsed nor translated.
  if (dev->backend->type() == BackendType::Noop) return ShaderModule{m};
  auto refuse = [&](const std::string& why) {
    m->valid = false;
    dev->error("create_shader_module: " + named("shader module", desc.label) + ": " + why);
    return ShaderModule{m};
  };
  if (!dev->translator) return refuse("the device was given no WGSL translator");
  auto parsed = dev->translator->parse(desc.wgsl);
  if (!parsed) return refuse(parsed.error().message);
  m->translator = dev->translator;
  m->parsed = std::move(*parsed);
  return ShaderModule{m};
}

// Returns a reference, so a handle without an implementation needs an object that outlives the
// call: one shared empty map.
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
    // A stride of 0 passes this check, and the attribute check below then skips its comparison
    // with the stride.
    if (vb.array_stride > dev->limits.max_vertex_buffer_array_stride || vb.array_stride % 4 != 0)
      return bad("a vertex stride of " + std::to_string(vb.array_stride) + " bytes");
    for (const auto& a : vb.attributes) {
      ++attrs;
      if (a.shader_location >= dev->limits.max_vertex_attributes) return bad("a vertex attribute location beyond the limit");
      // The attribute has to end within the stride: with a stride of 16, a 12-byte format at
      // offset 8 ends at 20 and is refused, while at offset 4 it ends exactly at 16 and passes.
      if (a.offset % 4 != 0 || (vb.array_stride && a.offset + vertex_format_size(a.format) > vb.array_stride))
        return bad("a vertex attribute at offset " + std::to_string(a.offset) + " outside its stride");
    }
  }
  if (attrs > dev->limits.max_vertex_attributes) return bad("too many vertex attributes");
  size_t targets = desc.fragment ? desc.fragment->targets.size() : 0;
  if (targets > dev->limits.max_color_attachments) return bad("too many colour targets");
  for (size_t i = 0; i < targets; ++i) {
    const auto& t = desc.fragment->targets[i];
    // An empty optional is a gap in the target list and has no format to check.
    if (t && is_depth_format(t->format)) return bad("a depth format as a colour target");
  }
  if (desc.depth_stencil && !is_depth_format(desc.depth_stencil->format)) return bad("a colour format as the depth target");
  if (targets == 0 && !desc.depth_stencil) return bad("no colour target and no depth target");

  // Must come before the entry point lookup: modules on the no-op device are never parsed, so
  // every lookup would fail. The descriptor checks above still apply there.
  if (dev->backend->type() == BackendType::Noop) return RenderPipeline{p};

  // Which (texture, sampler) pairs the stages use decides the texture units.
  std::vector<TextureSamplerPair> pairs;
  auto collect = [&](const ShaderModule& m, ShaderStage stage, const std::string& entry) -> vexmora_core::Status {
    const ShaderEntryPoint* e = m.impl->parsed.entry_point(stage, entry);
    if (!e)
      return fail("the module has no " + std::string(stage == ShaderStage::Vertex ? "vertex" : "fragment") +
                  " entry point `" + entry + "`");
    // Both stages add to one list, because they draw on the same set of texture units.
    pairs.insert(pairs.end(), e->texture_pairs.begin(), e->texture_pairs.end());
    return {};
  };
  if (auto s = collect(desc.vertex.module, ShaderStage::Vertex, desc.vertex.entry_point); !s) return bad(s.error().message);
  if (desc.fragment)
    if (auto s = collect(desc.fragment->module, ShaderStage::Fragment, desc.fragment->entry_point); !s)
      return bad(s.error().message);
  auto map = build_binding_map(desc.layout.impl->groups, std::move(pairs), dev->limits.max_texture_units);
  if (!map) return bad(map.error().message);
  // The bindings are stored before the back end is called, since create_pipeline receives only the
  // pipeline object and has to find them there.
  p->bindings = std::move(*map);
  if (auto s = dev->backend->create_pipeline(*p); !s) return bad(s.error().message);
  return RenderPipeline{p};
}

}  // namespace vx_gpu
