#include "vexmora_ui/style_pass.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vexmora_ui {
namespace {

using vexmora_scene::ShapeSpec;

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

// Differs in any value; a value that is not a number never matches.
bool looks_differ(const UiLook& a, const UiLook& b) {
  const auto x = look_floats(a), y = look_floats(b);
  for (std::size_t i = 0; i < kUiLookFloats; ++i)
    if (!(x[i] == y[i])) return true;
  return false;
}

// The shape a style gives an element that has none.
ShapeSpec plain_style_shape() {
  ShapeSpec shape;
  shape.fill = {1.0f, 1.0f, 1.0f, 1.0f};
  shape.border_color = {0.0f, 0.0f, 0.0f, 1.0f};
  return shape;
}

ShapeSpec& styled_shape(ElementSpec& spec) {
  if (!spec.shape) spec.shape = plain_style_shape();
  return *spec.shape;
}

// The element's own values of the animated fields.
UiLook own_look(const ElementSpec& spec) {
  UiLook look;
  if (spec.shape) {
    look.fill = spec.shape->fill;
    look.border_color = spec.shape->border_color;
    look.radius = spec.shape->radius.values;
    look.border = spec.shape->border.values;
    if (spec.shape->gradient) look.gradient_to = spec.shape->gradient->to;
  } else {
    look.fill = {1.0f, 1.0f, 1.0f, 1.0f};
  }
  if (spec.text) {
    look.text_color = spec.text->color;
    look.text_size = spec.text->size;
    look.tracking = spec.text->tracking;
  } else {
    look.text_color = {1.0f, 1.0f, 1.0f, 1.0f};
    look.text_size = 24.0f;
  }
  look.tint = spec.tint;
  look.scale = spec.scale;
  look.opacity = spec.opacity;
  look.rotation = spec.rotation;
  return look;
}

void write_look(ElementSpec& spec, const UiLook& look, bool base_makes_shape) {
  if (spec.shape || base_makes_shape) {
    ShapeSpec& shape = styled_shape(spec);
    shape.fill = look.fill;
    shape.border_color = look.border_color;
    shape.radius.values = look.radius;
    shape.border.values = look.border;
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

StyleState select_style_state(const UiNode& node, const UiInteraction& interaction) {
  if (node.spec.disabled) return StyleState::Disabled;
  if (interaction.pressed == node.entity) return StyleState::Pressed;
  if (interaction.hovered == node.entity) return StyleState::Hover;
  if (interaction.focused == node.entity) return StyleState::Focus;
  if (node.spec.selected) return StyleState::Selected;
  return StyleState::Base;
}

const std::optional<StyleBlock>& state_block(const Style& style, StyleState state) {
  static const std::optional<StyleBlock> kNone;
  switch (state) {
    case StyleState::Disabled: return style.disabled;
    case StyleState::Pressed: return style.pressed;
    case StyleState::Hover: return style.hover;
    case StyleState::Focus: return style.focus;
    case StyleState::Selected: return style.selected;
    case StyleState::Base: break;
  }
  return kNone;
}

void style_one_node(UiNode& node, const StyleSheet& styles, const Tokens& tokens, const UiInteraction& interaction,
                    UiStyleState& state, float dt) {
  if (node.spec.style.empty()) return;
  const auto found = styles.find(node.spec.style);
  if (found == styles.end()) {
    state.missing.insert(node.spec.style);
    return;
  }
  const Style& style = found->second;
  const StyleState selected = select_style_state(node, interaction);

  UiLook look = resolve_look(own_look(node.spec), style.base, tokens);
  apply_style_block(node.spec, style.base, tokens);
  if (const auto& block = state_block(style, selected)) {
    look = resolve_look(look, *block, tokens);
    apply_style_block(node.spec, *block, tokens);
  }

  const float d = state.reduced_motion ? 0.0f : style.transition.duration;
  auto [it, fresh] = state.transitions.try_emplace(node.entity);
  StyleTransition& t = it->second;
  if (fresh) {
    // A new element starts in its target look.
    t.entity = node.entity;
    t.from = look;
    t.to = look;
    t.frame = state.frame - 1;
    t.elapsed = d;
    t.duration = d;
    t.state = selected;
    t.ease = style.transition.ease;
  } else if (t.state != selected || looks_differ(t.to, look)) {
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
  write_look(node.spec, blend_look(t), style.base.fill.has_value() || style.base.border.has_value());
}

}  // namespace

void apply_styles(UiNode& node, const StyleSheet& styles, const Tokens& tokens, const UiInteraction& interaction,
                  UiStyleState& state, float dt) {
  // However long the frame, a transition moves at most a quarter second.
  dt = std::min(dt, 0.25f);
  style_one_node(node, styles, tokens, interaction, state, dt);
  for (UiNode& child : node.children) apply_styles(child, styles, tokens, interaction, state, dt);
}

UiLook resolve_look(UiLook look, const StyleBlock& block, const Tokens& tokens) {
  if (block.fill) look.fill = resolve_color(*block.fill, tokens);
  if (block.border_color) look.border_color = resolve_color(*block.border_color, tokens);
  if (block.text_color) look.text_color = resolve_color(*block.text_color, tokens);
  if (block.tint) look.tint = resolve_color(*block.tint, tokens);
  if (block.radius) look.radius = resolve_corners(*block.radius, tokens);
  if (block.border) look.border = block.border->values;
  if (block.opacity) look.opacity = *block.opacity;
  if (block.rotation) look.rotation = *block.rotation;
  if (block.scale) look.scale = *block.scale;
  if (block.tracking) look.tracking = *block.tracking;
  if (block.text_size) look.text_size = resolve_number(*block.text_size, tokens.text);
  if (block.gradient) {
    if (block.gradient->to) {
      look.gradient_to = resolve_color(*block.gradient->to, tokens);
    } else {
      look.gradient_to = look.fill;
      look.gradient_to[3] = 0.0f;
    }
  }
  return look;
}

void apply_style_block(ElementSpec& spec, const StyleBlock& block, const Tokens& tokens) {
  if (block.gradient) {
    auto& gradient = styled_shape(spec).gradient;
    const std::array<float, 4> to = gradient ? gradient->to : std::array<float, 4>{};
    gradient = vexmora_scene::Gradient{block.gradient->kind, to, block.gradient->angle, block.gradient->mid,
                                       block.gradient->radius};
  }
  if (block.shadow) {
    const StyleShadow& s = *block.shadow;
    styled_shape(spec).shadow =
        vexmora_scene::ShadowSpec{resolve_color(s.color, tokens), s.offset, s.blur, s.spread, s.inset};
  }
  if (block.glow)
    styled_shape(spec).glow =
        vexmora_scene::GlowSpec{resolve_color(block.glow->color, tokens), block.glow->radius, block.glow->spread};
  if (block.grain) styled_shape(spec).grain = *block.grain;
  if (block.frame) styled_shape(spec).frame = *block.frame;
  if (block.blend) styled_shape(spec).blend = *block.blend;
  if (spec.text) {
    TextSpec& text = *spec.text;
    if (block.text_case) text.text_case = *block.text_case;
    if (block.font) text.font = resolve_font(*block.font, tokens);
    if (block.text_stroke)
      text.stroke = vexmora_scene::TextStroke{resolve_color(block.text_stroke->color, tokens), block.text_stroke->width};
    if (block.text_shadow)
      text.shadow =
          vexmora_scene::TextShadow{resolve_color(block.text_shadow->color, tokens), block.text_shadow->offset};
  }
  if (spec.field) {
    if (block.caret_color) spec.field->caret_color = resolve_color(*block.caret_color, tokens);
    if (block.selection_color) spec.field->selection_color = resolve_color(*block.selection_color, tokens);
    if (block.placeholder_color) spec.field->placeholder_color = resolve_color(*block.placeholder_color, tokens);
  }
  if (spec.stack) {
    if (block.pad) spec.stack->pad = resolve_number(*block.pad, tokens.spacing);
    if (block.gap) spec.stack->gap = resolve_number(*block.gap, tokens.spacing);
  }
}

UiLook blend_look(const StyleTransition& t) {
  if (!(t.duration > 0.0f)) return t.to;
  const float p = std::clamp(t.elapsed / t.duration, 0.0f, 1.0f);
  const float e = ease_value(t.ease, p);
  const auto from = look_floats(t.from), to = look_floats(t.to);
  std::array<float, kUiLookFloats> out{};
  for (std::size_t i = 0; i < kUiLookFloats; ++i) out[i] = from[i] + (to[i] - from[i]) * e;
  return look_from_floats(out);
}

void retain_transitions(UiStyleState& state, const vexmora_core::ecs::World& world) {
  const auto alive = world.alive();
  const auto generations = world.generations();
  for (auto it = state.transitions.begin(); it != state.transitions.end();) {
    const std::uint32_t index = it->first;
    StyleTransition& t = it->second;
    bool keep = index < alive.size() && alive[index] == 1 && index < generations.size();
    if (keep) {
      const vexmora_core::ecs::Entity now{index, generations[index]};
      if (!t.identity)
        t.identity = now;
      else
        keep = *t.identity == now;
    }
    it = keep ? std::next(it) : state.transitions.erase(it);
  }
}

std::vector<std::string> take_missing_styles(UiStyleState& state) {
  std::vector<std::string> names(std::make_move_iterator(state.missing.begin()),
                                 std::make_move_iterator(state.missing.end()));
  state.missing.clear();
  return names;
}

}  // namespace vexmora_ui
