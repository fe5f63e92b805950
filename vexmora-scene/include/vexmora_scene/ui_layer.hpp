#pragma once
// The record a node's `ui_layer` field holds: the node roots a game-UI layer.
// Scene instantiation copies it whole into the node's `UiLayer` component.
// Its fields are carried as written until the UI layer's typed reader exists.
#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/ui_spec_value.hpp"
#include "vx_ron/ron.hpp"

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

constexpr auto ron_record(vx_ron::Tag<UiLayer>) {
  namespace ron = vx_ron;
  using R = UiLayer;
  using ron::field_if;
  return ron::record<R>(
      "UiLayer", vexmora_scene::keys::kUiLayer, field_if<&R::design_height, kept>(),
      field_if<&R::reference_width, kept>(), field_if<&R::scale_mode, kept>(), field_if<&R::match_wh, kept>(),
      field_if<&R::z, kept>(), field_if<&R::enabled, kept>(), field_if<&R::pixel_scale, kept>(),
      field_if<&R::text_snap, kept>(), field_if<&R::space, kept>(), field_if<&R::canvas_scale, kept>(),
      field_if<&R::nav_delay, kept>(), field_if<&R::nav_repeat, kept>(), field_if<&R::nav_wrap, kept>(),
      field_if<&R::tooltip_delay, kept>());
}

}  // namespace vexmora_ui

// Each record above is read and written by one copy of its reader and
// writer, built in ui_layer.cpp.
VX_RON_EXTERN_RECORD(vexmora_ui::UiLayer);
