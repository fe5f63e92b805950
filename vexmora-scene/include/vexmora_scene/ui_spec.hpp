#pragma once
// The game-UI element record a node's `ui` field holds; scene instantiation
// copies it whole into the node's `ElementSpec` component. The shape, the
// size pair, the visibility flag and the toggle group are typed; the other
// fields are carried as written.
#include <optional>
#include <string>
#include <utility>

#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/layout.hpp"
#include "vexmora_scene/ui_shape.hpp"
#include "vexmora_scene/ui_spec_value.hpp"
#include "vx_ron/ron.hpp"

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

constexpr auto ron_record(vx_ron::Tag<ElementSpec>) {
  namespace ron = vx_ron;
  using R = ElementSpec;
  using ron::field, ron::field_if, ron::omit_default;
  return ron::record<R>(
      "ElementSpec", vexmora_scene::keys::kElementSpec, field_if<&R::place, kept>(),
      field<&R::size>(omit_default), field_if<&R::min_size, kept>(), field_if<&R::max_size, kept>(),
      field_if<&R::stack, kept>(),
      field_if<&R::shape, &element_spec_detail::present<vexmora_scene::ShapeSpec>>(),
      field_if<&R::text, kept>(), field_if<&R::image, kept>(), field_if<&R::slider, kept>(),
      field_if<&R::part, kept>(), field_if<&R::mask, kept>(), field_if<&R::scroll, kept>(),
      field_if<&R::shader, kept>(), field_if<&R::shader_params, kept>(), field_if<&R::button, kept>(),
      field_if<&R::style, kept>(), field_if<&R::disabled, kept>(), field_if<&R::selected, kept>(),
      field<&R::visible>(omit_default), field_if<&R::opacity, kept>(), field_if<&R::tint, kept>(),
      field_if<&R::rotation, kept>(), field_if<&R::scale, kept>(), field_if<&R::pivot, kept>(),
      field_if<&R::toggle, kept>(), field<&R::group>(omit_default), field_if<&R::scrollbar, kept>(),
      field_if<&R::focusable, kept>(), field_if<&R::nav, kept>(), field_if<&R::order, kept>(),
      field_if<&R::field, kept>(), field_if<&R::draggable, kept>(), field_if<&R::drop_target, kept>(),
      field_if<&R::tooltip, kept>(), field_if<&R::repeater, kept>(), field_if<&R::tooltip_box, kept>());
}

}  // namespace vexmora_ui

// Each record above is read and written by one copy of its reader and
// writer, built in ui_spec.cpp.
VX_RON_EXTERN_RECORD(vexmora_ui::ElementSpec);
