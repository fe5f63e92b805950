// The frame's GPU timing: the dynamic-resolution control as a table of
// frames, and the pass scopes of real frames of the lit scene on an
// offscreen window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "frame/frame.hpp"
#include "frame/gpu_timing.hpp"
#include "render/capture.hpp"
#include "support/captured_output.hpp"
#include "vexmora_render/gpu_timer.hpp"
#include "vexmora_script/capture_api.hpp"
#include "vexmora_script/host.hpp"
#include "window/window_loop.hpp"

namespace gpu_timing_test {
using namespace vexmora_editor;
using frame::Presentation;
namespace fs = std::filesystem;

Presentation dynamic(float scale = 1.0f) {
  Presentation p;
  p.auto_scale_mode = 0;
  p.auto_scale_min = 0.5f;
  p.auto_scale_max = 1.0f;
  p.auto_scale_current = p.render_scale = scale;
  return p;
}

TEST(AutoScale, TheBudgetComesFromTheCapTheRefreshOrTheTarget) {
  Presentation p = dynamic();
  EXPECT_NEAR(frame::auto_scale_budget(p, 60.0f, 0.0f), 15.0f, 1e-4f);
  EXPECT_NEAR(frame::auto_scale_budget(p, 0.0f, 1.0f / 120.0f), 7.5f, 1e-4f);
  EXPECT_FLOAT_EQ(frame::auto_scale_budget(p, 0.0f, 0.0f), 14.999999f);
  p.auto_scale_mode = 1;
  p.auto_scale_target_ms = 9.0f;
  EXPECT_FLOAT_EQ(frame::auto_scale_budget(p, 60.0f, 0.01f), 9.0f);
}

TEST(AutoScale, FramesOverAndUnderBudgetMoveTheScaleInSteps) {
  // Each row is one frame at 60 fps capped (budget 15 ms), 16.7 ms apart.
  struct Frame {
    float total;
    float scale;  // the render scale after the frame
    const char* what;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Frame> frames = {
      {20.0f, 0.85f, "over budget: round(0.866 / 0.05) steps"},
      {20.0f, 0.85f, "and nothing more within 0.25 s"},
      {nan, 0.85f, "a NaN total is ignored"},
      {-3.0f, 0.85f, "so is a negative one"},
      {std::numeric_limits<float>::infinity(), 0.85f, "and an infinite one"},
  };
  Presentation p = dynamic();
  for (const Frame& f : frames) {
    frame::step_auto_scale(p, f.total, 60.0f, 0.0f, 1000.0f / 60.0f);
    EXPECT_FLOAT_EQ(p.render_scale, f.scale) << f.what;
    EXPECT_FLOAT_EQ(p.auto_scale_current, f.scale) << f.what;
  }
  // Past the cooldown a slightly-over frame still lowers by a whole step.
  for (int i = 0; i < 15; ++i) frame::step_auto_scale(p, 15.5f, 60.0f, 0.0f, 1000.0f / 60.0f);
  EXPECT_FLOAT_EQ(p.render_scale, 0.8f);
  // Far over budget, never below the minimum.
  for (int i = 0; i < 200; ++i) frame::step_auto_scale(p, 400.0f, 60.0f, 0.0f, 1000.0f / 60.0f);
  EXPECT_FLOAT_EQ(p.render_scale, 0.5f);
}

TEST(AutoScale, WellUnderBudgetRaisesOneStepAfterOneAndAHalfSeconds) {
  Presentation p = dynamic(0.7f);
  const float dt_ms = 125.0f;  // eight frames a second, exact in binary
  int raised_at = -1;
  for (int frame = 1; frame <= 30; ++frame) {
    const float before = p.render_scale;
    frame::step_auto_scale(p, 5.0f, 60.0f, 0.0f, dt_ms);
    if (p.render_scale != before) {
      EXPECT_NEAR(p.render_scale - before, 0.05f, 1e-6f) << frame;
      if (raised_at < 0) {
        raised_at = frame;
      } else {
        EXPECT_GE(frame - raised_at, 12) << "the next step waits another 1.5 s";
        raised_at = frame;
      }
    }
  }
  EXPECT_EQ(raised_at, 24);
  EXPECT_FLOAT_EQ(p.render_scale, 0.8f);

  // In between (14 of 15 ms) nothing moves and the time under budget restarts.
  p.auto_scale_under_time = 1.4f;
  frame::step_auto_scale(p, 14.0f, 60.0f, 0.0f, dt_ms);
  EXPECT_FLOAT_EQ(p.render_scale, 0.8f);
  EXPECT_FLOAT_EQ(p.auto_scale_under_time, 0.0f);

  // Off, the control leaves everything be.
  p.auto_scale_mode = 2;
  p.auto_scale_under_time = 1.4f;
  frame::step_auto_scale(p, 400.0f, 60.0f, 0.0f, dt_ms);
  EXPECT_FLOAT_EQ(p.render_scale, 0.8f);
  EXPECT_FLOAT_EQ(p.auto_scale_under_time, 1.4f);
}

struct ExampleFrames : testing::Test, test_support::CapturedOutput {
  std::unique_ptr<window::WindowSystem> windows;
  std::unique_ptr<app::Editor> editor;
  std::unique_ptr<window::EventLoop> loop;
  fs::path root;

  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    auto started = window::WindowSystem::start(false);
    if (!started) GTEST_SKIP() << "no offscreen window driver: " << started.error().message;
    windows = std::move(*started);
    loop = std::make_unique<window::EventLoop>(windows->window_factory(), loop_output());
    root = fs::path(testing::TempDir()) / "gpu_timing_example";
    fs::remove_all(root);
    fs::copy(VEXMORA_LIT_SCENE_DIR, root, fs::copy_options::recursive);
    app::EditorInit init;
    init.title = "Example";
    init.project_dir = root;
    editor = std::make_unique<app::Editor>(std::move(init));
  }
  void TearDown() override {
    editor.reset();
    loop.reset();
    windows.reset();
    fs::remove_all(root);
  }
};

TEST_F(ExampleFrames, TimedFramesReportTheirPassesInOrder) {
  ::setenv("VEXMORA_GPU_TIMING", "1", 1);
  window::on_resumed(*editor, *loop);
  ::unsetenv("VEXMORA_GPU_TIMING");
  if (!editor->window.handle || !editor->window.gpu) GTEST_SKIP() << "no window: " << err;
  ASSERT_TRUE(editor->window.gpu_timer);
  for (int i = 0; i < 3; ++i) frame::run_frame(*editor, false);
  EXPECT_FALSE(editor->frame.gpu_timing_open) << "each timed frame resolves its timestamps";
  vexmora_render::GpuTimer& timer = *editor->window.gpu_timer;
  // The read-back of the last timed frame may still be on its way.
  for (int i = 0; i < 100 && timer.results.empty(); ++i) {
    editor->window.gpu->device.poll(true);
    vexmora_render::read_gpu_timers(timer, *editor->window.gpu);
  }
  std::vector<std::string> order;
  for (const auto& [label, ms] : timer.results) {
    EXPECT_GE(ms, 0.0f) << label;
    if (label == "sun shadow map" || label == "opaque + lighting" || label == "post") order.push_back(label);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"sun shadow map", "opaque + lighting", "post"}));
  EXPECT_EQ(err.find("GPU"), std::string::npos) << err;
}

// A capture made while timing is on is timed as a frame of its own: its
// scene passes, then its post chain and its upscale, resolved before the
// frame's own view.
TEST_F(ExampleFrames, ACaptureTimesItsPassesItsPostAndItsUpscale) {
  ::setenv("VEXMORA_GPU_TIMING", "1", 1);
  window::on_resumed(*editor, *loop);
  ::unsetenv("VEXMORA_GPU_TIMING");
  if (!editor->window.handle || !editor->window.gpu) GTEST_SKIP() << "no window: " << err;
  ASSERT_TRUE(editor->window.gpu_timer);
  frame::run_frame(*editor, false);
  vexmora_render::GpuTimer& timer = *editor->window.gpu_timer;
  // The frame's own read-back is let through first, so the capture may time.
  for (int i = 0; i < 100 && timer.pending->load(); ++i) {
    editor->window.gpu->device.poll(true);
    vexmora_render::read_gpu_timers(timer, *editor->window.gpu);
  }
  ASSERT_FALSE(timer.pending->load());
  editor->frame.presentation.render_scale = 0.5f;
  vexmora_script::CaptureRequest shot;
  shot.id = 1;
  shot.width = 64;
  shot.height = 32;
  {
    auto state = editor->script.capture->borrow_mut();
    state->waiting += 1;
    state->pending.push_back(shot);
  }
  render::capture_through_camera(*editor);
  EXPECT_FALSE(editor->frame.gpu_timing_open);
  EXPECT_TRUE(timer.pending->load()) << "the capture resolved its timestamps";
  std::vector<std::string> order;
  for (const std::string& label : timer.labels)
    if (label == "opaque + lighting" || label == "post" || label == "retro upscale") order.push_back(label);
  EXPECT_EQ(order, (std::vector<std::string>{"opaque + lighting", "post", "retro upscale"}));
  EXPECT_EQ(err.find("GPU"), std::string::npos) << err;
}

}  // namespace gpu_timing_test
