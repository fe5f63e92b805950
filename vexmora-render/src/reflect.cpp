/*
 * Allocates the reflection probes and turns six rendered faces into one probe's mip chain. All
 * slots share a single set of colour and depth faces, while each slot owns one layer of the probe
 * texture. Resolving a slot converts the faces into level 0 of its layer and then draws each
 * smaller level from the one above. A slot must therefore be resolved before the faces are drawn
 * again for another. The fullscreen pipeline helper and the mip shader text are also used by the
 * scene history.
 */
#include "vexmora_render/reflect.hpp"

#include <algorithm>

#include "vexmora_render/device.hpp"

namespace vexmora_render {
namespace shaders {
extern const std::string_view probe_convert_wgsl;
extern const std::string_view mip_down_wgsl;
}  // namespace shaders
using namespace vx_gpu;

std::string_view probe_convert_wgsl() { return shaders::probe_convert_wgsl; }
std::string_view mip_down_wgsl() { return shaders::mip_down_wgsl; }

// The shader must offer the entry points `vs` and `fs`, and `layout` becomes its bind group 0. The
// pipeline has no depth state and no blending, so each draw simply overwrites its target.
RenderPipeline fullscreen_pipeline(const Device& device, const BindGroupLayout& layout, std::string_view wgsl,
                                   const std::string& label, TextureFormat format) {
  ShaderModule module = device.create_shader_module({label, std::string(wgsl)});
  RenderPipelineDescriptor pd;
  pd.label = label;
  pd.layout = device.create_pipeline_layout({label, {layout}});
  pd.vertex.module = module;
  pd.vertex.entry_point = "vs";
  FragmentState fs;
  fs.module = module;
  fs.entry_point = "fs";
  fs.targets = {ColorTargetState{format, std::nullopt, ColorWrites::ALL}};
  pd.fragment = fs;
  pd.primitive = {PrimitiveTopology::TriangleList, FrontFace::Ccw, CullMode::None};
  return device.create_render_pipeline(pd);
}

namespace {
SamplerDescriptor linear_sampler(const char* label, AddressMode u, vx_gpu::FilterMode mip) {
  SamplerDescriptor d;
  d.label = label;
  // Only the u direction is chosen by the caller. The other directions keep the descriptor's
  // default.
  d.address_mode_u = u;
  d.mag_filter = d.min_filter = vx_gpu::FilterMode::Linear;
  d.mipmap_filter = mip;
  return d;
}

// The shaders used with this layout must declare the texture at binding 0 and the sampler at
// binding 1. `dim` has to match the dimension of the view that is bound later.
BindGroupLayout texture_sampler_layout(const Device& device, const char* label, TextureViewDimension dim) {
  return device.create_bind_group_layout(
      {label,
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT, TextureSampleType::Float, dim),
        BindGroupLayoutEntry::sampler(1, ShaderStages::FRAGMENT)}});
}

// A render attachment must be exactly one layer and one level. Narrow views also let a pass read
// one level of a texture while it draws another.
TextureView single_view(const Texture& texture, const char* label, std::uint32_t layer, std::uint32_t level) {
  TextureViewDescriptor vd;
  vd.label = label;
  vd.dimension = TextureViewDimension::D2;
  vd.base_array_layer = layer;
  vd.array_layer_count = 1;
  vd.base_mip_level = level;
  vd.mip_level_count = 1;
  return texture.create_view(vd);
}

TextureView array_view(const Texture& texture, const char* label) {
  TextureViewDescriptor vd;
  vd.label = label;
  // The dimension is stated outright so that a texture with a single layer, such as the empty
  // probe, still gets an array view.
  vd.dimension = TextureViewDimension::D2Array;
  return texture.create_view(vd);
}
}  // namespace

ReflectionProbes create_reflection_probes(const Gpu& gpu, std::uint8_t quality) {
  const Device& device = gpu.device;
  ReflectionProbes p;
  // Quality is capped at 3. Quality 0 gives 256 by 128 with 9 levels, and quality 3 gives 2048 by
  // 1024 with 12, so the chain ends at a width of 1.
  p.quality = std::min<std::uint8_t>(quality, 3);
  p.width = 256u << p.quality;
  p.height = p.width / 2;
  p.levels = 9 + p.quality;  // log2(W) + 1
  p.format = gpu.scene_format;
  const std::uint32_t attach = TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT;

  p.texture = device.create_texture({"reflection-probes", {p.width, p.height, kProbeSlots}, p.levels, 1,
                                     TextureDimension::D2, p.format, attach | TextureUsages::COPY_SRC, {}});
  p.view = array_view(p.texture, "reflection-probes");
  // Repeating in u lets filtering at the left edge take texels from the right edge, so the map
  // joins up sideways.
  p.sampler = device.create_sampler(
      linear_sampler("reflection-probe-samp", AddressMode::Repeat, vx_gpu::FilterMode::Linear));
  // Indexed by slot first and then by level, the order that the down groups and the resolve rely
  // on.
  p.level_views.resize(kProbeSlots);
  for (std::uint32_t slot = 0; slot < kProbeSlots; ++slot)
    for (std::uint32_t m = 0; m < p.levels; ++m)
      p.level_views[slot].push_back(single_view(p.texture, "reflection-probe-level", slot, m));

  // The faces are square, with the probe's height as their side, and have a single level.
  p.faces = device.create_texture({"reflection-probe-faces", {p.height, p.height, 6}, 1, 1, TextureDimension::D2,
                                   p.format, attach | TextureUsages::COPY_SRC, {}});
  for (std::uint32_t f = 0; f < 6; ++f) p.face_views.push_back(single_view(p.faces, "reflection-probe-face", f, 0));
  p.depth = device.create_texture({"reflection-probe-depth", {p.height, p.height, 6}, 1, 1, TextureDimension::D2,
                                   TextureFormat::Depth32Float, attach, {}});
  for (std::uint32_t f = 0; f < 6; ++f) p.depth_views.push_back(single_view(p.depth, "reflection-probe-depth", f, 0));

  p.convert_layout = texture_sampler_layout(device, "reflection-probe-convert", TextureViewDimension::D2Array);
  p.faces_view = array_view(p.faces, "reflection-probe-faces");
  // Clamping keeps a sample near a face's border from picking up texels of the opposite side. Mip
  // filtering has nothing to blend, as the faces have one level.
  p.face_sampler = device.create_sampler(
      linear_sampler("reflection-probe-face-samp", AddressMode::ClampToEdge, vx_gpu::FilterMode::Nearest));
  // One group serves every slot, because the source faces are shared and only the render target
  // differs.
  p.convert_group = device.create_bind_group({"reflection-probe-convert", p.convert_layout,
                                              {BindGroupEntry::of(0, p.faces_view), BindGroupEntry::of(1, p.face_sampler)}});
  p.convert_pipeline =
      fullscreen_pipeline(device, p.convert_layout, probe_convert_wgsl(), "reflection-probe-convert", p.format);

  p.down_layout = texture_sampler_layout(device, "reflection-probe-down", TextureViewDimension::D2);
  p.down_pipeline = fullscreen_pipeline(device, p.down_layout, mip_down_wgsl(), "reflection-probe-down", p.format);
  // Group m reads level m for the pass that draws level m + 1, so a slot has one group fewer than
  // levels: 8 groups for 9 levels.
  p.down_groups.resize(kProbeSlots);
  for (std::uint32_t slot = 0; slot < kProbeSlots; ++slot)
    for (std::uint32_t m = 0; m + 1 < p.levels; ++m)
      p.down_groups[slot].push_back(device.create_bind_group(
          {"reflection-probe-down", p.down_layout,
           {BindGroupEntry::of(0, p.level_views[slot][m]), BindGroupEntry::of(1, p.sampler)}}));
  return p;
}

// A single texel with one layer, given the same array view dimension as the real probes. It is
// never drawn to, so it has no attachment usage.
EmptyReflectionProbes empty_reflection_probes(const Gpu& gpu) {
  EmptyReflectionProbes e;
  e.texture = gpu.device.create_texture({"reflection-probes-empty", {1, 1, 1}, 1, 1, TextureDimension::D2,
                                         TextureFormat::Rgba16Float, TextureUsages::TEXTURE_BINDING, {}});
  e.view = array_view(e.texture, "reflection-probes-empty");
  e.sampler = gpu.device.create_sampler(
      linear_sampler("reflection-probes-empty-samp", AddressMode::ClampToEdge, vx_gpu::FilterMode::Linear));
  return e;
}

void resolve_reflection_probe(const ReflectionProbes& probes, const Gpu& gpu, std::uint32_t slot) {
  // The second test covers probes that were never created and have no views. In both cases the
  // call does nothing.
  if (slot >= kProbeSlots || slot >= probes.level_views.size()) return;
  const Color black{0, 0, 0, 1};
  CommandEncoder enc = gpu.device.create_command_encoder("reflection-probe-resolve");
  {
    RenderPass pass = enc.begin_render_pass(
        {"reflection-probe-convert", {RenderPassColorAttachment{probes.level_views[slot][0], {}, black}}, {}});
    pass.set_pipeline(probes.convert_pipeline);
    pass.set_bind_group(0, probes.convert_group);
    pass.draw(3);
  }
  // Each level needs its own pass, since a level cannot be sampled while it is the target, and the
  // order matters because level m is made from level m - 1.
  for (std::uint32_t m = 1; m < probes.levels; ++m) {
    RenderPass pass = enc.begin_render_pass(
        {"reflection-probe-down", {RenderPassColorAttachment{probes.level_views[slot][m], {}, black}}, {}});
    pass.set_pipeline(probes.down_pipeline);
    pass.set_bind_group(0, probes.down_groups[slot][m - 1]);
    pass.draw(3);
  }
  gpu.queue.submit(enc.finish());
}

}  // namespace vexmora_render
