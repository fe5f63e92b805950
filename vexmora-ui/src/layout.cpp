/*
 * Computes a rectangle for each visible element of a layer, in two steps that recurse through the
 * tree. `measure_element` finds a size from the element's settings or, failing that, from its
 * content; the arrange functions then place the children inside the size their parent was given.
 * `ui_layout` starts both for each root against the viewport. Rectangles are appended parent
 * first, then children in display order, and an invisible element is skipped with its whole
 * subtree. Measured sizes aren't kept, so nested content may be measured again at each level.
 */
#include "vexmora_ui/layout.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace vexmora_ui {

using SizeKind = vexmora_scene::Size::Kind;

// Gives the anchor's place as fractions of width and height. Callers apply them to the parent and
// to the element alike, so the same point of both meets.
std::array<float, 2> anchor_fractions(Anchor anchor) {
  switch (anchor) {
    case Anchor::TopLeft: return {0.0f, 0.0f};
    case Anchor::Top: return {0.5f, 0.0f};
    case Anchor::TopRight: return {1.0f, 0.0f};
    case Anchor::Left: return {0.0f, 0.5f};
    case Anchor::Center: return {0.5f, 0.5f};
    case Anchor::Right: return {1.0f, 0.5f};
    case Anchor::BottomLeft: return {0.0f, 1.0f};
    case Anchor::Bottom: return {0.5f, 1.0f};
    case Anchor::BottomRight: return {1.0f, 1.0f};
  }
  return {0.0f, 0.0f};
}

namespace {

float clamp_to_bounds(const ElementSpec& spec, int axis, float v) {
  // A bound of 0 or less means no bound. The maximum is applied last and wins over a larger
  // minimum: min 50 and max 30 give 30.
  if (spec.min_size[axis] > 0.0f) v = std::max(v, spec.min_size[axis]);
  if (spec.max_size[axis] > 0.0f) v = std::min(v, spec.max_size[axis]);
  return v;
}

const vexmora_scene::Size& size_on(const ElementSpec& spec, int axis) {
  return axis == 0 ? spec.size.first : spec.size.second;
}

/// The axis's size when the element's own size settings settle it without content.
std::optional<float> settled_size(const ElementSpec& spec, int axis, float avail) {
  // A stretch that spans some length on this axis overrides the size setting; one with equal ends
  // falls through to it. Ends 0 and 1 in 200 units with margins 10 and 20 give 170.
  if (const auto* s = std::get_if<PlaceStretch>(&spec.place); s != nullptr && s->max[axis] > s->min[axis]) {
    const float v = std::clamp(s->max[axis] - s->min[axis], 0.0f, 1.0f) * avail - s->margin[axis] -
                    s->margin[axis + 2];
    return clamp_to_bounds(spec, axis, std::max(v, 0.0f));
  }
  const auto& size = size_on(spec, axis);
  switch (size.kind) {
    case SizeKind::Fixed: return clamp_to_bounds(spec, axis, std::max(size.value, 0.0f));
    // The value is a fraction, not a number out of 100: 0.5 of 200 is 100.
    case SizeKind::Pct: return clamp_to_bounds(spec, axis, std::max(size.value * avail, 0.0f));
    case SizeKind::Fit:
    // Both need the content measured first. Inside a stack, a growing child's length is replaced
    // later by its share of the free space.
    case SizeKind::Grow: break;
  }
  return std::nullopt;
}

std::array<float, 2> measure_content(const ElementSpec& spec, const UiNode& node, std::optional<float> w,
                                     std::optional<float> h, float aw, float ah, TextMeasure measure) {
  // Text settles the content size alone; children of a text element don't add to it.
  if (spec.text) {
    // Wraps at the settled width if there is one, else at the maximum width, else at the space
    // available.
    const float wrap_width = w ? *w : (spec.max_size[0] > 0.0f ? spec.max_size[0] : aw);
    return measure(*spec.text, spec.text->wrap, wrap_width);
  }
  const float cw = w ? *w : aw;
  const float ch = h ? *h : ah;
  std::array<float, 2> content{0.0f, 0.0f};
  if (!spec.stack) {
    for (const UiNode& child : node.children) {
      if (!child.spec.visible) continue;
      auto size = measure_element(child, cw, ch, measure);
      // A freely placed child counts up to its far edge, so 40 wide at position 15 needs 55. Other
      // placements count with their size only.
      if (const auto* f = std::get_if<PlaceFree>(&child.spec.place)) {
        size[0] += f->pos[0];
        size[1] += f->pos[1];
      }
      for (int a = 0; a < 2; ++a) {
        if (size[a] > content[a]) content[a] = size[a];
      }
    }
    return content;
  }
  const StackCfg& stack = *spec.stack;
  const int main = stack.dir == Dir::Row ? 0 : 1;
  const int cross = 1 - main;
  const float iw = std::max(cw - 2.0f * stack.pad, 0.0f);
  const float ih = std::max(ch - 2.0f * stack.pad, 0.0f);
  float along = 0.0f;
  float across = 0.0f;
  std::size_t n = 0;
  for (const UiNode& child : node.children) {
    if (!child.spec.visible) continue;
    const auto size = measure_element(child, iw, ih, measure);
    along += size[main];
    if (size[cross] > across) across = size[cross];
    ++n;
  }
  // A stack with nothing visible has no size, not even its padding. This also keeps `n - 1` below
  // from wrapping.
  if (n == 0) return content;
  // Gaps lie only between children: lengths 20, 30 and 10 with gap 5 and padding 8 come to 60 + 10
  // + 16 = 86.
  content[main] = along + stack.gap * static_cast<float>(n - 1) + 2.0f * stack.pad;
  content[cross] = across + 2.0f * stack.pad;
  return content;
}

bool has_visible_child(const UiNode& node) {
  return std::any_of(node.children.begin(), node.children.end(), [](const UiNode& c) { return c.spec.visible; });
}

}  // namespace

std::array<float, 2> measure_element(const UiNode& node, float aw, float ah, TextMeasure measure) {
  const ElementSpec& spec = node.spec;
  const std::optional<float> w = settled_size(spec, 0, aw);
  const std::optional<float> h = settled_size(spec, 1, ah);
  // When the settings decide both axes, the subtree needn't be measured.
  if (w && h) return {*w, *h};
  std::array<float, 2> content{0.0f, 0.0f};
  // A settled axis is passed on as a fixed limit, so text wraps at a given width and only its
  // height is taken from the content. Without text or visible children the content is zero, still
  // subject to the bounds.
  if (spec.text || has_visible_child(node)) content = measure_content(spec, node, w, h, aw, ah, measure);
  return {w ? *w : clamp_to_bounds(spec, 0, content[0]), h ? *h : clamp_to_bounds(spec, 1, content[1])};
}

namespace {

void arrange_overlay(const UiNode& node, float ox, float oy, float w, float h, TextMeasure measure,
                     std::vector<UiRect>& out) {
  const ElementSpec& spec = node.spec;
  float fill = 0.0f;
  float handle = 0.0f;
  int slider_axis = 0;
  if (spec.slider) {
    const SliderSpec& s = *spec.slider;
    // A range of practically no length would divide by zero; the fill is then empty and the handle
    // sits at the start, or at the far end when flipped.
    const bool degenerate = std::fabs(s.max - s.min) < 1.1920929e-7f;
    const float t = degenerate ? 0.0f : std::clamp((s.value - s.min) / (s.max - s.min), 0.0f, 1.0f);
    fill = degenerate ? 0.0f : t;
    // Only the handle is flipped. A value of 30 in 20..60 gives a fill of 0.25 and a flipped
    // handle at 0.75.
    handle = s.flip ? (degenerate ? 1.0f : 1.0f - t) : fill;
    slider_axis = s.dir == Dir::Row ? 0 : 1;
  }
  const float origin[2] = {ox, oy};
  const float length[2] = {w, h};
  for (const UiNode& child : node.children) {
    if (!child.spec.visible) continue;
    auto size = measure_element(child, w, h, measure);
    const bool is_fill = spec.slider && child.spec.part == SliderPart::Fill;
    const bool is_handle = spec.slider && child.spec.part == SliderPart::Handle;
    // The fill is shortened after measuring, so its full size stands for the slider's maximum.
    if (is_fill) size[slider_axis] *= fill;
    float pos[2] = {ox, oy};
    float own[2] = {0.0f, 0.0f};
    if (const auto* f = std::get_if<PlaceFree>(&child.spec.place)) {
      own[0] = f->pos[0];
      own[1] = f->pos[1];
      pos[0] = ox + own[0];
      pos[1] = oy + own[1];
    } else if (const auto* p = std::get_if<PlacePin>(&child.spec.place)) {
      const auto fr = anchor_fractions(p->anchor);
      own[0] = p->offset[0];
      own[1] = p->offset[1];
      // The element's anchor point lands on the parent's: centred, 50 wide in 200 starts at 100 -
      // 25 = 75, plus the offset.
      pos[0] = ox + fr[0] * w - fr[0] * size[0] + own[0];
      pos[1] = oy + fr[1] * h - fr[1] * size[1] + own[1];
    } else if (const auto* s = std::get_if<PlaceStretch>(&child.spec.place)) {
      own[0] = s->margin[0];
      own[1] = s->margin[1];
      // Only the leading margin moves the element; its measured size has already lost both.
      pos[0] = ox + s->min[0] * w + own[0];
      pos[1] = oy + s->min[1] * h + own[1];
    }
    if (is_handle) {
      const int a = slider_axis;
      // Centres the handle on the value's point and replaces the placement along the slider's
      // axis, except for its own offset. In a length of 200 at 0.25, a handle 20 wide starts at
      // 40.
      pos[a] = origin[a] + length[a] * handle - size[a] / 2.0f + own[a];
    }
    arrange_element(child, pos[0], pos[1], size[0], size[1], measure, out);
  }
}

void arrange_stack(const UiNode& node, float ox, float oy, float w, float h, TextMeasure measure,
                   std::vector<UiRect>& out) {
  const StackCfg& stack = *node.spec.stack;
  const float inner[2] = {std::max(w - 2.0f * stack.pad, 0.0f), std::max(h - 2.0f * stack.pad, 0.0f)};
  const int main = stack.dir == Dir::Row ? 0 : 1;
  const int cross = 1 - main;
  struct Slot {
    const UiNode* node;
    float main;
    float cross;
    float weight;  // below 0: not growing
  };
  // Most stacks hold a handful of children: their slots stay on the stack.
  constexpr std::size_t kInlineSlots = 32;
  std::array<Slot, kInlineSlots> inline_slots;
  std::vector<Slot> heap_slots;
  // Sized for all children, hidden ones included, so the slots can't run out.
  if (node.children.size() > kInlineSlots) heap_slots.resize(node.children.size());
  Slot* const slot_data = heap_slots.empty() ? inline_slots.data() : heap_slots.data();
  std::size_t n = 0;
  float weights = 0.0f;
  for (const UiNode& child : node.children) {
    if (!child.spec.visible) continue;
    // Each child is measured against the whole inner space, so a percentage refers to that and not
    // to what its siblings leave.
    const auto size = measure_element(child, inner[0], inner[1], measure);
    const auto& main_kind = size_on(child.spec, main);
    const bool cross_grow = size_on(child.spec, cross).kind == SizeKind::Grow;
    Slot slot{&child, size[main], stack.align == Align::Stretch || cross_grow ? inner[cross] : size[cross], -1.0f};
    if (main_kind.kind == SizeKind::Grow) {
      slot.weight = std::max(main_kind.value, 0.0f);
      weights += slot.weight;
      // A growing child takes no length yet; its measured one is dropped so that it doesn't reduce
      // the free space.
      slot.main = 0.0f;
    }
    slot_data[n++] = slot;
  }
  const std::span<Slot> slots(slot_data, n);
  // `arrange_element` comes here only with a visible child, so `n` is at least 1 and the
  // subtraction can't wrap.
  float used = stack.gap * static_cast<float>(n - 1);
  for (const Slot& s : slots) used += s.main;
  float free = std::max(inner[main] - used, 0.0f);
  if (weights > 0.0f) {
    for (Slot& s : slots) {
      // Shares the free space by weight: 180 between weights 1 and 2 gives 60 and 120.
      if (s.weight >= 0.0f) s.main = s.weight / weights * free;
    }
    // Growing children have used up the space, so the justification has nothing left to hand out.
    free = 0.0f;
  }
  float lead = 0.0f;
  float extra = 0.0f;
  switch (stack.justify) {
    case Justify::Start: break;
    case Justify::Center: lead = free / 2.0f; break;
    case Justify::End: lead = free; break;
    // A single child has no gap to widen and stays at the start.
    case Justify::SpaceBetween: extra = n > 1 ? free / static_cast<float>(n - 1) : 0.0f; break;
  }
  const float start[2] = {ox + stack.pad, oy + stack.pad};
  float cursor = start[main] + lead;
  for (const Slot& s : slots) {
    float offset = 0.0f;
    // A child larger than the inner space gets a negative offset and sticks out equally on both
    // sides.
    if (stack.align == Align::Center) offset = (inner[cross] - s.cross) / 2.0f;
    if (stack.align == Align::End) offset = inner[cross] - s.cross;
    float pos[2];
    float size[2];
    pos[main] = cursor;
    pos[cross] = start[cross] + offset;
    size[main] = s.main;
    size[cross] = s.cross;
    arrange_element(*s.node, pos[0], pos[1], size[0], size[1], measure, out);
    cursor += s.main + stack.gap + extra;
  }
}

}  // namespace

void arrange_element(const UiNode& node, float x, float y, float w, float h, TextMeasure measure,
                     std::vector<UiRect>& out) {
  // The element's own rectangle goes in before its children's, which puts it ahead of them in
  // anything that walks the list in order.
  out.push_back({x, y, w, h, node.entity});
  if (!has_visible_child(node)) return;
  float ox = x;
  float oy = y;
  if (node.spec.scroll) {
    // Scrolling moves the children's origin but not the element's own rectangle. Negative offsets
    // count as 0; no upper limit is applied here.
    ox = x - std::max(node.spec.scroll->offset_x, 0.0f);
    oy = y - std::max(node.spec.scroll->offset, 0.0f);
  }
  // In a stack the children's own placement isn't consulted; their order and the stack's settings
  // position them.
  if (node.spec.stack) {
    arrange_stack(node, ox, oy, w, h, measure, out);
  } else {
    arrange_overlay(node, ox, oy, w, h, measure, out);
  }
}

std::vector<UiRect> ui_layout(std::span<const UiNode> roots, float vw, float vh, TextMeasure measure) {
  std::vector<UiRect> out;
  for (const UiNode& root : roots) {
    if (!root.spec.visible) continue;
    // Roots are measured and placed against the viewport by the same rules as children in an
    // overlay, without the slider parts.
    const auto size = measure_element(root, vw, vh, measure);
    float x = 0.0f;
    float y = 0.0f;
    if (const auto* f = std::get_if<PlaceFree>(&root.spec.place)) {
      x = f->pos[0];
      y = f->pos[1];
    } else if (const auto* p = std::get_if<PlacePin>(&root.spec.place)) {
      const auto fr = anchor_fractions(p->anchor);
      x = fr[0] * vw - fr[0] * size[0] + p->offset[0];
      y = fr[1] * vh - fr[1] * size[1] + p->offset[1];
    } else if (const auto* s = std::get_if<PlaceStretch>(&root.spec.place)) {
      x = s->min[0] * vw + s->margin[0];
      y = s->min[1] * vh + s->margin[1];
    }
    arrange_element(root, x, y, size[0], size[1], measure, out);
  }
  return out;
}

}  // namespace vexmora_ui
