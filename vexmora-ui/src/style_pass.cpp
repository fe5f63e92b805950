/*
 * Lays named styles over the specs of a UI tree and eases the animated values from one look to the
 * next. For each styled node, the base block and then the block of one selected state go over the
 * element's own values, and the result becomes the target of a transition kept per entity. Fields
 * outside the look are written to the spec at once, while look fields go through blend_look first.
 * Transitions live in UiStyleState across calls, and their time advances only when its frame
 * number differs from the one stored in the record. Looked-up styles and resolved tokens last for
 * a single run.
 */
#include "vexmora_ui/style_pass.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <immintrin.h>
#include <iterator>
#include <string_view>

namespace vexmora_ui {
namespace {

using vexmora_scene::ShapeSpec;

// Copies sizeof(UiLook) bytes into kUiLookFloats floats, so UiLook has to stay a plain run of
// floats without padding; a field of another type would be blended as if it were a float.
std::array<float, kUiLookFloats> look_floats(const UiLook& look) {
  std::array<float, kUiLookFloats> out{};
  std::memcpy(out.data(), &look, sizeof(UiLook));
  return out;
}

UiLook look_from_floats(const std::array<float, kUiLookFloats>& values) {
  UiLook look;
  std::memcpy(static_cast<void*>(&look), values.data(), sizeof(UiLook));
  return look;
}

// Differs in any value; a value that is not a number never matches, and 0
// equals -0. An unordered-or-unequal compare gives exactly that, four
// values at a time.
bool looks_differ(const UiLook& a, const UiLook& b) {
  const auto* x = reinterpret_cast<const float*>(&a);
  const auto* y = reinterpret_cast<const float*>(&b);
  __m128 any = _mm_setzero_ps();
  for (std::size_t i = 0; i + 4 <= kUiLookFloats; i += 4)
    any = _mm_or_ps(any, _mm_cmpneq_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(y + i)));
  // The two values past the last group of four.
  static_assert(offsetof(UiLook, text_size) == kUiLookFloats / 4 * 4 * sizeof(float));
  // These offsets tie the loop to the field order: a field that moves text_size off the group
  // boundary, or comes between it and tracking, stops the build instead of going uncompared.
  static_assert(offsetof(UiLook, tracking) == offsetof(UiLook, text_size) + sizeof(float));
  return _mm_movemask_ps(any) != 0 || !(a.text_size == b.text_size) || !(a.tracking == b.tracking);
}

// The shape a style gives an element that has none.
ShapeSpec plain_style_shape() {
  ShapeSpec shape;
  shape.fill = {1.0f, 1.0f, 1.0f, 1.0f};
  shape.border_color = {0.0f, 0.0f, 0.0f, 1.0f};
  return shape;
}

// Gives the element a shape on first demand, so callers must ask for it only when they have
// something to write; the call alone makes a shapeless element drawable.
ShapeSpec& styled_shape(ElementSpec& spec) {
  if (!spec.shape) spec.shape = plain_style_shape();
  return *spec.shape;
}

// The element's own values of the animated fields, built in one go: a look
// zeroed first and then filled costs a block clear per element.
UiLook own_look(const ElementSpec& spec) {
  const ShapeSpec* shape = spec.shape ? &*spec.shape : nullptr;
  const TextSpec* text = spec.text ? &*spec.text : nullptr;
  const Color white{1.0f, 1.0f, 1.0f, 1.0f};
  // The values are positional and must follow the field order of UiLook. Defaults stand in for a
  // missing shape or text so that each field has a number to blend, and write_look later drops
  // those that have no place to go.
  return UiLook{
      shape ? shape->fill : white,
      shape ? shape->border_color : Color{},
      text ? text->color : white,
      spec.tint,
      shape ? shape->radius.values : std::array<float, 4>{},
      shape ? shape->border.values : std::array<float, 4>{},
      shape && shape->gradient ? shape->gradient->to : Color{},
      spec.scale,
      spec.opacity,
      spec.rotation,
      text ? text->size : 24.0f,
      text ? text->tracking : 0.0f,
  };
}

// A shapeless element gains a shape here only when the base block sets a fill or border, so a fill
// found only in a hover block does not create one. Text values are dropped when the element has no
// text.
void write_look(ElementSpec& spec, const UiLook& look, bool base_makes_shape) {
  if (spec.shape || base_makes_shape) {
    ShapeSpec& shape = styled_shape(spec);
    shape.fill = look.fill;
    shape.border_color = look.border_color;
    shape.radius.values = look.radius;
    shape.border.values = look.border;
    // Only the far colour is animated; the gradient itself must already have been put in place by
    // write_block.
    if (shape.gradient) shape.gradient->to = look.gradient_to;
  }
  spec.tint = look.tint;
  spec.scale = look.scale;
  spec.opacity = look.opacity;
  spec.rotation = look.rotation;
  if (spec.text) {
    spec.text->color = look.text_color;
    spec.text->size = look.text_size;
    spec.text->tracking = look.tracking;
  }
}

// The order of the tests is the priority, and a single state wins: a node that is both hovered and
// selected gets Hover, and its Selected block is not laid over it at all.
StyleState select_style_state(const UiNode& node, const UiInteraction& interaction) {
  if (node.spec.disabled) return StyleState::Disabled;
  if (interaction.pressed == node.entity) return StyleState::Pressed;
  if (interaction.hovered == node.entity) return StyleState::Hover;
  if (interaction.focused == node.entity) return StyleState::Focus;
  if (node.spec.selected) return StyleState::Selected;
  return StyleState::Base;
}

// A block with its references looked up: what one use of the pass lays
// over every element wearing it.
struct ResolvedBlock {
  // Not owned, so the block must outlive this object. Values that need no token lookup, such as
  // opacity and scale, are still read through it.
  const StyleBlock* block = nullptr;
  std::optional<Color> fill, border_color, text_color, tint, gradient_to;
  std::optional<std::array<float, 4>> radius;
  std::optional<float> text_size, pad, gap;
  std::optional<vexmora_scene::ShadowSpec> shadow;
  std::optional<vexmora_scene::GlowSpec> glow;
  std::optional<vexmora_scene::TextStroke> stroke;
  std::optional<vexmora_scene::TextShadow> text_shadow;
  std::optional<Color> caret, selection, placeholder;
  std::optional<std::string> font;
  bool touches_spec = false;  // sets a field that is not a look field
};

ResolvedBlock resolve_block(const StyleBlock& b, const Tokens& tokens) {
  ResolvedBlock r;
  r.block = &b;
  auto color = [&](const std::optional<ColorRef>& ref, std::optional<Color>& out) {
    if (ref) out = resolve_color(*ref, tokens);
  };
  color(b.fill, r.fill);
  color(b.border_color, r.border_color);
  color(b.text_color, r.text_color);
  color(b.tint, r.tint);
  // Stays empty both without a gradient and with one that names no far colour; overlay_look tells
  // the two apart by looking at the block's own gradient.
  if (b.gradient && b.gradient->to) r.gradient_to = resolve_color(*b.gradient->to, tokens);
  if (b.radius) r.radius = resolve_corners(*b.radius, tokens);
  if (b.text_size) r.text_size = resolve_number(*b.text_size, tokens.text);
  if (b.pad) r.pad = resolve_number(*b.pad, tokens.spacing);
  if (b.gap) r.gap = resolve_number(*b.gap, tokens.spacing);
  if (b.shadow)
    r.shadow = vexmora_scene::ShadowSpec{resolve_color(b.shadow->color, tokens), b.shadow->offset, b.shadow->blur,
                                         b.shadow->spread, b.shadow->inset};
  if (b.glow) r.glow = vexmora_scene::GlowSpec{resolve_color(b.glow->color, tokens), b.glow->radius, b.glow->spread};
  if (b.text_stroke)
    r.stroke = vexmora_scene::TextStroke{resolve_color(b.text_stroke->color, tokens), b.text_stroke->width};
  if (b.text_shadow)
    r.text_shadow = vexmora_scene::TextShadow{resolve_color(b.text_shadow->color, tokens), b.text_shadow->offset};
  color(b.caret_color, r.caret);
  color(b.selection_color, r.selection);
  color(b.placeholder_color, r.placeholder);
  if (b.font) r.font = resolve_font(*b.font, tokens);
  // Has to name each field that write_block handles, because write_block returns early when this
  // is false. A new field left out here would be ignored in blocks that set nothing else on the
  // list.
  r.touches_spec = b.gradient || b.shadow || b.glow || b.grain || b.frame || b.blend || b.text_case || b.font ||
                   b.text_stroke || b.text_shadow || b.caret_color || b.selection_color || b.placeholder_color ||
                   b.pad || b.gap;
  return r;
}

// Lays the block over `look` in place (a look passed by value makes the
// compiler shuffle it through memory a few floats at a time).
void overlay_look(UiLook& look, const ResolvedBlock& r) {
  const StyleBlock& b = *r.block;
  if (r.fill) look.fill = *r.fill;
  if (r.border_color) look.border_color = *r.border_color;
  if (r.text_color) look.text_color = *r.text_color;
  if (r.tint) look.tint = *r.tint;
  if (r.radius) look.radius = *r.radius;
  if (b.border) look.border = b.border->values;
  if (b.opacity) look.opacity = *b.opacity;
  if (b.rotation) look.rotation = *b.rotation;
  if (b.scale) look.scale = *b.scale;
  if (b.tracking) look.tracking = *b.tracking;
  if (r.text_size) look.text_size = *r.text_size;
  // Must come after the fill is laid, since the fallback copies it: a fill of {0.2, 0.4, 0.6, 1}
  // gives a far colour of {0.2, 0.4, 0.6, 0}, which keeps the hue while fading.
  if (b.gradient) {
    if (r.gradient_to) {
      look.gradient_to = *r.gradient_to;
    } else {
      // No far colour: the fill fades out.
      look.gradient_to = look.fill;
      look.gradient_to[3] = 0.0f;
    }
  }
}

// Writes the fields that are not animated, so they switch at once when the state changes. Shape
// fields create a shape if there is none, while text, field and stack values apply only to
// elements that already have that part.
void write_block(ElementSpec& spec, const ResolvedBlock& r) {
  if (!r.touches_spec) return;
  const StyleBlock& b = *r.block;
  if (b.gradient) {
    auto& gradient = styled_shape(spec).gradient;
    // The far colour belongs to the look, so the old one is carried over when the gradient is
    // replaced, and write_look sets the blended value afterwards.
    const std::array<float, 4> to = gradient ? gradient->to : std::array<float, 4>{};
    gradient = vexmora_scene::Gradient{b.gradient->kind, to, b.gradient->angle, b.gradient->mid, b.gradient->radius};
  }
  if (r.shadow) styled_shape(spec).shadow = *r.shadow;
  if (r.glow) styled_shape(spec).glow = *r.glow;
  if (b.grain) styled_shape(spec).grain = *b.grain;
  if (b.frame) styled_shape(spec).frame = *b.frame;
  if (b.blend) styled_shape(spec).blend = *b.blend;
  if (spec.text) {
    TextSpec& text = *spec.text;
    if (b.text_case) text.text_case = *b.text_case;
    if (r.font) text.font = *r.font;
    if (r.stroke) text.stroke = *r.stroke;
    if (r.text_shadow) text.shadow = *r.text_shadow;
  }
  if (spec.field) {
    if (r.caret) spec.field->caret_color = *r.caret;
    if (r.selection) spec.field->selection_color = *r.selection;
    if (r.placeholder) spec.field->placeholder_color = *r.placeholder;
  }
  if (spec.stack) {
    if (r.pad) spec.stack->pad = *r.pad;
    if (r.gap) spec.stack->gap = *r.gap;
  }
}

// One style as a use of the pass sees it: looked up once by name, its
// blocks resolved the first time an element needs them.
struct StyleUse {
  const Style* style = nullptr;  // none: the name is not loaded
  bool base_makes_shape = false;
  ResolvedBlock base;
  // Indexed by the numeric value of StyleState, so a state added to the enum needs a larger array.
  std::array<std::optional<ResolvedBlock>, 6> states;
};

struct StylePassRun {
  const StyleSheet& styles;
  const Tokens& tokens;
  const UiInteraction& interaction;
  UiStyleState& state;
  float dt;
  // The styles met so far; a tree wears few, so they are searched in a
  // row until there are many.
  std::deque<std::pair<std::string_view, StyleUse>> uses;
  // Points into uses, which is a deque because adding at its end leaves existing elements where
  // they are. The keys view the style names inside the nodes, so those strings must not change
  // during the run.
  std::unordered_map<std::string_view, StyleUse*> many_uses;

  StyleUse* find_use(std::string_view name) {
    // Once filled, the map holds all the styles met, so a miss here is final and the row need not
    // be searched.
    if (!many_uses.empty()) {
      const auto it = many_uses.find(name);
      return it == many_uses.end() ? nullptr : it->second;
    }
    // Names are short: a length check and a byte loop beat a library
    // compare call for each of them.
    for (auto& [n, use] : uses) {
      if (n.size() != name.size()) continue;
      std::size_t i = 0;
      while (i < n.size() && n[i] == name[i]) ++i;
      if (i == n.size()) return &use;
    }
    return nullptr;
  }

  StyleUse& use_of(const std::string& name) {
    if (StyleUse* found = find_use(name)) return *found;
    return add_use(name);
  }

  // Out of line: resolving a style's blocks needs a large frame that the
  // lookup of an already met style should not pay for.
  [[gnu::noinline]] StyleUse& add_use(const std::string& name) {
    // A name that is not loaded is recorded too, with a null style, so further elements wearing it
    // do not search the sheet again.
    auto& [key, use] = uses.emplace_back(name, StyleUse{});
    if (const Style* found = styles.find(name)) {
      use.style = found;
      use.base = resolve_block(found->base, tokens);
      use.base_makes_shape = found->base.fill.has_value() || found->base.border.has_value();
    }
    if (!many_uses.empty()) {
      // The 17th style builds the map from the whole row; from then on each new style is added
      // singly, which keeps both containers complete.
      many_uses.emplace(key, &use);
    } else if (uses.size() > 16) {
      for (auto& [n, u] : uses) many_uses.emplace(n, &u);
    }
    return use;
  }

  // Needs a loaded style, as it reads through use.style; style_node returns before this for
  // unknown names. Null means that the base block alone applies.
  const ResolvedBlock* state_block(StyleUse& use, StyleState s) {
    const std::optional<StyleBlock>* block = nullptr;
    switch (s) {
      case StyleState::Disabled: block = &use.style->disabled; break;
      case StyleState::Pressed: block = &use.style->pressed; break;
      case StyleState::Hover: block = &use.style->hover; break;
      case StyleState::Focus: block = &use.style->focus; break;
      case StyleState::Selected: block = &use.style->selected; break;
      case StyleState::Base: return nullptr;
    }
    if (!*block) return nullptr;
    auto& resolved = use.states[static_cast<std::size_t>(s)];
    if (!resolved) resolved = resolve_block(**block, tokens);
    return &*resolved;
  }

  void style_node(UiNode& node) {
    if (node.spec.style.empty()) return;
    StyleUse& use = use_of(node.spec.style);
    if (!use.style) {
      // The element keeps its own values and gets no transition record; the name waits for
      // take_missing_styles.
      state.missing.insert(node.spec.style);
      return;
    }
    const Style& style = *use.style;
    const StyleState selected = select_style_state(node, interaction);

    // Taken before write_block, which may add a shape whose default colours would otherwise be
    // read as the element's own.
    UiLook look = own_look(node.spec);
    overlay_look(look, use.base);
    write_block(node.spec, use.base);
    if (const ResolvedBlock* block = state_block(use, selected)) {
      overlay_look(look, *block);
      write_block(node.spec, *block);
    }

    // With reduced motion a change gets a duration of zero, so the target look shows in the same
    // pass.
    const float d = state.reduced_motion ? 0.0f : style.transition.duration;
    auto [record, fresh] = state.transitions.try_emplace(node.entity);
    StyleTransition& t = *record;
    if (fresh) {
      // A new element starts in its target look.
      t.from = look;
      t.to = look;
      // One frame behind, so the check below stamps the record in this pass; elapsed already
      // equals the duration, so no blend is shown.
      t.frame = state.frame - 1;
      t.elapsed = d;
      t.duration = d;
      t.state = selected;
      t.ease = style.transition.ease;
    } else if (t.state != selected || looks_differ(t.to, look)) {
      // Starts from the look shown now, not from the old target, so a change halfway does not
      // jump: opacity eased to 0.5 on its way from 0 to 1 turns back from 0.5. It has to run
      // before the lines below, which overwrite what blend_look reads.
      t.from = blend_look(t);
      t.to = look;
      t.elapsed = 0.0f;
      t.duration = std::max(d, 0.0f);
      t.state = selected;
      t.ease = style.transition.ease;
    }
    // Trees are built several times a frame; time moves once.
    if (t.frame != state.frame) {
      t.frame = state.frame;
      t.elapsed += dt;
    }
    // A settled element copies its target without blending. A duration of zero also ends up here,
    // since 0 >= 0.
    if (t.elapsed >= t.duration)
      write_look(node.spec, t.to, use.base_makes_shape);
    else
      write_look(node.spec, blend_look(t), use.base_makes_shape);
  }

  void walk(UiNode& node) {
    style_node(node);
    for (UiNode& child : node.children) walk(child);
  }
};

}  // namespace

// Overwrites the specs it reads, so a second run over the same tree would take the styled values
// for the elements' own. Building the tree anew for each call avoids that.
void apply_styles(UiNode& node, const StyleSheet& styles, const Tokens& tokens, const UiInteraction& interaction,
                  UiStyleState& state, float dt) {
  // However long the frame, a transition moves at most a quarter second.
  StylePassRun run{styles, tokens, interaction, state, std::min(dt, 0.25f), {}, {}};
  run.walk(node);
}

// Gives the target look directly, without a transition; the block's fields that are not part of
// the look are ignored.
UiLook resolve_look(UiLook look, const StyleBlock& block, const Tokens& tokens) {
  overlay_look(look, resolve_block(block, tokens));
  return look;
}

// The counterpart of resolve_look: fill, opacity and the other look fields stay untouched, and a
// gradient laid here keeps the far colour the spec had, or zeros.
void apply_style_block(ElementSpec& spec, const StyleBlock& block, const Tokens& tokens) {
  write_block(spec, resolve_block(block, tokens));
}

UiLook blend_look(const StyleTransition& t) {
  // Also prevents a division by zero, and the negated test treats a duration that is not a number
  // as finished.
  if (!(t.duration > 0.0f) || t.elapsed >= t.duration) return t.to;
  const float p = std::clamp(t.elapsed / t.duration, 0.0f, 1.0f);
  const float e = ease_value(t.ease, p);
  const auto from = look_floats(t.from), to = look_floats(t.to);
  std::array<float, kUiLookFloats> out{};
  // Each float is blended on its own, rotation included, so going from 350 to 10 passes through
  // 180 at e = 0.5 and does not take the short way round.
  for (std::size_t i = 0; i < kUiLookFloats; ++i) out[i] = from[i] + (to[i] - from[i]) * e;
  return look_from_floats(out);
}

void retain_transitions(UiStyleState& state, const vexmora_core::ecs::World& world) {
  const auto alive = world.alive();
  const auto generations = world.generations();
  auto& records = state.transitions.records();
  // Goes from the end, so that an erase which fills its gap from behind moves only records already
  // checked.
  for (std::size_t i = records.size(); i-- > 0;) {
    StyleTransition& t = records[i];
    const std::uint32_t index = t.entity;
    bool keep = index < alive.size() && alive[index] == 1 && index < generations.size();
    if (keep) {
      // Records are keyed by index alone, and indexes can be reused. The generation seen on the
      // first call is remembered; if index 7 later carries another generation, the record is
      // dropped and the new element starts in its own target look.
      const vexmora_core::ecs::Entity now{index, generations[index]};
      if (!t.identity)
        t.identity = now;
      else
        keep = *t.identity == now;
    }
    if (!keep) state.transitions.erase_at(i);
  }
}

// Clears the names as they are taken, so one is reported again only if a later pass meets it.
std::vector<std::string> take_missing_styles(UiStyleState& state) {
  std::vector<std::string> names(std::make_move_iterator(state.missing.begin()),
                                 std::make_move_iterator(state.missing.end()));
  state.missing.clear();
  return names;
}

}  // namespace vexmora_ui
