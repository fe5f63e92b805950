/*
 * Turns script triangles and quads into camera-relative vertices and draws them in two passes, one
 * flat-coloured and one textured. The append functions fill vertex lists on the CPU; a pass then
 * uploads its list into a buffer that grows on demand, writes the view-projection matrix, records
 * its draws and submits them. Both passes write that matrix to the same uniform buffer, so each
 * submits its own encoder after its own write. The camera position is already subtracted from the
 * vertices, so the matrix given to a pass must expect camera-relative positions.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "script_draw_buffers.hpp"
#include "vexmora_render/script_draw.hpp"

namespace vexmora_render {
namespace shaders {
extern const std::string_view tris_wgsl;
extern const std::string_view tris_textured_wgsl;
}  // namespace shaders

using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

// Counted in vertices, not bytes: 4096 holds 1365 whole triangles before the buffer first has to
// grow.
constexpr std::uint32_t kTrisStartVertices = 4096;
// At six vertices a quad, 1024 holds 170 quads.
constexpr std::uint32_t kTexturedStartVertices = 1024;

// The result is a view of the caller's memory, not a copy, so the items must stay alive and
// unmoved until the upload call has taken the bytes.
template <class T>
std::span<const std::uint8_t> tris_bytes_of(std::span<const T> items) {
  return {reinterpret_cast<const std::uint8_t*>(items.data()), items.size_bytes()};
}

// The offsets follow from tightly packed floats: the position takes 3 * 4 = 12 bytes, the colour
// 16 more, so the texture coordinates start at 28. A change to the field order of either vertex
// struct has to be repeated here, and in the shader's locations 0, 1 and 2.
std::vector<vx_gpu::VertexBufferLayout> tris_vertex_layout(bool textured) {
  vx_gpu::VertexBufferLayout l{
      textured ? sizeof(TexturedVertex) : sizeof(ColorVertex),
      vx_gpu::VertexStepMode::Vertex,
      {{vx_gpu::VertexFormat::Float32x3, 0, 0}, {vx_gpu::VertexFormat::Float32x4, 12, 1}}};
  if (textured) l.attributes.push_back({vx_gpu::VertexFormat::Float32x2, 28, 2});
  return {l};
}

}  // namespace

// Gives the capacity needed for count vertices and never shrinks it. With a capacity of 4096, a
// count of 4000 keeps 4096 and a count of 5000 gives 8192, so a slowly growing list does not cause
// a new buffer each frame.
std::uint32_t grown_vertex_capacity(std::uint32_t capacity, std::uint32_t count) {
  if (count <= capacity) return capacity;
  if (count < 2) return 1;
  // Past 2^31 no power of two fits in 32 bits: the count itself is the capacity.
  return count > (1u << 31) ? count : std::bit_ceil(count);
}

// Replaces the whole content of the buffer. Growth does not carry the old vertices over, which is
// fine because the write starts again at offset 0. The stride must be the size of the vertex type
// behind the bytes, since both the count and the new buffer size are worked out from it.
void write_growing_vertices(GrowingVertexBuffer& b, const Gpu& gpu, const char* label, std::uint32_t stride,
                            std::span<const std::uint8_t> bytes) {
  const auto count = static_cast<std::uint32_t>(bytes.size() / stride);
  const std::uint32_t capacity = grown_vertex_capacity(b.capacity, count);
  // A missing buffer is created even when the recorded capacity would already be enough.
  if (capacity != b.capacity || !b.buffer) {
    if (b.buffer) b.buffer.destroy();
    b.buffer =
        gpu.device.create_buffer({label, std::uint64_t{capacity} * stride,
                                  vx_gpu::BufferUsages::VERTEX | vx_gpu::BufferUsages::COPY_DST, false});
    b.capacity = capacity;
  }
  if (!bytes.empty()) gpu.queue.write_buffer(b.buffer, 0, bytes);
}

// Builds the layouts and buffers at once, but hands the two pipelines over as recipes. The globals
// buffer and its bind group are shared by both pipelines, which is why both pipeline layouts have
// the globals layout as group 0.
TrisRenderer create_tris_renderer(const Gpu& gpu) {
  const vx_gpu::Device& device = gpu.device;
  TrisRenderer t;
  t.globals_layout = device.create_bind_group_layout(
      {"tris", {vx_gpu::BindGroupLayoutEntry::uniform(0, vx_gpu::ShaderStages::VERTEX)}});
  t.globals = device.create_buffer(
      {"tris-globals", sizeof(Mat4), vx_gpu::BufferUsages::UNIFORM | vx_gpu::BufferUsages::COPY_DST, false});
  t.globals_group =
      device.create_bind_group({"tris", t.globals_layout, {vx_gpu::BindGroupEntry::of(0, t.globals)}});
  t.verts = {device.create_buffer({"tris-verts", std::uint64_t{kTrisStartVertices} * sizeof(ColorVertex),
                                   vx_gpu::BufferUsages::VERTEX | vx_gpu::BufferUsages::COPY_DST, false}),
             kTrisStartVertices};
  t.textured_verts = {
      device.create_buffer({"tris-textured-verts",
                            std::uint64_t{kTexturedStartVertices} * sizeof(TexturedVertex),
                            vx_gpu::BufferUsages::VERTEX | vx_gpu::BufferUsages::COPY_DST, false}),
      kTexturedStartVertices};

  const vx_gpu::PipelineLayout plain = device.create_pipeline_layout({"tris", {t.globals_layout}});
  const vx_gpu::PipelineLayout textured =
      device.create_pipeline_layout({"tris-textured", {t.globals_layout, create_surface_layout(device)}});
  // The recipes keep their own handle of the device: the context may move.
  auto recipe = [&gpu](const char* label, std::string_view text, vx_gpu::PipelineLayout layout,
                       bool with_texture) {
    // The label and shader text are captured as a pointer and a view, so they must outlive the
    // renderer; the callers below pass literals and program-wide shader text. The colour format is
    // fixed here too, so targets must have the scene format the context had at creation.
    return PipelineOnUse([device = gpu.device, label, text, layout, with_texture, format = gpu.scene_format] {
      const vx_gpu::ShaderModule module = device.create_shader_module({label, std::string(text)});
      vx_gpu::RenderPipelineDescriptor d;
      d.label = label;
      d.layout = layout;
      d.vertex.module = module;
      d.vertex.entry_point = "vs";
      d.vertex.buffers = tris_vertex_layout(with_texture);
      d.primitive.topology = vx_gpu::PrimitiveTopology::TriangleList;
      // Script shapes may be wound either way and are seen from both sides.
      d.primitive.cull_mode = vx_gpu::CullMode::None;
      // Untextured triangles sit over the scene; quads are in it.
      d.depth_stencil = vx_gpu::DepthStencilState{
          vx_gpu::TextureFormat::Depth32Float, false,
          with_texture ? vx_gpu::CompareFunction::LessEqual : vx_gpu::CompareFunction::Always};
      vx_gpu::FragmentState fs;
      fs.module = module;
      fs.entry_point = "fs";
      fs.targets.push_back(
          vx_gpu::ColorTargetState{format, vx_gpu::BlendState::alpha_blending(), vx_gpu::ColorWrites::ALL});
      d.fragment = fs;
      return device.create_render_pipeline(d);
    });
  };
  t.pipeline = recipe("tris", shaders::tris_wgsl, plain, false);
  t.textured_pipeline = recipe("tris-textured", shaders::tris_textured_wgsl, textured, true);
  return t;
}

// Trims each batch to the uploaded vertices and drops what cannot be drawn. With count 12, a batch
// from 6 to 20 is cut to 6..12. One from 30 to 40 has both ends pulled to 12, so the subtraction
// gives 0 instead of wrapping around.
std::vector<TexturedDraw> textured_draws(std::span<const TexturedBatch> batches, std::uint32_t count,
                                         std::size_t textures) {
  std::vector<TexturedDraw> out;
  for (const TexturedBatch& b : batches) {
    if (b.texture >= textures) continue;
    const std::uint32_t end = std::min(count, b.end);
    const std::uint32_t start = std::min(end, b.first);
    const std::uint32_t n = whole_triangle_vertices(end - start);
    if (n < 3) continue;
    out.push_back({start, n, b.texture});
  }
  return out;
}

namespace {
// Both attachments are loaded rather than cleared, so the pass draws over the existing frame and
// tests against its depth.
vx_gpu::RenderPassDescriptor tris_pass_descriptor(const char* label, const vx_gpu::TextureView& color,
                                                  const vx_gpu::TextureView& depth) {
  vx_gpu::RenderPassDescriptor desc;
  desc.label = label;
  desc.color_attachments.push_back(
      vx_gpu::RenderPassColorAttachment{color, {vx_gpu::LoadOp::Load, vx_gpu::StoreOp::Store}, {}});
  desc.depth_stencil_attachment = vx_gpu::RenderPassDepthStencilAttachment{
      depth, vx_gpu::Operations{vx_gpu::LoadOp::Load, vx_gpu::StoreOp::Store}, 1.0f};
  return desc;
}
}  // namespace

void draw_tris_pass(TrisRenderer& tris, const Gpu& gpu, const vx_gpu::TextureView& color,
                    const vx_gpu::TextureView& depth, const Mat4& view_proj,
                    std::span<const ColorVertex> vertices) {
  const auto count = static_cast<std::uint32_t>(vertices.size());
  if (count < 3) return;
  write_growing_vertices(tris.verts, gpu, "tris-verts", sizeof(ColorVertex), tris_bytes_of(vertices));
  // The queue applies this write before the submit below. If both passes were recorded into one
  // encoder, the later matrix would apply to both.
  gpu.queue.write_buffer(tris.globals, 0, tris_bytes_of(std::span(&view_proj, 1)));
  vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("tris");
  {
    vx_gpu::RenderPass rp = encoder.begin_render_pass(tris_pass_descriptor("tris", color, depth));
    rp.set_pipeline(tris.pipeline);
    rp.set_bind_group(0, tris.globals_group);
    rp.set_vertex_buffer(0, tris.verts.buffer);
    rp.draw(whole_triangle_vertices(count), 1);
    rp.end();
  }
  gpu.queue.submit(encoder.finish());
}

void draw_textured_tris_pass(TrisRenderer& tris, const Gpu& gpu, const vx_gpu::TextureView& color,
                             const vx_gpu::TextureView& depth, const Mat4& view_proj,
                             std::span<const TexturedVertex> vertices, std::span<const TexturedBatch> batches,
                             std::span<const TextureEntry> textures) {
  const auto count = static_cast<std::uint32_t>(vertices.size());
  if (count < 3 || batches.empty()) return;
  write_growing_vertices(tris.textured_verts, gpu, "tris-textured-verts", sizeof(TexturedVertex),
                         tris_bytes_of(vertices));
  gpu.queue.write_buffer(tris.globals, 0, tris_bytes_of(std::span(&view_proj, 1)));
  vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("tris-textured");
  {
    vx_gpu::RenderPass rp = encoder.begin_render_pass(tris_pass_descriptor("tris-textured", color, depth));
    rp.set_pipeline(tris.textured_pipeline);
    rp.set_bind_group(0, tris.globals_group);
    rp.set_vertex_buffer(0, tris.textured_verts.buffer);
    // The returned draws hold only texture indices below textures.size(), so the lookups in the
    // loop need no further check.
    for (const TexturedDraw& d : textured_draws(batches, count, textures.size())) {
      // An entry whose surface group was never made has nothing to sample.
      if (!textures[d.texture].binding) continue;
      rp.set_bind_group(1, textures[d.texture].binding);
      rp.draw(d.count, 1, d.first, 0);
    }
    rp.end();
  }
  gpu.queue.submit(encoder.finish());
}

// The subtraction is done in doubles and only the small difference is narrowed to float. At x =
// 100000000.25 with the camera at 100000000 this keeps 0.25, while a float of the full position
// would lose it.
void append_script_triangle(std::vector<ColorVertex>& out, const DVec3& p0, const DVec3& p1, const DVec3& p2,
                            const Vec4& color, const DVec3& camera) {
  const std::size_t at = out.size();
  out.resize(at + 3);
  ColorVertex* v = out.data() + at;
  v[0] = {Vec3(p0 - camera), color};
  v[1] = {Vec3(p1 - camera), color};
  v[2] = {Vec3(p2 - camera), color};
}

// Splits the quad along the diagonal from corner 0 to corner 2. Corners must come in the order
// left-top, right-top, right-bottom, left-bottom to match the texture coordinates. Both lists must
// be grown together, because extending a batch assumes that it ended where this quad begins.
void append_script_quad(std::vector<TexturedVertex>& out, std::vector<TexturedBatch>& batches,
                        const QuadCorners& quad, const DVec3& camera) {
  const auto& [left, top, right, bottom] = quad.uv;
  const Vec3 p0(quad.corners[0] - camera), p1(quad.corners[1] - camera), p2(quad.corners[2] - camera),
      p3(quad.corners[3] - camera);
  const std::size_t at = out.size();
  out.resize(at + 6);
  TexturedVertex* v = out.data() + at;
  v[0] = {p0, quad.color, {left, top}};
  v[1] = {p1, quad.color, {right, top}};
  v[2] = {p2, quad.color, {right, bottom}};
  v[3] = {p0, quad.color, {left, top}};
  v[4] = {p2, quad.color, {right, bottom}};
  v[5] = {p3, quad.color, {left, bottom}};
  // Only neighbours with the same texture are merged, which keeps the drawing order. Quads with
  // textures 5, 5, 7 give the batches 0..12 and 12..18; 5, 7, 5 gives three.
  const auto end = static_cast<std::uint32_t>(out.size());
  if (!batches.empty() && batches.back().texture == quad.texture)
    batches.back().end = end;
  else
    batches.push_back({end - 6, end, quad.texture});
}

}  // namespace vexmora_render
