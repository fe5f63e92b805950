/*
 * Draws a picture held in its own colour target onto another view with one full-screen triangle,
 * with hard or smooth sampling and optional sharpening. RetroUpscale carries the shared state:
 * targets, samplers, parameter buffer, bind groups and pipelines. A change of targets or filter
 * has to rebuild the bind groups and write the parameters again; a change of sharpness needs the
 * parameters alone. The draw then picks one of three pipelines from that state, and can cover the
 * whole view or a centred rectangle at a whole-number scale.
 */
#include "vexmora_render/upscale.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "full_screen.hpp"
#include "vexmora_render/device.hpp"

namespace vexmora_render {
namespace shaders {
extern const std::string_view retro_wgsl;
}
using namespace vx_gpu;

namespace {
// Rounds halves away from zero and saturates into 1 .. u32 max.
std::uint32_t round_size(double v) {
  const double r = std::round(v);
  // The negated test sends NaN to 1 as well; casting NaN or an out-of-range double to an integer
  // is undefined.
  if (!(r >= 1.0)) return 1;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// Has to follow each change of smooth, sharpness, width or height, since the shader sees the
// buffer and not the struct. param_writes counts the uploads.
void write_params(RetroUpscale& u, const Gpu& gpu) {
  const RetroParams p = retro_params(u);
  gpu.queue.write_buffer(u.params, 0, std::span(reinterpret_cast<const std::uint8_t*>(&p), sizeof p));
  ++u.param_writes;
}

// Bind groups hold the colour view and the sampler themselves, so they go out of date when the
// targets or the filter change.
void rebind(RetroUpscale& u, const Gpu& gpu) {
  u.group = gpu.device.create_bind_group({"retro", u.layout,
                                          {BindGroupEntry::of(0, u.targets.color_view),
                                           BindGroupEntry::of(1, u.samplers[u.smooth ? 1 : 0]),
                                           BindGroupEntry::of(2, u.params)}});
  // Cleared first, so that when the conditions below fail no group for the previous targets or
  // filter is left for draw_retro_blit to pick.
  u.raw_group = {};
  const TextureFormat twin = linear_twin(gpu.view_format);
  if (u.raw && !u.smooth && u.targets.color.allows_view_format(twin)) {
    TextureViewDescriptor view;
    view.format = twin;
    u.raw_group = gpu.device.create_bind_group({"retro-raw", u.layout,
                                                {BindGroupEntry::of(0, u.targets.color.create_view(view)),
                                                 BindGroupEntry::of(1, u.samplers[0]), BindGroupEntry::of(2, u.params)}});
  }
}

// The target in the twin format for the raw blit, or an empty view when the
// target is not a whole single-level texture that allows one.
const TextureView& raw_view_of(const RetroUpscale& u, const Gpu& gpu, const TextureView& target) {
  // Static so that a reference to the empty view can be returned.
  static const TextureView none;
  const TextureFormat twin = linear_twin(gpu.view_format);
  const Texture texture = target.texture();
  if (!texture || target.format() != gpu.view_format || !texture.allows_view_format(twin) ||
      texture.mip_level_count() != 1 || texture.dimension() != TextureDimension::D2 ||
      target.size() != texture.size())
    return none;
  // The view is made again only when the target texture differs from the last one. The returned
  // reference points into u, and a later call with another texture replaces what it refers to.
  if (!(u.raw_target == texture)) {
    TextureViewDescriptor view;
    view.format = twin;
    u.raw_target_view = texture.create_view(view);
    u.raw_target = texture;
  }
  return u.raw_target_view;
}
}  // namespace

RetroParams retro_params(const RetroUpscale& u) {
  // The last two values are the size of one source texel: a 320 by 200 picture gives 0.003125 and
  // 0.005. Raising the sides to 1 avoids a division by zero.
  return {u.smooth ? 1.0f : 0.0f, u.sharpness, 1.0f / static_cast<float>(std::max(u.width, 1u)),
          1.0f / static_cast<float>(std::max(u.height, 1u))};
}

RetroUpscale create_retro_pipeline(const Gpu& gpu, std::uint32_t height) {
  const Device& device = gpu.device;
  RetroUpscale u;
  const ShaderModule module = device.create_shader_module({"retro-blit", std::string(shaders::retro_wgsl)});
  u.layout = device.create_bind_group_layout(
      {"retro",
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT), BindGroupLayoutEntry::sampler(1, ShaderStages::FRAGMENT),
        BindGroupLayoutEntry::uniform(2, ShaderStages::FRAGMENT)}});
  const PipelineLayout layout = device.create_pipeline_layout({"retro", {u.layout}});
  auto blit = [&](bool sharpen) {
    return full_screen_pipeline_on_use(gpu, module, layout, "retro", "fs", gpu.view_format,
                                       {{"sharpen", sharpen ? 1.0 : 0.0}});
  };
  u.pipeline = blit(true);
  u.plain = blit(false);
  // When the view format is its own twin, raw stays empty and rebind makes no raw group.
  if (linear_twin(gpu.view_format) != gpu.view_format)
    u.raw = full_screen_pipeline_on_use(gpu, module, layout, "retro", "fs", linear_twin(gpu.view_format),
                                        {{"sharpen", 0.0}});
  SamplerDescriptor hard;
  hard.label = "retro-samp";
  // The index matters: rebind takes 0 for hard and 1 for smooth sampling, and the raw group uses
  // 0.
  u.samplers[0] = device.create_sampler(hard);
  SamplerDescriptor smooth;
  smooth.label = "render-scale-samp";
  smooth.mag_filter = smooth.min_filter = vx_gpu::FilterMode::Linear;
  u.samplers[1] = device.create_sampler(smooth);
  // The first targets follow the surface's aspect at the asked height.
  const std::uint32_t h = std::max(height, 1u);
  const double aspect =
      static_cast<double>(gpu.config.width) / static_cast<double>(std::max(gpu.config.height, 1u));
  // A 1920 by 1080 surface with an asked height of 240 gives 426.67, so 427 wide.
  const std::uint32_t w = round_size(aspect * h);
  u.targets = create_retro_targets(gpu, w, h);
  u.width = u.targets.width;
  u.height = u.targets.height;
  u.params = device.create_buffer({"retro-params", sizeof(RetroParams), BufferUsages::UNIFORM | BufferUsages::COPY_DST,
                                   false});
  // Comes last because it needs the layout, samplers, targets and parameter buffer to exist.
  rebind(u, gpu);
  write_params(u, gpu);
  return u;
}

// Takes ownership of ready targets. Width and height come from the caller and set the texel size,
// so they should match the targets.
void install_retro_targets(RetroUpscale& u, const Gpu& gpu, RetroTargets targets, std::uint32_t width,
                           std::uint32_t height) {
  u.targets = std::move(targets);
  u.width = std::max(width, 1u);
  u.height = std::max(height, 1u);
  rebind(u, gpu);
  write_params(u, gpu);
}

void resize_retro(RetroUpscale& u, const Gpu& gpu, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  install_retro_targets(u, gpu, create_retro_targets(gpu, width, height), width, height);
}

void set_upscale_filter(RetroUpscale& u, const Gpu& gpu, bool smooth) {
  if (u.smooth == smooth) return;
  u.smooth = smooth;
  rebind(u, gpu);
  write_params(u, gpu);
}

void set_upscale_sharpness(RetroUpscale& u, const Gpu& gpu, float sharpness) {
  // NaN counts as no sharpening rather than reaching the shader.
  const float v = std::isnan(sharpness) ? 0.0f : std::clamp(sharpness, 0.0f, 1.0f);
  // Compared after clamping, so going from 1.0 to 1.5 uploads nothing.
  if (v == u.sharpness) return;
  u.sharpness = v;
  write_params(u, gpu);
}

BlitViewport retro_integer_viewport(std::uint32_t width, std::uint32_t height, float window_width,
                                    float window_height) {
  const float w = static_cast<float>(std::max(width, 1u)), h = static_cast<float>(std::max(height, 1u));
  const float sx = window_width / w, sy = window_height / h;
  // The smaller ratio, rounded down, so the picture fits both ways. 320 by 180 in a 1000 by 600
  // window has ratios 3.125 and 3.33: scale 3, 960 by 540, placed at 20, 30.
  float s = std::floor(std::isnan(sy) ? sx : std::min(sx, sy));
  // A window smaller than the picture draws it at scale 1 from the corner.
  if (!(s >= 1.0f)) s = 1.0f;
  return {std::max(std::floor((window_width - s * w) / 2.0f), 0.0f),
          std::max(std::floor((window_height - s * h) / 2.0f), 0.0f), s * w, s * h};
}

void draw_retro_blit(const RetroUpscale& u, const Gpu& gpu, const TextureView& target,
                     std::optional<BlitViewport> viewport) {
  // A viewport under one pixel wide or high counts as none, and the picture then covers the whole
  // target.
  const bool inset = viewport && (*viewport)[2] >= 1.0f && (*viewport)[3] >= 1.0f;
  const RetroParams p = retro_params(u);
  const bool plain = p.smooth < 0.5f || p.sharpness <= 0.0f;
  const TextureView& raw_target = u.raw_group ? raw_view_of(u, gpu, target) : TextureView{};
  // The raw path needs both source and target in the twin format, so attachment, pipeline and bind
  // group below all switch on this one flag; mixing them would give a pipeline whose format does
  // not match its attachment.
  const bool raw = plain && !u.smooth && raw_target;
  CommandEncoder encoder = gpu.device.create_command_encoder("retro-blit");
  {
    // Black bars need the clear; a blit over the whole target writes every
    // pixel unblended, so it loads instead of clearing for nothing.
    RenderPassDescriptor desc;
    desc.label = "retro-blit";
    // Opaque black is the same bytes in either format.
    desc.color_attachments.push_back(RenderPassColorAttachment{
        raw ? raw_target : target, {inset ? LoadOp::Clear : LoadOp::Load, StoreOp::Store}, Color{0.0, 0.0, 0.0, 1.0}});
    RenderPass pass = encoder.begin_render_pass(desc);
    if (inset) {
      const auto& v = *viewport;
      pass.set_viewport(v[0], v[1], v[2], v[3], 0.0f, 1.0f);
    }
    // The shader's own test: without it the sharpening changes no pixel.
    pass.set_pipeline(raw ? u.raw.get() : plain ? u.plain.get() : u.pipeline.get());
    pass.set_bind_group(0, raw ? u.raw_group : u.group);
    pass.draw(3, 1);
    pass.end();
  }
  gpu.queue.submit(encoder.finish());
}

void draw_retro_blit_integer(const RetroUpscale& u, const Gpu& gpu, const TextureView& target, float window_width,
                             float window_height) {
  draw_retro_blit(u, gpu, target, retro_integer_viewport(u.width, u.height, window_width, window_height));
}

}  // namespace vexmora_render
