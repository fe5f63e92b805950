// The particle pass and the GPU timer, each against bare GL doing the same
// work in the same run: `draw_particles_pass` of 10,000 additive particles
// into a 1280 x 720 target against the same instances drawn by bare GL with
// the same GLSL; and one `gpu_timer_scope` against a bare `glQueryCounter`
// in a flush of its own.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bare_gl.hpp"
#include "scene_targets.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/gpu_timer.hpp"
#include "vexmora_render/particles.hpp"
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

double draw_anchor_seconds = 0.0;
double scope_anchor_seconds = 0.0;

// The anchor: the pass's additive `vs`/`fs` GLSL as the layer emits it,
// linked on a bare context, drawing the same instances (uploaded each time,
// as the pass does) over the same unit quad into targets of the same formats
// with the same states, the depth read back by the soft edges.
void BM_AnchorBareGlParticles(benchmark::State& state) {
  if (!bare_gl::make_current()) return state.SkipWithError("no OpenGL 4.5 core context");
  auto m = vx_wgsl::compile(std::string(vr::particles_shader_text()));
  if (!m) return state.SkipWithError(m.error().to_string().c_str());
  auto bindings = vx_wgsl::default_bindings(m->reflection, {"vs", "fs"});
  if (!bindings) return state.SkipWithError(bindings.error().to_string().c_str());
  const vx_wgsl::OverrideValues additive{{"fog_identity", 0.0}, {"fades_by_alpha", 1.0}};
  auto vs = vx_wgsl::emit_glsl(*m->module, "vs", *bindings, additive);
  auto fs = vx_wgsl::emit_glsl(*m->module, "fs", *bindings, additive);
  if (!vs || !fs) return state.SkipWithError("the particles module did not translate");
  const bare_gl::Linked program = bare_gl::link(*vs, *fs);
  if (!program.ok) return state.SkipWithError("the particles GLSL did not link");

  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  GLuint color = 0, depth = 0, white = 0, fbo = 0, vao = 0, quad = 0, index = 0, instances = 0, ubo = 0;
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
  const std::vector<std::array<Vec4, 6>> items = cloud();
  const auto bytes = GLsizeiptr(items.size() * sizeof(items[0]));
  glCreateBuffers(1, &instances);
  glNamedBufferData(instances, bytes, nullptr, GL_DYNAMIC_DRAW);
  const vr::ParticleGlobals g = globals();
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

  auto draw = [&] {
    glNamedBufferSubData(ubo, 0, sizeof g, &g);
    glNamedBufferSubData(instances, 0, bytes, items.data());
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ONE);
    glUseProgram(program.program);
    const GLint first_instance = glGetUniformLocation(program.program, "vx_first_instance");
    if (first_instance >= 0) glUniform1i(first_instance, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
    for (const auto& unit : bindings->texture_units) glBindTextureUnit(unit.unit, unit.pair.texture.group == 2 ? depth : white);
    glBindVertexArray(vao);
    glDrawElementsInstanced(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, GLsizei(kParticles));
    glFinish();
  };
  draw();
  draw_anchor_seconds = wall_seconds_each(state, draw);
  state.counters["ms"] = draw_anchor_seconds * 1e3;
  glDeleteVertexArrays(1, &vao);
  for (GLuint b : {quad, index, instances, ubo}) glDeleteBuffers(1, &b);
  glDeleteFramebuffers(1, &fbo);
  for (GLuint t : {color, depth, white}) glDeleteTextures(1, &t);
  program.release();
}
BENCHMARK(BM_AnchorBareGlParticles)->Unit(benchmark::kMillisecond)->MinTime(1)->UseManualTime();

// `draw_particles_pass` of the same cloud, waiting for the GPU to finish.
void BM_DrawParticlesPass10000(benchmark::State& state) {
  auto made = vr::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
  if (!made) return state.SkipWithError(made.error().message.c_str());
  vr::Gpu& gpu = *made;
  bool failed = false;
  gpu.device.on_uncaptured_error([&](const vx_gpu::GpuError&) { failed = true; });
  vr::ParticlePass pass = vr::create_particle_pipelines(gpu);
  const bench_targets::SceneTargets targets = bench_targets::make_scene_targets(gpu, kWidth, kHeight);
  const vr::DepthTarget& depth = targets.depth;
  const vx_gpu::TextureView& color_view = targets.color_view;
  {
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("clear");
    vx_gpu::RenderPassDescriptor d;
    d.color_attachments.push_back(
        vx_gpu::RenderPassColorAttachment{color_view, {vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, {}});
    d.depth_stencil_attachment = vx_gpu::RenderPassDepthStencilAttachment{
        depth.view, vx_gpu::Operations{vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, 1.0f};
    enc.begin_render_pass(d).end();
    gpu.queue.submit(enc.finish());
  }
  const std::vector<std::array<Vec4, 6>> items = cloud();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(items.data()),
                                            items.size() * sizeof(items[0]));
  const vr::ParticleDraw batch{std::nullopt, 0, kParticles, std::uint8_t(vr::ParticleBlend::Additive)};
  const vr::ParticleGlobals g = globals();
  auto draw = [&] {
    vr::draw_particles_pass(pass, gpu, color_view, depth.view, g, bytes, kParticles, std::span(&batch, 1), {});
    gpu.device.poll(true);
  };
  draw();
  const double per = wall_seconds_each(state, draw);
  if (failed) state.SkipWithError("GPU error while drawing the particles");
  state.counters["ms"] = per * 1e3;
  if (draw_anchor_seconds > 0.0) state.counters["ratio_to_anchor"] = per / draw_anchor_seconds;
}
BENCHMARK(BM_DrawParticlesPass10000)->Unit(benchmark::kMillisecond)->MinTime(1)->UseManualTime();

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
      {{"BM_DrawParticlesPass10000", "BM_AnchorBareGlParticles", "10k additive particles / bare GL", "at most 1.15"},
       {"BM_GpuTimerScope", "BM_AnchorBareGlQueryCounter", "timer scope / bare glQueryCounter", "at most 2"}});
}
