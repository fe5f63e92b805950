// The game-UI records as a peer receives them: the compact written form of
// shapes, texts and element fields (what is left out, how four equal numbers
// fold into one), and a table of reading refusals with their positions, as
// the RON harness prints them.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/ui_image.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_shape.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vexmora_scene/ui_text.hpp"
#include "vx_ron/key_table.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace ui_written_form_test {

namespace ron = vx_ron;
namespace vs = vexmora_scene;
namespace vu = vexmora_ui;

using Four = std::array<float, 4>;
// NaN compares unequal even to itself, so a record that holds it cannot be checked by comparing
// whole records. The tests below look at such a member with `std::isnan` instead.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The compact layout puts no spaces or line breaks between tokens, so the tests can compare its
// output byte for byte.
template <class T>
std::string compact_of(const T& v) {
  return ron::to_string(v, ron::WriterConfig{.pretty = false});
}

// The smallest shape: every optional part absent, blend Normal.
vs::ShapeSpec plain_shape() {
  vs::ShapeSpec s;
  // `0.1f` is expected in the text as `0.1`, the short form of the float, not as its widened
  // double value 0.10000000149.
  s.fill = {0.1f, 0.1f, 0.1f, 1.0f};
  return s;
}

// One record shows both forms of a four-sided value: the radius (8, 8, 0, 0) stays a group, while
// the border of four ones folds to `1.0`. `place`, `size`, `visible` and `opacity` are not set
// here and still appear, whereas the absent glow, grain and frame leave no trace.
TEST(UiWrittenForm, ShapeExampleAsAnElementField) {
  vu::ElementSpec e;
  vs::ShapeSpec& s = e.shape.emplace();
  s.fill = {0.1f, 0.12f, 0.16f, 1.0f};
  // The values go in by position: kind, target colour, angle, mid, radius. Swapping the last two
  // would still compile and would show up only in the written text.
  s.gradient = vs::Gradient{vs::GradientKind::Linear, {0.2f, 0.24f, 0.3f, 1.0f}, 90.0f, 0.5f, 1.0f};
  s.radius.values = {8, 8, 0, 0};
  s.border.values = {1, 1, 1, 1};
  s.border_color = {1, 1, 1, 0.25f};
  s.shadow = vs::ShadowSpec{{0, 0, 0, 0.5f}, {0, 2}, 6, 0, false};
  s.blend = vs::Blend::Additive;
  EXPECT_EQ(compact_of(e),
            "(place:Free(pos:(0.0,0.0)),size:(Fit,Fit),"
            "shape:Some((fill:(0.1,0.12,0.16,1.0),gradient:Some((kind:Linear,to:(0.2,0.24,0.3,1.0),angle:90.0,"
            "mid:0.5,radius:1.0)),radius:(8.0,8.0,0.0,0.0),border:1.0,border_color:(1.0,1.0,1.0,0.25),"
            "shadow:Some((color:(0.0,0.0,0.0,0.5),offset:(0.0,2.0),blur:6.0,spread:0.0,inset:false)),"
            "blend:Additive)),visible:true,opacity:1.0)");
  // The round trip must give an equal record, so neither the folded border nor the left-out parts
  // may lose anything. This whole-record comparison works because no member is NaN.
  auto back = ron::from_str<vu::ElementSpec>(compact_of(e));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);
}

// An absent optional part writes nothing, but a present one is written as `Some(...)` with its
// fields, even where they equal the defaults. Leaving out a default part would turn "present" into
// "absent" for the reader. `radius`, `border` and `border_color` are not optional, so they appear
// here even at zero.
TEST(UiWrittenForm, ShapeWritesOnlyThePartsItHas) {
  struct Case {
    const char* rule;
    vs::ShapeSpec shape;
    const char* written;
  };
  std::vector<Case> cases;
  cases.push_back({"absent parts and Normal blend write nothing", plain_shape(),
                   "(fill:(0.1,0.1,0.1,1.0),radius:0.0,border:0.0,border_color:(0.0,0.0,0.0,0.0))"});
  // `s` is reused for the cases that follow. Each case holds its own copy, so later changes do not
  // reach it, and `s` goes back to the plain shape first so that parts do not pile up from one
  // case to the next.
  vs::ShapeSpec s = plain_shape();
  s.glow = vs::GlowSpec{{1, 1, 1, 1}, 4, 0};
  cases.push_back({"a glow is written whole, spread 0 included", s,
                   "(fill:(0.1,0.1,0.1,1.0),radius:0.0,border:0.0,border_color:(0.0,0.0,0.0,0.0),"
                   "glow:Some((color:(1.0,1.0,1.0,1.0),radius:4.0,spread:0.0)))"});
  s = plain_shape();
  // A default frame covers the texture rectangle (0, 0, 1, 1) and has zero insets. It is set
  // before the grain but written after it: the output follows the record's field order, not the
  // order of assignment.
  s.frame = vs::FrameSpec{};
  s.grain = vs::GrainSpec{0, 0};
  cases.push_back({"a frame of the whole texture and an empty name is written whole", s,
                   "(fill:(0.1,0.1,0.1,1.0),radius:0.0,border:0.0,border_color:(0.0,0.0,0.0,0.0),"
                   "grain:Some((amount:0.0,scale:0.0)),"
                   "frame:Some((texture:\"\",uv:(0.0,0.0,1.0,1.0),slice:(0.0,0.0,0.0,0.0))))"});
  s = plain_shape();
  // The blend is written bare, as `blend:Screen`, without the `Some` that wraps the optional
  // parts, because it is a plain value that is left out at Normal.
  s.blend = vs::Blend::Screen;
  cases.push_back({"a blend other than Normal is written", s,
                   "(fill:(0.1,0.1,0.1,1.0),radius:0.0,border:0.0,border_color:(0.0,0.0,0.0,0.0),blend:Screen)"});
  s = plain_shape();
  s.shadow = vs::ShadowSpec{};
  // A default gradient is not all zeros: its mid is 0.5 and its radius 1.0. Changing those
  // defaults changes this text.
  s.gradient = vs::Gradient{};
  cases.push_back({"a gradient and a shadow at their defaults are written whole, in field order", s,
                   "(fill:(0.1,0.1,0.1,1.0),gradient:Some((kind:Linear,to:(0.0,0.0,0.0,0.0),angle:0.0,mid:0.5,"
                   "radius:1.0)),radius:0.0,border:0.0,border_color:(0.0,0.0,0.0,0.0),shadow:Some((color:(0.0,0.0,"
                   "0.0,0.0),offset:(0.0,0.0),blur:0.0,spread:0.0,inset:false)))"});
  for (const auto& c : cases) {
    EXPECT_EQ(compact_of(c.shape), c.written) << c.rule;
    // Reading starts from the expected text and not from the writer's output, so a mistake shared
    // by writer and reader cannot cancel itself out.
    auto back = ron::from_str<vs::ShapeSpec>(c.written);
    ASSERT_TRUE(back) << c.rule << ": " << back.error().to_string();
    EXPECT_EQ(*back, c.shape) << c.rule;
  }
  // The pretty layout leaves out the same fields.
  const std::string pretty = ron::to_string(plain_shape());
  // Only the field names are searched for, so a change of indentation or line breaks in the pretty
  // layout does not break these checks.
  EXPECT_EQ(pretty.find("gradient"), std::string::npos) << pretty;
  EXPECT_EQ(pretty.find("blend"), std::string::npos) << pretty;
}

// Four radii or border widths fold into one number exactly when the other
// three equal the first as numbers.
TEST(UiWrittenForm, OneOrFourFoldsEqualNumbers) {
  struct Case {
    const char* rule;
    Four values;
    const char* written;
  };
  // Folding compares numbers, not bits. (0.0, -0.0, 0.0, 0.0) folds to `0.0`, which loses one
  // minus sign, while four NaNs keep the group because NaN == NaN is false. A comparison of bits
  // would get both of these the other way round.
  const Case cases[] = {
      {"four equal values fold", {4, 4, 4, 4}, "4.0"},
      {"one differing value keeps the four", {4, 4, 4, 0}, "(4.0,4.0,4.0,0.0)"},
      {"-0.0 among zeros equals 0.0", {0.0f, -0.0f, 0.0f, 0.0f}, "0.0"},
      {"the first value's sign is the one written", {-0.0f, 0.0f, 0.0f, 0.0f}, "-0.0"},
      {"a NaN on a later corner keeps the four", {1, 1, 1, kNaN}, "(1.0,1.0,1.0,NaN)"},
      {"a NaN first keeps the four", {kNaN, 1, 1, 1}, "(NaN,1.0,1.0,1.0)"},
      {"four NaNs keep the four", {kNaN, kNaN, kNaN, kNaN}, "(NaN,NaN,NaN,NaN)"},
  };
  for (const auto& c : cases) {
    vs::ShapeSpec s = plain_shape();
    // The same four values go into the radius and the border, so one table checks both fields.
    s.radius.values = c.values;
    s.border.values = c.values;
    const std::string text = compact_of(s);
    // The closing comma marks the end of the border value; without it a wanted `4.0` would also
    // match the start of `4.05`. A comma does follow, because `border_color` is written next even
    // at zero.
    const std::string want = std::string("radius:") + c.written + ",border:" + c.written + ",";
    EXPECT_NE(text.find(want), std::string::npos) << c.rule << ": " << text;

    // Read back: a folded value gives the first value, sign included, on all
    // four sides; the four-number form gives each as written.
    auto back = ron::from_str<vs::ShapeSpec>(text);
    ASSERT_TRUE(back) << c.rule << ": " << back.error().to_string();
    // The first character tells the two forms apart: a group opens with `(`, a folded value starts
    // with a digit or a minus sign.
    const bool folded = c.written[0] != '(';
    for (std::size_t i = 0; i < 4; ++i) {
      // For (0.0, -0.0, 0.0, 0.0) the text is `0.0`, so side 1 is expected as +0.0 although -0.0
      // went in. For (-0.0, 0.0, 0.0, 0.0) the text is `-0.0`, and all four sides come back
      // negative.
      const float expected = folded ? c.values[0] : c.values[i];
      for (float got : {back->radius.values[i], back->border.values[i]}) {
        // `EXPECT_EQ` fails on NaN even against NaN, so this first checks that both sides are NaN
        // or neither is, and the value is compared only where a number is expected.
        EXPECT_EQ(std::isnan(got), std::isnan(expected)) << c.rule << " side " << i;
        if (!std::isnan(expected)) {
          EXPECT_EQ(got, expected) << c.rule << " side " << i;
          // 0.0 and -0.0 pass the comparison above as equal, so the sign needs its own check.
          EXPECT_EQ(std::signbit(got), std::signbit(expected)) << c.rule << " side " << i;
        }
      }
    }
  }
}

TEST(UiWrittenForm, TextExampleAndLeftOutFields) {
  vu::ElementSpec e;
  vu::TextSpec& t = e.text.emplace();
  t.text = "Score";
  t.size = 24;
  t.color = {1, 1, 1, 1};
  t.stroke = vs::TextStroke{{0, 0, 0, 1}, 2};
  t.wrap = true;
  t.max_lines = 2;
  // The span lengths 3 and 2 add up to the five letters of `Score`. A span without a colour writes
  // its length alone, as `(len:3)`.
  t.spans = {{3, std::nullopt}, {2, vu::Color{1.0f, 0.85f, 0.35f, 1.0f}}};
  const std::string written = compact_of(e);
  // The search covers the text record from its opening to its closing parenthesis, so it also
  // proves that tracking, line height and glyph offsets are left out between the listed fields.
  EXPECT_NE(written.find("text:Some((text:\"Score\",size:24.0,color:(1.0,1.0,1.0,1.0),align:Start,valign:Center,"
                         "fit:false,stroke:Some((color:(0.0,0.0,0.0,1.0),width:2.0)),wrap:true,max_lines:2,"
                         "spans:[(len:3),(len:2,color:Some((1.0,0.85,0.35,1.0)))]))"),
            std::string::npos)
      << written;

  vu::TextSpec plain;
  plain.text = "Hi";
  plain.size = 24;
  plain.color = {1, 1, 1, 1};
  plain.align = vu::Align::Center;
  // `valign` and `fit` are not set on this text and are written all the same, while the stroke,
  // wrapping, line limit and spans are left out.
  const std::string six = "(text:\"Hi\",size:24.0,color:(1.0,1.0,1.0,1.0),align:Center,valign:Center,fit:false)";
  EXPECT_EQ(compact_of(plain), six);
  vu::TextSpec zero = plain;
  // A field is left out when it equals 0.0 as a number, so a negative zero is dropped and its sign
  // does not reach the reader.
  zero.tracking = -0.0f;
  zero.line_height = -0.0f;
  EXPECT_EQ(compact_of(zero), six) << "-0.0 equals the left-out 0.0";

  vu::TextSpec odd = plain;
  // NaN is not equal to the left-out 0.0, so it is written. The span of length 0 still makes the
  // list non-empty, so the list is written too.
  odd.tracking = kNaN;
  odd.spans = {{0, std::nullopt}};
  odd.glyph_offsets = {{0.0f, -3.0f}};
  EXPECT_EQ(compact_of(odd),
            "(text:\"Hi\",size:24.0,color:(1.0,1.0,1.0,1.0),align:Center,valign:Center,fit:false,tracking:NaN,"
            "spans:[(len:0)],glyph_offsets:[(0.0,-3.0)])");
  auto back = ron::from_str<vu::TextSpec>(compact_of(odd));
  ASSERT_TRUE(back) << back.error().to_string();
  // The members are checked one at a time, because the NaN in `tracking` would make a comparison
  // of the whole records fail.
  EXPECT_TRUE(std::isnan(back->tracking));
  EXPECT_EQ(back->spans, odd.spans);
}

TEST(UiWrittenForm, ElementNavigationAndFieldRecords) {
  vu::ElementSpec e;
  // A navigation record with nothing set still counts as present: it is written as `Some(())` and
  // must read back as a default record, not as an absent one.
  e.nav = vu::Nav{};
  vu::FieldSpec& f = e.field.emplace();
  f.mask = true;
  f.mask_char = U'*';
  // Red is 1 here, yet the colour is left out because alpha alone decides. It reads back as (0, 0,
  // 0, 0), so the whole element no longer equals `e` and the checks below go field by field.
  f.caret_color = {1, 0, 0, 0};  // alpha 0: not set
  EXPECT_EQ(compact_of(e),
            "(place:Free(pos:(0.0,0.0)),size:(Fit,Fit),visible:true,opacity:1.0,nav:Some(()),"
            "field:Some((mask:true,mask_char:'*')))");
  auto back = ron::from_str<vu::ElementSpec>(compact_of(e));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->nav, vu::Nav{});
  ASSERT_TRUE(back->field);
  EXPECT_EQ(back->field->caret_color, (vu::Color{0, 0, 0, 0})) << "a colour without alpha reads back unset";
  EXPECT_EQ(back->field->mask_char, U'*');
}

// Turns the outcome of a read into one string: `read` on success, otherwise the error with its
// position. A text that is accepted by mistake then fails its row, since `read` neither equals nor
// contains an expected message.
template <class T>
std::string refusal_of(std::string_view text) {
  auto r = ron::from_str<T>(text);
  return r ? std::string("read") : r.error().to_string();
}

// Reading refusals as the harness prints them ("line:column: message"): a bad
// token at its first byte, a missing field at the closing `)`.
TEST(UiWrittenForm, ReadingRefusals) {
  // `refusal_of<T>` has the same signature for every `T`, so a plain function pointer carries the
  // type to read and one table can cover many records.
  struct Row {
    const char* rule;
    std::string (*read)(std::string_view);
    const char* text;
    const char* message;
  };
  // Columns count from 1. In `(place: Free)` the name `Free` fills columns 9 to 12, so the missing
  // `(` is reported at 13, where the `)` stands. When several required fields are absent, one is
  // named: `()` as a layer reports `design_height`. The line count 4294967296 is 2^32, one more
  // than 32 bits can hold.
  const Row rows[] = {
      {"a placement variant holds a record", refusal_of<vu::ElementSpec>, "(place: Free)",
       "1:13: Expected opening `(`"},
      {"every field of a placement is required", refusal_of<vu::ElementSpec>,
       "(place: Stretch(min: (0, 0), max: (1, 1)))", "1:41: Unexpected missing field `margin` in `Stretch`"},
      {"a size is exactly two values: a third stops at its first byte", refusal_of<vu::ElementSpec>,
       "(size: (Fit, Fit, Fit))", "1:19: Expected closing `)`"},
      {"a size is exactly two values: one is too few", refusal_of<vu::ElementSpec>, "(size: (Fit))",
       "1:12: Expected a tuple of size 2 but found one element instead"},
      {"a scale mode has no payload", refusal_of<vu::UiLayer>, "(design_height: 720, z: 0, scale_mode: Blend(0.5))",
       "1:45: Expected comma"},
      {"a layer without both required fields names the first", refusal_of<vu::UiLayer>, "()",
       "1:2: Unexpected missing field `design_height` in `UiLayer`"},
      {"Stretch aligns but does not justify", refusal_of<vu::StackCfg>,
       "(dir: Column, gap: 0, pad: 0, align: Stretch, justify: Stretch)",
       "1:56: Unexpected variant named `Stretch` in enum `Justify`, expected one of `Start`, `Center`, `End`, "
       "`SpaceBetween` instead"},
      {"a text missing its size and its alignment names the size", refusal_of<vu::TextSpec>,
       "(text: \"Hi\", color: (1,1,1,1))", "1:30: Unexpected missing field `size` in `TextSpec`"},
      {"field names are case-sensitive: `Size` is skipped", refusal_of<vu::TextSpec>,
       "(text: \"Hi\", Size: 24, color: (1, 1, 1, 1), align: Center)",
       "1:58: Unexpected missing field `size` in `TextSpec`"},
      {"a glyph offset is a pair", refusal_of<vu::TextSpec>,
       "(text: \"a\", size: 1, color: (1, 1, 1, 1), align: End, glyph_offsets: [(1.0)])",
       "1:75: Expected an array of length 2 but found one element instead"},
      {"a text shadow's colour has four channels", refusal_of<vs::TextShadow>,
       "(color: (0, 0, 0), offset: (1, 2))", "1:17: Expected an array of length 4 but found 3 elements instead"},
      {"an image's tint has four channels", refusal_of<vu::ImageSpec>, "(texture: \"a\", tint: (1.0, 1.0, 1.0))",
       "1:36: Expected an array of length 4 but found 3 elements instead"},
      {"a frame needs its insets", refusal_of<vs::FrameSpec>, "(texture: \"a\")",
       "1:14: Unexpected missing field `slice` in `FrameSpec`"},
      {"a gradient kind is one of three", refusal_of<vs::Gradient>, "Gradient(kind: Conic, to: (0, 0, 0, 1))",
       "1:16: Unexpected variant named `Conic` in enum `GradientKind`, expected one of `Linear`, `Radial`, "
       "`Angular` instead"},
      {"a shape needs its border colour even without a border", refusal_of<vs::ShapeSpec>,
       "(fill: (1, 1, 1, 1), border: 0)", "1:31: Unexpected missing field `border_color` in `ShapeSpec`"},
      {"a one-element group is not one of the radius forms", refusal_of<vs::ShapeSpec>,
       "(fill: (1, 1, 1, 1), border_color: (0, 0, 0, 1), radius: (8.0))",
       "data did not match any variant of untagged enum OneOrFour"},
      {"a mask's field is `targets`, not `target`", refusal_of<vu::MaskSpec>, "(target: \"a\")",
       "1:13: Unexpected missing field `targets` in `MaskSpec`"},
      {"a size variant is matched with regard to case", refusal_of<vu::ElementSpec>, "(size: (fixed(10), Fit))",
       "Unexpected variant named `fixed` in enum `Size`"},
      {"a fixed size carries its number in parentheses", refusal_of<vu::ElementSpec>, "(size: (Fixed, Fit))",
       "Expected opening `(`"},
      {"an optional record given twice, even as None", refusal_of<vu::ElementSpec>, "(text: None, text: None)",
       "Unexpected duplicate field `text` in `ElementSpec`"},
      {"shader parameter names are quoted", refusal_of<vu::ElementSpec>, "(shader_params: {glow: (1, 1, 1, 1)})",
       "Expected string"},
      {"SpaceBetween justifies but does not align", refusal_of<vu::StackCfg>,
       "(dir: Row, gap: 0, pad: 0, align: SpaceBetween, justify: Start)",
       "Unexpected variant named `SpaceBetween` in enum `Align`"},
      {"a mask's targets are a list", refusal_of<vu::MaskSpec>, "(targets: \"a\")", "Expected opening `[`"},
      {"a line count is 32 bits", refusal_of<vu::TextSpec>,
       "(text: \"a\", size: 1, color: (1, 1, 1, 1), align: End, max_lines: 4294967296)", "Integer is out of bounds"},
      {"an image's tiling is a pair", refusal_of<vu::ImageSpec>, "(texture: \"a\", tint: (1, 1, 1, 1), tiling: (2))",
       "Expected an array of length 2 but found one element instead"},
      {"a frame without texture and insets names the texture", refusal_of<vs::FrameSpec>, "(uv: (0, 0, 1, 1))",
       "Unexpected missing field `texture` in `FrameSpec`"},
      {"a shape without any field names the fill", refusal_of<vs::ShapeSpec>, "()",
       "1:2: Unexpected missing field `fill` in `ShapeSpec`"},
      {"a shadow needs its spread", refusal_of<vs::ShadowSpec>, "ShadowSpec(color: (0, 0, 0, 1), offset: (0, 4), blur: 8)",
       "Unexpected missing field `spread` in `ShadowSpec`"},
      {"a shadow's inset given twice", refusal_of<vs::ShadowSpec>,
       "(color: (0, 0, 0, 1), offset: (0, 4), blur: 8, spread: 0, inset: true, inset: false)",
       "Unexpected duplicate field `inset` in `ShadowSpec`"},
      {"a text shadow's offset is a pair", refusal_of<vs::TextShadow>, "(color: (0, 0, 0, 1), offset: (1, 2, 3))",
       "Expected closing `)`"},
      {"a gradient kind is matched with regard to case", refusal_of<vs::Gradient>,
       "Gradient(kind: radial, to: (0, 0, 0, 1))", "Unexpected variant named `radial` in enum `GradientKind`"},
  };
  for (const auto& row : rows) {
    const std::string got = row.read(row.text);
    // A message that opens with a digit includes its position and must match in full; the others
    // need only occur somewhere in the error. The cast is needed because `std::isdigit` has
    // undefined behaviour for a negative `char`.
    if (std::isdigit(static_cast<unsigned char>(row.message[0])))
      EXPECT_EQ(got, row.message) << row.rule << ": " << row.text;
    else
      EXPECT_NE(got.find(row.message), std::string::npos) << row.rule << ": " << row.text << " -> " << got;
  }
}

TEST(UiWrittenForm, SkippedFieldsAndKeyNumbers) {
  // A field of another name is skipped, so `target` beside `targets` is lost.
  auto mask = ron::from_str<vu::MaskSpec>(R"((target: "a", targets: ["b"]))");
  ASSERT_TRUE(mask) << mask.error().to_string();
  // The unknown `target` is dropped together with its value and is not merged into the list. On
  // its own it leads to a refusal, as in the table above, because `targets` is required.
  EXPECT_EQ(mask->targets, std::vector<std::string>{"b"});

  // Forms that read: a trailing comma in a sized variant, an integer in
  // another base, a field of another name inside a placement.
  auto fixed = ron::from_str<vu::ElementSpec>("(place: Free(pos: (1, 2), note: 3), size: (Fixed(10,), Fit))");
  ASSERT_TRUE(fixed) << fixed.error().to_string();
  // The trailing comma in `(10,)` adds no second value, and the two sizes keep their written
  // order.
  EXPECT_EQ(fixed->size, std::pair(vs::Size::fixed(10), vs::Size::fit()));
  EXPECT_EQ(fixed->place, vu::Place(vu::PlaceFree{{1, 2}}));
  auto hex = ron::from_str<vu::TextSpec>("(text: \"a\", size: 1, color: (1, 1, 1, 1), align: End, max_lines: 0x10)");
  ASSERT_TRUE(hex) << hex.error().to_string();
  EXPECT_EQ(hex->max_lines, 16u);

  // Key numbers: a listed key finds its field index; a key in another case is
  // unknown (the table's size).
  namespace k = vs::keys;
  struct KeyRow {
    ron::KeyTable table;
    const char* key;
    int index;
  };
  // `tooltip` and `tooltip_box` give different numbers, so a key is matched whole and not by its
  // beginning. In the text table `case` must be a listed key: if both it and `text_case` were
  // unknown, both would give the table's size, and 14 and 17 differ.
  const KeyRow keys[] = {
      {k::kElementSpec, "tooltip", 33},   {k::kElementSpec, "tooltip_box", 35}, {k::kElementSpec, "place", 0},
      {k::kUiLayer, "Z", 14},             {k::kTextSpec, "case", 14},           {k::kTextSpec, "text_case", 17},
      {k::kElementShapeSpec, "blend", 9},
  };
  for (const auto& row : keys) {
    // The key is read bare, without quotes, just as a field name stands in a record.
    ron::Reader r(row.key);
    auto index = ron::field_ident(r, row.table);
    // An unknown key is no error at this level, so `Z` has a value too. A caller recognises it by
    // an index equal to the table's size.
    ASSERT_TRUE(index.has_value()) << row.key;
    EXPECT_EQ(*index, row.index) << row.key;
  }
}

}  // namespace ui_written_form_test
