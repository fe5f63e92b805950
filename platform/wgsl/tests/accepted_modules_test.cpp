// Modules WGSL accepts are accepted, and the GLSL emitted for them compiles
// with glslangValidator (skipped where it is not installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "vx_wgsl/glsl.hpp"

namespace {

// Feeds small WGSL modules through vx_wgsl::compile and checks either the GLSL produced from them
// or the start or key part of the error message. The emission tests go through emit_all, which
// compiles a module, emits each entry point and has glslangValidator judge the text if the tool
// can be run. The front-end tests call compile directly and look at acceptance, messages and one
// source line, with the uniformity rules and their diagnostic filters covered last. Most inputs
// sit in tables, and the case name is streamed into the failure text to tell the rows apart.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

bool have_glslang() {
  // The static keeps the answer, so the shell command runs once per process however many entry
  // points are checked.
  static const bool found = std::system("glslangValidator --version > /dev/null 2>&1") == 0;
  return found;
}

// glslangValidator's verdict on one stage; empty when it compiles.
std::string glslang_errors(const std::string& glsl, vx_wgsl::Stage stage) {
  // Numbers the files so that successive calls in one process do not reuse a path.
  static int n = 0;
  // glslangValidator derives the shader stage from the file extension, so a wrong one would have
  // the text judged by another stage's rules.
  const char* ext = stage == vx_wgsl::Stage::Vertex ? "vert" : stage == vx_wgsl::Stage::Fragment ? "frag" : "comp";
  std::string path = testing::TempDir() + "vx_wgsl_glslang_" + std::to_string(n++) + "." + ext;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the validator opens it.
  std::ofstream(path) << glsl;
  std::string out;
  // popen captures standard output only; the redirection adds whatever the tool writes to standard
  // error.
  FILE* p = popen(("glslangValidator " + path + " 2>&1").c_str(), "r");
  if (!p) return "cannot run glslangValidator";
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  std::remove(path.c_str());
  // The exit status decides, not the captured text, since the tool can print the file name for a
  // shader that compiles.
  return status == 0 ? std::string() : out;
}

// The GLSL of every entry point, each checked by glslangValidator; the
// first error otherwise.
struct Emitted {
  // On failure error holds the message and text is empty; on success error is empty.
  std::string text, error;
};
// Stops at the first error from compile, default_bindings or emit_glsl and returns it, so callers
// cannot tell from the result which step refused. A complaint from glslangValidator is recorded as
// a test failure right here and is not put into error.
Emitted emit_all(const std::string& wgsl) {
  auto m = vx_wgsl::compile(wgsl);
  if (!m) return {"", m.error().to_string()};
  Emitted out;
  for (const auto& e : m->reflection.entry_points) {
    // Bindings are worked out for one entry point at a time, and the emitted texts are then
    // joined. An expected piece may therefore come from any entry point of the module.
    auto b = vx_wgsl::default_bindings(m->reflection, {e.name});
    if (!b) return {"", b.error().to_string()};
    auto g = vx_wgsl::emit_glsl(*m->module, e.name, *b);
    if (!g) return {"", g.error().to_string()};
    if (have_glslang()) {
      std::string errors = glslang_errors(*g, e.stage);
      EXPECT_TRUE(errors.empty()) << e.name << ":\n" << errors << *g;
    }
    out.text += *g;
  }
  return out;
}

struct GlslCase {
  const char* name;
  const char* wgsl;
  // Matched as exact substrings, in no particular order, so spacing, line breaks and generated
  // names such as l_x_1 all count. A change to the emitter's naming or layout has to be followed
  // here.
  std::vector<const char*> expect;  // pieces of the emitted text
};

// Many rows are about layouts that differ between WGSL and GLSL. In S { a: f32, @align(16) b:
// vec2<f32>, ... } WGSL puts b at byte 16, while std430 would put it at 8; two uint pads after a
// move the next free byte to 12, which a vec2 rounds up to 16. In std140 the columns of a two-row
// matrix are 16 bytes apart but 8 in WGSL, hence the separate vec2 members. Storage pointer
// parameters vanish from the GLSL signature, and each buffer location passed gets its own copy, as
// w1_set and w2_set show.
const GlslCase kGlslCases[] = {
    {"storage texture formats",
     "@group(0) @binding(5) var a: texture_storage_1d<rgba8unorm, write>;\n"
     "@group(0) @binding(6) var b: texture_storage_2d<r32float, read>;\n"
     "@group(0) @binding(7) var c: texture_storage_2d<rgba16uint, read_write>;\n"
     "@group(0) @binding(8) var d: texture_storage_2d_array<rgba8snorm, write>;\n"
     "@compute @workgroup_size(1) fn main() {\n"
     "  textureStore(a, 0, textureLoad(b, vec2<i32>(0)));\n"
     "  textureStore(c, vec2<i32>(1), textureLoad(c, vec2<i32>(0)));\n  textureBarrier();\n"
     "  textureStore(d, vec2<i32>(0), 1, vec4<f32>(0.5));\n}\n",
     {"layout(rgba8, binding = ", "layout(r32f, binding = ", "layout(rgba16ui, binding = ", "layout(rgba8_snorm, binding = ",
      "vx_texture_barrier();"}},
    {"integer dot, unsigned abs, nested arrays",
     "fn f(a: vec3<i32>, b: vec2<u32>) -> i32 { return dot(a, a) + i32(dot(b, b)) + i32(abs(b.x)); }\n"
     "@fragment fn fs(@location(0) @interpolate(flat) a: vec3<i32>) -> @location(0) vec4<f32> {\n"
     "  var x = array<array<array<i32, 2>, 3>, 4>();\n  x[3][2][1] = f(a, vec2<u32>(a.xy));\n"
     "  let y = array<array<f32, 2>, 3>(array<f32, 2>(1.0, 2.0), array<f32, 2>(3.0, 4.0), array<f32, 2>(5.0, f32(x[3][2][1])));\n"
     "  return vec4<f32>(y[2][1]);\n}\n",
     {"int vx_dot(ivec3 a, ivec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }", "vx_dot(l_b_1, l_b_1)",
      "+ int(l_b_1.x))", "int l_x_1[4][3][2] = int[4][3][2](int[3][2](int[2](0, 0)",
      "float l_y_2[3][2] = float[3][2](float[2](1.0, 2.0)"}},
    {"zero vectors, a--b, loops inside continuing, 1D level sampling",
     "@group(0) @binding(0) var t: texture_1d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
     "@fragment fn fs(@location(0) v: vec2<f32>) -> @location(0) vec4<f32> {\n"
     "  var k = 0;\n  let z = vec2();\n  let d = k--k;\n"
     "  loop {\n    k++;\n    continuing {\n      var j = 0;\n      loop { j++; if (j > 2) { break; } }\n"
     "      for (var i = 0; i < 3; i++) { if (i == 1) { break; } continue; }\n      break if k > 4;\n    }\n  }\n"
     "  return textureSampleLevel(t, s, v.x, 0.0) + vec4<f32>(vec2<f32>(z), f32(d), 1.0);\n}\n",
     {"ivec2 l_z_2 = ivec2(0, 0);", "(l_k_1 - (-l_k_1))", "textureLod(vxt_t_s, l_v_0.x, 0.0)"}},
    {"pointer parameters",
     "struct U { a: vec4<f32>, b: f32 }\nstruct B { n: u32, items: array<f32> }\n"
     "@group(0) @binding(0) var<uniform> u: U;\n@group(0) @binding(1) var<storage, read> ro: B;\n"
     "@group(0) @binding(2) var<storage, read_write> rw: B;\n"
     "fn get(p: ptr<uniform, U>) -> f32 { return (*p).a.x + p.b; }\n"
     "fn sum(p: ptr<storage, array<f32>, read>) -> f32 { var s = 0.0; for (var i = 0u; i < arrayLength(p); i++) { s += p[i]; } return s; }\n"
     "fn put(p: ptr<storage, array<f32>, read_write>, v: f32) { p[0] = v; }\n"
     "@compute @workgroup_size(1) fn main() { put(&rw.items, get(&u) + sum(&ro.items)); }\n",
     {"float w_get(in w_U l_p_0)", "float w1_sum()", "w_ro.m_items[min(uint(", "void w1_put(float l_v_0)",
      "w_rw.m_items[0] = l_v_0;"}},
    {"uniform struct smaller than 16 bytes",
     "struct T { t: f32 }\n@group(0) @binding(0) var<uniform> u: T;\n"
     "@fragment fn fs() -> @location(0) vec4<f32> { let c = u; return vec4<f32>(u.t + c.t); }\n",
     {"uniform vx_ub_u {\n    float m_t;\n} w_u;", "w_T l_c_0 = w_T(w_u.m_t);"}},
    {"std140 matrices of two rows, @size and @align",
     "struct Inner { m: mat3x2<f32>, k: f32 }\n"
     "struct U { a: mat2x2<f32>, @align(16) b: vec3<f32>, @size(32) c: f32, d: array<mat2x2<f32>, 2>, e: Inner, f: array<Inner, 2> }\n"
     "@group(0) @binding(0) var<uniform> u: U;\n@group(0) @binding(1) var<uniform> m: mat4x2<f32>;\n"
     "@group(0) @binding(2) var<uniform> am: array<mat2x2<f32>, 3>;\n"
     "fn pick(p: ptr<uniform, U>, i: u32) -> f32 { return (*p).d[i][1].y; }\n"
     "@vertex fn vs(@builtin(vertex_index) vi: u32) -> @builtin(position) vec4<f32> {\n"
     "  let whole = u;\n"
     "  let x = u.a * vec2<f32>(1.0) + u.d[vi][0] + u.d[1][vi] + m[vi % 4u] + am[vi][1] + u.e.m[vi] + u.f[vi].m[1];\n"
     "  let inner = u.f[vi];\n  let arr = u.d;\n"
     "  return vec4<f32>(x, whole.c + inner.k + arr[0][0].x + pick(&u, vi), u.b.x);\n}\n",
     {"vec2 vxc0_m_a; vec2 vxc1_m_a;\n    vec3 m_b;\n    float m_c;\n    uint vx_pad0;", "vx_m140_2x2 m_d[2];",
      "struct vx_h140_Inner {\n    vec2 vxc0_m_m; vec2 vxc1_m_m; vec2 vxc2_m_m;\n    float m_k;\n};",
      "uniform vx_ub_m { vec2 vxc0_w_m; vec2 vxc1_w_m; vec2 vxc2_w_m; vec2 vxc3_w_m; };", "mat2(w_u.vxc0_m_a, w_u.vxc1_m_a)"}},
    {"std430 gaps from @size and @align, read and written",
     "struct S { a: f32, @align(16) b: vec2<f32>, @size(12) c: u32 }\nstruct B { n: u32, head: S, items: array<S> }\n"
     "@group(0) @binding(0) var<storage, read_write> b: B;\n@group(0) @binding(1) var<storage, read_write> arr: array<S, 4>;\n"
     "fn total(p: ptr<storage, array<S>, read_write>) -> f32 { let s = p[0]; p[1] = s; return p[0].a + f32(arrayLength(p)); }\n"
     "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) g: vec3<u32>) {\n"
     "  let s = b.items[g.x];\n  b.items[1].a = s.a + total(&b.items);\n  b.head.b = vec2<f32>(1.0);\n  b.head = s;\n"
     "  b.n += 1u;\n  arr[g.x].a = b.head.a;\n  let a2 = arr;\n  arr = a2;\n  b.head.c = u32(a2[1].b.x);\n}\n",
     {"struct vx_h430_S {\n    float m_a;\n    uint vx_pad0;\n    uint vx_pad1;\n    vec2 m_b;\n    uint m_c;\n",
      "    vx_h430_S m_head;\n    vx_h430_S m_items[];\n} w_b;", "w_b.m_head = vx_store430_", "w_arr = vx_store430_"}},
    {"pointers into padded buffers, split columns behind a computed index",
     "struct S { a: f32, @align(16) b: vec2<f32> }\nstruct B { head: S, items: array<S, 4> }\n"
     "@group(0) @binding(0) var<storage, read_write> b: B;\n"
     "struct M { m: mat2x2<f32>, @size(16) k: vec2<f32> }\n@group(0) @binding(1) var<uniform> u: array<M, 2>;\n"
     "var<private> n: u32;\nfn next() -> u32 { n += 1u; return n; }\n"
     "fn set(p: ptr<storage, S, read_write>, v: S) { *p = v; (*p).a += 1.0; }\n"
     "@compute @workgroup_size(1) fn main() {\n  set(&b.items[2], b.head);\n  set(&b.head, S(1.0, u[next() % 2u].m[1]));\n}\n",
     {"void w1_set(w_S l_v_0) {\n    w_b.m_items[2] = vx_store430_", "void w2_set(", "w_b.m_head.m_a = (w_b.m_head.m_a + 1.0);",
      "vx_load140_"}},
};

TEST(AcceptedModules, EmittedGlslCompiles) {
  // Without the tool the test still runs and compares the expected pieces; the line tells the
  // reader that less was verified.
  if (!have_glslang()) std::printf("glslangValidator not found: the emitted GLSL is not compiled\n");
  for (const auto& c : kGlslCases) {
    Emitted e = emit_all(c.wgsl);
    // An assertion, because without emitted text the piece checks below would only add noise. It
    // ends the whole test, so later rows are not run; a missing piece, in contrast, is recorded
    // and the loop goes on.
    ASSERT_TRUE(e.error.empty()) << c.name << ": " << e.error;
    for (const char* piece : c.expect) EXPECT_TRUE(has(e.text, piece)) << c.name << ": " << piece << "\n" << e.text;
  }
}

TEST(AcceptedModules, WritesThatCannotKeepThePaddingAreRefusedClearly) {
  // In S, a fills bytes 0 to 3 and b starts at 16, so the GLSL struct needs padding members in
  // between. Both modules below share these declarations and differ only in main.
  const char* decls =
      "struct S { a: f32, @align(16) b: vec2<f32> }\n@group(0) @binding(0) var<storage, read_write> b: S;\n"
      "@group(0) @binding(1) var<storage, read_write> arr: array<S, 4>;\n"
      "fn set(p: ptr<storage, S, read_write>) { (*p).a = 1.0; }\n";
  // Here the buffer variable itself has the padded struct type. Storing to a padded member (b.head
  // = s) or to a whole array of such structs (arr = a2) is accepted in kGlslCases.
  EXPECT_TRUE(has(emit_all(std::string(decls) + "@compute @workgroup_size(1) fn main() { b = S(1.0, vec2<f32>(0.0)); }\n").error,
                  "storage buffer 'b' with padding members cannot be assigned whole"));
  // The index is known only at run time. The constant index in set(&b.items[2], ...) in kGlslCases
  // works, because the emitted copy of the function can spell that location out.
  EXPECT_TRUE(has(emit_all(std::string(decls) + "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) i: u32) { set(&arr[i]); }\n").error,
                  "a computed index cannot be passed to a function"));
}

TEST(AcceptedModules, ImageFormatsGlslCannotNameAreRefusedByName) {
  // GLSL has no layout qualifier for this format. The quoted name has to appear in the message so
  // that the user can see which format is at fault.
  Emitted e = emit_all(
      "@group(0) @binding(0) var img: texture_storage_2d<bgra8unorm, write>;\n"
      "@compute @workgroup_size(1) fn main() { textureStore(img, vec2<i32>(0), vec4<f32>(1.0)); }\n");
  EXPECT_TRUE(has(e.error, "'bgra8unorm'")) << e.error;
}

// Whether a module validates, and the start of the message when it does not.
struct FrontCase {
  const char* name;
  // A whole module in FrontEndCases, but only the filter text placed around a fixed function in
  // the diagnostic filter test.
  const char* wgsl;
  const char* error;  // null: valid
};

// Takes up exactly two lines; the check of the error's line number further down counts on that.
const char* const kSampling =
    "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n";

TEST(AcceptedModules, FrontEndCases) {
  // The rows pair near neighbours. 5--3 reads as 5 - (-3) = 8, while b--; on its own is still a
  // decrement. A continue whose loop lies inside continuing is fine, but a break that would leave
  // continuing is not. With false on the left of &&, the call to a on the right does not stop the
  // module from being accepted.
  const FrontCase cases[] = {
      {"a--b is a minus a negation", "const_assert 5--3 == 8;\nfn f(a: i32) -> i32 { var b = a; b--; return b--a; }\n", nullptr},
      {"zero vectors take their type from the context", "const_assert all(vec3() == vec3<f32>(0.0));\nfn f() -> vec4<u32> { return vec4(); }\n", nullptr},
      {"a continue inside a loop in continuing", "fn f() { loop { continuing { for (var i = 0; i < 2; i++) { continue; } break if true; } } }\n", nullptr},
      {"a break leaving continuing is still refused", "fn f() { loop { continuing { if true { break; } } } }\n", "`break` must not be used"},
      {"textureBarrier outside compute", "@fragment fn fs() -> @location(0) vec4<f32> { textureBarrier(); return vec4<f32>(0.0); }\n", "textureBarrier"},
      {"shift amount past the width", "fn f() { let x = vec4(-0) << vec4(2147483649); }\n", "shift left value must be less than the bit width"},
      {"a huge array value", "fn f() { let x = array<i32, 636109182>()[0]; }\n", "array count (636109182) is too large"},
      {"short-circuited constant", "fn a(x: u32) -> u32 { return x; }\nfn f() -> bool { return false && (0 < a(4294967295)); }\n", nullptr},
      {"severity name", "diagnostic(loud, derivative_uniformity);\n", "invalid diagnostic severity 'loud'"},
  };
  for (const auto& c : cases) {
    auto m = vx_wgsl::compile(c.wgsl);
    // The streamed part is evaluated only when the expectation fails, so m.error() is not touched
    // while m holds a module. The same holds for the other loops of this shape.
    if (!c.error) EXPECT_TRUE(m) << c.name << ": " << m.error().to_string();
    else if (m) ADD_FAILURE() << c.name << ": accepted";
    else EXPECT_TRUE(has(m.error().message, c.error)) << c.name << ": " << m.error().to_string();
  }
}

TEST(AcceptedModules, DiagnosticFiltersGovernDerivativeUniformity) {
  // v is an interpolated input, so the condition can differ between neighbouring fragments, and
  // textureSample needs derivatives taken across them. This makes the call an error unless a
  // filter lowers the severity.
  const std::string branch = "  if v.x > 0.5 {\n    return textureSample(t, s, v);\n  }\n  return vec4<f32>(0.0);\n}\n";
  const std::string fs = "@fragment fn fs(@location(0) v: vec2<f32>) -> @location(0) vec4<f32> {\n";
  // Severities below error, that is off, info and warning, let the module compile. A function
  // attribute outranks the directive because it covers the smaller range, and a filter for another
  // rule changes nothing.
  const FrontCase cases[] = {
      {"no filter", "", "'textureSample' must only be called from uniform control flow"},
      {"directive off", "diagnostic(off, derivative_uniformity);\n", nullptr},
      {"directive warning", "diagnostic(warning, derivative_uniformity);\n", nullptr},
      {"directive info", "diagnostic(info, derivative_uniformity);\n", nullptr},
      {"directive error", "diagnostic(error, derivative_uniformity);\n", "'textureSample' must only"},
      {"function off", "@diagnostic(off, derivative_uniformity)\n", nullptr},
      {"function off, directive error", "diagnostic(error, derivative_uniformity);\n@diagnostic(off, derivative_uniformity)\n", nullptr},
      {"another rule", "@diagnostic(off, chromium.unreachable_code)\n", "'textureSample' must only"},
  };
  for (const auto& c : cases) {
    std::string src = std::string(kSampling);
    std::string pre = c.wgsl;
    // A directive goes first; a function attribute right before the function.
    if (pre.rfind("diagnostic(", 0) == 0) {
      // WGSL wants directives ahead of all declarations, so the first line moves in front of
      // kSampling. Whatever follows it, as in the row with both forms, stays in pre and lands
      // directly before the function. An attribute starts with '@', so it does not match the test
      // above.
      auto nl = pre.find('\n');
      src = pre.substr(0, nl + 1) + src;
      pre = pre.substr(nl + 1);
    }
    src += pre + fs + branch;
    auto m = vx_wgsl::compile(src);
    if (!c.error) EXPECT_TRUE(m) << c.name << ": " << m.error().to_string();
    else if (m) ADD_FAILURE() << c.name << ": accepted";
    else EXPECT_TRUE(has(m.error().message, c.error)) << c.name << ": " << m.error().to_string();
  }
  // The innermost filter holds: on a body, on a statement, on a loop.
  auto inner_error = vx_wgsl::compile(std::string(kSampling) + "@diagnostic(off, derivative_uniformity)\n" + fs +
                                      "  if v.x > 0.5 @diagnostic(error, derivative_uniformity) { return textureSample(t, s, v); }\n"
                                      "  return vec4<f32>(0.0);\n}\n");
  ASSERT_FALSE(inner_error);
  EXPECT_EQ(inner_error.error().pos.line, 5u);
  // The function has no filter of its own, so each derivative here relies on the one attached to
  // its own statement or body. The attribute is tried in front of if and loop, and between the
  // condition and the body of switch and while. In the loop it is the varying break that makes the
  // dpdx after it non-uniform.
  EXPECT_TRUE(vx_wgsl::compile(std::string(kSampling) + fs +
                               "  @diagnostic(off, derivative_uniformity) if v.x > 0.5 { return textureSample(t, s, v); }\n"
                               "  @diagnostic(warning, derivative_uniformity) loop { if v.y > 0.5 { break; } let x = dpdx(v.x); }\n"
                               "  switch u32(v.x) @diagnostic(off, derivative_uniformity) { default { let d = dpdx(v.x); } }\n"
                               "  while v.x > 0.1 @diagnostic(info, derivative_uniformity) { let d = dpdx(v.x); }\n"
                               "  return vec4<f32>(0.0);\n}\n"));
}

TEST(AcceptedModules, UniformityOfModuleAndReassignedVariables) {
  const std::string fs = "@fragment fn fs(@location(0) v: vec2<f32>) -> @location(0) vec4<f32> {\n";
  struct Case {
    const char* name;
    const char* decls;
    const char* body;
    // True if the module must be refused.
    bool varies;
  } cases[] = {
      {"private variable", "var<private> p: f32;\n", "  if p > 0.5 { let d = dpdx(v.x); }\n", true},
      {"read-write storage", "@group(0) @binding(0) var<storage, read_write> b: array<f32, 4>;\n", "  if b[0] > 0.5 { let d = dpdx(v.x); }\n", true},
      {"read-only storage", "@group(0) @binding(0) var<storage, read> b: array<f32, 4>;\n", "  if b[0] > 0.5 { let d = dpdx(v.x); }\n", false},
      {"reassigned uniform", "", "  var x = v.x;\n  x = 1.0;\n  if x > 0.5 { let d = dpdx(v.x); }\n", false},
      {"reassigned on one branch only", "@group(0) @binding(0) var<uniform> c: vec4<f32>;\n",
       "  var x = v.x;\n  if c.x > 0.5 { x = 1.0; }\n  if x > 0.5 { let d = dpdx(v.x); }\n", true},
      {"reassigned under a varying branch", "", "  var x = 0.0;\n  if v.y > 0.5 { x = 1.0; }\n  if x > 0.5 { let d = dpdx(v.x); }\n", true},
      {"reassigned inside a loop that may not run", "@group(0) @binding(0) var<uniform> c: vec4<f32>;\n",
       "  var x = v.x;\n  for (var i = 0; i < i32(c.x); i++) { x = 1.0; }\n  if x > 0.5 { let d = dpdx(v.x); }\n", true},
  };
  for (const auto& c : cases) {
    // The row's declarations go before the function and its body between the shared header and the
    // final return.
    auto m = vx_wgsl::compile(std::string(c.decls) + fs + c.body + "  return vec4<f32>(0.0);\n}\n");
    // Checks only that compile fails, not with which message, so a row with a typing mistake would
    // pass as well. Keep the varying rows close to an accepted one.
    if (c.varies) EXPECT_FALSE(m) << c.name;
    else EXPECT_TRUE(m) << c.name << ": " << m.error().to_string();
  }
}

}  // namespace
