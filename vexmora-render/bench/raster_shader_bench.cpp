// The raster shader's pipelines: per entry pair, WGSL to GLSL plus the GL
// compile and link on a fresh device each iteration (the GPU layer shares
// linked programs by GLSL text), against the bare GL compile and link of the
// same GLSL on a context of its own (kept, and also made afresh for each
// compile, as the layer's device is); and parsing plus validating the whole
// text. Mesa's shader cache is off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"
#include "bare_gl.hpp"

namespace {

using namespace vx_gpu;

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

// The pair's GLSL as the layer emits it, with the kept context current; on
// failure the case is skipped and nothing is returned.
struct PairGlsl {
  std::string vs, fs;
};
std::optional<PairGlsl> pair_glsl(benchmark::State& state) {
  const auto& pair = kPairs[state.range(0)];
  state.SetLabel(std::string(pair.vs) + "+" + pair.fs);
  if (!bare_gl::make_current()) {
    state.SkipWithError("no OpenGL 4.5 core context");
    return std::nullopt;
  }
  auto m = vx_wgsl::compile(text());
  if (!m) {
    state.SkipWithError(m.error().to_string().c_str());
    return std::nullopt;
  }
  auto bindings = vx_wgsl::default_bindings(m->reflection, {pair.vs, pair.fs});
  if (!bindings) {
    state.SkipWithError(bindings.error().to_string().c_str());
    return std::nullopt;
  }
  auto vs = vx_wgsl::emit_glsl(*m->module, pair.vs, *bindings);
  auto fs = vx_wgsl::emit_glsl(*m->module, pair.fs, *bindings);
  if (!vs || !fs) {
    state.SkipWithError("the raster module did not translate");
    return std::nullopt;
  }
  return PairGlsl{std::move(*vs), std::move(*fs)};
}

// The anchor: the same two stages compiled and linked straight on the
// driver, on the kept context or (with `fresh`) a new one per iteration.
void bare_anchor(benchmark::State& state, bool fresh, std::array<double, kPairs.size()>& seconds,
             std::array<double, kPairs.size()>& cpu_seconds) {
  const auto glsl = pair_glsl(state);
  if (!glsl) return;
  const bare_gl::Times t = bare_gl::time_compile_and_link(state, fresh, glsl->vs, glsl->fs, "the raster GLSL did not link");
  seconds[state.range(0)] = t.seconds;
  cpu_seconds[state.range(0)] = t.cpu_seconds;
}

void BM_BareGlCompileAndLink(benchmark::State& state) { bare_anchor(state, false, bare_seconds, bare_cpu_seconds); }
BENCHMARK(BM_BareGlCompileAndLink)->DenseRange(0, kPairs.size() - 1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BareGlCompileAndLinkFreshContext(benchmark::State& state) { bare_anchor(state, true, fresh_bare_seconds, fresh_bare_cpu_seconds); }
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

// One pipeline through the GPU layer on a fresh device: parse, validate,
// emit and link, timed; device set-up untimed. Seconds of wall clock and of
// the thread's CPU, or nothing after a GPU error.
struct LayerRun {
  double seconds = 0.0, cpu_seconds = 0.0;
};
std::optional<LayerRun> layer_once(const EntryPair& pair, std::string& error) {
  auto gpu = vexmora_render::create_headless_gpu(Backends{Backends::GL});
  if (!gpu) {
    error = gpu.error().message;
    return std::nullopt;
  }
  bool failed = false;
  gpu->device.on_uncaptured_error([&](const GpuError&) { failed = true; });
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = bare_gl::thread_cpu_seconds();
  ShaderModule module = gpu->device.create_shader_module({"raster", text()});
  auto pipeline = gpu->device.create_render_pipeline(pipeline_shape(gpu->device, pair, module));
  LayerRun r{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
             bare_gl::thread_cpu_seconds() - cpu_start};
  if (failed) {
    error = "GPU error while building the raster pipeline";
    return std::nullopt;
  }
  return r;
}

// Through the GPU layer: parse, validate, emit and link; device set-up untimed.
void BM_RasterPipelineThroughLayer(benchmark::State& state) {
  const auto& pair = kPairs[state.range(0)];
  state.SetLabel(std::string(pair.vs) + "+" + pair.fs);
  double total = 0.0, cpu = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    std::string error;
    const auto r = layer_once(pair, error);
    if (!r) {
      state.SkipWithError(error.c_str());
      return;
    }
    total += r->seconds;
    cpu += r->cpu_seconds;
    ++runs;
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

// The small pairs cost tens of milliseconds, so one slow moment of a shared
// machine moves a two-run average a lot: here each round compiles the pair
// bare on the kept context, bare on a new context and through the layer, one
// after the other, and the ratios are of the medians over the rounds.
void BM_SmallPairsInterleaved(benchmark::State& state) {
  const auto& pair = kPairs[state.range(0)];
  const auto glsl = pair_glsl(state);
  if (!glsl) return;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::vector<double> kept, fresh, layer;
  bare_gl::link(glsl->vs, glsl->fs).release();  // the kept context's first program, untimed
  for (auto _ : state) {
    auto time_bare = [&](bool new_context) {
      EGLContext context = EGL_NO_CONTEXT;
      bare_gl::make_current();
      if (new_context) {
        context = bare_gl::new_context();
        eglMakeCurrent(bare_gl::display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
      }
      const auto start = std::chrono::steady_clock::now();
      const bare_gl::Linked linked = bare_gl::link(glsl->vs, glsl->fs);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      linked.release();
      if (new_context) {
        bare_gl::make_current();
        eglDestroyContext(bare_gl::display, context);
      }
      return linked.ok ? s : -1.0;
    };
    const double k = time_bare(false), f = time_bare(true);
    std::string error;
    const auto l = layer_once(pair, error);
    if (k < 0.0 || f < 0.0 || !l) {
      state.SkipWithError(l ? "the raster GLSL did not link" : error.c_str());
      return;
    }
    kept.push_back(k);
    fresh.push_back(f);
    layer.push_back(l->seconds);
  }
  const double mk = median(kept), mf = median(fresh), ml = median(layer);
  state.counters["layer_ms"] = ml * 1e3;
  state.counters["bare_gl_ms"] = mk * 1e3;
  state.counters["fresh_bare_gl_ms"] = mf * 1e3;
  if (mk > 0.0) state.counters["ratio_to_bare_gl"] = ml / mk;
  if (mf > 0.0) state.counters["ratio_to_fresh_bare_gl"] = ml / mf;
}
BENCHMARK(BM_SmallPairsInterleaved)->DenseRange(2, kPairs.size() - 1)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
