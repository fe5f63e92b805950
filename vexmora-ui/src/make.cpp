/*
 * Turns loosely typed key and value descriptions of interface elements into ElementSpec values,
 * and plans how a list of existing children becomes a newly described one. A build starts from the
 * defaults of the element's kind, looks its keys up in a hash table made on first use, and hands a
 * known key to the applier that owns it, which converts the value and creates an optional part of
 * the spec when first needed. Placement variants go first and margins last, so a position written
 * ahead of its stretch is not lost. A rebuild then carries over live state such as scroll offsets
 * and typed text. The same table answers questions about keys, ids and value names without
 * touching a spec.
 */
#include "vexmora_ui/make.hpp"

#include <initializer_list>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "vexmora_core/text.hpp"
#include "vexmora_ui_chars.hpp"

namespace vexmora_ui {

namespace {

using vexmora_scene::Size;

// A key's position here is its SpecKeyId and its index into MakeKeyFacts::infos, so inserting or
// reordering entries changes the ids find_spec_key hands out. A new name also needs a branch in
// one of the appliers, or it is found but reported as UnknownKey when applied. Keep the count
// exact: one that is too large still compiles and leaves empty names at the end.
constexpr std::array<std::string_view, 122> kMakeKeyTable = {
    "align",       "border",      "borderB",    "borderColor", "borderL",     "borderR",    "borderT",
    "button",      "case",        "cell",       "cols",        "count",       "dir",        "disabled",
    "draggable",   "dropTarget",  "field",      "fill",        "fillA",       "fillB",      "fillG",
    "fillR",       "flip",        "focusable",  "font",        "frame",       "frameSlice", "frameUV",
    "gap",         "group",       "groupA",     "groupB",      "groupG",      "groupR",     "groupTint",
    "h",           "height",      "image",      "imageFit",    "inset",       "interact",   "justify",
    "lineHeight",  "margin",      "mask",       "max",         "maxH",        "maxLen",     "maxLines",
    "maxW",        "min",         "minH",       "minW",        "numeric",     "opacity",    "order",
    "overflow",    "pad",         "part",       "pin",         "pivot",       "placeholder", "pos",
    "posX",        "posY",        "radius",     "radiusBL",    "radiusBR",    "radiusTL",   "radiusTR",
    "rotation",    "rows",        "scale",      "scaleX",      "scaleY",      "scrollDrag", "scrollSpeed",
    "scrollX",     "scrollY",     "scrollbarAxis", "scrollbarFor", "selected", "shader",    "size",
    "slice",       "sliderDir",   "stretch",    "style",       "template",    "text",       "textA",
    "textAlign",   "textB",       "textColor",  "textFit",     "textG",       "textR",      "textSize",
    "textValign",  "texture",     "tiling",     "tint",        "tintA",       "tintB",      "tintG",
    "tintR",       "toggle",      "tooltip",    "tooltipBox",  "tracking",    "upper",      "value",
    "visible",     "w",           "width",      "wrap",        "x",           "y",          "navUp",
    "navDown",     "navLeft",     "navRight",
};

// ---- value names of the enumerated keys -------------------------------------

struct MakeNamedValue {
  std::string_view name;
  int value;  // the enumerator; -1 for the part name "none"
};

// The numbers are cast straight to Anchor and follow a three by three grid as row * 3 + column,
// which the margin branch of make_apply_placement relies on: bottomLeft is 6, so row 2 and column
// 0.
constexpr std::array<MakeNamedValue, 18> kMakeAnchorNames = {{
    {"topLeft", 0},      {"top", 1},         {"topCenter", 1},    {"topCentre", 1},    {"topRight", 2},
    {"left", 3},         {"leftCenter", 3},  {"leftCentre", 3},   {"center", 4},       {"centre", 4},
    {"right", 5},        {"rightCenter", 5}, {"rightCentre", 5},  {"bottomLeft", 6},   {"bottom", 7},
    {"bottomCenter", 7}, {"bottomCentre", 7}, {"bottomRight", 8},
}};
// What accepted_value_names reports, not what is accepted: the "centre" spellings are taken by the
// lookup but left out here.
constexpr std::array<std::string_view, 13> kMakeAnchorShown = {
    "topLeft", "top",        "topRight", "left",         "center",      "right",      "bottomLeft",
    "bottom",  "bottomRight", "topCenter", "bottomCenter", "leftCenter", "rightCenter"};

constexpr std::array<MakeNamedValue, 3> kMakeDirNames = {{{"row", 0}, {"col", 1}, {"column", 1}}};
constexpr std::array<std::string_view, 2> kMakeDirShown = {"row", "column"};

// One set serves both axes, so "left", "top" and "start" are the same value 0, and textAlign takes
// "top" as readily as textValign does.
constexpr std::array<MakeNamedValue, 9> kMakeAlignNames = {{{"start", 0},
                                                            {"left", 0},
                                                            {"top", 0},
                                                            {"center", 1},
                                                            {"centre", 1},
                                                            {"end", 2},
                                                            {"right", 2},
                                                            {"bottom", 2},
                                                            {"stretch", 3}}};
constexpr std::array<std::string_view, 8> kMakeAlignShown = {"start", "left",  "top",    "center",
                                                             "end",   "right", "bottom", "stretch"};

constexpr std::array<MakeNamedValue, 6> kMakeJustifyNames = {
    {{"start", 0}, {"center", 1}, {"centre", 1}, {"end", 2}, {"between", 3}, {"spaceBetween", 3}}};
constexpr std::array<std::string_view, 5> kMakeJustifyShown = {"start", "center", "end", "between",
                                                               "spaceBetween"};

constexpr std::array<MakeNamedValue, 5> kMakeCaseNames = {
    {{"asIs", 0}, {"none", 0}, {"upper", 1}, {"lower", 2}, {"title", 3}}};
constexpr std::array<std::string_view, 4> kMakeCaseShown = {"asIs", "upper", "lower", "title"};

// The -1 has no SliderPart to cast to; the "part" branch of make_apply_controls tests for it first
// and clears the part instead.
constexpr std::array<MakeNamedValue, 3> kMakePartNames = {{{"fill", 0}, {"handle", 1}, {"none", -1}}};
constexpr std::array<std::string_view, 3> kMakePartShown = {"fill", "handle", "none"};

constexpr std::array<MakeNamedValue, 3> kMakeOverflowNames = {{{"show", 0}, {"clip", 1}, {"ellipsis", 2}}};
constexpr std::array<std::string_view, 3> kMakeOverflowShown = {"show", "clip", "ellipsis"};

constexpr std::array<MakeNamedValue, 3> kMakeFitNames = {{{"stretch", 0}, {"contain", 1}, {"cover", 2}}};
constexpr std::array<std::string_view, 3> kMakeFitShown = {"stretch", "contain", "cover"};

// Both spans view the constexpr tables above, which live as long as the program, so copies of this
// struct and the spans handed to callers stay valid.
struct MakeEnumKey {
  std::span<const MakeNamedValue> names;
  std::span<const std::string_view> shown;
};

// A key whose applier casts its named argument must be listed here. For a key without choices
// make_named_value answers 0 whatever the value says, so the applier would pick the first
// enumerator every time.
std::optional<MakeEnumKey> make_enum_key(std::string_view key) {
  if (key == "pin") return MakeEnumKey{kMakeAnchorNames, kMakeAnchorShown};
  if (key == "dir" || key == "sliderDir" || key == "scrollbarAxis") return MakeEnumKey{kMakeDirNames, kMakeDirShown};
  if (key == "align" || key == "textAlign" || key == "textValign") return MakeEnumKey{kMakeAlignNames, kMakeAlignShown};
  if (key == "justify") return MakeEnumKey{kMakeJustifyNames, kMakeJustifyShown};
  if (key == "case") return MakeEnumKey{kMakeCaseNames, kMakeCaseShown};
  if (key == "part") return MakeEnumKey{kMakePartNames, kMakePartShown};
  if (key == "overflow") return MakeEnumKey{kMakeOverflowNames, kMakeOverflowShown};
  if (key == "imageFit") return MakeEnumKey{kMakeFitNames, kMakeFitShown};
  return std::nullopt;
}

// ---- readers ------------------------------------------------------------------

// The whole text as a decimal number, or none.
std::optional<float> make_parse_number(std::string_view t) {
  if (t.empty()) return std::nullopt;
  float v = 0.0f;
  // from_chars takes no leading space or plus sign and ignores the locale, so " 5" and "+5" give
  // none; callers that allow spaces trim first.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end check refuses trailing text: "12px" stops at the p and gives none. A number too large
  // for a float is refused by the error code, but "inf" and "nan" do parse, which is why the
  // integer conversions below have to deal with them.
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string_view make_trim(std::string_view t) { return vexmora_core::text::trim_white_space(t); }

}  // namespace

// A single number fills both halves, text that is no number counts as 0, and a colour gives its
// red twice. Entries of a list past the second are ignored.
Pair value_pair(const UiValue& v) {
  if (const auto* n = std::get_if<float>(&v)) return {*n, *n};
  if (const auto* b = std::get_if<bool>(&v)) return *b ? Pair{1, 1} : Pair{0, 0};
  if (const auto* t = std::get_if<std::string>(&v)) {
    const float x = make_parse_number(*t).value_or(0.0f);
    return {x, x};
  }
  if (const auto* c = std::get_if<UiColour>(&v)) return {c->rgba[0], c->rgba[0]};
  // std::get throws when the variant holds something else, so the list must stay the last case,
  // reached once the other alternatives have been ruled out.
  const auto& l = std::get<std::vector<float>>(v);
  if (l.empty()) return {0, 0};
  if (l.size() == 1) return {l[0], l[0]};
  return {l[0], l[1]};
}

// The four are read by position: left, top, right, bottom for margins and borders, and top left,
// top right, bottom right, bottom left for radii.
std::array<float, 4> value_four(const UiValue& v) {
  if (const auto* n = std::get_if<float>(&v)) return {*n, *n, *n, *n};
  if (const auto* b = std::get_if<bool>(&v)) {
    const float x = *b ? 1.0f : 0.0f;
    return {x, x, x, x};
  }
  if (const auto* t = std::get_if<std::string>(&v)) {
    const float x = make_parse_number(*t).value_or(0.0f);
    return {x, x, x, x};
  }
  if (const auto* c = std::get_if<UiColour>(&v)) return {c->rgba[0], c->rgba[0], c->rgba[0], c->rgba[0]};
  const auto& l = std::get<std::vector<float>>(v);
  std::array<float, 4> out{};
  if (l.empty()) return out;
  // A short list repeats its last entry: {4, 8} becomes 4, 8, 8, 8, since the index is held at 1
  // from there on. The empty list has returned already, as size() - 1 would wrap around.
  for (std::size_t i = 0; i < 4; ++i) out[i] = l[std::min(i, l.size() - 1)];
  return out;
}

namespace {

int make_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes six or eight hex digits after any number of leading # signs. Anything malformed gives
// opaque black as a whole, never a partly read colour.
Color make_colour_from_text(std::string_view text) {
  std::string_view t = make_trim(text);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  const Color black{0, 0, 0, 1};
  if (t.size() != 6 && t.size() != 8) return black;
  Color out{0, 0, 0, 1};
  // Two digits make one channel: "#FF8000" gives 255/255 = 1, 128/255 = about 0.502 and 0. With
  // six digits the loop ends after blue and the alpha stays at the 1 set above.
  for (std::size_t i = 0; i < t.size() / 2; ++i) {
    const int hi = make_hex_digit(t[2 * i]);
    const int lo = make_hex_digit(t[2 * i + 1]);
    if (hi < 0 || lo < 0) return black;
    out[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return out;
}

std::uint32_t make_count(float v, float lowest) {
  // This test must come before std::max, which would return the NaN, and converting a NaN to an
  // integer is undefined.
  if (std::isnan(v)) return static_cast<std::uint32_t>(lowest);
  v = std::max(v, lowest);
  // As a float this literal is 4294967296, the first value that no longer fits, so the cast below
  // only sees numbers in range. It drops the fraction: 3.9 gives 3.
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::int32_t make_order(float v) {
  if (std::isnan(v)) return 0;
  // Widening to double matters for the limits that follow: a float cannot hold 2147483647 exactly,
  // a double can. With the rounding, 2.5 gives 3 and -2.5 gives -3.
  const double r = std::round(static_cast<double>(v));  // halves away from zero
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// ---- applying keys --------------------------------------------------------------

int make_channel(std::string_view key) {
  // Reads only the last letter, so the key must not be empty and should be one of the channel
  // keys; "tintA", like any other ending, lands on 3, the alpha.
  switch (key.back()) {
    case 'R': return 0;
    case 'G': return 1;
    case 'B': return 2;
    default: return 3;
  }
}

bool make_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

vexmora_scene::ShapeSpec make_default_shape() {
  vexmora_scene::ShapeSpec s;
  s.border_color = {0, 0, 0, 1};
  return s;
}
// Used both by the kinds that start with text and by the first text key on one that doesn't, so a
// box given only "text" still gets size 24 in white.
TextSpec make_default_text() {
  TextSpec t;
  t.size = 24.0f;
  t.color = {1, 1, 1, 1};
  t.align = Align::Start;
  t.valign = Align::Center;
  return t;
}
ImageSpec make_default_image() {
  ImageSpec i;
  i.tint = {1, 1, 1, 1};
  return i;
}
SliderSpec make_default_slider() { return SliderSpec{0.0f, 100.0f, 65.0f, Dir::Row, false, false}; }
// A column by default; default_element_spec switches the direction to Row afterwards for rows, so
// both share the other values.
StackCfg make_default_stack() { return StackCfg{Dir::Column, 8.0f, 8.0f, Align::Start, Justify::Start}; }

// Calls make only when the slot is empty, so a second key of the same part edits what the first
// one set. The reference points into the optional and must not be kept past a reset of it.
template <class T, class Make>
T& make_ensure(std::optional<T>& slot, Make make) {
  if (!slot) slot = make();
  return *slot;
}

// Through these getters a key can add a part that the element's kind lacks: "gap" on a box first
// gives it the default column stack and then changes the gap.
vexmora_scene::ShapeSpec& make_shape_of(ElementSpec& s) { return make_ensure(s.shape, make_default_shape); }
TextSpec& make_text_of(ElementSpec& s) { return make_ensure(s.text, make_default_text); }
ImageSpec& make_image_of(ElementSpec& s) { return make_ensure(s.image, make_default_image); }
SliderSpec& make_slider_of(ElementSpec& s) { return make_ensure(s.slider, make_default_slider); }
StackCfg& make_stack_of(ElementSpec& s) { return make_ensure(s.stack, make_default_stack); }
ScrollSpec& make_scroll_of(ElementSpec& s) { return make_ensure(s.scroll, [] { return ScrollSpec{}; }); }
FieldSpec& make_field_of(ElementSpec& s) { return make_ensure(s.field, [] { return FieldSpec{}; }); }
Nav& make_nav_of(ElementSpec& s) { return make_ensure(s.nav, [] { return Nav{}; }); }
RepeatSpec& make_repeater_of(ElementSpec& s) { return make_ensure(s.repeater, [] { return RepeatSpec{}; }); }
ScrollBar& make_scrollbar_of(ElementSpec& s) { return make_ensure(s.scrollbar, [] { return ScrollBar{}; }); }
vexmora_scene::FrameSpec& make_frame_of(ElementSpec& s) {
  // A frame lives inside the shape, so a frame key on an element without a shape creates the shape
  // first.
  return make_ensure(make_shape_of(s).frame, [] { return vexmora_scene::FrameSpec{}; });
}

// The pair a placement key moves: Free's pos, Pin's offset, or the left and top of Stretch's margin.
void make_set_position(Place& place, std::optional<float> x, std::optional<float> y) {
  // An empty x or y leaves that half alone, so "x" and "y" can be given separately without one
  // resetting the other.
  if (auto* f = std::get_if<PlaceFree>(&place)) {
    if (x) f->pos[0] = *x;
    if (y) f->pos[1] = *y;
  } else if (auto* p = std::get_if<PlacePin>(&place)) {
    if (x) p->offset[0] = *x;
    if (y) p->offset[1] = *y;
  } else {
    // Only the left and top margins move; the right and bottom ones keep what "inset", "stretch"
    // or "margin" gave them.
    auto& s = std::get<PlaceStretch>(place);
    if (x) s.margin[0] = *x;
    if (y) s.margin[1] = *y;
  }
}

// The reading side of make_set_position; the two must agree on which field holds the position in
// each variant, as "pin" reads with this one and later "x" and "y" write with the other.
Pair make_position_of(const Place& place) {
  if (const auto* f = std::get_if<PlaceFree>(&place)) return f->pos;
  if (const auto* p = std::get_if<PlacePin>(&place)) return p->offset;
  const auto& s = std::get<PlaceStretch>(place);
  return {s.margin[0], s.margin[1]};
}

bool make_apply_placement(ElementSpec& spec, std::string_view key, const UiValue& v, int named) {
  if (key == "x" || key == "posX") {
    make_set_position(spec.place, value_number(v), std::nullopt);
  } else if (key == "y" || key == "posY") {
    make_set_position(spec.place, std::nullopt, value_number(v));
  } else if (key == "pos") {
    const Pair p = value_pair(v);
    make_set_position(spec.place, p[0], p[1]);
  } else if (key == "pin") {
    // The position is read from the old placement before the new one replaces it, so a free
    // element at 10, 20 that becomes pinned has the offset 10, 20, and changing only the anchor
    // keeps the offset.
    spec.place = PlacePin{static_cast<Anchor>(named), make_position_of(spec.place)};
  } else if (key == "stretch") {
    // The first two numbers make one corner pair and the last two the other. Only a placement that
    // is a stretch already keeps its margins; the position of a free or pinned one is dropped.
    const auto f = value_four(v);
    std::array<float, 4> margin{};
    if (const auto* s = std::get_if<PlaceStretch>(&spec.place)) margin = s->margin;
    spec.place = PlaceStretch{{f[0], f[1]}, {f[2], f[3]}, margin};
  } else if (key == "inset") {
    const float m = value_number(v);
    // Replaces the whole placement, including margins set earlier, with a stretch from 0, 0 to 1,
    // 1 that has the same margin on all four sides.
    spec.place = PlaceStretch{{0, 0}, {1, 1}, {m, m, m, m}};
  } else if (key == "margin") {
    const auto m = value_four(v);
    if (auto* f = std::get_if<PlaceFree>(&spec.place)) {
      // Adds to the position instead of setting it, so applying the same margin twice moves a free
      // element twice. Only left and top count here.
      f->pos[0] += m[0];
      f->pos[1] += m[1];
    } else if (auto* p = std::get_if<PlacePin>(&spec.place)) {
      // A margin pushes away from the edges the anchor touches. For bottomRight, 8 % 3 = 2 takes
      // the right margin off x and 8 / 3 = 2 takes the bottom margin off y. A middle column or row
      // matches neither test and stays put on that axis, so center ignores margins altogether.
      const int a = static_cast<int>(p->anchor);
      if (a % 3 == 0) p->offset[0] += m[0];
      if (a % 3 == 2) p->offset[0] -= m[2];
      if (a / 3 == 0) p->offset[1] += m[1];
      if (a / 3 == 2) p->offset[1] -= m[3];
    } else {
      // For a stretch the margin replaces all four sides, including a left or top that "x" or "y"
      // has just set.
      std::get<PlaceStretch>(spec.place).margin = m;
    }
  } else {
    return false;
  }
  return true;
}

bool make_apply_layout(ElementSpec& spec, std::string_view key, const UiValue& v, int named) {
  if (key == "w" || key == "width") {
    // Width and height go through value_size and so take "50%", "grow" and "fit" as well as
    // numbers.
    spec.size.first = value_size(v);
  } else if (key == "h" || key == "height") {
    spec.size.second = value_size(v);
  } else if (key == "size") {
    const Pair p = value_pair(v);
    // Unlike "w" and "h", this key reads plain numbers only: one number sets both sides, and a
    // text such as "50%" counts as 0.
    spec.size = {Size::fixed(p[0]), Size::fixed(p[1])};
  } else if (key == "minW") {
    spec.min_size[0] = value_number(v);
  } else if (key == "minH") {
    spec.min_size[1] = value_number(v);
  } else if (key == "maxW") {
    spec.max_size[0] = value_number(v);
  } else if (key == "maxH") {
    spec.max_size[1] = value_number(v);
  } else if (key == "order") {
    spec.order = make_order(value_number(v));
  } else if (key == "dir") {
    // The cast is valid because make_apply_known has already refused names outside the table, so
    // named holds one of the numbers in kMakeDirNames. The other casts of named depend on the same
    // check.
    make_stack_of(spec).dir = static_cast<Dir>(named);
  } else if (key == "gap") {
    make_stack_of(spec).gap = value_number(v);
  } else if (key == "pad") {
    make_stack_of(spec).pad = value_number(v);
  } else if (key == "align") {
    make_stack_of(spec).align = static_cast<Align>(named);
  } else if (key == "justify") {
    make_stack_of(spec).justify = static_cast<Justify>(named);
  } else {
    return false;
  }
  return true;
}

bool make_apply_shape(ElementSpec& spec, std::string_view key, const UiValue& v) {
  if (key == "fill") {
    make_shape_of(spec).fill = value_colour(v);
  } else if (make_one_of(key, {"fillR", "fillG", "fillB", "fillA"})) {
    make_shape_of(spec).fill[make_channel(key)] = value_number(v);
  } else if (key == "radius") {
    // The corners run clockwise from the top left, matching the single-corner indices below: {8,
    // 8, 0, 0} rounds just the two top ones.
    make_shape_of(spec).radius.values = value_four(v);
  } else if (make_one_of(key, {"radiusTL", "radiusTR", "radiusBR", "radiusBL"})) {
    const std::size_t corner = key == "radiusTL" ? 0 : key == "radiusTR" ? 1 : key == "radiusBR" ? 2 : 3;
    make_shape_of(spec).radius.values[corner] = value_number(v);
  } else if (key == "border") {
    make_shape_of(spec).border.values = value_four(v);
  } else if (make_one_of(key, {"borderL", "borderT", "borderR", "borderB"})) {
    // Same order as value_four gives for "border" (left, top, right, bottom), so "borderR" after
    // "border" replaces only entry 2.
    const std::size_t side = key == "borderL" ? 0 : key == "borderT" ? 1 : key == "borderR" ? 2 : 3;
    make_shape_of(spec).border.values[side] = value_number(v);
  } else if (key == "borderColor") {
    make_shape_of(spec).border_color = value_colour(v);
  } else if (key == "frame") {
    make_frame_of(spec).texture = value_text(v);
  } else if (key == "frameUV") {
    make_frame_of(spec).uv = value_four(v);
  } else if (key == "frameSlice") {
    make_frame_of(spec).slice = value_four(v);
  } else {
    return false;
  }
  return true;
}

bool make_apply_text(ElementSpec& spec, std::string_view key, const UiValue& v, int named) {
  if (key == "text") {
    make_text_of(spec).text = value_text(v);
  } else if (key == "font") {
    make_text_of(spec).font = value_text(v);
  } else if (key == "textSize") {
    make_text_of(spec).size = value_number(v);
  } else if (key == "textColor") {
    make_text_of(spec).color = value_colour(v);
  } else if (make_one_of(key, {"textR", "textG", "textB", "textA"})) {
    make_text_of(spec).color[make_channel(key)] = value_number(v);
  } else if (key == "textAlign") {
    make_text_of(spec).align = static_cast<Align>(named);
  } else if (key == "textValign") {
    make_text_of(spec).valign = static_cast<Align>(named);
  } else if (key == "textFit") {
    make_text_of(spec).fit = value_flag(v);
  } else if (key == "wrap") {
    make_text_of(spec).wrap = value_flag(v);
  } else if (key == "tracking") {
    make_text_of(spec).tracking = value_number(v);
  } else if (key == "lineHeight") {
    make_text_of(spec).line_height = value_number(v);
  } else if (key == "maxLines") {
    // Negative and NaN input becomes 0 here, the lowest this key allows.
    make_text_of(spec).max_lines = make_count(value_number(v), 0.0f);
  } else if (key == "overflow") {
    make_text_of(spec).overflow = static_cast<Overflow>(named);
  } else if (key == "case") {
    make_text_of(spec).text_case = static_cast<Case>(named);
  } else {
    return false;
  }
  return true;
}

bool make_apply_image(ElementSpec& spec, std::string_view key, const UiValue& v, int named) {
  if (key == "image" || key == "texture") {
    make_image_of(spec).texture = value_text(v);
  } else if (key == "tint") {
    make_image_of(spec).tint = value_colour(v);
  } else if (make_one_of(key, {"tintR", "tintG", "tintB", "tintA"})) {
    make_image_of(spec).tint[make_channel(key)] = value_number(v);
  } else if (key == "cols") {
    // Held at 1 or more, so a sheet never has zero columns; "cell" may be 0, which is why its
    // lowest differs.
    make_image_of(spec).cols = make_count(value_number(v), 1.0f);
  } else if (key == "rows") {
    make_image_of(spec).rows = make_count(value_number(v), 1.0f);
  } else if (key == "cell") {
    make_image_of(spec).cell = make_count(value_number(v), 0.0f);
  } else if (key == "slice") {
    make_image_of(spec).slice = value_four(v);
  } else if (key == "tiling") {
    make_image_of(spec).tiling = value_pair(v);
  } else if (key == "imageFit") {
    make_image_of(spec).fit = static_cast<ImageFit>(named);
  } else {
    return false;
  }
  return true;
}

bool make_apply_controls(ElementSpec& spec, std::string_view key, const UiValue& v, int named) {
  if (key == "field") {
    // Turning the field on keeps settings that earlier keys made, while turning it off drops them
    // all. These keys run in the order given, so a "maxLen" after "field" false creates the field
    // again.
    if (value_flag(v)) {
      make_field_of(spec);
    } else {
      spec.field.reset();
    }
  } else if (key == "placeholder") {
    make_field_of(spec).placeholder = value_text(v);
  } else if (key == "maxLen") {
    make_field_of(spec).max_len = make_count(value_number(v), 0.0f);
  } else if (key == "mask") {
    make_field_of(spec).mask = value_flag(v);
  } else if (key == "numeric") {
    make_field_of(spec).numeric = value_flag(v);
  } else if (key == "upper") {
    make_field_of(spec).upper = value_flag(v);
  } else if (key == "min") {
    make_slider_of(spec).min = value_number(v);
  } else if (key == "max") {
    make_slider_of(spec).max = value_number(v);
  } else if (key == "value") {
    make_slider_of(spec).value = value_number(v);
  } else if (key == "sliderDir") {
    make_slider_of(spec).dir = static_cast<Dir>(named);
  } else if (key == "flip") {
    make_slider_of(spec).flip = value_flag(v);
  } else if (key == "interact") {
    make_slider_of(spec).interact = value_flag(v);
  } else if (key == "part") {
    // "none" arrives as -1 and must be caught before the cast.
    if (named < 0) {
      spec.part.reset();
    } else {
      spec.part = static_cast<SliderPart>(named);
    }
  } else if (key == "scrollY") {
    // A negative offset becomes 0. There is no upper limit here, as the spec does not hold the
    // length of the content.
    make_scroll_of(spec).offset = std::max(value_number(v), 0.0f);
  } else if (key == "scrollX") {
    make_scroll_of(spec).offset_x = std::max(value_number(v), 0.0f);
  } else if (key == "scrollSpeed") {
    make_scroll_of(spec).speed = value_number(v);
  } else if (key == "scrollDrag") {
    make_scroll_of(spec).drag = value_flag(v);
  } else if (key == "scrollbarFor") {
    make_scrollbar_of(spec).target = value_text(v);
  } else if (key == "scrollbarAxis") {
    make_scrollbar_of(spec).axis = static_cast<Dir>(named);
  } else if (key == "navUp") {
    make_nav_of(spec).up = value_text(v);
  } else if (key == "navDown") {
    make_nav_of(spec).down = value_text(v);
  } else if (key == "navLeft") {
    make_nav_of(spec).left = value_text(v);
  } else if (key == "navRight") {
    make_nav_of(spec).right = value_text(v);
  } else if (key == "template") {
    make_repeater_of(spec).template_name = value_text(v);
  } else if (key == "count") {
    make_repeater_of(spec).count = make_count(value_number(v), 0.0f);
  } else {
    return false;
  }
  return true;
}

bool make_apply_element(ElementSpec& spec, std::string_view key, const UiValue& v) {
  if (key == "shader") {
    spec.shader = value_text(v);
  } else if (key == "style") {
    spec.style = value_text(v);
  } else if (key == "group") {
    spec.group = value_text(v);
  } else if (key == "tooltip") {
    spec.tooltip = value_text(v);
  } else if (key == "button") {
    spec.button = value_flag(v);
  } else if (key == "toggle") {
    spec.toggle = value_flag(v);
  } else if (key == "selected") {
    spec.selected = value_flag(v);
  } else if (key == "disabled") {
    spec.disabled = value_flag(v);
  } else if (key == "visible") {
    spec.visible = value_flag(v);
  } else if (key == "focusable") {
    spec.focusable = value_flag(v);
  } else if (key == "draggable") {
    spec.draggable = value_flag(v);
  } else if (key == "dropTarget") {
    spec.drop_target = value_flag(v);
  } else if (key == "tooltipBox") {
    spec.tooltip_box = value_flag(v);
  } else if (key == "opacity") {
    const float o = value_number(v);
    // std::clamp hands a NaN back unchanged, so it is turned into 0 first.
    spec.opacity = std::isnan(o) ? 0.0f : std::clamp(o, 0.0f, 1.0f);
  } else if (key == "rotation") {
    spec.rotation = value_number(v);
  } else if (key == "scale") {
    spec.scale = value_pair(v);
  } else if (key == "scaleX") {
    spec.scale[0] = value_number(v);
  } else if (key == "scaleY") {
    spec.scale[1] = value_number(v);
  } else if (key == "pivot") {
    spec.pivot = value_pair(v);
  } else if (key == "groupTint") {
    spec.tint = value_colour(v);
  } else if (make_one_of(key, {"groupR", "groupG", "groupB", "groupA"})) {
    spec.tint[make_channel(key)] = value_number(v);
  } else {
    return false;
  }
  return true;
}

// ---- looking keys up ----------------------------------------------------------------

enum class MakeApplier : std::uint8_t { Placement, Layout, Shape, Text, Image, Controls, Element, None };

// When a build applies the key: the placement variant first, then the keys
// that position into it and the rest, then margins, which adjust the result.
enum class MakePhase : std::uint8_t { Variant, Main, Margin };

// Everything needed to apply a key without comparing names again until inside its applier. Entries
// sit at the key's index in kMakeKeyTable.
struct MakeKeyInfo {
  std::optional<MakeEnumKey> choices;  // the value names an enumerated key takes
  MakeApplier applier = MakeApplier::None;
  MakePhase phase = MakePhase::Main;
};

// A false result means the applier does not own the key. make_key_facts depends on that answer
// following from the key alone and not from the value.
bool make_apply_with(MakeApplier applier, ElementSpec& spec, std::string_view key, const UiValue& v, int named) {
  switch (applier) {
    case MakeApplier::Placement: return make_apply_placement(spec, key, v, named);
    case MakeApplier::Layout: return make_apply_layout(spec, key, v, named);
    case MakeApplier::Shape: return make_apply_shape(spec, key, v);
    case MakeApplier::Text: return make_apply_text(spec, key, v, named);
    case MakeApplier::Image: return make_apply_image(spec, key, v, named);
    case MakeApplier::Controls: return make_apply_controls(spec, key, v, named);
    case MakeApplier::Element: return make_apply_element(spec, key, v);
    case MakeApplier::None: return false;
  }
  return false;
}

// The keys' facts, in the order of the key table.
struct MakeKeyFacts {
  std::array<MakeKeyInfo, kMakeKeyTable.size()> infos{};
  // Open addressing over a power of two at least twice the keys: a lookup
  // hashes the length and three letters, probes a slot or two and makes one
  // comparison.
  static constexpr std::size_t kSlots = 256;
  static_assert(kSlots >= 2 * kMakeKeyTable.size());
  // An empty slot is one whose view has a null data pointer, the state of a default string_view,
  // so no separate flag is needed.
  std::array<std::string_view, kSlots> slot_keys{};
  // A byte is enough for the index because the assertion above holds the table to 128 keys.
  std::array<std::uint8_t, kSlots> slot_infos{};

  // Must give the same slot when the table is filled and when it is searched. Keys with equal
  // length and equal first, middle and last letters collide and are told apart by probing.
  static std::size_t slot_of(std::string_view key) {
    std::uint32_t h = static_cast<std::uint32_t>(key.size()) * 0x9E3779B1u;
    if (!key.empty()) {
      h ^= (static_cast<std::uint32_t>(static_cast<std::uint8_t>(key.front())) << 16) ^
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(key[key.size() / 2])) << 8) ^
           static_cast<std::uint8_t>(key.back());
    }
    h *= 0x85EBCA6Bu;
    // The shift leaves 8 bits, 0 to 255, just the range of 256 slots. With more slots than that,
    // the upper ones would never be a first choice.
    return (h >> 24) & (kSlots - 1);
  }

  const MakeKeyInfo* find(std::string_view key) const {
    // The step wraps from 255 to 0. The search ends because at most half the slots are filled, so
    // an empty one turns up and proves the key absent; an empty key ends the same way.
    for (std::size_t i = slot_of(key);; i = (i + 1) & (kSlots - 1)) {
      if (slot_keys[i].data() == nullptr) return nullptr;
      if (slot_keys[i] == key) return &infos[slot_infos[i]];
    }
  }
};

// Every element of every build looks each of its keys up once, in a table
// that says which applier takes the key and which value names it accepts.
// The applier is found when the table is made, by offering the key to each
// in turn, so the appliers stay the one list of what each key does.
const MakeKeyFacts& make_key_facts() {
  // A local static is built once, on the first call, even when threads race to it, and is read
  // only from then on.
  static const MakeKeyFacts facts = [] {
    MakeKeyFacts out;
    for (std::size_t n = 0; n < kMakeKeyTable.size(); ++n) {
      const std::string_view k = kMakeKeyTable[n];
      MakeKeyInfo& info = out.infos[n];
      info.choices = make_enum_key(k);
      // Appliers are tried in enum order and the first to claim a key keeps it. A new one must be
      // placed between Placement and None to be tried at all.
      for (auto a = static_cast<std::uint8_t>(MakeApplier::Placement); a < static_cast<std::uint8_t>(MakeApplier::None);
           ++a) {
        // A fresh spec for each attempt, thrown away afterwards: the trial really runs the applier
        // and may create parts in it.
        ElementSpec scratch;
        if (make_apply_with(static_cast<MakeApplier>(a), scratch, k, UiValue{0.0f}, 0)) {
          info.applier = static_cast<MakeApplier>(a);
          break;
        }
      }
      // Keys that replace the placement variant must be named here. One left in the Main phase
      // could wipe out a position applied just before it.
      info.phase = k == "stretch" || k == "inset" || k == "pin" ? MakePhase::Variant
                   : k == "margin"                              ? MakePhase::Margin
                                                                : MakePhase::Main;
      // The same start and step as in find; if the two differed, a stored key could not be found
      // again.
      std::size_t i = MakeKeyFacts::slot_of(k);
      while (out.slot_keys[i].data() != nullptr) i = (i + 1) & (MakeKeyFacts::kSlots - 1);
      out.slot_keys[i] = k;
      out.slot_infos[i] = static_cast<std::uint8_t>(n);
    }
    return out;
  }();
  return facts;
}

const MakeKeyInfo* make_key_info(std::string_view key) { return make_key_facts().find(key); }

// The enumerator a value names (0 for keys without value names), or none when refused.
std::optional<int> make_named_value(const MakeKeyInfo& info, const UiValue& value) {
  if (!info.choices) return 0;
  // Compared as text and by exact case, so "Center" is refused, and so is the number 0, whose text
  // "0" is no name. Colours and lists have empty text and are refused too.
  const std::string name = value_text(value);
  const auto it = std::find_if(info.choices->names.begin(), info.choices->names.end(),
                               [&](const MakeNamedValue& n) { return n.name == name; });
  if (it == info.choices->names.end()) return std::nullopt;
  return it->value;
}

ApplyResult make_apply_known(ElementSpec& spec, const MakeKeyInfo& info, std::string_view key, const UiValue& value) {
  const auto named = make_named_value(info, value);
  // Returns before any applier runs, so a refused value leaves the spec as it was, without a newly
  // created part.
  if (!named) return ApplyResult::RefusedValue;
  return make_apply_with(info.applier, spec, key, value, *named) ? ApplyResult::Applied : ApplyResult::UnknownKey;
}

// ---- suggestions -------------------------------------------------------------------

std::size_t make_edit_distance(const std::u32string& a, const std::u32string& b) {
  // Keeps a single row of the usual distance table: before pass i, row[j] is the cost of turning
  // the first i - 1 characters of a into the first j of b. A swap of neighbours counts as two
  // edits, so "pda" is 2 away from "pad".
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the value up and to the left, which row[j - 1] no longer has because this pass has
    // overwritten it.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // The cheapest of deleting, inserting and replacing, where replacing costs nothing if the
      // characters are equal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

bool make_is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  std::string lowered;
  vexmora_core::text::append_lower(lowered, c);
  // Outside ASCII, a character counts as upper case when lowering it changes it, so letters
  // without case never start a word.
  return decode_chars(lowered) != std::u32string(1, c);
}

// Splits before each capital and lowers it: "borderColor" gives "border" and "color". Capitals in
// a row split singly, so "frameUV" gives "frame", "u" and "v".
std::vector<std::u32string> make_key_words(std::string_view key) {
  std::vector<std::u32string> words;
  std::u32string current;
  for (char32_t c : decode_chars(key)) {
    if (make_is_upper(c) && !current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
    current.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::optional<int> make_key_match(const std::string& given, std::string_view table_key) {
  // The text in given must be lowered already, as suggest_spec_keys does; only the table key is
  // lowered here.
  const std::string key = vexmora_core::text::unicode_lower(table_key);
  if (key == given) return 0;
  // Grades run from best to worst: 0 equal, 1 one begins with the other, 2 one contains the other,
  // 3 a likely typo. An empty text is a prefix of every key and so gets grade 1 throughout.
  if (key.starts_with(given) || given.starts_with(key)) return 1;
  if (key.find(given) != std::string::npos || given.find(key) != std::string::npos) return 2;
  const std::u32string g = decode_chars(given);
  if (make_edit_distance(decode_chars(key), g) <= 2) return 3;
  // Catches a near miss on one part of a long key: "colour" is one edit from the word "color", so
  // "textColor" and "borderColor" match although the whole keys are far off.
  for (const auto& word : make_key_words(table_key)) {
    if (make_edit_distance(word, g) <= 1) return 3;
  }
  return std::nullopt;
}

// Indexed by ElementKind::Value in both directions, by parse and by name, so the order must stay
// that of the enum.
constexpr std::array<std::string_view, 9> make_kind_names = {"box", "row", "col", "text", "image", "button", "field", "slider", "scroll"};

}  // namespace

// ---- readers -------------------------------------------------------------------

float value_number(const UiValue& v) {
  // The order of the cases doesn't matter, as a variant holds one alternative, but the list must
  // remain last because its std::get throws on anything else.
  if (const auto* n = std::get_if<float>(&v)) return *n;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0f : 0.0f;
  if (const auto* t = std::get_if<std::string>(&v)) return make_parse_number(*t).value_or(0.0f);
  if (const auto* c = std::get_if<UiColour>(&v)) return c->rgba[0];
  const auto& l = std::get<std::vector<float>>(v);
  return l.empty() ? 0.0f : l[0];
}

bool value_flag(const UiValue& v) {
  if (const auto* n = std::get_if<float>(&v)) return *n != 0.0f;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  // Only the empty text and exactly "false" are off; "0" and "no" count as on.
  if (const auto* t = std::get_if<std::string>(&v)) return !t->empty() && *t != "false";
  // A colour is on when it has any alpha, whatever its other channels, and a list when it has
  // entries, even if they are zeros.
  if (const auto* c = std::get_if<UiColour>(&v)) return c->rgba[3] != 0.0f;
  return !std::get<std::vector<float>>(v).empty();
}

std::string value_text(const UiValue& v) {
  if (const auto* n = std::get_if<float>(&v)) {
    const float x = *n;
    // Whole numbers are written without a decimal point, so 5.0 gives "5" and -0.0 gives "0". An
    // infinity passes this test as well and ends at one of the limits below.
    if (!std::isnan(x) && std::trunc(x) == x) {
      const double d = static_cast<double>(x);
      std::int64_t whole = 0;
      // The literal rounds to 2 to the power 63 as a double, which is one too many for an int64,
      // so the comparison has to include equality to keep the cast in range.
      if (d >= 9223372036854775807.0) {
        whole = std::numeric_limits<std::int64_t>::max();
      } else if (d <= -9223372036854775808.0) {
        whole = std::numeric_limits<std::int64_t>::min();
      } else {
        whole = static_cast<std::int64_t>(d);
      }
      return std::to_string(whole);
    }
    std::array<char, 64> buf{};
    // Without a precision to_chars writes the shortest text that reads back as the same float, so
    // 0.1f gives "0.1" and the buffer has room to spare. A NaN comes here too and gives "nan".
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x);
    return std::string(buf.data(), r.ptr);
  }
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const auto* t = std::get_if<std::string>(&v)) return *t;
  return {};
}

Color value_colour(const UiValue& v) {
  // One number makes an opaque grey: 0.5 gives 0.5, 0.5, 0.5 with alpha 1.
  if (const auto* n = std::get_if<float>(&v)) return {*n, *n, *n, 1.0f};
  // Both true and false give white.
  if (std::holds_alternative<bool>(v)) return {1, 1, 1, 1};
  if (const auto* t = std::get_if<std::string>(&v)) return make_colour_from_text(*t);
  if (const auto* c = std::get_if<UiColour>(&v)) return c->rgba;
  const auto& l = std::get<std::vector<float>>(v);
  Color out{0, 0, 0, 1};
  // Channels missing from a list keep the opaque black set above and do not repeat as in
  // value_four: {0.5} gives 0.5, 0, 0, 1. Entries past the fourth are ignored.
  for (std::size_t i = 0; i < std::min<std::size_t>(l.size(), 4); ++i) out[i] = l[i];
  return out;
}

Size value_size(const UiValue& v) {
  const auto* t = std::get_if<std::string>(&v);
  if (t == nullptr) return Size::fixed(value_number(v));
  const std::string_view s = make_trim(*t);
  if (s.ends_with('%')) {
    // "50%" becomes the fraction 0.5, and "50 %" does too because the number is trimmed again. An
    // unreadable number gives 0.
    return Size::pct(make_parse_number(make_trim(s.substr(0, s.size() - 1))).value_or(0.0f) / 100.0f);
  }
  if (s.size() >= 4 && s.starts_with("grow")) {
    // "grow" alone has nothing left to parse and gets weight 1, "grow 2" gets 2. Text after the
    // word that is no number also falls back to 1.
    return Size::grow(make_parse_number(make_trim(s.substr(4))).value_or(1.0f));
  }
  if (s == "fit") return Size::fit();
  // Reached by plain numbers in text form; an unknown word becomes a fixed size of 0.
  return Size::fixed(make_parse_number(s).value_or(0.0f));
}

// ---- kinds ------------------------------------------------------------------------

std::optional<ElementKind> ElementKind::parse(std::string_view name) {
  // "column" and "label" are aliases accepted on input only: name() answers "col" and "text", and
  // element_kind_names does not list them.
  if (name == "column") return ElementKind{Col};
  if (name == "label") return ElementKind{Text};
  for (std::size_t i = 0; i < std::size(make_kind_names); ++i) {
    if (make_kind_names[i] == name) return ElementKind{static_cast<Value>(i)};
  }
  return std::nullopt;
}

std::string_view ElementKind::name() const { return make_kind_names[value]; }

std::string element_kind_names() {
  std::string out;
  for (std::string_view n : make_kind_names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Parts not set here stay empty until a key asks for them. A button starts without text, for
// example, and its first text key brings in the same defaults that a text element has.
ElementSpec default_element_spec(ElementKind kind) {
  ElementSpec s;
  switch (kind.value) {
    case ElementKind::Box: s.shape = make_default_shape(); break;
    case ElementKind::Row:
      s.shape = make_default_shape();
      s.stack = make_default_stack();
      s.stack->dir = Dir::Row;
      break;
    case ElementKind::Col:
      s.shape = make_default_shape();
      s.stack = make_default_stack();
      break;
    case ElementKind::Text: s.text = make_default_text(); break;
    case ElementKind::Image: s.image = make_default_image(); break;
    case ElementKind::Button:
      s.shape = make_default_shape();
      s.button = true;
      s.focusable = true;
      break;
    case ElementKind::Field:
      s.shape = make_default_shape();
      s.text = make_default_text();
      s.field = FieldSpec{};
      break;
    case ElementKind::Slider:
      s.shape = make_default_shape();
      s.slider = make_default_slider();
      break;
    case ElementKind::Scroll:
      s.shape = make_default_shape();
      s.scroll = ScrollSpec{};
      break;
  }
  return s;
}

// Applies at once, without the phases of build_element_spec, so the caller's order counts: "pos"
// followed by "stretch" loses the position, and repeating "margin" on a free element adds up.
ApplyResult apply_spec_key(ElementSpec& spec, std::string_view key, const UiValue& value) {
  const MakeKeyInfo* info = make_key_info(key);
  if (info == nullptr) return ApplyResult::UnknownKey;
  return make_apply_known(spec, *info, key, value);
}

// Gives the verdict apply_spec_key would reach, but needs no spec and changes nothing.
ApplyResult check_spec_key(std::string_view key, const UiValue& value) {
  const MakeKeyInfo* info = make_key_info(key);
  if (info == nullptr) return ApplyResult::UnknownKey;
  return make_named_value(*info, value) ? ApplyResult::Applied : ApplyResult::RefusedValue;
}

std::optional<SpecKeyId> find_spec_key(std::string_view key) {
  const MakeKeyFacts& facts = make_key_facts();
  const MakeKeyInfo* info = facts.find(key);
  if (info == nullptr) return std::nullopt;
  // find returns a pointer into infos, so the distance from its start is the key's index in
  // kMakeKeyTable.
  return static_cast<SpecKeyId>(info - facts.infos.data());
}

ApplyResult check_spec_value(SpecKeyId key, const UiValue& value) {
  // at() throws std::out_of_range for an id beyond the table; ids from find_spec_key are always
  // within it.
  const MakeKeyInfo& info = make_key_facts().infos.at(static_cast<std::size_t>(key));
  return make_named_value(info, value) ? ApplyResult::Applied : ApplyResult::RefusedValue;
}

bool spec_key_takes_names(SpecKeyId key) {
  return make_key_facts().infos.at(static_cast<std::size_t>(key)).choices.has_value();
}

bool is_known_spec_key(std::string_view key) {
  // Every key of the table applies, and an enumerated key counts as known
  // whatever its value: membership is the whole test.
  return make_key_info(key) != nullptr;
}

bool spec_value_accepted(std::string_view key, const UiValue& value) {
  // An unknown key counts as accepted here, since only its value is judged; use is_known_spec_key
  // to ask about the name.
  return check_spec_key(key, value) != ApplyResult::RefusedValue;
}

std::optional<std::span<const std::string_view>> accepted_value_names(std::string_view key) {
  // None covers two cases, an unknown key and a known one that takes free values. The names
  // returned view static tables and outlive the call.
  if (const MakeKeyInfo* info = make_key_info(key); info != nullptr && info->choices) return info->choices->shown;
  return std::nullopt;
}

std::vector<std::string_view> suggest_spec_keys(std::string_view key) {
  const std::string given = vexmora_core::text::unicode_lower(key);
  struct Candidate {
    int grade;
    std::size_t length_gap;
    std::string_view key;
  };
  std::vector<Candidate> found;
  for (std::string_view k : kMakeKeyTable) {
    const auto grade = make_key_match(given, k);
    if (!grade) continue;
    const std::size_t lowered = vexmora_core::text::unicode_lower(k).size();
    // Sizes are unsigned, so the smaller is taken from the larger; a plain difference would wrap
    // around when the given text is longer.
    const std::size_t gap = lowered > given.size() ? lowered - given.size() : given.size() - lowered;
    found.push_back({*grade, gap, k});
  }
  // Better grades first, then the closest length, and the stable sort leaves ties in table order
  // so the answer is repeatable. "colour" gives "textColor" (gap 3) before "borderColor" (gap 5),
  // and an empty text gives the four one-letter keys h, w, x and y.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.grade != b.grade ? a.grade < b.grade : a.length_gap < b.length_gap;
  });
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < found.size() && i < 4; ++i) out.push_back(found[i].key);
  return out;
}

ElementSpec build_element_spec(const ElementDesc& desc) {
  ElementSpec spec = default_element_spec(desc.kind);
  // Each key is looked up once; then the variant first, then positions into
  // it, then margins adjust the result: placement keys give the same place
  // in any table order.
  const std::size_t n = desc.properties.size();
  // Up to 16 properties are handled without a heap allocation; beyond that the vector takes over.
  // The span views whichever is in use, so far must not be resized after it is assigned.
  std::array<const MakeKeyInfo*, 16> near{};
  std::vector<const MakeKeyInfo*> far;
  std::span<const MakeKeyInfo*> infos(near.data(), std::min(n, near.size()));
  if (n > near.size()) {
    far.resize(n);
    infos = far;
  }
  bool variant = false;
  bool margin = false;
  for (std::size_t i = 0; i < n; ++i) {
    infos[i] = make_key_info(desc.properties[i].first);
    // Unknown keys keep their null entry and are skipped in all phases, so they do no harm to the
    // rest of the build.
    if (infos[i] == nullptr) continue;
    variant = variant || infos[i]->phase == MakePhase::Variant;
    margin = margin || infos[i]->phase == MakePhase::Margin;
  }
  const auto apply_phase = [&](MakePhase phase) {
    // Within a phase the properties run in the order given, so the later of two equal keys wins.
    // Results are dropped: a refused value just leaves the default, and callers who want to report
    // it use the check functions.
    for (std::size_t i = 0; i < n; ++i) {
      if (infos[i] != nullptr && infos[i]->phase == phase)
        make_apply_known(spec, *infos[i], desc.properties[i].first, desc.properties[i].second);
    }
  };
  if (variant) apply_phase(MakePhase::Variant);
  // With "x" 10, "margin" 4 and "pin" bottomRight in any order, the pin comes first, then the
  // offset is set to 10, and the margin makes it 10 - 4 = 6.
  apply_phase(MakePhase::Main);
  if (margin) apply_phase(MakePhase::Margin);
  return spec;
}

ElementSpec rebuild_element_spec(const ElementDesc& desc, const ElementSpec& current) {
  ElementSpec spec = build_element_spec(desc);
  // Looks only at whether the key is present, so a description that names "value" takes back
  // control of it even if the number is the same as before.
  const auto given = [&](std::string_view k) {
    return std::any_of(desc.properties.begin(), desc.properties.end(),
                       [&](const auto& p) { return p.first == k; });
  };
  // Both specs need the part: without it in the new one there is nowhere to put the state, and
  // without it in the current one there is nothing to keep. The axes are kept or replaced
  // separately.
  if (spec.scroll && current.scroll) {
    if (!given("scrollY")) spec.scroll->offset = current.scroll->offset;
    if (!given("scrollX")) spec.scroll->offset_x = current.scroll->offset_x;
  }
  // Only for fields, where the text may have been typed by the user; a plain text element takes
  // what the new description says, even if that is nothing.
  if (spec.field && spec.text && current.text && !given("text")) spec.text->text = current.text->text;
  // Selection survives for toggles and for members of a group; for others it comes from the
  // description or its default.
  if ((spec.toggle || !spec.group.empty()) && !given("selected")) spec.selected = current.selected;
  // A slider that is not interactive shows a described value, so it is not carried over. The kept
  // value is not fitted to a changed min or max here.
  if (spec.slider && current.slider && spec.slider->interact && !given("value")) {
    spec.slider->value = current.slider->value;
  }
  return spec;
}

std::vector<ChildOp> match_children(std::span<const std::pair<std::string, ElementKind>> existing,
                                    std::span<const ElementDesc> descs) {
  std::vector<ChildOp> ops;
  // A convenience for single calls; repeated callers can pass their own ops and scratch to reuse
  // the memory.
  ChildMatchScratch scratch;
  match_children(existing, descs, ops, scratch);
  return ops;
}

void match_children(std::span<const std::pair<std::string, ElementKind>> existing, std::span<const ElementDesc> descs,
                    std::vector<ChildOp>& ops, ChildMatchScratch& scratch) {
  // The same keys and kinds in the same order pair one to one, as the rules
  // below pair them too: each keyed one meets its own first, each unkeyed
  // one is next in order. A list rebuilt unchanged is the common case.
  if (existing.size() == descs.size() &&
      std::equal(existing.begin(), existing.end(), descs.begin(), [](const auto& e, const ElementDesc& d) {
        return e.second == d.kind && e.first == d.key;
      })) {
    ops.clear();
    ops.reserve(descs.size());
    for (std::size_t d = 0; d < descs.size(); ++d) ops.push_back(ChildOp::update(d, d));
    return;
  }
  std::vector<bool>& taken = scratch.taken;
  // assign overwrites what the last call left in the scratch and keeps its capacity.
  taken.assign(existing.size(), false);
  std::vector<std::optional<std::size_t>>& paired = scratch.paired;
  paired.assign(descs.size(), std::nullopt);
  // Each keyed element takes the first untaken existing child of its key and
  // kind: those children are queued once per (key, kind), so a wide level
  // costs its size, not its square.
  struct KeyedKind {
    // Views into existing and descs, not copies, so the map must not outlive this call.
    std::string_view key;
    ElementKind::Value kind;
    bool operator==(const KeyedKind&) const = default;
  };
  struct KeyedKindHash {
    std::size_t operator()(const KeyedKind& k) const {
      // Must use the same two fields as the comparison above, as equal keys have to hash alike.
      return std::hash<std::string_view>{}(k.key) * 31u + static_cast<std::size_t>(k.kind);
    }
  };
  struct Queue {
    std::vector<std::size_t> children;
    // The first child not handed out yet, so duplicates of a key are used up in order and none is
    // given twice.
    std::size_t next = 0;
  };
  std::unordered_map<KeyedKind, Queue, KeyedKindHash> by_key;
  for (std::size_t e = 0; e < existing.size(); ++e) {
    if (!existing[e].first.empty()) by_key[KeyedKind{existing[e].first, existing[e].second.value}].children.push_back(e);
  }
  for (std::size_t d = 0; d < descs.size(); ++d) {
    if (descs[d].key.empty()) continue;
    const auto it = by_key.find(KeyedKind{descs[d].key, descs[d].kind.value});
    // No such child, or all of them used up: the pairing stays empty and becomes a create. Since
    // the kind is part of the lookup, a key whose kind has changed also ends here, and its old
    // child is removed.
    if (it == by_key.end() || it->second.next == it->second.children.size()) continue;
    const std::size_t e = it->second.children[it->second.next++];
    taken[e] = true;
    paired[d] = e;
  }
  // Moves forward only, so unkeyed children keep their relative order and the pass stays linear.
  std::size_t cursor = 0;
  for (std::size_t d = 0; d < descs.size(); ++d) {
    if (!descs[d].key.empty()) continue;
    while (cursor < existing.size() && (taken[cursor] || !existing[cursor].first.empty())) ++cursor;
    // With no unkeyed child left, the remaining descriptions keep their empty pairing and are
    // created.
    if (cursor == existing.size()) break;
    // On a different kind the cursor waits for the next description. With a text and a box
    // existing and a box and a text described, the box is created, the text is reused and the old
    // box is removed.
    if (existing[cursor].second == descs[d].kind) {
      taken[cursor] = true;
      paired[d] = cursor;
      ++cursor;
    }
  }
  ops.clear();
  ops.reserve(descs.size() + existing.size());
  for (std::size_t d = 0; d < descs.size(); ++d) {
    // One operation per description, in description order, so the position among these operations
    // is also the new child's place.
    ops.push_back(paired[d] ? ChildOp::update(*paired[d], d) : ChildOp::create(d));
  }
  for (std::size_t e = 0; e < existing.size(); ++e) {
    // Removals come last, and their indices count in the list as it was passed in, not as it looks
    // after earlier operations.
    if (!taken[e]) ops.push_back(ChildOp::remove(e));
  }
}

namespace {
bool hook_is(std::string_view hook, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (hook == n) return true;
  return false;
}
}  // namespace

bool element_accepts_hook(const ElementSpec& spec, std::string_view hook) {
  const bool field = spec.field.has_value();
  // A field counts as pressable because it can be clicked into, and a slider only when it is
  // interactive.
  const bool pressable = spec.button || (spec.slider && spec.slider->interact) || field;
  // Focusable is enough for these three even without a button.
  if (hook_is(hook, {"clicked", "pressed", "released"})) return pressable || spec.focusable;
  if (hook == "changed") return field || spec.slider.has_value();
  if (hook_is(hook, {"submitted", "cancelled"})) return field;
  if (hook_is(hook, {"focusEnter", "focusExit"})) return spec.focusable || field;
  if (hook_is(hook, {"hoverStart", "hoverEnd"}))
    return pressable || spec.draggable || !spec.tooltip.empty() || spec.drop_target;
  if (hook_is(hook, {"dragStart", "dragMove", "dragCancel"})) return spec.draggable;
  if (hook_is(hook, {"dragEnter", "dragOver", "dragLeave"})) return spec.drop_target;
  // Both ends of a drag may hear about the drop, the target and the dragged element.
  if (hook == "dropped") return spec.drop_target || spec.draggable;
  // A hook not listed above depends on no setting and is accepted on any element, including one
  // whose name is unknown here.
  return true;
}

// Names the setting that would make element_accepts_hook say yes. The groups should follow that
// function: the hooks it can refuse each have a phrase here, and the last line serves only names
// it accepts anyway.
std::string_view ui_event_setting(std::string_view hook) {
  if (hook_is(hook, {"clicked", "pressed", "released"})) return "Button (or Focusable, for pad input)";
  if (hook == "changed") return "a text field or an interactive slider";
  if (hook_is(hook, {"submitted", "cancelled"})) return "a text field";
  if (hook_is(hook, {"focusEnter", "focusExit"})) return "Focusable";
  if (hook_is(hook, {"hoverStart", "hoverEnd"})) return "Button, a tooltip, or Draggable";
  if (hook_is(hook, {"dragStart", "dragMove", "dragCancel"})) return "Draggable";
  if (hook_is(hook, {"dragEnter", "dragOver", "dragLeave", "dropped"})) return "Drop target";
  return "the matching element setting";
}

}  // namespace vexmora_ui
