// Laying out rows of buttons, growing spacers and fitted labels, against a
// bare loop doing the same measuring and arranging over flat arrays; and the
// tree build and draw list of the same UI.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_ui/draw_list.hpp"
#include "vexmora_ui/layout.hpp"
#include "vexmora_ui/tree.hpp"

namespace layout_bench {

using vexmora_scene::Size;
using vexmora_ui::ElementSpec;
using vexmora_ui::UiNode;
using vexmora_ui::UiRect;

constexpr float kWidth = 1280.0f;
constexpr float kHeight = 720.0f;
constexpr float kCharWidth = 8.0f;
constexpr float kLineHeight = 16.0f;
constexpr float kGap = 4.0f;
constexpr float kPad = 6.0f;
constexpr float kRowHeight = 30.0f;
constexpr float kButtonWidth = 80.0f;

std::array<float, 2> constant_width(const vexmora_ui::TextSpec& text, bool, float) {
  return {kCharWidth * static_cast<float>(text.text.size()), kLineHeight};
}

// One row: button, spacer, label, button (five elements with the row).
std::vector<ElementSpec> row_specs(int row) {
  ElementSpec r;
  r.size = {Size::pct(1), Size::fixed(kRowHeight)};
  r.stack = vexmora_ui::StackCfg{vexmora_ui::Dir::Row, kGap, kPad, vexmora_ui::Align::Center,
                                 vexmora_ui::Justify::Start};
  ElementSpec button;
  button.size = {Size::fixed(kButtonWidth), Size::fixed(18)};
  button.shape = vexmora_scene::ShapeSpec{};
  button.shape->fill = {0.2f, 0.3f, 0.4f, 1.0f};
  ElementSpec spacer;
  spacer.size = {Size::grow(1), Size::fixed(1)};
  ElementSpec label;
  label.size = {Size::fit(), Size::fit()};
  label.text = vexmora_ui::TextSpec{};
  label.text->text = "Item " + std::to_string(row);
  label.text->size = 14;
  label.text->color = {1, 1, 1, 1};
  return {r, button, spacer, label, button};
}

ElementSpec column_spec() {
  ElementSpec c;
  c.place = vexmora_ui::PlaceStretch{{0, 0}, {1, 1}, {0, 0, 0, 0}};
  c.stack = vexmora_ui::StackCfg{vexmora_ui::Dir::Column, 2, 0, vexmora_ui::Align::Stretch,
                                 vexmora_ui::Justify::Start};
  c.scroll = vexmora_ui::ScrollSpec{};
  return c;
}

std::vector<UiNode> build_tree(int elements) {
  UiNode column;
  column.spec = column_spec();
  std::uint32_t next = 1;
  for (int r = 0; r < elements / 5; ++r) {
    const auto specs = row_specs(r);
    UiNode row{specs[0], {}, next++};
    for (std::size_t i = 1; i < specs.size(); ++i) row.children.push_back(UiNode{specs[i], {}, next++});
    column.children.push_back(std::move(row));
  }
  return {column};
}

// The same layout by hand: flat arrays of sizes, the same arithmetic.
struct FlatRows {
  std::vector<float> label_width;
};

FlatRows flatten(const std::vector<UiNode>& roots) {
  FlatRows flat;
  for (const UiNode& row : roots[0].children)
    flat.label_width.push_back(static_cast<float>(row.children[2].spec.text->text.size()));
  return flat;
}

void bare_layout(const FlatRows& flat, std::vector<UiRect>& out) {
  out.clear();
  out.push_back({0, 0, kWidth, kHeight, 0});
  float y = 0.0f;
  std::uint32_t id = 1;
  const float inner_w = std::max(kWidth - 2 * kPad, 0.0f);
  const float inner_h = std::max(kRowHeight - 2 * kPad, 0.0f);
  for (float chars : flat.label_width) {
    out.push_back({0, y, kWidth, kRowHeight, id++});
    const float label_w = kCharWidth * chars;
    const float mains[4] = {kButtonWidth, 0.0f, label_w, kButtonWidth};
    const float cross[4] = {18, 1, kLineHeight, 18};
    float used = kGap * 3;
    for (float m : mains) used += m;
    const float free = std::max(inner_w - used, 0.0f);
    float cursor = 0 + kPad;
    for (int i = 0; i < 4; ++i) {
      const float main = i == 1 ? 1.0f / 1.0f * free : mains[i];
      out.push_back({cursor, y + kPad + (inner_h - cross[i]) / 2.0f, main, cross[i], id++});
      cursor += main + kGap + 0.0f;
    }
    y += kRowHeight + 2.0f;
  }
}

void BM_UiLayout(benchmark::State& state) {
  const auto roots = build_tree(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vexmora_ui::ui_layout(roots, kWidth, kHeight, constant_width));
}
BENCHMARK(BM_UiLayout)->Arg(1000)->Arg(10000);

void BM_BareLayout(benchmark::State& state) {
  const auto roots = build_tree(static_cast<int>(state.range(0)));
  const FlatRows flat = flatten(roots);
  std::vector<UiRect> rects;
  bare_layout(flat, rects);
  if (rects != vexmora_ui::ui_layout(roots, kWidth, kHeight, constant_width)) {
    state.SkipWithError("the bare loop's rectangles differ from ui_layout's");
    return;
  }
  for (auto _ : state) {
    std::vector<UiRect> out;
    bare_layout(flat, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareLayout)->Arg(1000)->Arg(10000);

void BM_UiCollectElements(benchmark::State& state) {
  namespace ecs = vexmora_core::ecs;
  ecs::World world;
  const ecs::Entity layer = world.spawn();
  world.insert(layer, ecs::Transform{});
  const ecs::Entity column = world.spawn();
  world.insert(column, ecs::Transform{});
  world.insert(column, vexmora_core::matter::Parent{layer});
  world.insert(column, column_spec());
  for (int r = 0; r < state.range(0) / 5; ++r) {
    const auto specs = row_specs(r);
    const ecs::Entity row = world.spawn();
    world.insert(row, ecs::Transform{});
    world.insert(row, vexmora_core::matter::Parent{column});
    world.insert(row, specs[0]);
    for (std::size_t i = 1; i < specs.size(); ++i) {
      const ecs::Entity e = world.spawn();
      world.insert(e, ecs::Transform{});
      world.insert(e, vexmora_core::matter::Parent{row});
      world.insert(e, specs[i]);
    }
  }
  for (auto _ : state) {
    const auto children = vexmora_ui::build_children_map(world);
    benchmark::DoNotOptimize(vexmora_ui::ui_layer_roots(world, children, layer.index));
  }
}
BENCHMARK(BM_UiCollectElements)->Arg(1000)->Arg(10000);

void BM_UiUpdate(benchmark::State& state) {
  const auto roots = build_tree(static_cast<int>(state.range(0)));
  const auto rects = vexmora_ui::ui_layout(roots, kWidth, kHeight, constant_width);
  for (auto _ : state)
    benchmark::DoNotOptimize(vexmora_ui::ui_update(roots, rects, {}, vexmora_ui::TextEditState{}));
}
BENCHMARK(BM_UiUpdate)->Arg(1000)->Arg(10000);

}  // namespace layout_bench
