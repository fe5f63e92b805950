// One frame of the lit scene read back, against its anchor in the same
// run: clearing a 1280 x 720 target and reading it back. The frame should
// cost at most 3 times the anchor; the time from making the renderer to the
// first finished frame is measured once and printed (goal: under 0.5 s).
// Runs on Mesa's software renderer without a display.
//
// The ratio is of the calling thread's CPU time: what the frame asks of the
// main thread (the player's own work and the driver's, which shades the
// vertices and bins the triangles there), not the rasteriser threads' work,
// which only the wall clock sees; both are printed. The layer's clear and
// read-back is checked against the same clear and read-back made with bare
// GL on a context of its own, so that the anchor stays the floor it stands
// for.
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "frame/frame.hpp"
#include "frame/render_scene.hpp"
#include "project/open_project.hpp"
#include "vx_bench/ratios.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;
using namespace vx_gpu;

namespace {
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

struct Bench {
  std::unique_ptr<app::Editor> editor;
  Texture target;
  TextureView view;
  double first_frame_ms = 0.0;
};

Bench& bench() {
  static Bench b = [] {
    Bench out;
    const fs::path root = fs::temp_directory_path() / "vexmora_frame_bench";
    fs::remove_all(root);
    fs::copy(VEXMORA_LIT_SCENE_DIR, root, fs::copy_options::recursive);
    out.editor = std::make_unique<app::Editor>(app::EditorInit{"bench", root, std::nullopt, std::nullopt, std::nullopt, 60});
    auto gpu = vexmora_render::create_headless_gpu(Backends{Backends::GL});
    if (!gpu) {
      std::fprintf(stderr, "no GPU device: %s\n", gpu.error().message.c_str());
      std::exit(1);
    }
    gpu->config.width = kWidth;
    gpu->config.height = kHeight;
    out.editor->window.gpu = std::move(*gpu);
    vexmora_render::Gpu& g = *out.editor->window.gpu;
    out.target = g.device.create_texture({"bench-frame", {kWidth, kHeight, 1}, 1, 1, TextureDimension::D2, g.view_format,
                                          TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    out.view = out.target.create_view();
    const auto start = std::chrono::steady_clock::now();
    frame::create_scene_renderers(*out.editor);
    project::open_project(*out.editor, root);
    frame::render_main_view(*out.editor, out.view, [](std::string_view) {});
    (void)frame::read_back_frame(g, out.target);
    out.first_frame_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return out;
  }();
  return b;
}

void BM_ClearAndReadBack(benchmark::State& state) {
  Bench& b = bench();
  vexmora_render::Gpu& g = *b.editor->window.gpu;
  for (auto _ : state) {
    CommandEncoder enc = g.device.create_command_encoder("bench-clear");
    {
      RenderPassDescriptor d;
      d.color_attachments.push_back(RenderPassColorAttachment{b.view, {LoadOp::Clear, StoreOp::Store}, {0.5, 0.5, 0.52, 1.0}});
      enc.begin_render_pass(d).end();
    }
    g.queue.submit(enc.finish());
    benchmark::DoNotOptimize(frame::read_back_frame(g, b.target));
  }
}
BENCHMARK(BM_ClearAndReadBack)->Unit(benchmark::kMillisecond);

// A bare GL context on the layer's display, made current only while the
// bare anchor runs; the layer's own context is restored after. Kept to the
// end of the process, as the layer's device is.
struct BareGl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint texture = 0, fbo = 0;
  std::vector<std::uint8_t> pixels;
};

BareGl* bare_gl() {
  static BareGl* made = [] () -> BareGl* {
    (void)bench();
    auto* b = new BareGl;
    b->display = eglGetCurrentDisplay();
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    const EGLContext layer = eglGetCurrentContext();
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    if (b->display != EGL_NO_DISPLAY)
      b->context = eglCreateContext(b->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (b->context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(b->display, EGL_NO_SURFACE, EGL_NO_SURFACE, b->context)) {
      eglMakeCurrent(b->display, draw, read, layer);
      return nullptr;
    }
    glCreateTextures(GL_TEXTURE_2D, 1, &b->texture);
    glTextureStorage2D(b->texture, 1, GL_SRGB8_ALPHA8, kWidth, kHeight);
    glCreateFramebuffers(1, &b->fbo);
    glNamedFramebufferTexture(b->fbo, GL_COLOR_ATTACHMENT0, b->texture, 0);
    b->pixels.resize(std::size_t{kWidth} * kHeight * 4);
    eglMakeCurrent(b->display, draw, read, layer);
    return b;
  }();
  return made;
}

// The same clear and read-back as the layer's anchor, in bare GL: the clear
// colour into an sRGB 1280 x 720 texture, read back tight into memory.
void BM_BareGlClearAndReadBack(benchmark::State& state) {
  BareGl* b = bare_gl();
  if (!b) {
    state.SkipWithError("no bare GL context");
    return;
  }
  const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
  const EGLContext layer = eglGetCurrentContext();
  eglMakeCurrent(b->display, EGL_NO_SURFACE, EGL_NO_SURFACE, b->context);
  const float clear[4] = {0.5f, 0.5f, 0.52f, 1.0f};
  for (auto _ : state) {
    glClearNamedFramebufferfv(b->fbo, GL_COLOR, 0, clear);
    glGetTextureImage(b->texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(b->pixels.size()), b->pixels.data());
    benchmark::DoNotOptimize(b->pixels.data());
  }
  eglMakeCurrent(b->display, draw, read, layer);
}
BENCHMARK(BM_BareGlClearAndReadBack)->Unit(benchmark::kMillisecond);

void BM_ExampleFrame(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    frame::render_main_view(*b.editor, b.view, [](std::string_view) {});
    benchmark::DoNotOptimize(frame::read_back_frame(*b.editor->window.gpu, b.target));
  }
}
BENCHMARK(BM_ExampleFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const double frame = r.nanoseconds("BM_ExampleFrame") / 1e6, anchor = r.nanoseconds("BM_ClearAndReadBack") / 1e6;
    if (frame > 0 && anchor > 0)
      std::printf("example frame %.2f ms, clear + read-back %.2f ms: ratio %.2f (goal at most 3.00)\n", frame, anchor,
                  frame / anchor);
    const double bare = r.nanoseconds("BM_BareGlClearAndReadBack") / 1e6;
    if (frame > 0 && bare > 0 && anchor > 0)
      std::printf("the layer's clear + read-back %.2f ms, bare GL's %.2f ms: ratio %.2f; example frame / bare GL: %.2f\n",
                  anchor, bare, anchor / bare, frame / bare);
    const double frame_wall = r.real_nanoseconds("BM_ExampleFrame") / 1e6,
                 anchor_wall = r.real_nanoseconds("BM_ClearAndReadBack") / 1e6;
    if (frame_wall > 0 && anchor_wall > 0)
      std::printf("wall clock: example frame %.2f ms, clear + read-back %.2f ms: ratio %.2f\n", frame_wall,
                  anchor_wall, frame_wall / anchor_wall);
    std::printf("start to first frame %.0f ms (goal under 500 ms)\n", bench().first_frame_ms);
  }});
}
