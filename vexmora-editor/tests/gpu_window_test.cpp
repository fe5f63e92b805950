// The first resume on a real window (the window layer's offscreen driver, so
// no display is needed): window, GPU context, surface resizes and frames read
// back. Skipped where the offscreen driver or GL 4.5 is not available.
#include <gtest/gtest.h>

#include <algorithm>
#include <SDL.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "frame/frame.hpp"
#include "frame/uniform_frame.hpp"
#include "support/captured_output.hpp"
#include "support/temp_files.hpp"
#include "window/window_loop.hpp"

using namespace vexmora_editor::window;
using vexmora_editor::app::Editor;
using vexmora_editor::app::EditorInit;
using vexmora_editor::frame::run_frame;
namespace we = vexmora_editor::window::event;
namespace fs = std::filesystem;

namespace {
struct OffscreenWindow : testing::Test, vexmora_editor::test_support::CapturedOutput {
  std::unique_ptr<WindowSystem> windows;
  std::unique_ptr<Editor> editor;
  std::unique_ptr<EventLoop> loop;

  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    auto started = WindowSystem::start(false);
    if (!started) GTEST_SKIP() << "no offscreen window driver: " << started.error().message;
    windows = std::move(*started);
    loop = std::make_unique<EventLoop>(windows->window_factory(), loop_output());
    EditorInit init;
    init.title = "Star Miner";
    // A folder of its own: an editor without one opens the folder the tests
    // run from and lays the starter files out there.
    init.project_dir = vexmora_editor::test_support::fresh_test_dir("offscreen_window_");
    fs::create_directories(init.project_dir);
    editor = std::make_unique<Editor>(std::move(init));
  }
  void TearDown() override {
    editor.reset();
    loop.reset();
    windows.reset();
  }
  void send(const WindowEvent& e) { on_window_event(*editor, *loop, e); }
  // Opens a project whose one scene has nothing in it, in the player's
  // default retro look, from a fresh folder of that name.
  fs::path open_empty_project(const char* folder) {
    const fs::path project = fs::path(testing::TempDir()) / folder;
    fs::remove_all(project);
    fs::create_directories(project / "scenes");
    std::ofstream(project / "project.ron") << "(entry_scene: Some(\"scenes/main.ron\"))";
    std::ofstream(project / "scenes" / "main.ron") << "SceneDoc(name: \"Empty\", nodes: [])";
    EditorInit init;
    init.title = "Empty";
    init.project_dir = project;
    editor = std::make_unique<Editor>(std::move(init));
    on_resumed(*editor, *loop);
    return project;
  }
};

// The picture is the default sky, sRGB-encoded (0.5, 0.5, 0.52 linear),
// apart from what the opened project's own scene puts in front of it.
void expect_default_sky(const fs::path& shot, std::uint32_t w, std::uint32_t h) {
  int iw = 0, ih = 0, comp = 0;
  unsigned char* px = stbi_load(shot.c_str(), &iw, &ih, &comp, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(std::uint32_t(iw), w);
  EXPECT_EQ(std::uint32_t(ih), h);
  std::size_t odd = 0;
  for (std::size_t i = 0; i < std::size_t(iw) * ih; ++i) {
    const unsigned char* p = px + i * 4;
    if (std::abs(p[0] - 188) > 2 || std::abs(p[1] - 188) > 2 || std::abs(p[2] - 191) > 2 || p[3] != 255) ++odd;
  }
  EXPECT_LT(odd, std::size_t(iw) * ih / 10) << "first pixel " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
  for (const unsigned char* p : {px, px + (std::size_t(iw) - 1) * 4}) {  // the top corners are sky
    EXPECT_NEAR(p[0], 188, 2);
    EXPECT_NEAR(p[2], 191, 2);
  }
  stbi_image_free(px);
}
}  // namespace

TEST_F(OffscreenWindow, FirstResumeOpensTheWindowAndTheGpuContext) {
  on_resumed(*editor, *loop);
  if (!editor->window.handle) GTEST_SKIP() << "no window: " << err;
  ASSERT_TRUE(editor->window.gpu);
  EXPECT_EQ(editor->window.handle->title(), "Star Miner");
  EXPECT_EQ(editor->window.handle->logical_size(), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  const auto [w, h] = editor->window.handle->inner_size();
  EXPECT_EQ(editor->window.gpu->config.width, w);
  EXPECT_EQ(editor->window.gpu->config.height, h);
  EXPECT_FALSE(editor->window.gpu->depth.texture) << "the window's depth target is made on first use";
  EXPECT_EQ(vexmora_render::window_depth(*editor->window.gpu).width, w);
  EXPECT_EQ(editor->window.gpu->config.format, vx_gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_TRUE(editor->window.gpu->config.usage & vx_gpu::TextureUsages::COPY_SRC);
  EXPECT_TRUE(editor->frame.playing);
  EXPECT_TRUE(editor->frame.clock_start);
  EXPECT_TRUE(editor->window.handle->take_redraw_request());

  // A second resume leaves everything as it was and asks for no redraw.
  Window* first = editor->window.handle.get();
  on_resumed(*editor, *loop);
  EXPECT_EQ(editor->window.handle.get(), first);
  EXPECT_FALSE(editor->window.handle->redraw_requested());

  // Resizes reach the surface and the depth target; a minimised window keeps 1 x 1.
  send(we::Resized{0, 0});
  EXPECT_EQ(editor->window.gpu->config.width, 1u);
  EXPECT_EQ(editor->window.gpu->config.height, 1u);
  EXPECT_EQ(vexmora_render::window_depth(*editor->window.gpu).height, 1u);
  send(we::Resized{640, 360});
  EXPECT_EQ(editor->window.gpu->config.width, 640u);
  EXPECT_EQ(vexmora_render::window_depth(*editor->window.gpu).width, 640u);
  EXPECT_TRUE(run_frame(*editor, true));
  EXPECT_TRUE(err.empty()) << err;
}

TEST_F(OffscreenWindow, AFrameRunsEveryStepInOrderWithPlayOn) {
  on_resumed(*editor, *loop);
  if (!editor->window.handle || !editor->window.gpu) GTEST_SKIP() << "no window: " << err;
  EXPECT_TRUE(editor->frame.playing);
  EXPECT_TRUE(editor->world.physics);  // the stand-in until Play builds the scene's bodies
  std::vector<std::string> trace;
  editor->frame.trace = [&](std::string_view s) { trace.emplace_back(s); };
  EXPECT_TRUE(run_frame(*editor, true));
  // The first half's 21 steps, then the drawing half's 23, each with the
  // work it did; the main view loads what it may draw first, models too.
  const auto at = [&](std::string_view name) {
    return std::find(trace.begin(), trace.end(), name) - trace.begin();
  };
  EXPECT_EQ(trace.front(), "frame pacing");
  EXPECT_EQ(trace[19], "play step");
  EXPECT_EQ(trace[20], "drawing half");
  EXPECT_EQ(trace[21], "input edges");
  EXPECT_EQ(trace[24], "model, effect and material sync");
  EXPECT_EQ(trace[25], "sync_scene_models");
  EXPECT_EQ(trace[27], "sync_scene_materials");
  EXPECT_EQ(trace[at("GI texture") + 1], "refresh_gi_texture");
  const auto main_view = at("main view");
  ASSERT_LT(main_view, static_cast<std::ptrdiff_t>(trace.size()) - 3);
  EXPECT_EQ(std::vector<std::string>(trace.begin() + main_view + 1, trace.begin() + main_view + 4),
            (std::vector<std::string>{"sync_scene_materials", "sync_vfx_assets", "sync_scene_models"}));
  EXPECT_LT(at("surface frame"), at("read-back"));
  EXPECT_LT(at("read-back"), at("profiler"));
  EXPECT_EQ(trace.back(), "result");
  // The frame before is shown once the scene is handed to the GPU, and this
  // one waits in the window for the next frame to show it.
  EXPECT_LT(main_view, at("last frame shown"));
  EXPECT_LT(at("last frame shown"), at("present"));
  EXPECT_TRUE(editor->window.gpu->surface->has_queued());
}

TEST_F(OffscreenWindow, TheShotFrameOfAnEmptySceneIsTheDefaultSky) {
  const fs::path shot = fs::path(testing::TempDir()) / "offscreen_shot.png";
  fs::remove(shot);
  editor->frame.shot_path = shot;
  editor->frame.shot_frame = 2;
  on_resumed(*editor, *loop);
  if (!editor->window.handle) GTEST_SKIP() << "no window: " << err;
  const auto [w, h] = editor->window.handle->inner_size();
  send(we::RedrawRequested{});
  EXPECT_FALSE(loop->exiting());
  send(we::RedrawRequested{});
  EXPECT_TRUE(loop->exiting());
  EXPECT_EQ(editor->app.exit_code, 0) << err;
  EXPECT_EQ(out, "wrote " + shot.string() + " (" + std::to_string(w) + "x" + std::to_string(h) + ", frame 2)\n");

  expect_default_sky(shot, w, h);
  fs::remove(shot);
}

TEST_F(OffscreenWindow, AFrameWithNothingDrawnIsLearnedOnceThenCleared) {
  // A scene with nothing in it, in the player's default retro look.
  const fs::path project = open_empty_project("uniform_frame_project");
  if (!editor->window.handle || !editor->window.gpu) GTEST_SKIP() << "no window: " << err;
  const vx_gpu::Device& device = editor->window.gpu->device;
  std::vector<vexmora_editor::frame::FramePixels> pictures;
  std::vector<std::uint64_t> draws;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t before = device.stats().draws;
    auto capture = run_frame(*editor, true);
    ASSERT_TRUE(capture);
    pictures.push_back(std::move(capture->pixels));
    draws.push_back(device.stats().draws - before);
  }
  // Seen, then drawn in full again and learned; after that only cleared.
  ASSERT_TRUE(editor->window.uniform_frame);
  EXPECT_TRUE(editor->window.uniform_frame->learned);
  EXPECT_TRUE(editor->window.uniform_frame->clear);
  EXPECT_GT(draws[0], 0u);
  EXPECT_EQ(draws[1], draws[0]);
  EXPECT_EQ(draws[2], 0u);
  EXPECT_EQ(draws[3], 0u);
  for (std::size_t i = 1; i < pictures.size(); ++i) EXPECT_TRUE(pictures[i] == pictures[0]) << "frame " << i;
  EXPECT_TRUE(err.empty()) << err;
  editor.reset();
  fs::remove_all(project);
}

TEST_F(OffscreenWindow, AFrameKnownAsAClearRunsNoScenePass) {
  // Once the picture of an empty scene is learned as a clear, the scene's
  // own passes (whose targets nothing reads then) are not run: the frame
  // costs the GPU what that clear alone costs.
  const fs::path project = open_empty_project("known_clear_project");
  if (!editor->window.handle || !editor->window.gpu) GTEST_SKIP() << "no window: " << err;
  vexmora_render::Gpu& gpu = *editor->window.gpu;
  std::vector<vexmora_editor::frame::FramePixels> pictures;
  for (int i = 0; i < 3; ++i) {
    auto capture = run_frame(*editor, true);
    ASSERT_TRUE(capture);
    pictures.push_back(std::move(capture->pixels));
  }
  ASSERT_TRUE(editor->window.uniform_frame && editor->window.uniform_frame->clear);
  auto calls_of = [&](auto&& work) {
    const std::uint64_t before = gpu.device.stats().gl_calls;
    work();
    return gpu.device.stats().gl_calls - before;
  };
  const std::uint64_t frame_calls = calls_of([&] { (void)run_frame(*editor, false); });
  auto surface = vexmora_render::acquire_frame(gpu);
  ASSERT_TRUE(surface);
  const std::uint64_t clear_calls = calls_of(
      [&] { vexmora_editor::frame::draw_uniform_frame(gpu, surface->view, *editor->window.uniform_frame->clear); });
  EXPECT_GT(clear_calls, 0u);
  // The scene's pass alone would clear a colour and a depth target: at most
  // one state call beyond the clear's own is left.
  EXPECT_LE(frame_calls, clear_calls + 1);
  // And the picture is the one drawn in full.
  auto capture = run_frame(*editor, true);
  ASSERT_TRUE(capture);
  EXPECT_TRUE(capture->pixels == pictures[0]);
  EXPECT_TRUE(pictures[2] == pictures[0]);
  EXPECT_TRUE(err.empty()) << err;
  editor.reset();
  fs::remove_all(project);
}

TEST(UniformFrame, AClearValueIsFoundForEightBitTexelsOnly) {
  using vexmora_editor::frame::clear_for_texel;
  using vx_gpu::TextureFormat;
  const auto unorm = clear_for_texel(TextureFormat::Rgba8Unorm, {255, 0, 51, 255});
  ASSERT_TRUE(unorm);
  EXPECT_DOUBLE_EQ(unorm->r, 1.0);
  EXPECT_DOUBLE_EQ(unorm->g, 0.0);
  EXPECT_DOUBLE_EQ(unorm->b, 0.2);
  const auto srgb = clear_for_texel(TextureFormat::Bgra8UnormSrgb, {188, 10, 255, 128});
  ASSERT_TRUE(srgb);
  EXPECT_NEAR(srgb->r, 0.5029, 1e-4);
  EXPECT_NEAR(srgb->g, 10.0 / 255.0 / 12.92, 1e-12) << "the linear segment";
  EXPECT_DOUBLE_EQ(srgb->b, 1.0);
  EXPECT_DOUBLE_EQ(srgb->a, 128.0 / 255.0) << "alpha is never encoded";
  EXPECT_FALSE(clear_for_texel(TextureFormat::Rgba16Float, {0, 0, 0, 0}));
}

TEST_F(OffscreenWindow, ResizeEventsOfTheWindowLayerReachTheSurface) {
  ::setenv("VEXMORA_GPU_TIMING", "", 1);  // set, even empty, turns GPU timing on
  on_resumed(*editor, *loop);
  ::unsetenv("VEXMORA_GPU_TIMING");
  if (!editor->window.handle) GTEST_SKIP() << "no window: " << err;
  EXPECT_TRUE(editor->window.gpu_timing);
  SDL_SetWindowSize(static_cast<SDL_Window*>(editor->window.handle->native_handle()), 400, 300);
  pump_events(*editor, *loop);
  const auto [w, h] = editor->window.handle->inner_size();
  EXPECT_EQ(w, 400u);
  EXPECT_EQ(editor->window.gpu->config.width, w);
  EXPECT_EQ(editor->window.gpu->config.height, h);

  // Minimised, the window has no client area: the surface keeps 1 x 1 until it is restored.
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = editor->window.handle->id();
  e.window.event = SDL_WINDOWEVENT_MINIMIZED;
  SDL_PushEvent(&e);
  pump_events(*editor, *loop);
  EXPECT_EQ(editor->window.gpu->config.width, 1u);
  EXPECT_EQ(editor->window.gpu->config.height, 1u);
  send(we::RedrawRequested{});  // a frame on a minimised window is no error
  e.window.event = SDL_WINDOWEVENT_RESTORED;
  SDL_PushEvent(&e);
  pump_events(*editor, *loop);
  EXPECT_EQ(editor->window.gpu->config.width, w);
  EXPECT_EQ(editor->window.gpu->config.height, h);
  EXPECT_TRUE(err.empty()) << err;
}

// Without a display a shot run starts no video driver at all: the window is an
// offscreen one, the GPU context is display-less and the frame is drawn
// straight into a texture that is read back.
TEST(WindowlessShot, WithoutADisplayTheShotIsDrawnWithoutAWindow) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) ::unsetenv(name);
  auto started = WindowSystem::start(true);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE((*started)->windowless());
  EXPECT_EQ((*started)->driver(), "");
  vexmora_editor::test_support::CapturedOutput output;
  EventLoop loop((*started)->window_factory(), output.loop_output());
  const fs::path shot = fs::path(testing::TempDir()) / "windowless_shot.png";
  fs::remove(shot);
  EditorInit init;
  init.title = "Star Miner";
  init.project_dir = vexmora_editor::test_support::fresh_test_dir("windowless_shot_");
  fs::create_directories(init.project_dir);
  init.shot_path = shot;
  init.shot_frame = 2;
  auto editor = std::make_unique<Editor>(std::move(init));
  on_resumed(*editor, loop);
  ASSERT_TRUE(editor->window.handle) << output.err;
  EXPECT_EQ(editor->window.handle->native_handle(), nullptr);
  EXPECT_EQ(editor->window.handle->title(), "Star Miner");
  ASSERT_TRUE(editor->window.gpu);
  EXPECT_EQ(editor->window.gpu->config.width, 1280u);
  EXPECT_EQ(editor->window.gpu->config.height, 720u);
  on_window_event(*editor, loop, we::RedrawRequested{});
  EXPECT_FALSE(loop.exiting());
  on_window_event(*editor, loop, we::RedrawRequested{});
  EXPECT_TRUE(loop.exiting());
  EXPECT_EQ(editor->app.exit_code, 0) << output.err;
  EXPECT_EQ(output.out, "wrote " + shot.string() + " (1280x720, frame 2)\n");
  EXPECT_TRUE(output.err.empty()) << output.err;
  expect_default_sky(shot, 1280, 720);
  fs::remove(shot);
}
