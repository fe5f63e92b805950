/*
 * Checks sampling from the bottom up: single key tracks, then clips that write several channels
 * into a pose, then blend spaces and the states that play them. Tracks return an optional, empty
 * when their keys are unusable, and a clip leaves the pose as it was for such a track. Poses are
 * filled in place, so what a test puts in beforehand shows which joints were touched. Blend
 * weights are tested alone before a state combines them with clips of different lengths.
 */
#include <gtest/gtest.h>

#include "test_util.hpp"
#include "vexmora_anim/sample.hpp"

namespace vexmora_anim {
namespace {
using namespace vexmora_anim::testing;

// Puts the values on x so that a check reads one number. Nothing forces `times` and `xs` to the
// same length, which the tests for unusable tracks rely on.
KeyTrack3 track_x(std::vector<float> times, std::vector<float> xs, std::vector<KeyMode> modes = {},
                  KeyMode fallback = KeyMode::Linear) {
  KeyTrack3 t;
  t.times = std::move(times);
  for (float x : xs) t.values.push_back(Vec3(x, 0, 0));
  t.modes = std::move(modes);
  t.default_mode = fallback;
  return t;
}

TEST(ClipSample, KeyModesAndKeySearch) {
  struct Case {
    KeyMode mode;
    float time, x;
  };
  // The eases are cubic: in at 0.5 is 0.5³ = 0.125, out is 1 - 0.5³ = 0.875, and in-out at 0.25 is
  // 4 * 0.25³ = 0.0625. An unknown mode acts as linear. Times outside the keys clamp to the
  // nearest end, and NaN reads the first key.
  const Case cases[] = {
      {KeyMode::Hold, 0.9f, 0.0f},        {KeyMode::Linear, 0.3f, 0.3f},        {KeyMode::EaseIn, 0.5f, 0.125f},
      {KeyMode::EaseOut, 0.5f, 0.875f},   {KeyMode::EaseInOut, 0.25f, 0.0625f}, {KeyMode::EaseInOut, 0.75f, 0.9375f},
      {KeyMode(9), 0.4f, 0.4f},           {KeyMode::Linear, -1.0f, 0.0f},       {KeyMode::Linear, 1.0f, 1.0f},
      {KeyMode::Linear, 7.0f, 1.0f},      {KeyMode::Linear, NAN, 0.0f},
  };
  for (const Case& c : cases) {
    // The mode comes from the default beyond an empty modes list.
    const auto v = track_x({0, 1}, {0, 1}, {}, c.mode).sample(c.time);
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->x, c.x, 1e-6f) << int(c.mode) << " at " << c.time;
  }
  // Per-segment modes win over the default.
  EXPECT_NEAR(track_x({0, 1, 2}, {0, 1, 2}, {KeyMode::Hold}, KeyMode::Linear).sample(0.5f)->x, 0.0f, 1e-6f);
  // The modes list covers the first segment only; the second falls back to the linear default and
  // gives 1.5.
  EXPECT_NEAR(track_x({0, 1, 2}, {0, 1, 2}, {KeyMode::Hold}, KeyMode::Linear).sample(1.5f)->x, 1.5f, 1e-6f);
  // A single key everywhere; equal key times take the later segment's start.
  for (float t : {-1.0f, 0.0f, 3.0f}) EXPECT_EQ(track_x({0.5f}, {4}).sample(t)->x, 4.0f);
  EXPECT_EQ(track_x({0, 1, 1, 2}, {0, 5, 10, 20}).sample(1.0f)->x, 10.0f);
  // Unusable tracks give nothing.
  EXPECT_FALSE(track_x({}, {}).sample(0.0f));
  // Two times with one value do not pair up, so there is no result.
  EXPECT_FALSE(track_x({0, 1}, {0}).sample(0.0f));
}

TEST(ClipSample, SmoothTracks) {
  // Hermite through collinear, evenly spaced keys is the straight line.
  const KeyTrack3 t = track_x({0, 1, 2, 3}, {0, 2, 4, 6}, {}, KeyMode::Smooth);
  // 0.3 and 2.7 lie in the end segments, where a neighbouring key is missing on one side; 1.5 has
  // neighbours on both.
  for (float x : {0.3f, 1.5f, 2.7f}) EXPECT_NEAR(t.sample(x)->x, 2 * x, 1e-5f) << x;

  // Even steps about one axis: squad reduces to the plain arc.
  KeyTrack4 r;
  r.times = {0, 1, 2, 3};
  for (float a : {0.0f, 0.5f, 1.0f, 1.5f}) r.values.push_back(about(Vec3(0, 0, 1), a));
  r.default_mode = KeyMode::Smooth;
  // 1.25 is a quarter of the way from 0.5 to 1.0 rad: 0.5 + 0.25 * 0.5 = 0.625.
  expect_rot_near(*r.sample(1.25f), about(Vec3(0, 0, 1), 0.625f), 1e-6f);

  // q to -q is the same orientation: no full turn in between.
  KeyTrack4 flip;
  flip.times = {0, 1};
  const Quat q = about(Vec3(1, 1, 0), 0.8f);
  // Blending the components without flipping a sign would cancel to a zero quaternion at 0.5.
  flip.values = {q, -q};
  for (KeyMode m : {KeyMode::Linear, KeyMode::Smooth})
    for (float x : {0.25f, 0.5f, 0.75f}) {
      flip.default_mode = m;
      expect_rot_near(*flip.sample(x), q, 1e-6f);
    }
}

TEST(ClipSample, PropertyTracks) {
  PropTrack text;
  text.times = {0, 1, 2};
  text.values = {std::string("a"), std::string("b"), std::string("c")};
  // Text has no in-between, so a key holds until the next one is reached, and the last holds from
  // then on.
  EXPECT_EQ(*text.sample(0.99f), PropValue(std::string("a")));
  EXPECT_EQ(*text.sample(1.0f), PropValue(std::string("b")));
  EXPECT_EQ(*text.sample(5.0f), PropValue(std::string("c")));

  PropTrack mixed;
  mixed.times = {0, 1, 2};
  // Neighbouring keys of different types cannot be blended, so both segments hold their earlier
  // key despite the numbers at either end.
  mixed.values = {1.0f, std::string("x"), 3.0f};
  EXPECT_EQ(*mixed.sample(0.9f), PropValue(1.0f));
  EXPECT_EQ(*mixed.sample(1.5f), PropValue(std::string("x")));

  PropTrack floats;
  floats.times = {0, 2};
  floats.values = {2.0f, 4.0f};
  EXPECT_EQ(*floats.sample(1.0f), PropValue(3.0f));
  // Leaves two times and one value, which makes the track unusable.
  floats.values.pop_back();
  EXPECT_FALSE(floats.sample(1.0f));
}

TEST(ClipSample, ClipsWriteTheirChannels) {
  Clip clip;
  clip.channels.resize(4);
  clip.channels[0].joint = 1;
  clip.channels[0].translation = track_x({0, 1}, {0, 1});
  clip.channels[1].joint = 1;  // a later channel of the same joint wins
  clip.channels[1].translation = track_x({0, 1}, {10, 11});
  clip.channels[2].joint = 0;
  clip.channels[2].scale = track_x({0}, {});  // unusable: keeps the pose
  clip.channels[2].props.push_back(PropTrack{"Sprite", "frame", {0}, {7.0f}, {}, KeyMode::Linear});
  clip.channels[3].joint = 9;  // beyond the pose
  clip.channels[3].translation = track_x({0}, {5});
  Pose pose(2);
  pose[0].scale = Vec3(3);
  clip.sample(0.5f, pose);
  EXPECT_EQ(pose[1].translation, Vec3(10.5f, 0, 0));
  EXPECT_EQ(pose[0].scale, Vec3(3));
  // The list is sorted and free of duplicates, and it keeps joint 9 although the two-joint pose
  // has no place for it.
  EXPECT_EQ(clip.joint_indices(), (std::vector<std::uint32_t>{0, 1, 9}));
  std::vector<PropSample> props;
  // Property tracks do not touch the pose; they are collected here, tagged with the joint of their
  // channel.
  clip.property_values(0.5f, props);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].value, PropValue(7.0f));
  EXPECT_EQ(props[0].component, "Sprite");
  EXPECT_EQ(props[0].joint, 0u);
}

TEST(ClipSample, EachTrackFollowsItsOwnKeyTimes) {
  // Neighbouring tracks with equal, equally long but different, and longer
  // key times: a clip sample gives every track what sampling it alone gives.
  const std::vector<std::vector<float>> times = {
      {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2.5f, 3}, {0, 1, 2.5f, 3}, {0, 0.5f, 1, 2, 3}, {0, 1, 2, 3}, {-0.0f, 1, 2, 3},
      {0, NAN, 2, 3}, {0, NAN, 2, 3}, {0, 1, 2, 3},
  };
  // In the list above, -0.0f equals 0 though its bits differ, and NaN is unequal even to itself,
  // so two key-time lists that look alike need not compare equal.
  Clip clip;
  for (std::size_t c = 0; c < times.size(); ++c) {
    JointChannel ch;
    ch.joint = std::uint32_t(c);
    std::vector<float> xs;
    // Squares give each segment its own slope and `c` shifts each channel, so reading the wrong
    // segment or track changes the result.
    for (std::size_t k = 0; k < times[c].size(); ++k) xs.push_back(float(k * k) + float(c));
    ch.translation = track_x(times[c], xs);
    // Scale borrows the next channel's key times, so the times can also change between tracks of
    // one channel. For channel 1 they go from {0, 1, 2, 3} to {0, 1, 2.5, 3}.
    ch.scale = track_x(times[(c + 1) % times.size()], std::vector<float>(times[(c + 1) % times.size()].size(), 2.0f));
    // Scale is a constant 2 up to the last segment, which climbs to 4.
    ch.scale->values.back() = Vec3(4.0f);
    ch.rotation = KeyTrack4{times[c], {}, {}, KeyMode::Linear};
    for (std::size_t k = 0; k < times[c].size(); ++k) ch.rotation->values.push_back(about(Vec3(0, 0, 1), 0.3f * k));
    clip.channels.push_back(std::move(ch));
  }
  // 2.25 falls in the segment starting at 2 for {0, 1, 2, 3} but in the one starting at 1 for {0,
  // 1, 2.5, 3}, so a segment carried over from another track would show.
  for (float x : {-1.0f, 0.0f, 0.75f, 1.0f, 2.25f, 2.75f, 3.0f, 9.0f, NAN}) {
    Pose pose(times.size());
    clip.sample(x, pose);
    for (std::size_t c = 0; c < times.size(); ++c) {
      const JointChannel& ch = clip.channels[c];
      const std::string what = "channel " + std::to_string(c) + " at " + std::to_string(x);
      // The comparison is exact, with no tolerance, and a NaN result would fail it because NaN
      // equals nothing.
      EXPECT_EQ(pose[c].translation, *ch.translation->sample(x)) << what;
      EXPECT_EQ(pose[c].rotation, *ch.rotation->sample(x)) << what;
      EXPECT_EQ(pose[c].scale, *ch.scale->sample(x)) << what;
    }
  }
}

TEST(ClipSample, BlendWeights) {
  BlendSpace line;
  line.parameters = {"speed"};
  line.points = {BlendPoint{Clip{}, {0, 0}}, BlendPoint{Clip{}, {1, 0}}};
  struct Case {
    float x, w0, w1;
  };
  // With one parameter the two points around the value share the weight linearly, and a value
  // beyond the ends gives everything to the nearest end point.
  for (const Case& c : {Case{0.25f, 0.75f, 0.25f}, Case{5.0f, 0.0f, 1.0f}, Case{-1.0f, 1.0f, 0.0f},
                        Case{1.0f, 0.0f, 1.0f}}) {
    std::vector<float> w;
    line.weights(c.x, 0.0f, w);
    EXPECT_EQ(w, (std::vector<float>{c.w0, c.w1})) << c.x;
  }

  BlendSpace plane;
  plane.parameters = {"x", "y"};
  plane.points = {BlendPoint{Clip{}, {0, 0}}, BlendPoint{Clip{}, {1, 0}}, BlendPoint{Clip{}, {0, 2}}};
  std::vector<float> w;
  // Right on a point the squared distance is 0 and cannot be inverted, so that point takes the
  // full weight.
  plane.weights(1.0f, 0.0f, w);
  EXPECT_EQ(w, (std::vector<float>{0, 1, 0}));
  plane.weights(0.5f, 0.0f, w);  // d² 0.25, 0.25, 4.25
  EXPECT_NEAR(w[0], w[1], 1e-6f);
  EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-6f);
  // Weights are 1/d² divided by their sum: 4, 4 and about 0.235 over 8.235, so the far point gets
  // about 0.029.
  EXPECT_NEAR(w[2], (1 / 4.25f) / (8 + 1 / 4.25f), 1e-6f);

  BlendSpace none;
  none.parameters = {"x"};
  // `w` still holds three weights from the plane, so this also shows that old entries are cleared.
  none.weights(0.3f, 0.0f, w);
  EXPECT_TRUE(w.empty());
}

TEST(ClipSample, BlendStateSamplesEachClipAtTheSameFraction) {
  auto moving = [](std::uint32_t joint, float duration) {
    Clip c;
    c.duration = duration;
    c.channels.resize(1);
    c.channels[0].joint = joint;
    // x equals the clip's own time in seconds, so a sampled x tells at what time the clip was
    // read.
    c.channels[0].translation = track_x({0, duration}, {0, duration});
    return c;
  };
  BlendSpace space;
  space.parameters = {"speed"};
  space.points = {BlendPoint{moving(0, 1.0f), {0, 0}}, BlendPoint{moving(1, 2.0f), {1, 0}}};
  Clip cycle;
  cycle.duration = 1.0f;
  const AnimState st = AnimState::with_blend(AnimState("walk", cycle), space);
  // The state lists the joints of all its blend points, although its own clip, `cycle`, has no
  // channels.
  EXPECT_EQ(st.joints, (std::vector<std::uint32_t>{0, 1}));
  ParamMap params{{"speed", 0.5f}};
  Pose pose(3);
  pose[2].translation = Vec3(0, 9, 0);  // animated by no point: stays
  st.sample(0.5f, params, pose);
  // Half of point 0 at 0.5 s and half of point 1 at 1 s.
  EXPECT_NEAR(pose[0].translation.x, 0.25f, 1e-6f);
  // 0.5 s of the 1 s cycle is fraction 0.5, so the 2 s clip is read at 1 s, giving 1.0; half
  // weight makes it 0.5.
  EXPECT_NEAR(pose[1].translation.x, 0.5f, 1e-6f);
  EXPECT_EQ(pose[2].translation, Vec3(0, 9, 0));
  // A missing parameter reads as 0: point 0 alone.
  st.sample(0.5f, {}, pose = Pose(2));
  // The call above resets `pose` inside its own argument, so nothing carries over from the first
  // sample.
  EXPECT_NEAR(pose[0].translation.x, 0.5f, 1e-6f);
  EXPECT_EQ(pose[1].translation.x, 0.0f);
}

}  // namespace
}  // namespace vexmora_anim
