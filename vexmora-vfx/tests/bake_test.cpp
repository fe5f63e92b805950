/*
 * Bakes small effect documents and compares the resulting tracks with hand-worked values, without
 * simulating anything. Documents come from the shared support helpers, go through bake_vfx_effect,
 * and the baked tracks are read back directly. Curve evaluation and the random helpers are called
 * on their own. Much of the input is degenerate (NaN, zero, negative, out of order), because
 * baking has to turn it into usable numbers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/vfx_docs.hpp"
#include "vexmora_vfx/sim.hpp"

namespace bake_test {

using namespace vfx_test_support;
namespace vfx = vexmora_vfx;

TEST(VfxBake, BudgetEstimates) {
  struct Case {
    const char* what;
    sd::VfxClipDoc clip;
    sd::VfxPlaybackDoc playback;
    std::uint32_t expected;
  };
  const sd::VfxPlaybackDoc loop = sd::VfxPlaybackDoc::Looping, once = sd::VfxPlaybackDoc::OneShot;
  // The rate cases fit rate times span plus one: 10 * 2 + 1 = 21, and jitter 0.5 stretches the 20
  // to 30, giving 31. Three pulses of ten make 30 for a single play; looping triples that, since
  // particles of earlier cycles are still alive.
  const Case cases[] = {
      {"rate clip over 2 s", rate_clip(0.0f, 2.0f, 10.0f), loop, 21},
      {"rate clip with lifetime jitter", rate_clip(0.0f, 2.0f, 10.0f, 0.5f), loop, 31},
      {"pulsed burst outliving a looping cycle", burst_clip(0.0f, 1.0f, 10, 3, 0.5f), loop, 90},
      {"pulsed burst played once", burst_clip(0.0f, 1.0f, 10, 3, 0.5f), once, 30},
      {"huge rate is capped", rate_clip(0.0f, 1.0f, 1e9f), loop, vfx::kMaxAliveEstimate},
      {"rate not a number", rate_clip(0.0f, 1.0f, NAN), loop, 1},
  };
  for (const Case& c : cases) {
    const auto effect = vfx::bake_vfx_effect(effect_doc({still_track({c.clip})}, 1.0f, c.playback));
    EXPECT_EQ(effect.tracks[0].max_alive, c.expected) << c.what;
  }

  auto explicit_doc = effect_doc({still_track({rate_clip(0.0f, 1.0f, 1e9f)})});
  // An authored max_alive replaces the estimate, so the huge rate no longer matters; zero is still
  // raised to one.
  explicit_doc.tracks[0].max_alive = 100000;
  EXPECT_EQ(vfx::bake_vfx_effect(explicit_doc).tracks[0].max_alive, 100000u);
  explicit_doc.tracks[0].max_alive = 0;
  EXPECT_EQ(vfx::bake_vfx_effect(explicit_doc).tracks[0].max_alive, 1u);
  // A track without clips can still hold one particle.
  EXPECT_EQ(vfx::bake_vfx_effect(effect_doc({still_track({})})).tracks[0].max_alive, 1u);
}

TEST(VfxBake, ClipsAreSortedStablyAndSanitised) {
  // a and c share start 2, so their rates 1 and 3 tell which came first after sorting. c also ends
  // before it starts and has a jitter above 1.
  auto a = rate_clip(2.0f, 3.0f, 1.0f), b = rate_clip(-1.0f, 0.0f, 2.0f), c = rate_clip(2.0f, 1.0f, 3.0f, 4.0f);
  auto burst = burst_clip(0.5f, 0.6f, 1, 0, NAN);
  const auto effect = vfx::bake_vfx_effect(effect_doc({still_track({a, b, c, burst})}));
  const auto& clips = effect.tracks[0].clips;
  ASSERT_EQ(clips.size(), 4u);
  EXPECT_EQ(clips[0].start, -1.0f);
  EXPECT_EQ(clips[1].start, 0.5f);
  EXPECT_EQ(clips[2].rate, 1.0f);  // the two clips at 2 keep document order
  EXPECT_EQ(clips[3].rate, 3.0f);
  EXPECT_EQ(clips[3].end, 2.0f + 0.001f);  // ended before it started
  EXPECT_EQ(clips[3].lifetime_jitter, 1.0f);
  EXPECT_EQ(clips[1].pulses, 1u);
  EXPECT_EQ(clips[1].interval, 0.0f);
}

TEST(VfxBake, LanesMultiplyPerTarget) {
  auto track = still_track({rate_clip(0.0f, 1.0f, 1.0f)});
  for (float v : {2.0f, 3.0f}) {
    sd::VfxCurveDoc curve;
    // A single key makes the curve constant, so wherever the table is sampled the two Rate lanes
    // give 2 * 3 = 6.
    curve.keys.push_back(sd::VfxKeyDoc{0.0f, sd::VfxValueDoc(v)});
    track.automation.push_back(sd::VfxLaneDoc{sd::VfxLaneTargetDoc::Rate, curve});
  }
  const auto effect = vfx::bake_vfx_effect(effect_doc({track}));
  const auto& rate = effect.tracks[0].lane_rate;
  ASSERT_EQ(rate.kind, vfx::BakedKind::Table);
  for (float v : rate.table) EXPECT_EQ(v, 6.0f);
  EXPECT_EQ(vfx::lane_peak(rate), 6.0f);
  EXPECT_EQ(effect.tracks[0].lane_count.kind, vfx::BakedKind::Const);
  EXPECT_EQ(effect.tracks[0].lane_tint.kind, vfx::BakedKind::Const);
  EXPECT_EQ(effect.tracks[0].lane_tint.a, vfx::Vec4(1.0f));
}

TEST(VfxBake, PropertiesAndEffectValues) {
  auto track = still_track({});
  // A scalar velocity becomes the x component, while a vector size keeps just its first component,
  // 3.
  track.velocity = sd::VfxValueDoc(2.0f);
  track.size = sd::VfxValueDoc(sd::VfxVec3{3.0f, 4.0f, 5.0f});
  // Out-of-range numbers are clamped: drag to 0, segments to 1 and the effect's zero length to
  // 0.001.
  track.drag = -1.0f;
  track.segments = 0;
  auto doc = effect_doc({track}, 0.0f);
  const auto effect = vfx::bake_vfx_effect(doc);
  EXPECT_EQ(effect.lifetime, 0.001f);
  const auto& t = effect.tracks[0];
  EXPECT_EQ(t.velocity.a, vfx::Vec4(2.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_FALSE(t.velocity_is_curve);
  EXPECT_EQ(t.size.a, 3.0f);
  EXPECT_EQ(t.drag, 0.0f);
  EXPECT_EQ(t.segments, 1u);
}

sd::VfxCurveDoc curve_of(std::initializer_list<std::pair<float, float>> keys,
                         sd::VfxExtrapolateDoc ex = sd::VfxExtrapolateDoc::Clamp) {
  sd::VfxCurveDoc c;
  c.extrapolate = ex;
  for (auto [t, v] : keys) c.keys.push_back(sd::VfxKeyDoc{t, sd::VfxValueDoc(v)});
  return c;
}

TEST(VfxBake, CurveEvaluation) {
  struct Case {
    const char* what;
    sd::VfxCurveDoc curve;
    float t;
    float expected;
  };
  const auto repeat = sd::VfxExtrapolateDoc::Repeat;
  // In the repeat case the keys span 1 to 3, so 0.5 wraps to 2.5, which is 0.75 of the way: 0.75 *
  // 8 = 6.
  const Case cases[] = {
      {"no keys", curve_of({}), 3.0f, 0.0f},
      {"one key", curve_of({{5.0f, 7.0f}}), -3.0f, 7.0f},
      {"clamp before the first key", curve_of({{1.0f, 2.0f}, {2.0f, 4.0f}}), 0.0f, 2.0f},
      {"linear middle", curve_of({{1.0f, 2.0f}, {2.0f, 4.0f}}), 1.5f, 3.0f},
      {"repeat at first - span/4", curve_of({{1.0f, 0.0f}, {3.0f, 8.0f}}, repeat), 0.5f, 6.0f},
      // Evaluated at the first key's time 2, which the search places after the last key.
      {"last key not after the first", curve_of({{2.0f, 1.0f}, {0.0f, 5.0f}, {1.0f, 9.0f}}), 0.5f, 9.0f},
      {"all keys at one time: the last value", curve_of({{1.0f, 1.0f}, {1.0f, 2.0f}, {1.0f, 3.0f}}), 7.0f, 3.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.curve.evaluate(c.t)[0], c.expected) << c.what;

  auto stepped = curve_of({{0.0f, 1.0f}, {1.0f, 2.0f}});
  stepped.keys[0].interp = sd::VfxInterpDoc::Constant;
  EXPECT_EQ(stepped.evaluate(0.999f)[0], 1.0f);
  EXPECT_EQ(stepped.evaluate(1.0f)[0], 2.0f);
  auto eased = curve_of({{0.0f, 0.0f}, {1.0f, 1.0f}});
  eased.keys[0].interp = sd::VfxInterpDoc::Bezier;
  // The easing here equals 3t^2 - 2t^3, so t = 0.01 gives 0.0003 - 0.000002.
  EXPECT_NEAR(eased.evaluate(0.01f)[0], 0.000298f, 1e-6f);  // zero slope at the start
  EXPECT_FLOAT_EQ(eased.evaluate(0.5f)[0], 0.5f);
}

TEST(VfxBake, RandomStreams) {
  EXPECT_EQ(vfx::lowbias32(0), 0u);
  for (std::uint32_t x : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) {
    EXPECT_GE(vfx::unit_random(x), 0.0f);
    // The upper bound is strict: a 32-bit value near the top can round up to 2^32 as a float,
    // which would scale to exactly 1.
    EXPECT_LT(vfx::unit_random(x), 1.0f);
  }
}

}  // namespace bake_test
