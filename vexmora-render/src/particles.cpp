/*
 * Draws instanced particle quads over an already drawn scene, testing them against its depth.
 * Callers hand over packed instance bytes and batches that name a range, a blend mode and perhaps
 * a texture. draw_particles_pass uploads the instances, has particle_draw_steps turn the batches
 * into valid draws, and issues them in the order given. The pipelines, one per blend mode, come
 * from create_particle_pipelines, which must run first.
 */
#include "vexmora_render/particles.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "script_draw_buffers.hpp"

namespace vexmora_render {
namespace shaders {
extern const std::string_view particles_wgsl;
}  // namespace shaders

using vexmora_core::math::Mat4;
using vexmora_core::math::Vec4;
using namespace vx_gpu;

namespace {

// Indexed by the numeric value of ParticleBlend, so the order has to follow that enum.
constexpr std::array<std::string_view, kParticleBlendModes> kParticleBlendNames = {"alpha", "additive", "premultiplied",
                                                                                  "screen", "multiply"};

// A view of the value's own memory, with nothing copied: the value must outlive the span. For an
// array, T is the array type, so the span covers all its elements.
template <class T>
std::span<const std::uint8_t> particle_bytes_of(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}

// Buffer 0 steps per corner and buffer 1 per particle. The six instance vectors take locations 1
// to 6 at offsets 0, 16 and so on up to 80, so an instance needs at least 96 bytes, and the
// shader's inputs must use the same locations.
std::vector<VertexBufferLayout> particle_vertex_layouts() {
  VertexBufferLayout corner{8, VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}};
  VertexBufferLayout instance{kParticleInstanceBytes, VertexStepMode::Instance, {}};
  for (std::uint32_t i = 0; i < 6; ++i) instance.attributes.push_back({VertexFormat::Float32x4, 16u * i, i + 1});
  return {corner, instance};
}

}  // namespace

std::string_view particles_shader_text() { return shaders::particles_wgsl; }

std::string_view particle_blend_name(std::uint8_t mode) {
  return mode < kParticleBlendModes ? kParticleBlendNames[mode] : std::string_view{};
}

// Pairs each mode's blend factors with the two constants its shader is specialised by. Screen adds
// the source to what the source leaves of the target: 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
// Multiply scales the colour and keeps the target's alpha. Alpha, and a value outside the enum,
// take the return at the end.
ParticleBlendSetup particle_blend_setup(ParticleBlend mode) {
  using F = BlendFactor;
  auto add = [](F src, F dst) { return BlendComponent{src, dst, BlendOperation::Add}; };
  switch (mode) {
    case ParticleBlend::Additive: return {{add(F::SrcAlpha, F::One), add(F::One, F::One)}, 1.0f, 0.0f};
    case ParticleBlend::Premultiplied:
      return {{add(F::One, F::OneMinusSrcAlpha), add(F::One, F::OneMinusSrcAlpha)}, 0.0f, 0.0f};
    case ParticleBlend::Screen: return {{add(F::One, F::OneMinusSrc), add(F::One, F::OneMinusSrc)}, 0.0f, 0.0f};
    // White is what a multiply leaves unchanged, so a fading multiply tends to it.
    case ParticleBlend::Multiply: return {{add(F::Dst, F::Zero), add(F::Zero, F::One)}, 0.0f, 1.0f};
    case ParticleBlend::Alpha: break;
  }
  return {{add(F::SrcAlpha, F::OneMinusSrcAlpha), add(F::One, F::OneMinusSrcAlpha)}, 1.0f, 0.0f};
}

// Turns batches into draws that stay within the uploaded instances, keeping their order. With a
// count of 100, a batch of 80 to 120 becomes 80 to 100, and one starting at 100 is dropped. An
// unknown blend mode is dropped too, since it would index past the pipelines.
std::vector<ParticleDrawStep> particle_draw_steps(std::span<const ParticleDraw> batches, std::uint32_t count,
                                                  std::span<const TextureEntry> textures) {
  std::vector<ParticleDrawStep> out;
  for (const ParticleDraw& b : batches) {
    // Past the packed instances the buffer holds an earlier frame's, or nothing.
    const std::uint32_t end = std::min(b.end, count);
    if (b.first >= end || b.blend >= kParticleBlendModes) continue;
    std::optional<std::uint32_t> texture;
    // A texture that is out of range or has no binding does not lose the batch: the step goes out
    // without a texture and is drawn with the white group.
    if (b.texture && *b.texture < textures.size() && textures[*b.texture].binding) texture = b.texture;
    out.push_back({b.blend, texture, b.first, end});
  }
  return out;
}

ParticlePass create_particle_pipelines(const Gpu& gpu) {
  const Device& device = gpu.device;
  ParticlePass p;
  p.globals_layout = device.create_bind_group_layout(
      {"particles-globals", {BindGroupLayoutEntry::uniform(0, ShaderStages::VERTEX | ShaderStages::FRAGMENT)}});
  // A depth texture may be bound as unfilterable float but not as filterable, so the shader has to
  // load texels instead of sampling them with a filter.
  p.depth_layout = device.create_bind_group_layout(
      {"particles-depth",
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT, TextureSampleType::UnfilterableFloat)}});
  p.globals = device.create_buffer(
      {"particles-globals", sizeof(ParticleGlobals), BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  p.globals_group =
      device.create_bind_group({"particles-globals", p.globals_layout, {BindGroupEntry::of(0, p.globals)}});

  TextureDescriptor white;
  white.label = "particles-white";
  white.size = {1, 1, 1};
  white.format = TextureFormat::Rgba8UnormSrgb;
  white.usage = TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST;
  p.white = device.create_texture(white);
  const std::uint8_t texel[4] = {255, 255, 255, 255};
  gpu.queue.write_texture({p.white, 0, {}, TextureAspect::All}, texel, {0, 4, 1}, {1, 1, 1});
  p.white_view = p.white.create_view();
  SamplerDescriptor nearest;
  nearest.label = "particles-white";
  p.white_sampler = device.create_sampler(nearest);
  const BindGroupLayout surface = create_surface_layout(device);
  const std::pair<TextureView, Sampler> pair{p.white_view, p.white_sampler};
  // Uses the surface layout that the pipelines take as group 1, with the same white texel in all
  // five pairs, so it can stand in wherever a step has no texture.
  p.white_group = create_surface_bind_group(device, surface, "particles-white", {pair, pair, pair, pair, pair});

  const float corners[8] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
  p.quad = device.create_buffer({"particles-quad", sizeof(corners), BufferUsages::VERTEX | BufferUsages::COPY_DST, false});
  gpu.queue.write_buffer(p.quad, 0, particle_bytes_of(corners));
  // Two triangles that share the diagonal from corner 0 to corner 2.
  const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  p.quad_index =
      device.create_buffer({"particles-quad-idx", sizeof(indices), BufferUsages::INDEX | BufferUsages::COPY_DST, false});
  gpu.queue.write_buffer(p.quad_index, 0, particle_bytes_of(indices));
  // Only a starting size: draw_particles_pass lets the buffer grow when a frame brings more
  // particles.
  p.instances = {device.create_buffer({"particles-instances",
                                       std::uint64_t{kParticleStartCapacity} * kParticleInstanceBytes,
                                       BufferUsages::VERTEX | BufferUsages::COPY_DST, false}),
                 kParticleStartCapacity};

  const PipelineLayout layout =
      device.create_pipeline_layout({"particles", {p.globals_layout, surface, p.depth_layout}});
  for (std::uint8_t mode = 0; mode < kParticleBlendModes; ++mode) {
    const ParticleBlendSetup setup = particle_blend_setup(static_cast<ParticleBlend>(mode));
    // The recipe keeps its own handle of the device: the context may move.
    p.pipelines[mode] = PipelineOnUse([device, layout, setup, format = gpu.scene_format,
                                       label = "particles-" + std::string(particle_blend_name(mode))] {
      const ShaderModule module = device.create_shader_module({"particles", std::string(shaders::particles_wgsl)});
      RenderPipelineDescriptor d;
      d.label = label;
      d.layout = layout;
      d.vertex.module = module;
      d.vertex.entry_point = "vs";
      d.vertex.buffers = particle_vertex_layouts();
      d.primitive.topology = PrimitiveTopology::TriangleList;
      d.primitive.cull_mode = CullMode::None;
      // Depth is tested but not written, so particles are hidden by the scene and never by one
      // another; how they overlap is settled by draw order.
      d.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, false, CompareFunction::Less};
      FragmentState fs;
      fs.module = module;
      fs.entry_point = "fs";
      fs.constants = {{"fog_identity", setup.fog_identity}, {"fades_by_alpha", setup.fades_by_alpha}};
      fs.targets.push_back(ColorTargetState{format, setup.blend, ColorWrites::ALL});
      d.fragment = fs;
      return device.create_render_pipeline(d);
    });
  }
  return p;
}

// Does nothing when there are no whole instances or no batches. Both views must be of one size,
// and the colour view must have the scene format the pipelines were made for.
void draw_particles_pass(ParticlePass& pass, const Gpu& gpu, const TextureView& color, const TextureView& depth,
                         const ParticleGlobals& globals, std::span<const std::uint8_t> instances, std::uint32_t count,
                         std::span<const ParticleDraw> batches, std::span<const TextureEntry> textures) {
  // Limits the count to the whole instances the bytes really hold, so that first() below cannot
  // reach past the span.
  count = std::min<std::uint64_t>(count, instances.size() / kParticleInstanceBytes);
  if (count == 0 || batches.empty()) return;
  gpu.queue.write_buffer(pass.globals, 0, particle_bytes_of(globals));
  // Has to come before the pass is recorded: growing may replace the buffer, and the pass must
  // bind the one that holds this frame's data.
  write_growing_vertices(pass.instances, gpu, "particles-instances", kParticleInstanceBytes,
                         instances.first(std::size_t{count} * kParticleInstanceBytes));
  // The depth group is kept between frames and remade only when another depth view comes in, for
  // instance after a resize.
  if (!pass.depth_group || !(pass.depth_group->first == depth))
    pass.depth_group = {depth, gpu.device.create_bind_group(
                                   {"particles-depth", pass.depth_layout, {BindGroupEntry::of(0, depth)}})};

  CommandEncoder encoder = gpu.device.create_command_encoder("particles");
  {
    RenderPassDescriptor desc;
    desc.label = "particles";
    desc.color_attachments.push_back(RenderPassColorAttachment{color, {LoadOp::Load, StoreOp::Store}, {}});
    // Read-only depth: tested, never written, and read by the soft edges.
    desc.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth, std::nullopt, 1.0f};
    RenderPass rp = encoder.begin_render_pass(desc);
    rp.set_bind_group(0, pass.globals_group);
    rp.set_bind_group(2, pass.depth_group->second);
    rp.set_vertex_buffer(0, pass.quad);
    rp.set_vertex_buffer(1, pass.instances.buffer);
    rp.set_index_buffer(pass.quad_index, IndexFormat::Uint16);
    for (const ParticleDrawStep& s : particle_draw_steps(batches, count, textures)) {
      rp.set_pipeline(pass.pipelines[s.blend]);
      rp.set_bind_group(1, s.texture ? textures[*s.texture].binding : pass.white_group);
      // Six indices per quad, with the step's start as the first instance: a step of 80 to 100
      // draws 20 instances beginning at 80.
      rp.draw_indexed(6, s.end - s.first, 0, 0, s.first);
    }
    rp.end();
  }
  gpu.queue.submit(encoder.finish());
}

// Packs the two projection terms that tie stored depth to view distance, so a shader can undo the
// mapping. The third value says which form to undo, as only a perspective projection divides by
// distance.
Vec4 particle_depth_lane(const Mat4& projection, bool orthographic) {
  return {projection[2][2], projection[3][2], orthographic ? 1.0f : 0.0f, 0.0f};
}

}  // namespace vexmora_render
