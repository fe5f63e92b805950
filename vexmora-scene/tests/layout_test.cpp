/*
 * Checks how layout enums, size pairs and effect properties are read from RON text and written
 * back. Most tests go through a small record, Holder, whose fields stand in for the places where
 * such values occur in documents. One helper reads text that must parse and another returns the
 * message of text that must fail, so a case is just a text and its expected outcome. The last test
 * closes the loop by writing a filled record and reading it back.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "vexmora_scene/layout.hpp"

using namespace vexmora_scene;
namespace ron = vx_ron;

namespace layout_test {
// A record holding the values the way UI specs and effect tracks hold them.
struct Holder {
  Dir dir = Dir::Row;
  Align align = Align::Start;
  SizePair size{Size::fit(), Size::fit()};
  VfxPropDoc velocity;
  // Lets the round trip compare the whole record in one step.
  bool operator==(const Holder&) const = default;
};
// Found by argument-dependent lookup through the Holder inside ron::Tag, so it has to stay in
// Holder's own namespace.
constexpr auto ron_record(ron::Tag<Holder>) {
  using R = Holder;
  return ron::record<R>("Holder", ron::field<&R::dir>("dir"), ron::field<&R::align>("align"),
                        ron::field<&R::size>("size"), ron::field<&R::velocity>("velocity"));
}
}  // namespace layout_test

using layout_test::Holder;

namespace {

// Returns the bare message, without the position that to_string adds. Text that parses by mistake
// fails here and yields an empty string, so the caller's comparison fails as well and error() is
// not called on a value.
std::string error_of(std::string_view text) {
  auto r = ron::from_str<Holder>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message;
}

// A failed read is reported with its text and position, then a default Holder is returned so that
// the remaining cases still run.
Holder read(std::string_view text) {
  auto r = ron::from_str<Holder>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : Holder{};
}

using V3 = std::array<float, 3>;

}  // namespace

TEST(LayoutEnums, ReadByExactName) {
  EXPECT_EQ(read("(dir: Row)").dir, Dir::Row);
  EXPECT_EQ(read("(dir: Column)").dir, Dir::Column);
  EXPECT_EQ(read("(align: Stretch)").align, Align::Stretch);
  EXPECT_EQ(read("(align: Center,)").align, Align::Center);
  // An enum with two variants words its error as either A or B; one with more, such as Align
  // below, lists them after one of.
  EXPECT_EQ(error_of("(dir: row)"), "Unexpected variant named `row` in enum `Dir`, expected either `Row` or `Column` instead");
  const char* align_error = "in enum `Align`, expected one of `Start`, `Center`, `End`, `Stretch` instead";
  EXPECT_NE(error_of("(align: Middle)").find(align_error), std::string::npos);
  EXPECT_NE(error_of("(align: SpaceBetween)").find(align_error), std::string::npos);
}

TEST(LayoutSize, Pairs) {
  struct Case {
    const char* text;
    Size w, h;
  };
  // Reading sets no range: Pct takes 0.5 as well as 50, Fixed takes -3e1 as -30, and Grow takes
  // inf. Spaces before a parenthesis and a trailing comma are allowed.
  const Case cases[] = {
      {"(size: (Fixed(240), Fit))", Size::fixed(240), Size::fit()},
      {"(size: (Pct(0.5), Grow(1)))", Size::pct(0.5f), Size::grow(1)},
      {"(size: (Pct(50), Fit))", Size::pct(50), Size::fit()},
      {"(size: ( Fixed (-3e1,) , Grow(inf), ))", Size::fixed(-30), Size::grow(std::numeric_limits<float>::infinity())},
  };
  for (const auto& c : cases) {
    Holder h = read(c.text);
    EXPECT_EQ(h.size.first, c.w) << c.text;
    EXPECT_EQ(h.size.second, c.h) << c.text;
  }
}

TEST(LayoutSize, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Too few and too many elements fail differently. A lone Fit ends the pair early and gives the
  // count error, while a third Fit stands where the closing parenthesis is due. Fit carries no
  // value, so in Fit(1) the parenthesis stands where a comma is due.
  const Case cases[] = {
      {"(size: (Fixed, Fit))", "Expected opening `(`"},
      {"(size: (Fixed(1, 2), Fit))", "Expected closing `)`"},
      {"(size: (Fit(1), Fit))", "Expected comma"},
      {"(size: (Fit))", "Expected a tuple of size 2 but found one element instead"},
      {"(size: (Fit, Fit, Fit))", "Expected closing `)`"},
      {"(size: (fixed(1), Fit))",
       "Unexpected variant named `fixed` in enum `Size`, expected one of `Fixed`, `Pct`, `Fit`, `Grow` instead"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(EffectProp, Forms) {
  EXPECT_EQ(read("(velocity: Const(F32(0.5)))").velocity, VfxPropDoc(VfxValueDoc(0.5f)));
  // The inner parentheses belong to the array and the outer ones to Vec3, so both pairs are
  // needed.
  EXPECT_EQ(read("(velocity: Const(Vec3((1, 2, 3)),))").velocity, VfxPropDoc(VfxValueDoc(V3{1, 2, 3})));
  // The two ends need not be of one kind and are not ordered.
  EXPECT_EQ(read("(velocity: Range(F32(1), Vec3((-1, 2, 3))))").velocity,
            VfxPropDoc(std::pair{VfxValueDoc(1.0f), VfxValueDoc(V3{-1, 2, 3})}));
  EXPECT_EQ(read("(velocity: Range(F32(2), F32(1),))").velocity,
            VfxPropDoc(std::pair{VfxValueDoc(2.0f), VfxValueDoc(1.0f)}));
  // The same curve is expected from both texts below, since the record's name before its
  // parentheses is optional.
  VfxCurveDoc curve{{VfxKeyDoc{0.0f, 1.0f}, VfxKeyDoc{1.0f, 2.0f}}, VfxExtrapolateDoc::Repeat};
  EXPECT_EQ(read("(velocity: Curve((keys: [(t: 0, v: F32(1)), (t: 1, v: F32(2))], extrapolate: Repeat)))").velocity,
            VfxPropDoc(curve));
  EXPECT_EQ(read("(velocity: Curve(VfxCurveDoc(keys: [(t: 0, v: F32(1)), (t: 1, v: F32(2))], extrapolate: Repeat)))")
                .velocity,
            VfxPropDoc(curve));
}

TEST(EffectProp, UnwrappedCurve) {
  // This header lets a variant that holds one record drop the record's own parentheses. It applies
  // to the text it begins, so it is put in front of each case that needs it.
  const std::string ext = "#![enable(unwrap_variant_newtypes)]\n";
  EXPECT_EQ(read(ext + "(velocity: Curve(keys: [(t: 0, v: F32(1)), (t: 1, v: F32(2))], extrapolate: Repeat))").velocity,
            VfxPropDoc(VfxCurveDoc{{VfxKeyDoc{0.0f, 1.0f}, VfxKeyDoc{1.0f, 2.0f}}, VfxExtrapolateDoc::Repeat}));
  // With its own parentheses the curve still reads under the extension.
  EXPECT_EQ(std::get<2>(read(ext + "(velocity: Curve((keys: [])))").velocity), VfxCurveDoc{});
  // Errors of an unwrapped curve name no record.
  EXPECT_EQ(error_of(ext + "(velocity: Curve(extrapolate: Clamp))"), "Unexpected missing field `keys`");
  EXPECT_EQ(error_of(ext + "(velocity: Curve(keys: [], keys: []))"), "Unexpected duplicate field `keys`");
  // Without the header the record has its own parentheses, and the message then names it.
  EXPECT_EQ(error_of("(velocity: Curve((extrapolate: Clamp)))"), "Unexpected missing field `keys` in `VfxCurveDoc`");
}

TEST(EffectProp, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Range counts its elements when the list ends early, so one or none is reported by number. A
  // third element, or a second one in Const, is instead met where the closing parenthesis is due.
  const Case cases[] = {
      {"(velocity: Range(F32(1)))",
       "Expected tuple variant VfxPropDoc::Range with 2 elements but found one element instead"},
      {"(velocity: Range())", "Expected tuple variant VfxPropDoc::Range with 2 elements but found zero elements instead"},
      {"(velocity: Range(F32(1), F32(2), F32(3)))", "Expected closing `)`"},
      {"(velocity: Range F32(1))", "Expected opening `(`"},
      {"(velocity: Range(F32(1) F32(2)))", "Expected comma"},
      {"(velocity: Const(F32(1), F32(2)))", "Expected closing `)`"},
      {"(velocity: const(F32(1)))",
       "Unexpected variant named `const` in enum `VfxPropDoc`, expected one of `Const`, `Range`, `Curve` instead"},
      {"(velocity: Const(Vec3((1, 2))))", "Expected an array of length 3 but found 2 elements instead"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(EffectProp, WrittenForms) {
  // Whole numbers are written with a decimal point, so 0 becomes 0.0 and 240 becomes 240.0.
  EXPECT_EQ(ron::to_string(VfxPropDoc(VfxValueDoc(V3{0, 0, 0}))), "Const(Vec3((0.0, 0.0, 0.0)))");
  EXPECT_EQ(ron::to_string(VfxPropDoc(std::pair{VfxValueDoc(V3{-1.2f, 1.0f, -1.2f}), VfxValueDoc(V3{1.2f, 2.6f, 1.2f})})),
            "Range(Vec3((-1.2, 1.0, -1.2)), Vec3((1.2, 2.6, 1.2)))");
  EXPECT_EQ(ron::to_string(SizePair{Size::fixed(240), Size::fit()}), "(Fixed(240.0), Fit)");
  Holder h;
  h.dir = Dir::Column;
  h.align = Align::End;
  h.size = {Size::pct(0.5f), Size::grow(2)};
  // All five values of the key are given, so that one lost in writing or reading would show in the
  // final comparison.
  h.velocity = VfxCurveDoc{{VfxKeyDoc{0.0f, 1.0f, VfxInterpDoc::Bezier, 0.5f, -1.0f}}, VfxExtrapolateDoc::Repeat};
  std::string text = ron::to_string(h);
  // The writer keeps the doubled parentheses, the form that reads without the extension header.
  EXPECT_NE(text.find("velocity: Curve(("), std::string::npos) << text;
  auto back = ron::from_str<Holder>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string() << "\n" << text;
  EXPECT_EQ(*back, h);
}
