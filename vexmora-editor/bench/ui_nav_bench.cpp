// The UI routing on a 1,000-element screen layer with the pointer moving
// every frame, against the screen step's draw-list build of the same layer
// in the same run. Both gather the trees and lay them out; the routing then
// hit-tests, hovers and queues events. It should cost at most 1.5 times the
// draw-list build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/editor.hpp"
#include "support/ui_nodes.hpp"
#include "support/noop_editor.hpp"
#include "ui/ui_frame.hpp"
#include "ui/ui_nav.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/ui.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"
#include "window/window.hpp"

namespace ui_nav_bench {

namespace fs = std::filesystem;
namespace ecs = vexmora_core::ecs;
using vexmora_editor::app::Editor;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kColumns = 40, kRows = 25;  // 1,000 buttons

class BenchWindow final : public vexmora_editor::window::Window {
 public:
  void* native_handle() const override { return nullptr; }
  std::uint32_t id() const override { return 1; }
  std::string title() const override { return "bench"; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {kWidth, kHeight}; }
  std::pair<std::uint32_t, std::uint32_t> logical_size() const override { return {kWidth, kHeight}; }
  vexmora_core::Status set_cursor_grab(vexmora_editor::window::CursorGrab) override { return {}; }
  void set_cursor_visible(bool) override {}
  vexmora_core::Status set_cursor_position(std::uint32_t, std::uint32_t) override { return {}; }
  void set_fullscreen(bool) override {}
  std::optional<std::uint32_t> refresh_rate_mhz() const override { return std::nullopt; }
  std::optional<std::uint32_t> primary_refresh_rate_mhz() const override { return std::nullopt; }
};

// One layer of labelled buttons in a grid covering the screen.
void build_grid(ecs::World& world) {
  auto node = [&world](std::optional<ecs::Entity> parent) {
    return vexmora_editor::bench_support::ui_node(world, parent);
  };
  const ecs::Entity layer = vexmora_editor::bench_support::ui_layer(world, static_cast<float>(kHeight));
  const float w = static_cast<float>(kWidth) / kColumns, h = static_cast<float>(kHeight) / kRows;
  for (int i = 0; i < kColumns * kRows; ++i) {
    vexmora_ui::ElementSpec b;
    b.place = vexmora_ui::PlaceFree{{static_cast<float>(i % kColumns) * w, static_cast<float>(i / kColumns) * h}};
    b.size = {vexmora_scene::Size::fixed(w - 2), vexmora_scene::Size::fixed(h - 2)};
    b.button = true;
    b.shape.emplace();
    b.shape->fill = {0.2f, 0.4f, 0.8f, 1};
    if (i % 2 == 0) {
      b.text.emplace();
      b.text->text = "Item " + std::to_string(i);
      b.text->size = 12;
      b.text->color = {1, 1, 1, 1};
    }
    world.insert(node(layer), b);
  }
}

Editor& bench() {
  // The project is an empty scratch folder of this run's own, held as a root.
  static const vx_bench::Scratch scratch("ui-nav-bench");
  static auto b = [] {
    const fs::path& root = scratch.path();
    auto made = vexmora_editor::bench_support::noop_editor(root.c_str(), vexmora_core::matter::Matter{});
    Editor& e = *made.editor;
    e.window.ui = vexmora_render::create_ui_pipeline(*e.window.gpu);
    e.window.handle = std::make_shared<BenchWindow>();
    e.frame.playing = true;
    e.frame.ui_dt = 1.0f / 60.0f;
    build_grid(e.world.entities);
    return std::move(made.editor);
  }();
  return *b;
}

void BM_DispatchUiEvents(benchmark::State& state) {
  Editor& e = bench();
  std::size_t frame = 0, events = 0;
  for (auto _ : state) {
    // The pointer sweeps the grid a few pixels a frame, crossing buttons.
    const float x = static_cast<float>((frame * 7) % kWidth), y = static_cast<float>((frame * 3) % kHeight);
    e.input.cursor_position = vexmora_input::Vec2{x, y};
    vexmora_editor::ui::dispatch_ui_events(e);
    events += e.ui.input.events.size();
    e.ui.input.events.clear();
    ++frame;
  }
  state.counters["events/frame"] = frame ? static_cast<double>(events) / static_cast<double>(frame) : 0.0;
}
BENCHMARK(BM_DispatchUiEvents)->Unit(benchmark::kMicrosecond);

void BM_BuildScreenUiLists(benchmark::State& state) {
  Editor& e = bench();
  std::size_t items = 0;
  for (auto _ : state) {
    const auto lists = vexmora_editor::ui::build_screen_ui_lists(e, kWidth, kHeight);
    items = lists.empty() ? 0 : lists[0].list.instances.size();
    benchmark::DoNotOptimize(lists.data());
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_BuildScreenUiLists)->Unit(benchmark::kMicrosecond);

}  // namespace ui_nav_bench

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const double routing = r.nanoseconds("BM_DispatchUiEvents") / 1e3,
                 lists = r.nanoseconds("BM_BuildScreenUiLists") / 1e3;
    if (routing > 0 && lists > 0)
      std::printf("UI routing %.1f us, draw-list build %.1f us: ratio %.2f (goal at most 1.50)\n", routing, lists,
                  routing / lists);
  }});
}
