/*
 * Checks how loosely typed properties become element specs. Single keys go through apply_spec_key
 * onto the defaults of a kind; whole descriptions go through build_element_spec, or through
 * rebuild_element_spec when an earlier spec holds state worth keeping. The last test covers
 * match_children, which decides which existing children are updated, created or removed. Expected
 * values are written out in full, so a changed default or rounding rule shows up here.
 */
#include "vexmora_ui/make.hpp"

#include <gtest/gtest.h>

namespace make_test {

using vexmora_scene::Size;
using vexmora_ui::ApplyResult;
using vexmora_ui::ChildOp;
using vexmora_ui::ElementDesc;
using vexmora_ui::ElementKind;
using vexmora_ui::ElementSpec;
using vexmora_ui::UiColour;
using vexmora_ui::UiValue;

using Props = std::vector<std::pair<std::string, UiValue>>;

ElementDesc make_desc(ElementKind kind, Props props, std::string key = {}) {
  ElementDesc d;
  d.kind = kind;
  d.key = std::move(key);
  d.properties = std::move(props);
  return d;
}

// Starts from the defaults of the kind, so a test sees the key's effect on top of them. It uses
// EXPECT because the ASSERT macros need a function returning void; after a failure the spec is
// still returned and the caller's own checks run too.
ElementSpec with(ElementKind kind, const std::string& key, const UiValue& v) {
  ElementSpec s = vexmora_ui::default_element_spec(kind);
  EXPECT_EQ(vexmora_ui::apply_spec_key(s, key, v), ApplyResult::Applied) << key;
  return s;
}

std::vector<std::string> suggestions(std::string_view key) {
  const auto got = vexmora_ui::suggest_spec_keys(key);
  return {got.begin(), got.end()};
}

TEST(UiMake, KindsParseExactlyWithTheirSecondNames) {
  // Second names such as "column" and "label" are parsed, but the list of names at the end gives
  // one name per kind. Case matters: "Box" is refused just like an unknown word.
  EXPECT_EQ(ElementKind::parse("column"), ElementKind{ElementKind::Col});
  EXPECT_EQ(ElementKind::parse("label"), ElementKind{ElementKind::Text});
  EXPECT_EQ(ElementKind::parse("scroll"), ElementKind{ElementKind::Scroll});
  EXPECT_FALSE(ElementKind::parse("Box"));
  EXPECT_FALSE(ElementKind::parse("Banana"));
  EXPECT_EQ(vexmora_ui::element_kind_names(), "box, row, col, text, image, button, field, slider, scroll");
}

TEST(UiMake, EnumeratedValuesAreCaseSensitiveAndRefusalChangesNothing) {
  ElementSpec s = vexmora_ui::default_element_spec(ElementKind::Row);
  // The copy is compared after each refusal, since a refused key must leave no partly changed spec
  // behind.
  const ElementSpec before = s;
  EXPECT_EQ(vexmora_ui::apply_spec_key(s, "dir", UiValue{std::string("Row")}), ApplyResult::RefusedValue);
  EXPECT_EQ(s, before);
  EXPECT_EQ(vexmora_ui::apply_spec_key(s, "posx", UiValue{1.0f}), ApplyResult::UnknownKey);
  EXPECT_EQ(s, before);
  EXPECT_TRUE(vexmora_ui::is_known_spec_key("dir"));
  EXPECT_FALSE(vexmora_ui::is_known_spec_key("Dir"));
  EXPECT_FALSE(vexmora_ui::spec_value_accepted("dir", UiValue{std::string("Row")}));
  // A word is accepted for a numeric key; refusal concerns keys with a fixed set of words, and
  // accepted_value_names has no list for "gap".
  EXPECT_TRUE(vexmora_ui::spec_value_accepted("gap", UiValue{std::string("Row")}));
  const auto names = vexmora_ui::accepted_value_names("dir");
  ASSERT_TRUE(names);
  EXPECT_EQ(std::vector<std::string_view>(names->begin(), names->end()),
            (std::vector<std::string_view>{"row", "column"}));
  EXPECT_FALSE(vexmora_ui::accepted_value_names("gap"));

  // "col" is accepted although the list above names just "row" and "column", so that list is not
  // the full set of spellings.
  EXPECT_EQ(with(ElementKind::Row, "dir", std::string("col")).stack->dir, vexmora_scene::Dir::Column);
  EXPECT_EQ(with(ElementKind::Row, "dir", std::string("column")).stack->dir, vexmora_scene::Dir::Column);
  const auto pinned = with(ElementKind::Box, "pin", std::string("topCentre"));
  EXPECT_EQ(std::get<vexmora_ui::PlacePin>(pinned.place).anchor, vexmora_ui::Anchor::Top);
  EXPECT_EQ(with(ElementKind::Row, "align", std::string("centre")).stack->align, vexmora_scene::Align::Center);
  EXPECT_EQ(with(ElementKind::Row, "justify", std::string("between")).stack->justify,
            vexmora_ui::Justify::SpaceBetween);
  ElementSpec part = with(ElementKind::Box, "part", std::string("fill"));
  EXPECT_EQ(part.part, vexmora_ui::SliderPart::Fill);
  // "none" is a valid word that clears the optional, so it reports Applied rather than a refusal.
  EXPECT_EQ(vexmora_ui::apply_spec_key(part, "part", UiValue{std::string("none")}), ApplyResult::Applied);
  EXPECT_FALSE(part.part);
}

TEST(UiMake, SuggestsUpToFourKeysBestFirst) {
  // A key that differs only in case comes first. Fewer than four come back when too few are close,
  // as for "colour", and none for a hopeless key. An empty key still gets four, the one-letter
  // keys in alphabetical order.
  EXPECT_EQ(suggestions("posx"), (std::vector<std::string>{"posX", "pos", "x", "posY"}));
  EXPECT_EQ(suggestions(""), (std::vector<std::string>{"h", "w", "x", "y"}));
  EXPECT_EQ(suggestions("colour"), (std::vector<std::string>{"textColor", "borderColor"}));
  EXPECT_EQ(suggestions("radius2"), (std::vector<std::string>{"radius", "radiusBL", "radiusBR", "radiusTL"}));
  EXPECT_TRUE(suggestions("zzzzzzzzzz").empty());
}

TEST(UiMake, PlacementIsIndependentOfTableOrder) {
  const Props parts = {{"margin", UiValue{10.0f}},
                       {"pin", UiValue{std::string("bottomRight")}},
                       {"posX", UiValue{5.0f}}};
  // Four of the six possible orders are tried, with the pin first, in the middle and last.
  const std::vector<std::array<int, 3>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {2, 0, 1}};
  for (const auto& order : orders) {
    Props props;
    for (int i : order) props.push_back(parts[static_cast<std::size_t>(i)]);
    const ElementSpec s = vexmora_ui::build_element_spec(make_desc(ElementKind::Box, props));
    // Offsets are given inwards from the pinned corner, so at the bottom right they turn negative.
    // The margin of 10 applies to both axes, and posX replaces it on x, giving -5 and -10
    // whichever key comes first.
    EXPECT_EQ(s.place, vexmora_ui::Place(vexmora_ui::PlacePin{vexmora_ui::Anchor::BottomRight, {-5.0f, -10.0f}}));
  }
  // With stretch, posX becomes the left inset and the other three stay 0.
  const ElementSpec stretched = vexmora_ui::build_element_spec(make_desc(
      ElementKind::Box, {{"posX", UiValue{4.0f}}, {"stretch", UiValue{std::vector<float>{0, 0, 1, 1}}}}));
  EXPECT_EQ(stretched.place, vexmora_ui::Place(vexmora_ui::PlaceStretch{{0, 0}, {1, 1}, {4, 0, 0, 0}}));
  // Inset takes one number for all four sides; the 20 is ignored.
  EXPECT_EQ(with(ElementKind::Box, "inset", std::vector<float>{8, 20}).place,
            vexmora_ui::Place(vexmora_ui::PlaceStretch{{0, 0}, {1, 1}, {8, 8, 8, 8}}));
  // A centre pin has no edge to keep away from, so the margin has no effect.
  const ElementSpec centred = vexmora_ui::build_element_spec(
      make_desc(ElementKind::Box, {{"pin", UiValue{std::string("center")}}, {"margin", UiValue{7.0f}}}));
  EXPECT_EQ(centred.place, vexmora_ui::Place(vexmora_ui::PlacePin{vexmora_ui::Anchor::Center, {0, 0}}));
}

TEST(UiMake, ReadersNeverFail) {
  struct SizeCase {
    UiValue value;
    Size want;
  };
  // Spaces around a number or before the percent sign are allowed, and grow without a weight means
  // 1. Text that cannot be read becomes a fixed size of 0 and still counts as applied.
  const std::vector<SizeCase> sizes = {
      {std::string("50%"), Size::pct(0.5f)},  {std::string("50 %"), Size::pct(0.5f)},
      {std::string("grow"), Size::grow(1)},   {std::string("grow 3"), Size::grow(3)},
      {std::string("fit"), Size::fit()},      {std::string("abc"), Size::fixed(0)},
      {std::string(" 12 "), Size::fixed(12)}, {7.0f, Size::fixed(7)},
  };
  for (const auto& c : sizes) EXPECT_EQ(with(ElementKind::Box, "width", c.value).size.first, c.want);

  struct ColourCase {
    UiValue value;
    vexmora_ui::Color want;
  };
  // Hex needs six or eight digits, and without the last two alpha is 1; extra leading # signs are
  // skipped. Colour names and the three-digit form give opaque black. A short list is filled up
  // with 0 and an alpha of 1, a single number gives a grey, and either boolean gives white.
  const std::vector<ColourCase> colours = {
      {std::string("#ff000080"), {1, 0, 0, 128.0f / 255.0f}},
      {std::string("##00ff00"), {0, 1, 0, 1}},
      {std::string("red"), {0, 0, 0, 1}},
      {std::string("#f00"), {0, 0, 0, 1}},
      {std::vector<float>{1}, {1, 0, 0, 1}},
      {0.5f, {0.5f, 0.5f, 0.5f, 1}},
      {true, {1, 1, 1, 1}},
      {false, {1, 1, 1, 1}},
      {UiColour{{0.1f, 0.2f, 0.3f, 0.4f}}, {0.1f, 0.2f, 0.3f, 0.4f}},
  };
  for (const auto& c : colours) EXPECT_EQ(with(ElementKind::Box, "fill", c.value).shape->fill, c.want);

  EXPECT_EQ(with(ElementKind::Box, "margin", std::vector<float>{1, 2}).place,
            vexmora_ui::Place(vexmora_ui::PlaceFree{{1, 2}}));
  // Counts are cut down to whole numbers and kept in range: columns are at least 1, so 0 becomes
  // 1, and 2.7 becomes 2. The line limit stops at 0 below and at the largest 32-bit unsigned value
  // above.
  EXPECT_EQ(with(ElementKind::Image, "cols", 0.0f).image->cols, 1u);
  EXPECT_EQ(with(ElementKind::Image, "cols", 2.7f).image->cols, 2u);
  EXPECT_EQ(with(ElementKind::Text, "maxLines", -3.0f).text->max_lines, 0u);
  EXPECT_EQ(with(ElementKind::Text, "maxLines", 1e12f).text->max_lines, 4294967295u);
  // Order rounds instead of truncating, with halves going away from zero: 2.5 gives 3 and -2.5
  // gives -3. Values too large stop at the 32-bit signed maximum.
  EXPECT_EQ(with(ElementKind::Box, "order", 2.5f).order, 3);
  EXPECT_EQ(with(ElementKind::Box, "order", -2.5f).order, -3);
  EXPECT_EQ(with(ElementKind::Box, "order", 1e20f).order, 2147483647);
  EXPECT_EQ(with(ElementKind::Box, "opacity", 2.0f).opacity, 1.0f);
  // Of the two words tried, "false" hides the element and "no" leaves it visible; a number hides
  // it at 0.
  EXPECT_FALSE(with(ElementKind::Box, "visible", std::string("false")).visible);
  EXPECT_TRUE(with(ElementKind::Box, "visible", std::string("no")).visible);
  EXPECT_FALSE(with(ElementKind::Box, "visible", 0.0f).visible);
  // Whole numbers are written without a decimal point and 0.1f as "0.1", not with the extra digits
  // that widening to double would show. A whole number too large for 64 bits is written as the
  // largest signed value.
  EXPECT_EQ(with(ElementKind::Text, "text", 3.0f).text->text, "3");
  EXPECT_EQ(with(ElementKind::Text, "text", 0.25f).text->text, "0.25");
  EXPECT_EQ(with(ElementKind::Text, "text", 0.1f).text->text, "0.1");
  EXPECT_EQ(with(ElementKind::Text, "text", true).text->text, "true");
  EXPECT_EQ(with(ElementKind::Text, "text", 1e30f).text->text, "9223372036854775807");
}

TEST(UiMake, KeysCreateTheRecordTheyNeed) {
  // Setting one key on a kind without the matching record creates the whole record, so its other
  // fields get defaults, here an opaque black border.
  const ElementSpec text = with(ElementKind::Text, "fill", std::string("#000000"));
  ASSERT_TRUE(text.shape);
  EXPECT_EQ(text.shape->border_color, (vexmora_ui::Color{0, 0, 0, 1}));
  const ElementSpec box = with(ElementKind::Box, "text", std::string("hi"));
  ASSERT_TRUE(box.text);
  EXPECT_EQ(box.text->size, 24.0f);
  EXPECT_EQ(box.text->color, (vexmora_ui::Color{1, 1, 1, 1}));
  EXPECT_EQ(box.text->valign, vexmora_scene::Align::Center);
  const ElementSpec slider = with(ElementKind::Box, "interact", true);
  // Only interact was given; the range 0 to 100 and the value 65 are the record's defaults.
  EXPECT_EQ(*slider.slider, (vexmora_ui::SliderSpec{0, 100, 65, vexmora_scene::Dir::Row, false, true}));
  // Two levels are created here: the shape, and within it a frame whose uv covers the whole
  // texture.
  const ElementSpec frame = with(ElementKind::Text, "frameSlice", 4.0f);
  EXPECT_EQ(frame.shape->frame->uv, (std::array<float, 4>{0, 0, 1, 1}));
  // The placeholder alone already makes a field record, but no text record. Setting field to true
  // afterwards must keep that record, or the placeholder would be lost; false removes it.
  ElementSpec field = with(ElementKind::Box, "placeholder", std::string("name"));
  EXPECT_FALSE(field.text);
  EXPECT_EQ(vexmora_ui::apply_spec_key(field, "field", UiValue{true}), ApplyResult::Applied);
  EXPECT_EQ(field.field->placeholder, "name");
  EXPECT_EQ(vexmora_ui::apply_spec_key(field, "field", UiValue{false}), ApplyResult::Applied);
  EXPECT_FALSE(field.field);
  // The count arrives before the template name, and both must end up in the same record.
  ElementSpec repeat = with(ElementKind::Col, "count", 3.0f);
  EXPECT_EQ(vexmora_ui::apply_spec_key(repeat, "template", UiValue{std::string("row")}), ApplyResult::Applied);
  EXPECT_EQ(*repeat.repeater, (vexmora_ui::RepeatSpec{"row", 3}));
}

TEST(UiMake, RebuildKeepsWhatThePlayerChanged) {
  const ElementDesc field = make_desc(ElementKind::Field, {{"placeholder", UiValue{std::string("Your name")}}});
  ElementSpec typed = vexmora_ui::build_element_spec(field);
  // Stands for typing by the user. The description does not mention text, so the rebuild keeps
  // "Ada"; once it does, the description wins.
  typed.text->text = "Ada";
  EXPECT_EQ(vexmora_ui::rebuild_element_spec(field, typed).text->text, "Ada");
  const ElementDesc said = make_desc(ElementKind::Field, {{"text", UiValue{std::string("Bob")}}});
  EXPECT_EQ(vexmora_ui::rebuild_element_spec(said, typed).text->text, "Bob");

  const ElementDesc slider = make_desc(ElementKind::Slider, {{"interact", UiValue{true}}});
  ElementSpec dragged = vexmora_ui::build_element_spec(slider);
  dragged.slider->value = 70;
  EXPECT_EQ(vexmora_ui::rebuild_element_spec(slider, dragged).slider->value, 70.0f);
  const ElementDesc told =
      make_desc(ElementKind::Slider, {{"interact", UiValue{true}}, {"value", UiValue{30.0f}}});
  EXPECT_EQ(vexmora_ui::rebuild_element_spec(told, dragged).slider->value, 30.0f);
  // Without interact the dragged 70 is not carried over, and the value returns to the default 65.
  const ElementDesc fixed = make_desc(ElementKind::Slider, {});
  EXPECT_EQ(vexmora_ui::rebuild_element_spec(fixed, dragged).slider->value, 65.0f);

  // Each scroll axis is decided on its own: scrollX is described and goes back to 5, while the
  // vertical offset of 120 is kept.
  const ElementDesc scroll = make_desc(ElementKind::Scroll, {{"scrollX", UiValue{5.0f}}});
  ElementSpec scrolled = vexmora_ui::build_element_spec(scroll);
  scrolled.scroll->offset = 120;
  scrolled.scroll->offset_x = 40;
  const ElementSpec rescrolled = vexmora_ui::rebuild_element_spec(scroll, scrolled);
  EXPECT_EQ(rescrolled.scroll->offset, 120.0f);
  EXPECT_EQ(rescrolled.scroll->offset_x, 5.0f);

  const ElementDesc toggle = make_desc(ElementKind::Button, {{"toggle", UiValue{true}}});
  ElementSpec on = vexmora_ui::build_element_spec(toggle);
  on.selected = true;
  EXPECT_TRUE(vexmora_ui::rebuild_element_spec(toggle, on).selected);
  // The selected state survives just while the description still asks for a toggle; a plain button
  // starts unselected.
  EXPECT_FALSE(vexmora_ui::rebuild_element_spec(make_desc(ElementKind::Button, {}), on).selected);
}

TEST(UiMake, PairsChildrenByKeyThenInOrder) {
  using Existing = std::vector<std::pair<std::string, ElementKind>>;
  const Existing existing = {{"a", ElementKind::Box}, {"", ElementKind::Text}, {"", ElementKind::Box}};
  // Children without a key pair by their order among the keyless ones. The new box meets the old
  // text first; the kinds differ, so it is created and does not go on to claim the old box at 2.
  // Both old keyless children are then removed.
  const std::vector<ElementDesc> first = {make_desc(ElementKind::Box, {}), make_desc(ElementKind::Box, {}, "a")};
  EXPECT_EQ(vexmora_ui::match_children(existing, first),
            (std::vector<ChildOp>{ChildOp::create(0), ChildOp::update(0, 1), ChildOp::remove(1),
                                  ChildOp::remove(2)}));
  // An update gives the old index first and the new index second. Operations follow the new order,
  // with removals after them, as the case above shows.
  const std::vector<ElementDesc> second = {make_desc(ElementKind::Text, {}), make_desc(ElementKind::Box, {}),
                                           make_desc(ElementKind::Box, {}, "a")};
  EXPECT_EQ(vexmora_ui::match_children(existing, second),
            (std::vector<ChildOp>{ChildOp::update(1, 0), ChildOp::update(2, 1), ChildOp::update(0, 2)}));
  // The same list again, repeated keys and all, pairs one to one.
  const Existing same = {{"a", ElementKind::Box}, {"", ElementKind::Text}, {"a", ElementKind::Box}, {"", ElementKind::Box}};
  const std::vector<ElementDesc> again = {make_desc(ElementKind::Box, {}, "a"), make_desc(ElementKind::Text, {}),
                                          make_desc(ElementKind::Box, {}, "a"), make_desc(ElementKind::Box, {})};
  EXPECT_EQ(vexmora_ui::match_children(same, again),
            (std::vector<ChildOp>{ChildOp::update(0, 0), ChildOp::update(1, 1), ChildOp::update(2, 2),
                                  ChildOp::update(3, 3)}));
  // A key pairs only with the same kind.
  const std::vector<ElementDesc> rekind = {make_desc(ElementKind::Row, {}, "a")};
  EXPECT_EQ(vexmora_ui::match_children(Existing{{"a", ElementKind::Box}}, rekind),
            (std::vector<ChildOp>{ChildOp::create(0), ChildOp::remove(0)}));
}

}  // namespace make_test
