/*
 * Recognises frames whose output is one flat colour and replaces drawing them with a single
 * render-pass clear. The key builder gives up on the first input that could vary from pixel to
 * pixel and packs the others into a comparable key. Learning reads a fully drawn output back,
 * derives a clear value from its texel and tries that value on a one-texel probe, using the same
 * clear routine that repeats the frame later. It reads what the texture holds at that moment, so
 * the full draw has to be submitted first.
 */
#include "frame/uniform_frame.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "frame/frame.hpp"

namespace vexmora_editor::frame {
using namespace vx_gpu;
using vexmora_render::PostPassKind;

std::optional<UniformFrameKey> uniform_frame_key(const vexmora_render::PostSettings& settings, bool ssao_full_res,
                                                 const vexmora_render::PostShaderSet* shaders,
                                                 const UniformFrameView& view, const TextureView& output) {
  if (!view.direct && !view.hard_stretch) return std::nullopt;
  // A screen shader may draw anything.
  if (shaders && !shaders->entries.empty()) return std::nullopt;
  // Learning copies the output back to the CPU, so an output without COPY_SRC could never be
  // learned and gets no key.
  if (!output || !(output.usage() & TextureUsages::COPY_SRC)) return std::nullopt;
  UniformFrameKey key;
  key.background = {view.background.x, view.background.y, view.background.z};
  key.render_width = view.render_width;
  key.render_height = view.render_height;
  const Extent3d size = output.size();
  key.output_width = size.width;
  key.output_height = size.height;
  key.output_format = output.format();
  key.direct = view.direct;
  const std::vector<vexmora_render::PostPass> passes =
      vexmora_render::plan_post_chain(settings, true, ssao_full_res, view.render_width, view.render_height, {}, 0);
  for (const vexmora_render::PostPass& pass : passes) {
    switch (pass.kind) {
      // Occlusion of the far plane alone is 1 everywhere, and so is its blur.
      case PostPassKind::Occlusion:
      case PostPassKind::OcclusionBlur:
      case PostPassKind::OcclusionApply:
        break;
      case PostPassKind::Finish:
        // The vignette and the grain depend on the pixel; the tonemap and
        // the colour filter only on its colour.
        if (vexmora_render::finish_variant(pass.params) & (8u | 16u)) return std::nullopt;
        break;
      // A pass kind not listed above is taken to vary across the picture, so a new kind merely
      // loses the shortcut until it is added here.
      default:
        return std::nullopt;
    }
    // The clock is zeroed in a copy; left in, it would make two otherwise equal frames compare
    // unequal.
    vexmora_render::PostParams params = pass.params;
    // The clock reaches only the grain, which is not in such a frame.
    if (pass.kind == PostPassKind::Finish) params.lanes[4].w = 0.0f;
    key.passes.push_back(static_cast<std::uint8_t>(pass.kind));
    // Parameters are compared as raw bytes: 0.0 and -0.0 make different keys although they are
    // equal as floats.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&params);
    key.passes.insert(key.passes.end(), bytes, bytes + sizeof params);
  }
  return key;
}

std::optional<Color> clear_for_texel(TextureFormat format, std::array<std::uint8_t, 4> rgba) {
  const bool srgb = format == TextureFormat::Rgba8UnormSrgb || format == TextureFormat::Bgra8UnormSrgb;
  if (!srgb && format != TextureFormat::Rgba8Unorm && format != TextureFormat::Bgra8Unorm) return std::nullopt;
  // An sRGB target encodes the linear clear value on write, so the stored byte is decoded first:
  // 128 is 0.502 and becomes about 0.216 through the power branch, while 10 is 0.039 and becomes
  // about 0.003 through the linear one.
  auto channel = [&](std::uint8_t v) {
    const double c = v / 255.0;
    if (!srgb) return c;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  // Alpha is stored linearly in sRGB formats too, so it is only scaled.
  return Color{channel(rgba[0]), channel(rgba[1]), channel(rgba[2]), rgba[3] / 255.0};
}

void draw_uniform_frame(const vexmora_render::Gpu& gpu, const TextureView& output, const Color& color) {
  CommandEncoder encoder = gpu.device.create_command_encoder("uniform-frame");
  {
    RenderPassDescriptor desc;
    desc.label = "uniform-frame";
    desc.color_attachments.push_back(RenderPassColorAttachment{output, {LoadOp::Clear, StoreOp::Store}, color});
    // No draw is recorded: beginning and ending the pass is enough for the load clear to fill the
    // output.
    encoder.begin_render_pass(desc).end();
  }
  gpu.queue.submit(encoder.finish());
}

UniformFrame learn_uniform_frame(vexmora_render::Gpu& gpu, UniformFrameKey key, const TextureView& output) {
  UniformFrame learned;
  learned.key = std::move(key);
  // Set before the checks, so each early return below records a frame that was tried and has no
  // clear.
  learned.learned = true;
  const Texture texture = output.texture();
  const std::optional<FrameImage> drawn = read_back_frame(gpu, texture);
  if (!drawn || drawn->pixels.size() < 4) return learned;
  const auto& pixels = drawn->pixels;
  for (std::size_t i = 4; i < pixels.size(); i += 4)
    if (std::memcmp(pixels.data(), pixels.data() + i, 4) != 0) return learned;
  const std::array<std::uint8_t, 4> texel{pixels[0], pixels[1], pixels[2], pixels[3]};
  const std::optional<Color> clear = clear_for_texel(output.format(), texel);
  if (!clear) return learned;
  // The clear converts its colour on its own path, which need not round as
  // the drawing did: one texel of the same format is cleared and compared.
  const Texture probe = gpu.device.create_texture({"uniform-frame-probe", {1, 1, 1}, 1, 1, TextureDimension::D2,
                                                   texture.format(),
                                                   TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
  TextureViewDescriptor view;
  view.format = output.format();
  draw_uniform_frame(gpu, probe.create_view(view), *clear);
  const std::optional<FrameImage> cleared = read_back_frame(gpu, probe);
  if (cleared && cleared->pixels.size() == 4 && std::memcmp(cleared->pixels.data(), texel.data(), 4) == 0)
    learned.clear = clear;
  return learned;
}

}  // namespace vexmora_editor::frame
