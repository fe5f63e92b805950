/*
 * Reduces a drawn frame to a limited number of colour bands, in place. A pass cannot sample the
 * texture it draws into, so the frame is first quantized into a scratch texture and then copied
 * back over itself. create_palette_pass makes the layout, the parameter buffer and the two
 * pipelines once; draw_palette_pass then runs per frame, and both of its draws read the same
 * parameters.
 */
#include "vexmora_render/palette.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "full_screen.hpp"
#include "vexmora_render/device.hpp"

namespace vexmora_render {
namespace shaders {
extern const std::string_view palette_wgsl;
}
using namespace vx_gpu;

namespace {
// The scratch only ever grows, each side on its own: 800x600 followed by 600x800 leaves 800x800,
// and after that neither size allocates again. It can therefore be larger than the frame, which is
// why the quantize draw is given a viewport.
void ensure_scratch(PalettePass& pass, const Gpu& gpu, std::uint32_t width, std::uint32_t height) {
  if (pass.scratch && pass.scratch->width >= width && pass.scratch->height >= height) return;
  if (pass.scratch) {
    width = std::max(width, pass.scratch->width);
    height = std::max(height, pass.scratch->height);
  }
  PaletteScratch s;
  s.width = width;
  s.height = height;
  s.texture = gpu.device.create_texture({"palette-scratch", {width, height, 1}, 1, 1, TextureDimension::D2, pass.format,
                                         TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT, {}});
  s.view = s.texture.create_view();
  // The group holds the scratch's view, so it is remade with every new texture.
  s.group = gpu.device.create_bind_group(
      {"palette-scratch", pass.layout, {BindGroupEntry::of(0, s.view), BindGroupEntry::of(1, pass.params)}});
  pass.scratch = std::move(s);
}

// Without a viewport the draw covers the whole attachment. The three vertices come from no vertex
// buffer; the vertex shader has to place them.
void draw_palette_fullscreen(CommandEncoder& encoder, const TextureView& target, LoadOp load,
                             const RenderPipeline& pipeline, const BindGroup& group,
                             const std::optional<std::pair<std::uint32_t, std::uint32_t>>& viewport) {
  RenderPassDescriptor desc;
  desc.label = "palette";
  desc.color_attachments.push_back(RenderPassColorAttachment{target, {load, StoreOp::Store}, Color{0.0, 0.0, 0.0, 0.0}});
  RenderPass rp = encoder.begin_render_pass(desc);
  if (viewport)
    rp.set_viewport(0.0f, 0.0f, static_cast<float>(viewport->first), static_cast<float>(viewport->second), 0.0f,
                    1.0f);
  rp.set_pipeline(pipeline);
  rp.set_bind_group(0, group);
  rp.draw(3, 1);
  rp.end();
}
}  // namespace

// The format must be that of the frames drawn later, because it serves both the scratch and the
// pipeline that writes back into the frame.
PalettePass create_palette_pass(const Gpu& gpu, TextureFormat format) {
  const Device& device = gpu.device;
  PalettePass pass;
  pass.format = format;
  pass.params = device.create_buffer(
      {"palette-params", sizeof(PaletteParams), BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  pass.layout = device.create_bind_group_layout(
      {"palette",
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT), BindGroupLayoutEntry::uniform(1, ShaderStages::FRAGMENT)}});
  const ShaderModule module = device.create_shader_module({"palette", std::string(shaders::palette_wgsl)});
  const PipelineLayout layout = device.create_pipeline_layout({"palette", {pass.layout}});
  pass.quantize = full_screen_pipeline_on_use(gpu, module, layout, "palette", "fs_quantize", format);
  pass.copy = full_screen_pipeline_on_use(gpu, module, layout, "palette", "fs_copy", format);
  return pass;
}

// A pass that was never created has no quantize pipeline and is left alone, as is a band count of
// 0 or 1. The caller's frame view must allow both sampling and rendering.
void draw_palette_pass(PalettePass& pass, const Gpu& gpu, const TextureView& frame, std::uint32_t width,
                       std::uint32_t height, std::uint32_t bands, bool dither, bool brightness_only) {
  // One band would divide by zero in the shader: fewer than 2 means off.
  if (bands < 2 || !pass.quantize) return;
  // A texture side of 0 is not allowed, so an empty frame is treated as one pixel.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  ensure_scratch(pass, gpu, width, height);

  PaletteParams params;
  params.bands = static_cast<float>(bands);
  params.dither = dither ? 1.0f : 0.0f;
  params.brightness_only = brightness_only ? 1.0f : 0.0f;
  params.frame_width = static_cast<float>(width);
  params.frame_height = static_cast<float>(height);
  gpu.queue.write_buffer(pass.params, 0,
                         std::span(reinterpret_cast<const std::uint8_t*>(&params), sizeof(PaletteParams)));

  // The frame view changes every frame, so its group is made on every run.
  const BindGroup source = gpu.device.create_bind_group(
      {"palette-src", pass.layout, {BindGroupEntry::of(0, frame), BindGroupEntry::of(1, pass.params)}});
  CommandEncoder encoder = gpu.device.create_command_encoder("palette");
  draw_palette_fullscreen(encoder, pass.scratch->view, LoadOp::Clear, pass.quantize, source, std::pair{width, height});
  // The copy covers the whole attachment (a viewport must fit inside it);
  // `fs_copy` discards what lies outside the reported frame.
  draw_palette_fullscreen(encoder, frame, LoadOp::Load, pass.copy, pass.scratch->group, std::nullopt);
  gpu.queue.submit(encoder.finish());
}

}  // namespace vexmora_render
