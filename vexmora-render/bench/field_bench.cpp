// The shader rig's pipeline (the field module with its host stub): WGSL to
// GLSL plus the GL compile and link, on a fresh device each iteration (the GPU
// layer shares linked programs by GLSL text), against the bare GL compile and
// link of the same GLSL on a context of its own (kept, and also made afresh
// for each compile, as the layer's device is). Mesa's shader cache is off.
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

double bare_seconds = 0.0;        // per compile and link, from the anchor
double fresh_bare_seconds = 0.0;  // the same on a new context each time
double bare_cpu_seconds = 0.0, fresh_bare_cpu_seconds = 0.0;  // the same in thread CPU time

EGLDisplay bare_display = EGL_NO_DISPLAY;
EGLContext bare_base = EGL_NO_CONTEXT;

EGLContext new_context() {
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  return eglCreateContext(bare_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
}

bool bare_context() {
  static bool ready = [] {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless")) return false;
    bare_display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (bare_display == EGL_NO_DISPLAY || !eglInitialize(bare_display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API))
      return false;
    bare_base = new_context();
    return bare_base != EGL_NO_CONTEXT;
  }();
  return ready && eglMakeCurrent(bare_display, EGL_NO_SURFACE, EGL_NO_SURFACE, bare_base);
}

// The calling thread's CPU time: the driver compiles on it, and on a loaded
// machine it says more than the wall clock does.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

GLuint compile(GLenum stage, const std::string& text) {
  GLuint s = glCreateShader(stage);
  const char* p = text.c_str();
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  return s;
}

// The anchor: the same two stages, compiled and linked straight on the
// driver, on the kept context once warmed up. With `fresh`, each iteration
// compiles on a context made for it (made and dropped untimed), as the
// layer's fresh device does: the driver spends more on the first program of
// a new context than on a later one.
void bare_gl(benchmark::State& state, bool fresh, double& seconds, double& cpu_seconds) {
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
  // The kept context compiles one program untimed first, so the timed ones
  // are all later programs of their context.
  const auto link_once = [&] {
    GLuint v = compile(GL_VERTEX_SHADER, *vs), f = compile(GL_FRAGMENT_SHADER, *fs);
    GLuint prog = glCreateProgram();
    glAttachShader(prog, v);
    glAttachShader(prog, f);
    glLinkProgram(prog);
    glDeleteShader(v);
    glDeleteShader(f);
    glDeleteProgram(prog);
  };
  if (!fresh) link_once();
  double total = 0.0, cpu = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    EGLContext context = EGL_NO_CONTEXT;
    if (fresh) {
      state.PauseTiming();
      context = new_context();
      eglMakeCurrent(bare_display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    GLuint v = compile(GL_VERTEX_SHADER, *vs), f = compile(GL_FRAGMENT_SHADER, *fs);
    GLuint prog = glCreateProgram();
    glAttachShader(prog, v);
    glAttachShader(prog, f);
    glLinkProgram(prog);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += thread_cpu_seconds() - cpu_start;
    ++runs;
    glDeleteShader(v);
    glDeleteShader(f);
    glDeleteProgram(prog);
    if (fresh) {
      state.PauseTiming();
      eglMakeCurrent(bare_display, EGL_NO_SURFACE, EGL_NO_SURFACE, bare_base);
      eglDestroyContext(bare_display, context);
      state.ResumeTiming();
    }
    if (!ok) {
      state.SkipWithError("the rig's GLSL did not link");
      return;
    }
  }
  seconds = runs ? total / double(runs) : 0.0;
  cpu_seconds = runs ? cpu / double(runs) : 0.0;
  state.counters["glsl_bytes"] = double(vs->size() + fs->size());
}

void BM_BareGlCompileAndLink(benchmark::State& state) { bare_gl(state, false, bare_seconds, bare_cpu_seconds); }
BENCHMARK(BM_BareGlCompileAndLink)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareGlCompileAndLinkFreshContext(benchmark::State& state) { bare_gl(state, true, fresh_bare_seconds, fresh_bare_cpu_seconds); }
BENCHMARK(BM_BareGlCompileAndLinkFreshContext)->Unit(benchmark::kMillisecond)->Iterations(5);

// Through the GPU layer: parse, validate, emit and link; device set-up untimed.
void BM_RigPipelineThroughLayer(benchmark::State& state) {
  double total = 0.0, cpu = 0.0;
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
    const double cpu_start = thread_cpu_seconds();
    auto pipeline = render_test::create_rig_pipeline(gpu->device, layout, module_text());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += thread_cpu_seconds() - cpu_start;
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
  const double layer_cpu = runs ? cpu / double(runs) : 0.0;
  state.counters["layer_cpu_ms"] = layer_cpu * 1e3;
  if (bare_cpu_seconds > 0.0) state.counters["cpu_ratio_to_bare_gl"] = layer_cpu / bare_cpu_seconds;
  if (fresh_bare_cpu_seconds > 0.0) state.counters["cpu_ratio_to_fresh_bare_gl"] = layer_cpu / fresh_bare_cpu_seconds;
  state.counters["fresh_bare_gl_ms"] = fresh_bare_seconds * 1e3;
  if (fresh_bare_seconds > 0.0) state.counters["ratio_to_fresh_bare_gl"] = layer / fresh_bare_seconds;
}
BENCHMARK(BM_RigPipelineThroughLayer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
