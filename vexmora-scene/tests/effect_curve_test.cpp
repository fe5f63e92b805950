/*
 * Checks effect curves from text to sampled value. The read and write tests parse curve records,
 * compare keys and error messages, and confirm that written text parses to an equal curve. The
 * evaluation tests build curves directly with key() and sample them, covering interpolation inside
 * a segment, positions outside the key range, degenerate or unordered keys, and mixed value kinds.
 * Evaluation always yields four floats, so tests of scalar curves look at component 0 alone. The
 * last test covers the text forms of the plain Vec3 record.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "vexmora_scene/effect_curve.hpp"

using namespace vexmora_scene;
namespace ron = vx_ron;

namespace {

using V4 = std::array<float, 4>;
using vexmora_core::math::Vec3;

VfxKeyDoc key(float t, VfxValueDoc v, VfxInterpDoc interp = VfxInterpDoc::Linear, float in_tan = 0.0f,
              float out_tan = 0.0f) {
  return VfxKeyDoc{t, v, interp, in_tan, out_tan};
}

// Parses text that must be refused and returns the bare message, without any position. If parsing
// succeeds by mistake, the empty string makes the caller's comparison fail as well, and no missing
// error is accessed.
template <class T>
std::string error_of(std::string_view text) {
  auto r = ron::from_str<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message;
}

}  // namespace

TEST(EffectCurveRead, CurveAsTheBuiltInEffectWritesIt) {
  // Covers the freedom the format allows: key 1 carries its struct name and an unknown field
  // `tension`, which is skipped, and whole numbers such as -2 and 1 are accepted where floats are
  // expected.
  auto c = ron::from_str<VfxCurveDoc>(R"((
    keys: [
        (t: 0.0, v: F32(0.22), interp: Linear, in_tan: 0.0, out_tan: 0.0),
        VfxKeyDoc(t: 0.5, v: Rgba((0.6, 1.0, 0.7, 1.0)), interp: Bezier, in_tan: 1.5, out_tan: -2, tension: 0.5),
        (t: 1, v: Vec3((-1.2, 1.0, -1.2))),
    ],
    extrapolate: Repeat,
))");
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(c->extrapolate, VfxExtrapolateDoc::Repeat);
  ASSERT_EQ(c->keys.size(), 3u);
  EXPECT_EQ(c->keys[0], key(0.0f, 0.22f));
  EXPECT_EQ(c->keys[1], key(0.5f, V4{0.6f, 1.0f, 0.7f, 1.0f}, VfxInterpDoc::Bezier, 1.5f, -2.0f));
  // Only t and v given: Linear with flat tangents.
  EXPECT_EQ(c->keys[2], key(1.0f, std::array<float, 3>{-1.2f, 1.0f, -1.2f}));
}

TEST(EffectCurveRead, DefaultsEmptyKeysAndFileOrder) {
  auto empty = ron::from_str<VfxCurveDoc>("VfxCurveDoc(keys: [])");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->keys.empty());
  EXPECT_EQ(empty->extrapolate, VfxExtrapolateDoc::Clamp);
  EXPECT_EQ(empty->evaluate(0.3f), (V4{0, 0, 0, 0}));
  // Reading neither sorts keys nor merges equal times: the times stay 2, 1, 1 and the last key
  // still holds 3.
  auto falling = ron::from_str<VfxCurveDoc>("(keys: [(t: 2, v: F32(1)), (t: 1, v: F32(2)), (t: 1, v: F32(3))])");
  ASSERT_TRUE(falling.has_value());
  EXPECT_EQ(falling->keys[0].t, 2.0f);
  EXPECT_EQ(falling->keys[1].t, 1.0f);
  EXPECT_EQ(std::get<float>(falling->keys[2].v), 3.0f);
}

TEST(EffectCurveRead, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Length errors differ by direction. Too few elements are counted, as in 2 of 3, while a surplus
  // element shows up as a missing closing parenthesis, because the reader stops after the expected
  // number. These messages are compared whole, so a change in wording breaks the case.
  const Case cases[] = {
      {"(extrapolate: Clamp)", "Unexpected missing field `keys` in `VfxCurveDoc`"},
      {"(keys: [(t: 1.0)])", "Unexpected missing field `v` in `VfxKeyDoc`"},
      {"(keys: [(interp: Constant)])", "Unexpected missing field `t` in `VfxKeyDoc`"},
      {"(keys: [(t: 0, t: 1, v: F32(1))])", "Unexpected duplicate field `t` in `VfxKeyDoc`"},
      {"(keys: [], keys: [])", "Unexpected duplicate field `keys` in `VfxCurveDoc`"},
      {"(keys: [Key(t: 0, v: F32(1))])", "Expected struct `VfxKeyDoc` but found `Key`"},
      {"(keys: [], extrapolate: Loop)",
       "Unexpected variant named `Loop` in enum `VfxExtrapolateDoc`, expected either `Clamp` or `Repeat` instead"},
      {"(keys: [(t: 0, v: F32(1), interp: linear)])",
       "Unexpected variant named `linear` in enum `VfxInterpDoc`, expected one of `Constant`, `Linear`, `Bezier` "
       "instead"},
      {"(keys: [(t: 0, v: Float(1))])",
       "Unexpected variant named `Float` in enum `VfxValueDoc`, expected one of `F32`, `Vec3`, `Rgba` instead"},
      {"(keys: [(t: 0, v: F32)])", "Expected opening `(`"},
      {"(keys: [(t: 0, v: Vec3((1, 2)))])", "Expected an array of length 3 but found 2 elements instead"},
      {"(keys: [(t: 0, v: Rgba((1, 2, 3)))])", "Expected an array of length 4 but found 3 elements instead"},
      {"(keys: [(t: 0, v: Rgba((1, 2, 3, 4, 5)))])", "Expected closing `)`"},
      {"(keys: [(t: 0, v: Vec3(Vec3(1, 2, 3)))])", "Expected opening `(`"},
      {"(keys: [(t: 0, v: Vec3(1, 2, 3))])", "Expected opening `(`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<VfxCurveDoc>(c.text), c.message) << c.text;
}

TEST(EffectCurveRead, UnwrappedVariantPayloads) {
  // With this extension the variant's parentheses also serve as the array's, so Vec3(1, 2, 3,) is
  // the valid form, trailing comma included. The doubled form valid without it now fails with
  // "Expected float", since the second parenthesis stands where the first number should be.
  const std::string ext = "#![enable(unwrap_variant_newtypes)]\n";
  auto c = ron::from_str<VfxCurveDoc>(ext + "(keys: [(t: 0, v: Vec3(1, 2, 3,)), (t: 1, v: Rgba(1, 2, 3, 4)), (t: 2, v: F32(5))])");
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(c->keys[0].v, VfxValueDoc(std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(c->keys[1].v, VfxValueDoc(V4{1, 2, 3, 4}));
  EXPECT_EQ(c->keys[2].v, VfxValueDoc(5.0f));
  EXPECT_EQ(error_of<VfxCurveDoc>(ext + "(keys: [(t: 0, v: Vec3((1, 2, 3)))])"), "Expected float");
  EXPECT_EQ(error_of<VfxCurveDoc>(ext + "(keys: [(t: 0, v: Vec3(1, 2))])"),
            "Expected an array of length 3 but found 2 elements instead");
  EXPECT_EQ(error_of<VfxCurveDoc>(ext + "(keys: [(t: 0, v: Vec3(1, 2, 3, 4))])"), "Expected closing `)`");
}

TEST(EffectCurveWrite, RoundTripAndWrittenValueForms) {
  VfxCurveDoc c;
  c.extrapolate = VfxExtrapolateDoc::Repeat;
  c.keys = {key(0.0f, 0.22f), key(0.25f, std::array<float, 3>{-1.2f, 1.0f, -1.2f}, VfxInterpDoc::Bezier, 0.1f, 2.0f),
            key(1.0f, V4{0.6f, 1.0f, 0.7f, 1.0f}, VfxInterpDoc::Constant)};
  std::string text = ron::to_string(c);
  // The default output wraps array values twice, once for the variant and once for the array,
  // which is the form the reader takes when no extension is enabled.
  EXPECT_NE(text.find("v: F32(0.22)"), std::string::npos) << text;
  EXPECT_NE(text.find("v: Vec3((-1.2, 1.0, -1.2))"), std::string::npos) << text;
  EXPECT_NE(text.find("v: Rgba((0.6, 1.0, 0.7, 1.0))"), std::string::npos) << text;
  auto back = ron::from_str<VfxCurveDoc>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string() << "\n" << text;
  EXPECT_EQ(*back, c);
}

TEST(EffectCurveEval, TwoKeyInterpolation) {
  struct Case {
    VfxInterpDoc interp;
    float x;
    float expected;
  };
  // The interpolation comes from the left key, since the right one is Linear in each case.
  // Constant holds 0 up to 0.99 and gives 1 at the right key itself. Bezier with flat tangents
  // follows 3x² - 2x³: at 0.25 that is 0.1875 - 0.03125 = 0.15625, while at 0.5 it equals the
  // linear result.
  const Case cases[] = {
      {VfxInterpDoc::Constant, 0.0f, 0.0f},    {VfxInterpDoc::Constant, 0.99f, 0.0f},
      {VfxInterpDoc::Constant, 1.0f, 1.0f},    {VfxInterpDoc::Linear, 0.25f, 0.25f},
      {VfxInterpDoc::Linear, 1.0f, 1.0f},      {VfxInterpDoc::Bezier, 0.5f, 0.5f},
      {VfxInterpDoc::Bezier, 0.25f, 0.15625f}, {VfxInterpDoc::Bezier, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    VfxCurveDoc curve{{key(0.0f, 0.0f, c.interp), key(1.0f, 1.0f)}};
    EXPECT_FLOAT_EQ(curve.evaluate(c.x)[0], c.expected) << static_cast<int>(c.interp) << " at " << c.x;
  }
}

TEST(EffectCurveEval, BezierTangentsScaleWithTheSpan) {
  // h = 0.5 over a span of 2: tangent weights 0.125 and -0.125, added to every component.
  VfxCurveDoc curve{{key(1.0f, V4{0, 2, 4, 6}, VfxInterpDoc::Bezier, 99.0f, 1.0f), key(3.0f, V4{2, 2, 2, 2}, VfxInterpDoc::Linear, 3.0f, 99.0f)}};
  V4 v = curve.evaluate(2.0f);
  // Each tangent is multiplied by the span of 2, giving 0.25 - 0.75 = -0.5. With flat tangents the
  // midpoint of the first component is 1, so the expected value is 0.5; the fourth is 4 - 0.5 =
  // 3.5.
  const float tangents = 0.125f * 2.0f * 1.0f - 0.125f * 2.0f * 3.0f;
  EXPECT_FLOAT_EQ(v[0], 1.0f + tangents);
  EXPECT_FLOAT_EQ(v[1], 2.0f + tangents);
  EXPECT_FLOAT_EQ(v[3], 4.0f + tangents);
}

TEST(EffectCurveEval, OutsideTheRangeByWrapMode) {
  struct Case {
    VfxExtrapolateDoc mode;
    float x, expected;
  };
  // Repeat wraps x into the span of 2: 5 becomes 1, and -0.5 becomes 1.5 rather than a negative
  // remainder. The end itself wraps to the start, so x = 2 gives 0, whereas Clamp holds the last
  // value beyond the end.
  const Case cases[] = {
      {VfxExtrapolateDoc::Clamp, -1.0f, 0.0f}, {VfxExtrapolateDoc::Clamp, 10.0f, 2.0f},
      {VfxExtrapolateDoc::Clamp, 0.5f, 0.5f},  {VfxExtrapolateDoc::Repeat, 5.0f, 1.0f},
      {VfxExtrapolateDoc::Repeat, -0.5f, 1.5f}, {VfxExtrapolateDoc::Repeat, 2.0f, 0.0f},
      {VfxExtrapolateDoc::Repeat, 1.25f, 1.25f},
  };
  for (const auto& c : cases) {
    VfxCurveDoc curve{{key(0.0f, 0.0f), key(2.0f, 2.0f)}, c.mode};
    EXPECT_FLOAT_EQ(curve.evaluate(c.x)[0], c.expected) << static_cast<int>(c.mode) << " at " << c.x;
  }
}

TEST(EffectCurveEval, AtKeysAndDegenerateCurves) {
  VfxCurveDoc three{{key(0.0f, 1.0f), key(1.0f, 5.0f, VfxInterpDoc::Constant), key(3.0f, -2.0f)}};
  EXPECT_EQ(three.evaluate(0.0f)[0], 1.0f);
  EXPECT_EQ(three.evaluate(1.0f)[0], 5.0f);
  EXPECT_EQ(three.evaluate(2.9f)[0], 5.0f);  // the middle key holds until the last
  EXPECT_EQ(three.evaluate(3.0f)[0], -2.0f);

  VfxCurveDoc one{{key(4.0f, V4{1, 2, 3, 4})}};
  EXPECT_EQ(one.evaluate(-100.0f), (V4{1, 2, 3, 4}));
  // All keys at one time: x is taken as that time and the last key wins.
  VfxCurveDoc flat{{key(1.0f, 7.0f), key(1.0f, 8.0f)}, VfxExtrapolateDoc::Repeat};
  // A zero-length range leaves Repeat nothing to divide by, so neither an ordinary x nor a NaN may
  // reach the result.
  EXPECT_EQ(flat.evaluate(0.0f)[0], 8.0f);
  EXPECT_EQ(flat.evaluate(std::nanf(""))[0], 8.0f);
}

// Keys out of time order are searched as if sorted, by the same halving
// steps the particle bake samples with: at 3 the search lands between the
// keys at 2 and 4, not on the last key.
TEST(EffectCurveEval, KeysOutOfOrderAreSearchedAsTheParticlesSampleThem) {
  VfxCurveDoc c{{key(1.0f, 10.0f), key(3.0f, 20.0f), key(2.0f, 30.0f), key(4.0f, 40.0f), key(3.0f, 50.0f)}};
  // Position 3 is halfway from 2 to 4, so Linear gives 30 + 0.5 * (40 - 30) = 35. Landing on a key
  // at time 3 would give 20 or 50 instead.
  EXPECT_EQ(c.evaluate(3.0f)[0], 35.0f);
}

TEST(EffectCurveEval, MixedKindsWidenToFourComponents) {
  // A scalar fills only the first component and the rest are 0: 1 becomes (1, 0, 0, 0), and
  // halfway to (0, 0, 0, 1) is (0.5, 0, 0, 0.5). Likewise a three-part value gets 0 as its fourth
  // component.
  VfxCurveDoc c{{key(0.0f, 1.0f), key(2.0f, V4{0, 0, 0, 1})}};
  EXPECT_EQ(c.evaluate(1.0f), (V4{0.5f, 0.0f, 0.0f, 0.5f}));
  VfxCurveDoc v{{key(0.0f, std::array<float, 3>{2, 4, 6}), key(1.0f, 0.0f)}};
  EXPECT_EQ(v.evaluate(0.5f), (V4{1.0f, 2.0f, 3.0f, 0.0f}));
}

TEST(EffectCurveEval, TangentsAndInterpOutsideTheSegmentsDoNotMatter) {
  VfxCurveDoc a{{key(0.0f, 0.0f, VfxInterpDoc::Bezier), key(1.0f, 1.0f)}};
  VfxCurveDoc b = a;
  b.keys[0].in_tan = 50.0f;                      // in_tan of the first key
  b.keys[1].out_tan = -50.0f;                    // out_tan of the last key
  b.keys[1].interp = VfxInterpDoc::Constant;     // interp of the last key
  // The samples lie before, at, inside and after the keys, so the unused settings must not leak
  // into the clamped ends either.
  for (float x : {-1.0f, 0.0f, 0.3f, 0.7f, 1.0f, 2.0f}) EXPECT_EQ(a.evaluate(x), b.evaluate(x)) << x;
}

TEST(Vec3Record, FormsAndErrors) {
  // The struct name, spaces around the parenthesis and a trailing comma are all optional when
  // reading; by default the writer leaves the name out.
  for (const char* text : {"(0.5, 1, -2)", "Vec3(0.5, 1, -2)", "Vec3 ( 0.5, 1, -2, )"}) {
    auto v = ron::from_str<Vec3>(text);
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().to_string();
    EXPECT_EQ(*v, (Vec3{0.5f, 1.0f, -2.0f})) << text;
  }
  EXPECT_EQ(error_of<Vec3>("(2, 0.5)"), "Expected a sequence of 3 f32 values but found 2 elements instead");
  EXPECT_EQ(error_of<Vec3>("()"), "Expected a sequence of 3 f32 values but found zero elements instead");
  EXPECT_EQ(error_of<Vec3>("(1, 2, 3, 4)"), "Expected closing `)`");
  EXPECT_EQ(error_of<Vec3>("Vec2(1, 2, 3)"), "Expected struct `Vec3` but found `Vec2`");
  EXPECT_EQ(error_of<Vec3>("[1, 2, 3]"), "Expected opening `(` for struct `Vec3`");
  EXPECT_EQ(ron::to_string(Vec3{1, 0.5f, -2}), "(1.0, 0.5, -2.0)");
  EXPECT_EQ(ron::to_string(Vec3{1, 0.5f, -2}, ron::WriterConfig{.struct_names = true}), "Vec3(1.0, 0.5, -2.0)");
}
