/*
 * Runs small shader texts through the parser and then the checker, and compares what comes out.
 * Failing shaders are judged by their complete error list: message, the source text each span
 * covers, and order. Shaders that pass are judged by the checker's tables, which give a type per
 * expression node and a lowered form per call, both looked up by the expression ids of the parsed
 * tree. The remaining tests cover very long expressions and the abort on asking for a type that
 * was not recorded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "vexmora_shader/ir.hpp"

namespace vexmora_shader {
namespace {

// An error as (message, the text its span covers); "" for (0, 0).
using Found = std::pair<std::string, std::string>;

// Returns the checker's errors in the order reported, or an empty list when the shader passes. A
// parse failure also returns an empty list, but it marks the running test as failed first, so a
// case expecting no errors can't pass on text that never parsed.
std::vector<Found> errors_of(const std::string& text) {
  auto ast = vxsl_parse(text);
  if (!ast) {
    ADD_FAILURE() << text << "\n→ parse: " << ast.error().message;
    return {};
  }
  auto r = vxsl_check_shader(*ast);
  // A successful result holds no error list, so r.error() may be read only past this point.
  if (r) return {};
  std::vector<Found> out;
  // Spans are half-open offsets into the whole text, so the length is end - start. With stage sky
  // the body starts at offset 23, and in `output color = vec3(uv, 1)` the `uv` spans 43 to 45:
  // substr(43, 2) gives "uv". A (0, 0) span gives "", which is how errors with no place in the
  // source show up in the tables.
  for (const auto& e : r.error()) out.emplace_back(e.message, text.substr(e.span.start, e.span.end - e.span.start));
  return out;
}

// The newlines around the body keep it apart from the stage name and the closing brace, so a body
// can hold several declarations on one line.
std::string shader(const std::string& stage, const std::string& body) {
  return "shader S {\n  stage " + stage + "\n" + body + "\n}\n";
}

// One row of the table below: the body is wrapped by shader() for the given stage, and an empty
// error list means the shader must pass.
struct CheckCase {
  const char* stage;
  const char* body;
  std::vector<Found> errors;
};

// The body also holds a bad addition, a call to an unknown op and a stray output. None of them may
// be reported, because what is legal depends on the stage and checking stops without one.
TEST(Check, NoStageIsTheOnlyError) {
  EXPECT_EQ(errors_of("shader S { let a = uv + normal output glow = nope(1) blend alpha }"),
            (std::vector<Found>{{"shader is missing a `stage` declaration", ""}}));
}

// Each row is compared as a whole vector, so an extra follow-up error fails it just as a missing
// one does. That is what enforces one message per mistake: after `uv + normal` fails, the lets
// built on it must add nothing.
TEST(Check, ReportsEveryErrorInOrder) {
  // Some rows differ by a single detail that decides the result. A lone scalar fills a
  // constructor, so vec3(0.5) passes, while vec3(uv) counts 2 components and fails. A float is
  // accepted beside a vector in mix(0.2, uv, 0.5), yet noise(time) is refused because no vector is
  // given. In refract(uv, normal, 1) the first argument settles on vec2, so the error lands on
  // `n`. Binding is checked before typing: abs(uv + normal, 2) reports the surplus 2 and not the
  // bad sum.
  const CheckCase cases[] = {
      // Outputs.
      {"fragment", "let a = 1", {{"missing `output color = …`", ""}}},
      {"fragment", "output color = 1.0", {{"`output color` must be vec3 or vec4, got float", "1.0"}}},
      {"fragment", "output color = vec4(uv, uv)", {}},
      {"sdf", "output sdf = worldPos", {{"`output sdf` must be float, got vec3", "worldPos"}}},
      {"sdf", "output sdf = 1 output color = vec4(1)", {{"`output color` must be vec3, got vec4", "vec4(1)"}}},
      {"sdf", "output color = vec3(1)", {{"missing `output sdf = …`", ""}}},
      {"sdf", "output sdf = 1 output glow = 1",
       {{"sdf shaders output `sdf` (and optionally `color`), got `glow`", "1"}}},
      {"fragment", "output color = uv.xyy output sdf = 1",
       {{"fragment shaders output `color` only (got `sdf`)", "1"}}},
      {"post", "output color = uv.xyy output a = 1", {{"post shaders output `color` only (got `a`)", "1"}}},
      // The extra output's own expression is never typed.
      {"ui", "output color = uv.xyy output glow = uv + normal",
       {{"ui shaders output `color` only (got `glow`)", "uv + normal"}}},
      // Inputs per stage.
      {"sky", "output color = vec3(uv, 1)", {{"`uv` is not available in sky shaders", "uv"}}},
      {"fragment", "output color = skyDir", {{"`skyDir` is not available in fragment shaders", "skyDir"}}},
      {"sdf", "output sdf = length(worldPos) + time", {}},
      {"sdf", "output sdf = length(normal) + length(uv)",
       {{"`normal` is not available in sdf shaders", "normal"}, {"`uv` is not available in sdf shaders", "uv"}}},
      {"sky", "output color = skyDir", {}},
      // Ops per stage.
      {"ui", "texture t output color = sample(t, uv)", {{"`sample` is not available in ui shaders", "sample(t, uv)"}}},
      {"ui", "output color = backdrop() + baseTexture(uv)", {}},
      {"fragment", "output color = backdrop()", {{"`backdrop` is not available in fragment shaders", "backdrop()"}}},
      {"post", "output color = sceneColor()", {}},
      {"ui", "output color = sceneColor()", {{"`sceneColor` is not available in ui shaders", "sceneColor()"}}},
      // Constructors.
      {"fragment", "output color = vec3(uv, 1) + vec4(vec3(1), 1).xyz + vec3(0.5)", {}},
      {"fragment", "output color = vec3(uv)", {{"vec3(…) needs 3 components, got 2", "vec3(uv)"}}},
      {"fragment", "output color = vec3()", {{"vec3(…) needs 3 components, got 0", "vec3()"}}},
      {"fragment", "let v = vec2(x: 1, y: 2) output color = vec3(v, 1)",
       {{"vector constructors take positional arguments", "vec2(x: 1, y: 2)"}}},
      {"fragment", "output color = vec3(uv, skyDir)", {{"`skyDir` is not available in fragment shaders", "skyDir"}}},
      // Infix.
      {"fragment", "let a = uv * 2.0 let b = -uv output color = vec3(a + b, 1)", {}},
      {"fragment", "output color = vec3(uv + normal, 1)", {{"can't `+` a vec2 and a vec3", "uv + normal"}}},
      // One mistake, one message: what uses a failed node stays quiet.
      {"fragment", "let a = (uv + normal) * 2 let b = a.x + 1 output color = vec3(b)",
       {{"can't `+` a vec2 and a vec3", "uv + normal"}}},
      // Swizzles.
      {"fragment", "output color = vec4(uv.yx, time.xx)", {}},
      {"fragment", "output color = vec3(uv.z, 1, 1)", {{"swizzle `.z` reads component `z` of a vec2", "uv.z"}}},
      {"fragment", "output color = vec3(uv.q, 1, 1)", {{"bad swizzle component `q`", "uv.q"}}},
      {"fragment", "output color = uv.xyzwx", {{"bad swizzle `.xyzwx`", "uv.xyzwx"}}},
      {"fragment", "output color = vec3(time.xy, 1)", {{"swizzle `.xy` reads component `y` of a float", "time.xy"}}},
      {"fragment", "output color = normal.rgb + instanceColor.xgb", {}},
      // Generic ops.
      {"fragment", "output color = vec3(mix(uv, vec2(1, 0), 0.5), 1)", {}},
      {"fragment", "output color = vec3(mix(uv, normal, 0.5), 1)", {{"`b` of `mix` can't take a vec3", "normal"}}},
      {"fragment", "output color = vec3(mix(0.2, uv, 0.5), 1)", {}},
      {"fragment", "output color = vec3(noise(time))", {{"`p` of `noise` can't take a float", "time"}}},
      {"fragment", "output color = refract(normal, normal, 1.0 / 1.33)", {}},
      {"fragment", "output color = vec3(refract(uv, normal, 1))", {{"`n` of `refract` can't take a vec3", "normal"}}},
      {"fragment", "output color = cross(normal, 1) + vec3(dot(uv, uv))", {}},
      {"fragment", "output color = cross(normal, uv)", {{"`b` of `cross` can't take a vec2", "uv"}}},
      {"fragment", "output color = vec3(rotate2D(uv, uv), 1)", {{"`radians` of `rotate2D` can't take a vec2", "uv"}}},
      // Strings and texture slots.
      {"fragment", "let x = time output color = palette(x, \"sunset\") + palette(name: \"ocean\", t: x)", {}},
      {"fragment", "let x = time let y = 1 output color = palette(x, y)", {{"`name` must be a string literal", "y"}}},
      {"fragment", "texture ramp output color = sample(ramp, uv)", {}},
      {"fragment", "output color = sample(uv, uv)", {{"`tex` must be a declared texture slot", "uv"}}},
      {"fragment", "texture ramp output color = ramp", {{"a texture slot is only valid as the first argument of sample()", "ramp"}}},
      {"fragment", "output color = vec3(\"red\")",
       {{"a string is only valid as a named op parameter (e.g. palette(n, \"sunset\"))", "\"red\""}}},
      // Argument binding.
      {"fragment", "output color = vec3(clamp(x: time, 0, 1))",
       {{"positional arguments can't follow named ones", "0"}}},
      {"fragment", "output color = vec3(abs(x: time, 0))", {{"positional arguments can't follow named ones", "0"}}},
      {"fragment", "output color = vec3(abs(time, 2))", {{"too many arguments for `abs`", "2"}}},
      {"post", "output color = vec3(screenTexel(1), 1)", {{"too many arguments for `screenTexel`", "1"}}},
      {"fragment", "output color = vec3(abs(y: time))", {{"`abs` has no parameter `y`", "time"}}},
      {"fragment", "output color = vec3(mix(1, 2, a: 3))", {{"`a` given twice", "3"}}},
      {"fragment", "output color = vec3(mix(1, 2))", {{"`mix` is missing `t`", "mix(1, 2)"}}},
      {"fragment", "output color = vec3(wobble(1))", {{"unknown op `wobble`", "wobble(1)"}}},
      {"fragment", "output color = vec3(Abs(1))", {{"unknown op `Abs`", "Abs(1)"}}},
      // Binding errors come before any argument is typed.
      {"fragment", "output color = vec3(abs(uv + normal, 2))", {{"too many arguments for `abs`", "2"}}},
      {"fragment", "output color = litSurface(vec3(1)) + litSurface(normal, normal: uv.xyx)", {}},
      // Blend.
      {"ui", "output color = uv.xyy blend alpha", {{"`blend` only applies to fragment shaders", ""}}},
      {"ui", "output color = uv.xyy blend opaque", {}},
      {"fragment", "output color = uv.xyy blend additive", {}},
  };
  // The full text is printed on failure, since the rows carry no name of their own.
  for (const auto& c : cases) {
    std::string text = shader(c.stage, c.body);
    EXPECT_EQ(errors_of(text), c.errors) << text;
  }
}

// Errors come out by phase, not by source position: lets in order, then the stage's own outputs,
// then surplus outputs, then blend. `alpha` is reported before `zeta` although it is written after
// it, so surplus outputs go by name. In `a + normal.xyzwx` just the unavailable `normal` is
// reported: `a` has already failed, and the swizzle on a failed node stays quiet.
TEST(Check, ErrorsFollowLetsThenOutputsThenBlend) {
  std::string text = shader("sky",
                            "let a = uv\n"
                            "let b = a + normal.xyzwx\n"
                            "let c = vec2(1) + vec3(1)\n"
                            "output zeta = time\n"
                            "output color = 1.0\n"
                            "output alpha = 2\n"
                            "blend additive");
  EXPECT_EQ(errors_of(text), (std::vector<Found>{
                                 {"`uv` is not available in sky shaders", "uv"},
                                 {"`normal` is not available in sky shaders", "normal"},
                                 {"can't `+` a vec2 and a vec3", "vec2(1) + vec3(1)"},
                                 {"`output color` must be vec3 or vec4, got float", "1.0"},
                                 {"sky shaders output `color` only (got `alpha`)", "2"},
                                 {"sky shaders output `color` only (got `zeta`)", "time"},
                                 {"`blend` only applies to fragment shaders", ""},
                             }));
  // `sdf` is checked before `color` even though the source gives `color` first.
  EXPECT_EQ(errors_of(shader("sdf", "output color = vec4(1) output sdf = uv output extra = 1")),
            (std::vector<Found>{{"`uv` is not available in sdf shaders", "uv"},
                                {"`output color` must be vec3, got vec4", "vec4(1)"},
                                {"sdf shaders output `sdf` (and optionally `color`), got `extra`", "1"}}));
}

// One passing shader that uses each kind of argument a lowered call can hold: expression,
// constant, texture slot and string. The lets are indexed in source order, `a` = 0 to `l` = 5; the
// texture declaration takes no index there.
TEST(Check, TypesEveryNodeAndLowersEveryCall) {
  std::string text = shader("fragment",
                            "texture ramp\n"
                            "let a = mix(0.2, uv, 0.5)\n"
                            "let n = fbm(uv)\n"
                            "let s = sample(ramp, a)\n"
                            "let p = palette(n, \"neon\")\n"
                            "let v = vec3(a, 1)\n"
                            "let l = litSurface(v)\n"
                            "output color = l * s.rgb + p");
  auto ast = vxsl_parse(text);
  // Asserted because the next line dereferences the result; the same goes for the check of
  // `checked`.
  ASSERT_TRUE(ast.has_value());
  auto checked = vxsl_check_shader(*ast);
  ASSERT_TRUE(checked.has_value());
  // The type table runs parallel to the expression list, so an ExprId indexes both. The loop below
  // relies on equal sizes.
  ASSERT_EQ(checked->node_types.size(), ast->exprs.size());
  // Slot and string arguments are taken as they are, never typed.
  for (ExprId id = 0; id < ast->exprs.size(); ++id) {
    const ExprKind& k = ast->exprs[id].kind;
    bool untyped = std::holds_alternative<TextureExpr>(k) || std::holds_alternative<StrExpr>(k);
    // Tested as an equivalence: a texture or string node must hold kNoType, and any other node
    // must hold a real type.
    EXPECT_EQ(checked->node_types[id] == kNoType, untyped) << id;
  }
  const auto let_type = [&](int i) { return vxsl_node_type(*checked, ast->lets[i].value); };
  // The float 0.2 comes first, but uv makes the shared type vec2, so `a` is a vec2 and not a
  // float.
  EXPECT_EQ(let_type(0), ValueType::Vec2);
  EXPECT_EQ(let_type(1), ValueType::Float);
  EXPECT_EQ(let_type(2), ValueType::Vec4);
  EXPECT_EQ(let_type(3), ValueType::Vec3);
  EXPECT_EQ(let_type(4), ValueType::Vec3);
  EXPECT_EQ(let_type(5), ValueType::Vec3);

  // Calls are keyed by the id of the call expression, here the value of the let. at() throws if
  // the checker recorded no lowering for it.
  const LoweredCall& mix = checked->calls.at(ast->lets[0].value);
  EXPECT_EQ(mix.op->name, "mix");
  // The type chosen for the op's generic parameters is kept as the raw number of a ValueType,
  // hence the cast. kNoType takes its place where an op has none to choose.
  EXPECT_EQ(mix.generic, static_cast<uint8_t>(ValueType::Vec2));
  ASSERT_EQ(mix.args.size(), 3u);
  EXPECT_EQ(mix.args[1].kind, ArgValue::Kind::Expr);

  const LoweredCall& fbm = checked->calls.at(ast->lets[1].value);
  // fbm(uv) passes one argument, yet the lowered call holds four: the three omitted ones are
  // filled in from the catalogue defaults as constants, so a reader of the call need not look them
  // up.
  ASSERT_EQ(fbm.args.size(), 4u);
  EXPECT_EQ(fbm.args[0].kind, ArgValue::Kind::Expr);
  EXPECT_EQ(fbm.generic, static_cast<uint8_t>(ValueType::Vec2));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(fbm.args[i].kind, ArgValue::Kind::Const);
  EXPECT_EQ(fbm.args[1].constant, 4.0);
  EXPECT_EQ(fbm.args[2].constant, 2.0);
  EXPECT_EQ(fbm.args[3].constant, 0.5);

  const LoweredCall& sample = checked->calls.at(ast->lets[2].value);
  EXPECT_EQ(sample.args[0].kind, ArgValue::Kind::TextureSlot);
  // `ramp` is the first texture declared, so its slot is 0. The argument carries that index in
  // place of an expression to evaluate.
  EXPECT_EQ(sample.args[0].slot, 0u);
  EXPECT_EQ(sample.generic, kNoType);

  const LoweredCall& palette = checked->calls.at(ast->lets[3].value);
  EXPECT_EQ(palette.args[1].kind, ArgValue::Kind::Str);
  // The string arrives without its quotes.
  EXPECT_EQ(palette.args[1].text, "neon");

  const LoweredCall& vec = checked->calls.at(ast->lets[4].value);
  EXPECT_EQ(vec.op->name, "vec3");
  // Constructor arguments stay as written: vec3(a, 1) keeps two, a vec2 and a float, which supply
  // 2 + 1 = 3 components.
  EXPECT_EQ(vec.args.size(), 2u);
  EXPECT_EQ(vec.generic, kNoType);

  const LoweredCall& lit = checked->calls.at(ast->lets[5].value);
  ASSERT_EQ(lit.args.size(), 2u);
  EXPECT_EQ(lit.args[1].kind, ArgValue::Kind::Const);
  // The omitted normal is passed on as a NaN constant, so whatever consumes the call must test for
  // NaN before using the number. Comparing with EXPECT_EQ would fail, as NaN equals nothing.
  EXPECT_TRUE(std::isnan(lit.args[1].constant));
}

// Builds 20,000 additions and 20,000 swizzles, each wrapping the expression before it. A walk that
// used one stack frame or more per level could overflow the stack here, so parsing and checking
// both have to cope with the depth.
TEST(Check, LongChainsAreTypedWithoutDeepRecursion) {
  std::string chain = "time";
  for (int i = 0; i < 20000; ++i) chain += " + 1";
  std::string swz = "uv";
  for (int i = 0; i < 20000; ++i) swz += ".yx";
  // `b` stays a vec2 through each swap and `a` stays a float, so vec3(b, a) gets its 2 + 1 = 3
  // components and the shader passes.
  auto ast = vxsl_parse(shader("fragment", "let a = " + chain + "\nlet b = " + swz + "\noutput color = vec3(b, a)"));
  ASSERT_TRUE(ast.has_value());
  auto checked = vxsl_check_shader(*ast);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(vxsl_node_type(*checked, ast->lets[1].value), ValueType::Vec2);
}

// EXPECT_DEATH runs the statement in a child process and matches the text against its stderr, so
// the abort must carry this message as well as happen.
TEST(CheckDeathTest, AskingForAMissingTypeIsADefect) {
  CheckedShader empty;
  // One entry is supplied so that id 0 is in range: the abort must come from the absent type, not
  // from a bad index.
  empty.node_types = {kNoType};
  EXPECT_DEATH(vxsl_node_type(empty, 0), "checked expr has a type");
}

}  // namespace
}  // namespace vexmora_shader
