// The GLSL emitted for the engine's shaders compiles and links on a real
// OpenGL 4.5 core driver (Mesa's software renderer, no display).
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <string>

#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/module_check.hpp"
#include "vx_wgsl_test/computed_values.hpp"
#include "vx_wgsl_test/test_data.hpp"

namespace {

using vx_wgsl_test::data;
using vx_wgsl_test::splice;

// Runs GLSL produced from WGSL through a real driver. One EGL context without window or surface is
// made for the whole suite and stays current, so the tests share its GL state and have to put back
// what they change. Set-up may stop at any step; ready_ then stays false and SetUp skips the
// tests. Most tests hand WGSL text and two entry names to link(), which translates both stages and
// builds a program through shader(); the last test also draws and compares pixels.
class Gl : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With EGL_NO_DISPLAY this asks for the client extensions, which needs no display yet. An EGL
    // without client extensions answers null, so the pointer is tested before strstr reads it.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless")) return;
    display_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // The display has to be initialized before a context can be made. eglBindAPI comes before
    // eglCreateContext because EGL otherwise creates contexts for OpenGL ES, for which the core
    // profile attributes below are not valid.
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) return;
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No surface is ever attached, so there is no pixel format to match and the context is made
    // without a config.
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    // Made current without surfaces, the context has no usable default framebuffer; a test that
    // draws needs a framebuffer object of its own.
    if (context_ != EGL_NO_CONTEXT) ready_ = eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  static void TearDownTestSuite() {
    // A context that is still current is not destroyed at once, so it is released first.
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
    // The display stays open: terminating it unloads the driver, and leak
    // reports from inside an unloaded driver can no longer be attributed.
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can call GL without checking
    // for a context.
    if (!ready_) GTEST_SKIP() << "no OpenGL 4.5 core context available";
  }

  // Compiles one stage. On success the caller owns the returned shader and log keeps its old
  // content; on failure the shader is deleted, log holds the driver's message and the result is 0,
  // a name GL never gives to a shader.
  static GLuint shader(GLenum kind, const std::string& text, std::string& log) {
    GLuint s = glCreateShader(kind);
    const char* p = text.c_str();
    // The null length array tells GL that the text ends at its zero byte.
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      // Zero-filled, so buf is a valid empty string even if the driver writes nothing. Messages
      // over 4095 characters are cut.
      char buf[4096] = {};
      glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
      log = buf;
      glDeleteShader(s);
      return 0;
    }
    return s;
  }

  // Emits both entries with one binding map, compiles and links them.
  static void link(const std::string& wgsl, const std::string& vs, const std::string& fs, const vx_wgsl::OverrideValues& ov = {}) {
    // The ASSERT macros need a function returning void, and they leave this function, not the
    // test. After a failed link() the next link() in the same test still runs.
    auto m = vx_wgsl::compile(wgsl);
    ASSERT_TRUE(m) << m.error().to_string();
    // Both entries go into the one map so that a resource read in both stages gets the same
    // binding point in both texts. Two separate maps could number it differently, and one program
    // cannot hold a uniform with two explicit bindings.
    auto b = vx_wgsl::default_bindings(m->reflection, {vs, fs});
    ASSERT_TRUE(b) << b.error().to_string();
    auto vtext = vx_wgsl::emit_glsl(*m->module, vs, *b, ov);
    ASSERT_TRUE(vtext) << vtext.error().to_string();
    auto ftext = vx_wgsl::emit_glsl(*m->module, fs, *b, ov);
    ASSERT_TRUE(ftext) << ftext.error().to_string();
    std::string log;
    GLuint v = shader(GL_VERTEX_SHADER, *vtext, log);
    // The message carries the whole emitted text, since the line numbers in the driver's log refer
    // to that text and not to the WGSL.
    ASSERT_TRUE(v) << vs << ": " << log << "\n" << *vtext;
    GLuint f = shader(GL_FRAGMENT_SHADER, *ftext, log);
    ASSERT_TRUE(f) << fs << ": " << log << "\n" << *ftext;
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    char buf[4096] = {};
    glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
    // Interface mismatches between the stages show up here, not in the compile steps. This is an
    // EXPECT so that the objects below are still deleted after a failed link.
    EXPECT_TRUE(ok) << vs << " + " << fs << ": " << buf;
    // Deleting the program detaches its shaders, so the two deletions after it take effect at
    // once.
    glDeleteProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
  }

  static EGLDisplay display_;
  static EGLContext context_;
  static bool ready_;
};

// These values stand when set-up gives up early: tear-down then finds no context to release, and
// ready_ makes the tests skip.
EGLDisplay Gl::display_ = EGL_NO_DISPLAY;
EGLContext Gl::context_ = EGL_NO_CONTEXT;
bool Gl::ready_ = false;

// Calls a function that is not declared and expects shader() to give 0 with a message. If this
// passed compilation, success in the other tests would prove nothing.
TEST_F(Gl, DriverRejectsBrokenGlsl) {
  // Makes sure the checks below are really compiled by the driver.
  std::string log;
  EXPECT_EQ(shader(GL_FRAGMENT_SHADER, "#version 450 core\nvoid main() { undefined_fn(); }\n", log), 0u);
  EXPECT_FALSE(log.empty());
}

// Vertex entries are combined with different fragment entries because the match between outputs
// and inputs is checked per linked pair. The module is translated anew for each pair.
TEST_F(Gl, ForwardRasterPrograms) {
  std::string text = vx_wgsl_test::raster_text();
  link(text, "vs", "fs");
  link(text, "vs_skin", "fs_depth");
  link(text, "vs", "fs_mask");
}

TEST_F(Gl, FragmentMaterialProgram) {
  link(vx_wgsl::assemble_module(vx_wgsl_test::raster_text(), vx_wgsl_test::support_prelude(),
                                data("generated_fragment.wgsl")),
       "vs", "fs_vxsl");
}

// Two independent modules; if the first fails to link, the second is still tried.
TEST_F(Gl, UiAndPostPrograms) {
  link(vx_wgsl::assemble_module(vx_wgsl_test::ui_host(), vx_wgsl_test::support_prelude(),
                                data("generated_ui.wgsl")),
       "vs_main", "fs_vxsl_ui");
  link(vx_wgsl::assemble_module(vx_wgsl_test::post_host(), vx_wgsl_test::support_prelude(),
                                data("generated_post.wgsl")),
       "vs", "fs_vxsl_post");
}

// Puts generated code into three marked regions of the raymarch text. Each splice works on the
// result of the one before, so the final text holds all three pieces.
TEST_F(Gl, RaymarchWithShapesAndSky) {
  std::string text = vx_wgsl_test::raymarch_text();
  text = splice(text, "//[vxsl-field-custom-begin]", "//[vxsl-field-custom-end]", data("generated_field.wgsl"));
  text = splice(text, "//[vxsl-color-custom-begin]", "//[vxsl-color-custom-end]", data("generated_color.wgsl"));
  text = splice(text, "//[vxsl-sky-custom-begin]", "//[vxsl-sky-custom-end]", data("generated_sky.wgsl"));
  // WGSL lets module-scope declarations be used before they appear, so the prelude can follow the
  // code that was spliced in above.
  text += "\n" + vx_wgsl_test::support_prelude();
  link(text, "vs", "fs");
  link(text, "vs", "fs_mask");
  link(text, "vs", "fs_env");
}

// One shader that touches many language features, compiled and linked but not run. It shows that
// the driver accepts the emitted GLSL, not that the results are right; values are checked in the
// next test.
TEST_F(Gl, LanguageCoverageCompiles) {
  // The control flow has a definite path worth keeping. In the loop n counts 1 to 5; at 2 the
  // continue skips the addition but still reaches the continuing block, so acc.z would gain 4. The
  // while loop then takes n through 3 and 1 to -1, which selects the case shared by 0 and -1.
  const char* wgsl = R"(
struct Item { weights: array<f32, 4>, id: u32, }
const TABLE = array<f32, 3>(0.5, 1.5, 2.5);
var<private> scratch: array<vec2<f32>, 2>;
var<private> counter: i32 = 3;
override gain: f32 = 2.0;
@group(0) @binding(0) var<storage, read> items: array<Item>;
@group(0) @binding(1) var arr_tex: texture_2d_array<f32>;
@group(0) @binding(2) var arr_samp: sampler;
@group(0) @binding(3) var cube_depth: texture_depth_cube;
@group(0) @binding(4) var cube_cmp: sampler_comparison;
@group(0) @binding(5) var ms_tex: texture_multisampled_2d<f32>;
@group(0) @binding(6) var tex3: texture_3d<u32>;
fn bump(p: ptr<function, i32>) { *p = *p + 1; }
fn pick(i: i32) -> f32 { const local = array<f32, 2>(4.0, 8.0); return TABLE[u32(i) % 3u] + local[i & 1]; }
@vertex fn vs(@builtin(vertex_index) i: u32, @builtin(instance_index) inst: u32) -> @builtin(position) vec4<f32> {
    return vec4<f32>(f32(i), f32(inst), 0.0, 1.0);
}
@fragment fn fs(@builtin(position) p: vec4<f32>, @builtin(sample_index) si: u32) -> @location(0) vec4<f32> {
    var acc = vec4<f32>(0.0);
    var i = i32(p.x);
    bump(&i);
    let v = vec3<i32>(i, -i, 7);
    let w = vec3<u32>(u32(i), 3u, 9u);
    acc.x += f32((v / vec3<i32>(2)).x + (v % vec3<i32>(3)).y) + f32((w / w.zyx).x + (w % 2u).z);
    acc.y += f32(countLeadingZeros(w.x) + countTrailingZeros(w).y + countOneBits(w.z) + reverseBits(w.x) + firstLeadingBit(w.y));
    acc.z += f32(extractBits(v.x, 1u, 3u) + insertBits(v.y, v.z, 2u, 4u));
    acc.w += quantizeToF16(p.y) + quantizeToF16(p.xy).y + pick(i) * gain;
    acc += vec4<f32>(p.xyz % vec3<f32>(3.0), fract(p.w));
    scratch[u32(i) & 1u] = p.xy;
    acc.x += scratch[0].x + f32(counter);
    for (var k = 0u; k < arrayLength(&items); k++) {
        if (items[k].id == 3u) { continue; }
        acc.y += items[k].weights[k % 4u];
    }
    var n = 0;
    loop {
        n++;
        if (n == 2) { continue; }
        acc.z += 1.0;
        continuing { break if n >= 5; }
    }
    while (n > 0) { n -= 2; }
    switch n {
        case 0, -1: { acc.w += 1.0; }
        default: { acc.w -= 1.0; }
    }
    acc += textureSample(arr_tex, arr_samp, p.xy, 2) + textureSampleBias(arr_tex, arr_samp, p.xy, 1, 0.5);
    acc += textureSampleGrad(arr_tex, arr_samp, p.xy, 0, vec2<f32>(0.1), vec2<f32>(0.1));
    acc += textureGather(1, arr_tex, arr_samp, p.xy, 0);
    acc.x += textureSampleCompare(cube_depth, cube_cmp, p.xyz, 0.5) + textureSampleCompareLevel(cube_depth, cube_cmp, p.xyz, 0.5);
    acc += textureLoad(ms_tex, vec2<i32>(p.xy), i32(si)) + vec4<f32>(textureLoad(tex3, vec3<u32>(1u), 0));
    acc.y += f32(textureDimensions(arr_tex).x + textureNumLayers(arr_tex) + textureNumSamples(ms_tex) + textureDimensions(tex3, 1).z);
    let flags = select(vec2<bool>(false), vec2<bool>(true), acc.xy > vec2<f32>(1.0)) | vec2<bool>(p.x > 2.0, false);
    if (any(flags) && !all(flags)) { acc *= 0.5; }
    let m = mat3x3<f32>(acc.xyz, acc.yzx, acc.zxy);
    acc = vec4<f32>(transpose(m) * acc.xyz * determinant(m), 1.0);
    return acc + unpack4x8snorm(pack4x8snorm(acc)) + vec4<f32>(unpack2x16float(pack2x16float(acc.xy)), 0.0, 0.0);
}
)";
  // No override values are given, so gain takes its default of 2.0.
  link(wgsl, "vs", "fs");
}

// Runs a fragment shader over a 16 x 1 Rgba32Float target, one test per
// pixel column, and compares with values worked out on the CPU.
TEST_F(Gl, ComputedValuesMatchCpuReferences) {
  const char* wgsl = vx_wgsl_test::kComputedValues;
  auto m = vx_wgsl::compile(wgsl);
  ASSERT_TRUE(m) << m.error().to_string();
  // The same map is used twice: for the binding numbers written into the GLSL, and further down to
  // bind the buffer and textures to those numbers. A second, different map would leave the shader
  // reading the wrong units.
  auto b = vx_wgsl::default_bindings(m->reflection, {"vs", "fs"});
  ASSERT_TRUE(b) << b.error().to_string();
  // The override value becomes part of the GLSL text, so it has to be given here and cannot be set
  // on the linked program later.
  auto vtext = vx_wgsl::emit_glsl(*m->module, "vs", *b, {{"k", 2.5}});
  auto ftext = vx_wgsl::emit_glsl(*m->module, "fs", *b, {{"k", 2.5}});
  ASSERT_TRUE(vtext && ftext);
  std::string log;
  GLuint v = shader(GL_VERTEX_SHADER, *vtext, log);
  ASSERT_TRUE(v) << log << *vtext;
  GLuint f = shader(GL_FRAGMENT_SHADER, *ftext, log);
  ASSERT_TRUE(f) << log << *ftext;
  GLuint prog = glCreateProgram();
  glAttachShader(prog, v);
  glAttachShader(prog, f);
  glLinkProgram(prog);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  ASSERT_TRUE(ok);

  // WebGPU's conventions, as the GPU layer sets them.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  GLuint target = 0, fbo = 0, vao = 0, ssbo = 0, depth = 0, color = 0, sampler = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &target);
  // 32-bit float texels keep negative values and values above 1 unclamped, as the comparison
  // needs.
  glTextureStorage2D(target, 1, GL_RGBA32F, 16, 1);
  glCreateFramebuffers(1, &fbo);
  glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
  // A core profile context refuses to draw without a vertex array object, even though no vertex
  // attribute is used here.
  glCreateVertexArrays(1, &vao);
  const auto values = vx_wgsl_test::computed_values_data();
  glCreateBuffers(1, &ssbo);
  // sizeof gives the byte count of the data only for a container that holds its elements inline,
  // such as std::array. With a std::vector it would be the size of the vector object.
  glNamedBufferData(ssbo, sizeof values, values.data(), GL_STATIC_DRAW);
  glCreateTextures(GL_TEXTURE_2D, 1, &depth);
  glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, 1, 1);
  float d = 0.25f;
  glTextureSubImage2D(depth, 0, 0, 0, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
  glCreateTextures(GL_TEXTURE_2D, 1, &color);
  // Three levels are the full chain of a 4 x 4 texture: 4, 2 and 1. Only level 0 gets data below.
  glTextureStorage2D(color, 3, GL_RGBA32F, 4, 4);
  std::vector<float> texels(4 * 4 * 4);
  // 16 texels of four floats, all the same colour, so linear filtering gives 0.25, 0.5, 0.75 and 1
  // at whatever position is sampled.
  for (size_t i = 0; i < texels.size(); i += 4) texels[i] = 0.25f, texels[i + 1] = 0.5f, texels[i + 2] = 0.75f, texels[i + 3] = 1.0f;
  glTextureSubImage2D(color, 0, 0, 0, 4, 4, GL_RGBA, GL_FLOAT, texels.data());
  glTextureParameteri(color, GL_TEXTURE_MAX_LEVEL, 2);
  glCreateSamplers(1, &sampler);
  // GL_LINEAR takes no part in mipmapping, so sampling stays on level 0, the one that was filled.
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, *b->storage_index({0, 0}), ssbo);
  // A texture has one unit per sampler it is used with, plus one for reads without a sampler, so
  // the same texture may be bound several times here. Binding 1 is the depth texture and the rest
  // take the colour texture. Sampler 0 leaves the texture's own parameters in force.
  for (const auto& [pair, unit] : b->texture_units) {
    glBindTextureUnit(unit, pair.texture.binding == 1 ? depth : color);
    glBindSampler(unit, pair.sampler ? sampler : 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, 16, 1);
  glUseProgram(prog);
  glBindVertexArray(vao);
  // No vertex buffer is bound; the vertex entry makes the positions from the vertex index.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  std::vector<float> px(16 * 4);
  glReadPixels(0, 0, 16, 1, GL_RGBA, GL_FLOAT, px.data());
  // GL keeps an error flag until it is read, so this one check covers all the calls above. It
  // comes before the comparison, so that a failed call is not mistaken for a wrong value.
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  vx_wgsl_test::expect_computed_values(px);

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // These are GL's defaults. The context is shared by the suite, so a changed clip convention
  // would carry over to the next test.
  glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  GLuint textures[] = {target, depth, color};
  glDeleteTextures(3, textures);
  glDeleteSamplers(1, &sampler);
  glDeleteBuffers(1, &ssbo);
  glDeleteFramebuffers(1, &fbo);
  glDeleteVertexArrays(1, &vao);
  // The program is still in use, so GL only marks it and frees it once it is no longer current.
  glDeleteProgram(prog);
  glDeleteShader(v);
  glDeleteShader(f);
}

}  // namespace
