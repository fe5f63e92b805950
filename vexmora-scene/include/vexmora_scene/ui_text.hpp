#pragma once
// The stack and text records of a game-UI element: `StackCfg` (how an element
// lays out its children one after another) and `TextSpec` (the text it shows,
// with its look and layout options and its coloured `TextSpan` stretches),
// with the enumerations `Justify`, `Overflow` and `Case`. Readers store every
// value as written; layout and drawing apply the working ranges.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/layout.hpp"
#include "vexmora_scene/ui_shape.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_ui {

namespace ron = vx_ron;
using vexmora_scene::Align;
using vexmora_scene::Dir;

/// Red, green, blue, alpha, channels 0..1 (sRGB).
using Color = std::array<float, 4>;
/// x, y (or width, height) in design units.
using Pair = std::array<float, 2>;

/// How the free space along a stack's axis is shared out.
enum class Justify : std::uint8_t { Start = 0, Center = 1, End = 2, SpaceBetween = 3 };
constexpr auto ron_enum(ron::Tag<Justify>) {
  return ron::enumeration("Justify", "Start", "Center", "End", "SpaceBetween");
}

/// What becomes of a line too wide for its element.
enum class Overflow : std::uint8_t { Show = 0, Clip = 1, Ellipsis = 2 };
constexpr auto ron_enum(ron::Tag<Overflow>) { return ron::enumeration("Overflow", "Show", "Clip", "Ellipsis"); }

/// Letter case applied to a text before it is measured and drawn.
enum class Case : std::uint8_t { AsIs = 0, Upper = 1, Lower = 2, Title = 3 };
constexpr auto ron_enum(ron::Tag<Case>) { return ron::enumeration("Case", "AsIs", "Upper", "Lower", "Title"); }

/// Children laid out one after another; every field must be given.
struct StackCfg {
  Dir dir = Dir::Row;
  float gap = 0.0f;  // between consecutive children
  float pad = 0.0f;  // inner margin on all four sides
  Align align = Align::Start;
  Justify justify = Justify::Start;
  bool operator==(const StackCfg&) const = default;
};
constexpr auto ron_record(ron::Tag<StackCfg>) {
  using R = StackCfg;
  return ron::record<R>("StackCfg", ron::field<&R::dir>("dir", ron::required),
                        ron::field<&R::gap>("gap", ron::required), ron::field<&R::pad>("pad", ron::required),
                        ron::field<&R::align>("align", ron::required),
                        ron::field<&R::justify>("justify", ron::required));
}

/// `len` characters of the text, recoloured; without a colour they keep the text's.
struct TextSpan {
  std::uint32_t len = 0;
  std::optional<Color> color;
  bool operator==(const TextSpan&) const = default;
};
constexpr auto ron_record(ron::Tag<TextSpan>) {
  using R = TextSpan;
  return ron::record<R>("TextSpan", ron::field<&R::len>("len", ron::required),
                        ron::field<&R::color>("color", ron::omit_default));
}

struct TextSpec {
  std::string text;
  float size = 0.0f;  // glyph size, design units
  Color color{};
  Align align = Align::Start;    // of each line; Stretch places like Start
  Align valign = Align::Center;  // of the block of lines; Stretch centres
  bool fit = false;              // scale the glyphs to fit the element
  std::string font;              // empty: the default font
  std::optional<vexmora_scene::TextStroke> stroke;
  std::optional<vexmora_scene::TextShadow> shadow;
  float tracking = 0.0f;     // extra advance after every character
  float line_height = 0.0f;  // as written; 0 or less means the standard spacing
  bool wrap = false;
  std::uint32_t max_lines = 0;  // 0: no limit
  Overflow overflow = Overflow::Show;
  Case text_case = Case::AsIs;
  std::vector<TextSpan> spans;
  std::vector<Pair> glyph_offsets;  // one per character of `text`
  bool operator==(const TextSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<TextSpec>) {
  using R = TextSpec;
  using ron::field, ron::required, ron::omit_default;
  return ron::record<R>("TextSpec", vexmora_scene::keys::kTextSpec, field<&R::text>(required),
                        field<&R::size>(required), field<&R::color>(required), field<&R::align>(required),
                        field<&R::valign>(), field<&R::fit>(), field<&R::font>(omit_default),
                        field<&R::stroke>(omit_default), field<&R::shadow>(omit_default),
                        field<&R::tracking>(omit_default), field<&R::line_height>(omit_default),
                        field<&R::wrap>(omit_default), field<&R::max_lines>(omit_default),
                        field<&R::overflow>(omit_default), field<&R::text_case>(omit_default),
                        field<&R::spans>(omit_default), field<&R::glyph_offsets>(omit_default));
}

}  // namespace vexmora_ui

// Each record above is read and written by one copy of its reader and
// writer, built in ui_text.cpp.
VX_RON_EXTERN_RECORD(vexmora_ui::StackCfg);
VX_RON_EXTERN_RECORD(vexmora_ui::TextSpan);
VX_RON_EXTERN_RECORD(vexmora_ui::TextSpec);
