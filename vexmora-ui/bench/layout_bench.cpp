// Laying out rows of buttons, growing spacers and fitted labels, against a
// bare loop doing the same measuring and arranging over flat arrays; and the
// tree build and draw list of the same UI.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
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

// The wrap flag and the width limit are ignored, so a label is one line of 8 units per byte: "Item
// 7" measures 48 by 16. Both layouts are given this function, so they work from the same text
// sizes.
std::array<float, 2> constant_width(const vexmora_ui::TextSpec& text, bool, float) {
  return {kCharWidth * static_cast<float>(text.text.size()), kLineHeight};
}

// One row: button, spacer, label, button (five elements with the row).
std::vector<ElementSpec> row_specs(int row) {
  ElementSpec r;
  r.size = {Size::pct(1), Size::fixed(kRowHeight)};
  // In a row 1280 wide the padding leaves 1268 by 18. Two buttons take 160, "Item 7" takes 48 and
  // the three gaps take 12, so the spacer grows to 1048.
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

// The division drops a remainder: 1000 elements give 200 rows of five, and the column comes on top
// of that count. Entity ids run from 1 in pre-order, so row 0 is 1 with children 2 to 5, and row 1
// is 6.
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

// The same measuring and arranging over flat arrays: one record per element
// with only what the layout reads, children as index ranges, stacks only
// (the benchmark's tree has no overlays).
struct FlatElem {
  Size w;
  Size h;
  // Borrowed from the UiNode tree that was flattened, so that tree must outlive the records and
  // stay unmodified. Null for an element without text.
  const vexmora_ui::TextSpec* text;
  std::optional<vexmora_ui::StackCfg> stack;
  std::uint32_t first_child;
  std::uint32_t child_count;
  std::uint32_t entity;
};

using FlatMeasure = std::array<float, 2> (*)(const vexmora_ui::TextSpec&, bool, float);

// Only the first root is read, so the list must not be empty. The two vectors grow in step, which
// keeps flat[i] the record of order[i].
std::vector<FlatElem> flatten(const std::vector<UiNode>& roots) {
  std::vector<FlatElem> flat;
  std::vector<const UiNode*> order{&roots[0]};
  flat.push_back({});
  // Breadth first, so that each element's children are contiguous.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const UiNode& n = *order[i];
    // Growing flat can invalidate this reference, so the record is written in full before the
    // children are pushed. The node reference points into the tree, not into order, and survives
    // the growth.
    FlatElem& e = flat[i];
    // The current size of order is the index the first child is about to get. With 200 rows the
    // root gets first_child 1, row 0 gets 201 and row 1 gets 205.
    e = {n.spec.size.first, n.spec.size.second, n.spec.text ? &*n.spec.text : nullptr, n.spec.stack,
         static_cast<std::uint32_t>(order.size()), static_cast<std::uint32_t>(n.children.size()), n.entity};
    for (const UiNode& c : n.children) {
      order.push_back(&c);
      flat.push_back({});
    }
  }
  return flat;
}

// A kind other than Fixed or Pct returns 0 with open set, which leaves the length for the caller
// to find. Negative lengths become 0.
float flat_axis(const Size& s, float avail, bool& open) {
  open = false;
  switch (s.kind) {
    case Size::Kind::Fixed: return std::max(s.value, 0.0f);
    case Size::Kind::Pct: return std::max(s.value * avail, 0.0f);
    default: open = true; return 0.0f;
  }
}

std::array<float, 2> flat_measure(const FlatElem& e, float aw, float ah, FlatMeasure measure) {
  bool open_w = false;
  bool open_h = false;
  float w = flat_axis(e.w, aw, open_w);
  float h = flat_axis(e.h, ah, open_h);
  // One call to measure serves both axes. Text is measured against the available width when its
  // own width is open, otherwise against the resolved one. An open axis without text stays 0,
  // because children are not measured to size their parent.
  if ((open_w || open_h) && e.text != nullptr) {
    const auto size = measure(*e.text, e.text->wrap, open_w ? aw : w);
    if (open_w) w = size[0];
    if (open_h) h = size[1];
  }
  return {w, h};
}

void flat_arrange(const std::vector<FlatElem>& flat, std::uint32_t at, float x, float y, float w, float h,
                  FlatMeasure measure, std::vector<UiRect>& out) {
  const FlatElem& e = flat[at];
  out.push_back({x, y, w, h, e.entity});
  // Leaving here on zero children also protects the gap sum below, where child_count - 1 is
  // unsigned and would wrap around.
  if (e.child_count == 0 || !e.stack) return;
  const vexmora_ui::StackCfg& stack = *e.stack;
  const float inner[2] = {std::max(w - 2.0f * stack.pad, 0.0f), std::max(h - 2.0f * stack.pad, 0.0f)};
  const int main = stack.dir == vexmora_ui::Dir::Row ? 0 : 1;
  const int cross = 1 - main;
  // Room for three values per child: main length, cross length and grow weight. Rows with four
  // children stay in this array, while the column with its hundreds of rows goes to the heap. The
  // buffers belong to this call, so the recursion below cannot overwrite them.
  float inline_slots[3 * 32];
  std::vector<float> heap_slots;
  float* mains = inline_slots;
  if (e.child_count > 32) {
    heap_slots.resize(3 * std::size_t{e.child_count});
    mains = heap_slots.data();
  }
  const std::size_t room = e.child_count > 32 ? e.child_count : 32;
  float* crosses = mains + room;
  float* grow = crosses + room;
  float weights = 0.0f;
  float used = stack.gap * static_cast<float>(e.child_count - 1);
  for (std::uint32_t i = 0; i < e.child_count; ++i) {
    const FlatElem& c = flat[e.first_child + i];
    const auto size = flat_measure(c, inner[0], inner[1], measure);
    const Size& main_kind = main == 0 ? c.w : c.h;
    const Size& cross_kind = main == 0 ? c.h : c.w;
    // Stretch and Grow both fill the cross axis, whatever size was measured.
    crosses[i] = stack.align == vexmora_ui::Align::Stretch || cross_kind.kind == Size::Kind::Grow ? inner[cross]
                                                                                                   : size[cross];
    // -1 marks a child that does not grow. A weight of 0 still counts as growing, so such a child
    // gets no measured length and no share.
    grow[i] = main_kind.kind == Size::Kind::Grow ? std::max(main_kind.value, 0.0f) : -1.0f;
    mains[i] = grow[i] >= 0.0f ? 0.0f : size[main];
    if (grow[i] >= 0.0f) weights += grow[i];
  }
  for (std::uint32_t i = 0; i < e.child_count; ++i) used += mains[i];
  // When the children need more than there is, growing ones get 0 and the others keep their size
  // and run past the end. 200 rows need 200 * 30 + 199 * 2 = 6398 in a column 720 high.
  float free = std::max(inner[main] - used, 0.0f);
  // Free space is split by weight, and the test avoids dividing by zero when no child has a
  // positive one. Weights 1 and 3 over 400 would give 100 and 300.
  if (weights > 0.0f) {
    for (std::uint32_t i = 0; i < e.child_count; ++i)
      if (grow[i] >= 0.0f) mains[i] = grow[i] / weights * free;
    free = 0.0f;
  }
  const float start[2] = {x + stack.pad, y + stack.pad};
  float cursor = start[main];
  for (std::uint32_t i = 0; i < e.child_count; ++i) {
    float offset = 0.0f;
    // A label 16 high in a row's inner height of 18 moves down by 1. Other alignments leave
    // children at the starting edge.
    if (stack.align == vexmora_ui::Align::Center) offset = (inner[cross] - crosses[i]) / 2.0f;
    float pos[2];
    float size[2];
    pos[main] = cursor;
    pos[cross] = start[cross] + offset;
    size[main] = mains[i];
    size[cross] = crosses[i];
    flat_arrange(flat, e.first_child + i, pos[0], pos[1], size[0], size[1], measure, out);
    cursor += mains[i] + stack.gap + 0.0f;
  }
}

void bare_layout(const std::vector<FlatElem>& flat, std::vector<UiRect>& out) {
  out.clear();
  // The root spans the viewport.
  flat_arrange(flat, 0, 0, 0, kWidth, kHeight, constant_width, out);
}

void BM_UiLayout(benchmark::State& state) {
  const auto roots = build_tree(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vexmora_ui::ui_layout(roots, kWidth, kHeight, constant_width));
}
BENCHMARK(BM_UiLayout)->Arg(1000)->Arg(10000);

void BM_BareLayout(benchmark::State& state) {
  const auto roots = build_tree(static_cast<int>(state.range(0)));
  const std::vector<FlatElem> flat = flatten(roots);
  std::vector<UiRect> rects;
  bare_layout(flat, rects);
  auto ours = vexmora_ui::ui_layout(roots, kWidth, kHeight, constant_width);
  // The flat records are in breadth-first order, the layout's in pre-order.
  auto by_entity = [](const UiRect& a, const UiRect& b) { return a.entity < b.entity; };
  std::sort(rects.begin(), rects.end(), by_entity);
  std::sort(ours.begin(), ours.end(), by_entity);
  // Checked once, outside the timed loop: a timing is only comparable if both sides give equal
  // rectangles. A change to ui_layout that affects this tree has to be repeated in the flat
  // functions, or this benchmark stops here.
  if (rects != ours) {
    state.SkipWithError("the bare loop's rectangles differ from ui_layout's");
    return;
  }
  for (auto _ : state) {
    // A new vector each pass puts the growth of the output into the measured time.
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
  // The world is filled beforehand, so the timing covers the children map, rebuilt each pass, and
  // the collection of the layer's roots from it.
  for (auto _ : state) {
    const auto children = vexmora_ui::build_children_map(world);
    benchmark::DoNotOptimize(vexmora_ui::ui_layer_roots(world, children, layer.index));
  }
}
BENCHMARK(BM_UiCollectElements)->Arg(1000)->Arg(10000);

void BM_UiUpdate(benchmark::State& state) {
  const auto roots = build_tree(static_cast<int>(state.range(0)));
  // The layout is computed once outside the loop, so only the draw list is timed. It gets no mask
  // pairs, and the default edit state means that no field is being edited.
  const auto rects = vexmora_ui::ui_layout(roots, kWidth, kHeight, constant_width);
  for (auto _ : state)
    benchmark::DoNotOptimize(vexmora_ui::ui_update(roots, rects, {}, vexmora_ui::TextEditState{}));
}
BENCHMARK(BM_UiUpdate)->Arg(1000)->Arg(10000);

}  // namespace layout_bench
