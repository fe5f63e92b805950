// The raster passes on Mesa's software renderer: the opaque pass of 1 and
// 1,000 cubes in one batch, against the anchor of the same 1,000 cubes drawn
// as one instanced draw with a flat-colour shader, in the same run; batching
// and uploading 10,000 items over 100 meshes; and building the eight
// pipelines on a fresh device. Each pass waits for the GPU to finish.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <glm/gtc/matrix_transform.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_render/device.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"

namespace {

using namespace vexmora_render;
using namespace vx_gpu;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

const bool kEnvironment = [] {
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  return true;
}();

constexpr std::uint32_t kTarget = 128;

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One GL device with the raster, a cube and a target, made on first use.
struct Scene {
  Gpu gpu;
  Raster raster;
  std::uint32_t cube = 0;
  Texture color, depth;
  Globals globals{};
  bool failed = false;
};

Scene* scene() {
  static std::optional<Scene> s = []() -> std::optional<Scene> {
    auto gpu = create_headless_gpu(Backends{Backends::GL});
    if (!gpu) return std::nullopt;
    Scene sc;
    sc.gpu = std::move(*gpu);
    sc.gpu.device.on_uncaptured_error([](const GpuError&) {});
    sc.raster = create_raster_pipelines(sc.gpu);
    sc.cube = upload_model_mesh(sc.raster, sc.gpu, make_cube_mesh(0.5f), std::nullopt);
    const std::uint32_t usage = TextureUsages::RENDER_ATTACHMENT;
    sc.color = sc.gpu.device.create_texture(
        {"color", {kTarget, kTarget, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float, usage, {}});
    sc.depth = sc.gpu.device.create_texture(
        {"depth", {kTarget, kTarget, 1}, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float, usage, {}});
    sc.globals.view_proj = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
    sc.globals.ambient = Vec4(0.2f, 0.2f, 0.2f, 0.0f);
    return sc;
  }();
  return s ? &*s : nullptr;
}

// A 10 x 10 x 10 grid of small cubes in front of the camera.
RasterInstance grid_instance(std::uint32_t i) {
  const Vec3 at(float(i % 10) - 4.5f, float(i / 10 % 10) - 4.5f, -12.0f - float(i / 100));
  return make_raster_instance(glm::scale(glm::translate(Mat4(1.0f), at), Vec3(0.3f)), InstanceParams{});
}

double anchor_seconds = 0.0;  // per draw of the 1,000 flat cubes
std::uint64_t one_cube_gl_calls = 0;

// The anchor: the cube drawn 1,000 times in one instanced draw by a
// flat-colour shader into the same target.
void BM_AnchorFlatInstancedCubes(benchmark::State& state) {
  Scene* s = scene();
  if (!s) {
    state.SkipWithError("no GL device");
    return;
  }
  const Device& d = s->gpu.device;
  const char* wgsl = R"(
struct VsOut { @builtin(position) clip: vec4<f32> };
@vertex fn vs(@location(0) pos: vec3<f32>, @location(3) m3: vec4<f32>) -> VsOut {
  var o: VsOut;
  let p = pos * 0.3 + m3.xyz;
  o.clip = vec4<f32>(p.x * 0.144, p.y * 0.144, 0.5, -p.z * 0.0833);
  return o;
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(0.6, 0.6, 0.6, 1.0); }
)";
  RenderPipelineDescriptor desc;
  desc.label = "flat";
  desc.layout = d.create_pipeline_layout({"flat", {}});
  desc.vertex.module = d.create_shader_module({"flat", wgsl});
  desc.vertex.entry_point = "vs";
  desc.vertex.buffers = {{32, VertexStepMode::Vertex, {{VertexFormat::Float32x3, 0, 0}}},
                         {sizeof(RasterInstance), VertexStepMode::Instance, {{VertexFormat::Float32x4, 48, 3}}}};
  desc.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::LessEqual};
  desc.fragment = FragmentState{desc.vertex.module, "fs", {}, {ColorTargetState{TextureFormat::Rgba16Float}}};
  const RenderPipeline pipeline = d.create_render_pipeline(desc);
  std::vector<RasterInstance> instances;
  for (std::uint32_t i = 0; i < 1000; ++i) instances.push_back(grid_instance(i));
  Buffer buffer = d.create_buffer({"flat-instances", instances.size() * sizeof(RasterInstance),
                                   BufferUsages::VERTEX | BufferUsages::COPY_DST, false});
  s->gpu.queue.write_buffer(buffer, 0,
                            {reinterpret_cast<const std::uint8_t*>(instances.data()), buffer.size()});
  const MeshEntry& cube = s->raster.meshes[s->cube];
  auto draw = [&] {
    CommandEncoder enc = d.create_command_encoder("flat");
    {
      RenderPass pass = enc.begin_render_pass(
          {"flat",
           {RenderPassColorAttachment{s->color.create_view(), {}, Color{0, 0, 0, 1}}},
           RenderPassDepthStencilAttachment{s->depth.create_view(), Operations{}, 1.0f}});
      pass.set_pipeline(pipeline);
      pass.set_vertex_buffer(0, cube.vertex_buffer);
      pass.set_vertex_buffer(1, buffer);
      pass.set_index_buffer(cube.index_buffer, IndexFormat::Uint32);
      pass.draw_indexed(cube.index_count, 1000);
    }
    s->gpu.queue.submit(enc.finish());
    d.poll(true);
  };
  draw();
  double total = 0.0;
  for (auto _ : state) {
    const double t0 = seconds();
    draw();
    total += seconds() - t0;
  }
  anchor_seconds = total / double(state.iterations());
  state.counters["ms"] = anchor_seconds * 1e3;
}
BENCHMARK(BM_AnchorFlatInstancedCubes)->Unit(benchmark::kMillisecond)->MinTime(1);

// The opaque pass of n cubes of one mesh and texture: one batch, one draw.
void BM_OpaquePassCubes(benchmark::State& state) {
  Scene* s = scene();
  if (!s) {
    state.SkipWithError("no GL device");
    return;
  }
  const auto n = static_cast<std::uint32_t>(state.range(0));
  std::vector<MeshDrawItem> items;
  for (std::uint32_t i = 0; i < n; ++i) items.push_back({std::nullopt, s->cube, grid_instance(i)});
  const RasterDrawLists lists{items, {}, {}};
  const TextureView color = s->color.create_view(), depth = s->depth.create_view();
  // One pass first: the driver compiles a program's variants at its first
  // draws, and the GPU layer sets its state once.
  draw_raster_pass(s->raster, s->gpu, color, depth, s->globals, lists, Color{0, 0, 0, 1}, std::nullopt);
  s->gpu.device.poll(true);
  const DeviceStats before = s->gpu.device.stats();
  double total = 0.0;
  for (auto _ : state) {
    const double t0 = seconds();
    draw_raster_pass(s->raster, s->gpu, color, depth, s->globals, lists, Color{0, 0, 0, 1}, std::nullopt);
    s->gpu.device.poll(true);
    total += seconds() - t0;
  }
  const DeviceStats after = s->gpu.device.stats();
  const double runs = double(state.iterations());
  const auto calls = static_cast<std::uint64_t>(double(after.gl_calls - before.gl_calls) / runs + 0.5);
  state.counters["ms"] = total / runs * 1e3;
  state.counters["gl_calls"] = double(calls);
  state.counters["draws"] = double(after.draws - before.draws) / runs;
  if (n == 1) one_cube_gl_calls = calls;
  if (n == 1000) {
    if (one_cube_gl_calls) state.counters["gl_calls_vs_one_cube"] = double(calls) / double(one_cube_gl_calls);
    if (anchor_seconds > 0.0) state.counters["ratio_to_anchor"] = total / runs / anchor_seconds;
  }
}
BENCHMARK(BM_OpaquePassCubes)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(1);

// Batching the opaque and translucent parts of 10,000 items over 100 meshes
// and uploading their instances: the CPU side of a pass.
void BM_BatchAndUpload10000Items(benchmark::State& state) {
  Scene* s = scene();
  if (!s) {
    state.SkipWithError("no GL device");
    return;
  }
  std::vector<MeshDrawItem> items;
  for (std::uint32_t i = 0; i < 10'000; ++i) {
    InstanceParams p;
    p.opacity = i % 10 == 0 ? 0.5f : 1.0f;
    items.push_back({std::nullopt, i % 100,
                     make_raster_instance(glm::translate(Mat4(1.0f), Vec3(float(i % 100), 0, -float(i / 100))), p)});
  }
  std::size_t batches = 0;
  for (auto _ : state) {
    const auto glass = glass_table(s->raster.mat_ext);
    const auto dither = dither_table(s->raster.mat_ext);
    std::vector<RasterInstance> instances;
    instances.reserve(items.size());
    batches = batch_mesh_instances(items, BatchMode::Opaque, glass, dither, instances).size() +
              batch_mesh_instances(items, BatchMode::Translucent, glass, dither, instances).size();
    upload_instances(s->raster, s->gpu, instances);
    benchmark::DoNotOptimize(instances.data());
  }
  state.counters["batches"] = double(batches);
}
BENCHMARK(BM_BatchAndUpload10000Items)->Unit(benchmark::kMicrosecond);

// The eight pipelines from the raster module on a fresh device (the GPU
// layer shares linked programs by GLSL text, so a device's second set is
// nearly free); device, module and layouts untimed.
void BM_CreateRasterPipelineSet(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto gpu = create_headless_gpu(Backends{Backends::GL});
    if (!gpu) {
      state.SkipWithError(gpu.error().message.c_str());
      return;
    }
    bool failed = false;
    gpu->device.on_uncaptured_error([&](const GpuError&) { failed = true; });
    const Device& d = gpu->device;
    const ShaderModule module = d.create_shader_module({"raster", std::string(raster_text())});
    const BindGroupLayout globals = create_raster_globals_layout(d), surface = create_surface_layout(d),
                          field = create_sdf_field_layout(d);
    state.ResumeTiming();
    const RasterPipelineSet set = create_raster_pipeline_set(*gpu, module, globals, surface, field);
    for (const RasterPipelineFamily* f : {&set.plain, &set.skinned})
      for (const PipelineOnUse* p : {&f->color, &f->prepass, &f->transparent, &f->mask})
        benchmark::DoNotOptimize(p->get());
    if (failed) {
      state.SkipWithError("GPU error while building the pipelines");
      return;
    }
  }
}
BENCHMARK(BM_CreateRasterPipelineSet)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
