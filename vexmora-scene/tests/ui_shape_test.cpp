/*
 * Reads shape records from text, checks the fields, defaults and error messages that come out, and
 * writes one back to text. Most tests add fields to kMinimal, which holds just the two required
 * ones, and put parentheses around the result. Text meant to be read goes through shape_read and
 * text meant to be refused through shape_error_of; each records a test failure when the outcome is
 * the opposite one. Much of the checking is about radius and border, which take either one number
 * for all four values or a group of four.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vexmora_scene/ui_shape.hpp"

using namespace vexmora_scene;
namespace ron = vx_ron;

namespace {

using Rgba = std::array<float, 4>;

// Has no parentheses and no comma at the end, so a test can put a name in front or add ", field:
// value" behind it.
const std::string kMinimal = "fill: (1, 0.5, 0, 1), border_color: (0, 0, 0, 1)";

// A failed read is recorded with its text and error, then a default shape is returned. The calling
// test therefore goes on, and its later checks may fail as well.
ShapeSpec shape_read(const std::string& text) {
  auto r = ron::from_str<ShapeSpec>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : ShapeSpec{};
}

// Returns the bare message without line and column, so callers can compare it whole. If the text
// is read after all, the empty string makes that comparison fail too.
std::string shape_error_of(const std::string& text) {
  auto r = ron::from_str<ShapeSpec>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message;
}

}  // namespace

// The two spellings must give the same shape: the name is optional, a space may follow it, and a
// comma may end the field list.
TEST(UiShape, MinimalShapeTakesDefaults) {
  for (const std::string& text : {"(" + kMinimal + ")", "ShapeSpec (" + kMinimal + ",)"}) {
    ShapeSpec s = shape_read(text);
    EXPECT_EQ(s.fill, (Rgba{1, 0.5f, 0, 1}));
    EXPECT_EQ(s.border_color, (Rgba{0, 0, 0, 1}));
    EXPECT_EQ(s.radius.values, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(s.border.values, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(s.gradient || s.shadow || s.glow || s.grain || s.frame);
    EXPECT_EQ(s.blend, Blend::Normal);
  }
}

// Inside Some the record's name may be given or left out, and spaces around the inner record do
// not matter. The unknown tooltip is skipped with its whole nested value, whatever mix of list,
// tuple and map it holds.
TEST(UiShape, FullShape) {
  ShapeSpec s = shape_read(R"(ShapeSpec(
    fill: (0.1, 0.2, 0.3, 1.0),
    gradient: Some(Gradient(kind: Radial, to: (1, 1, 1, 0))),
    radius: (8, 8, 0, 0),
    border: 2,
    border_color: (1, 1, 1, 1),
    shadow: Some(ShadowSpec(color: (0, 0, 0, 0.5), offset: (2, 3), blur: 4, spread: 1)),
    glow: Some((color: (1, 0.8, 0, 1), radius: 6)),
    grain: Some ( (amount: 0.1, scale: 2,) ),
    frame: Some((texture: "ui/frame.png", slice: (0.25, 0.25, 0.25, 0.25))),
    blend: Screen,
    tooltip: [1, (2, "x"), { "k": Some(3) }],
  ))");
  ASSERT_TRUE(s.gradient);
  EXPECT_EQ(*s.gradient, (Gradient{GradientKind::Radial, {1, 1, 1, 0}, 0.0f, 0.5f, 1.0f}));
  EXPECT_EQ(s.radius.values, (std::array<float, 4>{8, 8, 0, 0}));
  // The single number 2 fills all four border values.
  EXPECT_EQ(s.border.values, (std::array<float, 4>{2, 2, 2, 2}));
  // Fields missing from the text take defaults: the shadow is not inset, the glow has spread 0 and
  // the frame's uv covers the whole texture.
  EXPECT_EQ(*s.shadow, (ShadowSpec{{0, 0, 0, 0.5f}, {2, 3}, 4, 1, false}));
  EXPECT_EQ(*s.glow, (GlowSpec{{1, 0.8f, 0, 1}, 6, 0}));
  EXPECT_EQ(*s.grain, (GrainSpec{0.1f, 2}));
  EXPECT_EQ(*s.frame, (FrameSpec{"ui/frame.png", {0, 0, 1, 1}, {0.25f, 0.25f, 0.25f, 0.25f}}));
  EXPECT_EQ(s.blend, Blend::Screen);
}

// Numbers may be hex, signed, split by underscores, written with an exponent or without a leading
// zero: -0x10 gives -16 four times, and 1_000 gives 1000.
TEST(UiShape, OneOrFourForms) {
  struct Case {
    const char* value;
    std::array<float, 4> expected;
  };
  const Case cases[] = {
      {"6", {6, 6, 6, 6}},         {"6.5", {6.5f, 6.5f, 6.5f, 6.5f}}, {"(8, 8, 0, 0)", {8, 8, 0, 0}},
      {"[8, 8, 0, 0]", {8, 8, 0, 0}}, {"(1, 2, 3, 4,)", {1, 2, 3, 4}}, {"-0x10", {-16, -16, -16, -16}},
      {"1_000", {1000, 1000, 1000, 1000}}, {"[1e1, .5, +2, -3]", {10, 0.5f, 2, -3}},
      // one plain decimal, and the forms next to it that are read the long way
      {"-0.25", {-0.25f, -0.25f, -0.25f, -0.25f}}, {"2.5e1", {25, 25, 25, 25}},
      {"1.5 /* all */", {1.5f, 1.5f, 1.5f, 1.5f}}, {"0.1", {0.1f, 0.1f, 0.1f, 0.1f}},
  };
  for (const auto& c : cases) {
    // The same text goes through both fields, since radius and border must accept the same forms.
    EXPECT_EQ(shape_read("(" + kMinimal + ", radius: " + c.value + ")").radius.values, c.expected) << c.value;
    EXPECT_EQ(shape_read("(" + kMinimal + ", border: " + c.value + ")").border.values, c.expected) << c.value;
  }
  // Negative and infinite values are kept as they are. NaN never equals itself, so this group
  // cannot go in the table above and is checked value by value.
  auto odd = shape_read("(" + kMinimal + ", radius: (-4, inf, NaN, 0))").radius.values;
  EXPECT_EQ(odd[0], -4.0f);
  EXPECT_EQ(odd[1], std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(odd[2]));
}

// Four plain decimals in parentheses are read in one go, a list of them
// element by element: both give the same floats, rounding included.
TEST(UiShape, OneOrFourTupleAndListReadAlike) {
  // The numbers are picked to need rounding: 16777217 is 2^24 + 1, which a float cannot hold, and
  // 9007199254740993 is 2^53 + 1, which a double cannot hold either. Two ways of reading that
  // round at different steps could disagree on such values.
  for (const char* values : {"0.1, 0.2, 0.3, 0.7", "16777217, 1.0000001, -2.5, -0", "0.333333343, 1e-3, 7, 0.1",
                             "9007199254740993, 123456.789, 2.0000000000000004, 0.30000001192092896"}) {
    const std::string list = std::string("[") + values + "]", tuple = std::string("(") + values + ")";
    const auto a = shape_read("(" + kMinimal + ", border: " + list + ")").border.values;
    const auto b = shape_read("(" + kMinimal + ", border: " + tuple + ")").border.values;
    // Compares the bits, since == would take -0 and 0 as equal and hide a lost sign.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i])) << values;
  }
}

// A single number in parentheses is not the single-number form, so (8) is refused like any other
// group without exactly four numbers.
TEST(UiShape, OneOrFourRefusals) {
  for (const char* value : {"(8)", "(1, 2, 3)", "(1, 2, 3, 4, 5)", "[1, 2, 3]", "\"6\"", "Some(6)", "(1, \"2\", 3, 4)",
                            "(a: 1)", "true", "((1), 2, 3, 4)"}) {
    EXPECT_EQ(shape_error_of("(" + kMinimal + ", radius: " + value + ")"),
              "data did not match any variant of untagged enum OneOrFour")
        << value;
    EXPECT_EQ(shape_error_of("(" + kMinimal + ", border: " + value + ")"),
              "data did not match any variant of untagged enum OneOrFour")
        << value;
  }
  // A malformed value fails with the reader's own error first.
  EXPECT_EQ(shape_error_of("(" + kMinimal + ", radius: (1, 2 3, 4))"), "Expected comma");
}

// A name before the group is dropped; the words of the value forms are not
// names, and a name alone or before fields is no group of four.
TEST(UiShape, OneOrFourNamedGroupReadsAsTheGroup) {
  for (const char* value : {"Radii(2, 4, 6, 8)", "Radii (2, 4, 6, 8,)", "r#Radii(2, 4, 6, 8)"})
    EXPECT_EQ(shape_read("(" + kMinimal + ", radius: " + value + ")").radius.values,
              (std::array<float, 4>{2, 4, 6, 8}))
        << value;
  // For Radii(2, 4, 6) the name is still dropped, and the group then fails because it has three
  // numbers.
  for (const char* value : {"Radii", "Radii(2, 4, 6)", "Radii(a: 1)", "Some((2, 4, 6, 8))", "None"})
    EXPECT_EQ(shape_error_of("(" + kMinimal + ", border: " + value + ")"),
              "data did not match any variant of untagged enum OneOrFour")
        << value;
}

// Each case compares the whole message, so a change of wording in the reader shows up here.
TEST(UiShape, Errors) {
  struct Case {
    std::string text;
    const char* message;
  };
  // When both required fields are missing, fill is the one reported. An option needs Some around
  // its record. Unknown fields are skipped but must still be well formed: in "extra: (1, 2)" the
  // only parenthesis left closes the tuple, so the shape itself never ends, and "[1, 2)" stops at
  // the wrong bracket.
  const Case cases[] = {
      {"(border_color: (0, 0, 0, 1))", "Unexpected missing field `fill` in `ShapeSpec`"},
      {"(fill: (0, 0, 0, 1))", "Unexpected missing field `border_color` in `ShapeSpec`"},
      {"(radius: 2)", "Unexpected missing field `fill` in `ShapeSpec`"},
      {"Shape(" + kMinimal + ")", "Expected struct `ShapeSpec` but found `Shape`"},
      {"ShapeSpec " + kMinimal, "Expected opening `(` for struct `ShapeSpec`"},
      {"(fill: [1, 1, 1, 1], border_color: (0, 0, 0, 1))", "Expected opening `(`"},
      {"(fill: (1, 1, 1), border_color: (0, 0, 0, 1))", "Expected an array of length 4 but found 3 elements instead"},
      {"(fill: (1, 1, 1, 1, 1), border_color: (0, 0, 0, 1))", "Expected closing `)`"},
      {"(" + kMinimal + ", fill: (1, 1, 1, 1))", "Unexpected duplicate field `fill` in `ShapeSpec`"},
      {"(" + kMinimal + ", gradient: None, gradient: None)", "Unexpected duplicate field `gradient` in `ShapeSpec`"},
      {"(" + kMinimal + ", blend: screen)",
       "Unexpected variant named `screen` in enum `Blend`, expected one of `Normal`, `Additive`, `Multiply`, `Screen` "
       "instead"},
      {"(" + kMinimal + ", shadow: (color: (0, 0, 0, 1), offset: (1, 1), blur: 1, spread: 0))", "Expected option"},
      {"(" + kMinimal + ", extra: (1, 2)", "Unexpected end of RON"},
      {"(" + kMinimal + ", extra: [1, 2)", "Expected comma"},
      {"(" + kMinimal + ", glow: Some((color: (1, 1, 1, 1))))", "Unexpected missing field `radius` in `GlowSpec`"},
      {"(" + kMinimal + ", frame: Some((texture: \"f\")))", "Unexpected missing field `slice` in `FrameSpec`"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_error_of(c.text), c.message) << c.text;
}

// With this attribute on the first line, an option may be given without Some; a bare shadow
// without it is refused with "Expected option" in the Errors test.
TEST(UiShape, ImplicitSomeAllowsBareRecords) {
  ShapeSpec s = shape_read("#![enable(implicit_some)]\n(" + kMinimal +
                     ", shadow: (color: (0, 0, 0, 1), offset: (1, 1), blur: 1, spread: 0, inset: true))");
  ASSERT_TRUE(s.shadow);
  EXPECT_TRUE(s.shadow->inset);
}

TEST(UiShape, WriteThenRead) {
  ShapeSpec s;
  s.fill = {0.25f, 0.5f, 0.75f, 1};
  s.border_color = {1, 0, 0, 1};
  s.radius.values = {8, 8, 0, 0};
  s.border.values = {2, 2, 2, 2};
  s.gradient = Gradient{GradientKind::Angular, {0, 0, 0, 1}, 90, 0.25f, 2};
  s.frame = FrameSpec{"f.png", {0, 0, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f, 0.1f}};
  s.blend = Blend::Additive;
  std::string text = ron::to_string(s);
  EXPECT_NE(text.find("radius: (8.0, 8.0, 0.0, 0.0),"), std::string::npos) << text;
  EXPECT_NE(text.find("border: 2.0,"), std::string::npos) << text;
  auto back = ron::from_str<ShapeSpec>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string() << "\n" << text;
  // The comparison is exact, so a value like 0.1f must be written with enough digits to give the
  // same float again.
  EXPECT_EQ(*back, s);
}
