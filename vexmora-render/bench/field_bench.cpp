// The shader rig's pipeline (the field module with its host stub): WGSL to
// GLSL plus the GL compile and link, on a fresh device each iteration (the GPU
// layer shares linked programs by GLSL text), against the bare GL compile and
// link of the same GLSL on a context of its own (kept, and also made afresh
// for each compile, as the layer's device is). Mesa's shader cache is off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "shader_rig.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"
#include "bare_gl.hpp"

namespace {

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

// The anchor: the same two stages compiled and linked straight on the
// driver, on the kept context or (with `fresh`) a new one per iteration.
void bare_anchor(benchmark::State& state, bool fresh, double& seconds, double& cpu_seconds) {
  if (!bare_gl::make_current()) {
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
  const bare_gl::Times t = bare_gl::time_compile_and_link(state, fresh, *vs, *fs, "the rig's GLSL did not link");
  seconds = t.seconds;
  cpu_seconds = t.cpu_seconds;
}

void BM_BareGlCompileAndLink(benchmark::State& state) { bare_anchor(state, false, bare_seconds, bare_cpu_seconds); }
BENCHMARK(BM_BareGlCompileAndLink)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareGlCompileAndLinkFreshContext(benchmark::State& state) { bare_anchor(state, true, fresh_bare_seconds, fresh_bare_cpu_seconds); }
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
    const double cpu_start = bare_gl::thread_cpu_seconds();
    auto pipeline = render_test::create_rig_pipeline(gpu->device, layout, module_text());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += bare_gl::thread_cpu_seconds() - cpu_start;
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
