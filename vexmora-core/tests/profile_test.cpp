/*
 * Collects costs in per-frame tallies, which `profile_frame` then closes: it feeds each tally into
 * a smoothed average and a ring of 60 samples, records a hitch if the frame was too slow, and
 * empties the tallies. Reports, tables and sorted lists read those statistics, so they show
 * nothing new until a frame is closed. Nothing is collected while the profiler is off. The last
 * test covers the cell that hands out the profiler to one borrower at a time.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "vexmora_core/profile.hpp"

using namespace vexmora_core::profile;
using C = ProfileCategory;

namespace {

FrameProfiler enabled_profiler() {
  FrameProfiler p;
  p.profile_enable(true);
  return p;
}

// One frame whose category costs are exactly `ms` (others 0).
void frame_with(FrameProfiler& p, std::initializer_list<std::pair<C, float>> costs) {
  for (auto [c, ms] : costs) p.profile_add(c, ms);
  p.profile_frame();
}

}  // namespace

TEST(Profiler, SmoothingStartsAtFirstSampleThenBlends) {
  auto p = enabled_profiler();
  frame_with(p, {{C::Physics, 3.0f}, {C::Physics, 1.5f}});  // adds within a frame sum
  EXPECT_EQ(p.category_stats[C::Physics].ema, 4.5f);
  frame_with(p, {{C::Physics, 7.25f}});
  // The new sample weighs about a tenth and the old average nine tenths: 7.25 after 4.5 gives
  // roughly 4.775.
  EXPECT_EQ(p.category_stats[C::Physics].ema, 7.25f * 0.10000002f + 4.5f * 0.9f);
  // Every category receives a sample each frame, zero when idle.
  EXPECT_EQ(p.category_stats[C::Render].samples, (std::vector<float>{0.0f, 0.0f}));
}

TEST(Profiler, DisabledCallsLeaveNothingBehind) {
  FrameProfiler p;
  p.profile_add(C::Audio, 9.0f);
  p.profile_add_named("boss", 9.0f);
  p.profile_frame();
  EXPECT_TRUE(p.category_frame.empty());
  EXPECT_TRUE(p.category_stats.empty());
  EXPECT_EQ(p.frames, 0u);
  EXPECT_EQ(p.profile_report(3), "");
  EXPECT_TRUE(p.profile_sorted_costs().empty());
  p.profile_enable(true);
  p.profile_frame();
  // A zero here shows that the 9.0 added while the profiler was off was dropped, not held back for
  // the first enabled frame.
  EXPECT_EQ(p.category_stats[C::Audio].ema, 0.0f);
  EXPECT_EQ(p.category_stats[C::Audio].samples, std::vector<float>{0.0f});
}

TEST(Profiler, RingWrapsAfterSixtySamples) {
  auto p = enabled_profiler();
  for (int i = 0; i < 60; ++i) frame_with(p, {{C::Ui, static_cast<float>(i + 1)}});
  const auto& s = p.category_stats[C::Ui];
  ASSERT_EQ(s.samples.size(), 60u);
  // Slot i now holds i + 1 and the write position is back at 0. The next two frames overwrite
  // slots 0 and 1, so slot 2 still holds 3.
  EXPECT_EQ(s.next, 0u);
  frame_with(p, {{C::Ui, 100.0f}});
  EXPECT_EQ(s.samples[0], 100.0f);
  EXPECT_EQ(s.next, 1u);
  frame_with(p, {{C::Ui, 200.0f}});
  EXPECT_EQ(s.samples[1], 200.0f);
  EXPECT_EQ(s.samples[2], 3.0f);
  EXPECT_EQ(s.next, 2u);
  EXPECT_EQ(s.worst(), 200.0f);
}

TEST(Profiler, HitchThreshold) {
  struct Case {
    float a, b;
    bool hitch;
  };
  // The limit applies to the sum of the categories and includes 50 itself: 30 + 20 is a hitch, 25
  // + 24.99 is not.
  const Case cases[] = {{30.0f, 20.0f, true}, {25.0f, 24.99f, false}, {0.0f, 0.0f, false}, {50.0f, 0.0f, true}};
  for (const auto& c : cases) {
    auto p = enabled_profiler();
    frame_with(p, {{C::Render, c.a}, {C::Scripts, c.b}});
    EXPECT_EQ(p.hitches.size(), c.hitch ? 1u : 0u) << c.a << " + " << c.b;
  }
}

TEST(Profiler, HitchListsCostlyCategoriesLargestFirstKeepingCategoryOrderOnTies) {
  auto p = enabled_profiler();
  // An empty frame takes number 0, so the hitch below is recorded as frame 1.
  frame_with(p, {});
  frame_with(p, {{C::Render, 20.0f}, {C::Audio, 10.0f}, {C::Physics, 20.0f}, {C::Ui, 0.0f}});
  auto hitches = p.profile_hitches();
  ASSERT_EQ(hitches.size(), 1u);
  // Physics comes before Render although Render was added first. Ui cost nothing and is left out,
  // and the total is 20 + 20 + 10.
  const HitchRecord expected{{{C::Physics, 20.0f}, {C::Render, 20.0f}, {C::Audio, 10.0f}}, 1, 50.0f};
  EXPECT_EQ(hitches[0], expected);
}

TEST(Profiler, HitchRingKeepsNewestSixtyFourAndDrains) {
  auto p = enabled_profiler();
  for (int i = 0; i < 70; ++i) frame_with(p, {{C::Terrain, 60.0f}});
  auto hitches = p.profile_hitches();
  ASSERT_EQ(hitches.size(), 64u);
  // Frames 0 to 69 all hitch; with room for 64, the oldest six are gone. Reading the list also
  // empties it.
  EXPECT_EQ(hitches.front().frame, 6u);
  EXPECT_EQ(hitches.back().frame, 69u);
  EXPECT_TRUE(p.profile_hitches().empty());
}

TEST(Profiler, LateScriptNamesAreBackfilledWithZeros) {
  auto p = enabled_profiler();
  p.profile_add_named("early", 2.0f);
  p.profile_frame();
  EXPECT_EQ(p.script_stats["early"].ema, 2.0f);  // first seen at frame 0: ema is the value
  for (int i = 0; i < 9; ++i) p.profile_frame();
  ASSERT_EQ(p.frames, 10u);
  p.profile_add_named("late", 4.0f);
  p.profile_frame();
  const auto& late = p.script_stats["late"];
  // Ten zeros stand in for the frames before the name appeared, then comes the 4. The average
  // therefore starts from 0 and reaches only about 0.4, whereas "early" took its first value
  // whole.
  ASSERT_EQ(late.samples.size(), 11u);
  EXPECT_EQ(late.samples.back(), 4.0f);
  EXPECT_EQ(late.ema, 4.0f * 0.10000002f);
  // An idle script keeps receiving zero samples.
  EXPECT_EQ(p.script_stats["early"].samples.size(), 11u);
  EXPECT_TRUE(p.script_frame.empty());
}

TEST(Profiler, ReportWorkedCase) {
  auto p = enabled_profiler();
  p.profile_add_named("enemy_ai", 1.51f);
  p.profile_add_named("door", 0.2f);
  frame_with(p, {{C::Physics, 4.26f}, {C::Scripts, 2.04f}, {C::Audio, 0.03f}});
  // After a single frame the averages equal the raw costs, so 4.26 prints as 4.3. Audio at 0.03 is
  // too small to list, and only the costliest script is named, behind the scripts entry. The
  // argument limits the number of categories, so 1 cuts scripts and its script name together.
  EXPECT_EQ(p.profile_report(3), "physics 4.3 ms \u00B7 scripts 2.0 ms (enemy_ai 1.5)");
  EXPECT_EQ(p.profile_report(1), "physics 4.3 ms");
  EXPECT_EQ(p.profile_report(0), "");
}

TEST(Profiler, ReportEmptyBelowThresholdAndOmitsQuietTopScript) {
  auto p = enabled_profiler();
  frame_with(p, {{C::Physics, 0.049f}, {C::Mirror, 0.01f}});
  EXPECT_EQ(p.profile_report(5), "");
  auto q = enabled_profiler();
  q.profile_add_named("idle", 0.01f);
  frame_with(q, {{C::Scripts, 1.0f}});
  EXPECT_EQ(q.profile_report(5), "scripts 1.0 ms");
}

TEST(Profiler, CategoryFiguresForThePerfTable) {
  auto p = enabled_profiler();
  EXPECT_EQ(p.profile_category_cost(C::Physics), (std::pair{0.0f, 0.0f}));  // no frame yet
  frame_with(p, {{C::Physics, 8.0f}, {C::Audio, 1.0f}});
  frame_with(p, {{C::Physics, 2.0f}});
  // The pair is the smoothed cost, about 0.2 + 7.2 = 7.4, and the worst sample still in the ring,
  // 8.
  EXPECT_EQ(p.profile_category_cost(C::Physics), (std::pair{2.0f * 0.10000002f + 8.0f * 0.9f, 8.0f}));
  EXPECT_EQ(p.profile_accounted_ms(), p.category_stats[C::Physics].ema + p.category_stats[C::Audio].ema);
  p.profile_enable(false);
  EXPECT_EQ(p.profile_category_cost(C::Physics), (std::pair{0.0f, 0.0f}));
  EXPECT_EQ(p.profile_accounted_ms(), 0.0f);
}

TEST(Profiler, SortedCostsOrderAndWorst) {
  auto p = enabled_profiler();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  p.profile_add_named("b", 1.0f);
  p.profile_add_named("a", 1.0f);
  p.profile_add_named("c", 3.0f);
  p.profile_add_named("n", nan);
  p.profile_frame();
  auto costs = p.profile_sorted_costs();
  ASSERT_EQ(costs.size(), 4u);
  EXPECT_EQ(costs[0].name, "n");  // not-a-number ranks above every number
  // The bad sample never counts as the largest, so the worst cost stays 0 while the average is not
  // a number.
  EXPECT_EQ(costs[0].worst, 0.0f);
  EXPECT_EQ(costs[1].name, "c");
  // Equal costs are ordered by name, not by the order in which they were added.
  EXPECT_EQ(costs[2].name, "a");
  EXPECT_EQ(costs[3].name, "b");
  auto c = p.profile_script_cost("c");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (std::pair{3.0f, 3.0f}));
  EXPECT_FALSE(p.profile_script_cost("missing"));
}

TEST(Profiler, CategoryNames) {
  EXPECT_EQ(profile_category_from_name("animation"), C::Animation);
  EXPECT_EQ(profile_category_from_name("ui"), C::Ui);
  EXPECT_EQ(profile_category_from_name("render"), C::Render);
  for (const char* bad : {"Animation", " ui", "draws", ""}) EXPECT_FALSE(profile_category_from_name(bad)) << bad;
  // Ties the name table to the enum: a new category needs its name at the index equal to its
  // value.
  for (std::size_t i = 0; i < kCategoryCount; ++i)
    EXPECT_EQ(profile_category_from_name(kCategoryNames[i]), static_cast<C>(i));
}

TEST(Profiler, SwitchingClearsStatisticsButKeepsHitches) {
  auto p = enabled_profiler();
  frame_with(p, {{C::Models, 55.0f}});
  p.counts[3] = 12;
  p.animators = 4;
  p.profile_enable(true);  // already on: nothing cleared
  EXPECT_EQ(p.frames, 1u);
  EXPECT_FALSE(p.category_stats.empty());
  // Only a real change of state clears the statistics and `counts`; `animators` and the recorded
  // hitches survive it.
  p.profile_enable(false);
  p.profile_enable(true);
  EXPECT_EQ(p.frames, 0u);
  EXPECT_TRUE(p.category_stats.empty());
  EXPECT_EQ(p.counts[3], 0u);
  EXPECT_EQ(p.animators, 4u);
  EXPECT_EQ(p.hitches.size(), 1u);
}

TEST(Profiler, MirrorAndRayCountersRollOverEachFrame) {
  FrameProfiler p;
  p.mirror_rebuilds = 2;
  p.rays = 5;
  p.profile_frame();  // disabled: the streak still counts, the frame's counts are dropped
  // The streak counts consecutive frames with a rebuild, not rebuilds: two in this frame add 1,
  // three in the next add 1 more, and a frame without any resets it to 0.
  EXPECT_EQ(p.mirror_rebuild_streak, 1u);
  EXPECT_EQ(p.mirror_rebuilds, 0u);
  EXPECT_EQ(p.last_rays, 0u);
  p.profile_enable(true);
  p.mirror_rebuilds = 3;
  p.mirror_refreshed = 7;
  p.rays = 40;
  p.ray_ms = 1.5f;
  p.profile_frame();
  EXPECT_EQ(p.mirror_rebuild_streak, 2u);
  EXPECT_EQ(p.last_mirror_rebuilds, 3u);
  EXPECT_EQ(p.last_mirror_refreshed, 7u);
  EXPECT_EQ(p.last_rays, 40u);
  EXPECT_EQ(p.last_ray_ms, 1.5f);
  EXPECT_EQ(p.rays, 0u);
  p.profile_frame();
  EXPECT_EQ(p.mirror_rebuild_streak, 0u);
  p.mirror_rebuild_streak = std::numeric_limits<std::uint32_t>::max();
  p.mirror_rebuilds = 1;
  p.profile_frame();
  // The streak stops at its maximum; wrapping to 0 would read as no rebuilds at all.
  EXPECT_EQ(p.mirror_rebuild_streak, std::numeric_limits<std::uint32_t>::max());
}

TEST(Profiler, ElapsedMilliseconds) {
  using namespace std::chrono;
  auto t0 = steady_clock::now();
  EXPECT_EQ(elapsed_ms_between(t0, t0 + milliseconds(1500)), 1500.0f);
  EXPECT_EQ(elapsed_ms_between(t0, t0 + microseconds(250)), 0.25f);
  // An end before the start gives 0, not a negative time.
  EXPECT_EQ(elapsed_ms_between(t0 + seconds(1), t0), 0.0f);
  EXPECT_EQ(elapsed_ms(steady_clock::now() + seconds(5)), 0.0f);
  EXPECT_GE(elapsed_ms(t0), 0.0f);
}

TEST(ProfilerDeathTest, OverlappingBorrowIsABrokenInvariant) {
  ProfilerCell cell;
  {
    // The borrow lasts as long as `b`, so the block has to close before the cell can be borrowed
    // again.
    auto b = cell.borrow_mut();
    b->profile_enable(true);
  }
  EXPECT_FALSE(cell.is_borrowed());
  EXPECT_TRUE(cell.borrow_mut()->enabled);
  EXPECT_DEATH(
      {
        auto outer = cell.borrow_mut();
        auto inner = cell.borrow_mut();
      },
      "already borrowed");
}
