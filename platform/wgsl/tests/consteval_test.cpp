// Constant and override evaluation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vx_wgsl/wgsl.hpp"

namespace {

using vx_wgsl::compile;

// The reference points into data reached through m, so the CompiledModule has to outlive every use
// of the result. The name is streamed into the failure text because several lookups in one test
// would otherwise look alike.
const vx_wgsl::ConstValue& const_of(const vx_wgsl::CompiledModule& m, const char* name) {
  const auto* v = m.module->find_global(name);
  EXPECT_TRUE(v && v->value) << name;
  return *v->value;
}

TEST(ConstEval, ExpressionsFoldWithAbstractPrecision) {
  // All declarations share one module, so a single refused line stops the whole test at the
  // ASSERT, before any value is read.
  auto r = compile(
      "const a = 2 * 3 + 1;\n"
      "const b: u32 = a;\n"
      "const big = 3000000000 * 2;\n"  // abstract ints hold 64 bits
      "const half = big / 2;\n"
      "const r0 = round(2.5);\n"        // ties to even
      "const r1 = round(3.5);\n"
      "const m = -7 % 3;\n"             // truncating remainder
      "const fm = -7.5 % 2.0;\n"
      "const v = vec3(1, 2, 3.5);\n"
      "const s = v.zx;\n"
      "const arr = array(1u, 2u, 3u);\n"
      "const e = arr[2] << 4u;\n"
      "const bits = bitcast<u32>(1.0f);\n"
      "const u = u32(-1i);\n"
      "const sat = i32(1e10f);\n"
      "var<private> sized: array<f32, a>;\n");
  ASSERT_TRUE(r) << r.error().to_string();
  // With no declared type, a stays abstract even though b uses it as a u32: the conversion happens
  // to b's copy of the value 7.
  EXPECT_EQ(const_of(*r, "a").scalars[0].i, 7);
  EXPECT_EQ(vx_wgsl::type_name(const_of(*r, "a").type), "abstract-int");
  EXPECT_EQ(vx_wgsl::type_name(const_of(*r, "b").type), "u32");
  // big is 6000000000 and half is 3000000000. Both exceed the i32 maximum of 2147483647, so
  // folding in 32 bits could not give this result.
  EXPECT_EQ(const_of(*r, "half").scalars[0].i, 3000000000);
  // 2.5 lies midway between 2 and 3 and goes to the even 2, where rounding halves away from zero
  // would give 3. 3.5 goes to 4, which rules out plain truncation.
  EXPECT_EQ(const_of(*r, "r0").scalars[0].f, 2.0);
  EXPECT_EQ(const_of(*r, "r1").scalars[0].f, 4.0);
  // The quotient -7 / 3 truncates to -2, leaving -7 + 6 = -1. A floored remainder would be 2.
  EXPECT_EQ(const_of(*r, "m").scalars[0].i, -1);
  // The float remainder follows the same rule: -7.5 / 2.0 truncates to -3, and -7.5 + 6.0 = -1.5.
  EXPECT_EQ(const_of(*r, "fm").scalars[0].f, -1.5);
  // One float component turns the whole vector into abstract-float, so the integer components 1
  // and 2 are converted as well.
  EXPECT_EQ(vx_wgsl::type_name(const_of(*r, "v").type), "vec3<abstract-float>");
  // The swizzle zx picks component 2 and then component 0, giving 3.5 and 1.0. The second is read
  // through f because the vector had already become float.
  EXPECT_EQ(const_of(*r, "s").scalars[0].f, 3.5);
  EXPECT_EQ(const_of(*r, "s").scalars[1].f, 1.0);
  // arr[2] is 3, and 3 << 4 is 48.
  EXPECT_EQ(const_of(*r, "e").scalars[0].i, 48);
  // bitcast keeps the bits: 1.0f has a biased exponent of 127 and a zero mantissa, and 127 << 23
  // is 0x3f800000.
  EXPECT_EQ(const_of(*r, "bits").scalars[0].i, 0x3f800000);
  // Converting -1i to u32 wraps modulo 2^32. The scalar is held in a wider signed integer, so the
  // expected value is the positive 4294967295 and not -1.
  EXPECT_EQ(const_of(*r, "u").scalars[0].i, 0xffffffffll);
  EXPECT_EQ(const_of(*r, "sat").scalars[0].i, 2147483647);  // float to int saturates
  // The array count comes from the constant a, which folds to 7 before the type is built.
  EXPECT_EQ(r->module->find_global("sized")->type->count, 7u);
}

// Typed arithmetic is refused when it overflows and does not wrap. The messages show the exact
// result, such as 2147483648 for 2147483647i + 1i. In the last row, 16 bytes * 16777216 * 64 is
// 2^34 bytes, more than 32 bits can count.
TEST(ConstEval, OverflowAndRangeErrors) {
  struct Case {
    const char* src;
    const char* message;
  } cases[] = {
      {"const a = 2147483647i + 1i;", "value 2147483648 cannot be represented as 'i32'"},
      {"const a = 0u - 1u;", "value -1 cannot be represented as 'u32'"},
      {"const a = 1u << 32u;", "shift left value must be less than the bit width"},
      {"const a = 1e39f;", "cannot be represented as 'f32'"},
      {"const a: f32 = 1e300;", "cannot be represented as 'f32'"},
      {"const a = i32(3000000000);", "value 3000000000 cannot be represented as 'i32'"},
      {"var<private> a: array<f32, 0>;", "array count (0) must be greater than 0"},
      {"const n = 2.5;\nvar<private> a: array<f32, n>;", "array count must evaluate to a constant integer expression"},
      {"const_assert 1 > 2;", "const assertion failed"},
      {"const a = array<f32, 1000000>();", "is too large to construct"},
      {"var<private> a: array<array<vec4<f32>, 16777216>, 64>;", "is too large"},
  };
  for (const auto& c : cases) {
    auto r = compile(c.src);
    // The error exists only when compilation failed, so this has to be an ASSERT: an accepted
    // source ends the test before r.error() is read.
    ASSERT_FALSE(r) << c.src;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.src << " -> " << r.error().to_string();
  }
}

TEST(Overrides, ReflectionAndPipelineValues) {
  auto r = compile(
      "@id(3) override scale: f32 = 2.0;\n"
      "override twice = scale * 2.0;\n"
      "override count: u32;\n"
      "override enabled = true;\n"
      "@fragment fn fs() -> @location(0) vec4<f32> {\n"
      "  if (enabled) { return vec4<f32>(twice * f32(count)); }\n"
      "  return vec4<f32>(scale);\n"
      "}\n");
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& ov = r->reflection.overrides;
  // The list follows declaration order: scale, twice, count, enabled. The size is asserted first
  // because the lines below index into it.
  ASSERT_EQ(ov.size(), 4u);
  EXPECT_EQ(ov[0].name, "scale");
  EXPECT_EQ(ov[0].id, 3u);
  EXPECT_EQ(ov[0].default_value, 2.0);
  EXPECT_FALSE(ov[1].default_value);  // depends on another override
  EXPECT_FALSE(ov[2].default_value);
  const auto* fs = r->reflection.entry_point("fs");
  ASSERT_TRUE(fs);
  // The entry point names enabled, twice, count and scale directly, so all four belong to it.
  EXPECT_EQ(fs->overrides.size(), 4u);

  // With no values given, scale, twice and enabled still follow from their initializers. Only
  // count has neither a type default nor an initializer, so it is the one reported.
  auto missing = vx_wgsl::evaluate_overrides(*r->module, {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("override 'count' has no default"), std::string::npos);

  // The key "3" addresses scale by its @id, while count, which has no @id, is addressed by name.
  // The results are keyed by name in both cases.
  auto v = vx_wgsl::evaluate_overrides(*r->module, {{"count", 4}, {"3", 5.0}});
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->at("scale").scalars[0].f, 5.0);
  // twice is computed from the supplied scale, 5.0 * 2.0 = 10.0, and not from the default 2.0,
  // which would give 4.0.
  EXPECT_EQ(v->at("twice").scalars[0].f, 10.0);
  EXPECT_EQ(v->at("count").scalars[0].i, 4);
  // A bool is stored in the integer field, with true as 1.
  EXPECT_EQ(v->at("enabled").scalars[0].i, 1);

  // Each row breaks one rule. The last one supplies a valid count, so the missing default cannot
  // hide the complaint about the unknown name.
  struct Bad {
    vx_wgsl::OverrideValues values;
    const char* message;
  } bad[] = {
      {{{"count", -1}}, "cannot be represented as 'u32'"},
      {{{"count", 1.5}}, "must be an integer"},
      {{{"count", 1}, {"nothing", 1}}, "no override named 'nothing'"},
  };
  for (const auto& b : bad) {
    auto e = vx_wgsl::evaluate_overrides(*r->module, b.values);
    ASSERT_FALSE(e) << b.message;
    EXPECT_NE(e.error().message.find(b.message), std::string::npos) << e.error().to_string();
  }
}

// These are refused by compile itself, so no values need to be supplied. The last row shows that
// an initializer may not call a user function, even one that returns a plain constant.
TEST(Overrides, DeclarationRules) {
  struct Case {
    const char* src;
    const char* message;
  } cases[] = {
      {"override a: vec3<f32>;", "'override' type must be a concrete scalar"},
      {"override a;", "'override' declaration requires a type or initializer"},
      {"@id(70000) override a: f32;", "@id value must be between 0 and 65535"},
      {"fn f() { override a = 1; }", "'override' declarations are only allowed at module scope"},
      {"fn g() -> f32 { return 1.0; }\noverride a = g();", "functions cannot be called at module scope"},
  };
  for (const auto& c : cases) {
    auto r = compile(c.src);
    ASSERT_FALSE(r) << c.src;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.src << " -> " << r.error().to_string();
  }
}

// Decimal literals hold the nearest double, the same one the C library reads,
// down through the denormals and past them to zero; past the largest double
// or the largest abstract-int they are refused.
TEST(ConstEval, DecimalLiteralsReadExactly) {
  // The list reaches the edges of the double range: the largest finite value, one just below the
  // smallest normal, and denormals. 2.4703282292062327e-324 lies just under half the smallest
  // denormal, so it reads as zero, as 1e-400 does.
  for (const char* text : {"0.1", "1.", ".5", "0.30000000000000004", "123456789012345678901234567890.0",
                           "1.7976931348623157e308", "2.2250738585072011e-308", "4.9e-324", "1e-320",
                           "2.4703282292062327e-324", "1e-400", "7e+2", "0e0"}) {
    auto r = compile(std::string("const v = ") + text + ";\n");
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_EQ(const_of(*r, "v").scalars[0].f, std::strtod(text, nullptr)) << text;
  }
  auto f = compile("const v = 0.1f;\n");
  ASSERT_TRUE(f);
  // The suffix rounds to f32 first, and widening does not restore the lost bits, so the result
  // differs from the double 0.1.
  EXPECT_EQ(const_of(*f, "v").scalars[0].f, double(0.1f));
  auto i = compile("const v = 9223372036854775807;\n");
  ASSERT_TRUE(i);
  EXPECT_EQ(const_of(*i, "v").scalars[0].i, INT64_MAX);
  // 9223372036854775808 is one above the largest abstract-int, and the twenty-digit value does not
  // fit 64 bits even unsigned.
  for (const char* text : {"1e400", "9223372036854775808", "99999999999999999999"}) {
    auto r = compile(std::string("const v = ") + text + ";\n");
    ASSERT_FALSE(r) << text;
    // "const v = " takes ten characters, so the literal starts in column 11. The compared prefix
    // "1:11: error:" is 12 characters long.
    EXPECT_EQ(r.error().to_string().substr(0, 12), "1:11: error:") << r.error().to_string();
    // The text stops after "abstract-" so that it matches both the float and the integer literals.
    EXPECT_NE(r.error().message.find("value cannot be represented as 'abstract-"), std::string::npos) << text;
  }
}

}  // namespace
