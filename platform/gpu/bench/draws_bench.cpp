// Frames of 1,000 instanced draws on the GL back end: draws per second and GL
// calls per draw, with the state cache skipping redundant changes.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "vx_gpu/gpu.hpp"
#include "vx_gpu_test/glsl_module.hpp"

using namespace vx_gpu;

namespace {

// Measures how quickly the device records and executes a fixed frame of small instanced quads.
// Each benchmark builds its own Scene through make_scene, then calls frame repeatedly; pipelines,
// bind groups and buffers are made once, so the timed loop holds only encoding, submission and
// polling. One benchmark waits after every frame and derives its figures from the device's
// counters, while the other lets frames queue and counts draws itself. Without an adapter or
// device, both report an error instead of a figure.
const char* kVs = R"(#version 450 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 offset_scale;
layout(std140, binding = 0) uniform Globals { vec4 tint; };
out vec4 v_color;
void main() {
  v_color = tint;
  gl_Position = vec4(pos * offset_scale.zw + offset_scale.xy, 0.0, 1.0);
}
)";
const char* kFs = R"(#version 450 core
in vec4 v_color;
layout(location = 0) out vec4 o;
void main() { o = v_color; }
)";

// The two arrays are indexed together: pipeline[k] is drawn with group[k], which holds that
// pipeline's tint.
struct Scene {
  Device device;
  RenderPipeline pipeline[2];
  BindGroup group[2];
  Buffer vertices, instances, indices;
  Texture target;
  TextureView view;
};

bool make_scene(Scene& s) {
  Instance instance({Backends{Backends::GL}});
  auto adapter = instance.request_adapter();
  if (!adapter) return false;
  auto device = adapter->request_device();
  if (!device) return false;
  s.device = *device;
  Device& d = s.device;
  // The layout's only uniform entry is numbered 0 by the binding map, which is why the vertex
  // shader declares Globals at binding = 0.
  BindGroupLayout layout = d.create_bind_group_layout({"g", {BindGroupLayoutEntry::uniform(0, ShaderStages::VERTEX)}});
  vx_gpu_test::GlslTestModule m{"bench", {{ShaderStage::Vertex, "vs", kVs}, {ShaderStage::Fragment, "fs", kFs}}, {}};
  ShaderModule module = vx_gpu_test::create_glsl_test_module(d, m);
  for (int i = 0; i < 2; ++i) {
    RenderPipelineDescriptor p;
    p.label = "bench";
    p.layout = d.create_pipeline_layout({"bench", {layout}});
    // Strides are tightly packed floats: 8 bytes for pos at location 0, 16 for offset_scale at
    // location 1, advancing once per instance.
    p.vertex = {module, "vs", {}, {{8, VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}},
                                   {16, VertexStepMode::Instance, {{VertexFormat::Float32x4, 0, 1}}}}};
    // Only pipeline 1 blends, so switching pipelines also changes blend state.
    p.fragment = FragmentState{module, "fs", {}, {ColorTargetState{TextureFormat::Rgba16Float,
                                                                   i ? std::optional(BlendState::alpha_blending()) : std::nullopt,
                                                                   ColorWrites::ALL}}};
    s.pipeline[i] = d.create_render_pipeline(p);
    float tint[4] = {0.1f * i, 0.2f, 0.3f, 0.5f};
    Buffer u = d.create_buffer({"tint", 256, BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
    d.queue().write_buffer(u, 0, {reinterpret_cast<const uint8_t*>(tint), 16});
    s.group[i] = d.create_bind_group({"g", layout, {BindGroupEntry::of(0, u)}});
  }
  float quad[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  std::vector<float> inst;
  // Lays 64 quads on an 8 by 8 grid: i = 10 is column 2, row 1, giving offset (-0.5, -0.75). At
  // scale 0.02 a quad spans 0.64 of a pixel on the 64-pixel target, which keeps fill cost small.
  for (int i = 0; i < 64; ++i) inst.insert(inst.end(), {-1.0f + (i % 8) * 0.25f, -1.0f + (i / 8) * 0.25f, 0.02f, 0.02f});
  s.vertices = d.create_buffer({"v", sizeof quad, BufferUsages::VERTEX | BufferUsages::COPY_DST, false});
  s.indices = d.create_buffer({"i", sizeof idx, BufferUsages::INDEX | BufferUsages::COPY_DST, false});
  s.instances = d.create_buffer({"inst", inst.size() * 4, BufferUsages::VERTEX | BufferUsages::COPY_DST, false});
  d.queue().write_buffer(s.vertices, 0, {reinterpret_cast<const uint8_t*>(quad), sizeof quad});
  d.queue().write_buffer(s.indices, 0, {reinterpret_cast<const uint8_t*>(idx), sizeof idx});
  d.queue().write_buffer(s.instances, 0, {reinterpret_cast<const uint8_t*>(inst.data()), inst.size() * 4});
  s.target = d.create_texture({"target", {64, 64, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float,
                               TextureUsages::RENDER_ATTACHMENT, {}});
  s.view = s.target.create_view();
  return true;
}

// One frame: 1,000 indexed draws of 4 instances each, switching between two
// pipelines every 100 draws as batches of a real frame would.
void frame(Scene& s) {
  auto enc = s.device.create_command_encoder("frame");
  {
    // The inner scope destroys the pass before enc.finish() is called.
    RenderPass pass = enc.begin_render_pass({"frame", {RenderPassColorAttachment{s.view, {}, {}}}, {}});
    pass.set_vertex_buffer(0, s.vertices);
    pass.set_vertex_buffer(1, s.instances);
    pass.set_index_buffer(s.indices, IndexFormat::Uint32);
    for (uint32_t i = 0; i < 1000; ++i) {
      int k = (i / 100) % 2;
      // Set again for every draw although k changes only each 100th, giving the state cache
      // redundant calls to skip.
      pass.set_pipeline(s.pipeline[k]);
      pass.set_bind_group(0, s.group[k]);
      // First instance cycles 0, 4, ..., 56, so the last instance read is 59, within the 64
      // stored.
      pass.draw_indexed(6, 4, 0, 0, (i * 4) % 60);
    }
  }
  s.device.queue().submit(enc.finish());
}

void BM_ThousandInstancedDraws(benchmark::State& state) {
  Scene s;
  if (!make_scene(s)) {
    state.SkipWithError("no GL adapter");
    return;
  }
  // An untimed frame, waited for, keeps first-use work out of the counter snapshot below.
  frame(s);
  s.device.poll(true);
  DeviceStats before = s.device.stats();
  for (auto _ : state) {
    frame(s);
    s.device.poll(true);
  }
  DeviceStats after = s.device.stats();
  double draws = double(after.draws - before.draws);
  state.counters["draws_per_second"] = benchmark::Counter(draws, benchmark::Counter::kIsRate);
  state.counters["gl_calls_per_draw"] = draws > 0 ? double(after.gl_calls - before.gl_calls) / draws : 0;
}
BENCHMARK(BM_ThousandInstancedDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

// Recording and replay only (no waiting for the software rasteriser).
void BM_RecordAndReplayThousandDraws(benchmark::State& state) {
  Scene s;
  if (!make_scene(s)) {
    state.SkipWithError("no GL adapter");
    return;
  }
  uint64_t draws = 0;
  for (auto _ : state) {
    frame(s);
    draws += 1000;
    // Waits on every 20th frame, inside the timed loop, to bound the queued work.
    if (draws % 20000 == 0) s.device.poll(true);
  }
  s.device.poll(true);
  state.counters["draws_per_second"] = benchmark::Counter(double(draws), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordAndReplayThousandDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
