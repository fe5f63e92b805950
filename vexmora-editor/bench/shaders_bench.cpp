// The project's shaders, each against its anchor in the same run:
// - an unchanged frame's `compile_shaders` over 1,000 nodes wearing 4 shader
//   files (no-op device), against a bare loop packing the same uniform blocks
//   and comparing them with memcmp; goal at most 2 x;
// - building a vxsl material pipeline on Mesa's software GL, against a bare
//   compile and link of the GLSL its WGSL translates to; goal at most 1.25 x.
//   Each iteration's shader differs by one constant, and the two benchmarks
//   count in ranges of their own, so no program is built twice in a run; the
//   driver's disk cache is off for this program, or a program from an earlier
//   run would be loaded instead of compiled (about 5 ms instead of 170 on
//   llvmpipe), leaving the anchor almost nothing to compare with.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "render/shaders.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_shader/transpile.hpp"
#include "vx_gpu_test/glsl_module.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"
#include "vx_wgsl/glsl.hpp"

namespace shaders_bench {
using namespace vexmora_editor;
namespace fs = std::filesystem;
namespace vr = vexmora_render;
namespace vs = vexmora_shader;

constexpr int kNodes = 1000;
constexpr int kFiles = 4;

std::string flat_shader(int i) {
  return "shader Flat" + std::to_string(i) +
         " {\nstage fragment\nuniform tint: color = #00ff00\nuniform gain: float = 1.0\n"
         "output color = tint * gain * " +
         std::to_string(1.0 + i * 1e-4) + "\n}\n";
}

// The project is a scratch folder held as a root: the shader files are read
// beneath it.
struct WearerFixture {
  vx_bench::Scratch scratch{"shaders-bench"};
  fs::path dir = scratch.path();
  std::unique_ptr<app::Editor> editor;
  std::vector<vs::GeneratedFragment> modules;
  WearerFixture() {
    fs::create_directories(dir / "shaders");
    for (int f = 0; f < kFiles; ++f) {
      std::ofstream(dir / "shaders" / ("s" + std::to_string(f) + ".vxsl")) << flat_shader(f);
      auto module = vs::vxsl_compile_fragment(flat_shader(f));
      if (!module) vx_bench::stop("the bench shader does not compile");
      modules.push_back(std::move(*module));
    }
    app::EditorInit init;
    init.project_dir = dir;
    editor = std::make_unique<app::Editor>(std::move(init));
    editor->app.console.echo = false;
    auto gpu = vr::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::NOOP});
    if (!gpu) vx_bench::stop("no headless device");
    editor->window.gpu = std::move(*gpu);
    editor->window.raster = vr::create_raster_pipelines(*editor->window.gpu);
    auto& world = editor->world.entities;
    for (int n = 0; n < kNodes; ++n) {
      const auto e = world.spawn();
      world.insert(e, vexmora_core::matter::Matter{vexmora_core::matter::Matter::Primitive{}});
      vexmora_core::material::Material m;
      m.shader = "shaders/s" + std::to_string(n % kFiles) + ".vxsl";
      m.shader_params["gain"] = {static_cast<float>(n), 0, 0, 0};
      world.insert(e, m);
    }
    render::compile_shaders(*editor);
    // Nodes whose shader did not read are bound to nothing: an unchanged
    // frame would then have nothing to check.
    if (editor->render.shaders.node_bindings.size() != kNodes)
      vx_bench::stop(std::to_string(editor->render.shaders.node_bindings.size()) + " of the " +
                     std::to_string(kNodes) + " nodes are bound to their shader");
  }
};

void BM_CompileShadersUnchanged(benchmark::State& state) {
  WearerFixture f;
  for (auto _ : state) render::compile_shaders(*f.editor);
  state.counters["bindings"] = static_cast<double>(f.editor->render.shaders.node_bindings.size());
}
BENCHMARK(BM_CompileShadersUnchanged)->Unit(benchmark::kMicrosecond);

void BM_PackAndCompareAnchor(benchmark::State& state) {
  WearerFixture f;
  std::vector<const vexmora_core::material::Material*> materials;
  for (const auto& entry : f.editor->world.entities.column<vexmora_core::material::Material>()->dense())
    materials.push_back(&entry.value);
  std::vector<std::vector<std::uint8_t>> stored;
  for (std::size_t n = 0; n < materials.size(); ++n) {
    const auto& m = f.modules[n % kFiles];
    stored.push_back(vs::vxsl_pack_fragment_params(m.uniforms, m.texture_slots, {}, {}));
  }
  for (auto _ : state) {
    int differing = 0;
    for (std::size_t n = 0; n < materials.size(); ++n) {
      const auto& m = f.modules[n % kFiles];
      const auto* material = materials[n];
      const auto block = vs::vxsl_pack_fragment_params(
          m.uniforms, m.texture_slots,
          [&](std::string_view name) { return render::slot_parameter(material->shader_params, name); },
          [&](std::string_view name) { return render::slot_tiling(material->shader_tiling, name); });
      differing += block.size() != stored[n].size() || std::memcmp(block.data(), stored[n].data(), block.size()) != 0;
    }
    benchmark::DoNotOptimize(differing);
  }
}
BENCHMARK(BM_PackAndCompareAnchor)->Unit(benchmark::kMicrosecond);

struct GlFixture {
  vr::Gpu gpu;
  vr::Raster raster;
  bool ok = false;
  int next;
  explicit GlFixture(int first) : next(first) {
    auto made = vr::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
    if (!made) return;
    gpu = std::move(*made);
    raster = vr::create_raster_pipelines(gpu);
    ok = true;
  }
  // The next variant's chunk, as the shader compiler hands it to the raster.
  std::string next_chunk() {
    auto generated = vs::vxsl_compile_fragment(flat_shader(++next));
    if (!generated) vx_bench::stop("the bench shader does not compile");
    return std::string(vs::vxsl_support_prelude()) + "\n" + generated->wgsl;
  }
};

void BM_BuildVxslMaterialPipeline(benchmark::State& state) {
  GlFixture f(0);
  if (!f.ok) return state.SkipWithError("no GL device");
  vr::build_vxsl_material_pipeline(f.raster, f.gpu, f.next_chunk(), 0, 0, false, 0);
  for (auto _ : state) {
    state.PauseTiming();
    std::string chunk = f.next_chunk();
    state.ResumeTiming();
    vr::build_vxsl_material_pipeline(f.raster, f.gpu, std::move(chunk), 0, 0, true, 0);
  }
}
BENCHMARK(BM_BuildVxslMaterialPipeline)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_BareGlCompileAnchor(benchmark::State& state) {
  GlFixture f(100000);
  if (!f.ok) return state.SkipWithError("no GL device");
  vr::build_vxsl_material_pipeline(f.raster, f.gpu, f.next_chunk(), 0, 0, false, 0);
  const vr::VxslMaterial& m = f.raster.vxsl_materials[0];
  const vx_gpu::PipelineLayout layout = f.gpu.device.create_pipeline_layout(
      {"raster-vxsl", {f.raster.globals_layout, f.raster.surface_layout, f.raster.field_layout, m.layout}});
  vx_gpu::RenderPipeline held;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = vr::vxsl_material_text(f.raster, f.next_chunk());
    auto compiled = vx_wgsl::compile(text);
    if (!compiled) vx_bench::stop("the material's WGSL does not compile");
    auto bindings = vx_wgsl::default_bindings(compiled->reflection, {"vs", "fs_vxsl"});
    if (!bindings) vx_bench::stop("the material's WGSL has no default bindings");
    vx_gpu_test::GlslTestModule glsl;
    glsl.label = "bare";
    glsl.entries = {{vx_gpu::ShaderStage::Vertex, "vs", *vx_wgsl::emit_glsl(*compiled->module, "vs", *bindings)},
                    {vx_gpu::ShaderStage::Fragment, "fs_vxsl",
                     *vx_wgsl::emit_glsl(*compiled->module, "fs_vxsl", *bindings)}};
    const vx_gpu::ShaderModule module = vx_gpu_test::create_glsl_test_module(f.gpu.device, glsl);
    vx_gpu::RenderPipelineDescriptor desc;
    desc.label = "bare";
    desc.layout = layout;
    desc.vertex.module = module;
    desc.vertex.entry_point = "vs";
    desc.fragment = vx_gpu::FragmentState{module, "fs_vxsl", {}, {vx_gpu::ColorTargetState{f.gpu.scene_format}}};
    state.ResumeTiming();
    held = f.gpu.device.create_render_pipeline(desc);
  }
}
BENCHMARK(BM_BareGlCompileAnchor)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace shaders_bench

int main(int argc, char** argv) {
  // Read by the driver when the first device is made.
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_CompileShadersUnchanged", "BM_PackAndCompareAnchor", "unchanged compile_shaders / pack and compare",
        "at most 2"},
       {"BM_BuildVxslMaterialPipeline", "BM_BareGlCompileAnchor", "vxsl pipeline build / bare GL compile",
        "at most 1.25"}},
      // A build takes a fifth of a second and drifts with the machine: the
      // medians of interleaved repetitions are compared.
      {.default_repetitions = 5});
}
