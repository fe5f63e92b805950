// The frame loop on a fake clock: pacing under a cap, delta-time snapping to
// display refreshes, the fixed ticks and their overload policy, the order of
// the frame's steps, the present mode and the mirror warning.
#include <gtest/gtest.h>

#include <sstream>

#include "frame/frame.hpp"
#include "support/frame_harness.hpp"
#include "vexmora_scene/project_config.hpp"

using vexmora_editor::test_support::FrameHarness;
using vexmora_editor::test_support::from_ms;
namespace frame = vexmora_editor::frame;

namespace {
std::int64_t started_at(const FrameHarness& h) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*h.editor.frame.last_frame_time -
                                                              *h.editor.frame.clock_start)
      .count();
}
}  // namespace

TEST(FramePacing, CappedFramesKeepTheirSchedule) {
  FrameHarness h;
  h.editor.frame.frame_cap = 60.0f;
  h.frame(5);
  std::int64_t last = started_at(h);
  EXPECT_EQ(last, 5'000'000);  // the first capped frame has no slot to wait for
  for (int i = 0; i < 4; ++i) {
    h.frame(5);
    EXPECT_EQ(started_at(h) - last, 16'666'667);
    last = started_at(h);
  }
  // A slow frame starts at once and the schedule holds: the deadline after it
  // is the missed one plus a period.
  h.frame(20);
  EXPECT_EQ(started_at(h) - last, 20'000'000);
  h.frame(5);
  EXPECT_EQ(started_at(h) - last, 2 * 16'666'667);
  last = started_at(h);
  // A stall of 100 ms starts the schedule again from the reading after it.
  h.frame(100);
  EXPECT_EQ(started_at(h) - last, 100'000'000);
  last = started_at(h);
  h.frame(5);
  EXPECT_EQ(started_at(h) - last, 16'666'667);
  // The bulk of a wait is slept, the last millisecond or so spun.
  EXPECT_GT(h.clock->slept.count(), 0);
  EXPECT_GT(h.clock->spins, 0u);
}

TEST(FramePacing, NoCapWithoutPlayOrWindow) {
  FrameHarness h;
  h.editor.frame.frame_cap = 60.0f;
  h.editor.frame.playing = false;
  h.frame(5);
  h.frame(5);
  EXPECT_EQ(started_at(h), 10'000'000);
  EXPECT_FALSE(h.editor.frame.next_frame_deadline);
}

TEST(FramePacing, SnapsToDisplayRefreshes) {
  struct Case {
    float dt, residual_in, want_dt, want_residual;
  };
  const float p = 1.0f / 60.0f;
  for (const Case& c : {Case{0.0172f, 0.0f, 0.0169167f, 0.0002833f}, Case{0.0162f, 0.0002833f, 0.0164833f, 0.0f},
                        Case{0.021f, 0.0f, 0.021f, 0.0f}, Case{0.006f, 0.0f, 0.006f, 0.0f},
                        Case{0.006f, 0.5f, 0.006f, p}, Case{0.0f, 0.1f, 0.0f, 0.1f}}) {
    float residual = c.residual_in;
    EXPECT_NEAR(frame::snap_delta(c.dt, p, residual), c.want_dt, 2e-7) << c.dt;
    EXPECT_NEAR(residual, c.want_residual, 2e-7) << c.dt;
  }
  float residual = 0.0f;
  EXPECT_EQ(frame::snap_delta(0.0172f, 0.0f, residual), 0.0172f);  // no refresh period known
}

TEST(FramePacing, HarnessSnapsAndClampsOnlyTheFigures) {
  FrameHarness h;
  h.window->refresh_mhz = 60'000;
  EXPECT_EQ(h.frame(17.2), "frame 1 at 17200000 dt 0.0169167 frame_dt 0.0169167 residual 0.0002833 ticks 1 "
                           "acc 0.000250001 overloaded 0\n");
  EXPECT_NEAR(h.editor.frame.refresh_period, 1.0f / 60.0f, 1e-9);
  h.frame(16.2);
  EXPECT_NEAR(h.editor.frame.play_dt, 0.0164833f, 2e-7);
  EXPECT_NEAR(h.editor.frame.snap_residual, 0.0f, 1e-7);
  // A 2 s stall reaches the play step whole; the figures hold 0.25 s.
  h.frame(2000);
  EXPECT_NEAR(h.editor.frame.play_dt, 2.0f, 1e-3);
  EXPECT_EQ(h.editor.frame.frame_dt, 0.25f);
  EXPECT_EQ(h.editor.frame.ui_dt, 0.25f);
  EXPECT_EQ(h.editor.frame.ticks_last_frame, 8u);
}

TEST(FramePacing, RefreshPeriodFallsBackToThePrimaryDisplay) {
  FrameHarness h;
  h.window->primary_mhz = 50'000;
  h.frame(10);
  EXPECT_NEAR(h.editor.frame.refresh_period, 0.02f, 1e-9);
  // A failed query later keeps the period; a successful one replaces it.
  h.window->primary_mhz.reset();
  h.window->refresh_mhz = 120'000;
  for (int i = 0; i < 59; ++i) h.frame(10);
  EXPECT_NEAR(h.editor.frame.refresh_period, 0.02f, 1e-9);
  h.frame(10);
  EXPECT_NEAR(h.editor.frame.refresh_period, 1.0f / 120.0f, 1e-9);
}

TEST(FixedTicks, BanksAndRuns) {
  FrameHarness h;
  h.frame(50);
  EXPECT_EQ(h.editor.frame.ticks_last_frame, 2u);  // three ticks are just over 0.05 s in single precision
  EXPECT_EQ(h.editor.frame.tick_accumulator, 0.016666664f);
  EXPECT_NEAR(h.physics->last_alpha, 1.0f, 1e-6);
  EXPECT_LT(h.physics->last_alpha, 1.0f);

  FrameHarness stall;
  stall.frame(1000);
  EXPECT_EQ(stall.editor.frame.ticks_last_frame, 8u);
  EXPECT_NEAR(stall.editor.frame.tick_accumulator, 0.0f, 1e-7);
  EXPECT_EQ(stall.editor.frame.tick_counter, 8u);
}

TEST(FixedTicks, PausedRunsOnlyQueuedSteps) {
  FrameHarness h;
  std::string error;
  h.command("step 3", error);
  h.frame(50);
  EXPECT_EQ(h.editor.frame.ticks_last_frame, 3u);
  EXPECT_EQ(h.editor.frame.tick_accumulator, 0.0f);
  EXPECT_EQ(h.physics->last_alpha, 0.0f);
  h.frame(50);
  EXPECT_EQ(h.editor.frame.ticks_last_frame, 0u);
  EXPECT_EQ(h.physics->steps, 3u);
  // Nothing was measured while paused.
  EXPECT_EQ(h.editor.frame.overload.samples, 0u);
}

TEST(FixedTicks, PhysicsPausedStillTicks) {
  FrameHarness h;
  h.editor.frame.physics_paused = true;
  h.frame(50);
  EXPECT_EQ(h.editor.frame.ticks_last_frame, 2u);
  EXPECT_EQ(h.physics->steps, 0u);
  // Half a tick is left over, and the held bodies are drawn where they
  // stand, not blended back towards the pose of the step before.
  h.frame(25);
  EXPECT_EQ(h.editor.frame.ticks_last_frame, 2u);
  EXPECT_NEAR(h.editor.frame.tick_accumulator, h.editor.frame.tick_length / 2.0f, 1e-6);
  EXPECT_EQ(h.physics->last_alpha, 1.0f);
}

TEST(FixedTicks, AnInputEdgeReachesExactlyOneTick) {
  FrameHarness h;
  vexmora_input::record_key_press(h.editor.input, "KeyA", "a");
  vexmora_input::record_key_release(h.editor.input, "KeyA");
  ASSERT_EQ(h.editor.input.tick_pressed_key_names.size(), 1u);
  const std::string key = *h.editor.input.tick_pressed_key_names.begin();
  h.frame(5);  // no tick: the edge waits for one
  EXPECT_EQ(h.editor.frame.ticks_last_frame, 0u);
  EXPECT_TRUE(h.editor.input.tick_pressed_key_names.contains(key));
  EXPECT_TRUE(h.editor.input.frame_pressed_key_names.empty());  // the frame's own edges are gone
  h.frame(12);
  ASSERT_EQ(h.editor.frame.ticks_last_frame, 1u);
  EXPECT_TRUE(h.editor.frame.tick_input.pressed_keys.contains(key));
  EXPECT_TRUE(h.editor.frame.tick_input.released_keys.contains(key));
  EXPECT_EQ(h.editor.frame.tick_input.typed, "a");
  h.frame(17);
  ASSERT_EQ(h.editor.frame.ticks_last_frame, 1u);
  EXPECT_TRUE(h.editor.frame.tick_input.pressed_keys.empty());
  EXPECT_TRUE(h.editor.frame.tick_input.typed.empty());

  // With Play off the frame clears the tick's edges itself.
  h.editor.frame.playing = false;
  vexmora_input::record_key_press(h.editor.input, "KeyB", std::nullopt);
  h.frame(17);
  EXPECT_TRUE(h.editor.input.tick_pressed_key_names.empty());
}

TEST(FixedTicks, PlayStartResets) {
  FrameHarness h;
  h.frame(50);
  h.editor.frame.overload.active = true;
  h.editor.frame.mirror_warned = true;
  h.editor.frame.frame_cap = 30;
  h.editor.frame.queued_steps = 2;
  vexmora_input::record_key_press(h.editor.input, "KeyA", std::nullopt);
  frame::start_play(h.editor);
  EXPECT_EQ(h.editor.frame.tick_accumulator, 0.0f);
  EXPECT_EQ(h.editor.frame.tick_counter, 0u);
  EXPECT_FALSE(h.editor.frame.overload.active);
  EXPECT_FALSE(h.editor.frame.mirror_warned);
  EXPECT_EQ(h.editor.frame.frame_cap, 0.0f);
  EXPECT_EQ(h.editor.frame.queued_steps, 2u);  // the first unpaused call drops them
  EXPECT_TRUE(h.editor.input.tick_pressed_key_names.empty());
  EXPECT_TRUE(h.editor.world.physics);
}

namespace {
// Frames of one tick's length at `ms` per tick; the lines of all of them.
std::string overloaded_frames(FrameHarness& h, int frames) {
  std::string out, error;
  h.command("tickcost 40", error);
  for (int i = 0; i < frames; ++i) out += h.frame(16.667);
  return out;
}
}  // namespace

TEST(TickOverload, SlowMotionAfterSixFramesAndOneWarning) {
  FrameHarness h;
  std::string out, error;
  h.command("tickcost 40", error);
  for (int i = 1; i <= 5; ++i) {
    h.frame(16.667);
    EXPECT_FALSE(h.editor.frame.overload.active) << i;
  }
  h.frame(16.667);
  EXPECT_TRUE(h.editor.frame.overload.active);
  EXPECT_TRUE(h.editor.frame.profiler.borrow_mut()->overloaded);
  for (int i = 7; i <= 65; ++i) {
    out += h.frame(16.667);
    EXPECT_EQ(h.editor.frame.ticks_last_frame, 1u) << i;
  }
  EXPECT_EQ(out.find("console"), std::string::npos);  // the profiling window is still open
  out = h.frame(16.667);
  const std::string warning =
      "console 1 The fixed tick costs 40.0 ms, more than its 16.7 ms slice: this machine can't run the game in real "
      "time. It now runs one tick per frame, so it plays in slow motion instead of dropping to a few frames a "
      "second. Top costs per frame: ";
  EXPECT_NE(out.find(warning), std::string::npos) << out;
  EXPECT_EQ(overloaded_frames(h, 100).find("console"), std::string::npos);  // once per Play
}

TEST(TickOverload, CatchUpWarnsAndDropsNoTick) {
  FrameHarness h;
  h.editor.project.config().tick_overload = vexmora_scene::TickOverloadDoc::CatchUp;
  const std::string out = overloaded_frames(h, 70);
  EXPECT_NE(out.find("It keeps catching up, so the frame rate will fall as far as it has to."), std::string::npos);
  // Every frame banks several ticks (each frame takes more than one tick of
  // time) and runs them all, up to the cap.
  EXPECT_EQ(h.editor.frame.ticks_last_frame, 8u);
  EXPECT_TRUE(h.editor.frame.overload.active);
}

TEST(TickOverload, ShortOverloadIsNotReported) {
  frame::FrameState f;
  vexmora_editor::app::Console console;
  console.echo = false;
  for (int i = 0; i < 6; ++i) frame::feed_overload_monitor(f, console, 1, 40.0f, false);
  ASSERT_TRUE(f.overload.active);
  // The cost falls: the overload ends inside the window, which then closes quietly.
  int frames = 0;
  while (f.overload.active && frames < 59) frame::feed_overload_monitor(f, console, 1, 1.0f, false), ++frames;
  EXPECT_FALSE(f.overload.active);
  for (int i = 0; i < 100; ++i) frame::feed_overload_monitor(f, console, 1, 1.0f, false);
  EXPECT_TRUE(console.entries().empty());
  EXPECT_FALSE(f.overload.warned);
  // A frame without ticks leaves the averages alone.
  const auto before = f.overload;
  frame::feed_overload_monitor(f, console, 0, 0.0f, false);
  EXPECT_EQ(f.overload.ema_ms, before.ema_ms);
  EXPECT_EQ(f.overload.samples, before.samples);
}

TEST(TickOverload, LeavesBelowEightyPercentOfTheBudget) {
  frame::FrameState f;
  vexmora_editor::app::Console console;
  console.echo = false;
  for (int i = 0; i < 6; ++i) frame::feed_overload_monitor(f, console, 2, 40.0f, false);  // 20 ms per tick
  ASSERT_TRUE(f.overload.active);
  while (f.overload.ema_ms >= 13.333334f) {
    ASSERT_TRUE(f.overload.active) << f.overload.ema_ms;
    frame::feed_overload_monitor(f, console, 1, 10.0f, false);
  }
  EXPECT_FALSE(f.overload.active);
}

TEST(FrameHarnessCommands, BadLinesAreReported) {
  FrameHarness h;
  std::istringstream in("cap 60\nwarp 3\nframe x\nframe 5\n\n");
  std::ostringstream out, err;
  h.run(in, out, err);
  EXPECT_EQ(err.str(),
            "editor_frame_harness: unknown command \"warp\" (refresh, cap, tickcost, step, frame)\n"
            "editor_frame_harness: expected a number that is not negative after \"frame\": frame x\n");
  EXPECT_EQ(out.str(),
            "frame 1 at 5000000 dt 0.0050000 frame_dt 0.0050000 residual 0.0000000 ticks 0 acc 0.005000000 "
            "overloaded 0\n");
}

namespace {
const std::vector<std::string> kFirstHalf = {
    "frame pacing", "frame figures", "style watch",    "renderer reset",   "sprite slot release", "maps",
    "tile-map meshes", "scene sync", "anchor position", "planet requests", "world streaming",     "terrain busy",
    "terrain checkpoints", "remesh pump", "sky",        "vertex paint",     "gamepads",            "raw input",
    "rebind capture", "play step",   "drawing half"};
const std::vector<std::string> kDrawingUpToTheSurface = {
    "input edges", "cursor lock", "asset messages and worker results", "model, effect and material sync",
    // The work each step does, as it runs: a step with nothing behind it
    // leaves its own line alone.
    "sync_scene_models", "sync_vfx_assets", "sync_scene_materials",
    "shader rebuilds", "GI texture", "refresh_gi_texture", "reflection probes", "SDF shapes", "render-target cameras", "script captures",
    "present mode", "surface frame"};
}  // namespace

TEST(FrameOrder, WithoutASurfaceTheFrameEndsAtTheSurfaceFrame) {
  FrameHarness h;
  std::vector<std::string> trace;
  h.editor.frame.trace = [&](std::string_view s) { trace.emplace_back(s); };
  EXPECT_FALSE(frame::run_frame(h.editor, true));
  std::vector<std::string> want = kFirstHalf;
  want.insert(want.end(), kDrawingUpToTheSurface.begin(), kDrawingUpToTheSurface.end());
  EXPECT_EQ(trace, want);
}

TEST(PresentMode, FollowsTheVsyncSettingOnce) {
  using vx_gpu::PresentMode;
  vexmora_editor::app::Console console;
  console.echo = false;
  std::uint8_t applied = 0;
  const std::vector<PresentMode> fifo_only = {PresentMode::Fifo};
  EXPECT_FALSE(frame::present_mode_change(console, 0, applied, fifo_only));
  EXPECT_EQ(frame::present_mode_change(console, 2, applied, fifo_only), PresentMode::Fifo);
  EXPECT_FALSE(frame::present_mode_change(console, 2, applied, fifo_only));
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries()[0].text, "frame pacing: Off → Fifo");
  EXPECT_EQ(console.entries()[0].level, vexmora_editor::app::Level::Info);
  const std::vector<PresentMode> all = {PresentMode::Fifo, PresentMode::Mailbox, PresentMode::Immediate};
  EXPECT_EQ(frame::present_mode_change(console, 1, applied, all), PresentMode::Mailbox);
  EXPECT_EQ(frame::present_mode_change(console, 2, applied, all), PresentMode::Immediate);
  EXPECT_EQ(console.entries().back().text, "frame pacing: Off → Immediate");
}

TEST(MirrorWatch, WarnsOnceOnTheThirtiethRebuiltFrame) {
  FrameHarness h;
  auto& console = h.editor.app.console;
  for (std::uint32_t n = 1; n <= 40; ++n) {
    h.editor.frame.profiler.borrow_mut()->mirror_rebuild_streak = n;
    frame::watch_mirror(h.editor);
    EXPECT_EQ(console.entries().size(), n < 30 ? 0u : 1u) << n;
  }
  EXPECT_TRUE(console.entries()[0].text.starts_with(
      "the scripts' copy of the scene has been rebuilt from scratch on each of the last 30 frames"));
  EXPECT_NE(console.entries()[0].text.find("The last cause: unknown."), std::string::npos);
  frame::start_play(h.editor);  // a new Play may warn again
  frame::watch_mirror(h.editor);
  EXPECT_EQ(console.entries().size(), 2u);
}
