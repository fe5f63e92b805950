// The CPU side of the screen UI step on the no-op device for a layer that
// holds one long text: a label of 1,000,000 lines (filling the layer, or
// sized to fit its text, so that the layout measures it whole), and a text
// field of 1,000,000 characters (idle, or being typed into with its caret
// at the end). A frame must stay within its budget of 50 ms
// however long the text, so each figure is printed beside that budget.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/editor.hpp"
#include "support/ui_nodes.hpp"
#include "ui/ui_frame.hpp"
#include "vexmora_render/ui_instances.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace ui_long_text_bench {

namespace fs = std::filesystem;
namespace ecs = vexmora_core::ecs;
namespace vr = vexmora_render;
using vexmora_editor::app::Editor;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr double kBudgetMs = 50.0;

enum class LongText { Lines, FittedLines, Field, EditedField };

struct Bench {
  std::unique_ptr<Editor> editor;
  vx_gpu::Texture target;
  vx_gpu::TextureView view;
};

std::unique_ptr<Bench> make_bench(LongText kind) {
  auto out = std::make_unique<Bench>();
  // The project is an empty scratch folder of this run's own, held as a root.
  static const vx_bench::Scratch scratch("ui-long-text-bench");
  const fs::path& root = scratch.path();
  vexmora_editor::app::EditorInit init;
  init.title = "bench";
  init.project_dir = root;
  out->editor = std::make_unique<Editor>(std::move(init));
  out->editor->app.console.echo = false;
  vr::Gpu gpu;
  gpu.instance = vx_gpu::Instance(vx_gpu::InstanceDescriptor{vx_gpu::Backends{vx_gpu::Backends::NOOP}});
  gpu.adapter = *gpu.instance.request_adapter(vx_gpu::RequestAdapterOptions{});
  gpu.device = *gpu.adapter.request_device(vx_gpu::DeviceDescriptor{});
  gpu.queue = gpu.device.queue();
  gpu.config.width = kWidth;
  gpu.config.height = kHeight;
  out->editor->window.gpu = std::move(gpu);
  vr::Gpu& g = *out->editor->window.gpu;
  out->editor->window.raster = vr::create_raster_tables(g);
  out->editor->window.ui = vr::create_ui_pipeline(g);
  out->target = g.device.create_texture({"bench-frame", {kWidth, kHeight, 1}, 1, 1, vx_gpu::TextureDimension::D2,
                                         g.view_format, vx_gpu::TextureUsages::RENDER_ATTACHMENT, {}});
  out->view = out->target.create_view();

  ecs::World& world = out->editor->world.entities;
  const ecs::Entity layer = vexmora_editor::bench_support::ui_layer(world, 1080);
  const ecs::Entity node = vexmora_editor::bench_support::ui_node(world, layer);
  vexmora_ui::ElementSpec spec;
  // A fitted label is measured whole by the layout; the others fill the layer.
  if (kind != LongText::FittedLines) spec.size = {vexmora_scene::Size::pct(1), vexmora_scene::Size::pct(1)};
  spec.text.emplace();
  spec.text->size = 14;
  spec.text->color = {1, 1, 1, 1};
  if (kind == LongText::Lines || kind == LongText::FittedLines) {
    spec.text->text.reserve(4 * 1000000);
    for (int i = 0; i < 1000000; ++i) spec.text->text += (i % 10 == 0 ? "ab\n" : "a\n");
  } else {
    spec.field.emplace();
    spec.text->text.assign(1000000, 'x');
  }
  world.insert(node, spec);
  if (kind == LongText::EditedField) {
    // Being typed into, the caret at the end, shown.
    auto& editing = out->editor->ui.input.editing;
    editing.caret = {1000000, 1000000};
    editing.edited = node.index;
    editing.phase = 1;
  }
  return out;
}

void frame_loop(benchmark::State& state, LongText kind) {
  const std::unique_ptr<Bench> b = make_bench(kind);
  // The first frame meets the text; the frames after it are what a player sees every frame.
  vexmora_editor::ui::draw_screen_ui(*b->editor, b->view, kWidth, kHeight, false);
  for (auto _ : state) vexmora_editor::ui::draw_screen_ui(*b->editor, b->view, kWidth, kHeight, false);
}

void BM_LabelOfAMillionLines(benchmark::State& state) { frame_loop(state, LongText::Lines); }
BENCHMARK(BM_LabelOfAMillionLines)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FittedLabelOfAMillionLines(benchmark::State& state) { frame_loop(state, LongText::FittedLines); }
BENCHMARK(BM_FittedLabelOfAMillionLines)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FieldOfAMillionCharacters(benchmark::State& state) { frame_loop(state, LongText::Field); }
BENCHMARK(BM_FieldOfAMillionCharacters)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EditedFieldOfAMillionCharacters(benchmark::State& state) { frame_loop(state, LongText::EditedField); }
BENCHMARK(BM_EditedFieldOfAMillionCharacters)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace ui_long_text_bench

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    for (const char* name : {"BM_LabelOfAMillionLines", "BM_FittedLabelOfAMillionLines", "BM_FieldOfAMillionCharacters",
                             "BM_EditedFieldOfAMillionCharacters"}) {
      const double ms = r.nanoseconds(name) / 1e6;
      if (ms > 0) std::printf("%s: %.1f ms a frame (budget %.0f ms)\n", name, ms, ui_long_text_bench::kBudgetMs);
    }
  }});
}
