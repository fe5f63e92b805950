#pragma once
// The record a node's `ui_layer` field holds: the node roots a game-UI layer.
// Scene instantiation copies it whole into the node's `UiLayer` component.
// Its fields are carried as written until the UI layer's typed reader exists.
#include "vexmora_scene/ron/keys.hpp"
#include "vexmora_scene/ron/ron.hpp"
#include "vexmora_scene/ui_spec_value.hpp"

namespace vexmora_ui {

struct UiLayer {
  static constexpr std::string_view component_type_name = "vexmora_ui::UiLayer";
  KeptValue design_height;
  KeptValue reference_width;
  KeptValue scale_mode;
  KeptValue match_wh;
  KeptValue z;
  KeptValue enabled;
  KeptValue pixel_scale;
  KeptValue text_snap;
  KeptValue space;
  KeptValue canvas_scale;
  KeptValue nav_delay;
  KeptValue nav_repeat;
  KeptValue nav_wrap;
  KeptValue tooltip_delay;
  bool operator==(const UiLayer&) const = default;
};

constexpr auto ron_record(vexmora_scene::ron::Tag<UiLayer>) {
  namespace ron = vexmora_scene::ron;
  using R = UiLayer;
  using ron::field_if;
  return ron::record<R>(
      "UiLayer", ron::keys::UiLayer, field_if<&R::design_height, kept>("design_height"),
      field_if<&R::reference_width, kept>("reference_width"), field_if<&R::scale_mode, kept>("scale_mode"),
      field_if<&R::match_wh, kept>("match_wh"), field_if<&R::z, kept>("z"), field_if<&R::enabled, kept>("enabled"),
      field_if<&R::pixel_scale, kept>("pixel_scale"), field_if<&R::text_snap, kept>("text_snap"),
      field_if<&R::space, kept>("space"), field_if<&R::canvas_scale, kept>("canvas_scale"),
      field_if<&R::nav_delay, kept>("nav_delay"), field_if<&R::nav_repeat, kept>("nav_repeat"),
      field_if<&R::nav_wrap, kept>("nav_wrap"), field_if<&R::tooltip_delay, kept>("tooltip_delay"));
}

}  // namespace vexmora_ui
