#pragma once
// Layout of one UI layer's tree into rectangles in design units (origin at the
// layer's top-left, y down). Nothing is cached: every call measures and
// arranges the whole tree.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vexmora_ui/fn_ref.hpp"
#include "vexmora_ui/tree.hpp"

namespace vexmora_ui {

struct UiRect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  std::uint32_t entity = 0;
  bool operator==(const UiRect&) const = default;
};

/// The caller's text measure: the width of the widest line and the height of
/// the kept lines of `text`, broken by words at `wrap_width` when `wrap` is set.
using TextMeasure = FnRef<std::array<float, 2>(const TextSpec& text, bool wrap, float wrap_width)>;

/// The node's size for the available size (aw, ah).
std::array<float, 2> measure_element(const UiNode& node, float aw, float ah, TextMeasure measure);

/// Appends the node's rectangle and arranges its visible children.
void arrange_element(const UiNode& node, float x, float y, float w, float h, TextMeasure measure,
                     std::vector<UiRect>& out);

/// The rectangles of every visible element, roots in order, each followed by
/// its subtree (pre-order).
std::vector<UiRect> ui_layout(std::span<const UiNode> roots, float width, float height, TextMeasure measure);

/// The (x, y) fractions of an anchor.
std::array<float, 2> anchor_fractions(Anchor anchor);

}  // namespace vexmora_ui
