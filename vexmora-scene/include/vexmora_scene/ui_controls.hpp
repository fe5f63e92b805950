#pragma once
// The behaviour records of a game-UI element: `SliderSpec` (the element is a
// slider), `SliderPart` (a child is a slider's fill or handle, or a scroll
// bar's thumb), `ScrollSpec` (the element scrolls its content), `Nav` (its
// focus neighbours by name) and `RepeatSpec` (it keeps copies of a prefab as
// its children). Readers store every value as written: a slider's value is
// not clamped, a scroll offset may be negative.
#include <cstdint>
#include <string>

#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/layout.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_ui {

namespace ron = vx_ron;
using vexmora_scene::Dir;

struct SliderSpec {
  float min = 0.0f;
  float max = 0.0f;
  float value = 0.0f;
  Dir dir = Dir::Row;
  bool flip = false;      // the handle runs from the end back to the start
  bool interact = false;  // the pointer sets the value
  bool operator==(const SliderSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<SliderSpec>) {
  using R = SliderSpec;
  using ron::field, ron::required;
  return ron::record<R>("SliderSpec", vexmora_scene::keys::kSliderSpec, field<&R::min>(required),
                        field<&R::max>(required), field<&R::value>(required), field<&R::dir>(), field<&R::flip>(),
                        field<&R::interact>());
}

enum class SliderPart : std::uint8_t { Fill = 0, Handle = 1 };
constexpr auto ron_enum(ron::Tag<SliderPart>) { return ron::enumeration("SliderPart", "Fill", "Handle"); }

struct ScrollSpec {
  float offset = 0.0f;    // vertical, design units
  float offset_x = 0.0f;  // horizontal
  float speed = 48.0f;    // one mouse-wheel step
  bool drag = false;      // pressing and dragging scrolls too
  bool operator==(const ScrollSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<ScrollSpec>) {
  using R = ScrollSpec;
  using ron::field, ron::omit_default;
  return ron::record<R>("ScrollSpec", vexmora_scene::keys::kScrollSpec, field<&R::offset>(),
                        field<&R::offset_x>(omit_default), field<&R::speed>(), field<&R::drag>(omit_default));
}

/// The names of the nodes that take the focus in each direction; empty
/// leaves the choice to the geometric search.
struct Nav {
  std::string up;
  std::string down;
  std::string left;
  std::string right;
  bool operator==(const Nav&) const = default;
};
constexpr auto ron_record(ron::Tag<Nav>) {
  using R = Nav;
  using ron::field, ron::omit_default;
  return ron::record<R>("Nav", field<&R::up>("up", omit_default), field<&R::down>("down", omit_default),
                        field<&R::left>("left", omit_default), field<&R::right>("right", omit_default));
}

struct RepeatSpec {
  std::string template_name;  // the prefab of each copy; empty: inactive
  std::uint32_t count = 0;
  bool operator==(const RepeatSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<RepeatSpec>) {
  using R = RepeatSpec;
  return ron::record<R>("RepeatSpec", ron::field<&R::template_name>("template", ron::required),
                        ron::field<&R::count>("count", ron::omit_default));
}

}  // namespace vexmora_ui

// Each record above is read and written by one copy of its reader and
// writer, built in ui_controls.cpp.
VX_RON_EXTERN_RECORD(vexmora_ui::SliderSpec);
VX_RON_EXTERN_RECORD(vexmora_ui::ScrollSpec);
VX_RON_EXTERN_RECORD(vexmora_ui::Nav);
VX_RON_EXTERN_RECORD(vexmora_ui::RepeatSpec);
