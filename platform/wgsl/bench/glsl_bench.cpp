// Translating a 200 KB module to GLSL, and compiling the result with the GL
// driver, timed separately.
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "vx_wgsl/glsl.hpp"

namespace {

std::string data(const std::string& name) {
  std::ifstream in(std::string(VX_WGSL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The forward raster with a generated material, then renamed copies of the
// support prelude, each with an entry point of its own so the copies are reachable.
const vx_wgsl::CompiledModule& big_module() {
  static const vx_wgsl::CompiledModule m = [] {
    std::string prelude = data("support_prelude.wgsl");
    std::string s = data("raster_host.wgsl") + data("field_module.wgsl") + "\n" + prelude + "\n" + data("generated_fragment.wgsl");
    for (int copy = 0; s.size() < 200 * 1024; ++copy) {
      std::string p = "vxsl_c" + std::to_string(copy) + "_";
      s += replace_all(prelude, "vxsl_", p);
      s += "@fragment fn fs_copy" + std::to_string(copy) + "(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
           "    return vec4<f32>(" + p + "fbm3(vec3<f32>(uv, 1.0), 4.0, 2.0, 0.5) + " + p + "worley2(uv) + " + p + "luma(" + p +
           "hue_shift(vec3<f32>(uv, 0.5), 0.25)), " + p + "warp2(uv, 1.0, 0.0, 1.0), 1.0);\n}\n";
    }
    auto r = vx_wgsl::compile(s);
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
    bytes = 0;
    for (const auto& n : names) {
      auto b = vx_wgsl::default_bindings(*m.module, {n});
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

bool gl_context() {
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

void BM_GlCompileAllEntryPoints200K(benchmark::State& state) {
  if (!gl_context()) {
    state.SkipWithError("no OpenGL 4.5 core context");
    return;
  }
  const auto& m = big_module();
  std::vector<std::string> texts;
  for (const auto& n : entry_names()) {
    auto b = vx_wgsl::default_bindings(*m.module, {n});
    texts.push_back(*vx_wgsl::emit_glsl(*m.module, n, *b));
  }
  for (auto _ : state) {
    for (const auto& t : texts) {
      GLuint s = glCreateShader(GL_FRAGMENT_SHADER);
      if (t.find("gl_Position") != std::string::npos) {
        glDeleteShader(s);
        s = glCreateShader(GL_VERTEX_SHADER);
      }
      const char* p = t.c_str();
      glShaderSource(s, 1, &p, nullptr);
      glCompileShader(s);
      GLint ok = 0;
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
