#pragma once
// Styles and design tokens. A project names its palette once in token files
// (".tokens.ron": colours, spacings, corner radii, text sizes, font files)
// and its looks in style sheets (".uistyle.ron": named `Style` records, each
// a base block, optional blocks for the interaction states and a
// transition). Colours, sizes and radii in a sheet are either literal or
// the name of a token, looked up when the style is applied; a missing name
// never fails (magenta, 0 or the default font).
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_scene/ui_shape.hpp"
#include "vexmora_scene/ui_text.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_ui {

// ---- value references -------------------------------------------------------------

/// A colour: the name of a colour token, or four numbers (red, green, blue,
/// alpha), written in parentheses or square brackets.
struct ColorRef {
  std::optional<std::string> token;  // set: a token name, `rgba` unused
  Color rgba{};
  bool operator==(const ColorRef&) const = default;
};
bool ron_read(ron::Reader& r, ColorRef& v);
void ron_write(ron::Writer& w, const ColorRef& v);

/// A number: the name of a number token, or a number.
struct NumRef {
  std::optional<std::string> token;
  float value = 0.0f;
  bool operator==(const NumRef&) const = default;
};
bool ron_read(ron::Reader& r, NumRef& v);
void ron_write(ron::Writer& w, const NumRef& v);

/// Corner radii (top-left, top-right, bottom-right, bottom-left): the name
/// of a radius token, or one number for all four, or four numbers.
struct CornerRef {
  std::optional<std::string> token;
  std::array<float, 4> radii{};
  bool operator==(const CornerRef&) const = default;
};
bool ron_read(ron::Reader& r, CornerRef& v);
void ron_write(ron::Writer& w, const CornerRef& v);

/// Per-side widths of a style's border: one number for all four, or four.
using vexmora_scene::OneOrFour;

// ---- look records -------------------------------------------------------------------

struct StyleShadow {
  ColorRef color;
  Pair offset{};
  float blur = 0.0f;
  float spread = 0.0f;
  bool inset = false;
  bool operator==(const StyleShadow&) const = default;
};
constexpr auto ron_record(ron::Tag<StyleShadow>) {
  using R = StyleShadow;
  return ron::record<R>("StyleShadow", ron::field<&R::color>("color", ron::required),
                        ron::field<&R::offset>("offset"), ron::field<&R::blur>("blur"),
                        ron::field<&R::spread>("spread"), ron::field<&R::inset>("inset"));
}

struct StyleGlow {
  ColorRef color;
  float radius = 0.0f;
  float spread = 0.0f;
  bool operator==(const StyleGlow&) const = default;
};
constexpr auto ron_record(ron::Tag<StyleGlow>) {
  using R = StyleGlow;
  return ron::record<R>("StyleGlow", ron::field<&R::color>("color", ron::required),
                        ron::field<&R::radius>("radius"), ron::field<&R::spread>("spread"));
}

struct StyleStroke {
  ColorRef color;
  float width = 1.0f;
  bool operator==(const StyleStroke&) const = default;
};
constexpr auto ron_record(ron::Tag<StyleStroke>) {
  using R = StyleStroke;
  return ron::record<R>("StyleStroke", ron::field<&R::color>("color", ron::required),
                        ron::field<&R::width>("width"));
}

struct StyleTextShadow {
  ColorRef color;
  Pair offset{};
  bool operator==(const StyleTextShadow&) const = default;
};
constexpr auto ron_record(ron::Tag<StyleTextShadow>) {
  using R = StyleTextShadow;
  return ron::record<R>("StyleTextShadow", ron::field<&R::color>("color", ron::required),
                        ron::field<&R::offset>("offset"));
}

/// A two-stop ramp from the fill to `to`; without `to` the fill fades to
/// transparent.
struct StyleGradient {
  vexmora_scene::GradientKind kind = vexmora_scene::GradientKind::Linear;
  std::optional<ColorRef> to;
  float angle = 0.0f;  // degrees
  float mid = 0.5f;
  float radius = 1.0f;
  bool operator==(const StyleGradient&) const = default;
};
constexpr auto ron_record(ron::Tag<StyleGradient>) {
  using R = StyleGradient;
  return ron::record<R>("StyleGradient", ron::field<&R::kind>("kind"), ron::field<&R::to>("to"),
                        ron::field<&R::angle>("angle"), ron::field<&R::mid>("mid"), ron::field<&R::radius>("radius"));
}

// ---- blocks, styles and sheets --------------------------------------------------------

/// One set of look overrides; an absent field changes nothing.
struct StyleBlock {
  std::optional<ColorRef> fill;
  std::optional<StyleGradient> gradient;
  std::optional<CornerRef> radius;
  std::optional<OneOrFour> border;  // left, top, right, bottom
  std::optional<ColorRef> border_color;
  std::optional<StyleShadow> shadow;
  std::optional<StyleGlow> glow;
  std::optional<vexmora_scene::GrainSpec> grain;
  std::optional<vexmora_scene::FrameSpec> frame;
  std::optional<vexmora_scene::Blend> blend;
  std::optional<float> opacity;
  std::optional<ColorRef> tint;
  std::optional<float> rotation;  // degrees
  std::optional<Pair> scale;
  std::optional<ColorRef> text_color;
  std::optional<NumRef> text_size;
  std::optional<float> tracking;
  std::optional<float> line_height;  // read and kept; the element's own line height stays
  std::optional<Case> text_case;
  std::optional<std::string> font;
  std::optional<StyleStroke> text_stroke;
  std::optional<StyleTextShadow> text_shadow;
  std::optional<ColorRef> caret_color;
  std::optional<ColorRef> selection_color;
  std::optional<ColorRef> placeholder_color;
  std::optional<NumRef> pad;
  std::optional<NumRef> gap;
  bool operator==(const StyleBlock&) const = default;
};
constexpr auto ron_record(ron::Tag<StyleBlock>) {
  using R = StyleBlock;
  using ron::field;
  return ron::record<R>(
      "StyleBlock", field<&R::fill>("fill"), field<&R::gradient>("gradient"), field<&R::radius>("radius"),
      field<&R::border>("border"), field<&R::border_color>("border_color"), field<&R::shadow>("shadow"),
      field<&R::glow>("glow"), field<&R::grain>("grain"), field<&R::frame>("frame"), field<&R::blend>("blend"),
      field<&R::opacity>("opacity"), field<&R::tint>("tint"), field<&R::rotation>("rotation"),
      field<&R::scale>("scale"), field<&R::text_color>("text_color"), field<&R::text_size>("text_size"),
      field<&R::tracking>("tracking"), field<&R::line_height>("line_height"), field<&R::text_case>("case"),
      field<&R::font>("font"), field<&R::text_stroke>("text_stroke"), field<&R::text_shadow>("text_shadow"),
      field<&R::caret_color>("caret_color"), field<&R::selection_color>("selection_color"),
      field<&R::placeholder_color>("placeholder_color"), field<&R::pad>("pad"), field<&R::gap>("gap"));
}

/// The curve a transition follows.
enum class Ease : std::uint8_t {
  Linear = 0,
  OutCubic = 1,
  InCubic = 2,
  InOutCubic = 3,
  OutQuad = 4,
  InQuad = 5,
  OutBack = 6,
  OutElastic = 7,
};
constexpr auto ron_enum(ron::Tag<Ease>) {
  return ron::enumeration("Ease", "Linear", "OutCubic", "InCubic", "InOutCubic", "OutQuad", "InQuad", "OutBack",
                          "OutElastic");
}

/// e(t) for t in 0..1, in single precision and unclamped: `OutBack` and
/// `OutElastic` overshoot.
float ease_value(Ease ease, float t);

struct Transition {
  float duration = 0.09f;  // seconds; 0 or less: no animation
  Ease ease = Ease::OutCubic;
  bool operator==(const Transition&) const = default;
};
constexpr auto ron_record(ron::Tag<Transition>) {
  using R = Transition;
  return ron::record<R>("Transition", ron::field<&R::duration>("duration", ron::required),
                        ron::field<&R::ease>("ease", ron::required));
}

/// A look in the base state and in up to five interaction states.
struct Style {
  StyleBlock base;
  std::optional<StyleBlock> hover;
  std::optional<StyleBlock> pressed;
  std::optional<StyleBlock> disabled;
  std::optional<StyleBlock> focus;
  std::optional<StyleBlock> selected;
  Transition transition;
  bool operator==(const Style&) const = default;
};
constexpr auto ron_record(ron::Tag<Style>) {
  using R = Style;
  using ron::field;
  return ron::record<R>("Style", field<&R::base>("base"), field<&R::hover>("hover"), field<&R::pressed>("pressed"),
                        field<&R::disabled>("disabled"), field<&R::focus>("focus"),
                        field<&R::selected>("selected"), field<&R::transition>("transition"));
}

/// Style name to style, in byte order of the names: one sheet, or the set
/// merged from all sheets. A style held as a record costs some hundred
/// times its text, so a sheet keeps each style as the text it was read from
/// (checked whole when the sheet was read) and reads it into its record the
/// first time it is looked up. A style looked up stays read until the sheet
/// changes; looking up is for one thread at a time.
class StyleSheet {
 public:
  StyleSheet() = default;
  StyleSheet(const StyleSheet& other) : texts_(other.texts_), entries_(other.entries_) {}
  StyleSheet(StyleSheet&&) noexcept = default;
  StyleSheet& operator=(const StyleSheet& other) {
    if (this != &other) {
      texts_ = other.texts_;
      entries_ = other.entries_;
      read_.clear();
    }
    return *this;
  }
  StyleSheet& operator=(StyleSheet&&) noexcept = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear();
  bool contains(std::string_view name) const;
  /// The style of that name, or none. The record stays valid until the
  /// sheet is changed, assigned or destroyed.
  const Style* find(std::string_view name) const;
  /// The style of a name the sheet holds; any other name is a fault of the caller.
  const Style& at(std::string_view name) const;
  /// The names, in byte order.
  std::vector<std::string_view> names() const;
  /// What the sheet holds in memory: its texts, its index and the records
  /// of the styles looked up so far.
  std::size_t bytes_held() const;

  friend bool ron_read(ron::Reader& r, StyleSheet& v);
  friend void ron_write(ron::Writer& w, const StyleSheet& v);
  friend std::vector<std::string> merge_style_sheet(StyleSheet& into, StyleSheet sheet);

 private:
  /// The names and style texts of one read sheet, one after the other.
  struct Text {
    std::string bytes;
    std::uint8_t extensions = 0;  // the document's own, which its styles read under
  };
  struct Entry {
    std::uint32_t text = 0;
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t style_at = 0;
    std::uint32_t style_size = 0;
  };
  std::string_view name_of(const Entry& e) const;
  const Entry* entry_of(std::string_view name) const;

  std::vector<std::shared_ptr<const Text>> texts_;
  std::vector<Entry> entries_;  // by name, each name once
  mutable std::unordered_map<std::uint32_t, std::unique_ptr<Style>> read_;  // by entry position
};
bool ron_read(ron::Reader& r, StyleSheet& v);
void ron_write(ron::Writer& w, const StyleSheet& v);

/// The largest style sheet or tokens file read, in bytes: a style costs far
/// more held than written, so a sheet is bounded by its size on disk.
inline constexpr std::size_t kStyleFileByteLimit = 2 * 1024 * 1024;

/// The design tokens: one map per kind of value, each by exact name.
struct Tokens {
  std::map<std::string, Color, std::less<>> colors;
  std::map<std::string, float, std::less<>> spacing;
  std::map<std::string, float, std::less<>> radii;
  std::map<std::string, float, std::less<>> text;
  std::map<std::string, std::string, std::less<>> fonts;
  bool operator==(const Tokens&) const = default;
};
constexpr auto ron_record(ron::Tag<Tokens>) {
  using R = Tokens;
  using ron::field;
  return ron::record<R>("Tokens", field<&R::colors>("colors"), field<&R::spacing>("spacing"),
                        field<&R::radii>("radii"), field<&R::text>("text"), field<&R::fonts>("fonts"));
}

// ---- reading, merging, looking up -------------------------------------------------------

/// One style sheet's text; the error reads "line:column: message".
vexmora_core::Result<StyleSheet> read_ui_style(std::string_view text);
/// One token file's text; the error reads "line:column: message".
vexmora_core::Result<Tokens> read_ui_tokens(std::string_view text);
/// The same reads keeping the reader's error with its kind and names.
vx_ron::Result<StyleSheet> read_ui_style_doc(std::string_view text);
vx_ron::Result<Tokens> read_ui_tokens_doc(std::string_view text);

/// Adds every entry of `from` to `into`, replacing entries of the same name.
void merge_tokens(Tokens& into, Tokens from);
/// Adds every style of `sheet` to `into` in name order; returns the names
/// `into` already held (the new style replaced them), in name order.
std::vector<std::string> merge_style_sheet(StyleSheet& into, StyleSheet sheet);

/// Opaque magenta: a colour token that is not defined.
inline constexpr Color kMissingTokenColor{1.0f, 0.0f, 1.0f, 1.0f};

Color resolve_color(const ColorRef& ref, const Tokens& tokens);
/// A number against one map of the tokens (`text` for text sizes, `spacing`
/// for pads and gaps); a missing name gives 0.
float resolve_number(const NumRef& ref, const std::map<std::string, float, std::less<>>& table);
/// A `radii` token goes to all four corners; a missing name gives 0.
std::array<float, 4> resolve_corners(const CornerRef& ref, const Tokens& tokens);
/// The font path: the `fonts` entry of that name, else the text itself when
/// it holds a '.', else empty (the default font).
std::string resolve_font(std::string_view font, const Tokens& tokens);

}  // namespace vexmora_ui

VX_RON_EXTERN_RECORD(vexmora_ui::StyleShadow);
VX_RON_EXTERN_RECORD(vexmora_ui::StyleGlow);
VX_RON_EXTERN_RECORD(vexmora_ui::StyleStroke);
VX_RON_EXTERN_RECORD(vexmora_ui::StyleTextShadow);
VX_RON_EXTERN_RECORD(vexmora_ui::StyleGradient);
VX_RON_EXTERN_RECORD(vexmora_ui::StyleBlock);
VX_RON_EXTERN_RECORD(vexmora_ui::Transition);
VX_RON_EXTERN_RECORD(vexmora_ui::Style);
VX_RON_EXTERN_RECORD(vexmora_ui::Tokens);
