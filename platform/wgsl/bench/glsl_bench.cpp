// Translating a 200 KB module to GLSL, and compiling the result with the GL
// driver, timed separately.
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "big_module.hpp"
#include "vx_wgsl/glsl.hpp"

namespace {

// Compiled once, on the first call, and kept for the whole run. Both benchmarks call it before
// their timed loops, so the compile does not count. A module that fails to compile ends the
// program, as there would be nothing to measure.
const vx_wgsl::CompiledModule& big_module() {
  static const vx_wgsl::CompiledModule m = [] {
    auto r = vx_wgsl::compile(vx_wgsl_bench::big_module_text(true));
    if (!r) std::abort();
    return std::move(*r);
  }();
  return m;
}

std::vector<std::string> entry_names() {
  std::vector<std::string> names;
  for (const auto& e : big_module().reflection.entry_points) names.push_back(e.name);
  return names;
}

void BM_TranslateAllEntryPoints200K(benchmark::State& state) {
  const auto& m = big_module();
  auto names = entry_names();
  size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the size of one full translation and not a sum
    // over the iterations.
    bytes = 0;
    for (const auto& n : names) {
      auto b = vx_wgsl::default_bindings(m.reflection, {n});
      auto g = vx_wgsl::emit_glsl(*m.module, n, *b);
      if (!g) {
        state.SkipWithError(g.error().to_string().c_str());
        return;
      }
      bytes += g->size();
    }
  }
  state.counters["entry_points"] = double(names.size());
  state.counters["glsl_bytes"] = double(bytes);
}
BENCHMARK(BM_TranslateAllEntryPoints200K)->Unit(benchmark::kMillisecond);

// Creates a context without a window or surface and makes it current on the calling thread. The
// outcome is kept in a static, so a failure is not tried again.
bool gl_context() {
  static bool ready = [] {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // The client extension is checked first, because the surfaceless display below may be
    // requested only where it is supported. The query can itself return null.
    if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless")) return false;
    EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // The API is bound before the context is created, since EGL otherwise creates an OpenGL ES
    // context.
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) return false;
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    return c != EGL_NO_CONTEXT && eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c);
  }();
  return ready;
}

void BM_GlCompileAllEntryPoints200K(benchmark::State& state) {
  if (!gl_context()) {
    state.SkipWithError("no OpenGL 4.5 core context");
    return;
  }
  const auto& m = big_module();
  std::vector<std::string> texts;
  // All texts are translated before the loop, so the timing covers the driver's work alone.
  for (const auto& n : entry_names()) {
    auto b = vx_wgsl::default_bindings(m.reflection, {n});
    texts.push_back(*vx_wgsl::emit_glsl(*m.module, n, *b));
  }
  for (auto _ : state) {
    for (const auto& t : texts) {
      GLuint s = glCreateShader(GL_FRAGMENT_SHADER);
      // The stage is told from the text: one that mentions gl_Position is compiled as a vertex
      // shader, any other as a fragment shader.
      if (t.find("gl_Position") != std::string::npos) {
        glDeleteShader(s);
        s = glCreateShader(GL_VERTEX_SHADER);
      }
      const char* p = t.c_str();
      glShaderSource(s, 1, &p, nullptr);
      glCompileShader(s);
      GLint ok = 0;
      // Asking for the status makes the driver finish a compile it may have deferred, so its cost
      // falls inside the timing.
      glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
      glDeleteShader(s);
      if (!ok) {
        state.SkipWithError("a translated entry point did not compile");
        return;
      }
    }
  }
  state.counters["entry_points"] = double(texts.size());
}
BENCHMARK(BM_GlCompileAllEntryPoints200K)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
