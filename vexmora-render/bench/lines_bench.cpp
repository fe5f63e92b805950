// The script passes: `draw_lines_pass` of 10,000 segments into a 1280 x 720
// target, against the anchor of the same vertex buffer drawn by bare GL
// with the same GLSL on a context of its own, in the same run; and the CPU
// side (the line partition, triangle and quad vertex building) for 10,000
// items of each kind, against a bare loop narrowing the same points.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "bare_gl.hpp"
#include "scene_targets.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/script_draw.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace lines_bench {

using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;
namespace vr = vexmora_render;

// Times two pairs of workloads, each pair an anchor and the library's own path over the same
// input. An anchor leaves its mean seconds in a namespace-level double, and the benchmark
// registered after it divides its own mean by that value, so the registration order matters. The
// GPU pair shares the segment fan and the view-projection matrix; the CPU pair shares one lazily
// built item set. Each benchmark sums wall time itself and publishes it as a counter beside the
// library's own timing.
constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr std::uint32_t kSegments = 10'000;

// The steady clock never steps back, so the difference of two calls is a valid duration; a single
// value has no meaning by itself.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Segments fanned over the view, 20 units in front of the camera.
std::vector<vr::ColorVertex> segment_vertices() {
  std::vector<vr::ColorVertex> v;
  v.reserve(2 * kSegments);
  for (std::uint32_t i = 0; i < kSegments; ++i) {
    // 10,000 steps of 0.000628 rad make about 6.28, one full turn. The two ends are opposite
    // points of an ellipse, so each segment passes through the view axis: i = 2500 gives a = 1.57,
    // a nearly vertical line from about y = -5 to y = 5.
    const float a = float(i) * 0.000628f;
    v.push_back({Vec3(-8.0f * std::cos(a), -5.0f * std::sin(a), -20.0f), Vec4(1, 0.5f, 0.25f, 1)});
    v.push_back({Vec3(8.0f * std::cos(a), 5.0f * std::sin(a), -20.0f), Vec4(1, 0.5f, 0.25f, 1)});
  }
  return v;
}

// At 20 units a 60 degree vertical view reaches about 11.5 up and 20.5 sideways, so the 8 by 5 fan
// stays wholly inside it. The casts matter: integer division would make the aspect 1 instead of
// 1.78.
const Mat4 kViewProj = glm::perspective(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 100.0f);

// Zero means the anchor has not completed a run, for instance when a filter left it out; the pass
// benchmark then omits its ratio.
double anchor_seconds = 0.0;

// The anchor: the lines' `vs`/`fs` GLSL as the layer emits it, linked on a
// bare context, drawing the same buffer (uploaded each time, as the pass
// does) into a target of the same formats with the same states.
void BM_AnchorBareGlLines(benchmark::State& state) {
  if (!bare_gl::make_current()) {
    state.SkipWithError("no OpenGL 4.5 core context");
    return;
  }
  auto m = vx_wgsl::compile(std::string(vr::lines_shader_text()));
  if (!m) {
    state.SkipWithError(m.error().to_string().c_str());
    return;
  }
  // One binding map is made for both entry points and passed to both translations, so the two
  // stages agree on the slot of a shared resource.
  auto bindings = vx_wgsl::default_bindings(m->reflection, {"vs", "fs"});
  if (!bindings) {
    state.SkipWithError(bindings.error().to_string().c_str());
    return;
  }
  auto vs = vx_wgsl::emit_glsl(*m->module, "vs", *bindings);
  auto fs = vx_wgsl::emit_glsl(*m->module, "fs", *bindings);
  if (!vs || !fs) {
    state.SkipWithError("the lines module did not translate");
    return;
  }
  const bare_gl::Linked program = bare_gl::link(*vs, *fs);
  if (!program.ok) {
    state.SkipWithError("the lines GLSL did not link");
    return;
  }
  GLint blocks = 0;
  glGetProgramiv(program.program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
  // Block b reads from binding point b, which is why `draw` can bind the uniform buffer at point
  // 0.
  for (GLint b = 0; b < blocks; ++b) glUniformBlockBinding(program.program, GLuint(b), GLuint(b));

  GLuint color = 0, depth = 0, fbo = 0, vao = 0, vbo = 0, ubo = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &color);
  glTextureStorage2D(color, 1, GL_RGBA16F, kWidth, kHeight);
  glCreateTextures(GL_TEXTURE_2D, 1, &depth);
  glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, kWidth, kHeight);
  glCreateFramebuffers(1, &fbo);
  glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
  glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, depth, 0);
  const std::vector<vr::ColorVertex> verts = segment_vertices();
  const auto bytes = GLsizeiptr(verts.size() * sizeof(vr::ColorVertex));
  glCreateBuffers(1, &vbo);
  // A null pointer reserves storage without filling it; `draw` must upload the vertices before
  // they are read.
  glNamedBufferData(vbo, bytes, nullptr, GL_DYNAMIC_DRAW);
  glCreateBuffers(1, &ubo);
  glNamedBufferData(ubo, 80, nullptr, GL_DYNAMIC_DRAW);
  glCreateVertexArrays(1, &vao);
  glVertexArrayVertexBuffer(vao, 0, vbo, 0, sizeof(vr::ColorVertex));
  glEnableVertexArrayAttrib(vao, 0);
  glVertexArrayAttribFormat(vao, 0, 3, GL_FLOAT, GL_FALSE, 0);
  glVertexArrayAttribBinding(vao, 0, 0);
  glEnableVertexArrayAttrib(vao, 1);
  // The colour starts right after three position floats, at byte 12. This and the position format
  // must follow the layout of `ColorVertex`, or the attributes read the wrong floats.
  glVertexArrayAttribFormat(vao, 1, 4, GL_FLOAT, GL_FALSE, 12);
  glVertexArrayAttribBinding(vao, 1, 0);
  float globals[20] = {};
  // The matrix fills the first 16 floats, 64 bytes; the other four keep their zeros and bring the
  // block to the 80 bytes allocated above.
  std::memcpy(globals, &kViewProj, sizeof kViewProj);

  auto draw = [&] {
    glNamedBufferSubData(vbo, 0, bytes, verts.data());
    // `globals` is captured by reference and keeps its array type, so `sizeof` yields 80 here and
    // not the size of a pointer.
    glNamedBufferSubData(ubo, 0, sizeof globals, globals);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
    // Each fragment passes and none writes depth, so the depth texture needs no clear and its
    // contents cannot change the result.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program.program);
    const GLint first_instance = glGetUniformLocation(program.program, "vx_first_instance");
    // The location is -1 when the linked program has no active uniform of this name.
    if (first_instance >= 0) glUniform1i(first_instance, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
    glBindVertexArray(vao);
    glDrawArrays(GL_LINES, 0, GLsizei(verts.size()));
    // Without this wait the clock would cover little more than handing the commands to the driver.
    glFinish();
  };
  // An untimed draw first, so that work the driver puts off until first use stays out of the mean.
  draw();
  double total = 0.0;
  for (auto _ : state) {
    const double t0 = now_seconds();
    draw();
    total += now_seconds() - t0;
  }
  // The library may call this function several times with growing iteration counts; each call
  // overwrites the mean, so the last and longest run is the one that counts.
  anchor_seconds = total / double(state.iterations());
  state.counters["ms"] = anchor_seconds * 1e3;
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &vbo);
  glDeleteBuffers(1, &ubo);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &color);
  glDeleteTextures(1, &depth);
  program.release();
}
BENCHMARK(BM_AnchorBareGlLines)->Unit(benchmark::kMillisecond)->MinTime(1);

// `draw_lines_pass` over the scene, waiting for the GPU to finish.
void BM_DrawLinesPass10000(benchmark::State& state) {
  auto made = vr::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
  if (!made) {
    state.SkipWithError(made.error().message.c_str());
    return;
  }
  vr::Gpu& gpu = *made;
  bool failed = false;
  // Errors reach this callback and not the draw call, so they are gathered in a flag that is read
  // after the loop.
  gpu.device.on_uncaptured_error([&](const vx_gpu::GpuError&) { failed = true; });
  vr::LinesRenderer lines = vr::create_lines_renderer(gpu);
  const bench_targets::SceneTargets targets = bench_targets::make_scene_targets(gpu, kWidth, kHeight);
  // Both names are references into `targets`, which therefore has to live as long as `draw` is
  // used.
  const vr::DepthTarget& depth = targets.depth;
  const vx_gpu::TextureView& color_view = targets.color_view;
  const std::vector<vr::ColorVertex> verts = segment_vertices();
  auto draw = [&] {
    vr::draw_lines_pass(lines, gpu, color_view, depth.view, kViewProj, verts, false);
    gpu.device.poll(true);
  };
  draw();
  double total = 0.0;
  for (auto _ : state) {
    const double t0 = now_seconds();
    draw();
    total += now_seconds() - t0;
  }
  if (failed) state.SkipWithError("GPU error while drawing the lines");
  const double per = total / double(state.iterations());
  state.counters["ms"] = per * 1e3;
  // Above 1 the pass is slower than bare GL: 0.6 ms against an anchor of 0.5 ms gives 1.2.
  if (anchor_seconds > 0.0) state.counters["ratio_to_anchor"] = per / anchor_seconds;
}
BENCHMARK(BM_DrawLinesPass10000)->Unit(benchmark::kMillisecond)->MinTime(1);

// The CPU side: 10,000 lines (half depth-tested), triangles and quads far
// from the origin.
struct Items {
  std::vector<vr::ScriptLine> lines;
  std::vector<std::array<DVec3, 3>> triangles;
  std::vector<vr::QuadCorners> quads;
  // Near 1e7 neighbouring floats are a whole unit apart, so positions here keep their detail only
  // while they stay in double precision.
  DVec3 camera{1e7, 20, -3e6};
};

const Items& items() {
  // The static is filled on the first call and shared afterwards. Both callers fetch it before
  // their loops, so building it is never timed.
  static const Items it = [] {
    Items out;
    for (std::uint32_t i = 0; i < 10'000; ++i) {
      // The items form a 100 by 100 grid, 10 units in front of the camera in z: i = 1234 lands at
      // offset (34, 12, -10).
      const DVec3 p = out.camera + DVec3(double(i % 100), double(i / 100), -10.0);
      out.lines.push_back({p, p + DVec3(1, 0, 0), Vec4(1), i % 2 == 1});
      out.triangles.push_back({p, p + DVec3(1, 0, 0), p + DVec3(0, 1, 0)});
      // The last field changes every 1,000 quads, giving ten consecutive runs numbered 0 to 9; i =
      // 2345 belongs to run 2.
      out.quads.push_back(
          {{p, p + DVec3(1, 0, 0), p + DVec3(1, 1, 0), p + DVec3(0, 1, 0)}, {0, 0, 1, 1}, Vec4(1), i / 1000});
    }
    return out;
  }();
  return it;
}

double bare_cpu_seconds = 0.0;

// The anchor: every point of the three lists made camera-relative and
// narrowed into vertex records of the same sizes, in one plain loop each.
void BM_AnchorNarrowPoints(benchmark::State& state) {
  const Items& it = items();
  double total = 0.0;
  for (auto _ : state) {
    const double t0 = now_seconds();
    // The vectors are allocated inside the timed region, as they are in the benchmark compared
    // with this one.
    std::vector<vr::ColorVertex> lines(2 * it.lines.size()), tris(3 * it.triangles.size());
    std::vector<vr::TexturedVertex> quads(6 * it.quads.size());
    for (std::size_t i = 0; i < it.lines.size(); ++i) {
      // The subtraction is done in doubles and only the small difference is narrowed. Narrowing
      // first would round the x positions to whole units.
      lines[2 * i] = {Vec3(it.lines[i].a - it.camera), it.lines[i].color};
      lines[2 * i + 1] = {Vec3(it.lines[i].b - it.camera), it.lines[i].color};
    }
    for (std::size_t i = 0; i < it.triangles.size(); ++i)
      for (std::size_t k = 0; k < 3; ++k) tris[3 * i + k] = {Vec3(it.triangles[i][k] - it.camera), Vec4(1)};
    // Two triangles share the diagonal from corner 0 to corner 2. For quad 2 and k = 3 the target
    // slot is 15 and the corner is 0.
    static constexpr int kCorner[6] = {0, 1, 2, 0, 2, 3};
    for (std::size_t i = 0; i < it.quads.size(); ++i)
      for (std::size_t k = 0; k < 6; ++k)
        quads[6 * i + k] = {
            Vec3(it.quads[i].corners[std::size_t(kCorner[k])] - it.camera), it.quads[i].color, {}};
    // Nothing reads the vectors afterwards, so without these calls the compiler could drop the
    // loops that fill them.
    benchmark::DoNotOptimize(lines.data());
    benchmark::DoNotOptimize(tris.data());
    benchmark::DoNotOptimize(quads.data());
    total += now_seconds() - t0;
  }
  bare_cpu_seconds = total / double(state.iterations());
  state.counters["us"] = bare_cpu_seconds * 1e6;
}
BENCHMARK(BM_AnchorNarrowPoints)->Unit(benchmark::kMicrosecond);

// Feeds the shared items to the library: the lines as one list, the triangles and quads one by
// one, with the camera passed to each call. The clock stops before the vectors go out of scope, so
// freeing them is left out, as in the anchor.
void BM_PartitionAndBuildVertices(benchmark::State& state) {
  const Items& it = items();
  double total = 0.0;
  for (auto _ : state) {
    const double t0 = now_seconds();
    const vr::PartitionedLines lines = vr::partition_draw_items(it.lines, it.camera);
    std::vector<vr::ColorVertex> tris;
    // Three records per triangle, 30,000 in all, are reserved ahead to keep regrowth out of the
    // figure; the quads get the same treatment with 60,000.
    tris.reserve(3 * it.triangles.size());
    for (const auto& t : it.triangles) vr::append_script_triangle(tris, t[0], t[1], t[2], Vec4(1), it.camera);
    std::vector<vr::TexturedVertex> quads;
    std::vector<vr::TexturedBatch> batches;
    quads.reserve(6 * it.quads.size());
    for (const auto& q : it.quads) vr::append_script_quad(quads, batches, q, it.camera);
    benchmark::DoNotOptimize(lines.on_top.data());
    benchmark::DoNotOptimize(tris.data());
    benchmark::DoNotOptimize(quads.data());
    total += now_seconds() - t0;
  }
  const double per = total / double(state.iterations());
  state.counters["us"] = per * 1e6;
  if (bare_cpu_seconds > 0.0) state.counters["ratio_to_anchor"] = per / bare_cpu_seconds;
}
BENCHMARK(BM_PartitionAndBuildVertices)->Unit(benchmark::kMicrosecond);

}  // namespace lines_bench
