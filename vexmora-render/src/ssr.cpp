/*
 * Keeps a half-size copy of the scene colour with a full mip chain, together with the matrix and
 * camera position it was drawn with. The history is created or resized for the current view first,
 * and the copy then fills level 0 and derives the smaller levels. Picture and camera data are
 * replaced in the same call, so they describe the same frame.
 */
#include "vexmora_render/ssr.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "vexmora_render/device.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/reflect.hpp"

namespace vexmora_render {
using namespace vx_gpu;
using vexmora_core::math::Vec3;

namespace {
SamplerDescriptor clamp_linear(const char* label) {
  SamplerDescriptor d;
  d.label = label;
  d.mag_filter = d.min_filter = d.mipmap_filter = vx_gpu::FilterMode::Linear;
  return d;
}
// The lower bound keeps a view of size 0 or 1 from asking for an empty texture. Odd sizes round
// down, so 1920 and 1921 both give 960.
std::uint32_t half_size(std::uint32_t view) { return std::max(view / 2, 1u); }
}  // namespace

SceneHistory create_scene_history(const Gpu& gpu, std::uint32_t view_width, std::uint32_t view_height,
                                  TextureFormat format) {
  const Device& device = gpu.device;
  SceneHistory h;
  h.width = half_size(view_width);
  h.height = half_size(view_height);
  h.format = format;
  // For 960 by 540 the larger side has a bit width of 10, giving levels from 960 wide down to 1.
  const std::uint32_t levels = std::bit_width(std::max(h.width, h.height));  // floor(log2) + 1
  h.texture = device.create_texture({"scene-history", {h.width, h.height, 1}, levels, 1, TextureDimension::D2, format,
                                     TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT, {}});
  h.view = h.texture.create_view();
  // A view for each level, because the passes draw into one level while reading another. `h.view`
  // above spans the whole chain for sampling.
  for (std::uint32_t k = 0; k < levels; ++k) {
    TextureViewDescriptor vd;
    vd.label = "scene-history-level";
    vd.base_mip_level = k;
    vd.mip_level_count = 1;
    h.levels.push_back(h.texture.create_view(vd));
  }
  h.sampler = device.create_sampler(clamp_linear("scene-history-samp"));
  h.down_layout = device.create_bind_group_layout(
      {"scene-history-down",
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT), BindGroupLayoutEntry::sampler(1, ShaderStages::FRAGMENT)}});
  h.down_pipeline = fullscreen_pipeline(device, h.down_layout, mip_down_wgsl(), "scene-history-down", format);
  for (std::uint32_t k = 0; k + 1 < levels; ++k)
    h.down_groups.push_back(device.create_bind_group(
        {"scene-history-down", h.down_layout, {BindGroupEntry::of(0, h.levels[k]), BindGroupEntry::of(1, h.sampler)}}));
  return h;
}

// Returns true when the history was replaced. Bind groups made from the former view or sampler
// must then be built again. The comparison uses halved sizes, so growing a view from 1920 to 1921
// keeps the textures. A replacement also discards the saved `previous` until the next copy.
bool SceneHistory::ensure_scene_history(const Gpu& gpu, std::uint32_t view_width, std::uint32_t view_height,
                                        TextureFormat wanted) {
  if (half_size(view_width) == width && half_size(view_height) == height && wanted == format) return false;
  *this = create_scene_history(gpu, view_width, view_height, wanted);  // the old objects go with the old value
  return true;
}

void copy_scene_history(SceneHistory& history, const Gpu& gpu, const TextureView& color,
                        const vexmora_core::math::Mat4& view_proj, const vexmora_core::math::DVec3& camera) {
  // A history that was never created has no levels. Nothing is drawn and `previous` stays as it
  // was.
  if (history.levels.empty()) return;
  const Color black{0, 0, 0, 1};
  // Built on each call because the source view is passed in and may differ. It uses the down
  // layout, so the pipeline that makes the mips also makes the first halving, from the view's
  // picture to level 0.
  BindGroup copy = gpu.device.create_bind_group(
      {"scene-history-copy", history.down_layout, {BindGroupEntry::of(0, color), BindGroupEntry::of(1, history.sampler)}});
  CommandEncoder enc = gpu.device.create_command_encoder("scene-history");
  {
    RenderPass pass =
        enc.begin_render_pass({"scene-history-copy", {RenderPassColorAttachment{history.levels[0], {}, black}}, {}});
    pass.set_pipeline(history.down_pipeline);
    pass.set_bind_group(0, copy);
    pass.draw(3, 1);
  }
  // Level i reads level i - 1, so the passes must run from large to small.
  for (std::size_t i = 1; i < history.levels.size(); ++i) {
    RenderPass pass =
        enc.begin_render_pass({"scene-history-down", {RenderPassColorAttachment{history.levels[i], {}, black}}, {}});
    pass.set_pipeline(history.down_pipeline);
    pass.set_bind_group(0, history.down_groups[i - 1]);
    pass.draw(3, 1);
  }
  gpu.queue.submit(enc.finish());
  history.previous = PreviousPicture{view_proj, camera};
}

// A single texel to bind while there is no history. Its format is fixed and does not follow the
// scene's.
PlaceholderTexture create_empty_scene_history(const Gpu& gpu) {
  PlaceholderTexture p;
  p.texture = gpu.device.create_texture({"scene-history-empty", {1, 1, 1}, 1, 1, TextureDimension::D2,
                                         TextureFormat::Rgba16Float, TextureUsages::TEXTURE_BINDING, {}});
  p.view = p.texture.create_view();
  p.sampler = gpu.device.create_sampler(clamp_linear("scene-history-empty-samp"));
  return p;
}

}  // namespace vexmora_render
