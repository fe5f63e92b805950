#include "vexmora_ui/layout.hpp"

#include <gtest/gtest.h>

namespace layout_test {

using vexmora_scene::Size;
using vexmora_ui::ElementSpec;
using vexmora_ui::UiNode;
using vexmora_ui::UiRect;

// Text measures as 10 units per character on one line of 20.
std::array<float, 2> flat_text(const vexmora_ui::TextSpec& text, bool, float) {
  // Size counts bytes, which equals characters for the ASCII text used here. The other two
  // arguments are ignored, so text never wraps.
  return {10.0f * static_cast<float>(text.text.size()), 20.0f};
}

UiNode sized(std::uint32_t entity, Size w, Size h) {
  UiNode n;
  n.entity = entity;
  n.spec.size = {w, h};
  return n;
}

std::vector<UiRect> lay(const std::vector<UiNode>& roots, float w = 1000, float h = 500) {
  return vexmora_ui::ui_layout(roots, w, h, flat_text);
}

TEST(UiLayout, PlacesRootsAgainstTheViewport) {
  UiNode stretch = sized(1, Size::fit(), Size::fit());
  // The last four numbers are insets for left, top, right and bottom: the width is 1000 - 10 - 30
  // = 960 and the height 500 - 20 - 40 = 440.
  stretch.spec.place = vexmora_ui::PlaceStretch{{0, 0}, {1, 1}, {10, 20, 30, 40}};
  UiNode pin = sized(2, Size::fixed(100), Size::fixed(40));
  // Pinned to the bottom right, the offset is added to the corner position: 1000 - 100 - 8 = 892
  // and 500 - 40 - 8 = 452.
  pin.spec.place = vexmora_ui::PlacePin{vexmora_ui::Anchor::BottomRight, {-8, -8}};
  UiNode hidden = sized(3, Size::fixed(5), Size::fixed(5));
  hidden.spec.visible = false;
  const auto rects = lay({stretch, pin, hidden});
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], (UiRect{10, 20, 960, 440, 1}));
  EXPECT_EQ(rects[1], (UiRect{892, 452, 100, 40, 2}));
}

struct StackCase {
  vexmora_ui::Justify justify;
  std::vector<Size> widths;
  std::vector<float> xs;
  std::vector<float> ws;
};

TEST(UiLayout, RowStackSharesFreeSpace) {
  // The row is 300 wide with padding 10 and gap 5, leaving 280 inside. In the first case 280 - 50
  // - 10 = 220 is free and is split 1 to 3 into 55 and 165, so centring has nothing left to move.
  // A single child under SpaceBetween stays at the start. A child with grow 0 has no width but
  // still keeps its gap: 290 - 50 - 5 = 235.
  const std::vector<StackCase> cases{
      {vexmora_ui::Justify::Center, {Size::fixed(50), Size::grow(1), Size::grow(3)}, {10, 65, 125}, {50, 55, 165}},
      {vexmora_ui::Justify::SpaceBetween, {Size::fixed(50), Size::fixed(50)}, {10, 240}, {50, 50}},
      {vexmora_ui::Justify::SpaceBetween, {Size::fixed(50)}, {10}, {50}},
      {vexmora_ui::Justify::Center, {Size::fixed(50)}, {125}, {50}},
      {vexmora_ui::Justify::End, {Size::grow(0), Size::fixed(50)}, {235, 240}, {0, 50}},
  };
  for (const StackCase& c : cases) {
    UiNode row = sized(1, Size::fixed(300), Size::fixed(40));
    row.spec.stack = vexmora_ui::StackCfg{vexmora_ui::Dir::Row, 5, 10, vexmora_ui::Align::Start, c.justify};
    for (std::size_t i = 0; i < c.widths.size(); ++i)
      row.children.push_back(sized(static_cast<std::uint32_t>(10 + i), c.widths[i], Size::fixed(20)));
    // A hidden child wider than the row shows that it takes no space, no gap and no rect.
    UiNode hidden = sized(99, Size::fixed(500), Size::fixed(500));
    hidden.spec.visible = false;
    row.children.push_back(hidden);
    const auto rects = lay({row});
    ASSERT_EQ(rects.size(), c.widths.size() + 1);
    // Index 0 is the row itself, so child i is at i + 1.
    for (std::size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_FLOAT_EQ(rects[i + 1].x, c.xs[i]) << "child " << i;
      EXPECT_FLOAT_EQ(rects[i + 1].w, c.ws[i]) << "child " << i;
      EXPECT_FLOAT_EQ(rects[i + 1].y, 10.0f);
    }
  }
}

TEST(UiLayout, ColumnStretchAndScrollOffset) {
  UiNode col = sized(1, Size::fixed(200), Size::fixed(300));
  col.spec.stack = vexmora_ui::StackCfg{vexmora_ui::Dir::Column, 0, 10, vexmora_ui::Align::Stretch,
                                        vexmora_ui::Justify::Start};
  // The vertical offset moves the child from 10 to -20, even though the content is shorter than
  // the area. The negative horizontal offset counts as 0, so x stays 10. Stretch replaces the
  // fixed width of 20 with 200 - 2 * 10.
  col.spec.scroll = vexmora_ui::ScrollSpec{30, -5};
  col.children.push_back(sized(2, Size::fixed(20), Size::fixed(20)));
  const auto rects = lay({col});
  EXPECT_EQ(rects[1], (UiRect{10, -20, 180, 20, 2}));
}

TEST(UiLayout, SliderFillAndHandle) {
  struct Case {
    float min, max, value;
    bool flip;
    float fill_w, handle_x;
  };
  // A value of 2.5 in 0 to 10 fills a quarter of 200, and the handle, 20 wide, is centred on that
  // edge: 50 - 10 = 40, or 150 - 10 = 140 when flipped. An empty range counts as 0 instead of
  // dividing by zero, which leaves half the handle outside the slider.
  for (const Case& c : {Case{0, 10, 2.5f, false, 50, 40}, Case{0, 10, 2.5f, true, 50, 140},
                        Case{3, 3, 3, false, 0, -10}, Case{3, 3, 3, true, 0, 190}}) {
    UiNode slider = sized(1, Size::fixed(200), Size::fixed(20));
    slider.spec.slider = vexmora_ui::SliderSpec{c.min, c.max, c.value, vexmora_ui::Dir::Row, c.flip, false};
    UiNode fill = sized(2, Size::pct(1), Size::pct(1));
    fill.spec.part = vexmora_ui::SliderPart::Fill;
    UiNode handle = sized(3, Size::fixed(20), Size::fixed(20));
    handle.spec.part = vexmora_ui::SliderPart::Handle;
    slider.children = {fill, handle};
    const auto rects = lay({slider});
    EXPECT_FLOAT_EQ(rects[1].w, c.fill_w);
    EXPECT_FLOAT_EQ(rects[2].x, c.handle_x);
    EXPECT_FLOAT_EQ(rects[2].w, 20.0f);
  }
}

TEST(UiLayout, FitMeasuresContentWithinBounds) {
  UiNode fit = sized(1, Size::fit(), Size::fit());
  fit.spec.min_size = {40, 0};
  EXPECT_EQ(vexmora_ui::measure_element(fit, 1000, 500, flat_text), (std::array<float, 2>{40, 0}));
  // The minimum of 40 is still set; when the two conflict, the maximum wins.
  fit.spec.max_size = {20, 0};
  EXPECT_EQ(vexmora_ui::measure_element(fit, 1000, 500, flat_text)[0], 20.0f);

  UiNode label = sized(2, Size::fit(), Size::fit());
  label.spec.text = vexmora_ui::TextSpec{};
  label.spec.text->text = "abcd";
  // Children of an element with text do not count towards its fitted size, however large they are.
  label.children.push_back(sized(3, Size::fixed(500), Size::fixed(500)));
  EXPECT_EQ(vexmora_ui::measure_element(label, 1000, 500, flat_text), (std::array<float, 2>{40, 20}));

  UiNode overlay = sized(4, Size::fit(), Size::fit());
  UiNode moved = sized(5, Size::fixed(10), Size::fixed(10));
  // A free offset counts towards the size of the parent: 30 + 10 = 40 wide, while the height of 25
  // comes from the other child.
  moved.spec.place = vexmora_ui::PlaceFree{{30, 5}};
  overlay.children = {moved, sized(6, Size::fixed(20), Size::fixed(25))};
  EXPECT_EQ(vexmora_ui::measure_element(overlay, 1000, 500, flat_text), (std::array<float, 2>{40, 25}));
}

}  // namespace layout_test
