// The records an element holds: text, stack, image, field, mask, scroll bar,
// slider, scroll, navigation, repeater and the text look records, with their
// defaults, refusals, written forms and an image's texture window.
#include <gtest/gtest.h>

#include <string>

#include "vexmora_scene/ui_controls.hpp"
#include "vexmora_scene/ui_image.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_shape.hpp"
#include "vexmora_scene/ui_text.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace ui_records_test {

using namespace vexmora_ui;
namespace ron = vx_ron;
namespace vs = vexmora_scene;

// Writes a record on one line without extra spaces, so a test can compare the whole text and see
// at once which fields are written and which are left out.
template <class T>
std::string compact(const T& v) {
  return ron::to_string(v, ron::WriterConfig{.pretty = false});
}

// Returns the error with its line and column in front. A text that is accepted by mistake gives
// "read", which holds none of the expected messages, so the check in expect_refusals fails and
// prints it.
template <class T>
std::string error_of(std::string_view text) {
  auto r = ron::from_str<T>(text);
  return r ? "read" : r.error().to_string();
}

using ErrorFn = std::string (*)(std::string_view);
// One refused text. The function pointer hides the record type, so a single table can mix error_of
// for several records.
struct Refusal {
  ErrorFn read;
  const char* text;
  const char* message;
};

// Looks for the message anywhere in the error, so a case may give the position as well or just the
// part of the wording that matters.
void expect_refusals(std::initializer_list<Refusal> cases) {
  for (const auto& c : cases) {
    const std::string got = c.read(c.text);
    EXPECT_NE(got.find(c.message), std::string::npos) << c.text << " -> " << got;
  }
}

// The start of a text record without its parentheses and without align, the one required field
// still missing, so a caller can add it.
constexpr const char* kText = R"(text: "Hi", size: 16, color: (1, 1, 1, 1))";

// Of the two alignments only align must be given; valign falls back to Center.
TEST(UiRecords, TextAndStack) {
  auto minimal = ron::from_str<TextSpec>(std::string("TextSpec(") + kText + ", align: End)");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  TextSpec want;
  want.text = "Hi";
  want.size = 16;
  want.color = {1, 1, 1, 1};
  want.align = Align::End;
  EXPECT_EQ(*minimal, want);
  EXPECT_EQ(minimal->valign, Align::Center);
  // The written form keeps valign and fit even at their defaults, while the other optional fields
  // are left out. Whole numbers gain a decimal point, so 16 comes out as 16.0.
  EXPECT_EQ(compact(*minimal), R"((text:"Hi",size:16.0,color:(1.0,1.0,1.0,1.0),align:End,valign:Center,fit:false))");

  // None for color is the same as leaving it out, and the unknown weight is skipped, so neither
  // comes back when the span is written.
  auto span = ron::from_str<TextSpan>("(len: 3, color: None, weight: 700)");
  ASSERT_TRUE(span);
  EXPECT_EQ(*span, (TextSpan{3, std::nullopt}));
  EXPECT_EQ(compact(*span), "(len:3)");

  const std::string t = std::string("(") + kText;
  // A missing field is noticed when the record closes: column 43 in the first case is the last
  // parenthesis. Colors must stand in parentheses, not in brackets. Too few numbers are reported
  // by count, as for the color of three, but too many stop at the missing parenthesis, as for the
  // glyph offset of three. Variant names must match in case, so center and row are refused.
  expect_refusals({
      {error_of<TextSpec>, "(text: \"Hi\", size: 16, color: (1, 1, 1, 1))",
       "1:43: Unexpected missing field `align` in `TextSpec`"},
      {error_of<TextSpec>, "(text: \"a\", size: 1, color: (1, 1, 1, 1), color: (1, 1, 1, 1), align: End)",
       "Unexpected duplicate field `color` in `TextSpec`"},
      {error_of<TextSpec>, "(text: \"a\", size: 1, color: [1, 1, 1, 1], align: End)", "Expected opening `(`"},
      {error_of<TextSpec>, "(text: \"a\", size: 1, color: (1, 1, 1), align: End)",
       "Expected an array of length 4 but found 3 elements instead"},
      {error_of<TextSpec>, "(text: \"a\", size: 1, color: (1, 1, 1, 1), align: center)",
       "Unexpected variant named `center` in enum `Align`, expected one of `Start`, `Center`, `End`, `Stretch`"},
      {error_of<TextSpec>, "(text: \"a\", size: 1, color: (1, 1, 1, 1), align: End, overflow: Fade)",
       "in enum `Overflow`, expected one of `Show`, `Clip`, `Ellipsis`"},
      {error_of<TextSpec>, "(text: \"a\", size: 1, color: (1, 1, 1, 1), align: End, case: Shout)",
       "in enum `Case`, expected one of `AsIs`, `Upper`, `Lower`, `Title`"},
      {error_of<TextSpec>, "(text: \"a\", size: 1, color: (1, 1, 1, 1), align: End, glyph_offsets: [(1, 2, 3)])",
       "Expected closing `)`"},
      {error_of<TextSpec>, "(text: \"a\", size: 1, color: (1, 1, 1, 1), align: End, max_lines: -1)",
       "Expected integer"},
      {error_of<TextSpec>, "Text(text: \"a\", size: 1, color: (1, 1, 1, 1), align: End)",
       "Expected struct `TextSpec` but found `Text`"},
      {error_of<TextSpan>, "(color: Some((1, 0, 0, 1)))", "Unexpected missing field `len` in `TextSpan`"},
      {error_of<StackCfg>, "(dir: Row, gap: 1, pad: 2, align: Start)",
       "Unexpected missing field `justify` in `StackCfg`"},
      {error_of<StackCfg>, "(dir: Row, gap: 1, pad: 2, align: Start, justify: Around)",
       "in enum `Justify`, expected one of `Start`, `Center`, `End`, `SpaceBetween`"},
      {error_of<StackCfg>, "(dir: row, gap: 1, pad: 2, align: Start, justify: End)", "in enum `Dir`"},
  });
}

// The record's name in front is optional, and an unknown field such as softness is skipped, so
// both shadow texts give equal records.
TEST(UiRecords, TextLookRecords) {
  auto named = ron::from_str<vs::TextShadow>("TextShadow(color: (0, 0, 0, 0.5), offset: (1.5, 2))");
  auto bare = ron::from_str<vs::TextShadow>("(color: (0, 0, 0, 0.5), offset: (1.5, 2), softness: 3)");
  ASSERT_TRUE(named && bare);
  EXPECT_EQ(*named, *bare);
  EXPECT_EQ(ron::from_str<vs::TextStroke>("TextStroke(color: (1, 1, 1, 1), width: 2)")->width, 2.0f);
  EXPECT_EQ(ron::from_str<vs::GlowSpec>("GlowSpec(color: (1, 1, 0, 1), radius: 6)")->spread, 0.0f);
  // Only the end color is given here; the kind falls back to Linear and the three numbers after
  // the color to 0, 0.5 and 1.
  EXPECT_EQ(*ron::from_str<vs::Gradient>("Gradient(to: (0, 0, 1, 1))"),
            (vs::Gradient{vs::GradientKind::Linear, {0, 0, 1, 1}, 0.0f, 0.5f, 1.0f}));
  EXPECT_EQ(compact(vs::TextShadow{{0, 0, 0, 1}, {1, 2}}), "(color:(0.0,0.0,0.0,1.0),offset:(1.0,2.0))");

  // Left open on purpose: it ends after a comma, and each user adds one last field and the closing
  // parenthesis.
  constexpr const char* kShape = "(fill: (1, 1, 1, 1), border_color: (0, 0, 0, 1), ";
  // Refusal holds bare pointers, so these joined strings need names that live until
  // expect_refusals has returned.
  const std::string three = std::string(kShape) + "radius: (1, 2, 3))";
  const std::string glow_as_shadow = std::string(kShape) + "shadow: Some(GlowSpec(color: (1, 1, 1, 1), radius: 4)))";
  // A glow where a shadow is expected is refused by its name alone, before its fields are looked
  // at. A radius of three numbers fits neither the single number nor the group of four, so it gets
  // the error of the combined type.
  expect_refusals({
      {error_of<vs::TextStroke>, "(width: 2)", "Unexpected missing field `color` in `TextStroke`"},
      {error_of<vs::TextStroke>, "(color: (1, 1, 1, 1))", "Unexpected missing field `width` in `TextStroke`"},
      {error_of<vs::TextShadow>, "(color: (0, 0, 0, 1))", "Unexpected missing field `offset` in `TextShadow`"},
      {error_of<vs::TextShadow>, "(offset: (0, 0))", "Unexpected missing field `color` in `TextShadow`"},
      {error_of<vs::ShadowSpec>, "(color: (0, 0, 0, 1), offset: (0, 4))", "missing field `blur` in `ShadowSpec`"},
      {error_of<vs::GlowSpec>, "(color: (1, 1, 1, 1))", "Unexpected missing field `radius` in `GlowSpec`"},
      {error_of<vs::Gradient>, "Gradient(kind: Radial)", "Unexpected missing field `to` in `Gradient`"},
      {error_of<vs::Gradient>, "(kind: Conic, to: (0, 0, 1, 1))",
       "in enum `GradientKind`, expected one of `Linear`, `Radial`, `Angular`"},
      {error_of<vs::GrainSpec>, "GrainSpec(amount: 0.05)", "Unexpected missing field `scale` in `GrainSpec`"},
      {error_of<vs::ShapeSpec>, three.c_str(), "data did not match any variant of untagged enum OneOrFour"},
      {error_of<vs::ShapeSpec>, glow_as_shadow.c_str(), "Expected struct `ShadowSpec` but found `GlowSpec`"},
  });
}

// These records differ in what they require: an image needs texture and tint, a mask its targets
// and a scroll bar its target, while a field needs nothing.
TEST(UiRecords, ImageFieldMaskAndScrollBar) {
  auto image = ron::from_str<ImageSpec>(R"(ImageSpec(texture: "a.png", tint: (1, 1, 1, 1)))");
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, (ImageSpec{"a.png", {1, 1, 1, 1}}));
  // The sheet fields cols, rows and cell are written even at their defaults; tiling and fit appear
  // only once they are changed below.
  EXPECT_EQ(compact(*image), R"((texture:"a.png",tint:(1.0,1.0,1.0,1.0),cols:1,rows:1,cell:0))");
  image->tiling = {2, 1};
  image->fit = ImageFit::Cover;
  EXPECT_EQ(compact(*image),
            R"((texture:"a.png",tint:(1.0,1.0,1.0,1.0),cols:1,rows:1,cell:0,tiling:(2.0,1.0),fit:Cover))");

  auto field = ron::from_str<FieldSpec>("FieldSpec()");
  ASSERT_TRUE(field);
  EXPECT_EQ(*field, FieldSpec{});
  // The default mask character is the bullet, U+2022, not an asterisk.
  EXPECT_EQ(field->mask_char, U'\u2022');
  EXPECT_EQ(field->caret_width, 2.0f);
  EXPECT_EQ(compact(*field), "()");
  field->caret_color = {1, 0, 0, 0};  // alpha 0: not set, left out
  field->caret_width = 2.5f;
  EXPECT_EQ(compact(*field), "(caret_width:2.5)");
  // Alpha alone decides whether the caret color counts as set. Raising it from 0 to 0.2 brings
  // back the whole color, with the red that was stored all along.
  field->caret_color[3] = 0.2f;
  EXPECT_EQ(compact(*field), "(caret_color:(1.0,0.0,0.0,0.2),caret_width:2.5)");

  // Character literals: escapes written and read back, other characters as themselves.
  for (char32_t c : {U'*', U'\'', U'\\', U'\u00e9', U'\u2022'}) {
    // The loop includes the default bullet too, so the result must be equal whether or not the
    // writer leaves that value out.
    FieldSpec f;
    f.mask = true;
    f.mask_char = c;
    auto back = ron::from_str<FieldSpec>(compact(f));
    ASSERT_TRUE(back) << compact(f);
    EXPECT_EQ(*back, f) << compact(f);
  }
  // The quote and the backslash would end or change the literal if written plainly, so the exact
  // escaped text is checked here; the loop above only proves that the reader and writer agree.
  FieldSpec quote;
  quote.mask = true;
  quote.mask_char = U'\'';
  EXPECT_EQ(compact(quote), R"((mask:true,mask_char:'\''))");
  quote.mask_char = U'\\';
  EXPECT_EQ(compact(quote), R"((mask:true,mask_char:'\\'))");
  // The reader also takes a character by its code in braces.
  EXPECT_EQ(ron::from_str<FieldSpec>(R"((mask_char: '\u{2605}'))")->mask_char, U'\u2605');

  // An empty target list is accepted, but the list itself must be there: "()" is refused below.
  EXPECT_TRUE(ron::from_str<MaskSpec>("(targets: [])")->targets.empty());
  EXPECT_EQ(*ron::from_str<ScrollBar>(R"((target: "list"))"), (ScrollBar{"list", Dir::Column}));
  // The axis is written although Column is its default.
  EXPECT_EQ(compact(ScrollBar{"list", Dir::Column}), R"((target:"list",axis:Column))");
  // Without a uv the frame uses the whole texture, from 0, 0 to 1, 1.
  EXPECT_EQ(ron::from_str<vs::FrameSpec>(R"((texture: "f.png", slice: (0.1, 0.1, 0.1, 0.1)))")->uv,
            (std::array<float, 4>{0, 0, 1, 1}));

  // A mask character must be one character in single quotes, so a string, two characters and a
  // number are all refused. Column 13 in the first of these is the opening double quote.
  expect_refusals({
      {error_of<ImageSpec>, R"((texture: "a.png"))", "Unexpected missing field `tint` in `ImageSpec`"},
      {error_of<ImageSpec>, R"((texture: "a", tint: (1, 1, 1, 1), fit: stretch))",
       "in enum `ImageFit`, expected one of `Stretch`, `Contain`, `Cover`"},
      {error_of<ImageSpec>, R"((texture: "a", tint: (1, 1, 1, 1), cols: -2))", "Expected integer"},
      {error_of<ImageSpec>, R"((texture: "a", tint: (1, 1, 1, 1), tiling: (1, 1, 1)))", "Expected closing `)`"},
      {error_of<FieldSpec>, R"((mask_char: "*"))", "1:13: Expected char"},
      {error_of<FieldSpec>, R"((mask_char: 'ab'))", "Expected char"},
      {error_of<FieldSpec>, "(mask_char: 42)", "Expected char"},
      {error_of<MaskSpec>, "()", "Unexpected missing field `targets` in `MaskSpec`"},
      {error_of<ScrollBar>, "(axis: Row)", "Unexpected missing field `target` in `ScrollBar`"},
      {error_of<vs::FrameSpec>, R"((texture: "f.png"))", "Unexpected missing field `slice` in `FrameSpec`"},
  });
}

// Turns a sheet cell, or tiling and offset, into the part of the texture to show, given as left,
// top, right and bottom with 1 as the full width or height.
TEST(UiRecords, TextureWindow) {
  struct Case {
    std::uint32_t cols, rows, cell;
    Pair tiling, offset;
    std::array<float, 4> window;
  };
  // Cells count along the rows: cell 5 of a 4 by 2 sheet is column 5 % 4 = 1 in row 5 / 4 = 1, so
  // it spans 0.25 to 0.5 across and 0.5 to 1 down. Cell 9 is past the end and becomes the last
  // one, 7, instead of starting over. Zero columns or rows count as one. Tiling 3 with offset 0.5
  // gives 0.5 to 3.5, but only for a single-cell image; a 2 by 1 sheet ignores both.
  const Case cases[] = {
      {4, 2, 5, {1, 1}, {0, 0}, {0.25f, 0.5f, 0.5f, 1.0f}},
      {4, 2, 9, {1, 1}, {0, 0}, {0.75f, 0.5f, 1.0f, 1.0f}},
      {0, 0, 3, {1, 1}, {0, 0}, {0, 0, 1, 1}},
      {1, 1, 0, {1, 1}, {0, 0}, {0, 0, 1, 1}},
      {1, 1, 0, {3, 1}, {0.5f, 0}, {0.5f, 0, 3.5f, 1}},
      {2, 1, 0, {3, 1}, {0.5f, 0}, {0, 0, 0.5f, 1}},
      // 65536 x 65536 cells overflow 32 bits; the last cell is still found.
      {65536, 65536, 4294967295u, {1, 1}, {0, 0}, {65535.0f / 65536, 65535.0f / 65536, 1, 1}},
  };
  for (const auto& c : cases) {
    ImageSpec image{"t", {1, 1, 1, 1}, c.cols, c.rows, c.cell};
    image.tiling = c.tiling;
    image.offset = c.offset;
    // Exact float comparison works here because the sheet sizes are powers of two, so fractions
    // such as 65535 / 65536 have no rounding error.
    EXPECT_EQ(texture_window(image), c.window) << c.cols << "x" << c.rows << " cell " << c.cell;
  }
}

// Reading and writing keep numbers as given; limits between fields are not applied at this stage.
TEST(UiRecords, SliderScrollNavRepeat) {
  EXPECT_EQ(*ron::from_str<SliderSpec>("SliderSpec(min: 0, max: 10, value: 2.5)"),
            (SliderSpec{0, 10, 2.5f, Dir::Row, false, false}));
  // The value 12 lies above the maximum of 10 and is still written as 12, not pulled back to 10.
  EXPECT_EQ(compact(SliderSpec{0, 10, 12}), "(min:0.0,max:10.0,value:12.0,dir:Row,flip:false,interact:false)");
  EXPECT_EQ(*ron::from_str<ScrollSpec>("ScrollSpec()"), (ScrollSpec{0, 0, 48, false}));
  // A negative offset is kept too.
  EXPECT_EQ(ron::from_str<ScrollSpec>("(offset: -20)")->offset, -20.0f);
  // Offset and speed are written even at their defaults, the other scroll fields only when they
  // differ.
  EXPECT_EQ(compact(ScrollSpec{}), "(offset:0.0,speed:48.0)");
  EXPECT_EQ(*ron::from_str<Nav>("Nav()"), Nav{});
  // An empty string means no neighbor in that direction and is left out, so an empty Nav is
  // written as "()".
  EXPECT_EQ(compact(Nav{"play", "", "", ""}), R"((up:"play"))");
  EXPECT_EQ(compact(Nav{}), "()");
  EXPECT_EQ(*ron::from_str<RepeatSpec>(R"((template: "row"))"), (RepeatSpec{"row", 0}));
  // The count is an unsigned 32-bit number, and this is its largest value, in hex with a digit
  // separator.
  EXPECT_EQ(ron::from_str<RepeatSpec>(R"((template: "row", count: 0xFFFF_FFFF))")->count, 4294967295u);
  EXPECT_EQ(compact(RepeatSpec{"row", 0}), R"((template:"row"))");

  // The two bad counts fail differently: a minus sign is no integer at all for an unsigned field,
  // while 4294967296 is a number that is one too large.
  expect_refusals({
      {error_of<SliderSpec>, "SliderSpec(min: 0, max: 10)", "Unexpected missing field `value` in `SliderSpec`"},
      {error_of<SliderSpec>, "(max: 1, value: 0)", "Unexpected missing field `min` in `SliderSpec`"},
      {error_of<SliderSpec>, "(min: 0, max: 1, value: 0, dir: Diagonal)", "in enum `Dir`, expected either `Row` or `Column`"},
      {error_of<Nav>, R"((left: "a", left: "b"))", "Unexpected duplicate field `left` in `Nav`"},
      {error_of<RepeatSpec>, "(count: 3)", "Unexpected missing field `template` in `RepeatSpec`"},
      {error_of<RepeatSpec>, R"((template: "r", count: -1))", "Expected integer"},
      {error_of<RepeatSpec>, R"((template: "r", count: 4294967296))", "Integer is out of bounds"},
  });
}

// design_height and z must both be in the text, although z has a default of 0 in the struct, as
// the comparison with want shows.
TEST(UiRecords, Layer) {
  auto layer = ron::from_str<UiLayer>("UiLayer(design_height: 1080, z: 0)");
  ASSERT_TRUE(layer);
  UiLayer want;
  want.design_height = 1080;
  EXPECT_EQ(*layer, want);
  EXPECT_EQ(*ron::from_str<UiLayer>("(design_height: 720, z: 1, future_key: 3)"), (UiLayer{720, 1280, UiScaleMode::MatchHeight, 0.5f, 1}));
  // NaN is not equal to itself, so comparing whole records would fail even after a correct round
  // trip. Only the one field is checked, with isnan.
  auto nan = ron::from_str<UiLayer>(compact(UiLayer{.design_height = 1, .text_snap = std::numeric_limits<float>::quiet_NaN()}));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->text_snap));

  // Column 6 in the first case is the closing parenthesis, where the missing field is noticed. z
  // is signed, so its limit is 2147483647 and one more is out of bounds.
  expect_refusals({
      {error_of<UiLayer>, "(z: 0)", "1:6: Unexpected missing field `design_height` in `UiLayer`"},
      {error_of<UiLayer>, "(design_height: 720)", "Unexpected missing field `z` in `UiLayer`"},
      {error_of<UiLayer>, "(design_height: 720, z: 1, z: 2)", "Unexpected duplicate field `z` in `UiLayer`"},
      {error_of<UiLayer>, "(design_height: 720, z: 1, scale_mode: Stretch)",
       "Unexpected variant named `Stretch` in enum `UiScaleMode`, expected one of `MatchHeight`, `MatchWidth`, "
       "`Blend`, `Expand`, `Shrink`, `ConstantPixels`"},
      {error_of<UiLayer>, "(design_height: 720, z: 1, space: Overlay)", "in enum `UiSpace`"},
      {error_of<UiLayer>, "(design_height: 720, z: 2147483648)", "Integer is out of bounds"},
  });
}

}  // namespace
