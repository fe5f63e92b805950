// The mixer's effects, one table each: sizes, clamps, steady-state levels and
// impulse responses at 48000 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexmora_audio/effects/delay.hpp"
#include "vexmora_audio/effects/dynamics.hpp"
#include "vexmora_audio/effects/eq.hpp"
#include "vexmora_audio/effects/modulation.hpp"
#include "vexmora_audio/effects/pitch.hpp"
#include "vexmora_audio/effects/reverb.hpp"

namespace vexmora_audio {
namespace {

namespace fx = vexmora_scene::effect;
using vexmora_scene::EffectSlot;
using vexmora_scene::EqBand;
using vexmora_scene::EqBandKind;
// One millisecond is 48 samples at this rate; the sample counts expected below rest on that.
constexpr float kRate = 48000.0f;
// Stands in for a broken parameter. The effects are expected to take the low end of the
// parameter's range for it, so no NaN gets into their state.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Amplitude to decibels: 1 gives 0, 0.5 about -6. Zero gives minus infinity, so levels are made
// positive with fabs or a peak first.
float db(float x) { return 20.0f * std::log10(x); }

/// Runs `blocks` blocks of a constant level through the effect; the last output.
std::pair<float, float> steady(Effect& e, float level, int blocks) {
  std::vector<float> l(128), r(128);
  // process works in place, so the buffers are refilled for each block; otherwise the effect would
  // be fed its own output. The effect's state carries over, which is what lets it settle.
  for (int b = 0; b < blocks; ++b) {
    std::fill(l.begin(), l.end(), level);
    std::fill(r.begin(), r.end(), level);
    e.process(l, r);
  }
  return {l.back(), r.back()};
}

/// Impulse response of `len` samples (left impulse only unless told).
std::pair<std::vector<float>, std::vector<float>> impulse(Effect& e, std::size_t len, bool right_too = false) {
  // `len` must be at least 1, as the impulse is written at index 0.
  std::vector<float> l(len), r(len);
  l[0] = 1.0f;
  if (right_too) r[0] = 1.0f;
  for (std::size_t at = 0; at < len; at += 128) {
    // The last block may be short: a `len` of 200 runs as 128 and then 72 samples.
    const std::size_t n = std::min<std::size_t>(128, len - at);
    e.process(std::span(l).subspan(at, n), std::span(r).subspan(at, n));
  }
  return {l, r};
}

TEST(Effects, EqualiserBands) {
  EqBand peak{EqBandKind::Peak, 1000, 0, 1, true};
  auto c = biquad_coefficients(peak, kRate);
  // At 0 dB a peak band has equal numerator and denominator, so it passes sound unchanged whatever
  // its frequency and q.
  EXPECT_NEAR(c.b0, 1.0f, 1e-6);
  EXPECT_NEAR(c.b1, c.a1, 1e-6);
  EXPECT_NEAR(c.b2, c.a2, 1e-6);
  // 30000 Hz is computed at 0.49 × rate, q 0 as 0.05: same as asking for them.
  auto high = biquad_coefficients({EqBandKind::LowPass, 30000, 0, 0, true}, kRate);
  auto capped = biquad_coefficients({EqBandKind::LowPass, 23520, 0, 0.05f, true}, kRate);
  EXPECT_EQ(high.b0, capped.b0);
  EXPECT_EQ(high.a1, capped.a1);
  // NaN parameters take the low end (10 Hz, q 0.05, 0 dB): still finite.
  auto nan = biquad_coefficients({EqBandKind::HighShelf, kNaN, kNaN, kNaN, true}, kRate);
  for (float v : {nan.b0, nan.b1, nan.b2, nan.a1, nan.a2}) EXPECT_TRUE(std::isfinite(v));

  struct Case {
    EqBand band;
    float freq;
    float gain_db;  // expected response at freq
  };
  // The shelves are measured well inside their flat part, at 30 Hz for a 200 Hz corner. A q of
  // 0.707 puts a pass filter 3.01 dB down at its corner, and the 99 dB on those rows shows that
  // their gain is ignored.
  const Case cases[] = {
      {{EqBandKind::Peak, 1000, 6, 1, true}, 1000, 6},
      {{EqBandKind::LowShelf, 200, -12, 0.707f, true}, 30, -12},
      {{EqBandKind::HighShelf, 4000, 9, 0.707f, true}, 18000, 9},
      {{EqBandKind::LowPass, 1000, 99, 0.707f, true}, 1000, -3.01f},
      {{EqBandKind::HighPass, 1000, 99, 0.707f, true}, 1000, -3.01f},
      {{EqBandKind::Notch, 1000, 0, 1, true}, 1000, -60},
  };
  for (const Case& cs : cases) {
    EqEffect eq(EffectSlot{fx::ParametricEq{{cs.band}}}, kRate);
    std::vector<float> l(9600), r(9600);
    // The sine has amplitude 1, so the peak of the output in dB is the filter's gain itself.
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = std::sin(6.2831853f * cs.freq * i / kRate);
    eq.process(l, r);
    float peak = 0;
    // The first 0.1 s is skipped to let the filter's transient die away. The 4800 samples left
    // still hold three full cycles of the lowest tone, 30 Hz.
    for (std::size_t i = 4800; i < l.size(); ++i) peak = std::max(peak, std::fabs(l[i]));
    // A notch's depth has no exact figure to match, so -60 marks the row and anything under -30 dB
    // passes.
    if (cs.gain_db <= -60)
      EXPECT_LT(db(peak), -30) << static_cast<int>(cs.band.kind);
    else
      EXPECT_NEAR(db(peak), cs.gain_db, 0.3) << static_cast<int>(cs.band.kind);
  }

  // Disabled bands drop out; the sections that remain keep their state.
  EqBand a{EqBandKind::Peak, 500, 6, 1, true}, b{EqBandKind::Peak, 900, 3, 1, true}, c3{EqBandKind::Peak, 2000, 3, 1, true};
  EqEffect eq(EffectSlot{fx::ParametricEq{{a, b, c3}}}, kRate);
  steady(eq, 0.5f, 2);
  // Copied before set_params, since the sections are about to be rebuilt from three to two.
  const float s1 = eq.left_sections()[0].s1;
  a.enabled = false;
  eq.set_params(EffectSlot{fx::ParametricEq{{a, b, c3}}});
  ASSERT_EQ(eq.left_sections().size(), 2u);
  // State stays with the position, not the band: section 0 now filters for `b` but goes on from
  // the value it held for `a`.
  EXPECT_EQ(eq.left_sections()[0].s1, s1);
  EqEffect off(EffectSlot{fx::ParametricEq{{EqBand{EqBandKind::Peak, 500, 6, 1, false}}}}, kRate);
  // With no section left the samples are untouched, hence exact equality.
  EXPECT_EQ(steady(off, 0.3f, 1).first, 0.3f);
}

TEST(Effects, CompressorAndLimiter) {
  struct Case {
    EffectSlot slot;
    float in_db, out_db;
  };
  // Worked for the first row: -8 is 12 dB above -20, a ratio of 4 lets 12 / 4 = 3 dB through, so
  // the output is -20 + 3 = -17 dB.
  const Case cases[] = {
      {EffectSlot{fx::Compressor{-20, 4, 5, 50, 0}}, -8, -8 - 9},     // 12 dB over: −9 dB
      {EffectSlot{fx::Compressor{-20, 4, 5, 50, 0}}, -26, -26},       // below: makeup only
      {EffectSlot{fx::Compressor{-20, 4, 5, 50, 6}}, -26, -20},
      {EffectSlot{fx::Compressor{-20, 0.5f, 0, 50, 0}}, -8, -8},      // ratio below 1: none
      {EffectSlot{fx::Compressor{-20, 4, kNaN, kNaN, kNaN}}, -8, -17},  // NaN: low ends, 0 dB
      {EffectSlot{fx::Compressor{kNaN, kNaN, 5, 50, 0}}, -8, -8},
      {EffectSlot{fx::Limiter{-1, 50}}, 5, -1},
      {EffectSlot{fx::Limiter{-1, 50}}, -3, -3},
  };
  for (const Case& c : cases) {
    auto e = make_effect(c.slot, kRate);
    const float in = std::pow(10.0f, c.in_db / 20.0f);
    // 200 blocks are 25600 samples, about 0.53 s, more than ten times the 50 ms release, so the
    // envelope has settled.
    auto [l, r] = steady(*e, in, 200);
    EXPECT_NEAR(db(l), c.out_db, 0.05) << c.slot.effect.index() << " " << c.in_db;
    EXPECT_EQ(l, r);
  }
  // The limiter follows a louder sample at once and falls with its release.
  DynamicsEffect lim(EffectSlot{fx::Limiter{-1, 10}}, kRate);
  std::vector<float> l(128, 0.0f), r(128, 0.0f);
  l[0] = 2.0f;
  lim.process(l, r);
  // The very first loud sample is already held to -1 dB: the limiter has no attack time to let a
  // peak slip by.
  EXPECT_NEAR(db(std::fabs(l[0])), -1, 1e-3);
  // A 10 ms release is 480 samples. The peak of 2 has decayed over the 127 samples after it, to
  // about 1.53.
  EXPECT_NEAR(lim.envelope(), 2.0f * std::exp(-127.0f / 480.0f), 1e-3);
  lim.reset();
  EXPECT_EQ(lim.envelope(), 0.0f);
}

TEST(Effects, DistortionAndUtility) {
  DistortionEffect d(EffectSlot{fx::Distortion{0, 1, 1}}, kRate);
  // Drive 0, tone 1: tanh(x)/tanh(1) through a filter near 21.6 kHz.
  EXPECT_NEAR(steady(d, 0.5f, 4).first, std::tanh(0.5f) / std::tanh(1.0f), 1e-5);
  DistortionEffect dry(EffectSlot{fx::Distortion{1, 0, 0}}, kRate);
  // The third value is the mix; at 0 the input must come through bit for bit, despite full drive.
  EXPECT_EQ(steady(dry, 0.3f, 1).first, 0.3f);
  DistortionEffect nan(EffectSlot{fx::Distortion{kNaN, kNaN, kNaN}}, kRate);
  EXPECT_EQ(steady(nan, 0.3f, 1).first, 0.3f);  // mix NaN → 0

  // The values are gain in dB and width. Width 0 leaves what both sides share: (1 + 0) / 2 = 0.5
  // on each.
  UtilityEffect mono(EffectSlot{fx::Utility{0, 0}});
  std::vector<float> l{1.0f}, r{0.0f};
  mono.process(l, r);
  EXPECT_EQ(l[0], 0.5f);
  EXPECT_EQ(r[0], 0.5f);
  UtilityEffect quiet(EffectSlot{fx::Utility{-6, 1}});
  l = {1.0f};
  r = {-1.0f};
  quiet.process(l, r);
  // -6 dB is a factor of 10^(-6/20) = 0.501187; width 1 keeps the opposite signs of the two sides.
  EXPECT_NEAR(l[0], 0.501187f, 1e-5);
  EXPECT_NEAR(r[0], -0.501187f, 1e-5);
  UtilityEffect wide(EffectSlot{fx::Utility{0, 5}});
  l = {1.0f};
  r = {0.0f};
  wide.process(l, r);
  // Middle and side are both 0.5 here; doubling the side gives 0.5 + 1 = 1.5 on the left and 0.5 -
  // 1 = -0.5 on the right.
  EXPECT_EQ(l[0], 1.5f);  // width 5 acts as 2
  EXPECT_EQ(r[0], -0.5f);
}

TEST(Effects, LineLengthsAt48k) {
  DelayEffect delay(EffectSlot{fx::Delay{250, 0, 1, false, 0}}, kRate);
  // The line is sized for the longest delay, four seconds, not for the 250 ms asked for, so a
  // later change of delay time fits.
  EXPECT_EQ(delay.line_length(), 4u * 48000 + 2);
  ReverbEffect reverb(EffectSlot{fx::Reverb{}}, kRate);
  // First row left, second right. Each right-hand line is 25 samples longer than its partner, and
  // so are the all-passes below, which keeps the two sides from ringing alike.
  const std::size_t combs[2][8] = {{1214, 1293, 1389, 1475, 1547, 1622, 1694, 1760},
                                   {1239, 1318, 1414, 1500, 1572, 1647, 1719, 1785}};
  const std::size_t passes[2][4] = {{605, 480, 371, 244}, {630, 505, 396, 269}};
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(reverb.combs(c)[i].line.size(), combs[c][i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reverb.all_passes(c)[i].line.size(), passes[c][i]);
  }
  EXPECT_EQ(reverb.pre_delay_length(), 12001u);
  EXPECT_EQ(ModulationEffect(EffectSlot{fx::Chorus{}}, kRate).line_length(), 2882u);
  EXPECT_EQ(PitchShiftEffect(EffectSlot{fx::PitchShift{}}, kRate).line_length(), 12002u);
}

TEST(Effects, Delay) {
  struct Case {
    fx::Delay p;
    float samples;
  };
  // Times are held to 1 to 4000 ms: 0 and NaN give 48 samples, 10000 ms gives 192000.
  const Case cases[] = {
      {{250, 0, 1, false, 0}, 12000}, {{0, 0, 1, false, 0}, 48}, {{10000, 0, 1, false, 0}, 192000},
      {{kNaN, 0, 1, false, 0}, 48},
  };
  for (const Case& c : cases) EXPECT_NEAR(DelayEffect(EffectSlot{c.p}, kRate).delay_samples(), c.samples, 1e-3);

  // Ping-pong: the left impulse comes out right after D, left at half after 2D.
  DelayEffect pp(EffectSlot{fx::Delay{10, 0.5f, 1, true, 0}}, kRate);
  auto [l, r] = impulse(pp, 1200);
  EXPECT_NEAR(r[480], 1.0f, 1e-6);
  EXPECT_NEAR(l[480], 0.0f, 1e-6);
  EXPECT_NEAR(l[960], 0.5f, 1e-6);
  EXPECT_NEAR(r[960], 0.0f, 1e-6);
  // Feedback 1.5 acts as 0.98, −0.5 as 0.
  for (auto [fb, expect] : {std::pair{1.5f, 0.98f}, std::pair{-0.5f, 0.0f}}) {
    DelayEffect e(EffectSlot{fx::Delay{1, fb, 1, false, 0}}, kRate);
    auto [a, b] = impulse(e, 200);
    // The delay is 48 samples. The first echo, at 48, has full level; the second, at 96, has been
    // through the feedback once and so shows the factor in use.
    EXPECT_NEAR(a[96], expect, 1e-4) << fb;
  }
  pp.reset();
  auto [l2, r2] = impulse(pp, 100);
  // At mix 1 the new impulse cannot be heard before sample 480, so anything here would be left
  // over from before the reset.
  EXPECT_EQ(l2[0], 0.0f);
}

TEST(Effects, Reverb) {
  ReverbEffect big(EffectSlot{fx::Reverb{1, 0, 1, 1, 0}}, kRate);
  // The first value sets the comb feedback, from 0.7 at its low end to 0.98 at 1; staying below 1
  // is what makes the tail die away.
  EXPECT_NEAR(big.combs(0)[0].feedback, 0.98f, 1e-6);
  ReverbEffect small(EffectSlot{fx::Reverb{kNaN, kNaN, kNaN, 0, kNaN}}, kRate);
  EXPECT_NEAR(small.combs(1)[7].feedback, 0.7f, 1e-6);
  EXPECT_EQ(small.combs(1)[7].damping, 0.0f);
  // Mix 0: the input passes unchanged while the tanks run.
  auto [l, r] = impulse(small, 3000, true);
  EXPECT_EQ(l[0], 1.0f);
  for (std::size_t i = 1; i < l.size(); ++i) ASSERT_EQ(l[i], 0.0f);
  // The combs took the impulse in even though none of it was heard.
  EXPECT_NE(small.combs(0)[0].line[0], 0.0f);
  // Mix 1 with a 10 ms pre-delay: nothing before 480 + the shortest comb.
  ReverbEffect wet(EffectSlot{fx::Reverb{0.5f, 0.5f, 1, 1, 10}}, kRate);
  auto [wl, wr] = impulse(wet, 4000, true);
  for (std::size_t i = 0; i < 480 + 1214; ++i) ASSERT_EQ(wl[i], 0.0f) << i;
  float tail = 0;
  for (float v : wl) tail = std::max(tail, std::fabs(v));
  // Guards the silence check above: a reverb that gave out nothing at all would pass that loop.
  EXPECT_GT(tail, 0.001f);
  wet.reset();
  EXPECT_EQ(wet.combs(0)[3].store, 0.0f);
}

TEST(Effects, ChorusFlangerPhaser) {
  ModulationEffect chorus(EffectSlot{fx::Chorus{1, 25, 1}}, kRate);
  EXPECT_EQ(chorus.base_delay(), 864.0f);
  // 25 ms would be 1200 samples, more than the base delay. Depth stops one short of the base, so
  // the sweep never reads closer than 864 - 863 = 1 sample behind.
  EXPECT_EQ(chorus.depth(), 863.0f);
  ModulationEffect flanger(EffectSlot{fx::Flanger{1, 25, 0.5f, 1}}, kRate);
  EXPECT_TRUE(flanger.flanger());
  EXPECT_EQ(flanger.base_delay(), 144.0f);
  EXPECT_EQ(flanger.depth(), 143.0f);
  ModulationEffect nan(EffectSlot{fx::Flanger{kNaN, kNaN, kNaN, kNaN}}, kRate);
  // A NaN depth becomes 0.05 ms, which is 2.4 samples.
  EXPECT_NEAR(nan.depth(), 0.05f * 48.0f, 1e-4);
  // Mix 0 passes the input, mix 1 the swept line only (silent before the base delay).
  EXPECT_EQ(steady(nan, 0.7f, 2).first, 0.7f);
  auto [cl, cr] = impulse(chorus, 200);
  // 200 samples lie well short of the 864-sample base delay, so with mix 1 nothing has come out
  // yet.
  for (float v : cl) EXPECT_EQ(v, 0.0f);

  struct Case {
    std::uint32_t stages;
    std::uint32_t used;
  };
  // The stage count is held to 2 to 12; an odd count such as 5 is kept as it is.
  for (Case c : {Case{0, 2}, Case{1, 2}, Case{5, 5}, Case{20, 12}})
    EXPECT_EQ(PhaserEffect(EffectSlot{fx::Phaser{1, c.stages, 800, 1, 0, 1}}, kRate).stages(), c.used);
  PhaserEffect ph(EffectSlot{fx::Phaser{0.5f, 4, 800, 1, 0.5f, 1}}, kRate);
  auto [pl, pr] = impulse(ph, 2000, true);
  float energy = 0;
  for (float v : pl) {
    ASSERT_TRUE(std::isfinite(v));
    energy += v * v;
  }
  // The impulse itself has energy 1, so this rules out a phaser that swallows the sound without
  // pinning its exact response.
  EXPECT_GT(energy, 0.1f);
  PhaserEffect dry(EffectSlot{fx::Phaser{kNaN, 4, kNaN, kNaN, kNaN, kNaN}}, kRate);
  EXPECT_EQ(steady(dry, 0.4f, 2).first, 0.4f);
}

TEST(Effects, PitchShift) {
  PitchShiftEffect up(EffectSlot{fx::PitchShift{12, 50, 1}}, kRate);
  // The window is 50 ms, 2400 samples.
  EXPECT_EQ(up.window(), 2400.0f);
  steady(up, 0.0f, 1);
  // An octave up reads at twice the speed, gaining one sample per sample, so 128 of them move the
  // phase by 128 / 2400, to about 0.947.
  EXPECT_NEAR(up.phase(), 1.0f - 128.0f / 2400.0f, 1e-5);  // falls by 1/2400 a sample
  EXPECT_EQ(PitchShiftEffect(EffectSlot{fx::PitchShift{30, 50, 1}}, kRate).semitones(), 24.0f);
  // NaN goes to the low end of the range, two octaves down, and not to no shift.
  EXPECT_EQ(PitchShiftEffect(EffectSlot{fx::PitchShift{kNaN, 50, 1}}, kRate).semitones(), -24.0f);
  PitchShiftEffect none(EffectSlot{fx::PitchShift{0, 50, 1}}, kRate);
  auto [l, r] = impulse(none, 64);
  // Without a shift the sound passes at once, not delayed by the window, even at mix 1.
  EXPECT_EQ(l[0], 1.0f);
  EXPECT_EQ(l[1], 0.0f);
  // An octave up of a 200 Hz tone: mostly 400 Hz after the window settles.
  PitchShiftEffect shift(EffectSlot{fx::PitchShift{12, 50, 1}}, kRate);
  // 19200 is 150 whole blocks of 128, so the subspans below never run past the end.
  std::vector<float> sl(19200), sr(19200);
  for (std::size_t i = 0; i < sl.size(); ++i) sl[i] = sr[i] = std::sin(6.2831853f * 200.0f * i / kRate);
  for (std::size_t at = 0; at < sl.size(); at += 128)
    shift.process(std::span(sl).subspan(at, 128), std::span(sr).subspan(at, 128));
  // Power at one frequency, found by correlating with a cosine and a sine; using both makes the
  // result independent of the tone's phase.
  auto power_at = [&](float f) {
    double re = 0, im = 0;
    // Skips 0.2 s, four windows. The 9600 samples left hold 40 cycles of 200 Hz and 80 of 400 Hz,
    // whole numbers, so neither tone leaks into the other's figure.
    for (std::size_t i = 9600; i < sl.size(); ++i) {
      re += sl[i] * std::cos(6.2831853 * f * i / kRate);
      im += sl[i] * std::sin(6.2831853 * f * i / kRate);
    }
    return re * re + im * im;
  };
  // Four times the power is twice the amplitude.
  EXPECT_GT(power_at(400), 4 * power_at(200));
}

}  // namespace
}  // namespace vexmora_audio
