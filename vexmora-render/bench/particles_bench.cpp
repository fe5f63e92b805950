// The particle pass and the GPU timer, each against bare GL doing the same
// work in the same run: `draw_particles_pass` of 10,000 additive particles
// into a 1280 x 720 target against the same instances drawn by bare GL with
// the same GLSL, the two drawn in turn frame by frame; and one
// `gpu_timer_scope` against a bare `glQueryCounter` in a flush of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bare_gl.hpp"
#include "scene_targets.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/gpu_timer.hpp"
#include "vexmora_render/particles.hpp"
#include "vx_bench/paired.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace particles_bench {

using vexmora_core::math::Mat4;
using vexmora_core::math::Vec4;
namespace vr = vexmora_render;

constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr std::uint32_t kParticles = 10'000;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A cloud of small camera-facing quads 20 units in front of the camera,
// fading alpha, some soft, spread over the whole view.
std::vector<std::array<Vec4, 6>> cloud() {
  std::vector<std::array<Vec4, 6>> out(kParticles);
  for (std::uint32_t i = 0; i < kParticles; ++i) {
    const float a = float(i) * 2.39996f, r = std::sqrt(float(i) / float(kParticles));
    out[i] = {Vec4(18.0f * r * std::cos(a), 10.0f * r * std::sin(a), -20.0f - float(i % 7), a),
              Vec4(0.4f, 0.4f, 0.0f, 0.0f),
              Vec4(1.0f, 0.6f, 0.3f, 0.5f),
              Vec4(1.0f, 0.0f, 0.0f, 1.0f),
              Vec4(0.0f, 1.0f, 0.0f, 1.0f),
              Vec4(i % 2 ? 0.5f : 0.0f, 0.0f, 0.0f, 0.0f)};
  }
  return out;
}

vr::ParticleGlobals globals() {
  vr::CameraInput camera;
  camera.vertical_extent = 1.0471976f;
  camera.near = 0.05f;
  camera.far = 300000.0f;
  camera.rotation = vexmora_core::math::Quat(1.0f, 0.0f, 0.0f, 0.0f);
  const float aspect = float(kWidth) / float(kHeight);
  vr::ParticleGlobals g;
  g.view_proj = vr::camera_view_proj(camera, aspect);
  g.fog_color = Vec4(0.6f, 0.65f, 0.72f, 0.0f);
  g.fog_params = Vec4(10.0f, 60.0f, 1.0f, 0.0f);
  g.proj_z = vr::particle_depth_lane(vr::camera_projection(camera, aspect), false);
  return g;
}

// Runs `step` once per iteration, each timed by the wall clock (the driver's
// work is not all on this thread) and handed to the benchmark as its time;
// returns the mean seconds per step.
template <class Step>
double wall_seconds_each(benchmark::State& state, Step&& step) {
  double total = 0.0;
  for (auto _ : state) {
    const double t0 = now_seconds();
    step();
    const double dt = now_seconds() - t0;
    state.SetIterationTime(dt);
    total += dt;
  }
  return state.iterations() ? total / double(state.iterations()) : 0.0;
}

double scope_anchor_seconds = 0.0;

// The anchor: the pass's additive `vs`/`fs` GLSL as the layer emits it,
// linked on a bare context, drawing the same instances (uploaded each time,
// as the pass does) over the same unit quad into targets of the same formats
// with the same states, the depth read back by the soft edges.
struct BareParticles {
  GLuint color = 0, depth = 0, white = 0, fbo = 0, vao = 0, quad = 0, index = 0, instances = 0, ubo = 0;
  bare_gl::Linked program;
  std::vector<vx_gpu::BindingMap::TextureUnit> units;
  std::vector<std::array<Vec4, 6>> items = cloud();
  vr::ParticleGlobals g = globals();
  GLint first_instance = -1;

  std::string setup() {
    if (!bare_gl::make_current()) return "no OpenGL 4.5 core context";
    auto m = vx_wgsl::compile(std::string(vr::particles_shader_text()));
    if (!m) return m.error().to_string();
    auto bindings = vx_wgsl::default_bindings(m->reflection, {"vs", "fs"});
    if (!bindings) return bindings.error().to_string();
    const vx_wgsl::OverrideValues additive{{"fog_identity", 0.0}, {"fades_by_alpha", 1.0}};
    auto vs = vx_wgsl::emit_glsl(*m->module, "vs", *bindings, additive);
    auto fs = vx_wgsl::emit_glsl(*m->module, "fs", *bindings, additive);
    if (!vs || !fs) return "the particles module did not translate";
    program = bare_gl::link(*vs, *fs);
    if (!program.ok) return "the particles GLSL did not link";
    units = bindings->texture_units;

    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glCreateTextures(GL_TEXTURE_2D, 1, &color);
    glTextureStorage2D(color, 1, GL_RGBA16F, kWidth, kHeight);
    glCreateTextures(GL_TEXTURE_2D, 1, &depth);
    glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, kWidth, kHeight);
    glTextureParameteri(depth, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(depth, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glCreateTextures(GL_TEXTURE_2D, 1, &white);
    glTextureStorage2D(white, 1, GL_SRGB8_ALPHA8, 1, 1);
    const std::uint8_t texel[4] = {255, 255, 255, 255};
    glTextureSubImage2D(white, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTextureParameteri(white, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(white, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
    glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, depth, 0);

    const float corners[8] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
    const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    glCreateBuffers(1, &quad);
    glNamedBufferData(quad, sizeof corners, corners, GL_STATIC_DRAW);
    glCreateBuffers(1, &index);
    glNamedBufferData(index, sizeof indices, indices, GL_STATIC_DRAW);
    glCreateBuffers(1, &instances);
    glNamedBufferData(instances, bytes(), nullptr, GL_DYNAMIC_DRAW);
    glCreateBuffers(1, &ubo);
    glNamedBufferData(ubo, sizeof g, nullptr, GL_DYNAMIC_DRAW);
    glCreateVertexArrays(1, &vao);
    glVertexArrayVertexBuffer(vao, 0, quad, 0, 8);
    glVertexArrayVertexBuffer(vao, 1, instances, 0, vr::kParticleInstanceBytes);
    glVertexArrayBindingDivisor(vao, 1, 1);
    glVertexArrayElementBuffer(vao, index);
    glEnableVertexArrayAttrib(vao, 0);
    glVertexArrayAttribFormat(vao, 0, 2, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(vao, 0, 0);
    for (GLuint a = 1; a <= 6; ++a) {
      glEnableVertexArrayAttrib(vao, a);
      glVertexArrayAttribFormat(vao, a, 4, GL_FLOAT, GL_FALSE, 16 * (a - 1));
      glVertexArrayAttribBinding(vao, a, 1);
    }
    GLint blocks = 0;
    glGetProgramiv(program.program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    for (GLint b = 0; b < blocks; ++b) glUniformBlockBinding(program.program, GLuint(b), GLuint(b));

    // Cleared once, as the scene before the pass would leave it.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    return {};
  }

  GLsizeiptr bytes() const { return GLsizeiptr(items.size() * sizeof(items[0])); }

  // One frame's draw, waiting for the GPU.
  void draw() {
    glNamedBufferSubData(ubo, 0, sizeof g, &g);
    glNamedBufferSubData(instances, 0, bytes(), items.data());
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ONE);
    glUseProgram(program.program);
    first_instance = glGetUniformLocation(program.program, "vx_first_instance");
    if (first_instance >= 0) glUniform1i(first_instance, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
    for (const auto& unit : units) glBindTextureUnit(unit.unit, unit.pair.texture.group == 2 ? depth : white);
    glBindVertexArray(vao);
    glDrawElementsInstanced(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, GLsizei(kParticles));
    glFinish();
  }

  std::vector<std::uint16_t> frame() const {
    std::vector<std::uint16_t> out(std::size_t{kWidth} * kHeight * 4);
    glGetTextureImage(color, 0, GL_RGBA, GL_HALF_FLOAT, GLsizei(out.size() * 2), out.data());
    return out;
  }

  void release() {
    glDeleteVertexArrays(1, &vao);
    for (GLuint b : {quad, index, instances, ubo}) glDeleteBuffers(1, &b);
    glDeleteFramebuffers(1, &fbo);
    for (GLuint t : {color, depth, white}) glDeleteTextures(1, &t);
    program.release();
  }
};

using bare_gl::on_bare_context;

// `draw_particles_pass` of the same cloud on the layer's GL back end, into a
// scene colour target (readable) and depth cleared once.
struct LayerParticles {
  std::optional<vr::Gpu> gpu;
  std::optional<vr::ParticlePass> pass;
  vx_gpu::Texture color;
  vx_gpu::TextureView color_view;
  vr::DepthTarget depth;
  std::vector<std::array<Vec4, 6>> items = cloud();
  vr::ParticleDraw batch{std::nullopt, 0, kParticles, std::uint8_t(vr::ParticleBlend::Additive)};
  vr::ParticleGlobals g = globals();
  bool failed = false;

  std::string setup() {
    auto made = vr::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
    if (!made) return made.error().message;
    gpu.emplace(std::move(*made));
    gpu->device.on_uncaptured_error([this](const vx_gpu::GpuError&) { failed = true; });
    pass.emplace(vr::create_particle_pipelines(*gpu));
    color = gpu->device.create_texture({"color",
                                        {kWidth, kHeight, 1},
                                        1,
                                        1,
                                        vx_gpu::TextureDimension::D2,
                                        gpu->scene_format,
                                        vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC,
                                        {}});
    color_view = color.create_view();
    depth = vr::create_depth_target(gpu->device, kWidth, kHeight);
    vx_gpu::CommandEncoder enc = gpu->device.create_command_encoder("clear");
    vx_gpu::RenderPassDescriptor d;
    d.color_attachments.push_back(
        vx_gpu::RenderPassColorAttachment{color_view, {vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, {}});
    d.depth_stencil_attachment = vx_gpu::RenderPassDepthStencilAttachment{
        depth.view, vx_gpu::Operations{vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, 1.0f};
    enc.begin_render_pass(d).end();
    gpu->queue.submit(enc.finish());
    gpu->device.poll(true);
    return {};
  }

  // One frame's pass, waiting for the GPU.
  void draw() {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(items.data()),
                                              items.size() * sizeof(items[0]));
    vr::draw_particles_pass(*pass, *gpu, color_view, depth.view, g, bytes, kParticles, std::span(&batch, 1), {});
    gpu->device.poll(true);
  }

  std::vector<std::uint16_t> frame() const { return bench_targets::read_back_halves(*gpu, color, kWidth, kHeight); }
};

// The pass against the anchor frame for frame: each iteration draws both,
// each on its own context and each waiting for its GPU work, so both meet
// the same load on a shared machine; the figure is the median of the
// per-frame ratios and the iteration time is the pass's. The first frames of
// both are compared before anything is timed. A fixed count of frames runs
// the whole comparison once, rather than again for each trial length the
// library would otherwise try.
void BM_ParticlesPassAgainstBareGl(benchmark::State& state) {
  LayerParticles layer;
  if (const std::string failure = layer.setup(); !failure.empty()) return state.SkipWithError(failure.c_str());
  BareParticles bare;
  if (const std::string failure = on_bare_context([&] { return bare.setup(); }); !failure.empty())
    return state.SkipWithError(failure.c_str());

  layer.draw();
  on_bare_context([&] { bare.draw(); });
  const std::vector<std::uint16_t> ours = layer.frame();
  const std::vector<std::uint16_t> theirs = on_bare_context([&] { return bare.frame(); });
  const std::size_t off = bench_targets::halves_off(ours, theirs, 0);
  state.counters["halves_off"] = double(off);
  if (ours.empty() || off > ours.size() / 1000) {
    on_bare_context([&] { bare.release(); });
    return state.SkipWithError("the pass and bare GL drew different frames");
  }

  const vx_bench::PairedMedians t = vx_bench::time_in_pairs(
      state, [&] { on_bare_context([&] { bare.draw(); }); }, [&] { layer.draw(); });
  on_bare_context([&] { bare.release(); });
  if (layer.failed) return state.SkipWithError("GPU error while drawing the particles");
  state.counters["anchor_ms"] = t.anchor_seconds * 1e3;
  state.counters["pass_ms"] = t.ours_seconds * 1e3;
  state.counters["ratio"] = t.ratio;
}
BENCHMARK(BM_ParticlesPassAgainstBareGl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// The anchor: one timestamp query written and flushed on its own.
void BM_AnchorBareGlQueryCounter(benchmark::State& state) {
  if (!bare_gl::make_current()) return state.SkipWithError("no OpenGL 4.5 core context");
  std::array<GLuint, vr::kGpuTimerQueries> queries{};
  glGenQueries(GLsizei(queries.size()), queries.data());
  std::size_t i = 0;
  scope_anchor_seconds = wall_seconds_each(state, [&] {
    glQueryCounter(queries[i++ % queries.size()], GL_TIMESTAMP);
    glFlush();
  });
  glFinish();
  state.counters["us"] = scope_anchor_seconds * 1e6;
  glDeleteQueries(GLsizei(queries.size()), queries.data());
}
BENCHMARK(BM_AnchorBareGlQueryCounter)->Unit(benchmark::kMicrosecond)->UseManualTime();

// One scope: its encoder, timestamp and submit.
void BM_GpuTimerScope(benchmark::State& state) {
  auto made = vr::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
  if (!made) return state.SkipWithError(made.error().message.c_str());
  vr::Gpu& gpu = *made;
  auto timer = vr::create_gpu_timer(gpu);
  if (!timer) return state.SkipWithError("the device writes no timestamps");
  // A frame's worth of scopes, then a fresh frame, as the frame loop does
  // (starting a frame costs next to nothing beside a submit).
  const double per = wall_seconds_each(state, [&] {
    if (timer->count >= vr::kGpuTimerMaxScopes) (void)vr::begin_gpu_timer_frame(*timer);
    vr::gpu_timer_scope(*timer, gpu, "opaque + lighting");
  });
  gpu.device.poll(true);
  state.counters["us"] = per * 1e6;
  if (scope_anchor_seconds > 0.0) state.counters["ratio_to_anchor"] = per / scope_anchor_seconds;
}
BENCHMARK(BM_GpuTimerScope)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace particles_bench

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_GpuTimerScope", "BM_AnchorBareGlQueryCounter", "timer scope / bare glQueryCounter", "at most 2"}},
      {.print_after = [](const vx_bench::RatioReporter& r) {
        const double ratio = r.counter("BM_ParticlesPassAgainstBareGl", "ratio");
        if (ratio > 0) std::printf("10k additive particles / bare GL: %.2f (at most 1.15)\n", ratio);
      }});
}
