#pragma once
// The game-UI element record a node's `ui` field holds; scene instantiation
// copies it whole into the node's `ElementSpec` component. The shape, the
// size pair, the visibility flag and the toggle group are typed; the other
// fields are carried as written.
#include <optional>
#include <string>
#include <utility>

#include "vexmora_scene/layout.hpp"
#include "vexmora_scene/ron/keys.hpp"
#include "vexmora_scene/ron/ron.hpp"
#include "vexmora_scene/ui_shape.hpp"
#include "vexmora_scene/ui_spec_value.hpp"

namespace vexmora_ui {

struct ElementSpec {
  static constexpr std::string_view component_type_name = "vexmora_ui::ElementSpec";
  KeptValue place;
  /// Width and height.
  std::pair<vexmora_scene::Size, vexmora_scene::Size> size;
  KeptValue min_size;
  KeptValue max_size;
  KeptValue stack;
  std::optional<vexmora_scene::ShapeSpec> shape;
  KeptValue text;
  KeptValue image;
  KeptValue slider;
  KeptValue part;
  KeptValue mask;
  KeptValue scroll;
  KeptValue shader;
  KeptValue shader_params;
  KeptValue button;
  KeptValue style;
  KeptValue disabled;
  KeptValue selected;
  bool visible = true;
  KeptValue opacity;
  KeptValue tint;
  KeptValue rotation;
  KeptValue scale;
  KeptValue pivot;
  KeptValue toggle;
  std::string group;  // the toggle group; empty for none
  KeptValue scrollbar;
  KeptValue focusable;
  KeptValue nav;
  KeptValue order;
  KeptValue field;
  KeptValue draggable;
  KeptValue drop_target;
  KeptValue tooltip;
  KeptValue repeater;
  KeptValue tooltip_box;
  bool operator==(const ElementSpec&) const = default;
};

namespace element_spec_detail {
template <class T>
constexpr bool present(const std::optional<T>& v) {
  return v.has_value();
}
}  // namespace element_spec_detail

constexpr auto ron_record(vexmora_scene::ron::Tag<ElementSpec>) {
  namespace ron = vexmora_scene::ron;
  using R = ElementSpec;
  using ron::field, ron::field_if, ron::omit_default;
  return ron::record<R>(
      "ElementSpec", ron::keys::ElementSpec, field_if<&R::place, kept>("place"),
      field<&R::size>("size", omit_default), field_if<&R::min_size, kept>("min_size"),
      field_if<&R::max_size, kept>("max_size"), field_if<&R::stack, kept>("stack"),
      field_if<&R::shape, &element_spec_detail::present<vexmora_scene::ShapeSpec>>("shape"),
      field_if<&R::text, kept>("text"), field_if<&R::image, kept>("image"), field_if<&R::slider, kept>("slider"),
      field_if<&R::part, kept>("part"), field_if<&R::mask, kept>("mask"), field_if<&R::scroll, kept>("scroll"),
      field_if<&R::shader, kept>("shader"), field_if<&R::shader_params, kept>("shader_params"),
      field_if<&R::button, kept>("button"), field_if<&R::style, kept>("style"),
      field_if<&R::disabled, kept>("disabled"), field_if<&R::selected, kept>("selected"),
      field<&R::visible>("visible", omit_default), field_if<&R::opacity, kept>("opacity"),
      field_if<&R::tint, kept>("tint"), field_if<&R::rotation, kept>("rotation"), field_if<&R::scale, kept>("scale"),
      field_if<&R::pivot, kept>("pivot"), field_if<&R::toggle, kept>("toggle"),
      field<&R::group>("group", omit_default), field_if<&R::scrollbar, kept>("scrollbar"),
      field_if<&R::focusable, kept>("focusable"), field_if<&R::nav, kept>("nav"), field_if<&R::order, kept>("order"),
      field_if<&R::field, kept>("field"), field_if<&R::draggable, kept>("draggable"),
      field_if<&R::drop_target, kept>("drop_target"), field_if<&R::tooltip, kept>("tooltip"),
      field_if<&R::repeater, kept>("repeater"), field_if<&R::tooltip_box, kept>("tooltip_box"));
}

}  // namespace vexmora_ui
