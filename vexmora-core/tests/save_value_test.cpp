// The text form of script values that labels state dumps.
#include <gtest/gtest.h>

#include <cmath>

#include "vexmora_core/save_value.hpp"

using namespace vexmora_core::save;

// The rows sit on both sides of each change of form: 1e16 is written with an exponent while the
// double just below it is written out in full, and 1e-4 stays positional while the double just
// below it takes e-5. Whole numbers keep a trailing .0, and negative zero keeps its sign.
TEST(SaveValueText, Numbers) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "Num(1.0)"},
      {0.5, "Num(0.5)"},
      {-3.25, "Num(-3.25)"},
      {0.0, "Num(0.0)"},
      {-0.0, "Num(-0.0)"},
      {1e16, "Num(1e16)"},
      {std::nextafter(1e16, 0.0), "Num(9999999999999998.0)"},
      {1.5e-5, "Num(1.5e-5)"},
      {1e-4, "Num(0.0001)"},
      {std::nextafter(1e-4, 0.0), "Num(9.999999999999999e-5)"},
      {-2.5e20, "Num(-2.5e20)"},
      {0.1, "Num(0.1)"},
      {123456.789, "Num(123456.789)"},
      {1e15, "Num(1000000000000000.0)"},
      {5e-324, "Num(5e-324)"},
      {INFINITY, "Num(inf)"},
      {-INFINITY, "Num(-inf)"},
      {NAN, "Num(NaN)"},
  };
  // Texts are compared, not numbers, because NaN equals nothing and -0.0 equals 0.0.
  for (const auto& c : cases) EXPECT_EQ(save_value_text(SaveValue::num(c.v)), c.text) << c.text;
}

TEST(SaveValueText, ScalarsStringsAndTables) {
  EXPECT_EQ(save_value_text(SaveValue::nil()), "Nil");
  EXPECT_EQ(save_value_text(SaveValue::boolean(true)), "Bool(true)");
  EXPECT_EQ(save_value_text(SaveValue::boolean(false)), "Bool(false)");
  EXPECT_EQ(save_value_text(SaveValue::str("say \"hi\"\\")), R"(Str("say \"hi\"\\"))");
  // Tab, CR and LF have short escapes; the other control characters and the invisible U+200B
  // become their hex code point without padding, while é is printed as it is.
  EXPECT_EQ(save_value_text(SaveValue::str("a\tb\r\nc\x01\x7F\xC3\xA9\xE2\x80\x8B")),
            "Str(\"a\\tb\\r\\nc\\u{1}\\u{7f}\xC3\xA9\\u{200b}\")");
  // A byte that is not UTF-8 becomes U+FFFD.
  EXPECT_EQ(save_value_text(SaveValue::str("bad \xFF")), "Str(\"bad \xEF\xBF\xBD\")");
  EXPECT_EQ(save_value_text(SaveValue::table({})), "Table([])");
  // A table used as a key prints its pairs recursively.
  const SaveValue inner = SaveValue::table({{SaveValue::num(1), SaveValue::str("x")},
                                            {SaveValue::str("k"), SaveValue::table({})}});
  const SaveValue outer = SaveValue::table({{inner, SaveValue::boolean(true)}, {SaveValue::num(0.5), SaveValue::nil()}});
  EXPECT_EQ(save_value_text(outer),
            "Table([(Table([(Num(1.0), Str(\"x\")), (Str(\"k\"), Table([]))]), Bool(true)), (Num(0.5), Nil)])");
}
