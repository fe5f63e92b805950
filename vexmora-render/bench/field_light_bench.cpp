// The field module's fog and key light through the shader rig's pipeline
// over a 1280 x 720 target on Mesa's software renderer: flat fog, volumetric
// fog of 16 steps, and the key light marching its sun shadow through one 64^3
// volume. Each is timed as a ratio to the rig's constant-colour pass of the
// same size in the same run. Mesa's llvmpipe runs both sides of every branch
// (a lane that does not take one is only masked), so the renderer builds its
// pipelines without the field parts a view cannot reach; each case is drawn
// so (its lean pipeline) and with every part kept (the full one), and the
// two are set side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "shader_rig.hpp"
#include "support/field_volumes.hpp"
#include "vexmora_render/raymarch.hpp"

namespace {

using namespace vexmora_render;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

const bool kEnvironment = [] {
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  return true;
}();

constexpr std::uint32_t kWidth = 1280, kHeight = 720;

// Every variant maps its pixel to a camera-relative point: a ground patch at
// y = -6 from 15 to 45 units ahead, 30 units wide. The point is the bench's
// stand-in for the surface a pass is handed, and the anchor folds it away, so
// it is taken from the fragment's position (the pixel's centre) as it comes
// rather than through the pixel's index and back: that round trip alone cost
// 0.2-0.25x the anchor, all of it on the case's side.
constexpr const char* kPoint = R"(
fn bench_point() -> vec3<f32> {
  let uv = rig_frag / vec2<f32>(1280.0, 720.0);
  return vec3<f32>((uv.x - 0.5) * 30.0, -5.98, -15.0 - 30.0 * uv.y);
}
)";

std::string variant(const char* body) {
  return std::string(kPoint) + "fn rig_case(i: u32) -> vec4<f32> {\n  let p = bench_point();\n  " + body + "\n}\n";
}

struct Bench {
  Gpu gpu;
  Raymarcher raymarcher;
  vx_gpu::Texture target;
  vx_gpu::TextureView view;
  vx_gpu::Buffer cases;
  vx_gpu::Buffer readback;
  bool failed = false;
};

// Ground at y = -6 and a sphere of radius 5 in a 64^3 brick of half extent 16,
// centred 30 units ahead: the sun's shadow rays cross it.
render_test::TestVolume ground_and_sphere() {
  render_test::TestVolume v({64, 64, 64}, Vec3(16.0f));
  const Vec3 centre(0.0f, 0.0f, -30.0f), sphere(0.0f, -4.0f, -30.0f);
  for (std::uint32_t z = 0; z < 64; ++z)
    for (std::uint32_t y = 0; y < 64; ++y)
      for (std::uint32_t x = 0; x < 64; ++x) {
        const Vec3 p = centre - Vec3(16.0f) + (Vec3(float(x), float(y), float(z)) + 0.5f) * 0.5f;
        v.set(x, y, z, std::min(p.y + 6.0f, glm::length(p - sphere) - 5.0f));
      }
  return v;
}

Bench* bench() {
  static std::unique_ptr<Bench> b = [] {
    auto gpu = create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
    if (!gpu) return std::unique_ptr<Bench>();
    auto out = std::make_unique<Bench>();
    out->gpu = std::move(*gpu);
    out->gpu.device.on_uncaptured_error([p = out.get()](const vx_gpu::GpuError&) { p->failed = true; });
    out->raymarcher = create_raymarcher(out->gpu);
    const auto volume = ground_and_sphere();
    const BakedVolumeView views[] = {volume.view()};
    sync_field_volumes(out->raymarcher, out->gpu, views);
    const auto& device = out->gpu.device;
    out->target = device.create_texture({"bench-target", {kWidth, kHeight, 1}, 1, 1, vx_gpu::TextureDimension::D2,
                                         vx_gpu::TextureFormat::Rgba32Float,
                                         vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC, {}});
    out->view = out->target.create_view();
    out->cases = device.create_buffer({"bench-cases", 16, vx_gpu::BufferUsages::STORAGE, false});
    out->readback = device.create_buffer(
        {"bench-readback", 256, vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
    return out;
  }();
  return b.get();
}

RaymarchGlobals base_globals() {
  RaymarchGlobals g;
  g.light_dir = Vec4(0.6f, 0.5f, 0.3f, 0.0f);
  g.light_color = Vec4(1.0f, 0.95f, 0.9f, 0.0f);
  g.ambient = Vec4(0.1f, 0.12f, 0.15f, 0.0f);
  g.vol_center[0] = Vec4(0.0f, 0.0f, -30.0f, 1.0f);
  g.vol_half[0] = Vec4(16.0f, 16.0f, 16.0f, 0.5f);
  g.fog_color = Vec4(0.6f, 0.65f, 0.7f, 0.0f);
  g.fog_params = Vec4(10.0f, 60.0f, 1.0f, 0.0f);
  return g;
}

double constant_seconds = 0.0;  // per frame, from the anchor
double full_seconds = 0.0;      // per frame, the last case drawn with every part

enum class Parts { lean, full };

using render_test::RigLayout;

constexpr const char* kConstantColour = "return vec4<f32>(0.25, 0.5, 0.75, 1.0) + 0.0 * p.x;";

// One case's pipeline over the bench target, with its groups bound.
struct Case {
  Bench* b = nullptr;
  RigLayout layout;
  vx_gpu::RenderPipeline pipeline;
  vx_gpu::BindGroup cases;

  // Draws one frame and waits for it; returns its seconds.
  double draw() const {
    const auto start = std::chrono::steady_clock::now();
    const auto& device = b->gpu.device;
    auto enc = device.create_command_encoder("bench");
    {
      auto pass = enc.begin_render_pass({"bench", {vx_gpu::RenderPassColorAttachment{b->view, {}, {}}}, {}});
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, layout.group0.group);
      pass.set_bind_group(1, layout.group1.group);
      pass.set_bind_group(2, b->raymarcher.field_group);
      pass.set_bind_group(3, cases);
      pass.draw(3);
    }
    // One texel back, so the frame is finished when the map completes.
    enc.copy_texture_to_buffer({b->target, 0, {}, vx_gpu::TextureAspect::All}, {b->readback, {0, 256, 1}},
                               {1, 1, 1});
    b->gpu.queue.submit(enc.finish());
    bool done = false;
    b->readback.map_async(vx_gpu::MapMode::Read, 0, 256, [&](vx_gpu::MapStatus) { done = true; });
    for (int i = 0; i < 100000 && !done; ++i) device.poll(true);
    b->readback.unmap();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// Builds a case's pipeline with the field parts the globals reach (as the
// renderer builds its pipelines) or with every part, and draws it once: the
// driver compiles the program on first use.
std::optional<Case> make_case(benchmark::State& state, const RaymarchGlobals& g, const char* body, Parts parts) {
  Bench* b = bench();
  if (!b) {
    state.SkipWithError("no OpenGL device");
    return std::nullopt;
  }
  const auto& device = b->gpu.device;
  upload_raymarch_globals(b->raymarcher, b->gpu, g);
  Case c;
  c.b = b;
  c.layout = render_test::create_rig_layout(device, b->raymarcher);
  c.pipeline = render_test::create_rig_pipeline(
      device, c.layout, render_test::rig_module(variant(body)),
      parts == Parts::lean ? field_part_constants(field_parts(g)) : std::vector<vx_gpu::OverrideConstant>{});
  c.cases = device.create_bind_group({"bench-cases", c.layout.cases, {vx_gpu::BindGroupEntry::of(0, b->cases)}});
  c.draw();
  return c;
}

// Draws one frame per iteration and waits for it; returns seconds per frame.
double frames(benchmark::State& state, const RaymarchGlobals& g, const char* body, Parts parts = Parts::lean) {
  const auto c = make_case(state, g, body, parts);
  if (!c) return 0.0;
  double total = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    total += c->draw();
    ++runs;
  }
  if (c->b->failed) state.SkipWithError("GPU error while drawing");
  const double per_frame = runs ? total / double(runs) : 0.0;
  state.counters["frame_ms"] = per_frame * 1e3;
  if (constant_seconds > 0.0) {
    state.counters["constant_ms"] = constant_seconds * 1e3;
    state.counters["ratio_to_constant"] = per_frame / constant_seconds;
  }
  if (parts == Parts::full) full_seconds = per_frame;
  // Each case's lean run follows its full one.
  if (parts == Parts::lean && full_seconds > 0.0) {
    state.counters["full_ms"] = full_seconds * 1e3;
    state.counters["ratio_to_full"] = per_frame / full_seconds;
  }
  return per_frame;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A case and the constant-colour anchor drawn in alternate frames, which of
// the two goes first swapping each round, so both see the same load, the same
// caches and the same clock; the ratio is of the two medians.
void alternated(benchmark::State& state, const RaymarchGlobals& g, const char* body) {
  const auto anchor = make_case(state, base_globals(), kConstantColour, Parts::lean);
  if (!anchor) return;
  // The case's globals are the ones left in the block while it draws.
  const auto c = make_case(state, g, body, Parts::lean);
  if (!c) return;
  std::vector<double> anchor_s, case_s;
  bool anchor_first = true;
  for (auto _ : state) {
    if (anchor_first) anchor_s.push_back(anchor->draw());
    case_s.push_back(c->draw());
    if (!anchor_first) anchor_s.push_back(anchor->draw());
    anchor_first = !anchor_first;
  }
  if (c->b->failed) state.SkipWithError("GPU error while drawing");
  const double anchor_ms = median(anchor_s) * 1e3, case_ms = median(case_s) * 1e3;
  state.counters["frame_ms"] = case_ms;
  state.counters["constant_ms"] = anchor_ms;
  if (anchor_ms > 0.0) state.counters["ratio_to_constant"] = case_ms / anchor_ms;
  if (full_seconds > 0.0) {
    state.counters["full_ms"] = full_seconds * 1e3;
    state.counters["ratio_to_full"] = case_ms / (full_seconds * 1e3);
  }
}

// The anchor: the rig's pipeline writing one constant colour.
void BM_ConstantColourPass(benchmark::State& state) {
  constant_seconds = frames(state, base_globals(), kConstantColour);
}
BENCHMARK(BM_ConstantColourPass)->Unit(benchmark::kMillisecond)->Iterations(10);

constexpr const char* kFogOverGround = "return vec4<f32>(apply_fog(vec3<f32>(0.3, 0.5, 0.2), p, rig_pix), 1.0);";

void BM_FlatFogFullPipeline(benchmark::State& state) { frames(state, base_globals(), kFogOverGround, Parts::full); }
BENCHMARK(BM_FlatFogFullPipeline)->Unit(benchmark::kMillisecond)->Iterations(10);
// Flat fog is within a few times the anchor, so the load other programs put on
// the machine moves the ratio more than the fog does: the two alternate.
void BM_FlatFog(benchmark::State& state) { alternated(state, base_globals(), kFogOverGround); }
BENCHMARK(BM_FlatFog)->Unit(benchmark::kMillisecond)->Iterations(60);

RaymarchGlobals volumetric_globals() {
  RaymarchGlobals g = base_globals();
  g.vol_fog_a = Vec4(0.05f, -2.0f, 4.0f, 0.5f);  // density, top, falloff, noise
  g.vol_fog_b = Vec4(6.0f, 1.5f, 1.7f, 1.0f);    // noise scale, time, camera y, on
  g.vol_fog_c = Vec4(0.8f, 0.5f, 16.0f, 0.0f);   // injection, phase, steps, no shafts
  return g;
}

void BM_VolumetricFog16FullPipeline(benchmark::State& state) {
  frames(state, volumetric_globals(), kFogOverGround, Parts::full);
}
BENCHMARK(BM_VolumetricFog16FullPipeline)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_VolumetricFog16(benchmark::State& state) { frames(state, volumetric_globals(), kFogOverGround); }
BENCHMARK(BM_VolumetricFog16)->Unit(benchmark::kMillisecond)->Iterations(5);

RaymarchGlobals sun_globals() {
  RaymarchGlobals g = base_globals();
  g.shadow_params = Vec4(1.0f, 8.0f, 1.0f, 80.0f);
  return g;
}
constexpr const char* kKeyLight =
    "let k = key_light(p, vec3<f32>(0.0, 1.0, 0.0), normalize(-p), 16.0, rig_pix);\n"
    "  return vec4<f32>(k.diffuse + k.spec, 1.0);";

void BM_KeyLightSunMarchFullPipeline(benchmark::State& state) {
  frames(state, sun_globals(), kKeyLight, Parts::full);
}
BENCHMARK(BM_KeyLightSunMarchFullPipeline)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_KeyLightSunMarch(benchmark::State& state) { frames(state, sun_globals(), kKeyLight); }
BENCHMARK(BM_KeyLightSunMarch)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
