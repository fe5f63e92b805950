// The raster shader's pipelines: per entry pair, WGSL to GLSL plus the GL
// compile and link on a fresh device each iteration (the GPU layer shares
// linked programs by GLSL text), against the bare GL compile and link of the
// same GLSL on a context of its own (kept, and also made afresh for each
// compile, as the layer's device is); and parsing plus validating the whole
// text. Mesa's shader cache is off.
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace {

using namespace vx_gpu;

const bool kEnvironment = [] {
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  return true;
}();

struct EntryPair {
  const char* vs;
  const char* fs;
};
constexpr std::array<EntryPair, 4> kPairs{{{"vs", "fs"}, {"vs_skin", "fs"}, {"vs", "fs_depth"}, {"vs", "fs_mask"}}};
std::array<double, kPairs.size()> bare_seconds{};        // per compile and link, from the anchor
std::array<double, kPairs.size()> fresh_bare_seconds{};  // the same on a new context each time
std::array<double, kPairs.size()> bare_cpu_seconds{}, fresh_bare_cpu_seconds{};  // the same in thread CPU time

const std::string& text() {
  static const std::string t(vexmora_render::raster_text());
  return t;
}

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

GLuint compile(GLenum stage, const std::string& source) {
  GLuint s = glCreateShader(stage);
  const char* p = source.c_str();
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  return s;
}

// Parse and validation of the whole text: the budget is 50 ms.
void BM_RasterParseAndValidate(benchmark::State& state) {
  for (auto _ : state) {
    auto m = vx_wgsl::compile(text());
    if (!m) {
      state.SkipWithError(m.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(m->reflection.groups.size());
  }
  state.counters["bytes"] = double(text().size());
}
BENCHMARK(BM_RasterParseAndValidate)->Unit(benchmark::kMillisecond);

// The anchor: the same two stages, compiled and linked straight on the
// driver, on the kept context once warmed up. With `fresh`, each iteration
// compiles on a context made for it (made and dropped untimed), as the
// layer's fresh device does: the driver spends more on the first program of
// a new context than on a later one.
void bare_gl(benchmark::State& state, bool fresh, std::array<double, kPairs.size()>& seconds,
             std::array<double, kPairs.size()>& cpu_seconds) {
  const auto& pair = kPairs[state.range(0)];
  state.SetLabel(std::string(pair.vs) + "+" + pair.fs);
  if (!bare_context()) {
    state.SkipWithError("no OpenGL 4.5 core context");
    return;
  }
  auto m = vx_wgsl::compile(text());
  if (!m) {
    state.SkipWithError(m.error().to_string().c_str());
    return;
  }
  auto bindings = vx_wgsl::default_bindings(m->reflection, {pair.vs, pair.fs});
  if (!bindings) {
    state.SkipWithError(bindings.error().to_string().c_str());
    return;
  }
  auto vs = vx_wgsl::emit_glsl(*m->module, pair.vs, *bindings);
  auto fs = vx_wgsl::emit_glsl(*m->module, pair.fs, *bindings);
  if (!vs || !fs) {
    state.SkipWithError("the raster module did not translate");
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
      state.SkipWithError("the raster GLSL did not link");
      return;
    }
  }
  seconds[state.range(0)] = runs ? total / double(runs) : 0.0;
  cpu_seconds[state.range(0)] = runs ? cpu / double(runs) : 0.0;
  state.counters["glsl_bytes"] = double(vs->size() + fs->size());
}

void BM_BareGlCompileAndLink(benchmark::State& state) { bare_gl(state, false, bare_seconds, bare_cpu_seconds); }
BENCHMARK(BM_BareGlCompileAndLink)->DenseRange(0, kPairs.size() - 1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BareGlCompileAndLinkFreshContext(benchmark::State& state) { bare_gl(state, true, fresh_bare_seconds, fresh_bare_cpu_seconds); }
BENCHMARK(BM_BareGlCompileAndLinkFreshContext)
    ->DenseRange(0, kPairs.size() - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BindGroupLayout globals_layout(const Device& d) {
  const uint32_t v = ShaderStages::VERTEX, f = ShaderStages::FRAGMENT, vf = v | f;
  auto arr = [&](uint32_t b) { return BindGroupLayoutEntry::texture(b, f, TextureSampleType::Float, TextureViewDimension::D2Array); };
  return d.create_bind_group_layout(
      {"raster-globals",
       {BindGroupLayoutEntry::uniform(0, vf), BindGroupLayoutEntry::storage(1, v), BindGroupLayoutEntry::storage(2, v),
        arr(3), BindGroupLayoutEntry::sampler(4, f), BindGroupLayoutEntry::sampler(5, f),
        BindGroupLayoutEntry::storage(6, v), BindGroupLayoutEntry::storage(7, v), BindGroupLayoutEntry::storage(8, v),
        BindGroupLayoutEntry::storage(9, v), BindGroupLayoutEntry::storage(10, vf), arr(11),
        BindGroupLayoutEntry::texture(12, f, TextureSampleType::Depth),
        BindGroupLayoutEntry::sampler(13, f, SamplerBindingType::Comparison)}});
}

RenderPipelineDescriptor pipeline_shape(const Device& d, const EntryPair& pair, const ShaderModule& module) {
  const std::string fs = pair.fs;
  std::vector<BindGroupLayout> groups{globals_layout(d)};
  if (fs != "fs_mask") groups.push_back(vexmora_render::create_surface_layout(d));
  if (fs == "fs") groups.push_back(vexmora_render::create_sdf_field_layout(d));
  RenderPipelineDescriptor p;
  p.label = "raster";
  p.layout = d.create_pipeline_layout({"raster", groups});
  p.vertex.module = module;
  p.vertex.entry_point = pair.vs;
  p.vertex.buffers.push_back({32, VertexStepMode::Vertex,
                              {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1},
                               {VertexFormat::Float32x2, 24, 2}}});
  VertexBufferLayout inst{208, VertexStepMode::Instance, {}};
  for (uint32_t i = 0; i < 13; ++i) inst.attributes.push_back({VertexFormat::Float32x4, i * 16ull, 3 + i});
  p.vertex.buffers.push_back(inst);
  FragmentState frag;
  frag.module = module;
  frag.entry_point = pair.fs;
  if (fs == "fs") frag.targets = {ColorTargetState{TextureFormat::Rgba16Float, {}, ColorWrites::ALL}};
  if (fs == "fs_mask") frag.targets = {ColorTargetState{TextureFormat::R8Unorm, {}, ColorWrites::ALL}};
  p.fragment = frag;
  if (fs != "fs_mask") p.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::LessEqual};
  return p;
}

// Through the GPU layer: parse, validate, emit and link; device set-up untimed.
void BM_RasterPipelineThroughLayer(benchmark::State& state) {
  const auto& pair = kPairs[state.range(0)];
  state.SetLabel(std::string(pair.vs) + "+" + pair.fs);
  double total = 0.0, cpu = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto gpu = vexmora_render::create_headless_gpu(Backends{Backends::GL});
    if (!gpu) {
      state.SkipWithError(gpu.error().message.c_str());
      return;
    }
    bool failed = false;
    gpu->device.on_uncaptured_error([&](const GpuError&) { failed = true; });
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    ShaderModule module = gpu->device.create_shader_module({"raster", text()});
    auto pipeline = gpu->device.create_render_pipeline(pipeline_shape(gpu->device, pair, module));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += thread_cpu_seconds() - cpu_start;
    ++runs;
    if (failed) {
      state.SkipWithError("GPU error while building the raster pipeline");
      return;
    }
  }
  const double layer = runs ? total / double(runs) : 0.0;
  const double bare = bare_seconds[state.range(0)];
  state.counters["layer_ms"] = layer * 1e3;
  state.counters["bare_gl_ms"] = bare * 1e3;
  if (bare > 0.0) state.counters["ratio_to_bare_gl"] = layer / bare;
  const double layer_cpu = runs ? cpu / double(runs) : 0.0;
  state.counters["layer_cpu_ms"] = layer_cpu * 1e3;
  if (bare_cpu_seconds[state.range(0)] > 0.0)
    state.counters["cpu_ratio_to_bare_gl"] = layer_cpu / bare_cpu_seconds[state.range(0)];
  if (fresh_bare_cpu_seconds[state.range(0)] > 0.0)
    state.counters["cpu_ratio_to_fresh_bare_gl"] = layer_cpu / fresh_bare_cpu_seconds[state.range(0)];
  const double fresh = fresh_bare_seconds[state.range(0)];
  state.counters["fresh_bare_gl_ms"] = fresh * 1e3;
  if (fresh > 0.0) state.counters["ratio_to_fresh_bare_gl"] = layer / fresh;
}
BENCHMARK(BM_RasterPipelineThroughLayer)->DenseRange(0, kPairs.size() - 1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
