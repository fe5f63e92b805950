// The shader rig's pipeline (the field module with its host stub): WGSL to
// GLSL plus the GL compile and link, on a fresh device each iteration (the GPU
// layer shares linked programs by GLSL text), against the bare GL compile and
// link of the same GLSL on a context of its own. Mesa's shader cache is off.
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shader_rig.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace {

const bool kEnvironment = [] {
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  return true;
}();

constexpr const char* kEntry = R"(
fn rig_case(i: u32) -> vec4<f32> {
  let c = cases[i];
  return vec4<f32>(map_d(c.xyz), field_vis(c.xyz, vec3<f32>(0.0, 1.0, 0.0), 50.0, 8.0, 0.1, 0.05, 64u),
                   sdf_ao(c.xyz, vec3<f32>(0.0, 1.0, 0.0)), sun_shadow(c.xyz, vec3<f32>(0.0, 1.0, 0.0), rig_pix).x);
}
)";

const std::string& module_text() {
  static const std::string text = render_test::rig_module(kEntry);
  return text;
}

double bare_seconds = 0.0;  // per compile and link, from the anchor

bool bare_context() {
  static bool ready = [] {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless")) return false;
    EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) return false;
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    return c != EGL_NO_CONTEXT && eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c);
  }();
  return ready;
}

GLuint compile(GLenum stage, const std::string& text) {
  GLuint s = glCreateShader(stage);
  const char* p = text.c_str();
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  return s;
}

// The anchor: the same two stages, compiled and linked straight on the driver.
void BM_BareGlCompileAndLink(benchmark::State& state) {
  if (!bare_context()) {
    state.SkipWithError("no OpenGL 4.5 core context");
    return;
  }
  auto m = vx_wgsl::compile(module_text());
  if (!m) {
    state.SkipWithError(m.error().to_string().c_str());
    return;
  }
  auto bindings = vx_wgsl::default_bindings(m->reflection, {"rig_vs", "rig_fs"});
  auto vs = vx_wgsl::emit_glsl(*m->module, "rig_vs", *bindings);
  auto fs = vx_wgsl::emit_glsl(*m->module, "rig_fs", *bindings);
  if (!vs || !fs) {
    state.SkipWithError("the rig module did not translate");
    return;
  }
  double total = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    GLuint v = compile(GL_VERTEX_SHADER, *vs), f = compile(GL_FRAGMENT_SHADER, *fs);
    GLuint prog = glCreateProgram();
    glAttachShader(prog, v);
    glAttachShader(prog, f);
    glLinkProgram(prog);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    glDeleteShader(v);
    glDeleteShader(f);
    glDeleteProgram(prog);
    if (!ok) {
      state.SkipWithError("the rig's GLSL did not link");
      return;
    }
  }
  bare_seconds = runs ? total / double(runs) : 0.0;
  state.counters["glsl_bytes"] = double(vs->size() + fs->size());
}
BENCHMARK(BM_BareGlCompileAndLink)->Unit(benchmark::kMillisecond)->Iterations(5);

// Through the GPU layer: parse, validate, emit and link; device set-up untimed.
void BM_RigPipelineThroughLayer(benchmark::State& state) {
  double total = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto gpu = vexmora_render::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
    if (!gpu) {
      state.SkipWithError(gpu.error().message.c_str());
      return;
    }
    bool failed = false;
    gpu->device.on_uncaptured_error([&](const vx_gpu::GpuError&) { failed = true; });
    auto raymarcher = vexmora_render::create_raymarcher(*gpu);
    auto layout = render_test::create_rig_layout(gpu->device, raymarcher);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto pipeline = render_test::create_rig_pipeline(gpu->device, layout, module_text());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    if (failed) {
      state.SkipWithError("GPU error while building the rig pipeline");
      return;
    }
  }
  const double layer = runs ? total / double(runs) : 0.0;
  state.counters["layer_ms"] = layer * 1e3;
  state.counters["bare_gl_ms"] = bare_seconds * 1e3;
  if (bare_seconds > 0.0) state.counters["ratio_to_bare_gl"] = layer / bare_seconds;
}
BENCHMARK(BM_RigPipelineThroughLayer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
