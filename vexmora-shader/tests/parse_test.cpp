/*
 * Feeds short shader texts to vxsl_parse and vxsl_tokenize and compares the result with exact
 * values: either an error with its message and source span, or the tree that was built. The
 * positive tests go through parse_ok, often after in_shader has wrapped bare statements, and then
 * read the tree by number: a let holds an ExprId that indexes ast.exprs, and operands are ids into
 * that same list. Spans are checked by cutting their text back out of the source, and grouping by
 * printing the expression as a string. The tests share helpers but no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "vexmora_shader/text.hpp"

namespace vexmora_shader {
namespace {

// One refused text per row. The message is compared whole, and the span by the text it covers, so
// a row stays readable without byte offsets; a word that occurs twice in the text needs a check of
// its own.
struct ErrorCase {
  const char* text;
  const char* message;
  const char* at;  // the text the span covers
};

// The text a span covers, or "" for (0, 0).
std::string covered(std::string_view text, SourceSpan s) { return std::string(text.substr(s.start, s.end - s.start)); }

// ADD_FAILURE marks the test as failed without stopping it, so after a failed parse the caller
// goes on with a default tree whose lists are empty. The table tests therefore assert a list's
// size before they index it.
ShaderAst parse_ok(std::string_view text) {
  auto r = vxsl_parse(text);
  if (!r) ADD_FAILURE() << text << "\n→ " << r.error().message;
  return r ? *r : ShaderAst{};
}

// The opening line takes 11 bytes, so a byte offset in the body moves up by 11 in the full text.
std::string in_shader(const std::string& body) { return "shader S {\n" + body + "\n}\n"; }

TEST(Parse, ErrorsCarryTheirMessageAndSpan) {
  // When the input ends too early the span falls on the last token there is: `shader A {` reports
  // `{`, and `let a = 1 +` reports `+`. An unterminated string stops before the line feed. For `é`
  // the message names the whole character while the span covers just its first byte, hence the
  // lone \xC3.
  const ErrorCase cases[] = {
      {"", "expected `shader`", ""},
      {"  // nothing but a comment\n", "expected `shader`", ""},
      {"shaders A {}", "expected `shader`", "shaders"},
      {"shader", "expected a shader name", "shader"},
      {"shader _a {}", "shader names start with a letter", "_a"},
      {"shader A }", "expected `{`", "}"},
      {"shader A {", "expected `stage`, `blend`, `uniform`, `texture`, `let` or `output`", "{"},
      {"shader A { 1 }", "expected `stage`, `blend`, `uniform`, `texture`, `let` or `output`", "1"},
      {"shader A { colour x = 1 }",
       "unexpected `colour` (expected `stage`, `blend`, `uniform`, `texture`, `let` or `output`)", "colour"},
      {"shader A { } x", "unexpected trailing content", "x"},
      {"shader A { uniform c: color = #fff }", "bad color (use #RRGGBB or #RRGGBBAA)", "#fff"},
      {"shader A { uniform c: color = #1234567 }", "bad color (use #RRGGBB or #RRGGBBAA)", "#1234567"},
      {"shader A { uniform c: color = # }", "bad color (use #RRGGBB or #RRGGBBAA)", "#"},
      {"shader A { let a = 1..2 }", "bad number", "1..2"},
      {"shader A { let s = \"abc\n\" }", "unterminated string", "\"abc"},
      {"shader A { let s = \"abc", "unterminated string", "\"abc"},
      {"shader A { let a = 1; }", "unexpected character `;`", ";"},
      {"shader A { let é = 1 }", "unexpected character `é`", "\xC3"},
      {"shader A { let a = 1 [ }", "unexpected character `[`", "["},
      // A bad token anywhere wins over an earlier parse error, and over a shader
      // that is complete before it.
      {"oops { let a = 1 ; }", "unexpected character `;`", ";"},
      {"shader A { let a = } b c d ;", "unexpected character `;`", ";"},
      {"shader A { let a = 1 } ;", "unexpected character `;`", ";"},
      {"shader A { let a = 1 }\n\"x", "unterminated string", "\"x"},
      {"shader A { stage }", "expected `fragment` or `sdf`", "}"},
      {"shader A { stage vertex }", "unknown stage `vertex` (fragment | sdf | sky | ui | post)", "vertex"},
      {"shader A { stage sky stage ui }", "`stage` declared twice", "ui"},
      {"shader A { blend max }", "unknown blend `max` (opaque | alpha | additive)", "max"},
      {"shader A { blend 1 }", "expected `opaque`, `alpha` or `additive`", "1"},
      {"shader A { uniform 2 }", "expected a uniform name", "2"},
      {"shader A { uniform a float }", "expected `:`", "float"},
      {"shader A { uniform a: int }", "unknown type `int` (float | vec2 | vec3 | vec4 | color)", "int"},
      {"shader A { uniform a: float = }", "expected a default value", "}"},
      {"shader A { uniform a: float = - x }", "expected a number", "x"},
      {"shader A { uniform a: vec3 = vec3(1, 2) }", "expected 3 components", "vec3"},
      {"shader A { uniform a: color = vec4(1, 2) }", "expected 4 components", "vec4"},
      {"shader A { uniform a: vec3 = vec3 1 }", "expected `(`", "1"},
      {"shader A { uniform a: vec3 = vec3(1 2 3) }", "expected `)`", "2"},
      {"shader A { uniform a: float = #ff0000 }", "a #color initializes color/vec4 uniforms", "#ff0000"},
      {"shader A { uniform a: float range(0 1) }", "expected `,`", "1"},
      {"shader A { texture }", "expected a texture slot name", "}"},
      {"shader A { texture t = art }", "a texture's default is an image path in quotes, e.g. \"art/ramp.png\"", "art"},
      {"shader A { let uv = 1 }", "`uv` is already defined", "uv"},
      {"shader A { let a = 1 uniform a: float }", "`a` is already defined", "a"},
      {"shader A { let mix = 1 }", "`mix` is a stdlib op name", "mix"},
      {"shader A { let vector = 1 }", "`vector` is a stdlib op name", "vector"},
      {"shader A { texture vec = \"x.png\" }", "`vec` is a stdlib op name", "vec"},
      {"shader A { let 3 = 1 }", "expected a binding name", "3"},
      {"shader A { let a = b let b = 1 }", "unknown name `b`", "b"},
      {"shader A { let a = 2.x }",
       "unexpected `x` (expected `stage`, `blend`, `uniform`, `texture`, `let` or `output`)", "x"},
      {"shader A { let a = mix(1, 2,) }", "expected an expression", ")"},
      {"shader A { let a = mix(1, 2 }", "expected `)`", "}"},
      {"shader A { let a = (1 + 2 }", "expected `)`", "}"},
      {"shader A { let a = }", "expected an expression", "}"},
      {"shader A { let a = 1 +", "expected an expression", "+"},
      {"shader A { let a = time. }", "expected a swizzle (e.g. .xyz)", "}"},
      {"shader A { output 1 = 2 }", "expected an output name (color | sdf)", "1"},
      {"shader A { output color = 1 output color = 2 }", "output `color` declared twice", "color"},
  };
  // A row that parses by mistake ends the whole test, because reading error() from a result that
  // holds a tree is not allowed. A wrong message or span lets the remaining rows run.
  for (const auto& c : cases) {
    auto r = vxsl_parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(covered(c.text, r.error().span), c.at) << c.text;
  }
  // With no tokens at all the error has no place; the second `color` is the
  // one reported for a repeated output.
  EXPECT_EQ(vxsl_parse("").error().span, (SourceSpan{0, 0}));
  // Both names read `color`, so the table row can't tell them apart. The first starts at byte 18
  // and the second at byte 35, and rfind gives the 35 the error must carry.
  std::string twice = "shader A { output color = 1 output color = 2 }";
  EXPECT_EQ(vxsl_parse(twice).error().span.start, twice.rfind("color"));
}

// One shader with every kind of declaration, then an empty one for the values that stand when
// nothing is declared.
TEST(Parse, DeclarationsFillTheTree) {
  // `blend` and `stage` are keywords at the start of a statement but plain names after `uniform`,
  // so the three uses of `blend` here must not disturb each other. Unlike `stage`, a repeated
  // `blend` is accepted.
  ShaderAst ast = parse_ok(R"(shader Water {
    stage fragment
    blend alpha
    uniform speed: float = -0.5 range(-1, 2.5)
    uniform blend: vec2
    uniform stage: color
    texture ramp = "  art/ramp.png "
    texture blank = "   "
    texture mask
    let a = uv
    output color = vec3(a, speed)
    output sdf = 1
    blend additive
  })");
  EXPECT_EQ(ast.name, "Water");
  EXPECT_EQ(ast.stage, ShaderStage::Fragment);
  EXPECT_EQ(ast.blend, BlendMode::Additive);  // the last `blend` wins
  ASSERT_EQ(ast.uniforms.size(), 3u);
  EXPECT_EQ(ast.uniforms[0].name, "speed");
  // A default is stored as four floats whatever the type. A float fills the first and leaves the
  // other three at zero; the sign is applied while parsing.
  EXPECT_EQ(ast.uniforms[0].default_value, (std::array<float, 4>{-0.5f, 0, 0, 0}));
  EXPECT_EQ(ast.uniforms[0].has_range, 1u);
  EXPECT_EQ(ast.uniforms[0].range_lo, -1.0f);
  EXPECT_EQ(ast.uniforms[0].range_hi, 2.5f);
  EXPECT_EQ(ast.uniforms[1].name, "blend");
  EXPECT_EQ(ast.uniforms[1].value_type, ValueType::Vec2);
  EXPECT_EQ(ast.uniforms[1].has_range, 0u);
  // A color is stored as a Vec4 with a flag. The flag matters for the default too: without a
  // written value a color is opaque white, where a plain vec4 is all zero.
  EXPECT_TRUE(ast.uniforms[2].is_color);
  EXPECT_EQ(ast.uniforms[2].value_type, ValueType::Vec4);
  EXPECT_EQ(ast.uniforms[2].default_value, (std::array<float, 4>{1, 1, 1, 1}));
  // A slot keeps its place in declaration order whether or not it has a default image. The path is
  // trimmed, and one that is blank after trimming counts as no default, so only `ramp` reaches the
  // map.
  EXPECT_EQ(ast.texture_slots, (std::vector<std::string>{"ramp", "blank", "mask"}));
  EXPECT_EQ(ast.texture_defaults, (std::map<std::string, std::string>{{"ramp", "art/ramp.png"}}));
  ASSERT_EQ(ast.lets.size(), 1u);
  EXPECT_EQ(ast.lets[0].name, "a");
  EXPECT_EQ(ast.outputs.size(), 2u);
  EXPECT_EQ(ast.outputs.begin()->first, "color");

  // A missing stage stays unset instead of turning into Fragment, which lets later steps report
  // it; a missing blend does get a value, Opaque.
  ShaderAst empty = parse_ok("shader Empty {}");
  EXPECT_FALSE(empty.stage.has_value());
  EXPECT_EQ(empty.blend, BlendMode::Opaque);
}

// A single number spreads over as many components as the type has, alpha included: 0.25 for a
// color gives four times 0.25. Three components for a color leave alpha at 1.
TEST(Parse, UniformDefaultsFollowTheirType) {
  struct Case {
    const char* decl;
    std::array<float, 4> value;
  };
  // The number of components written is what counts, not the digit in the constructor's name:
  // `vec3(1, 2)` fits a vec2 and `vec9(3)` fits a float. Hex pairs are divided by 255, so the 80
  // in #00FF0080 becomes 128/255.
  const Case cases[] = {
      {"uniform u: color", {1, 1, 1, 1}},
      {"uniform u: vec4", {0, 0, 0, 0}},
      {"uniform u: float = 2", {2, 0, 0, 0}},
      {"uniform u: vec2 = 2", {2, 2, 0, 0}},
      {"uniform u: vec3 = 0.5", {0.5f, 0.5f, 0.5f, 0}},
      {"uniform u: vec4 = -1", {-1, -1, -1, -1}},
      {"uniform u: color = 0.25", {0.25f, 0.25f, 0.25f, 0.25f}},
      {"uniform u: vec2 = vec3(1, 2)", {1, 2, 0, 0}},
      {"uniform u: float = vec9(3)", {3, 0, 0, 0}},
      {"uniform u: vec3 = vec3(1, -2, 3)", {1, -2, 3, 0}},
      {"uniform u: color = vec3(0.1, 0.2, 0.3)", {0.1f, 0.2f, 0.3f, 1}},
      {"uniform u: color = vec4(0.1, 0.2, 0.3, 0.4)", {0.1f, 0.2f, 0.3f, 0.4f}},
      {"uniform u: color = #ff0000", {1, 0, 0, 1}},
      {"uniform u: vec4 = #00FF0080", {0, 1, 0, 128.0f / 255.0f}},
      {"uniform u: float = 2.", {2, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ShaderAst ast = parse_ok(in_shader(c.decl));
    ASSERT_EQ(ast.uniforms.size(), 1u) << c.decl;
    EXPECT_EQ(ast.uniforms[0].default_value, c.value) << c.decl;
  }
}

TEST(Parse, TokensReadNumbersColoursAndStrings) {
  // The comment runs to the line feed and leaves no token behind, so the slash on the next line is
  // the eighth token and reads as an operator.
  auto tokens = vxsl_tokenize("2. 10 #0080ffAA \"a b\" a_1 1e5 // gone\n/");
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 8u);
  EXPECT_EQ((*tokens)[0].number, 2.0);
  EXPECT_EQ((*tokens)[1].number, 10.0);
  // Hex digits may mix upper and lower case: 80 is 128 and AA is 170, each over 255.
  EXPECT_EQ((*tokens)[2].color, (std::array<float, 4>{0, 128.0f / 255.0f, 1, 170.0f / 255.0f}));
  EXPECT_EQ((*tokens)[3].kind, TokenKind::Str);
  EXPECT_EQ((*tokens)[3].text, "a b");
  // The span is half open and includes both quotes, bytes 16 to 20, while the token's text leaves
  // them out.
  EXPECT_EQ((*tokens)[3].span, (SourceSpan{16, 21}));
  EXPECT_EQ((*tokens)[4].text, "a_1");
  EXPECT_EQ((*tokens)[5].number, 1.0);  // no exponents: 1 then the name e5
  EXPECT_EQ((*tokens)[6].text, "e5");
  EXPECT_EQ((*tokens)[7].punct, '/');
}

// The shape of an expression: numbers by value, operators in parentheses.
std::string shape(const ShaderAst& ast, ExprId id) {
  // Operands are ids, not pointers, so each step down goes back through ast.exprs and the tree has
  // to be passed along.
  const ExprNode& n = ast.exprs[id];
  // The value is cut to a whole number, so the expressions fed to this helper use whole literals;
  // 1.5 would print as 1.
  if (auto* num = std::get_if<NumberExpr>(&n.kind)) return std::to_string(int(num->value));
  if (auto* in = std::get_if<InfixExpr>(&n.kind))
    return "(" + shape(ast, in->left) + " " + infix_symbol(in->op) + " " + shape(ast, in->right) + ")";
  // Negation prints no parentheses, so `-a.x` and `(-a).x` give the same string and the node kinds
  // have to be compared as well.
  if (auto* neg = std::get_if<NegExpr>(&n.kind)) return "-" + shape(ast, neg->operand);
  if (auto* sw = std::get_if<SwizzleExpr>(&n.kind)) return shape(ast, sw->base) + "." + sw->letters;
  // The index is ignored and the name is fixed, which works because the shaders printed here
  // declare a single uniform called `a`.
  if (std::holds_alternative<UniformExpr>(n.kind)) return "a";
  if (auto* c = std::get_if<CallExpr>(&n.kind)) {
    std::string s = c->callee + "(";
    // A semicolon closes every argument, the last one too, so `mix(1, 2, t: 3)` prints as
    // `mix(1;2;t: 3;)` and a call without arguments as an empty pair of parentheses.
    for (const auto& arg : c->args) s += (arg.name ? *arg.name + ": " : "") + shape(ast, arg.value) + ";";
    return s + ")";
  }
  return "?";
}

TEST(Parse, ExpressionsGroupByPrecedence) {
  // The swizzle of a literal needs its parentheses: in `2.x` the number takes the dot, and the `x`
  // left over is an error.
  const std::pair<const char*, const char*> cases[] = {
      {"1 - 2 - 3", "((1 - 2) - 3)"},
      {"1 + 2 * 3", "(1 + (2 * 3))"},
      {"1 * 2 + 3 / 4", "((1 * 2) + (3 / 4))"},
      {"(1 + 2) * 3", "((1 + 2) * 3)"},
      {"-a.x", "-a.x"},
      {"(-a).x", "-a.x"},
      {"- - 1", "--1"},
      {"(2).x.yy", "2.x.yy"},
      {"mix(1, 2, t: 3)", "mix(1;2;t: 3;)"},
      {"screenTexel()", "screenTexel()"},
  };
  for (const auto& [expr, want] : cases) {
    ShaderAst ast = parse_ok(in_shader("uniform a: vec3\nlet v = " + std::string(expr)));
    ASSERT_EQ(ast.lets.size(), 1u) << expr;
    EXPECT_EQ(shape(ast, ast.lets[0].value), want) << expr;
  }
  // (-a).x and -a.x differ in which node is outermost.
  ShaderAst neg = parse_ok(in_shader("uniform a: vec3\nlet v = -a.x"));
  EXPECT_TRUE(std::holds_alternative<NegExpr>(neg.exprs[neg.lets[0].value].kind));
  ShaderAst sw = parse_ok(in_shader("uniform a: vec3\nlet v = (-a).x"));
  EXPECT_TRUE(std::holds_alternative<SwizzleExpr>(sw.exprs[sw.lets[0].value].kind));
}

TEST(Parse, NodesCarrySpansAndComeAfterTheirOperands) {
  // The text mixes negation, a swizzle, a call with a named argument and a parenthesised number,
  // so that each kind of span occurs once under a single root.
  std::string text = "shader S { uniform a: vec3 let v = -a.x + mix(a, b: 2) * (3) }";
  ShaderAst ast = parse_ok(text);
  const auto span_text = [&](ExprId id) { return covered(text, ast.exprs[id].span); };
  ExprId root = ast.lets[0].value;
  // A node is added after its operands, so the root of the last expression is the last entry in
  // the list.
  EXPECT_EQ(root, ast.exprs.size() - 1);
  // Parentheses belong to no node. The root runs from the start of its left operand to the end of
  // its right one, which is the `3`, so the opening parenthesis falls inside the span and the
  // closing one does not.
  EXPECT_EQ(span_text(root), "-a.x + mix(a, b: 2) * (3");
  const auto& in = std::get<InfixExpr>(ast.exprs[root].kind);
  EXPECT_EQ(span_text(in.left), "-a.x");
  EXPECT_EQ(span_text(in.right), "mix(a, b: 2) * (3");
  const auto& mul = std::get<InfixExpr>(ast.exprs[in.right].kind);
  EXPECT_EQ(span_text(mul.left), "mix(a, b: 2)");
  EXPECT_EQ(span_text(mul.right), "3");
  const auto& call = std::get<CallExpr>(ast.exprs[mul.left].kind);
  ASSERT_EQ(call.args.size(), 2u);
  EXPECT_FALSE(call.args[0].name);
  EXPECT_EQ(call.args[1].name, "b");
  // Because operands have smaller ids, one forward pass over ast.exprs meets them before the node
  // that uses them. The loop checks this for the infix nodes.
  for (ExprId id = 0; id < ast.exprs.size(); ++id) {
    if (auto* i = std::get_if<InfixExpr>(&ast.exprs[id].kind)) {
      EXPECT_TRUE(i->left < id && i->right < id);
    }
  }
}

// A call's argument list outlives the parse it came from however the tree
// is handed on: copied, moved out of, or assigned over another.
TEST(Parse, CallArgumentsOutliveTheirParse) {
  // Prints each argument as its name, or `_` without one, and the id of its value, so two lists
  // can be compared as text after the tree they came from is gone.
  const auto args_of = [](const ExprNode& n) {
    std::string s;
    for (const CallArg& a : std::get<CallExpr>(n.kind).args) s += (a.name ? *a.name : "_") + ":" + std::to_string(a.value) + " ";
    return s;
  };
  const std::string text = in_shader("let a = mix(1, 2, t: 3)\nlet b = fbm(vec2(a, a), octaves: 2) + abs(a)");
  // `assigned` starts with calls of its own, so the later assignment has to replace lists that
  // already hold something.
  ShaderAst copy, assigned = parse_ok(in_shader("let x = sin(cos(1))"));
  std::vector<ExprNode> moved;
  std::string want_mix, want_fbm;
  {
    // The inner scope ends the life of the parsed tree. What is compared after it has to own its
    // arguments.
    ShaderAst ast = parse_ok(text);
    const ExprId mix = ast.lets[0].value;
    // The second let's root is the `+`, so the fbm call is its left operand.
    const ExprId fbm = std::get<InfixExpr>(ast.exprs[ast.lets[1].value].kind).left;
    want_mix = args_of(ast.exprs[mix]);
    want_fbm = args_of(ast.exprs[fbm]);
    copy = ast;
    assigned = ast;
    // Growing the list in one tree must not show in the others; `copy` and `moved` are later
    // expected to have their three arguments still.
    std::get<CallExpr>(assigned.exprs[mix].kind).args.push_back(CallArg{std::nullopt, 0});
    // This comes last because it takes the nodes out of `ast`; the expected strings and both
    // copies are made before it.
    moved = std::move(ast.exprs);
  }
  // The literals 1, 2 and 3 are the first nodes of the parse, which gives them the ids 0, 1 and 2.
  EXPECT_EQ(want_mix, "_:0 _:1 t:2 ");
  EXPECT_EQ(args_of(copy.exprs[copy.lets[0].value]), want_mix);
  EXPECT_EQ(args_of(assigned.exprs[assigned.lets[0].value]), want_mix + "_:0 ");
  // Moving the list keeps every id, so the lets of `copy` still find their nodes in `moved`.
  EXPECT_EQ(args_of(moved[copy.lets[0].value]), want_mix);
  EXPECT_EQ(args_of(moved[std::get<InfixExpr>(moved[copy.lets[1].value].kind).left]), want_fbm);
  // A list of a finished parse that grows past its room moves to the heap.
  ShaderAst grown = parse_ok(text);
  CallArgs& args = std::get<CallExpr>(grown.exprs[grown.lets[0].value].kind).args;
  // The list goes from three arguments to nine. The ids 10 to 15 are only printed, so they need
  // not name real nodes.
  for (ExprId v = 10; v < 16; ++v) args.push_back(CallArg{std::nullopt, v});
  EXPECT_EQ(args_of(grown.exprs[grown.lets[0].value]), want_mix + "_:10 _:11 _:12 _:13 _:14 _:15 ");
}

TEST(Parse, NamesResolveToTheirDeclarations) {
  ShaderAst ast = parse_ok(in_shader("uniform u: float\ntexture t\nlet a = time\nlet b = u + a\nlet c = t"));
  EXPECT_TRUE(std::holds_alternative<BuiltinExpr>(ast.exprs[ast.lets[0].value].kind));
  // Pins the number of `time`, so renumbering the built-in inputs fails here.
  EXPECT_EQ(std::get<BuiltinExpr>(ast.exprs[ast.lets[0].value].kind).index, 5u);
  const auto& b = std::get<InfixExpr>(ast.exprs[ast.lets[1].value].kind);
  // Uniforms, lets and textures are each numbered from zero on their own, so an index means
  // something only together with its node kind.
  EXPECT_EQ(std::get<UniformExpr>(ast.exprs[b.left].kind).index, 0u);
  EXPECT_EQ(std::get<LetExpr>(ast.exprs[b.right].kind).index, 0u);
  EXPECT_EQ(std::get<TextureExpr>(ast.exprs[ast.lets[2].value].kind).index, 0u);
}

TEST(Parse, LayoutKeepsOnlyTheShadersElements) {
  // A bare key names a let, and the prefixes `u.`, `tex.` and `in.` name uniforms, textures and
  // built-in inputs; `out` stands alone. Entries for names the shader lacks are dropped, as are
  // those whose position doesn't read as two numbers, like `bad` and `warp2`. Doubled parentheses
  // are accepted.
  ShaderAst ast = parse_ok(R"(shader S {
  //@layout {warp: (10, 20), u.speed: (1.5, -2), ghost: (0, 0), out: (5,6), in.uv: (1, 1), in.nope: (1, 1), tex.ramp: ((3, 4)), u.ghost: (1, 1), bad, warp2: (x, 1)}
  //@layout {ghost: (9, 9)}
  uniform speed: float
  texture ramp
  let warp = uv
  let warp2 = uv
})");
  std::map<std::string, std::pair<float, float>> want{
      {"in.uv", {1, 1}}, {"out", {5, 6}}, {"tex.ramp", {3, 4}}, {"u.speed", {1.5f, -2}}, {"warp", {10, 20}}};
  EXPECT_EQ(ast.layout, want);

  // The shader declares neither `warp` nor `speed`, so both well-formed entries go.
  ShaderAst bare = parse_ok("//@layout {warp: (10, 20), u.speed: (1, 2)}\nshader S { let other = 1 }");
  EXPECT_TRUE(bare.layout.empty());
}

TEST(Parse, DeepNestingIsAnErrorNotACrash) {
  // The parentheses balance, so depth is the one thing wrong with this text.
  std::string deep = "shader S { let a = " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }";
  auto r = vxsl_parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "expression nested too deeply");
  // Each minus nests one level without any parenthesis, so the depth limit has to count this path
  // too.
  std::string negs = "shader S { let a = " + std::string(5000, '-') + "1 }";
  EXPECT_EQ(vxsl_parse(negs).error().message, "expression nested too deeply");
}

// A shader too large or with too many statements is refused before it is
// read further, let alone translated; one at the bounds still parses.
TEST(Parse, ShadersAreBoundedInSizeAndStatements) {
  // Builds a shader with exactly `lets` bindings, each reading the one before: v0 is written up
  // front and the loop starts at 1. At least one is needed, since `lets - 1` is unsigned.
  auto chain = [](size_t lets) {
    std::string text = "shader S {\n  stage post\n  let v0 = 1\n";
    for (size_t i = 1; i < lets; ++i) text += "  let v" + std::to_string(i) + " = v" + std::to_string(i - 1) + " + 1\n";
    return text + "  output color = vec3(v" + std::to_string(lets - 1) + ")\n}\n";
  };
  EXPECT_TRUE(vxsl_parse(chain(kShaderStatementLimit)).has_value());
  EXPECT_EQ(vxsl_parse(chain(kShaderStatementLimit + 1)).error().message,
            "the shader has 4097 let statements, more than the 4096 a shader may hold");
  // Trailing spaces carry an otherwise valid three-let shader over the byte limit, so the limit
  // counts the whole text and not just its tokens.
  std::string big = chain(3) + std::string(kShaderSourceByteLimit, ' ');
  EXPECT_EQ(vxsl_parse(big).error().message,
            "the shader is " + std::to_string(big.size()) + " bytes, more than the 262144 a shader may hold");
}

}  // namespace
}  // namespace vexmora_shader
