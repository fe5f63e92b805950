#pragma once
// The record a node's `ui_layer` field holds: the node roots a game-UI layer.
// Scene instantiation copies it whole into the node's `UiLayer` component.
// It says how design units map onto the screen or the world, the stacking
// order, text-size snapping, held-navigation timing, focus wrap-around and
// the tooltip delay. Values are stored as written; their consumers apply the
// floors and clamps.
#include <cstdint>
#include <string_view>

#include "vexmora_scene/keys.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_ui {

namespace ron = vx_ron;

/// How a screen layer's scale follows from the window size.
enum class UiScaleMode : std::uint8_t {
  MatchHeight = 0,
  MatchWidth = 1,
  Blend = 2,
  Expand = 3,
  Shrink = 4,
  ConstantPixels = 5,
};
constexpr auto ron_enum(ron::Tag<UiScaleMode>) {
  return ron::enumeration("UiScaleMode", "MatchHeight", "MatchWidth", "Blend", "Expand", "Shrink", "ConstantPixels");
}

/// An overlay over the window, or a panel standing in the 3D world.
enum class UiSpace : std::uint8_t { Screen = 0, World = 1 };
constexpr auto ron_enum(ron::Tag<UiSpace>) { return ron::enumeration("UiSpace", "Screen", "World"); }

struct UiLayer {
  static constexpr std::string_view component_type_name = "vexmora_ui::UiLayer";
  float design_height = 0.0f;  // design units
  float reference_width = 1280.0f;
  UiScaleMode scale_mode = UiScaleMode::MatchHeight;
  float match_wh = 0.5f;  // Blend: 0 follows the width, 1 the height
  std::int32_t z = 0;     // drawn in ascending order
  bool enabled = true;
  bool pixel_scale = false;  // round a scale of 1 or more down to a whole number
  float text_snap = 0.0f;    // pixels; below 1 no snapping
  UiSpace space = UiSpace::Screen;
  float canvas_scale = 0.01f;  // world units per design unit
  float nav_delay = 0.35f;     // seconds before a held direction repeats
  float nav_repeat = 0.12f;    // seconds between repeats
  bool nav_wrap = false;
  float tooltip_delay = 0.5f;  // seconds
  bool operator==(const UiLayer&) const = default;
};

constexpr auto ron_record(ron::Tag<UiLayer>) {
  using R = UiLayer;
  using ron::field, ron::required, ron::omit_default;
  return ron::record<R>("UiLayer", vexmora_scene::keys::kUiLayer, field<&R::design_height>(required),
                        field<&R::reference_width>(), field<&R::scale_mode>(), field<&R::match_wh>(),
                        field<&R::z>(required), field<&R::enabled>(), field<&R::pixel_scale>(omit_default),
                        field<&R::text_snap>(omit_default), field<&R::space>(), field<&R::canvas_scale>(),
                        field<&R::nav_delay>(omit_default), field<&R::nav_repeat>(omit_default),
                        field<&R::nav_wrap>(omit_default), field<&R::tooltip_delay>(omit_default));
}

}  // namespace vexmora_ui

// Each record above is read and written by one copy of its reader and
// writer, built in ui_layer.cpp.
VX_RON_EXTERN_RECORD(vexmora_ui::UiLayer);
