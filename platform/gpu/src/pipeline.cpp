// Shader modules and render pipelines.
#include <algorithm>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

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

}  // namespace vx_gpu
