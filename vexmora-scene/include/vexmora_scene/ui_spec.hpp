#pragma once
// The game-UI element record a node's `ui` field holds; scene instantiation
// copies it whole into the node's `ElementSpec` component. The UI tree is the
// node tree, so the record holds no children. Every field may be left out and
// takes its default; values are stored as written.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/layout.hpp"
#include "vexmora_scene/ui_controls.hpp"
#include "vexmora_scene/ui_image.hpp"
#include "vexmora_scene/ui_shape.hpp"
#include "vexmora_scene/ui_text.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_ui {

/// A point of a rectangle by its fractions of the width and height.
enum class Anchor : std::uint8_t {
  TopLeft = 0,
  Top = 1,
  TopRight = 2,
  Left = 3,
  Center = 4,
  Right = 5,
  BottomLeft = 6,
  Bottom = 7,
  BottomRight = 8,
};
constexpr auto ron_enum(ron::Tag<Anchor>) {
  return ron::enumeration("Anchor", "TopLeft", "Top", "TopRight", "Left", "Center", "Right", "BottomLeft", "Bottom",
                          "BottomRight");
}

/// The top-left corner at `pos` from the parent's.
struct PlaceFree {
  Pair pos{};
  bool operator==(const PlaceFree&) const = default;
};
constexpr auto ron_record(ron::Tag<PlaceFree>) {
  using R = PlaceFree;
  return ron::record<R>("Free", ron::field<&R::pos>("pos", ron::required));
}

/// The element's anchor point on the parent's same anchor point, moved by `offset`.
struct PlacePin {
  Anchor anchor = Anchor::TopLeft;
  Pair offset{};
  bool operator==(const PlacePin&) const = default;
};
constexpr auto ron_record(ron::Tag<PlacePin>) {
  using R = PlacePin;
  return ron::record<R>("Pin", ron::field<&R::anchor>("anchor", ron::required),
                        ron::field<&R::offset>("offset", ron::required));
}

/// Spans the fractions `min`..`max` of the parent, inset by `margin` (left, top, right, bottom).
struct PlaceStretch {
  Pair min{};
  Pair max{};
  std::array<float, 4> margin{};
  bool operator==(const PlaceStretch&) const = default;
};
constexpr auto ron_record(ron::Tag<PlaceStretch>) {
  using R = PlaceStretch;
  return ron::record<R>("Stretch", ron::field<&R::min>("min", ron::required),
                        ron::field<&R::max>("max", ron::required), ron::field<&R::margin>("margin", ron::required));
}

/// Where an element sits in its parent's rectangle (unused in a stacking parent).
struct Place : std::variant<PlaceFree, PlacePin, PlaceStretch> {
  using variant::variant;
  Place() : variant(PlaceFree{}) {}
  bool operator==(const Place& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
constexpr auto ron_variant(ron::Tag<Place>) {
  return ron::variant("Place", ron::fields("Free"), ron::fields("Pin"), ron::fields("Stretch"));
}

/// Trees deeper than this are cut: the elements below are left out, so a
/// runaway hierarchy costs bounded work and stack.
inline constexpr std::uint32_t kMaxUiDepth = 256;

struct ElementSpec {
  static constexpr std::string_view component_type_name = "vexmora_ui::ElementSpec";
  Place place;
  vexmora_scene::SizePair size;  // width, height
  Pair min_size{};               // 0: no bound on that axis
  Pair max_size{};
  std::optional<StackCfg> stack;
  std::optional<vexmora_scene::ShapeSpec> shape;
  std::optional<TextSpec> text;
  std::optional<ImageSpec> image;
  std::optional<SliderSpec> slider;
  std::optional<SliderPart> part;
  std::optional<MaskSpec> mask;
  std::optional<ScrollSpec> scroll;
  std::string shader;                          // a custom `ui` shader; empty for none
  std::map<std::string, Color> shader_params;  // by uniform name
  bool button = false;
  std::string style;
  bool disabled = false;
  bool selected = false;
  bool visible = true;
  float opacity = 1.0f;
  Color tint{1.0f, 1.0f, 1.0f, 1.0f};
  float rotation = 0.0f;  // degrees, clockwise, drawing only
  Pair scale{1.0f, 1.0f};
  Pair pivot{0.5f, 0.5f};
  bool toggle = false;
  std::string group;  // a selection group; empty for none
  std::optional<ScrollBar> scrollbar;
  bool focusable = false;
  std::optional<Nav> nav;
  std::int32_t order = 0;  // among siblings, ascending
  std::optional<FieldSpec> field;
  bool draggable = false;
  bool drop_target = false;
  std::string tooltip;
  std::optional<RepeatSpec> repeater;
  bool tooltip_box = false;
  bool operator==(const ElementSpec&) const = default;
};

constexpr auto ron_record(ron::Tag<ElementSpec>) {
  using R = ElementSpec;
  using ron::field;
  constexpr auto o = ron::omit_default;
  return ron::record<R>(
      "ElementSpec", vexmora_scene::keys::kElementSpec, field<&R::place>(), field<&R::size>(),
      field<&R::min_size>(o), field<&R::max_size>(o), field<&R::stack>(o), field<&R::shape>(o), field<&R::text>(o),
      field<&R::image>(o), field<&R::slider>(o), field<&R::part>(o), field<&R::mask>(o), field<&R::scroll>(o),
      field<&R::shader>(o), field<&R::shader_params>(o), field<&R::button>(o), field<&R::style>(o),
      field<&R::disabled>(o), field<&R::selected>(o), field<&R::visible>(), field<&R::opacity>(),
      field<&R::tint>(o), field<&R::rotation>(o), field<&R::scale>(o), field<&R::pivot>(o), field<&R::toggle>(o),
      field<&R::group>(o), field<&R::scrollbar>(o), field<&R::focusable>(o), field<&R::nav>(o), field<&R::order>(o),
      field<&R::field>(o), field<&R::draggable>(o), field<&R::drop_target>(o), field<&R::tooltip>(o),
      field<&R::repeater>(o), field<&R::tooltip_box>(o));
}

}  // namespace vexmora_ui

// Each record above is read and written by one copy of its reader and
// writer, built in ui_spec.cpp.
VX_RON_EXTERN_RECORD(vexmora_ui::PlaceFree);
VX_RON_EXTERN_RECORD(vexmora_ui::PlacePin);
VX_RON_EXTERN_RECORD(vexmora_ui::PlaceStretch);
VX_RON_EXTERN_VARIANT(vexmora_ui::Place);
VX_RON_EXTERN_RECORD(vexmora_ui::ElementSpec);
