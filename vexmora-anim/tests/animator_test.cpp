#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>

#include "test_util.hpp"
#include "vexmora_anim/animator.hpp"

namespace vexmora_anim {
namespace {
using namespace vexmora_anim::testing;

/// A clip moving joint `joint` along x from `from` to `to` over `duration`.
Clip slide(float duration, float from, float to, std::uint32_t joint = 0) {
  Clip c;
  c.duration = duration;
  c.channels.resize(1);
  c.channels[0].joint = joint;
  KeyTrack3 t;
  t.times = {0, duration};
  t.values = {Vec3(from, 0, 0), Vec3(to, 0, 0)};
  c.channels[0].translation = t;
  return c;
}

Clip with_event(Clip c, float time) {
  c.events.push_back(ClipEvent{"hit", time});
  return c;
}

Animator single(std::vector<AnimState> states, std::optional<std::uint32_t> default_state = std::nullopt,
                float fade = 0.0f) {
  std::vector<AnimLayer> layers;
  layers.emplace_back("base", std::move(states), default_state);
  return Animator(Pose(2), std::move(layers), fade);
}

float x0(const Animator& a) { return a.output[0].translation.x; }

// A clip of 200,000 events, each crossed every frame, calls no more than
// the bound a step; the rest are counted, and each frame's step stays short.
TEST(Animator, OneStepFiresAtMostTheBoundOfEvents) {
  Clip clip = slide(0.01f, 0, 1);
  for (int i = 0; i < 200000; ++i) clip.events.push_back(ClipEvent{"hit", 0.005f});
  clip.events_sorted = true;
  Animator a = single({AnimState("loop", std::move(clip))}, 0);
  const auto start = std::chrono::steady_clock::now();
  for (int frame = 0; frame < 10; ++frame) {
    anim_evaluate_pose(a, 1.0f / 60.0f);
    EXPECT_EQ(a.fired_events.size(), kMaxFiredEvents);
    EXPECT_GT(a.events_left_out, 0u);
    a.fired_events.clear();
    a.events_left_out = 0;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Animator, EventsAndTimeAdvance) {
  // Looped 1 s, event at 0.5, from 0.4 by 2.2: crossed three times, fired twice.
  Animator a = single({AnimState("loop", with_event(slide(1, 0, 1), 0.5f))});
  a.play(0, 0, 0.0f, false);
  anim_evaluate_pose(a, 0.0f);
  a.seek(0, 0.4f);
  anim_evaluate_pose(a, 2.2f);
  EXPECT_EQ(a.fired_events.size(), 2u);
  EXPECT_NEAR(a.layers[0].time, 0.6f, 1e-5f);

  // Huge and non-finite steps stay capped.
  for (float dt : {1e30f, std::numeric_limits<float>::infinity(), NAN}) {
    a.fired_events.clear();
    anim_evaluate_pose(a, dt);
    EXPECT_LE(a.fired_events.size(), 2u) << dt;
    a.play(0, 0, 0.0f, true);
  }

  // An event at 0 fires on the first update and at each wrap.
  Animator b = single({AnimState("loop", with_event(slide(1, 0, 1), 0.0f))}, 0);
  std::vector<std::size_t> counts;
  for (float dt : {0.1f, 0.5f, 0.3f, 0.2f, 0.5f}) {
    anim_evaluate_pose(b, dt);
    counts.push_back(b.fired_events.size());
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 1, 2, 2}));

  // A non-looped event at the exact end fires once.
  Animator c = single({AnimState("once", with_event(slide(1, 0, 1), 1.0f), 1.0f, false)}, 0);
  for (int i = 0; i < 5; ++i) anim_evaluate_pose(c, 0.4f);
  EXPECT_EQ(c.fired_events.size(), 1u);
  EXPECT_TRUE(c.layers[0].finished);
  EXPECT_EQ(x0(c), 1.0f);  // layer 0 holds the last frame

  // Weight 0: time and events move on, the pose does not.
  Animator d = single({AnimState("loop", with_event(slide(1, 0, 1), 0.5f))}, 0);
  d.layers[0].weight = 0.0f;
  anim_evaluate_pose(d, 0.7f);
  EXPECT_EQ(d.fired_events.size(), 1u);
  EXPECT_NEAR(d.layers[0].time, 0.7f, 1e-6f);
  EXPECT_EQ(x0(d), 0.0f);
}

/// Events at `times` sorted as the clip binding sorts them.
Clip with_sorted_events(Clip c, std::vector<float> times) {
  auto key = [](float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits < 0 ? bits ^ 0x7fffffff : bits;
  };
  std::stable_sort(times.begin(), times.end(), [&](float a, float b) { return key(a) < key(b); });
  for (std::size_t i = 0; i < times.size(); ++i) c.events.push_back(ClipEvent{"e" + std::to_string(i), times[i]});
  c.events_sorted = true;
  return c;
}

TEST(Animator, EventLookupFiresWhatAScanOfEveryEventFires) {
  // The sorted lookup against the scan of every event, step by step, for
  // times on and near the ends, duplicates, signed zeros, NaN and beyond the
  // clip; looped and not, with restarts and steps from tiny to several turns.
  const std::vector<float> times = {-1.0f, -0.0f, 0.0f, 0.0f, 1e-7f, 0.25f, 0.5f, 0.5f, 0.7499999f, 0.75f,
                                    0.999999f, 1.0f, 1.5f, NAN, std::numeric_limits<float>::infinity()};
  const Clip sorted = with_sorted_events(slide(1, 0, 1), times);
  Clip scanned = sorted;
  scanned.events_sorted = false;
  const float steps[] = {0.0f, 0.016f, 0.25f, 0.2500001f, 0.49f, 0.999f, 1.0f, 1.25f, 2.5f, 1e-6f, 0.75f, 7.0f};
  for (const bool looped : {true, false}) {
    Animator a = single({AnimState("s", sorted, 1.0f, looped)}, 0);
    Animator b = single({AnimState("s", scanned, 1.0f, looped)}, 0);
    for (int round = 0; round < 3; ++round) {
      for (const float dt : steps) {
        anim_evaluate_pose(a, dt);
        anim_evaluate_pose(b, dt);
        ASSERT_EQ(a.fired_events, b.fired_events) << "looped " << looped << ", round " << round << ", dt " << dt;
        a.fired_events.clear();
        b.fired_events.clear();
      }
      const float at = round == 0 ? 0.5f : round == 1 ? 0.0f : 0.75f;
      a.play(0, 0, 0.0f, true);
      b.play(0, 0, 0.0f, true);
      a.seek(0, at);
      b.seek(0, at);
    }
  }
}

TEST(Animator, AFrameOfAClipWithManyEventsLooksAtTheDueOnes) {
  // 200,000 events on a looped 100 s clip: a frame of 1/60 s passes about 33
  // of them. A frame that looked at every event would take milliseconds
  // here; the bound is far below that and far below a frame's budget.
  std::vector<float> times(200000);
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = float(i) * 0.0005f;
  Animator a = single({AnimState("s", with_sorted_events(slide(100, 0, 1), times))}, 0);
  std::size_t fired = 0;
  constexpr int kFrames = 600;
  const auto start = std::chrono::steady_clock::now();
  for (int frame = 0; frame < kFrames; ++frame) {
    anim_evaluate_pose(a, 1.0f / 60.0f);
    fired += a.fired_events.size();
    a.fired_events.clear();
  }
  const double per_frame_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kFrames;
  EXPECT_NEAR(double(fired), 10.0 / 0.0005, 5.0);  // every event of the ten seconds played, once
  EXPECT_LT(per_frame_ms, 0.5);
}

TEST(Animator, CrossfadesAndReplays) {
  Animator a = single({AnimState("a", slide(1, 0, 0)), AnimState("b", slide(1, 1, 1))}, 0, 0.5f);
  anim_evaluate_pose(a, 0.1f);
  a.play(0, 1, std::nullopt, false);  // default_fade 0.5
  anim_evaluate_pose(a, 0.125f);
  EXPECT_NEAR(x0(a), 0.15625f, 1e-6f);
  anim_evaluate_pose(a, 0.25f);
  EXPECT_NEAR(x0(a), 0.84375f, 1e-6f);
  anim_evaluate_pose(a, 0.2f);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a.layers[0].fade));
  EXPECT_EQ(x0(a), 1.0f);

  // Replaying the unfinished current state changes nothing; restart does.
  const float t = a.layers[0].time;
  a.play(0, 1, std::nullopt, false);
  EXPECT_EQ(a.layers[0].time, t);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a.layers[0].fade));
  a.play(0, 1, 0.0f, true);
  EXPECT_EQ(a.layers[0].time, 0.0f);

  // A state's own fade-in beats the given fade and the transition map.
  a.layers[0].states[0].fade_in = 0.25f;
  a.layers[0].transitions[{1, 0}] = 2.0f;
  EXPECT_EQ(a.layers[0].transition_time(true, 1, 0, 9.0f), 0.25f);
  a.layers[0].states[0].fade_in.reset();
  EXPECT_EQ(a.layers[0].transition_time(true, 1, 0, 9.0f), 2.0f);
  EXPECT_EQ(a.layers[0].transition_time(false, 1, 0, 9.0f), 9.0f);
}

TEST(Animator, PlayDuringCrossfadeFreezesWithoutJump) {
  Animator a = single({AnimState("a", slide(1, 0, 1)), AnimState("b", slide(1, 2, 4)), AnimState("c", slide(1, -3, -1))},
                      0, 0.0f);
  anim_evaluate_pose(a, 0.2f);
  a.play(0, 1, 0.5f, false);
  anim_evaluate_pose(a, 0.2f);
  const Pose before = a.output;
  a.play(0, 2, 0.5f, false);
  ASSERT_TRUE(std::holds_alternative<FadeFromPose>(a.layers[0].fade));
  EXPECT_EQ(std::get<FadeFromPose>(a.layers[0].fade).joints, (std::vector<std::uint32_t>{0}));
  anim_evaluate_pose(a, 0.0f);
  expect_trs_near(a.output[0], before[0], 1e-5f);
  anim_evaluate_pose(a, 0.6f);
  EXPECT_NEAR(x0(a), -3 + 2 * 0.6f, 1e-5f);
}

TEST(Animator, FinishedStatesByLayer) {
  std::vector<AnimLayer> layers;
  layers.emplace_back("base", std::vector<AnimState>{AnimState("once", slide(1, 0, 1), 1, false)}, std::nullopt);
  layers.emplace_back("upper", std::vector<AnimState>{AnimState("wave", slide(1, 1, 1, 1), 1, false)}, std::nullopt);
  Animator a(Pose(2), std::move(layers), 0.5f);
  a.play(0, 0, std::nullopt, false);
  a.play(1, 0, std::nullopt, false);
  anim_evaluate_pose(a, 1.0f);
  EXPECT_EQ(x0(a), 1.0f);
  EXPECT_EQ(a.output[1].translation.x, 1.0f);  // the fade-out starts at full weight
  EXPECT_EQ(a.layers[1].phase, LayerPhase::NoState);
  anim_evaluate_pose(a, 0.25f);
  EXPECT_EQ(x0(a), 1.0f);  // the base layer holds its last frame
  EXPECT_NEAR(a.output[1].translation.x, 0.5f, 1e-6f);
  anim_evaluate_pose(a, 0.3f);
  EXPECT_EQ(a.output[1].translation.x, 0.0f);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a.layers[1].fade));

  // With a default state the finished one fades back to it.
  Animator b = single({AnimState("idle", slide(1, 5, 5)), AnimState("attack", slide(1, 0, 1), 1, false)}, 0, 0.0f);
  b.layers[0].transitions[{1, 0}] = 0.5f;
  b.play(0, 1, 0.0f, false);
  anim_evaluate_pose(b, 1.0f);
  EXPECT_EQ(b.layers[0].current, 0u);
  EXPECT_EQ(x0(b), 1.0f);  // the crossfade starts from the finished frame
  anim_evaluate_pose(b, 0.5f);
  EXPECT_EQ(x0(b), 5.0f);

  // Seek clamps and clears finished; stop without a default state and no fade ends at once.
  b.layers[0].default_state.reset();
  b.play(0, 1, 0.0f, false);
  anim_evaluate_pose(b, 2.0f);
  EXPECT_TRUE(b.layers[0].finished);
  b.seek(0, 5.0f);
  EXPECT_EQ(b.layers[0].time, 1.0f);
  EXPECT_FALSE(b.layers[0].finished);
  b.seek(0, -1.0f);
  EXPECT_EQ(b.layers[0].time, 0.0f);
  b.seek(7, 0.5f);  // out of range: ignored
  b.stop(0, 0.0f);
  EXPECT_EQ(b.layers[0].phase, LayerPhase::NoState);
  anim_evaluate_pose(b, 0.1f);
  EXPECT_EQ(x0(b), 0.0f);
}

TEST(Animator, StopReturnsToDefaultOrFadesOut) {
  Animator a = single({AnimState("idle", slide(1, 5, 5)), AnimState("run", slide(1, 1, 1))}, 0);
  a.play(0, 1, 0.0f, false);
  anim_evaluate_pose(a, 0.1f);
  EXPECT_EQ(x0(a), 1.0f);
  a.stop(0, 0.0f);
  anim_evaluate_pose(a, 0.1f);
  EXPECT_EQ(x0(a), 5.0f);
  const float t = a.layers[0].time;
  a.stop(0, 0.0f);  // already on the default state
  EXPECT_EQ(a.layers[0].time, t);

  Animator b = single({AnimState("run", slide(1, 1, 1))});
  b.play(0, 0, 0.0f, false);
  anim_evaluate_pose(b, 0.1f);
  b.stop(0, 0.5f);
  EXPECT_EQ(b.layers[0].phase, LayerPhase::NoState);
  anim_evaluate_pose(b, 0.25f);
  EXPECT_NEAR(x0(b), 0.5f, 1e-6f);
  // Playing during the fade-out starts from the faded pose.
  b.play(0, 0, 0.5f, false);
  anim_evaluate_pose(b, 0.0f);
  EXPECT_NEAR(x0(b), 0.5f, 1e-5f);
  anim_evaluate_pose(b, 0.5f);
  EXPECT_EQ(x0(b), 1.0f);
}

TEST(Animator, AdditiveMaskedAndSnappedLayers) {
  Clip base = slide(1, 1, 1);
  base.channels[0].rotation = KeyTrack4{{0}, {about(Vec3(0, 1, 0), 0.3f)}, {}, KeyMode::Linear};
  Clip pose_clip = slide(1, 2, 2);  // the same pose at every time
  pose_clip.channels[0].rotation = KeyTrack4{{0}, {about(Vec3(0, 0, 1), 0.5f)}, {}, KeyMode::Linear};
  pose_clip.channels[0].scale = KeyTrack3{{0}, {Vec3(2)}, {}, KeyMode::Linear};
  std::vector<AnimLayer> layers;
  layers.emplace_back("base", std::vector<AnimState>{AnimState("base", base)}, 0);
  layers.emplace_back("add", std::vector<AnimState>{AnimState("still", pose_clip), AnimState("move", slide(1, 0, 1))}, 0);
  layers[1].additive = true;
  Animator a(Pose(2), std::move(layers), 0.0f);
  anim_evaluate_pose(a, 0.3f);
  expect_trs_near(a.output[0], at(Vec3(1, 0, 0), about(Vec3(0, 1, 0), 0.3f)), 1e-6f, "nothing added");
  a.play(1, 1, 0.0f, false);
  a.seek(1, 0.5f);
  anim_evaluate_pose(a, 0.0f);
  EXPECT_NEAR(x0(a), 1.5f, 1e-6f);

  // A mask keeps the layer off joint 0.
  a.layers[1].mask = std::vector<bool>{false, true};
  anim_evaluate_pose(a, 0.0f);
  EXPECT_EQ(x0(a), 1.0f);

  // Stepped sampling: the controller's rate, overridden by the state's own.
  Animator s = single({AnimState("slide", slide(1, 0, 1))}, 0);
  s.sample_fps = 12.0f;
  anim_evaluate_pose(s, 0.49f);
  EXPECT_NEAR(x0(s), 5.0f / 12.0f, 1e-6f);
  EXPECT_NEAR(s.layers[0].time, 0.49f, 1e-6f);
  s.layers[0].states[0].fps = 10.0f;
  anim_evaluate_pose(s, 0.0f);
  EXPECT_NEAR(x0(s), 0.4f, 1e-6f);
}

TEST(Animator, LookupsParametersAndProperties) {
  Clip props = slide(1, 0, 1);
  props.channels[0].props.push_back(PropTrack{"Light", "power", {0, 1}, {0.0f, 2.0f}, {}, KeyMode::Linear});
  std::vector<AnimLayer> layers;
  layers.emplace_back("base", std::vector<AnimState>{AnimState("idle", slide(1, 0, 0)), AnimState("glow", props)}, 1);
  layers.emplace_back("upper", std::vector<AnimState>{AnimState("glow", props)}, std::nullopt);
  Animator a(Pose(1), std::move(layers), 0.0f);
  EXPECT_EQ(a.find_state(std::nullopt, "glow"), (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
  EXPECT_EQ(a.find_state("upper", "glow"), (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
  EXPECT_FALSE(a.find_state("lower", "glow"));
  EXPECT_FALSE(a.find_state(std::nullopt, "run"));
  a.set_param("speed", 1.0f);
  a.set_param("speed", 2.0f);
  EXPECT_EQ(a.parameters.at("speed"), 2.0f);
  anim_evaluate_pose(a, 0.5f);
  const auto values = a.property_values();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].value, PropValue(1.0f));
}

TEST(Animator, BrokenPoseLengthPanics) {
  Animator a = single({AnimState("a", slide(1, 0, 1))}, 0);
  a.output.pop_back();
  EXPECT_DEATH(anim_evaluate_pose(a, 0.1f), "rest pose");
}

}  // namespace
}  // namespace vexmora_anim
