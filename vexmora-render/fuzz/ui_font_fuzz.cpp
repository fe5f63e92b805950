// Any bytes registered as a project font: "Play" is measured and laid out
// into glyphs (placed in the atlas) on the no-op device. A font that does not
// parse draws in the built-in font; nothing may crash.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "vexmora_core/log.hpp"
#include "vexmora_render/ui_instances.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vexmora_render::Gpu* gpu = [] {
    vexmora_core::log::set_sink(vexmora_core::log::make_sink([](const vexmora_core::log::Message&) {}));
    auto made = vexmora_render::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::NOOP});
    if (!made) std::abort();
    return new vexmora_render::Gpu(std::move(*made));
  }();
  vexmora_render::UiRenderer ui = vexmora_render::create_ui_pipeline(*gpu);
  vexmora_render::register_ui_font(ui, "fuzz", std::span(data, size));
  const std::size_t font = vexmora_render::ui_font_index(ui, "fuzz");
  const auto m = vexmora_render::measure_text_width(ui.fonts, font, "Play", 20.0f);
  (void)m;
  vexmora_ui::UiDrawList list;
  vexmora_ui::UiTextRun run;
  run.text = "Play";
  run.font = "fuzz";
  run.rect = {0, 0, 200, 40};
  run.color = {1, 1, 1, 1};
  run.size = 20.0f;
  list.text_runs.push_back(run);
  run.size = 3.0f;
  run.text = "P\xC3\xA9y";
  list.text_runs.push_back(run);
  std::vector<vexmora_render::UiInstance> instances;
  std::vector<vexmora_render::UiBatch> batches;
  vexmora_render::begin_ui_frame(ui);
  vexmora_render::build_ui_instances(
      ui, *gpu, list, {0, 0}, 1.0f, [](std::string_view) { return std::optional<std::uint32_t>{}; },
      [](std::uint32_t) { return std::optional<std::array<float, 2>>{}; },
      [](std::string_view, std::uint32_t) { return std::optional<std::pair<std::uint32_t, std::uint32_t>>{}; },
      instances, batches);
  return 0;
}
