// The anchor the shader benchmarks measure the GPU layer against: the same
// GLSL compiled and linked straight on the driver, on a display-less EGL
// context of its own. Mesa's shader cache is off so every compile is real.
#pragma once

#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace bare_gl {

inline const bool kEnvironment = [] {
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  return true;
}();

inline EGLDisplay display = EGL_NO_DISPLAY;
inline EGLContext base = EGL_NO_CONTEXT;

inline EGLContext new_context() {
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  return eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
}

/// Makes the kept context current, creating it on first use.
inline bool make_current() {
  static bool ready = [] {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless")) return false;
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API))
      return false;
    base = new_context();
    return base != EGL_NO_CONTEXT;
  }();
  return ready && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, base);
}

// The calling thread's CPU time: the driver compiles on it, and on a loaded
// machine it says more than the wall clock does.
inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline GLuint compile(GLenum stage, const std::string& source) {
  GLuint s = glCreateShader(stage);
  const char* p = source.c_str();
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  return s;
}

/// A sampler with the filters and one wrap mode on all three axes.
inline GLuint make_sampler(GLenum min_filter, GLenum mag_filter, GLenum wrap) {
  GLuint sampler = 0;
  glCreateSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(min_filter));
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GLint(mag_filter));
  for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    glSamplerParameteri(sampler, axis, GLint(wrap));
  return sampler;
}

struct Linked {
  GLuint vs = 0, fs = 0, program = 0;
  bool ok = false;
  void release() const {
    glDeleteShader(vs);
    glDeleteShader(fs);
    glDeleteProgram(program);
  }
};

/// Compiles and links the two stages.
inline Linked link(const std::string& vs, const std::string& fs) {
  Linked l{compile(GL_VERTEX_SHADER, vs), compile(GL_FRAGMENT_SHADER, fs), glCreateProgram()};
  glAttachShader(l.program, l.vs);
  glAttachShader(l.program, l.fs);
  glLinkProgram(l.program);
  GLint ok = 0;
  glGetProgramiv(l.program, GL_LINK_STATUS, &ok);
  l.ok = ok != 0;
  return l;
}

struct Times {
  double seconds = 0.0;      // wall clock per compile and link
  double cpu_seconds = 0.0;  // the calling thread's CPU time per compile and link
};

/// Times compiling and linking `vs` and `fs` on the kept context once warmed
/// up. With `fresh`, each iteration compiles on a context made for it (made
/// and dropped untimed), as the layer's fresh device does: the driver spends
/// more on the first program of a new context than on a later one. The caller
/// has made the kept context current.
inline Times time_compile_and_link(benchmark::State& state, bool fresh, const std::string& vs, const std::string& fs,
                                   const char* link_failure) {
  // The kept context compiles one program untimed first, so the timed ones
  // are all later programs of their context.
  if (!fresh) link(vs, fs).release();
  double total = 0.0, cpu = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    EGLContext context = EGL_NO_CONTEXT;
    if (fresh) {
      state.PauseTiming();
      context = new_context();
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    const Linked linked = link(vs, fs);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += thread_cpu_seconds() - cpu_start;
    ++runs;
    linked.release();
    if (fresh) {
      state.PauseTiming();
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, base);
      eglDestroyContext(display, context);
      state.ResumeTiming();
    }
    if (!linked.ok) {
      state.SkipWithError(link_failure);
      return {};
    }
  }
  state.counters["glsl_bytes"] = double(vs.size() + fs.size());
  if (!runs) return {};
  return {total / double(runs), cpu / double(runs)};
}

// Runs `work` on the bare context and hands the layer's context back after,
// so the layer's record of which context is current stays true.
template <class Work>
auto on_bare_context(Work&& work) {
  const EGLDisplay display = eglGetCurrentDisplay();
  const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
  const EGLContext context = eglGetCurrentContext();
  struct Restore {
    EGLDisplay display;
    EGLSurface draw, read;
    EGLContext context;
    ~Restore() {
      if (context != EGL_NO_CONTEXT) eglMakeCurrent(display, draw, read, context);
    }
  } restore{display, draw, read, context};
  make_current();
  return work();
}

}  // namespace bare_gl
