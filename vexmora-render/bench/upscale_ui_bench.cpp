// The passes that end a frame at 1280 x 720, each waiting for the GPU, with
// their former form as the anchor in the same run:
// - the hard-pixel upscale of a 427 x 240 sRGB picture, copied through views
//   in the linear twin of the format, against the blit that decodes and
//   encodes every texel;
// - a title screen's UI (a dimmed backdrop, a bordered panel, three buttons,
//   two lines of glyphs) drawn with pipelines that keep only the parts its
//   runs need, against one pipeline with every part.
// Runs on Mesa's software renderer without a display.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vexmora_render/device.hpp"
#include "vexmora_render/ui.hpp"
#include "vexmora_render/upscale.hpp"
#include "vx_bench/ratios.hpp"

namespace {

namespace vr = vexmora_render;
using namespace vx_gpu;

constexpr std::uint32_t kWidth = 1280, kHeight = 720;

vr::Gpu& gpu() {
  static vr::Gpu g = [] {
    auto made = vr::create_headless_gpu(Backends{Backends::GL});
    if (!made) {
      std::fprintf(stderr, "no GPU device: %s\n", made.error().message.c_str());
      std::exit(1);
    }
    made->config.width = kWidth;
    made->config.height = kHeight;
    made->view_format = TextureFormat::Rgba8UnormSrgb;
    return std::move(*made);
  }();
  return g;
}

// A frame texture like the surface's: sRGB, viewable in its linear twin or not.
Texture frame_texture(bool twin) {
  return gpu().device.create_texture({"frame", {kWidth, kHeight, 1}, 1, 1, TextureDimension::D2,
                                      TextureFormat::Rgba8UnormSrgb,
                                      TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC,
                                      twin ? std::vector{TextureFormat::Rgba8Unorm} : std::vector<TextureFormat>{}});
}

void upscale(benchmark::State& state, bool twin) {
  vr::Gpu& g = gpu();
  static vr::RetroUpscale up = [] {
    vr::RetroUpscale u = vr::create_retro_pipeline(gpu(), 240);
    // Something other than a clear colour in the picture.
    CommandEncoder fill = gpu().device.create_command_encoder("fill");
    RenderPassDescriptor d;
    d.color_attachments.push_back(
        RenderPassColorAttachment{u.targets.color_view, {LoadOp::Clear, StoreOp::Store}, Color{0.3, 0.5, 0.7, 1.0}});
    fill.begin_render_pass(d).end();
    gpu().queue.submit(fill.finish());
    return u;
  }();
  const Texture target = frame_texture(twin);
  const TextureView view = target.create_view();
  vr::draw_retro_blit(up, g, view);
  g.device.poll(true);
  for (auto _ : state) {
    vr::draw_retro_blit(up, g, view);
    g.device.poll(true);
  }
  state.counters["raw"] = up.raw_target == target ? 1 : 0;
}
void BM_UpscaleConverting(benchmark::State& state) { upscale(state, false); }
void BM_UpscaleRaw(benchmark::State& state) { upscale(state, true); }
BENCHMARK(BM_UpscaleConverting)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UpscaleRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

vr::UiInstance shape(float x, float y, float w, float h, float radius, std::array<float, 4> color) {
  vr::UiInstance i;
  i.rect = {x, y, w, h};
  i.color = color;
  i.radius = {radius, radius, radius, radius};
  i.uv_rect = {0, 0, 1, 1};
  i.xform = {0, 1, 1, 0};
  i.fx = {0, 1, 0.5f, 0.5f};
  return i;
}

void title_ui(std::vector<vr::UiInstance>& inst, std::vector<vr::UiBatch>& batches) {
  auto run = [&](std::uint32_t texture_kind) {
    batches.push_back(vr::UiBatch{0, 0, 0, texture_kind, 0, static_cast<std::uint32_t>(inst.size()),
                                  static_cast<std::uint32_t>(inst.size()), 0});
  };
  auto close = [&] { batches.back().end = static_cast<std::uint32_t>(inst.size()); };
  run(vr::kUiTextureWhite);
  inst.push_back(shape(0, 0, kWidth, kHeight, 0, {0.05f, 0.05f, 0.1f, 0.5f}));
  vr::UiInstance panel = shape(340, 120, 600, 480, 16, {0.15f, 0.15f, 0.2f, 0.9f});
  panel.border = {2, 2, 2, 2};
  panel.border_color = {0.8f, 0.7f, 0.3f, 1};
  inst.push_back(panel);
  for (int b = 0; b < 3; ++b) {
    vr::UiInstance button = shape(490, 300 + 90.0f * b, 300, 60, 8, {0.3f, 0.3f, 0.4f, 1});
    button.border = {1, 1, 1, 1};
    button.border_color = {1, 1, 1, 0.6f};
    inst.push_back(button);
  }
  close();
  run(vr::kUiTextureAtlas);
  for (int line = 0; line < 2; ++line)
    for (int c = 0; c < 24; ++c) {
      vr::UiInstance glyph = shape(420 + 18.0f * c, 160 + 40.0f * line, 16, 28, 0, {1, 1, 1, 1});
      glyph.params = {0, 1, 0, 0};
      glyph.uv_rect = {0, 0, 16 / 1024.0f, 16 / 1024.0f};
      inst.push_back(glyph);
    }
  close();
}

void ui_pass(benchmark::State& state, bool parts) {
  vr::Gpu& g = gpu();
  static vr::UiRenderer ui = vr::create_ui_pipeline(gpu());
  static const auto make_part_pipeline = ui.make_part_pipeline;
  ui.make_part_pipeline = parts ? make_part_pipeline : nullptr;
  std::vector<vr::UiInstance> inst;
  std::vector<vr::UiBatch> batches;
  title_ui(inst, batches);
  const Texture target = frame_texture(false);
  const TextureView view = target.create_view();
  vr::draw_ui_pass(ui, g, view, kWidth, kHeight, inst, batches, {});
  g.device.poll(true);
  for (auto _ : state) {
    vr::draw_ui_pass(ui, g, view, kWidth, kHeight, inst, batches, {});
    g.device.poll(true);
  }
}
void BM_UiEveryPart(benchmark::State& state) { ui_pass(state, false); }
void BM_UiPartsOfItsRuns(benchmark::State& state) { ui_pass(state, true); }
BENCHMARK(BM_UiEveryPart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UiPartsOfItsRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    auto line = [&](const char* what, const char* now, const char* before) {
      const double a = r.real_nanoseconds(now) / 1e6, b = r.real_nanoseconds(before) / 1e6;
      if (a > 0 && b > 0) std::printf("%s %.2f ms, before %.2f ms: ratio %.2f\n", what, a, b, a / b);
    };
    line("hard-pixel upscale to 1280 x 720", "BM_UpscaleRaw", "BM_UpscaleConverting");
    line("title UI at 1280 x 720", "BM_UiPartsOfItsRuns", "BM_UiEveryPart");
  }});
}
