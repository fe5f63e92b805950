// The UI text harness.
//   ui_text_harness measure TEXT SIZE [FONT]   prints "width W line L"
//   ui_text_harness draw TEXT SIZE OUT.png     draws TEXT white on black
// Measuring uses the built-in font, or the font file FONT registered as a
// project font (a file that does not parse measures in the built-in font).
// Drawing lays TEXT out in the box (8, 8, 496, 48) of a 512 x 64 offscreen
// target through the UI pass on the software renderer.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_assets/image_encode.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/ui_instances.hpp"

namespace {

// The exit status is 2 for a bad command line, as for a font file that cannot be read. A failed
// device, encode, write or GPU call gives 1, so a script can tell wrong input from a failed run.
int ui_harness_usage() {
  std::fprintf(stderr,
               "usage: ui_text_harness measure TEXT SIZE [FONT]\n"
               "       ui_text_harness draw TEXT SIZE OUT.png\n");
  return 2;
}

// Nothing is drawn here. The device exists because create_ui_pipeline takes one, and the no-op
// backend is enough since measuring reads just the renderer's font list.
int ui_harness_measure(const std::string& text, float size, const char* font_path) {
  auto gpu = vexmora_render::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::NOOP});
  if (!gpu) {
    std::fprintf(stderr, "no GPU device: %s\n", gpu.error().message.c_str());
    return 1;
  }
  vexmora_render::UiRenderer ui = vexmora_render::create_ui_pipeline(*gpu);
  // Index 0 is what text is measured with when no FONT is given.
  std::size_t font = 0;
  if (font_path) {
    // The tool's own input, read as named.
    const auto read = vexmora_core::door::own::read_file(font_path);
    if (!read) {
      std::fprintf(stderr, "cannot read %s: %s\n", font_path, read.error().message.c_str());
      return 2;
    }
    const std::vector<std::uint8_t> bytes(read->begin(), read->end());
    vexmora_render::register_ui_font(ui, font_path, bytes);
    // The path doubles as the font's registered name, so the lookup has to use the very string
    // that was registered.
    font = vexmora_render::ui_font_index(ui, font_path);
  }
  const auto m = vexmora_render::measure_text_width(ui.fonts, font, text, size);
  // %g keeps six significant digits and drops trailing zeros: 123.456789 prints as 123.457 and
  // 48.0 as 48.
  std::printf("width %g line %g\n", static_cast<double>(m.width), static_cast<double>(m.line_box));
  return 0;
}

// The steps depend on their order: clear the target, draw the text over it, copy the pixels to a
// mappable buffer, then encode them.
int ui_harness_draw(const std::string& text, float size, const char* out_path) {
  auto made = vexmora_render::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
  if (!made) {
    std::fprintf(stderr, "no GPU device: %s\n", made.error().message.c_str());
    return 1;
  }
  vexmora_render::Gpu& gpu = *made;
  bool gpu_error = false;
  // An error reported here does not stop the run. It sets the flag that turns the exit status into
  // 1 at the end, so a PNG may be written even though the run counts as failed.
  gpu.device.on_uncaptured_error([&](const vx_gpu::GpuError& e) {
    std::fprintf(stderr, "GPU error: %s\n", e.description.c_str());
    gpu_error = true;
  });
  constexpr std::uint32_t kW = 512, kH = 64;
  // RENDER_ATTACHMENT serves the clear and the UI pass, and COPY_SRC the read-back. The pixels
  // later reach the PNG encoder without any conversion, so view_format has to be four bytes per
  // pixel in the encoder's channel order.
  const vx_gpu::Texture target = gpu.device.create_texture(
      {"ui-harness-target", {kW, kH, 1}, 1, 1, vx_gpu::TextureDimension::D2, gpu.view_format,
       vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC, {}});
  const vx_gpu::TextureView view = target.create_view();
  {
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("ui-harness-clear");
    vx_gpu::RenderPassDescriptor desc;
    desc.label = "ui-harness-clear";
    desc.color_attachments.push_back(vx_gpu::RenderPassColorAttachment{
        view, {vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, vx_gpu::Color{0, 0, 0, 1}});
    // A pass with no draws still carries out its load and store operations, which leaves the
    // target opaque black. It is submitted before the UI pass so that the text lands on top of it.
    enc.begin_render_pass(desc).end();
    gpu.queue.submit(enc.finish());
  }
  vexmora_render::UiRenderer ui = vexmora_render::create_ui_pipeline(gpu);
  vexmora_ui::UiDrawList list;
  vexmora_ui::UiTextRun run;
  run.text = text;
  // The box leaves a margin of 8 pixels on every side: 8 + 496 = 504 of 512 across, and 8 + 48 =
  // 56 of 64 down.
  run.rect = {8, 8, 496, 48};
  run.color = {1, 1, 1, 1};
  run.size = size;
  list.text_runs.push_back(run);
  std::vector<vexmora_render::UiInstance> instances;
  std::vector<vexmora_render::UiBatch> batches;
  vexmora_render::begin_ui_frame(ui);
  // The three lookups answer empty for whatever they are asked, which suffices because the list
  // holds a single text run. The instances and batches filled here are what draw_ui_pass consumes.
  vexmora_render::build_ui_instances(
      ui, gpu, list, {0, 0}, 1.0f, [](std::string_view) { return std::optional<std::uint32_t>{}; },
      [](std::uint32_t) { return std::optional<std::array<float, 2>>{}; },
      [](std::string_view, std::uint32_t) { return std::optional<std::pair<std::uint32_t, std::uint32_t>>{}; },
      instances, batches);
  vexmora_render::draw_ui_pass(ui, gpu, view, float(kW), float(kH), instances, batches, {});

  // 512 * 4 = 2048 bytes per row, a multiple of the 256 that WebGPU asks of a texture-to-buffer
  // copy. The rows therefore lie without padding and can go to the encoder as one block; a width
  // such as 500 (2000 bytes) would need padded rows that are stripped afterwards.
  const std::uint32_t pitch = kW * 4;
  const vx_gpu::Buffer read = gpu.device.create_buffer(
      {"ui-harness-read", std::uint64_t{pitch} * kH, vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ,
       false});
  vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("ui-harness-read");
  enc.copy_texture_to_buffer({target, 0, {}, vx_gpu::TextureAspect::All}, {read, {0, pitch, kH}}, {kW, kH, 1});
  gpu.queue.submit(enc.finish());
  bool done = false;
  read.map_async(vx_gpu::MapMode::Read, 0, read.size(), [&](vx_gpu::MapStatus) { done = true; });
  // Polling is what lets the map callback run. The loop ends once the callback has set the flag,
  // and after 1000 rounds at the latest.
  for (int i = 0; i < 1000 && !done; ++i) gpu.device.poll(true);
  const auto bytes = read.get_mapped_range();
  // The pixels are copied out because the mapped range may not be used after unmap.
  const std::vector<std::uint8_t> rgba(bytes.begin(), bytes.end());
  read.unmap();
  auto png = vexmora_assets::encode_png(rgba, kW, kH);
  if (!png) {
    std::fprintf(stderr, "%s\n", png.error().message.c_str());
    return 1;
  }
  // The tool's own output, written as named.
  if (!vexmora_core::door::own::write_file(
          out_path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()), false)) {
    std::fprintf(stderr, "cannot write %s\n", out_path);
    return 1;
  }
  // The file has been written by now; the status still reports any GPU error seen on the way.
  return gpu_error ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return ui_harness_usage();
  const std::string cmd = argv[1];
  char* end = nullptr;
  const float size = std::strtof(argv[3], &end);
  // The whole argument must be a number: "18" passes, "18px" stops at the p and is refused, and an
  // empty argument leaves end at its start.
  if (end == argv[3] || *end != '\0') return ui_harness_usage();
  if (cmd == "measure" && argc <= 5) return ui_harness_measure(argv[2], size, argc == 5 ? argv[4] : nullptr);
  // A draw command without OUT.png has an argc of 4 and falls through to the usage text.
  if (cmd == "draw" && argc == 5) return ui_harness_draw(argv[2], size, argv[4]);
  return ui_harness_usage();
}
