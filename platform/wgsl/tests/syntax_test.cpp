// Lexical and grammar details of WGSL that engine shaders lean on.
#include <gtest/gtest.h>

#include "vx_wgsl/wgsl.hpp"

namespace {

// Each text is a whole module compiled on its own, so one entry cannot affect another. All but one
// must compile; the exception is picked out in the loop.
TEST(Syntax, AcceptedForms) {
  const char* ok[] = {
      "var<private> a: array<vec4<f32>, 2>;",                 // '>>' closes two template lists
      "var<private> a: array<array<f32, 2>, 2>;",
      "fn f(a: i32, b: i32) -> bool { return a<b; }",          // '<' between names is a comparison
      "fn f(a: u32) -> u32 { return a>>1u; }",
      "fn f(a: u32) -> u32 { return (a * 3u) ^ (a >> 2u) | 0u; }" /* refused below */,
      "const a = 0x1Fu; const b = 1.5e-3f; const c = .5; const d = 1e4; const e = 0x1p4; const f = 2f;",
      "/* outer /* nested */ still comment */ const a = 1;",
      "fn f() { var i = 0; loop { i++; if (i > 3) { break; } continuing { i += 1; break if i > 10; } } }",
      "fn f(x: i32) -> i32 { switch x { case 1, 2: { return 1; } default { return 0; } } }",
      "fn f() { for (var i = 0u; i < 4u; i++) { if (i == 2u) { continue; } } }",
      "fn f() { var v = vec4<f32>(1.0); v.x = 2.0; v[1] *= 3.0; let p = &v; (*p).y = 1.0; }",
      "fn set(p: ptr<function, f32>) { *p = 1.0; }\nfn f() { var x = 0.0; set(&x); }",
      "alias Color = vec4<f32>;\nfn f() -> Color { return Color(1.0); }",
      "fn f() -> f32 { let m = mat2x2f(1.0, 2.0, 3.0, 4.0); return (m * vec2f(1.0))[0]; }",
      "fn f() -> vec2<f32> { return vec2(1, 2.5); }",         // inferred vector element type
      "const a = vec3f();",                                   // zero value
      "fn f() -> f32 { return select(1.0, 2.0, true); }",
      "fn f(v: vec3<f32>) -> vec3<bool> { return v > vec3<f32>(0.5); }",
      "fn f() -> i32 { let a = -2147483647i - 1i; return a; }",
      "diagnostic(off, derivative_uniformity);\n@diagnostic(off, derivative_uniformity) @must_use fn f() -> f32 { return 1.0; }",
      "fn f(a: i32,) -> i32 { return max(a, 1,); }",  // trailing commas
      "fn f(n: u32) -> i32 { return 1 << n; }",         // an abstract value shifted at run time is an i32
  };
  for (const char* src : ok) {
    auto r = vx_wgsl::compile(src);
    // The entry that mixes operators is recognised by this piece of its text. Changing its spacing
    // in the table without changing it here would send it to the success check below.
    if (std::string(src).find("^ (a >> 2u) |") != std::string::npos) {
      // WGSL wants parentheses when different bitwise operators are combined.
      EXPECT_FALSE(r) << "mixing ^ and | must be refused";
      continue;
    }
    EXPECT_TRUE(r) << src << "\n -> " << r.error().to_string();
  }
}

// Pairs each bad text with a fragment its error must contain, so a text refused for an unrelated
// reason still fails the test.
TEST(Syntax, RefusedForms) {
  struct Case {
    const char* src;
    const char* message;
  } cases[] = {
      {"const a = 01;", "integer literal cannot have leading 0s"},
      {"const a = 1.0h;", "f16"},
      {"const __a = 1;", "must not start with two or more underscores"},
      {"enable f16;", "extension 'f16' is not supported"},
      {"fn f() { let a = 1 }", "expected ';'"},
      {"fn f( {", "expected identifier"},
      {"struct S {}", "structures must have at least one member"},
      {"fn f() { let x = 1; x + 1; }", "expected '=' for assignment"},
      {"fn f() -> f32 { return 1.0 }", "expected ';' for return statement"},
      {"const a = 1", "expected ';' for variable declaration, found end of file"},
      {"fn f() { loop { continuing { break; } } }", "`break` must not be used to exit from a continuing block"},
      {"fn f() { let v = vec2<f32>(1.0).xr; }", "invalid mixing of vector swizzle characters"},
      {"fn f() { abs(1.0); }", "ignoring return value of builtin 'abs'"},
      {"fn f() { switch 1 { case 1: {} } }", "switch statement must have a default clause"},
  };
  for (const auto& c : cases) {
    auto r = vx_wgsl::compile(c.src);
    // Ends the whole test at the first text that compiles, because there is no error to read then;
    // a wrong message only records a failure and the loop goes on.
    ASSERT_FALSE(r) << c.src;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.src << " -> " << r.error().to_string();
  }
}

// No time is measured: a slow analysis shows up as a test that hardly ends. Walking each loop body
// twice per level would mean 2^60 visits to the innermost one.
TEST(Syntax, DeeplyNestedLoopsValidateQuickly) {
  // Each level has a varying exit; the analysis walks every loop once.
  std::string body;
  // The exit depends on the interpolated uv, so control flow is non-uniform from the outermost
  // loop inwards.
  for (int i = 0; i < 60; ++i) body += "loop { if (uv.x > " + std::to_string(i) + ".0) { break; }\n";
  // Sampling with an explicit level needs no derivatives, which keeps it valid under non-uniform
  // control flow. The result goes to _ because it may not simply be dropped.
  body += "_ = textureSampleLevel(t, s, uv, 0.0);\n";
  for (int i = 0; i < 60; ++i) body += "}\n";
  std::string src =
      "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
      "@fragment fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n" + body + "return vec4<f32>(0.0);\n}\n";
  auto r = vx_wgsl::compile(src);
  EXPECT_TRUE(r) << r.error().to_string();
}

TEST(Syntax, LongDependencyChainsAreErrorsNotCrashes) {
  std::string consts;
  // Every constant refers to the one declared after it, which WGSL allows at module scope.
  // Resolving c0 therefore leads through c1, c2 and so on down to c5000.
  for (int i = 0; i < 5000; ++i) consts += "const c" + std::to_string(i) + " = c" + std::to_string(i + 1) + " + 1;\n";
  // Ends the chain in a plain value, so there is no cycle and only the depth can be at fault.
  consts += "const c5000 = 0;\n";
  auto r = vx_wgsl::compile(consts);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("depend on each other too deeply"), std::string::npos) << r.error().to_string();

  std::string calls;
  // The same shape with calls: f0 reaches f2000 through 2000 nested calls, without recursion.
  for (int i = 0; i < 2000; ++i) calls += "fn f" + std::to_string(i) + "() -> i32 { return f" + std::to_string(i + 1) + "(); }\n";
  calls += "fn f2000() -> i32 { return 1; }\n";
  r = vx_wgsl::compile(calls);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("function calls nest too deeply"), std::string::npos) << r.error().to_string();
}

TEST(Syntax, DeepNestingIsAnErrorNotACrash) {
  std::string src = "const a = ";
  for (int i = 0; i < 5000; ++i) src += "(";
  src += "1";
  // As many closing as opening parentheses, so the text is well formed and depth is the only
  // reason to refuse it.
  for (int i = 0; i < 5000; ++i) src += ")";
  src += ";";
  auto r = vx_wgsl::compile(src);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("nesting is too deep"), std::string::npos);

  std::string chain = "fn f(x: i32) -> i32 {\n  if x == 0 { return 0; }";
  // Each block closes before the next else, so the braces stay shallow; the depth comes from every
  // else if being part of the if before it.
  for (int i = 1; i < 5000; ++i) chain += " else if x == " + std::to_string(i) + " { return " + std::to_string(i) + "; }";
  chain += "\n  return -1;\n}\n";
  r = vx_wgsl::compile(chain);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("nesting is too deep"), std::string::npos);
}

}  // namespace
