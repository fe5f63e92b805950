/*
 * Compiles small shaders through the five stage entry points and checks the error text, the
 * generated WGSL, the packed parameter bytes and the line map. A shader text is built first, run
 * through the entry for its stage, and then either searched for an expected piece of WGSL or
 * handed to the validator behind the matching host. An sdf shader takes a second step,
 * vxsl_wrap_sdf, which turns the compiled shader into functions for a numbered shape; shape 3 is
 * used throughout. Many expected positions and names depend on the exact layout of the helpers'
 * text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/vxsl_hosts.hpp"
#include "vexmora_shader/ir.hpp"
#include "vexmora_shader/transpile.hpp"

namespace vexmora_shader {
// Named after the file: its helpers share a compile unit with other tests.
namespace transpile_test {

std::string shader(const std::string& stage, const std::string& body) {
  return "shader S {\n  stage " + stage + "\n" + body + "\n}\n";
}

// The error text of whichever entry matches the stage (fragment by default).
template <class R>
std::string text_of(const R& r) {
  // Success becomes a fixed string, so a table row can expect it in the same column as an error
  // text.
  return r ? std::string("<ok>") : r.error();
}
// The entry is chosen apart from the shader's own `stage`, which is what allows a sky shader to be
// handed to the fragment entry and the refusal to be read. A name not listed here means fragment.
std::string error_of(const std::string& src, const std::string& entry = "fragment") {
  if (entry == "ui") return text_of(vxsl_compile_ui(src));
  if (entry == "post") return text_of(vxsl_compile_post(src));
  if (entry == "sky") return text_of(vxsl_compile_sky(src));
  if (entry == "sdf") return text_of(vxsl_compile_sdf(src));
  return text_of(vxsl_compile_fragment(src));
}

// The generated WGSL of a body in a stage (sdf: distance then colour, shape 3).
std::string wgsl_of(const std::string& stage, const std::string& body) {
  const std::string src = shader(stage, body);
  // Records the failure and returns an empty string, so the caller goes on and its search for the
  // expected text fails as well.
  auto fail = [&](const std::string& e) {
    ADD_FAILURE() << src << "\n→ " << e;
    return std::string();
  };
  if (stage == "fragment") {
    auto r = vxsl_compile_fragment(src);
    return r ? r->wgsl : fail(r.error());
  }
  if (stage == "ui") {
    auto r = vxsl_compile_ui(src);
    return r ? r->wgsl : fail(r.error());
  }
  if (stage == "post") {
    auto r = vxsl_compile_post(src);
    return r ? r->wgsl : fail(r.error());
  }
  if (stage == "sky") {
    auto r = vxsl_compile_sky(src);
    return r ? r->wgsl : fail(r.error());
  }
  // Whatever stage is left is treated as sdf. Compiling gives only the checked shader; the WGSL
  // comes from wrapping it for a shape, and the index 3 shows up in names like vxsl_shape3_d.
  auto r = vxsl_compile_sdf(src);
  if (!r) return fail(r.error());
  auto s = vxsl_wrap_sdf(r->shader, r->checked, 3);
  // The wrapping step reports a structured error, so its message is taken out, where the compile
  // entries return plain text.
  return s ? s->distance_wgsl + s->color_wgsl : fail(s.error().message);
}

// Writes the line n times with its first `#` replaced by 0 to n - 1, so each copy declares a new
// name. A line without `#` makes std::string::replace throw, because find then returns npos.
std::string repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "  " + std::string(line).replace(line.find('#'), 1, std::to_string(i)) + "\n";
  return out;
}

TEST(CompileEntry, ErrorTexts) {
  struct Case {
    std::string src, entry, text;
  };
  // The limits are tested one past the bound, 9 textures against 8 and 17 uniforms against 16, and
  // are reported at 1:1. The row that breaks two rules fixes their order: the texture refusal
  // comes before the uniform count. A tab counts as one column. The last row shows that 16 lets
  // beside a uniform don't count towards the uniform limit.
  const std::vector<Case> cases = {
      {"", "fragment", "1:1: expected `shader`"},
      {"", "sdf", "1:1: expected `shader`"},
      {"shader S {\n  ;\n}", "fragment", "2:3: unexpected character `;`"},
      {"shader S {\n\t\t;\n}", "fragment", "2:3: unexpected character `;`"},
      {shader("fragment", repeat("texture t#", 9) + "  output color = vec3(1)"), "fragment",
       "1:1: a shader can declare at most 8 texture slots"},
      {shader("ui", repeat("uniform u#: float = 1", 17) + "  output color = vec3(1)"), "ui",
       "1:1: a shader can expose at most 16 uniforms"},
      {shader("ui", repeat("uniform u#: float = 1", 17) + "  texture t\n  output color = vec3(1)"), "ui",
       "1:1: ui shaders can't declare texture slots yet (procedural only)"},
      {"shader S { output color = vec3(1) }", "ui", "1:1: shader is missing a `stage` declaration"},
      // The mismatch messages stand alone, without position.
      {shader("sdf", "  output sdf = 1.0"), "fragment",
       "this is an sdf shader — assign it to a Field Shape, not a mesh material"},
      {shader("sky", "  output color = vec3(1)"), "fragment",
       "this is a sky shader — assign it to the Skybox, not a mesh material"},
      {shader("ui", "  output color = vec3(1)"), "fragment",
       "this is a ui shader — assign it to a UI element, not a mesh material"},
      {shader("post", "  output color = vec3(1)"), "fragment",
       "this is a post shader — add it to the PostProcess node's screen shaders, not a mesh material"},
      {shader("fragment", "  output color = vec3(1)"), "ui", "not a ui shader — add `stage ui` and `output color = …`"},
      {shader("fragment", "  output color = vec3(1)"), "post",
       "not a post shader — add `stage post` and `output color = …`"},
      {shader("ui", "  output color = vec3(1)"), "sky", "not a sky shader — add `stage sky` and `output color = …`"},
      {shader("sky", "  output color = vec3(1)"), "sdf",
       "this is a fragment shader — assign it on a mesh Material, not a Field Shape"},
      {shader("fragment", "  uniform u: float = 1\n" + repeat("let a# = 1.0", 16) + "  output color = vec3(1)"),
       "fragment", "<ok>"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.src, c.entry), c.text) << c.src;
}

TEST(CompileEntry, ColumnsCountCharacters) {
  // Spans are byte offsets but columns count characters. `é` takes two bytes, so the semicolon is
  // at byte 3 and still in column 3. In the next row it is the third character after the line
  // feed, tabs counting one each.
  EXPECT_EQ(vxsl_error_text("é ;", {"m", {3, 4}}), "1:3: m");
  EXPECT_EQ(vxsl_error_text("a\n\t\t;", {"m", {4, 5}}), "2:3: m");
  EXPECT_EQ(vxsl_error_text("", {"m", {0, 0}}), "1:1: m");
}

TEST(CompileEntry, CheckErrorsOnePerLineWithoutFinalLineFeed) {
  // Three separate mistakes: two inputs the sky stage doesn't have, and a float as the output
  // colour. Checking goes on after the first, so three lines with two line feeds between them are
  // expected.
  const std::string src = "shader S {\n  stage sky\n  let a = uv\n  let b = normal\n  output color = 1.0\n}";
  const std::string text = error_of(src, "sky");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 5), "3:11:");
}

// Arithmetic on literals alone is worked out by WGSL while compiling, and a
// result without a finite value is refused there; the entry reports it at the
// smallest refused piece instead of handing on a module that won't build.
TEST(CompileEntry, ConstantArithmeticWithoutAFiniteResult) {
  struct Case {
    std::string stage, expr, at;  // at: "" when the shader compiles
  };
  // The position is that of the innermost piece that fails, without its parentheses. In the ui row
  // `1.0 - 1.0` is a fine zero, so the division around it is blamed, at column 30.
  // `normalize(vec3(0.0))` is blamed as a whole, because its argument alone is finite. The product
  // of the two large numbers is 1e40, which a double holds and an f32 does not.
  const std::vector<Case> cases = {
      {"fragment", "vec3(1.0 / 0.0)", "3:23"},
      {"post", "vec3(smoothstep(0.0 / 0.0, 0.5, 1.0))", "3:34"},
      {"ui", "vec3(2.0 * (1.0 / (1.0 - 1.0)))", "3:30"},
      {"sky", "vec3(sqrt(0.0 - 1.0))", "3:23"},
      {"fragment", "vec3(0.0, log(0.0), 1.0)", "3:28"},
      {"fragment", "normalize(vec3(0.0))", "3:18"},
      // Past the largest f32 once the number meets a float of the shader.
      {"fragment", "vec3(100000000000000000000.0 * 100000000000000000000.0 * time)", "3:23"},
      // Worked out whole before it becomes f32, the same sum fits.
      {"fragment", "vec3(smoothstep(100000000000000000000.0 * 100000000000000000000.0, 0.5, 1.0))", ""},
      // A value known only at run time is never worked out early.
      {"fragment", "vec3(1.0 / time)", ""},
      {"fragment", "vec3(inverseLerp(1.0, 1.0, 0.5))", ""},
      {"fragment", "vec3(1.0 / 4.0, sqrt(2.0), -(3.0 * 2.0))", ""},
  };
  for (const Case& c : cases) {
    const std::string src = shader(c.stage, "  output color = " + c.expr);
    const std::string text = error_of(src, c.stage);
    if (c.at.empty()) {
      EXPECT_EQ(text, "<ok>") << src;
    } else {
      // The colon is part of the comparison, so that 3:2 could not pass for 3:23.
      EXPECT_EQ(text.substr(0, c.at.size() + 1), c.at + ":") << src << "\n→ " << text;
      EXPECT_NE(text.find("has no finite result"), std::string::npos) << text;
    }
  }
  // Kept out of the table because this stage writes to `sdf` and not `color`. The expression
  // starts in column 16 and `length(worldPos) - ` takes 19 characters, which puts the division in
  // column 35.
  const std::string sdf = shader("sdf", "  output sdf = length(worldPos) - 1.0 / 0.0");
  EXPECT_NE(error_of(sdf, "sdf").find("3:35: "), std::string::npos) << error_of(sdf, "sdf");
}

TEST(Emit, NumberFormat) {
  // Whole numbers get `.0` so that WGSL reads them as floats, and the sign of minus zero is kept.
  // Small values switch to an exponent below 0.0001, while 1e15 is still written out and 2e16 is
  // not. A float is widened to double first, so 0.35f shows the digits it really holds.
  const std::vector<std::pair<double, std::string>> rows = {
      {3, "3.0"},       {0.00001, "1e-5"},  {2e16, "2e16"},   {20000000000000000.0, "2e16"}, {0.5, "0.5"},
      {-0.25, "-0.25"}, {-0.0, "-0.0"},     {0, "0.0"},       {1.5e-5, "1.5e-5"},           {2.5e20, "2.5e20"},
      {1e-4, "0.0001"}, {1e15, "1000000000000000.0"},         {double(0.35f), "0.3499999940395355"}};
  for (const auto& [v, text] : rows) EXPECT_EQ(vxsl_format_number(v), text) << v;
  EXPECT_EQ(vxsl_vec3_text(0.5f, 0.36f, 0.35f), "vec3<f32>(0.5, 0.36000001430511475, 0.3499999940395355)");
}

// Constants in the generated code read exactly as the number format gives
// them, whichever way the emitter writes each.
TEST(Emit, ConstantsReadAsTheirNumberFormat) {
  const char* literals[] = {"0.5",       "0.25",       "1.5",         "0.1",        "0.123456",   "12.75",
                            "0.0001",    "0.00012",    "3.14159",     "123456.789", "0.3333333",  "999999999.5",
                            "0.1234567", "0.30000001", "1000000.125", "7.000001",   "0.00009",    "250000.0625"};
  for (const char* lit : literals) {
    const std::string text(lit);
    const std::string wgsl = wgsl_of("fragment", "  output color = vec3(" + text + ")");
    // The expected text comes from the literal read as a double. Passing it through a float on the
    // way would change the digits, as the 0.35f row of the number format shows.
    const std::string want = "vec3<f32>(" + vxsl_format_number(std::strtod(text.c_str(), nullptr)) + ")";
    EXPECT_NE(wgsl.find(want), std::string::npos) << text << " → " << want;
  }
}

TEST(Emit, Forms) {
  // `expect` is a piece searched for in the whole output, so a row pins one expression and leaves
  // the code around it free to change.
  struct Row {
    const char* stage;
    std::string body, expect;
  };
  // The same input can read differently by stage: `time` comes from G.params.x, globals.viewport.w
  // or p.e.w. Lets are named by number and name, such as l1_b. `mix` passes its float weight as it
  // is, where `lerp` spreads it to a vector. A uniform fills a whole vec4 and is narrowed on
  // reading, hence P.u1.xy.x for `k.x`. Shape 3 finds its first uniform at 48.
  const std::vector<Row> rows = {
      {"fragment", "  output color = vec3(time)", "vec3<f32>(G.params.x)"},
      {"sdf", "  output sdf = time", "(G.params.x) * max"},
      {"sky", "  output color = vec3(time)", "vec3<f32>(G.params.x)"},
      {"ui", "  output color = vec3(time)", "vec3<f32>(globals.viewport.w)"},
      {"post", "  output color = vec3(time)", "vec3<f32>(p.e.w)"},
      {"sdf", "  output sdf = length(worldPos)", "return (length(q)) * max(G.shape_pos[3].w, 1e-6);"},
      {"fragment", "  let a = 1.0\n  let b = 2.0\n  let c = 3.0\n  output color = vec3(a + b * c)",
       "vec3<f32>((l0_a + (l1_b * l2_c)))"},
      {"fragment", "  let a = vec3(1)\n  output color = vec3(-a.y)", "vec3<f32>((-l0_a.y))"},
      {"fragment", "  output color = applyFog(0.5, worldPos)", "apply_fog(vec3<f32>(0.5), in.view_pos, vec2<u32>(u32(in.clip.x), u32(in.clip.y)))"},
      {"fragment", "  output color = mix(vec3(0), vec3(1), 0.5)", "mix(vec3<f32>(0.0), vec3<f32>(1.0), 0.5)"},
      {"fragment", "  output color = lerp(vec3(0), vec3(1), 0.5)", "mix(vec3<f32>(0.0), vec3<f32>(1.0), vec3<f32>(0.5))"},
      {"fragment", "  output color = vec3(mod(1.0, 2.0))", "vxsl_mod1(1.0, 2.0)"},
      {"fragment", "  output color = mod(vec4(1), vec4(2))", "vxsl_mod4(vec4<f32>(1.0), vec4<f32>(2.0))"},
      {"fragment", "  output color = vec3(fbm(uv))", "vxsl_fbm2(in.uv, 4.0, 2.0, 0.5)"},
      {"fragment", "  output color = domainWarp(worldPos)", "vxsl_warp3(in.view_pos, 1.0, 0.0, 1.0)"},
      {"fragment", "  output color = vec3(0.00001, 20000000000000000, 3)", "vec3<f32>(1e-5, 2e16, 3.0)"},
      {"fragment", "  output color = palette(0.5, \"sunset\")",
       "vxsl_palette(0.5, vec3<f32>(0.5, 0.36000001430511475, 0.3499999940395355), vec3<f32>(0.5, 0.4000000059604645, "
       "0.3499999940395355), vec3<f32>(1.0, 1.0, 1.0), vec3<f32>(0.0, 0.15000000596046448, 0.30000001192092896))"},
      {"fragment", "  output color = palette(0.5, \"mono\")", "vec3<f32>(0.0, 0.0, 0.0))"},
      {"ui", "  output color = backdrop()", "textureSample(vxsl_backdrop, vxsl_backdrop_samp, vxsl_screen_uv(in))"},
      {"ui", "  output color = backdrop(vec2(0.1))",
       "textureSample(vxsl_backdrop, vxsl_backdrop_samp, vxsl_screen_uv(in) + vec2<f32>(0.1))"},
      {"post", "  output color = vec3(sceneDepth())", "vxsl_post_depth(in.uv)"},
      {"fragment", "  output color = litSurface(vec3(1))", "vxsl_lit(in, front, vec3<f32>(1.0))"},
      {"fragment", "  output color = litSurface(vec3(1), normal)",
       "vxsl_lit_n(in, front, vec3<f32>(1.0), facing_normal(normalize(in.normal), front))"},
      {"fragment", "  uniform tint: color = #ff0000\n  uniform k: vec2 = vec2(1, 2)\n  output color = tint.rgb * k.x",
       "((P.u0.xyz * P.u1.xy.x)"},
      // WGSL refuses a swizzle that mixes the two letter sets; the language allows it.
      {"fragment", "  output color = normal.zgb", ").zyz"},
      // WGSL has no swizzles of a scalar: a spread float becomes the vector of it.
      {"fragment", "  let t = 2.0\n  output color = vec3(t.xx, t.r)", "vec3<f32>(vec2<f32>(l0_t), l0_t)"},
      {"fragment", "  output color = (1.0).rrr.zyx", "vec3<f32>(1.0).zyx"},
      {"sdf", "  uniform r: float = 1\n  output sdf = r", "return (G.shape_uniforms[48u].x) * max(G.shape_pos[3].w, 1e-6);"},
      {"sky", "  uniform c: vec3 = vec3(1, 1, 1)\n  output color = c", "return G.sky_uniforms[0u].xyz;"},
  };
  for (const Row& r : rows) {
    // If the body doesn't compile this is an empty string, and the row then fails twice, once with
    // the compile error.
    const std::string w = wgsl_of(r.stage, r.body);
    EXPECT_NE(w.find(r.expect), std::string::npos) << r.body << "\n---\n" << w;
  }
}

TEST(Emit, UnknownPaletteAtTheCall) {
  // Palette names are case sensitive, so `Sunset` is not `sunset`. The error points at the start
  // of the call, column 18, and not at the string inside it.
  const std::string src = shader("fragment", "  output color = palette(0.5, \"Sunset\")");
  EXPECT_EQ(error_of(src),
            "3:18: unknown palette \"Sunset\" (try sunset, bruise, neon, ocean, ember, mono)");
}

TEST(Wrap, FragmentLayout) {
  // A WGSL struct can't be empty, so a shader without uniforms or textures still gets one vec4 of
  // padding. The packer has to agree and returns 16 zero bytes.
  auto none = vxsl_compile_fragment(shader("fragment", "  output color = vec3(1)"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_NE(none->wgsl.find("struct VxslParams {\n    _pad: vec4<f32>,\n};"), std::string::npos);
  EXPECT_EQ(vxsl_pack_fragment_params(none->uniforms, none->texture_slots, {}, {}), std::vector<uint8_t>(16, 0));
  // A vec3 colour gets alpha 1.0; the entry takes the instance's opacity.
  EXPECT_NE(none->wgsl.find("    return vec4<f32>(vec3<f32>(1.0), 1.0);"), std::string::npos);
  EXPECT_NE(none->wgsl.find("c.a * in.color.a);"), std::string::npos);

  auto one = vxsl_compile_fragment(shader("fragment", "  texture albedo\n  output color = sample(albedo, uv)"));
  ASSERT_TRUE(one) << one.error();
  // With a texture present the padding goes away. The slot itself adds two vec4 of tiling values,
  // which is the 32 bytes expected from the packer.
  EXPECT_EQ(one->wgsl.find("_pad"), std::string::npos);
  EXPECT_NE(one->wgsl.find("    t0a: vec4<f32>, // albedo tiling: count.xy, offset.xy\n    t0b: vec4<f32>, // albedo tiling: "
                           "mode, rot, scale, blend\n};"),
            std::string::npos);
  EXPECT_NE(one->wgsl.find("vxsl_tiled_sample(vxsl_tex0, vxsl_samp0, in.uv, P.t0a, P.t0b)"), std::string::npos);
  EXPECT_EQ(vxsl_pack_fragment_params(one->uniforms, one->texture_slots, {}, {}).size(), 32u);

  // Only `b` is sampled, yet `a` is still declared, so the bindings depend on the declarations and
  // not on use. Slot n has its texture at binding 1 + 2n and its sampler at 2 + 2n: slot 1 gets 3
  // and 4.
  auto two = vxsl_compile_fragment(
      shader("fragment", "  texture a = \"a.png\"\n  texture b\n  output color = sampleTriplanar(b, worldPos, normal)"));
  ASSERT_TRUE(two) << two.error();
  for (const char* line : {"@group(3) @binding(0) var<uniform> P: VxslParams;",
                           "@group(3) @binding(1) var vxsl_tex0: texture_2d<f32>; // a",
                           "@group(3) @binding(2) var vxsl_samp0: sampler;",
                           "@group(3) @binding(3) var vxsl_tex1: texture_2d<f32>; // b",
                           "@group(3) @binding(4) var vxsl_samp1: sampler;", "P.t1b.z, P.t1b.w)"})
    EXPECT_NE(two->wgsl.find(line), std::string::npos) << line;
  // This list runs parallel to the slots and has an empty entry for `b`, unlike the parser's map,
  // which leaves such a slot out.
  EXPECT_EQ(two->texture_defaults, (std::vector<std::optional<std::string>>{"a.png", std::nullopt}));
}

TEST(Wrap, SkyAndSdfReturns) {
  // The sky function returns a vec3, so a vec4 output is cut to its colour part on return.
  EXPECT_NE(wgsl_of("sky", "  output color = vec4(skyDir, 1)").find("    return (vec4<f32>(dir, 1.0)).rgb;"),
            std::string::npos);
  // The distance function first measures how far the point is from a sphere around the shape, with
  // its centre in shape_pos and its radius in shape_aux. More than 0.5 outside, that distance is
  // returned and the shader's own code is not run. Nearer, the point is moved into the shape's
  // space first.
  const std::string sdf = wgsl_of("sdf", "  output sdf = sphere(worldPos)");
  EXPECT_NE(sdf.find("fn vxsl_shape3_d(p: vec3<f32>) -> f32 {\n    let bound = length(p - G.shape_pos[3].xyz) - "
                     "G.shape_aux[3].x;\n    if (bound > 0.5) { return bound; }\n    let q = shape_local(3u, p);"),
            std::string::npos)
      << sdf;
  // Without a colour output the colour function still exists and returns a fixed grey, so a caller
  // can use both functions for any shape.
  EXPECT_NE(sdf.find("fn vxsl_shape3_col(p: vec3<f32>) -> vec3<f32> {\n    let q = shape_local(3u, p);\n    return "
                     "vec3<f32>(0.85, 0.85, 0.85);\n}"),
            std::string::npos)
      << sdf;
}

TEST(Wrap, Packing) {
  // Gives 16 floats: four for each uniform, although `a` needs one and `b` three, then eight for
  // the texture's tiling.
  auto r = vxsl_compile_fragment(shader(
      "fragment", "  uniform a: float = 0.5\n  uniform b: vec3 = vec3(1, 2, 3)\n  texture t\n  output color = vec3(a)"));
  ASSERT_TRUE(r) << r.error();
  auto bytes = vxsl_pack_fragment_params(
      r->uniforms, r->texture_slots,
      [](std::string_view n) -> std::optional<std::array<float, 4>> {
        // The lookup returns four floats whatever the uniform's type, and all of them are copied,
        // so the 10 lands in the component a vec3 doesn't use. For `a` it returns nothing, and the
        // declared default 0.5 stays.
        if (n == "b") return std::array<float, 4>{7, 8, 9, 10};
        return std::nullopt;
      },
      {});
  ASSERT_EQ(bytes.size(), 64u);
  std::vector<float> f(16);
  std::memcpy(f.data(), bytes.data(), 64);
  EXPECT_EQ(f, (std::vector<float>{0.5f, 0, 0, 0, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Either lookup may be left empty. Here the uniforms have none and only the tiling is supplied,
  // so the comparison starts at float 8, just past the two uniforms.
  auto tiled = vxsl_pack_fragment_params(r->uniforms, r->texture_slots, {}, [](std::string_view) {
    return std::optional<std::array<float, 8>>(std::array<float, 8>{1, 2, 3, 4, 5, 6, 7, 8});
  });
  std::memcpy(f.data(), tiled.data(), 64);
  EXPECT_EQ(std::vector<float>(f.begin() + 8, f.end()), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
  // An empty list still packs to one vec4, matching the padding member of the struct.
  EXPECT_EQ(vxsl_pack_uniforms({}, {}).size(), 16u);
}

// A shader per stage calling every op its stage allows (each with all its
// arguments and with only the required ones), every built-in input it may
// read and every kind of uniform.
std::string every_op_shader(ShaderStage stage) {
  const bool frag = stage == ShaderStage::Fragment;
  std::string body = "  uniform uf: float = 1\n  uniform u2: vec2 = vec2(1, 2)\n  uniform u3: vec3 = vec3(1, 2, 3)\n"
                     "  uniform u4: vec4 = vec4(1, 2, 3, 4)\n  uniform uc: color = #ff8020\n";
  // Only the fragment stage gets a texture slot; the ui entry, for one, refuses them.
  if (frag) body += "  texture tx\n";
  int n = 0;
  // Numbers the lets in order, so every expression gets a name of its own and none can clash.
  auto let = [&](const std::string& e) { body += "  let a" + std::to_string(n++) + " = " + e + "\n"; };
  // This has to stay the first let and has to be a float, because the outputs at the end build
  // their vectors from a0.
  let("uf + u2.x + u3.y + u4.z + uc.a + -uf * 2 / 3 - 1");
  for (const auto& b : kBuiltinInputs)
    if (b.allows(stage)) let(std::string(b.name));
  for (const OpDef& op : op_catalogue()) {
    if (!op.allows(stage)) continue;
    // Generic parameters are tried as vec3, vec2 and float, since the generator picks differently
    // named functions by width, such as vxsl_mod1 and vxsl_mod4.
    for (const char* wide : {"vec3(0.5, 0.25, 1)", "vec2(0.5, 0.25)", "0.5"}) {
      for (bool all : {true, false}) {
        std::string args;
        bool generic = false;
        bool ok = true;
        for (const OpParam& p : op.params()) {
          // Arguments are passed by position, so the short call ends at the first parameter that
          // has a default.
          if (!all && p.default_value) break;
          std::string a;
          switch (p.kind) {
            case ParamKind::Float: a = "0.5"; break;
            case ParamKind::Vec2: a = "vec2(0.5, 0.25)"; break;
            case ParamKind::Vec3: a = "vec3(0.5, 0.25, 1)"; break;
            case ParamKind::Vec4: a = "vec4(0.5, 0.25, 1, 1)"; break;
            // T takes a float or a vector, while V takes vectors only. A V parameter met with the
            // width 0.5 therefore drops the whole call.
            case ParamKind::T: a = wide, generic = true; break;
            case ParamKind::V:
              generic = true;
              if (std::string(wide) == "0.5") ok = false;
              a = wide;
              break;
            case ParamKind::Slot: a = "tx"; break;
            case ParamKind::String: a = "\"ocean\""; break;
          }
          args += (args.empty() ? "" : ", ") + a;
        }
        if (ok) let(std::string(op.name) + "(" + args + ")");
        if (!generic && !all) break;
      }
      // An op without generic parameters gives the same calls at every width, so one pass is
      // enough. All parameters are looked at here, because the short call may have stopped before
      // reaching a generic one.
      bool any_generic = false;
      for (const OpParam& p : op.params()) any_generic |= p.kind == ParamKind::T || p.kind == ParamKind::V;
      if (!any_generic) break;
    }
  }
  // The sdf stage needs a float distance and may add a colour; the others need a colour, built
  // here from the float a0.
  body += stage == ShaderStage::Sdf ? "  output sdf = a0\n  output color = vec3(a0)" : "  output color = vec4(a0)";
  return shader(std::string(stage_name(stage)), body);
}

TEST(Validate, EveryOpOfEveryStage) {
  // Passing the compile step isn't enough here: the finished WGSL goes through the validator too,
  // so an op that emits a wrong call or type is caught even where no test names its text.
  for (ShaderStage st : {ShaderStage::Fragment, ShaderStage::Ui, ShaderStage::Post, ShaderStage::Sky, ShaderStage::Sdf}) {
    const std::string src = every_op_shader(st);
    std::optional<ModuleCheckFailure> f;
    std::string wgsl;
    if (st == ShaderStage::Fragment) {
      auto r = vxsl_compile_fragment(src);
      ASSERT_TRUE(r) << r.error();
      f = vxsl_validate_module(vxsl_hosts::kFragmentHost, wgsl = r->wgsl);
    } else if (st == ShaderStage::Ui) {
      auto r = vxsl_compile_ui(src);
      ASSERT_TRUE(r) << src << "\n" << r.error();
      f = vxsl_validate_module(vxsl_hosts::kUiHost, wgsl = r->wgsl);
    } else if (st == ShaderStage::Post) {
      auto r = vxsl_compile_post(src);
      ASSERT_TRUE(r) << src << "\n" << r.error();
      f = vxsl_validate_module(vxsl_hosts::kPostHost, wgsl = r->wgsl);
    } else {
      // Sky and sdf give functions and not modules, so both are needed to fill the raymarch
      // module. The stage under test supplies the large shader and a minimal one stands in for the
      // other side.
      auto sky = vxsl_compile_sky(st == ShaderStage::Sky ? src : shader("sky", "  output color = vec3(1)"));
      ASSERT_TRUE(sky) << src << "\n" << sky.error();
      auto sdf = vxsl_compile_sdf(st == ShaderStage::Sdf ? src : shader("sdf", "  output sdf = 1.0"));
      ASSERT_TRUE(sdf) << src << "\n" << sdf.error();
      // The shape is wrapped as 3, and the same 3 is passed on below so that the entry point calls
      // the functions that exist.
      auto shape = vxsl_wrap_sdf(sdf->shader, sdf->checked, 3);
      ASSERT_TRUE(shape);
      wgsl = vxsl_hosts::raymarch_module(vxsl_support_prelude(), sky->wgsl, shape->distance_wgsl, shape->color_wgsl, 3);
      f = vxsl_validate_wgsl(wgsl);
    }
    // The streamed values are evaluated only when the expectation fails, so `f` is read only while
    // it holds a failure.
    EXPECT_FALSE(f) << stage_name(st) << ": " << f->message << " at " << f->line.value_or(0);
  }
}

TEST(Validate, SpreadFloatsMakeValidModules) {
  // WGSL has no swizzle on a scalar, so `d.x`, `time.xx` and `d.rrr.xy` have to be rewritten as
  // the scalar or a vector of it. The vec4 also depends on the widths coming out as 2 + 2.
  const std::string body = "  let d = sceneDepth()\n  output color = vec3(d.x) * vec4(time.xx, d.rrr.xy).xyz";
  auto post = vxsl_compile_post(shader("post", body));
  ASSERT_TRUE(post) << post.error();
  const auto f = vxsl_validate_module(vxsl_hosts::kPostHost, post->wgsl);
  EXPECT_FALSE(f) << f->message << "\n" << post->wgsl;
  // `uv.x.xx` swizzles the result of a swizzle that has already become a float, so the rewrite
  // must follow the type of the base and not its spelling.
  auto frag = vxsl_compile_fragment(shader("fragment", "  output color = vec3(time.r, uv.x.xx)"));
  ASSERT_TRUE(frag) << frag.error();
  const auto g = vxsl_validate_module(vxsl_hosts::kFragmentHost, frag->wgsl);
  EXPECT_FALSE(g) << g->message << "\n" << frag->wgsl;
}

TEST(Validate, LinesOfTheGeneratedText) {
  // vxsl_validate_module counts lines from zero and within the generated text alone: the broken
  // function is on its third line and gives 2, however long the host in front is.
  auto f = vxsl_validate_module(vxsl_hosts::kPostHost, "fn ok() {}\n\nfn broken() -> f32 { return nope; }\n");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->line, 2u) << f->message;
  // When the fault is in the host part there is no generated line to name, so the failure comes
  // without one.
  auto prefix = vxsl_validate_module("fn host_broken() -> f32 { return nope; }\n", "fn ok() {}\n");
  ASSERT_TRUE(prefix);
  EXPECT_FALSE(prefix->line);
  // vxsl_validate_wgsl has no host to subtract and counts from one, so the second line gives 2
  // here.
  auto whole = vxsl_validate_wgsl("fn a() {}\nfn b() -> f32 { return nope; }\n");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->line, 2u);
}

TEST(Validate, LineMapPointsAtTheShader) {
  const std::string src = shader("fragment", "  let a = 1.0\n  output color = vec3(a)");
  auto r = vxsl_compile_fragment(src);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->line_map.size(), 2u);
  // The let and the return, in order, at their lines of the text.
  std::vector<std::string> lines;
  // Splits at line feeds, which makes the index into `lines` count from zero like the line map.
  // Text after the last line feed is not kept.
  size_t start = 0;
  for (size_t nl; (nl = r->wgsl.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r->wgsl.substr(start, nl - start));
  EXPECT_EQ(lines.at(r->line_map[0].line), "    let l0_a: f32 = 1.0;");
  // The entry for a let points at its value in the source, not at the word `let` or the name.
  EXPECT_EQ(src.substr(r->line_map[0].span.start, 3), "1.0");
  EXPECT_EQ(lines.at(r->line_map[1].line), "    return vec4<f32>(vec3<f32>(l0_a), 1.0);");
}

}  // namespace transpile_test
}  // namespace vexmora_shader
