/*
 * Turns the element tree and its laid-out rectangles into the flat list of boxes and text runs to
 * draw. `ui_update` first gathers what depends on the tree, namely a node index, the clip regions
 * and the inherited tints, all keyed by entity. It then walks the rectangles in the order given
 * and adds each element's boxes, followed by its text run. Only a rectangle with a matching node
 * produces output, so an element the layout left out isn't drawn. The clips must be complete
 * before that walk starts, since each item copies its clip at the moment it is made.
 */
#include "vexmora_ui/draw_list.hpp"

#include <algorithm>

#include "vexmora_ui/queries.hpp"
#include "vexmora_ui/text_lines.hpp"
#include "vexmora_ui_chars.hpp"

namespace vexmora_ui {

namespace {

// A clip region carries a single radius, so the largest of the four corner radii stands for them.
// Without a shape the corners are square.
float largest_radius(const ElementSpec& spec) {
  if (!spec.shape) return 0.0f;
  const auto& r = spec.shape->radius.values;
  return *std::max_element(r.begin(), r.end());
}

Rect4 as_rect(const UiRect& r) { return {r.x, r.y, r.w, r.h}; }

Color times(const Color& c, const Color& t) { return {c[0] * t[0], c[1] * t[1], c[2] * t[2], c[3] * t[3]}; }

/// Gives `clip` to every descendant of `node` without one yet.
void clip_descendants(const UiNode& node, const UiClip& clip, ClipMap& map, bool include_self) {
  // The stack holds pointers into the tree, so the nodes must stay in place while this runs.
  std::vector<const UiNode*> stack;
  if (include_self) {
    stack.push_back(&node);
  } else {
    for (const UiNode& c : node.children) stack.push_back(&c);
  }
  while (!stack.empty()) {
    const UiNode* n = stack.back();
    stack.pop_back();
    // `try_emplace` leaves an existing entry alone, so the first region to reach an entity is the
    // one it keeps and the order of the calls decides.
    map.try_emplace(n->entity, clip);
    for (const UiNode& c : n->children) stack.push_back(&c);
  }
}

void build_tints(const UiNode& node, const Color& parent, std::unordered_map<std::uint32_t, Color>& tints) {
  const Color& t = node.spec.tint;
  const Color mine{t[0] * parent[0], t[1] * parent[1], t[2] * parent[2],
                   std::clamp(node.spec.opacity, 0.0f, 1.0f) * t[3] * parent[3]};
  tints.try_emplace(node.entity, mine);
  for (const UiNode& c : node.children) build_tints(c, mine, tints);
}

/// The span lengths recounted after the case change of their characters.
std::vector<TextSpan> recount_spans(const TextSpec& text, std::string_view value) {
  // Without a case change the counts still hold, so the spans go back untouched.
  if (text.text_case == Case::AsIs || text.spans.empty()) return text.spans;
  const std::u32string chars = decode_chars(value);
  std::vector<TextSpan> spans = text.spans;
  std::size_t at = 0;
  for (TextSpan& span : spans) {
    // Spans follow one another without gaps, and lengths that run past the text are cut: 5
    // characters with spans of 3 and 4 are read as 3 and 2.
    const std::size_t begin = std::min(at, chars.size());
    const std::size_t end = std::min<std::size_t>(begin + span.len, chars.size());
    // `at` counts characters before the case change, so it must advance by the old length and not
    // by the new one.
    at = end;
    const std::string part = encode_chars(std::u32string_view(chars).substr(begin, end - begin));
    // A case change may turn one character into two; a span of 3 characters holding such a one
    // then becomes 4, and the spans after it stay aligned.
    span.len = static_cast<std::uint32_t>(char_count(apply_text_case(part, text.text_case)));
  }
  return spans;
}

}  // namespace

ClipMap collect_clip_regions(std::span<const UiNode> roots, std::span<const UiRect> rects) {
  ClipMap clips;
  const auto index = ui_node_index(roots);
  for (const UiRect& r : rects) {
    auto it = index.find(r.entity);
    if (it == index.end() || !it->second->spec.scroll) continue;
    // The scrolling element itself isn't clipped by its own region, only what lies below it.
    clip_descendants(*it->second, {as_rect(r), largest_radius(it->second->spec)}, clips, false);
  }
  return clips;
}

UiDrawList ui_update(std::span<const UiNode> roots, std::span<const UiRect> rects,
                     std::span<const EntityPair> mask_pairs, const TextEditState& edit) {
  UiDrawList list;
  const auto index = ui_node_index(roots);
  // Scroll regions go in before the masks, so where both cover an element the scroll region wins.
  ClipMap clips = collect_clip_regions(roots, rects);
  if (!mask_pairs.empty()) {
    std::unordered_map<std::uint32_t, const UiRect*> rect_of;
    for (const UiRect& r : rects) rect_of.try_emplace(r.entity, &r);
    for (const auto& [mask, target] : mask_pairs) {
      auto m = rect_of.find(mask);
      // A mask needs a rectangle to clip with; one that wasn't laid out leaves its target
      // unclipped by it. A mask with a rectangle but no node still clips, with square corners.
      if (m == rect_of.end()) continue;
      auto mask_node = index.find(mask);
      const float radius = mask_node == index.end() ? 0.0f : largest_radius(mask_node->second->spec);
      auto t = index.find(target);
      if (t == index.end()) continue;
      // Unlike a scroll region, a mask also clips the target itself.
      clip_descendants(*t->second, {as_rect(*m->second), radius}, clips, true);
    }
  }
  std::unordered_map<std::uint32_t, Color> tints;
  // Roots start from opaque white, which leaves their own tint unchanged.
  for (const UiNode& root : roots) build_tints(root, {1.0f, 1.0f, 1.0f, 1.0f}, tints);

  for (const UiRect& r : rects) {
    auto found = index.find(r.entity);
    if (found == index.end()) continue;
    const UiNode& node = *found->second;
    const ElementSpec& spec = node.spec;
    const Rect4 rect = as_rect(r);
    // Holds what all boxes of this element share. Each box below starts as a copy, so a value set
    // here reaches all of them.
    UiDrawItem base;
    if (auto c = clips.find(r.entity); c != clips.end()) {
      base.clipped = 1;
      base.clip_rect = c->second.rect;
      base.clip_radius = c->second.radius;
    }
    Color tint{1.0f, 1.0f, 1.0f, 1.0f};
    if (auto t = tints.find(r.entity); t != tints.end()) tint = t->second;
    // The factor is pi / 180: a rotation of 90 becomes about 1.571 radians.
    base.rotation = spec.rotation * 0.017453292f;
    base.scale = spec.scale;
    base.pivot = spec.pivot;
    base.rect = rect;
    base.element = node.entity;
    // The shape's corners and blend also apply to the element's image or shader box further down;
    // without a shape they are zero.
    const Rect4 shape_radii = spec.shape ? spec.shape->radius.values : Rect4{};
    const std::uint8_t shape_blend = spec.shape ? static_cast<std::uint8_t>(spec.shape->blend) : 0;

    if (spec.shape) {
      const auto& shape = *spec.shape;
      // Glow and outer shadow are added ahead of the surface, so they come before it in the list.
      // A colour with no alpha of its own adds no box.
      if (shape.glow && shape.glow->color[3] > 0.0f) {
        UiDrawItem q = base;
        const float s = shape.glow->spread;
        q.kind = UiInstanceKind::SoftEdge;
        q.blend = static_cast<std::uint8_t>(vexmora_scene::Blend::Additive);
        // The box grows by the spread on every side: 100 wide with a spread of 4 becomes 108 and
        // starts 4 further left. A negative spread shrinks the box but leaves the radii as they
        // are.
        q.rect = {r.x - s, r.y - s, r.w + 2 * s, r.h + 2 * s};
        q.color = times(shape.glow->color, tint);
        for (int i = 0; i < 4; ++i) q.radius[i] = shape_radii[i] + std::max(s, 0.0f);
        q.feather = std::max(shape.glow->radius, 0.0f);
        list.instances.push_back(std::move(q));
      }
      if (shape.shadow && !shape.shadow->inset && shape.shadow->color[3] > 0.0f) {
        UiDrawItem q = base;
        const auto& sh = *shape.shadow;
        const float s = sh.spread;
        q.kind = UiInstanceKind::SoftEdge;
        q.blend = 0;
        // The offset moves the box and the spread widens it around the moved place: offset 3 and
        // spread 2 start it 1 to the right of the element.
        q.rect = {r.x + sh.offset[0] - s, r.y + sh.offset[1] - s, r.w + 2 * s, r.h + 2 * s};
        q.color = times(sh.color, tint);
        for (int i = 0; i < 4; ++i) q.radius[i] = shape_radii[i] + std::max(s, 0.0f);
        q.feather = std::max(sh.blur, 0.0f);
        list.instances.push_back(std::move(q));
      }
      {
        // The surface is added for every shape, even one with a transparent fill, as it also
        // carries the border, gradient and grain.
        UiDrawItem q = base;
        q.kind = UiInstanceKind::Surface;
        q.blend = shape_blend;
        q.color = times(shape.fill, tint);
        q.radius = shape_radii;
        q.border = shape.border.values;
        q.border_color = times(shape.border_color, tint);
        if (shape.gradient) {
          q.gradient_to = times(shape.gradient->to, tint);
          q.gradient_angle = shape.gradient->angle;
          q.gradient_mid = shape.gradient->mid;
          q.gradient_radius = shape.gradient->radius;
          q.gradient_kind = static_cast<std::uint8_t>(shape.gradient->kind);
        }
        if (shape.grain) {
          q.grain_on = 1;
          q.grain_amount = shape.grain->amount;
          q.grain_scale = shape.grain->scale;
        }
        list.instances.push_back(std::move(q));
      }
      // An inset shadow follows the surface and keeps the element's own rectangle. Spread and
      // offset travel as separate values instead of changing the box.
      if (shape.shadow && shape.shadow->inset && shape.shadow->color[3] > 0.0f) {
        UiDrawItem q = base;
        const auto& sh = *shape.shadow;
        q.kind = UiInstanceKind::Inset;
        q.blend = shape_blend;
        q.color = times(sh.color, tint);
        q.radius = shape_radii;
        q.border = {sh.spread, sh.spread, sh.spread, sh.spread};
        q.inset_offset = sh.offset;
        q.feather = std::max(sh.blur, 0.0f);
        list.instances.push_back(std::move(q));
      }
      if (shape.frame && !shape.frame->texture.empty()) {
        UiDrawItem q = base;
        q.kind = UiInstanceKind::Surface;
        q.blend = shape_blend;
        q.texture = shape.frame->texture;
        q.uv = shape.frame->uv;
        q.slice = shape.frame->slice;
        // The frame texture is coloured by the border colour, not by the fill.
        q.color = times(shape.border_color, tint);
        list.instances.push_back(std::move(q));
      }
    }
    // A shader replaces the plain image box: the image then only supplies the texture and, with
    // two or more cells, the window into it. Its tint, slice and fit aren't used here.
    if (!spec.shader.empty()) {
      UiDrawItem q = base;
      q.kind = UiInstanceKind::Surface;
      q.shader = spec.shader;
      q.shader_entity = node.entity;
      if (spec.image) {
        q.texture = spec.image->texture;
        // The product is taken in 64 bits because 65536 columns by 65536 rows would wrap to 0 in
        // 32. Zero columns or rows count as one.
        const std::uint64_t cells = std::uint64_t{std::max(spec.image->cols, 1u)} * std::max(spec.image->rows, 1u);
        if (cells >= 2) q.uv = texture_window(*spec.image);
      }
      q.color = tint;
      q.radius = shape_radii;
      q.blend = shape_blend;
      list.instances.push_back(std::move(q));
    } else if (spec.image && !spec.image->texture.empty()) {
      UiDrawItem q = base;
      q.kind = UiInstanceKind::Surface;
      q.texture = spec.image->texture;
      q.color = times(spec.image->tint, tint);
      q.uv = texture_window(*spec.image);
      q.slice = spec.image->slice;
      q.fit = static_cast<std::uint8_t>(spec.image->fit);
      q.radius = shape_radii;
      q.blend = shape_blend;
      list.instances.push_back(std::move(q));
    }
    if (!spec.text) continue;

    const TextSpec& text = *spec.text;
    UiTextRun run;
    run.element = node.entity;
    run.clipped = base.clipped;
    run.clip_rect = base.clip_rect;
    run.clip_radius = base.clip_radius;
    Color color = text.color;
    std::string_view value = text.text;
    if (spec.field) {
      const FieldSpec& field = *spec.field;
      const std::uint64_t n = char_count(value);
      // Flags of 2 switch editing off even when the entity matches.
      const bool edited = edit.flags != 2 && edit.entity == node.entity;
      // An edited field shows no placeholder, even while it is empty.
      const bool placeholder = value.empty() && !edited;
      if (placeholder) {
        run.text = field.placeholder;
        if (field.placeholder_color[3] > 0.0f) {
          color = field.placeholder_color;
        } else {
          // A placeholder colour without alpha falls back to the text colour at 45% of its alpha,
          // so 0.8 becomes 0.36.
          color[3] *= 0.45f;
        }
      } else if (field.mask) {
        // One mask character stands for each source character, so caret and anchor indices fit the
        // masked text too. No case change is applied.
        for (std::uint64_t i = 0; i < n; ++i) vexmora_core::text::append_utf8(run.text, field.mask_char);
      } else {
        run.text = apply_text_case(value, text.text_case);
      }
      // A field always clips its text, to its own rectangle unless it inherited a region.
      if (!run.clipped) {
        run.clipped = 1;
        run.clip_rect = rect;
        run.clip_radius = largest_radius(spec);
      }
      if (edited && !placeholder) {
        // The edit state may point past the end of the current text, so both ends are held to its
        // length.
        run.caret = std::min(edit.caret, n);
        run.anchor = std::min(edit.anchor, n);
        run.edit_state = edit.flags;
        run.caret_color = times(field.caret_color[3] > 0.0f ? field.caret_color : text.color, tint);
        const Color sel = field.selection_color[3] > 0.0f
                              ? field.selection_color
                              : Color{text.color[0], text.color[1], text.color[2], text.color[3] * 0.3f};
        run.selection_color = times(sel, tint);
        run.caret_width = field.caret_width;
      }
    } else {
      run.text = apply_text_case(value, text.text_case);
    }
    // Keeps runs without text out of the list.
    if (run.text.empty()) continue;
    run.font = text.font;
    run.spans = recount_spans(text, text.text);
    run.glyph_offsets = text.glyph_offsets;
    run.color = times(color, tint);
    if (text.stroke) {
      run.stroke_on = 1;
      run.stroke_color = times(text.stroke->color, tint);
      run.stroke_width = text.stroke->width;
    }
    if (text.shadow) {
      run.shadow_on = 1;
      run.shadow_color = times(text.shadow->color, tint);
      run.shadow_offset = text.shadow->offset;
    }
    run.rect = rect;
    run.size = text.size;
    run.tracking = text.tracking;
    run.line_height = text.line_height;
    run.max_lines = text.max_lines;
    // Scale, pivot and rotation are those of the boxes, so text and boxes get the same transform.
    run.scale = base.scale;
    run.pivot = base.pivot;
    run.rotation = base.rotation;
    run.fit = text.fit ? 1 : 0;
    run.wrap = text.wrap ? 1 : 0;
    run.overflow = static_cast<std::uint8_t>(text.overflow);
    run.align = static_cast<std::uint8_t>(text.align);
    run.valign = static_cast<std::uint8_t>(text.valign);
    list.text_runs.push_back(std::move(run));
  }
  return list;
}

}  // namespace vexmora_ui
