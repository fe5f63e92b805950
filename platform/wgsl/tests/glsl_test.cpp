// GLSL text from WGSL: the places where the two languages differ.
#include <gtest/gtest.h>

#include <string>

#include "vx_gpu/gpu.hpp"
#include "vx_wgsl/glsl.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace glsl_test {

// Holds the outcome of translating one WGSL entry point to GLSL. emit() fills text on success and
// error on failure, leaving the other empty, so the tests first assert that error is empty and
// then search text with has(). The searches compare exact pieces of output, so names, parentheses
// and indentation of the emitted GLSL are all part of what is pinned down here.
struct Emitted {
  std::string text;
  std::string error;
};

// Compiles, numbers the bindings and emits, stopping at the first step that fails and passing on
// its message. The map is made for this one entry, so binding numbers count only what that entry
// uses.
Emitted emit(const std::string& wgsl, const std::string& entry, const vx_wgsl::OverrideValues& ov = {}) {
  auto r = vx_wgsl::compile(wgsl);
  if (!r) return {"", r.error().to_string()};
  auto b = vx_wgsl::default_bindings(r->reflection, {entry});
  if (!b) return {"", b.error().to_string()};
  auto g = vx_wgsl::emit_glsl(*r->module, entry, *b, ov);
  if (!g) return {"", g.error().to_string()};
  return {*g, ""};
}

// A plain substring search: it tells that the piece occurs, not where or how often. Spacing and
// line breaks in the piece have to match exactly.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Leaves the function body open; the user adds the statements and the closing brace. In the
// emitted text x becomes l_x_0, and the first variable a body declares gets the next number, as in
// l_a_1.
const char* kFrag = "@fragment fn fs(@location(0) x: vec4<f32>) -> @location(0) vec4<f32> {\n";

// Each case is a place where the obvious GLSL would give another result. WGSL rounds halves to
// even, so 2.5 gives 2, while GLSL's round may go either way. WGSL's float remainder truncates:
// -5.5 % 2.0 is -1.5, where GLSL's mod floors and gives 0.5. Hence roundEven and the vx_fmod
// helper.
TEST(Glsl, WgslSemanticsWhereGlslDiffers) {
  // More differences behind the cases: converting an out-of-range float to an integer is undefined
  // in GLSL but defined in WGSL, so a helper does it. Shift amounts are masked with 31, so a shift
  // by 33 moves by 1. An index into four elements is held to 3 at most, so 7 reads the last one.
  struct Case {
    // Statements for the function opened by kFrag. They have to return a vec4<f32> and may use x.
    const char* body;
    // The GLSL that must appear for the body. In the select cases the operands look swapped
    // because WGSL puts the value for false first; a single condition becomes a ?: and a vector
    // condition a mix. GLSL has no & for bool, so that case goes through uint.
    const char* expect;
  } cases[] = {
      {"return vec4<f32>(round(x.x));", "roundEven(l_x_0.x)"},
      {"return vec4<f32>(f32(u32(x.x)));", "vx_f2u(l_x_0.x)"},
      {"return vec4<f32>(f32(i32(x.y)));", "vx_f2i(l_x_0.y)"},
      {"return vec4<f32>(x.x % x.y);", "vx_fmod(l_x_0.x, l_x_0.y)"},
      {"return vec4<f32>(x % 2.0);", "vx_fmod(l_x_0, vec4(2.0))"},
      {"return select(x, vec4<f32>(1.0), x.x > 0.5);", "((l_x_0.x > 0.5) ? vec4(1.0, 1.0, 1.0, 1.0) : l_x_0)"},
      {"return select(x, vec4<f32>(1.0), x > vec4<f32>(0.5));", "mix(l_x_0, vec4(1.0, 1.0, 1.0, 1.0), greaterThan(l_x_0, vec4(0.5, 0.5, 0.5, 0.5)))"},
      {"let a = i32(x.x); return vec4<f32>(f32(a / 3));", "vx_div(l_a_1, 3)"},
      {"let a = u32(x.x); return vec4<f32>(f32(a % 3u));", "vx_rem(l_a_1, 3u)"},
      {"let a = u32(x.x); return vec4<f32>(f32(a << u32(x.y)));", "(l_a_1 << (vx_f2u(l_x_0.y) & 31u))"},
      {"let h = (u32(x.x) * 0x85EBCA6Bu) ^ (u32(x.y) * 0xC2B2AE35u); return vec4<f32>(f32(h));", "2246822507u"},
      {"return vec4<f32>(atan2(x.y, x.x), inverseSqrt(x.z), dpdx(x.w), dpdy(x.w));", "atan(l_x_0.y, l_x_0.x), inversesqrt(l_x_0.z), dFdx(l_x_0.w), dFdy(l_x_0.w)"},
      {"return unpack4x8unorm(bitcast<u32>(x.x));", "unpackUnorm4x8(floatBitsToUint(l_x_0.x))"},
      {"var a = array<f32, 4>(1.0, 2.0, 3.0, 4.0); return vec4<f32>(a[u32(x.x)]);", "l_a_1[min(uint(vx_f2u(l_x_0.x)), 3u)]"},
      {"let b = (x.x > 0.0) & (x.y > 0.0); return vec4<f32>(f32(b));", "((uint((l_x_0.x > 0.0)) & uint((l_x_0.y > 0.0))) != 0u)"},
      {"return vec4<f32>(saturate(x.x));", "clamp(l_x_0.x, float(0.0), float(1.0))"},
  };
  for (const auto& c : cases) {
    Emitted e = emit(std::string(kFrag) + "  " + c.body + "\n}\n", "fs");
    // A body that does not translate ends the whole test, while a missing piece is noted and the
    // remaining cases still run.
    ASSERT_TRUE(e.error.empty()) << c.body << " -> " << e.error;
    EXPECT_TRUE(has(e.text, c.expect)) << c.body << "\n" << e.text;
  }
}

// Uses words that GLSL reserves or defines itself, such as sample, input, texture and smooth, as
// ordinary WGSL names. The emitter gives every name a prefix by kind: w_ for module-scope names,
// m_ for members, l_ for locals and parameters, the last with a number at the end.
TEST(Glsl, NamesNeverMeetGlslKeywordsOrBuiltins) {
  Emitted e = emit(
      "struct sample { input: f32, output: vec2<f32>, }\n"
      "fn texture(centroid: f32) -> f32 { return centroid * 2.0; }\n"
      "fn gl_thing(a__b: f32) -> f32 { return a__b; }\n"
      "@fragment fn main(@location(0) smooth: f32) -> @location(0) vec4<f32> {\n"
      "  var s: sample;\n  s.input = texture(smooth) + gl_thing(1.0);\n  return vec4<f32>(s.input, s.output, 1.0);\n}\n",
      "main");
  ASSERT_TRUE(e.error.empty()) << e.error;
  EXPECT_TRUE(has(e.text, "struct w_sample {\n    float m_input;\n    vec2 m_output;\n};")) << e.text;
  EXPECT_TRUE(has(e.text, "float w_texture(float l_centroid_0)")) << e.text;
  // GLSL reserves names with two underscores in a row, so the second one in a__b is written as
  // u5f, its character code in hex: a_ + u5f + b. The w_ in front also moves gl_thing out of the
  // reserved gl_ names.
  EXPECT_TRUE(has(e.text, "float w_gl_thing(float l_a_u5fb_0)")) << e.text;
  EXPECT_TRUE(has(e.text, "vec4 w_main(float l_smooth_0)")) << e.text;
  // GLSL's own main has to be free for the stage wrapper, which is why the WGSL entry called main
  // comes out as w_main.
  EXPECT_TRUE(has(e.text, "void main() {")) << e.text;
}

// The prefixes have to keep apart names that would otherwise fall together. The copy of tap is
// w1_tap, so the user's w1_tap becomes w_w1_tap; the local x becomes l_x_0, so the global x_0
// becomes w_x_0.
TEST(Glsl, RenamedNamesStayDistinct) {
  // A copy of tap, a function named like a copy, a global named like a
  // renamed local.
  Emitted e = emit(
      "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
      "var<private> x_0: f32 = 2.0;\n"
      "fn tap(tt: texture_2d<f32>, ss: sampler) -> vec4<f32> { return textureSampleLevel(tt, ss, vec2<f32>(0.5), 0.0); }\n"
      "fn tap_1() -> f32 { return 1.0; }\n"
      "fn w1_tap() -> f32 { return 3.0; }\n"
      "@fragment fn fs() -> @location(0) vec4<f32> { let x = x_0; return tap(t, s) * (x + tap_1() + w1_tap()); }\n",
      "fs");
  ASSERT_TRUE(e.error.empty()) << e.error;
  for (const char* name : {"vec4 w1_tap()", "float w_tap_1()", "float w_w1_tap()", "float w_x_0 = 2.0;", "float l_x_0 = w_x_0;"})
    EXPECT_TRUE(has(e.text, name)) << name << "\n" << e.text;
}

// GLSL for OpenGL has combined samplers instead of separate textures and samplers. A function
// taking both is therefore written out once for each pair it is called with, and the two
// parameters disappear from its signature.
TEST(Glsl, TextureAndSamplerParametersGetACopyPerPair) {
  // tap is reached three times: through twice with (t0, s_lin), directly with (t1, s_near) and
  // directly with (t0, s_lin) again. That makes two distinct pairs. textureLoad and
  // textureNumLevels take no sampler, which adds shadow_map and t1 on their own.
  const char* src =
      "@group(0) @binding(0) var t0: texture_2d<f32>;\n"
      "@group(0) @binding(1) var t1: texture_2d<f32>;\n"
      "@group(0) @binding(2) var s_lin: sampler;\n"
      "@group(0) @binding(3) var s_near: sampler;\n"
      "@group(1) @binding(0) var shadow_map: texture_depth_2d;\n"
      "@group(1) @binding(1) var shadow_cmp: sampler_comparison;\n"
      "fn tap(t: texture_2d<f32>, s: sampler, uv: vec2<f32>) -> vec4<f32> { return textureSample(t, s, uv); }\n"
      "fn twice(t: texture_2d<f32>, s: sampler, uv: vec2<f32>) -> vec4<f32> { return tap(t, s, uv) * 2.0; }\n"
      "@fragment fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
      "  let lit = textureSampleCompareLevel(shadow_map, shadow_cmp, uv, 0.5);\n"
      "  let raw = textureLoad(shadow_map, vec2<i32>(uv * 8.0), 0);\n"
      "  return twice(t0, s_lin, uv) + tap(t1, s_near, uv) + tap(t0, s_lin, uv) + vec4<f32>(lit + raw + f32(textureNumLevels(t1)));\n"
      "}\n";
  auto r = vx_wgsl::compile(src);
  ASSERT_TRUE(r) << r.error().to_string();
  // The reflection knows the pairs, through the calls, before any GLSL is
  // emitted: sorted by texture, then sampler; reads without a sampler are
  // pairs of their own.
  const auto* fs = r->reflection.entry_point("fs");
  // Stops here when the entry is missing, since the pointer is dereferenced below.
  ASSERT_TRUE(fs);
  std::vector<vx_gpu::TextureSamplerPair> want = {
      {{0, 0}, vx_gpu::BindingSlot{0, 2}},
      {{0, 1}, std::nullopt},
      {{0, 1}, vx_gpu::BindingSlot{0, 3}},
      {{1, 0}, std::nullopt},
      {{1, 0}, vx_gpu::BindingSlot{1, 1}},
  };
  // The order counts, because the position in this list is the texture unit expected further down:
  // t0 with s_lin is 0, t1 alone 1, t1 with s_near 2, shadow_map alone 3, and shadow_map with
  // shadow_cmp 4. A missing sampler sorts before any slot.
  EXPECT_EQ(fs->texture_pairs, want);
  auto b = vx_wgsl::default_bindings(r->reflection, {"fs"});
  ASSERT_TRUE(b);
  auto g = vx_wgsl::emit_glsl(*r->module, "fs", *b);
  ASSERT_TRUE(g) << g.error().to_string();
  const std::string& t = *g;
  EXPECT_TRUE(has(t, "layout(binding = 0) uniform sampler2D vxt_t0_s_lin;")) << t;
  EXPECT_TRUE(has(t, "layout(binding = 2) uniform sampler2D vxt_t1_s_near;")) << t;
  // The same depth texture appears as two uniforms. Comparison needs a shadow sampler type, while
  // texelFetch does not accept one, so plain reads go through a sampler2D of their own.
  EXPECT_TRUE(has(t, "layout(binding = 4) uniform sampler2DShadow vxt_shadow_map_shadow_cmp;")) << t;
  EXPECT_TRUE(has(t, "layout(binding = 3) uniform sampler2D vxt_shadow_map_load;")) << t;
  // One copy of tap per pair, shared by both callers of the (t0, s_lin) pair.
  EXPECT_TRUE(has(t, "vec4 w1_tap(vec2 l_uv_0) {\n    return texture(vxt_t0_s_lin, l_uv_0);")) << t;
  EXPECT_TRUE(has(t, "vec4 w2_tap(vec2 l_uv_0) {\n    return texture(vxt_t1_s_near, l_uv_0);")) << t;
  // A third copy would mean that twice and fs did not share the one for (t0, s_lin).
  EXPECT_FALSE(has(t, "w3_tap")) << t;
  // The zero gradients select level 0 without relying on implicit derivatives. The reference depth
  // 0.5 travels as the third coordinate.
  EXPECT_TRUE(has(t, "textureGrad(vxt_shadow_map_shadow_cmp, vec3(l_uv_0, 0.5), vec2(0.0), vec2(0.0))")) << t;
  // texelFetch gives four components where WGSL's load from a depth texture gives one number,
  // hence the .x.
  EXPECT_TRUE(has(t, "texelFetch(vxt_shadow_map_load, ivec2(vx_f2i((l_uv_0 * 8.0))), int(0)).x")) << t;
  EXPECT_TRUE(has(t, "uint(textureQueryLevels(vxt_t1_load))")) << t;
}

// The emitter's binding points are those a pipeline of the GPU layer gets
// from layouts holding the entry points' bindings: one numbering rule.
TEST(Glsl, BindingsAreNumberedAsPipelinesNumberThem) {
  // Uniform buffers, storage buffers and texture pairs are counted separately, running on across
  // the groups: a and b are uniforms 0 and 1, s0 and s1 storage 0 and 1, t alone and t with smp
  // units 0 and 1. Uses are split between the stages on purpose: vs reads a and s1, fs the rest.
  const char* src =
      "@group(0) @binding(0) var<uniform> a: vec4<f32>;\n"
      "@group(0) @binding(1) var<storage, read> s0: array<vec4<f32>>;\n"
      "@group(0) @binding(2) var t: texture_2d<f32>;\n"
      "@group(0) @binding(3) var smp: sampler;\n"
      "@group(1) @binding(0) var<uniform> b: vec4<f32>;\n"
      "@group(1) @binding(1) var<storage, read> s1: array<vec4<f32>>;\n"
      "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> { return a + s1[i]; }\n"
      "@fragment fn fs() -> @location(0) vec4<f32> {\n"
      "  return b + s0[0] + textureSample(t, smp, vec2<f32>(0.5)) + textureLoad(t, vec2<i32>(0), 0);\n"
      "}\n";
  auto r = vx_wgsl::compile(src);
  ASSERT_TRUE(r) << r.error().to_string();
  auto ours = vx_wgsl::default_bindings(r->reflection, {"vs", "fs"});
  ASSERT_TRUE(ours) << ours.error().to_string();

  // The NOOP back end is enough, as the device only has to make bind group layouts; nothing is
  // drawn.
  vx_gpu::Instance instance({vx_gpu::Backends{vx_gpu::Backends::NOOP}});
  vx_gpu::Device device = *instance.request_adapter()->request_device();
  using E = vx_gpu::BindGroupLayoutEntry;
  auto V = vx_gpu::ShaderStages::VERTEX, F = vx_gpu::ShaderStages::FRAGMENT;
  // Bindings and visibilities repeat by hand what the WGSL declares and what each stage uses, so
  // the map below does not depend on the reflection for its buffers.
  auto g0 = device.create_bind_group_layout({"g0", {E::uniform(0, V), E::storage(1, F), E::texture(2, F), E::sampler(3, F)}});
  auto g1 = device.create_bind_group_layout({"g1", {E::uniform(0, F), E::storage(1, V)}});
  std::vector<vx_gpu::TextureSamplerPair> pairs;
  for (const char* entry : {"vs", "fs"}) {
    // Pairs come per entry point and are joined for the whole pipeline. vs uses no texture and
    // adds none.
    const auto& p = r->reflection.entry_point(entry)->texture_pairs;
    pairs.insert(pairs.end(), p.begin(), p.end());
  }
  auto players = vx_gpu::build_binding_map({g0, g1}, pairs);
  ASSERT_TRUE(players) << players.error().message;
  // Equality alone would also hold if both sides numbered in the same wrong way, so the next three
  // checks fix single numbers.
  EXPECT_EQ(*ours, *players);
  EXPECT_EQ(ours->uniform_index({1, 0}), 1u);
  EXPECT_EQ(ours->storage_index({0, 1}), 0u);
  EXPECT_EQ(ours->texture_unit({{0, 2}, vx_gpu::BindingSlot{0, 3}}), 1u);

  auto g = vx_wgsl::emit_glsl(*r->module, "fs", *players);
  ASSERT_TRUE(g) << g.error().to_string();
  // b is the only uniform buffer fs reads, yet it keeps number 1: the emitter takes the numbers
  // from the map it is given and does not count anew per stage.
  EXPECT_TRUE(has(*g, "layout(std140, binding = 1) uniform vx_ub_b")) << *g;
  EXPECT_TRUE(has(*g, "layout(std430, binding = 0) readonly buffer vx_sb_s0")) << *g;
  EXPECT_TRUE(has(*g, "layout(binding = 0) uniform sampler2D vxt_t_load;")) << *g;
  EXPECT_TRUE(has(*g, "layout(binding = 1) uniform sampler2D vxt_t_smp;")) << *g;
}

TEST(Glsl, BuffersOverridesAndStageInterface) {
  const char* src =
      "struct Globals { view_proj: mat4x4<f32>, tint: vec4<f32>, lights: array<vec4<f32>, 4>, }\n"
      "@group(0) @binding(0) var<uniform> g: Globals;\n"
      "@group(0) @binding(1) var<storage, read> paint: array<u32>;\n"
      "@id(7) override scale: f32 = 1.0;\n"
      "struct VsOut {\n"
      "  @builtin(position) @invariant clip: vec4<f32>,\n"
      "  @location(0) @interpolate(flat) id: u32,\n"
      "  @location(1) @interpolate(linear) uv: vec2<f32>,\n"
      "  @location(2) color: vec4<f32>,\n"
      "}\n"
      "@vertex fn vs(@location(0) pos: vec3<f32>, @builtin(vertex_index) vi: u32, @builtin(instance_index) ii: u32) -> VsOut {\n"
      "  let c = unpack4x8unorm(paint[min(vi, arrayLength(&paint) - 1u)]);\n"
      "  return VsOut(g.view_proj * vec4<f32>(pos * scale, 1.0), ii, pos.xy, c * g.tint);\n"
      "}\n";
  // An override with an @id is set by that number as text, not by its name. The default of 1.0 has
  // to give way to 2.5 in the constant checked below.
  Emitted e = emit(src, "vs", {{"7", 2.5}});
  ASSERT_TRUE(e.error.empty()) << e.error;
  const std::string& t = e.text;
  EXPECT_TRUE(has(t, "layout(std140, binding = 0) uniform vx_ub_g { w_Globals w_g; };")) << t;
  // Storage binding 0 beside uniform binding 0 is no clash, since GL has separate binding points
  // for the two kinds.
  EXPECT_TRUE(has(t, "layout(std430, binding = 0) readonly buffer vx_sb_paint { uint w_paint[]; };")) << t;
  EXPECT_TRUE(has(t, "const float w_scale = 2.5;")) << t;
  EXPECT_TRUE(has(t, "uint(w_paint.length())")) << t;
  // gl_InstanceID starts at 0 for every draw, whereas WGSL's instance_index includes the first
  // instance. With a first instance of 10 the third one must see 2 + 10 = 12, so the difference is
  // fed in as a uniform.
  EXPECT_TRUE(has(t, "w_vs(vx_in0, uint(gl_VertexID), uint(gl_InstanceID + vx_first_instance))")) << t;
  EXPECT_TRUE(has(t, "uniform int vx_first_instance;")) << t;
  EXPECT_TRUE(has(t, "invariant gl_Position;")) << t;
  // GLSL does not interpolate integers, so flat has to be on the output here and on the matching
  // input below.
  EXPECT_TRUE(has(t, "layout(location = 0) flat out uint vx_out0;")) << t;
  // WGSL's linear means without perspective correction, which GLSL calls noperspective. The colour
  // after it has no attribute and so no qualifier.
  EXPECT_TRUE(has(t, "layout(location = 1) noperspective out vec2 vx_out1;")) << t;
  EXPECT_TRUE(has(t, "layout(location = 2) out vec4 vx_out2;")) << t;

  // The matching fragment side.
  Emitted f = emit(std::string(src) + "@fragment fn fs(in: VsOut) -> @location(0) vec4<f32> { return in.color * f32(in.id); }\n", "fs");
  ASSERT_TRUE(f.error.empty()) << f.error;
  EXPECT_TRUE(has(f.text, "layout(location = 0) flat in uint vx_in0;")) << f.text;
  EXPECT_TRUE(has(f.text, "layout(location = 1) noperspective in vec2 vx_in1;")) << f.text;
  // The wrapper rebuilds the WGSL struct in member order from separate inputs; the position member
  // is filled from gl_FragCoord.
  EXPECT_TRUE(has(f.text, "w_fs(w_VsOut(gl_FragCoord, vx_in0, vx_in1, vx_in2))")) << f.text;
}

// GLSL has no continuing block, so its statements are repeated at each way into the next
// iteration. Here i runs 0, 1, 2, 3 and the loop ends at 4, with x.x added three times. Without
// the copy before the continue, i would stay at 2 and the loop would not end.
TEST(Glsl, LoopContinuingRunsBeforeEachNextIteration) {
  Emitted e = emit(std::string(kFrag) +
                       "  var i = 0;\n  var acc = 0.0;\n"
                       "  loop {\n    if (i == 2) { continue; }\n    acc += x.x;\n"
                       "    continuing {\n      i++;\n      break if i >= 4;\n    }\n  }\n"
                       "  return vec4<f32>(acc);\n}\n",
                   "fs");
  ASSERT_TRUE(e.error.empty()) << e.error;
  // The continuing block is copied before the continue and at the end of the body.
  EXPECT_TRUE(has(e.text, "if ((l_i_1 == 2)) {\n            {\n                l_i_1++;\n                if ((l_i_1 >= 4)) { break; }\n            }\n            continue;")) << e.text;
  // At the end of the body the copy stands without braces of its own, unlike the one before the
  // continue.
  EXPECT_TRUE(has(e.text, "l_acc_2 = (l_acc_2 + l_x_0.x);\n        l_i_1++;\n        if ((l_i_1 >= 4)) { break; }\n    }")) << e.text;
}

// An unusable request must come back as an error value. An empty map has no number for u, and the
// message has to name the kind of binding and its slot; an entry name that is not in the module
// fails too.
TEST(Glsl, MissingPiecesAreReported) {
  auto r = vx_wgsl::compile("@group(0) @binding(0) var<uniform> u: vec4<f32>;\n@fragment fn fs() -> @location(0) vec4<f32> { return u; }\n");
  ASSERT_TRUE(r);
  auto g = vx_wgsl::emit_glsl(*r->module, "fs", vx_gpu::BindingMap{});
  ASSERT_FALSE(g);
  EXPECT_TRUE(has(g.error().message, "no uniform-buffer binding point for @group(0) @binding(0)"));
  EXPECT_FALSE(vx_wgsl::emit_glsl(*r->module, "nope", vx_gpu::BindingMap{}));
}

}  // namespace glsl_test
