/*
 * Evaluates WGSL test functions by drawing and returns the results as vectors. rig_module joins
 * the host stub, the field module, the test's code and the entry points into one source;
 * create_rig_layout and create_rig_pipeline turn it into a pipeline, and draw_rig uploads the
 * cases, draws one pixel for each and reads the row back. run_rig does the last three in order for
 * a single use. The layout given to draw_rig must be the one its pipeline was made with, because
 * the bind groups come from it.
 */
#include "shader_rig.hpp"

#include <cstring>

#include "vexmora_core/panic.hpp"
#include "vexmora_core/text.hpp"

#ifndef VEXMORA_RENDER_TEST_DATA
#error "VEXMORA_RENDER_TEST_DATA must name vexmora-render/tests/data"
#endif

namespace render_test {

using namespace vx_gpu;
using vexmora_core::math::Vec4;

// A missing stub ends the run with a panic, so callers never get an empty or partial module.
std::string field_host_wgsl() {
  auto text = vexmora_core::text::read_own_text_file(std::string(VEXMORA_RENDER_TEST_DATA) + "/field_host.wgsl");
  if (!text) vexmora_core::panic("the shader rig's host stub cannot be read: " + text.error().message);
  return std::move(*text);
}

std::string rig_entries() {
  // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), one triangle that covers the whole
  // target without an inner edge. Pixel centres lie at i + 0.5, so the conversion to u32 cuts the
  // position to the case index i.
  return R"(
@vertex fn rig_vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u), 0.0, 1.0);
}
var<private> rig_pix: vec2<u32>;
var<private> rig_frag: vec2<f32>;
@fragment fn rig_fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  rig_pix = vec2<u32>(pos.xy);
  rig_frag = pos.xy;
  return rig_case(u32(pos.x));
}
)";
}

std::string rig_module(std::string_view test_code) {
  std::string m = field_host_wgsl();
  m += "\n";
  m += vexmora_render::field_wgsl();
  m += "\n";
  m += test_code;
  // WGSL allows module-scope names to be used before they are declared, so the test code may read
  // rig_pix and the entry point may call rig_case whatever their order. The entries begin with a
  // line feed, so none is added here.
  m += rig_entries();
  return m;
}

namespace {
// A layout and group without entries. They hold places 0 and 1 when a test has nothing to bind
// there, so that the field stays at group 2 and the cases at group 3.
RigGroup empty_group(const Device& device, const char* label) {
  RigGroup g;
  g.layout = device.create_bind_group_layout({label, {}});
  g.group = device.create_bind_group({label, g.layout, {}});
  return g;
}
}  // namespace

RigLayout create_rig_layout(const Device& device, const vexmora_render::Raymarcher& raymarcher,
                            std::optional<RigGroup> group0, std::optional<RigGroup> group1) {
  RigLayout l;
  l.cases = device.create_bind_group_layout(
      {"rig-cases", {BindGroupLayoutEntry::storage(0, ShaderStages::FRAGMENT)}});
  l.group0 = group0 ? *group0 : empty_group(device, "rig-group-0");
  l.group1 = group1 ? *group1 : empty_group(device, "rig-group-1");
  // The position in this list is the group number that the WGSL uses.
  l.pipeline_layout = device.create_pipeline_layout(
      {"rig", {l.group0.layout, l.group1.layout, raymarcher.field_layout, l.cases}});
  return l;
}

RenderPipeline create_rig_pipeline(const Device& device, const RigLayout& layout, const std::string& module,
                                   std::vector<OverrideConstant> constants) {
  ShaderModule shader = device.create_shader_module({"rig", module});
  RenderPipelineDescriptor pd;
  pd.label = "rig";
  pd.layout = layout.pipeline_layout;
  pd.vertex.module = shader;
  pd.vertex.entry_point = "rig_vs";
  FragmentState fs;
  fs.module = shader;
  fs.entry_point = "rig_fs";
  fs.constants = std::move(constants);
  // Blending stays off, so the target receives the values as rig_fs returns them, and 32-bit
  // floats keep negative numbers and numbers above 1.
  fs.targets = {ColorTargetState{TextureFormat::Rgba32Float, std::nullopt, ColorWrites::ALL}};
  pd.fragment = fs;
  return device.create_render_pipeline(pd);
}

std::vector<Vec4> draw_rig(const vexmora_render::Gpu& gpu, const RigLayout& layout, const RenderPipeline& pipeline,
                          const BindGroup& field_group, std::span<const Vec4> cases, std::uint32_t stride) {
  const auto& device = gpu.device;
  // Vectors left over after the last whole case get no pixel: 7 vectors with a stride of 3 give 2
  // pixels. The zero check prevents a division by zero, and a count of zero returns before a
  // texture of width 0 is asked for.
  const std::uint32_t n = stride == 0 ? 0 : static_cast<std::uint32_t>(cases.size() / stride);
  if (n == 0) return {};
  const std::uint64_t case_bytes = cases.size() * sizeof(Vec4);
  Buffer case_buffer =
      device.create_buffer({"rig-cases", case_bytes, BufferUsages::STORAGE | BufferUsages::COPY_DST, false});
  gpu.queue.write_buffer(case_buffer, 0,
                         {reinterpret_cast<const std::uint8_t*>(cases.data()), static_cast<std::size_t>(case_bytes)});
  BindGroup case_group = device.create_bind_group({"rig-cases", layout.cases, {BindGroupEntry::of(0, case_buffer)}});

  const Extent3d size{n, 1, 1};
  Texture target = device.create_texture({"rig-target", size, 1, 1, TextureDimension::D2, TextureFormat::Rgba32Float,
                                          TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
  // A pixel takes 16 bytes and a copied row must be a multiple of 256, so 20 pixels need 320 bytes
  // and get a pitch of 512.
  const std::uint32_t pitch = (n * 16 + 255) / 256 * 256;
  Buffer readback = device.create_buffer({"rig-readback", pitch, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
  CommandEncoder enc = device.create_command_encoder("rig");
  {
    RenderPass pass = enc.begin_render_pass({"rig", {RenderPassColorAttachment{target.create_view(), {}, {}}}, {}});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, layout.group0.group);
    pass.set_bind_group(1, layout.group1.group);
    pass.set_bind_group(2, field_group);
    pass.set_bind_group(3, case_group);
    pass.draw(3);
  }
  enc.copy_texture_to_buffer({target, 0, {}, TextureAspect::All}, {readback, {0, pitch, 1}}, size);
  gpu.queue.submit(enc.finish());

  bool done = false;
  // Starts as a failure, so a map whose callback has not come after 1000 polls is treated like one
  // that failed: the result is empty, and callers can tell by its size.
  MapStatus status = MapStatus::Aborted;
  readback.map_async(MapMode::Read, 0, pitch, [&](MapStatus s) { status = s, done = true; });
  for (int i = 0; i < 1000 && !done; ++i) device.poll(true);
  std::vector<Vec4> out;
  if (status != MapStatus::Success) return out;
  auto bytes = readback.get_mapped_range();
  out.resize(n);
  // Copies only the n pixels, not the padding up to the pitch, and does so before unmap ends
  // access to the range.
  std::memcpy(static_cast<void*>(out.data()), bytes.data(), std::size_t{n} * sizeof(Vec4));
  readback.unmap();
  return out;
}

std::vector<Vec4> run_rig(const vexmora_render::Gpu& gpu, const vexmora_render::Raymarcher& raymarcher,
                          const std::string& module, std::span<const Vec4> cases, std::uint32_t stride,
                          std::optional<RigGroup> group0, std::optional<RigGroup> group1,
                          std::vector<OverrideConstant> constants) {
  // The same test as in draw_rig, made early so that no shader is compiled when there is nothing
  // to draw.
  if (stride == 0 || cases.size() / stride == 0) return {};
  RigLayout layout = create_rig_layout(gpu.device, raymarcher, std::move(group0), std::move(group1));
  RenderPipeline pipeline = create_rig_pipeline(gpu.device, layout, module, std::move(constants));
  return draw_rig(gpu, layout, pipeline, raymarcher.field_group, cases, stride);
}

}  // namespace render_test
