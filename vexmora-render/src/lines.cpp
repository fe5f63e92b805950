/*
 * Draws coloured line lists either into the scene, with its depth buffer attached, or as an
 * overlay on a target that has no depth attachment. Both paths share one LinesRenderer, whose
 * vertex buffer and globals are overwritten by each draw. For that reason each draw writes its
 * data first, then records a pass of its own and submits it before returning. The overlay can
 * still take the scene's depth into account, by binding it as a texture for the fragment shader.
 */
#include <array>
#include <cstring>
#include <string>

#include "script_draw_buffers.hpp"
#include "vexmora_render/script_draw.hpp"

namespace vexmora_render {
namespace shaders {
extern const std::string_view lines_wgsl;
}

using vexmora_core::math::Mat4;

namespace {

// Two vertices make a segment, so the first buffer has room for 2048 segments.
constexpr std::uint32_t kLinesStartVertices = 4096;

// The lines' globals block, byte for byte the shader's `Globals`.
struct LinesGlobals {
  Mat4 view_proj{1.0f};
  std::array<float, 4> size{};
};
// The matrix takes 64 bytes and the size 16. A new member breaks the build here until the shader's
// block and this number are changed with it.
static_assert(sizeof(LinesGlobals) == 80);

// Builds the pipelines for both paths. The module, entry points and layout must agree: an entry
// point that reads the depth texture needs the layout with the second bind group.
vx_gpu::RenderPipeline make_lines_pipeline(const vx_gpu::Device& device, const vx_gpu::ShaderModule& module,
                                           const vx_gpu::PipelineLayout& layout, const char* label,
                                           const char* vertex_entry, const char* fragment_entry,
                                           vx_gpu::TextureFormat format,
                                           std::optional<vx_gpu::CompareFunction> depth_compare) {
  vx_gpu::RenderPipelineDescriptor d;
  d.label = label;
  d.layout = layout;
  d.vertex.module = module;
  d.vertex.entry_point = vertex_entry;
  // Position fills the first 12 bytes and colour the 16 after it, so the member order of
  // ColorVertex is fixed by these offsets.
  d.vertex.buffers = {vx_gpu::VertexBufferLayout{
      sizeof(ColorVertex),
      vx_gpu::VertexStepMode::Vertex,
      {{vx_gpu::VertexFormat::Float32x3, 0, 0}, {vx_gpu::VertexFormat::Float32x4, 12, 1}}}};
  d.primitive.topology = vx_gpu::PrimitiveTopology::LineList;
  d.primitive.cull_mode = vx_gpu::CullMode::None;
  // A given compare function means the pass has a Depth32Float attachment, and lines then test
  // against it without writing to it. Without one the pipeline has no depth state and fits only
  // passes that have no depth attachment.
  if (depth_compare)
    d.depth_stencil = vx_gpu::DepthStencilState{vx_gpu::TextureFormat::Depth32Float, false, *depth_compare};
  vx_gpu::FragmentState fs;
  fs.module = module;
  fs.entry_point = fragment_entry;
  fs.targets.push_back(
      vx_gpu::ColorTargetState{format, vx_gpu::BlendState::alpha_blending(), vx_gpu::ColorWrites::ALL});
  d.fragment = fs;
  return device.create_render_pipeline(d);
}

// Expects write_lines_data to have filled the buffers already. A depth group may be passed only
// with a pipeline whose layout declares group 1.
void record_lines_draw(const LinesRenderer& lines, vx_gpu::RenderPass& rp,
                       const vx_gpu::RenderPipeline& pipeline, const vx_gpu::BindGroup* depth_group,
                       std::uint32_t count) {
  rp.set_pipeline(pipeline);
  rp.set_bind_group(0, lines.globals_group);
  if (depth_group) rp.set_bind_group(1, *depth_group);
  rp.set_vertex_buffer(0, lines.verts.buffer);
  // A line list consumes vertices in pairs, hence the count goes through whole_line_vertices
  // instead of being used as it is.
  rp.draw(whole_line_vertices(count), 1);
}

}  // namespace

std::string_view lines_shader_text() { return shaders::lines_wgsl; }

// Creates everything that does not depend on an overlay's target format. The overlay pipelines are
// left to draw_lines_overlay, which learns the format only when called.
LinesRenderer create_lines_renderer(const Gpu& gpu) {
  const vx_gpu::Device& device = gpu.device;
  LinesRenderer l;
  l.module = device.create_shader_module({"lines", std::string(shaders::lines_wgsl)});
  l.globals_layout = device.create_bind_group_layout(
      {"lines",
       {vx_gpu::BindGroupLayoutEntry::uniform(
           0, vx_gpu::ShaderStages::VERTEX | vx_gpu::ShaderStages::FRAGMENT)}});
  l.layout = device.create_pipeline_layout({"lines", {l.globals_layout}});
  // Declared unfilterable and without a sampler, so the shader has to load single depth texels and
  // cannot filter between them.
  l.scene_depth_layout = device.create_bind_group_layout(
      {"lines-scene-depth",
       {vx_gpu::BindGroupLayoutEntry::texture(0, vx_gpu::ShaderStages::FRAGMENT,
                                              vx_gpu::TextureSampleType::UnfilterableFloat)}});
  // Group 0 is the same as in the plain layout, which lets one globals_group serve both kinds of
  // pipeline.
  l.overlay_depth_layout =
      device.create_pipeline_layout({"lines-overlay-depth", {l.globals_layout, l.scene_depth_layout}});
  l.globals = device.create_buffer({"lines-globals", sizeof(LinesGlobals),
                                    vx_gpu::BufferUsages::UNIFORM | vx_gpu::BufferUsages::COPY_DST, false});
  l.globals_group =
      device.create_bind_group({"lines", l.globals_layout, {vx_gpu::BindGroupEntry::of(0, l.globals)}});
  l.verts = {device.create_buffer({"lines-verts", std::uint64_t{kLinesStartVertices} * sizeof(ColorVertex),
                                   vx_gpu::BufferUsages::VERTEX | vx_gpu::BufferUsages::COPY_DST, false}),
             kLinesStartVertices};
  // The recipes keep their own handles: the context may move.
  for (std::uint32_t i = 0; i < 2; ++i)
    l.scene_pipelines[i] = PipelineOnUse([device = gpu.device, module = l.module, layout = l.layout,
                                          format = gpu.scene_format, tested = i == 1] {
      // Slot 1 uses LessEqual, so a line at exactly the stored depth still passes. Slot 0 passes
      // everywhere, yet it keeps a depth state because its pass has the same depth attachment.
      return make_lines_pipeline(
          device, module, layout, "lines", tested ? "vs_depth" : "vs", "fs", format,
          tested ? vx_gpu::CompareFunction::LessEqual : vx_gpu::CompareFunction::Always);
    });
  return l;
}

// Replaces the renderer's vertices and globals. Call it before taking the vertex buffer for a
// pass, as both draw functions do, since the growing write is handed lines.verts itself.
void write_lines_data(LinesRenderer& lines, const Gpu& gpu, const Mat4& view_proj,
                      std::span<const ColorVertex> vertices, std::array<float, 2> size) {
  write_growing_vertices(lines.verts, gpu, "lines-verts", sizeof(ColorVertex),
                         {reinterpret_cast<const std::uint8_t*>(vertices.data()), vertices.size_bytes()});
  // The last two floats only pad the size to the four the shader's block holds.
  const LinesGlobals g{view_proj, {size[0], size[1], 0.0f, 0.0f}};
  gpu.queue.write_buffer(lines.globals, 0, std::span(reinterpret_cast<const std::uint8_t*>(&g), sizeof g));
}

// Draws over the existing scene colour and depth, both of which are loaded and stored back. The
// flag picks the pipeline slot: 1 tests against depth, 0 ignores it.
void draw_lines_pass(LinesRenderer& lines, const Gpu& gpu, const vx_gpu::TextureView& color,
                     const vx_gpu::TextureView& depth, const Mat4& view_proj,
                     std::span<const ColorVertex> vertices, bool depth_tested) {
  const auto count = static_cast<std::uint32_t>(vertices.size());
  // One segment needs two vertices. Returning here also keeps an empty span from causing a write
  // or a submit.
  if (count < 2) return;
  write_lines_data(lines, gpu, view_proj, vertices, {0.0f, 0.0f});
  vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("lines");
  vx_gpu::RenderPassDescriptor desc;
  desc.label = "lines";
  desc.color_attachments.push_back(
      vx_gpu::RenderPassColorAttachment{color, {vx_gpu::LoadOp::Load, vx_gpu::StoreOp::Store}, {}});
  desc.depth_stencil_attachment = vx_gpu::RenderPassDepthStencilAttachment{
      depth, vx_gpu::Operations{vx_gpu::LoadOp::Load, vx_gpu::StoreOp::Store}, 1.0f};
  {
    // The inner scope destroys the pass object before the encoder is finished.
    vx_gpu::RenderPass rp = encoder.begin_render_pass(desc);
    record_lines_draw(lines, rp, lines.scene_pipelines[depth_tested ? 1 : 0], nullptr, count);
    rp.end();
  }
  gpu.queue.submit(encoder.finish());
}

// Draws on top of a target of any colour format. When scene_depth is given it is read in the
// shader, because this pass attaches no depth.
void draw_lines_overlay(LinesRenderer& lines, const Gpu& gpu, const vx_gpu::TextureView& target,
                        vx_gpu::TextureFormat format, std::array<float, 2> size, const Mat4& view_proj,
                        std::span<const ColorVertex> vertices, const vx_gpu::TextureView* scene_depth) {
  const auto count = static_cast<std::uint32_t>(vertices.size());
  if (count < 2) return;
  // Pipelines with and without scene depth differ in layout and fragment entry, so each kind has
  // its own cache slot.
  auto& cached = scene_depth ? lines.depth_overlay : lines.overlay;
  // A slot remembers one format. A call with another format replaces the pipeline, so targets that
  // alternate between formats rebuild it each time.
  if (!cached || cached->second != format)
    cached.emplace(
        make_lines_pipeline(gpu.device, lines.module, scene_depth ? lines.overlay_depth_layout : lines.layout,
                            "lines-overlay", "vs", scene_depth ? "fs_depth" : "fs", format, std::nullopt),
        format);
  // Made anew for each call, as the depth view can differ between calls, and kept outside the pass
  // scope so that the pointer passed to the recording stays valid.
  std::optional<vx_gpu::BindGroup> depth_group;
  if (scene_depth)
    depth_group = gpu.device.create_bind_group(
        {"lines-scene-depth", lines.scene_depth_layout, {vx_gpu::BindGroupEntry::of(0, *scene_depth)}});
  write_lines_data(lines, gpu, view_proj, vertices, size);
  vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("lines-overlay");
  vx_gpu::RenderPassDescriptor desc;
  desc.label = "lines-overlay";
  desc.color_attachments.push_back(
      vx_gpu::RenderPassColorAttachment{target, {vx_gpu::LoadOp::Load, vx_gpu::StoreOp::Store}, {}});
  {
    vx_gpu::RenderPass rp = encoder.begin_render_pass(desc);
    record_lines_draw(lines, rp, cached->first, depth_group ? &*depth_group : nullptr, count);
    rp.end();
  }
  gpu.queue.submit(encoder.finish());
}

}  // namespace vexmora_render
