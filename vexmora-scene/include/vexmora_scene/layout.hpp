#pragma once
// Small value types embedded in UI element specs and particle-effect tracks:
// the layout enums `Dir`, `Align` and `Size`, and `VfxPropDoc`, the animatable
// value of an effect track (a constant, a range or a keyed curve).
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "vexmora_scene/effect_curve.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

enum class Dir : std::uint8_t { Row = 0, Column = 1 };
constexpr auto ron_enum(ron::Tag<Dir>) { return ron::enumeration("Dir", "Row", "Column"); }

enum class Align : std::uint8_t { Start = 0, Center = 1, End = 2, Stretch = 3 };
constexpr auto ron_enum(ron::Tag<Align>) { return ron::enumeration("Align", "Start", "Center", "End", "Stretch"); }

/// How an element is sized along one axis: `Fixed(len)`, `Pct(fraction of the
/// parent, 1.0 whole)`, `Fit` (its content) or `Grow(weight)`. Numbers are
/// carried unchanged; the layout applies them.
struct Size {
  enum class Kind : std::uint8_t { Fixed = 0, Pct = 1, Fit = 2, Grow = 3 };
  Kind kind = Kind::Fit;
  float value = 0.0f;  // the payload of Fixed, Pct and Grow; 0 for Fit

  static Size fixed(float v) { return {Kind::Fixed, v}; }
  static Size pct(float v) { return {Kind::Pct, v}; }
  static Size fit() { return {Kind::Fit, 0.0f}; }
  static Size grow(float v) { return {Kind::Grow, v}; }
  bool operator==(const Size&) const = default;
};
bool ron_read(ron::Reader& r, Size& v);
void ron_write(ron::Writer& w, const Size& v);
constexpr std::string_view ron_form(ron::Tag<Size>) { return "Fixed(float) | Pct(float) | Fit | Grow(float)"; }

/// Width and height of an element, written as a tuple of two `Size` values.
using SizePair = std::pair<Size, Size>;

/// An effect track's animatable value, alternatives in variant order:
/// `Const(value)`, `Range(low, high)` and `Curve(curve)`.
struct VfxPropDoc : std::variant<VfxValueDoc, std::pair<VfxValueDoc, VfxValueDoc>, VfxCurveDoc> {
  using variant::variant;
  VfxPropDoc() : variant(VfxValueDoc{}) {}
  bool operator==(const VfxPropDoc& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
bool ron_read(ron::Reader& r, VfxPropDoc& v);
void ron_write(ron::Writer& w, const VfxPropDoc& v);

}  // namespace vexmora_scene
