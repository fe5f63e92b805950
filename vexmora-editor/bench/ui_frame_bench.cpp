// The CPU side of the screen UI step for a 1,000-element layer on the no-op
// device, against its own core in the same run: layout, the draw-list stage
// and the instance build over the same tree, gathered once. The whole step
// (gathering copies of the trees, fonts, lists, instances and the pass)
// should cost at most 1.5 times the core. The ratio comes from the two run
// in turns, each iteration timing one of each: this machine's speed drifts
// over seconds, and two benchmarks run one after the other were seen 0.9
// to 2.0 apart for the same code.
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/editor.hpp"
#include "support/ui_nodes.hpp"
#include "ui/ui_frame.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/ui_instances.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vexmora_ui/layout.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace ui_frame_bench {

namespace fs = std::filesystem;
namespace ecs = vexmora_core::ecs;
namespace vr = vexmora_render;
using vexmora_editor::app::Editor;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

struct Bench {
  std::unique_ptr<Editor> editor;
  vx_gpu::Texture target;
  vx_gpu::TextureView view;
};

vr::Gpu noop_device() {
  vr::Gpu gpu;
  gpu.instance = vx_gpu::Instance(vx_gpu::InstanceDescriptor{vx_gpu::Backends{vx_gpu::Backends::NOOP}});
  gpu.adapter = *gpu.instance.request_adapter(vx_gpu::RequestAdapterOptions{});
  gpu.device = *gpu.adapter.request_device(vx_gpu::DeviceDescriptor{});
  gpu.queue = gpu.device.queue();
  gpu.config.width = kWidth;
  gpu.config.height = kHeight;
  return gpu;
}

// A grid of 999 labelled tiles in one panel.
void build_menu(ecs::World& world) {
  auto node = [&world](std::optional<ecs::Entity> parent) {
    return vexmora_editor::bench_support::ui_node(world, parent);
  };
  const ecs::Entity layer = vexmora_editor::bench_support::ui_layer(world, 1080);
  const ecs::Entity panel = node(layer);
  vexmora_ui::ElementSpec p;
  p.size = {vexmora_scene::Size::pct(1), vexmora_scene::Size::pct(1)};
  p.stack.emplace();
  p.stack->gap = 2;
  p.shape.emplace();
  p.shape->fill = {0.1f, 0.1f, 0.2f, 1};
  world.insert(panel, p);
  for (int i = 0; i < 999; ++i) {
    const ecs::Entity tile = node(panel);
    vexmora_ui::ElementSpec t;
    t.size = {vexmora_scene::Size::fixed(40), vexmora_scene::Size::fixed(20)};
    t.shape.emplace();
    t.shape->fill = {0.2f, 0.4f, 0.8f, 1};
    t.shape->radius = vexmora_scene::OneOrFour{{4, 4, 4, 4}};
    if (i % 2 == 0) {
      t.text.emplace();
      t.text->text = "Item " + std::to_string(i);
      t.text->size = 12;
      t.text->color = {1, 1, 1, 1};
    }
    world.insert(tile, t);
  }
}

Bench& bench() {
  // The project is an empty scratch folder of this run's own, held as a root.
  static const vx_bench::Scratch scratch("ui-frame-bench");
  static Bench b = [] {
    Bench out;
    const fs::path& root = scratch.path();
    vexmora_editor::app::EditorInit init;
    init.title = "bench";
    init.project_dir = root;
    out.editor = std::make_unique<Editor>(std::move(init));
    out.editor->app.console.echo = false;
    out.editor->window.gpu = noop_device();
    vr::Gpu& g = *out.editor->window.gpu;
    out.editor->window.raster = vr::create_raster_tables(g);
    out.editor->window.ui = vr::create_ui_pipeline(g);
    out.target = g.device.create_texture({"bench-frame", {kWidth, kHeight, 1}, 1, 1, vx_gpu::TextureDimension::D2,
                                          g.view_format, vx_gpu::TextureUsages::RENDER_ATTACHMENT, {}});
    out.view = out.target.create_view();
    build_menu(out.editor->world.entities);
    return out;
  }();
  return b;
}

// The core the step is judged against: layout, the draw-list stage and the
// instance build over trees gathered once.
struct Core {
  Editor& e;
  std::vector<vexmora_editor::ui::UiLayerTrees> layers;
  float s = 1.0f;
  std::vector<vr::UiInstance> instances;
  std::vector<vr::UiBatch> batches;

  explicit Core(Editor& editor) : e(editor) {
    vexmora_ui::EntityMap live;
    layers = vexmora_editor::ui::gather_ui_layers(e.world.entities, vexmora_ui::UiSpace::Screen, live);
    s = vexmora_editor::ui::screen_ui_scale(layers[0].settings, kWidth, kHeight);
  }
  void run() {
    const vr::UiRenderer& renderer = *e.window.ui;
    auto measure = [&renderer](const vexmora_ui::TextSpec& spec, bool wrap, float width) {
      return vexmora_editor::ui::measure_ui_spec(renderer, spec, wrap, width);
    };
    auto no_texture = [](std::string_view) -> std::optional<std::uint32_t> { return std::nullopt; };
    auto no_size = [](std::uint32_t) -> std::optional<std::array<float, 2>> { return std::nullopt; };
    auto no_shader = [](std::string_view, std::uint32_t) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
      return std::nullopt;
    };
    const auto rects = vexmora_ui::ui_layout(layers[0].roots, kWidth / s, kHeight / s, measure);
    const auto list = vexmora_ui::ui_update(layers[0].roots, rects, {}, vexmora_ui::TextEditState{});
    instances.clear();
    batches.clear();
    vr::build_ui_instances(*e.window.ui, *e.window.gpu, list, {0, 0}, s, no_texture, no_size, no_shader, instances,
                           batches);
    benchmark::DoNotOptimize(instances.data());
  }
};

void BM_LayoutUpdateInstances(benchmark::State& state) {
  Core core(*bench().editor);
  for (auto _ : state) core.run();
  state.counters["instances"] = static_cast<double>(core.instances.size());
}
BENCHMARK(BM_LayoutUpdateInstances)->Unit(benchmark::kMicrosecond);

void BM_DrawScreenUi(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) vexmora_editor::ui::draw_screen_ui(*b.editor, b.view, kWidth, kHeight, false);
}
BENCHMARK(BM_DrawScreenUi)->Unit(benchmark::kMicrosecond);

// One core and one whole step an iteration, each timed on its own.
void BM_StepAgainstCore(benchmark::State& state) {
  Bench& b = bench();
  Core core(*b.editor);
  double core_s = 0, step_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    core.run();
    const auto t1 = std::chrono::steady_clock::now();
    vexmora_editor::ui::draw_screen_ui(*b.editor, b.view, kWidth, kHeight, false);
    const auto t2 = std::chrono::steady_clock::now();
    core_s += std::chrono::duration<double>(t1 - t0).count();
    step_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["core_us"] = core_s / n * 1e6;
  state.counters["step_us"] = step_s / n * 1e6;
  state.counters["ratio"] = core_s > 0 ? step_s / core_s : 0.0;
}
BENCHMARK(BM_StepAgainstCore)->Unit(benchmark::kMicrosecond);

}  // namespace ui_frame_bench

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const std::string paired = "BM_StepAgainstCore";
    const double whole = r.counter(paired, "step_us"), core = r.counter(paired, "core_us");
    const double ratio = r.counter(paired, "ratio");
    if (whole > 0 && core > 0 && ratio > 0)
      std::printf("screen UI step %.1f us, layout + update + instances %.1f us: ratio %.2f (goal at most 1.50)\n",
                  whole, core, ratio);
  }, .default_repetitions = 5});
}
