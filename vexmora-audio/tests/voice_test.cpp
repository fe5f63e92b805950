// Voice rendering: distance laws, panning, resampling, the low-pass, stopping
// and the silencing of voices whose parameters are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexmora_audio/voice.hpp"

namespace vexmora_audio {
namespace {

namespace math = vexmora_core::math;
using math::DVec3;
constexpr float kVoiceNaN = std::numeric_limits<float>::quiet_NaN();

// With every sample at 1.0, interpolation can't alter the value, so the rendered output reads
// directly as the voice's gain. Samples are interleaved, hence frames times channels.
std::shared_ptr<DecodedClip> ones(std::size_t frames, std::uint32_t rate = 48000, std::uint16_t channels = 1) {
  auto c = std::make_shared<DecodedClip>();
  c->sample_rate = rate;
  c->channels = channels;
  c->samples.assign(frames * channels, 1.0f);
  return c;
}

// Fills in just what voice_gain_pan needs and bypasses make_voice. Without a position, positioned
// keeps its default and the voice is expected at full gain with its own pan.
PlayingVoice voice_at(std::optional<math::DVec3> at, PlayParams p = {}) {
  PlayingVoice v;
  v.params = std::move(p);
  if (at) {
    v.emitter = *at;
    v.positioned = true;
  }
  return v;
}

TEST(Voice, DistanceGainAndPan) {
  struct Case {
    std::optional<math::DVec3> at;
    source::Falloff falloff;
    float min, max;
    // Spatial takes both gain and pan from the position. Distance takes the gain from it but keeps
    // the voice's own pan, as in the row with 2/9 and 0.25. Flat ignores the position, so its gain
    // is 1 and its pan of -3 is merely clamped to -1.
    source::SpatialMode mode;
    float pan;
    // Inside the minimum distance the pan shrinks with the distance, so a source passing through
    // the listener doesn't jump from side to side: at x = 1 with a minimum of 2 it is 1/2, and at
    // the origin 0.
    float gain, expect_pan;
  };
  using F = source::Falloff;
  using M = source::SpatialMode;
  // At distance 30 the inverse law is plain 2/30. Near the maximum a fade comes on top, so that
  // the gain reaches 0 at 50 without a step. The values at 45 fit a smoothstep over the last fifth
  // of the range, 9.6 of 48: 5/9.6 gives 0.5312, and 2/45 times that is 0.0236. Linear is (50 -
  // 45)/48 and exponential (2/45) squared, each times the same 0.5312.
  const Case cases[] = {
      {DVec3{0, 0, -30}, F::Inverse, 2, 50, M::Spatial, 0, 2.0f / 30.0f, 0},
      {DVec3{0, 0, -45}, F::Inverse, 2, 50, M::Spatial, 0, 0.023610f, 0},
      {DVec3{0, 0, -45}, F::Linear, 2, 50, M::Spatial, 0, 0.055337f, 0},
      {DVec3{0, 0, -45}, F::Exponential, 2, 50, M::Spatial, 0, 0.001049f, 0},
      {DVec3{0, 0, -50}, F::Inverse, 2, 50, M::Spatial, 0, 0, 0},
      {DVec3{0, 0, -2}, F::Inverse, 2, 50, M::Spatial, 0, 1, 0},
      {DVec3{3, 0, 0}, F::Inverse, 2, 50, M::Spatial, 0, 2.0f / 3.0f, 1},
      {DVec3{1, 0, 0}, F::Inverse, 2, 50, M::Spatial, 0, 1, 0.5f},
      {DVec3{0, 0, 0}, F::Inverse, 2, 50, M::Spatial, 0, 1, 0},
      {DVec3{0.005, 0, 0}, F::Inverse, 0, 50, M::Spatial, 0, 1, 0.5f},   // minimum 0 acts as 0.01
      {DVec3{5, 0, 0}, F::Inverse, 4, 1, M::Spatial, 0, 0, 1},            // maximum below minimum: 4.01
      {DVec3{4.005, 0, 0}, F::Linear, 4, 1, M::Spatial, 0, 0.5f, 1},
      {DVec3{-9, 0, 0}, F::Inverse, 2, 50, M::Distance, 0.25f, 2.0f / 9.0f, 0.25f},
      {DVec3{0, 0, -30}, F::Inverse, 2, 50, M::Flat, -3.0f, 1, -1},
      {std::nullopt, F::Inverse, 2, 50, M::Spatial, 0.5f, 1, 0.5f},
  };
  // The expected values rest on the default listener sitting at the origin with +x to its right:
  // {3, 0, 0} is at distance 3 and pans to 1.
  Listener listener;
  for (const Case& c : cases) {
    PlayParams p;
    p.falloff = c.falloff;
    p.min_distance = c.min;
    p.max_distance = c.max;
    p.mode = c.mode;
    p.pan = c.pan;
    const GainPan gp = voice_gain_pan(voice_at(c.at, p), listener);
    EXPECT_NEAR(gp.gain, c.gain, 2e-6) << (c.at ? c.at->x : -1) << " " << (c.at ? c.at->z : -1);
    EXPECT_NEAR(gp.pan, c.expect_pan, 1e-6);
  }
}

TEST(Voice, LowpassCoefficient) {
  // This is 1 - exp(-2π · 1000 / 48000) = 1 - exp(-0.1309) = 0.1227.
  EXPECT_NEAR(lowpass_coefficient(1000, 48000), 0.1227f, 1e-4);
  // A coefficient of 1 makes each filter stage copy its input, so it means no filtering. It is the
  // answer for a cutoff above half the sample rate, for 0 and for a value that is not a number.
  EXPECT_EQ(lowpass_coefficient(30000, 48000), 1.0f);
  EXPECT_EQ(lowpass_coefficient(0, 48000), 1.0f);
  EXPECT_EQ(lowpass_coefficient(kVoiceNaN, 48000), 1.0f);
}

// The rendering tests run on both vector paths: the SSE2 loops every
// x86-64 processor has and, where this one has them, the AVX2 and FMA ones.
bool wide_path = false;

// The state and its mixer each carry their own flag. Setting one alone would mix voices on one
// path and buses on the other, and the test would no longer cover the path it is named for.
void choose_path(RenderState& st) { st.wide_vectors = st.mixer.wide_vectors = wide_path; }

class VoicePath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !RenderState(48000.0f, 128).wide_vectors) GTEST_SKIP() << "no AVX2 and FMA on this processor";
    // Set before the test body runs, because every Rig reads it while being constructed.
    wide_path = GetParam();
  }
  // Resetting keeps a wide run from leaking its choice into whatever test comes next.
  void TearDown() override { wide_path = false; }
};
INSTANTIATE_TEST_SUITE_P(Vectors, VoicePath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Sse2"; });

struct Rig {
  // Members are initialised before this body runs, so st already exists here and the path is fixed
  // before a voice is added.
  Rig() { choose_path(st); }
  RenderState st{48000.0f, 128};
  std::vector<float> l, r;
  // make_voice resolves sends against the mixer in st, so a test that uses sends must rebuild the
  // mixer before calling this.
  void add(std::uint64_t h, PlayParams p, std::shared_ptr<DecodedClip> clip,
           std::optional<math::DVec3> at = std::nullopt) {
    st.voices.push_back(make_voice(st, h, ClipSource{std::move(clip)}, std::move(p), at));
  }
  // Both buffers start from zero at exactly n samples, so back() is the last frame of this call. n
  // need not be a multiple of the 128-sample block; the remainder is rendered as a shorter block.
  void render(std::size_t n) {
    l.assign(n, 0.0f);
    r.assign(n, 0.0f);
    mix_voices(st, l, r);
  }
};

TEST_P(VoicePath, ClampsAndSteps) {
  struct Case {
    float pitch, volume;
    std::uint32_t rate;
    // Clip frames advanced per output sample: the clamped pitch times the clip rate over 48000, so
    // 44100 Hz at pitch 1 gives 0.91875. The rows pin pitch to 0.05 through 8 and volume to 0
    // through 4.
    double step;
    float level;
  };
  const Case cases[] = {
      {0.0f, 1.0f, 48000, 0.05, 1.0f},  {20.0f, 1.0f, 48000, 8.0, 1.0f}, {1.0f, 10.0f, 48000, 1.0, 4.0f},
      {1.0f, -1.0f, 48000, 1.0, 0.0f}, {1.0f, 1.0f, 44100, 0.91875, 1.0f},
  };
  for (const Case& c : cases) {
    Rig rig;
    PlayParams p;
    p.pitch = c.pitch;
    p.volume = c.volume;
    // The clip has to outlast the fastest case, which reads 8 · 4800 = 38400 frames; a voice that
    // ended would be gone before its position is checked.
    rig.add(1, p, ones(100000, c.rate));
    rig.render(4800);
    ASSERT_EQ(rig.st.voices.size(), 1u);
    EXPECT_NEAR(rig.st.voices[0].position, c.step * 4800, c.step * 4800 * 1e-6);
    // The last frame is checked because the gain glides up from zero; after 4800 samples it has
    // settled.
    EXPECT_NEAR(rig.l.back(), c.level, 1e-5);
    EXPECT_NEAR(rig.r.back(), c.level, 1e-5);
  }
}

// Rendering four samples at a time must match the rules taken one sample at
// a time: glide, resample, filter, send, in order. Clips of distinct values
// (mono and stereo), a cutoff that holds (or no filter) and one that moves
// mid-way, a send fading in, and a last block shorter than four samples.
TEST_P(VoicePath, MatchesSampleBySampleRules) {
  for (const std::uint16_t channels : {1, 2})
    for (const float cutoff : {3000.0f, 0.0f}) {
      auto clip = std::make_shared<DecodedClip>();
      clip->sample_rate = 44100;
      clip->channels = channels;
      for (std::size_t i = 0; i < 4000 * channels; ++i)
        clip->samples.push_back(std::sin(0.37f * static_cast<float>(i)));
      Rig rig;
      vexmora_scene::MixerDesc desc;
      desc.tracks = {{.name = "Verb"}};
      mixer_rebuild(rig.st.mixer, desc);
      PlayParams p;
      p.pitch = 1.3f;
      p.lowpass = cutoff;
      p.set_send("Verb", 0.5f);
      const DVec3 at{1.5, 0.0, -2.0};
      rig.add(1, p, clip, at);
      const GainPan gp = voice_gain_pan(rig.st.voices[0], rig.st.listener);
      // Maps pan -1 to 1 onto 0 to π/2. At the centre both cosine and sine are 0.7071, which the
      // factor 1.4142 brings back to 1.
      const float theta = (gp.pan + 1.0f) * 0.7853982f;
      const double target[2] = {std::cos(theta) * 1.4142135f * gp.gain, std::sin(theta) * 1.4142135f * gp.gain};
      // The step starts from the float 1.3f, as the voice does. The double 1.3 differs by about
      // 5e-8, which over these 649 samples would move the position by nearly 3e-5, far beyond the
      // 1e-9 allowed below.
      const double step = static_cast<double>(1.3f) * (44100.0 / 48000.0);
      // A new voice starts with zero gain, empty filter stages and its send at zero, so the
      // reference has to start there as well.
      double gain[2] = {0, 0}, pos = 0, stage[2][2] = {}, send = 0;
      double a = lowpass_coefficient(cutoff, 48000.0f);
      const double moved = lowpass_coefficient(800.0f, 48000.0f);
      std::vector<double> expect[2];
      // The voice reaches "Master" directly and through "Verb", both at unity.
      auto reference = [&](std::size_t m, double to) {
        for (std::size_t i = 0; i < m; ++i) {
          // The ramp is linear and is taken before the step: sample 0 still uses the old value,
          // sample 64 of 128 is half way, and the new value is reached with the next block's first
          // sample.
          const double ai = a + static_cast<double>(i) * (to - a) / static_cast<double>(m);
          const double level = send + static_cast<double>(i) * (0.5 - send) / static_cast<double>(m);
          const auto k = static_cast<std::size_t>(pos);
          const double f = pos - static_cast<double>(k);
          for (int c = 0; c < 2; ++c) {
            // The gain glides before it is applied, so even the first sample is slightly above
            // zero.
            gain[c] = target[c] + (gain[c] - target[c]) * rig.st.voice_smoothing;
            // A mono clip feeds its one channel to both sides, and only the gains differ.
            const std::size_t ch = channels == 2 ? static_cast<std::size_t>(c) : 0;
            const double x0 = clip->samples[k * channels + ch], x1 = clip->samples[(k + 1) * channels + ch];
            const double x = (x0 + f * (x1 - x0)) * gain[c];
            stage[c][0] += (x - stage[c][0]) * ai;
            stage[c][1] += (stage[c][0] - stage[c][1]) * ai;
            expect[c].push_back(stage[c][1] * (1.0 + level));
          }
          pos += step;
        }
        // From here on both ramps are flat, unless a later call asks for another coefficient.
        a = to;
        send = 0.5;
      };
      std::vector<float> got[2];
      auto render = [&](std::size_t n) {
        rig.render(n);
        got[0].insert(got[0].end(), rig.l.begin(), rig.l.end());
        got[1].insert(got[1].end(), rig.r.begin(), rig.r.end());
      };
      // 390 samples split into three full blocks and one of 6, which is one group of four plus two
      // left over.
      render(128 * 3 + 6);
      for (std::size_t m : {128, 128, 128, 6}) reference(m, a);
      // The target is set directly on the voice. The next block ramps to it, and the blocks after
      // that hold it, which the reference gets by passing the same value again.
      rig.st.voices[0].lp_target = static_cast<float>(moved);
      render(128 * 2 + 3);
      reference(128, moved);
      reference(128, moved);
      reference(3, moved);
      // Both sides filter in 32 bits against a 64-bit reference: a few
      // millionths apart, where a misplaced sample would be tenths.
      for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(got[c].size(), expect[c].size());
        for (std::size_t i = 0; i < got[c].size(); ++i)
          ASSERT_NEAR(got[c][i], expect[c][i], 1e-5)
              << "channels " << channels << " cutoff " << cutoff << " side " << c << " sample " << i;
      }
      EXPECT_NEAR(rig.st.voices[0].position, pos, 1e-9);
    }
}

// A voice keeps its distance gain and pan from one block to the next only
// while nothing they read has changed: each change below, made between two
// blocks, must sound exactly as in a rig that works them out every block.
TEST_P(VoicePath, KeptGainAndPanFollowEveryInput) {
  using Change = void (*)(Rig&);
  // The changes accumulate, and their order matters: voice 2 is made Flat before its pan is
  // changed, because a positioned Spatial voice takes its pan from the position and would not show
  // the difference.
  const Change changes[] = {
      [](Rig& g) { g.st.listener.position = DVec3{1.0, 0.5, 0.0}; },
      [](Rig& g) { g.st.listener.right = DVec3{0.0, 0.0, 1.0}; },
      [](Rig& g) { g.st.voices[1].emitter.x += 0.5; },
      [](Rig& g) { g.st.voices[0].params.min_distance = 3.0f; },
      [](Rig& g) { g.st.voices[3].params.max_distance = 5.0f; },
      [](Rig& g) { g.st.voices[4].params.falloff = source::Falloff::Exponential; },
      [](Rig& g) { g.st.voices[1].params.mode = source::SpatialMode::Distance; },
      [](Rig& g) { g.st.voices[2].params.mode = source::SpatialMode::Flat; },
      [](Rig& g) { g.st.voices[3].positioned = false; },
      // A voice heard flat takes its own pan.
      [](Rig& g) { g.st.voices[2].params.pan = 0.5f; },
  };
  auto clip = std::make_shared<DecodedClip>();
  clip->sample_rate = 44100;
  clip->channels = 2;
  for (std::size_t i = 0; i < 40000; ++i) clip->samples.push_back(std::sin(0.05f * static_cast<float>(i % 613)));
  // Both rigs get the same voices and the same changes. They differ in one thing: fresh has to
  // work out gain and pan in every block, while kept may reuse them.
  Rig kept, fresh;
  for (Rig* rig : {&kept, &fresh})
    for (int k = 0; k < 5; ++k) {
      PlayParams p;
      p.lowpass = 2000.0f;
      p.pan = -0.25f;
      rig->add(static_cast<std::uint64_t>(k + 1), p, clip, DVec3{k - 2.0, 0.0, -1.5 - k});
    }
  // Ten changes make 21 blocks. Odd blocks apply change block / 2, so block 1 applies the first
  // and block 19 the last. Even blocks change nothing, which is where kept values get reused.
  for (std::size_t block = 0; block < 2 * std::size(changes) + 1; ++block) {
    if (block % 2 == 1)
      for (Rig* rig : {&kept, &fresh}) changes[block / 2](*rig);
    // Clearing the flag after the change and before rendering forces the recalculation that kept
    // is compared with.
    for (PlayingVoice& v : fresh.st.voices) v.spatial_known = false;
    kept.render(128);
    fresh.render(128);
    for (std::size_t i = 0; i < 128; ++i) {
      // Equality is exact, as both rigs run the same arithmetic on the same numbers; even a
      // last-bit difference would mean a stale gain or pan.
      ASSERT_EQ(kept.l[i], fresh.l[i]) << "block " << block << " sample " << i;
      ASSERT_EQ(kept.r[i], fresh.r[i]) << "block " << block << " sample " << i;
    }
  }
}

// Voices filtered side by side sound as each voice would alone: with sends
// of their own levels, on the same bus and on another.
TEST_P(VoicePath, FilteredTogetherMatchesAlone) {
  auto clip = std::make_shared<DecodedClip>();
  clip->sample_rate = 44100;
  clip->channels = 2;
  for (std::size_t i = 0; i < 20000; ++i) clip->samples.push_back(std::sin(0.11f * static_cast<float>(i * i % 997)));
  // Each voice gets its own pitch, cutoff and position, so a value mixed up between neighbours
  // changes the sum. Send levels repeat every four voices, from 0.1 to 0.4. Voice 3 plays on
  // "Verb" and also sends to it.
  auto voice = [&](int k) {
    PlayParams p;
    p.pitch = 0.7f + 0.2f * static_cast<float>(k);
    p.lowpass = 500.0f + 900.0f * static_cast<float>(k);
    p.set_send("Verb", 0.1f * static_cast<float>(k % 4 + 1));
    if (k == 3) p.track = "Verb";
    return std::pair{p, DVec3{k - 2.0, 0.0, -1.0 - k}};
  };
  vexmora_scene::MixerDesc desc;
  desc.tracks = {{.name = "Verb"}};
  // Ten is a multiple of neither four nor eight, so such groups would leave voices over.
  constexpr int kVoices = 10;
  Rig together;
  mixer_rebuild(together.st.mixer, desc);
  std::vector<Rig> alone(kVoices);
  for (int k = 0; k < kVoices; ++k) {
    auto [p, at] = voice(k);
    together.add(static_cast<std::uint64_t>(k + 1), p, clip, at);
    Rig& rig = alone[static_cast<std::size_t>(k)];
    mixer_rebuild(rig.st.mixer, desc);
    rig.add(1, p, clip, at);
  }
  // In the first pass voice 2 ramps to the new coefficient. In the second the same target is set
  // again, so it holds steady and can be filtered with the others, over two full blocks and a rest
  // of 6.
  for (std::size_t n : {128, 262}) {
    // Voice 2's cutoff moves: it leaves the side-by-side filtering for a block.
    together.st.voices[2].lp_target = alone[2].st.voices[0].lp_target = 0.05f;
    together.render(n);
    // The single voices are summed in double precision, so the sum itself adds next to no rounding
    // error to the expected values.
    std::vector<double> l(n, 0.0), r(n, 0.0);
    for (Rig& rig : alone) {
      rig.render(n);
      for (std::size_t i = 0; i < n; ++i) {
        l[i] += rig.l[i];
        r[i] += rig.r[i];
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_NEAR(together.l[i], l[i], 1e-5) << i;
      ASSERT_NEAR(together.r[i], r[i], 1e-5) << i;
    }
  }
}

TEST_P(VoicePath, LoopWrapsAfterLastFrameUninterpolated) {
  Rig rig;
  auto clip = std::make_shared<DecodedClip>();
  // Each sample equals its frame index, so the output tells which position was read.
  for (int i = 0; i < 100; ++i) clip->samples.push_back(static_cast<float>(i));
  PlayParams p;
  p.end = source::EndBehavior::Loop;
  p.pitch = 1.5f;
  rig.add(1, p, clip);
  // Half a frame past the last one: interpolating towards frame 0 would give 49.5 instead of 99.
  rig.st.voices[0].position = 99.5;
  // Starting at full gain skips the fade-in, which would otherwise scale the first samples down to
  // almost nothing.
  rig.st.voices[0].gain_left = rig.st.voices[0].gain_right = 1.0f;
  rig.render(2);
  EXPECT_NEAR(rig.l[0], 99.0f, 1e-3);  // last frame, not interpolated
  EXPECT_NEAR(rig.l[1], 1.0f, 1e-3);   // read at 101 − 100 = 1.0
  EXPECT_NEAR(rig.st.voices[0].position, 2.5, 1e-9);
}

TEST_P(VoicePath, EndingStoppingAndOrder) {
  Rig rig;
  rig.add(1, {}, ones(100000));
  rig.add(2, {}, ones(10));
  rig.add(3, {}, ones(100000));
  rig.add(4, {}, ones(0));  // no frames: ends in its first sample whatever `end` says
  rig.st.voices[3].params.end = source::EndBehavior::Loop;
  rig.render(128);
  // Finished handles are listed in voice order, and the voices that remain keep theirs. The
  // looping voice without frames must end as well, since it has nothing to wrap to.
  EXPECT_EQ(rig.st.finished, (std::vector<std::uint64_t>{2, 4}));
  ASSERT_EQ(rig.st.voices.size(), 2u);
  EXPECT_EQ(rig.st.voices[0].handle, 1u);
  EXPECT_EQ(rig.st.voices[1].handle, 3u);

  // Stopping at full gain: about 9.2 time constants (~37 ms) later it ends.
  rig.render(4800);
  // The list grows across renders until the caller empties it, so the old entries have to go
  // before the loop below can wait for a new one.
  rig.st.finished.clear();
  rig.st.voices[0].stopping = true;
  rig.st.voices[1].paused = true;
  rig.st.voices[1].stopping = true;
  std::size_t blocks = 0;
  // The cap of 100 blocks turns a voice that fails to end into a test failure instead of an
  // endless loop.
  while (rig.st.finished.empty() && blocks < 100) {
    rig.render(128);
    ++blocks;
  }
  EXPECT_EQ(rig.st.finished, (std::vector<std::uint64_t>{1}));
  // 13 blocks are 1664 samples and 14 are 1792, so sample 1767 lies in the fourteenth.
  EXPECT_EQ(blocks, 14u);  // 1767 samples fall in block 14
  rig.render(4800);
  EXPECT_EQ(rig.st.voices.size(), 1u);  // paused: silent and unfinished
  EXPECT_EQ(rig.l.back(), 0.0f);
  // Stopping was asked for while the voice was paused, and it takes effect once the pause is
  // lifted: 4800 samples are well over the 1767 a stop from full gain needs.
  rig.st.voices[0].paused = false;
  rig.render(4800);
  EXPECT_TRUE(rig.st.voices.empty());
}

TEST_P(VoicePath, LowpassFiltersAndSendsTapAfterIt) {
  Rig rig;
  vexmora_scene::MixerDesc desc;
  desc.tracks = {{.name = "Verb"}};
  mixer_rebuild(rig.st.mixer, desc);
  PlayParams p;
  p.lowpass = 1000.0f;
  p.set_send("Verb", 0.5f);
  // A send to an unknown bus is dropped, not redirected to the master as bus_lookup would do; a
  // fallback would add the voice to the master a second time.
  p.set_send("Nowhere", 1.0f);
  rig.add(1, p, ones(100000));
  ASSERT_EQ(rig.st.voices[0].sends.size(), 1u);
  EXPECT_EQ(rig.st.voices[0].sends[0].bus, 1u);
  rig.render(128);
  // The first sample is filtered twice from a gain of ~0.005.
  EXPECT_LT(rig.l[0], 1e-4f);
  // The send ramps from 0 to its target within one block and lands on it exactly, so the
  // comparison can be strict.
  EXPECT_EQ(rig.st.voices[0].sends[0].current, 0.5f);
  rig.render(4800);
  EXPECT_NEAR(rig.st.mixer.buses[1].meter, 0.5f, 1e-4);  // half the filtered voice
  EXPECT_NEAR(rig.st.mixer.buses[0].meter, 1.5f, 1e-4);  // Verb feeds "Master"
}

TEST_P(VoicePath, ZeroBlockLengthRendersSampleBySample) {
  // A block length of 0 must still let rendering move forward, one sample at a time, instead of
  // looping over empty blocks.
  RenderState st(48000.0f, 0);
  choose_path(st);
  st.voices.push_back(make_voice(st, 1, ClipSource{ones(10)}, {}, std::nullopt));
  st.voices[0].gain_left = st.voices[0].gain_right = 1.0f;
  std::vector<float> l(4), r(4);
  mix_voices(st, l, r);
  EXPECT_NEAR(l[3], 1.0f, 1e-6);
}

TEST(Voice, StreamDecaysWhenStarved) {
  RenderState st(48000.0f, 128);
  auto ring = SampleRing::make(16);
  const float s[4] = {1, 1, 1, 1};
  ring->push(s);
  st.voices.push_back(make_voice(st, 1, StreamSource{ring}, {}, std::nullopt));
  // At full gain the output equals what is read from the stream, so a fade-in can't hide the
  // halving checked below.
  st.voices[0].gain_left = st.voices[0].gain_right = 1.0f;
  std::vector<float> l(8), r(8);
  mix_voices(st, l, r);
  // Interpolation lags the ring; once it runs dry each sample halves.
  EXPECT_NEAR(l[5], 1.0f, 1e-5);
  EXPECT_NEAR(l[6], 0.5f, 1e-5);
  EXPECT_NEAR(l[7], 0.25f, 1e-5);
  EXPECT_GE(ring->underruns(), 3u);
}

// A value that is not a number silences its own voice and nothing else.
TEST_P(VoicePath, NotANumberSilencesOnlyItsVoice) {
  using Mutate = void (*)(PlayingVoice&);
  const std::pair<const char*, Mutate> cases[] = {
      {"volume", [](PlayingVoice& v) { v.params.volume = kVoiceNaN; }},
      {"pitch", [](PlayingVoice& v) { v.params.pitch = kVoiceNaN; }},
      {"pan", [](PlayingVoice& v) { v.params.pan = kVoiceNaN; }},
      {"min", [](PlayingVoice& v) { v.params.min_distance = kVoiceNaN; }},
      {"max", [](PlayingVoice& v) { v.params.max_distance = kVoiceNaN; }},
      {"lowpass", [](PlayingVoice& v) { v.params.lowpass = kVoiceNaN; }},
      {"emitter", [](PlayingVoice& v) { v.emitter.y = std::numeric_limits<double>::quiet_NaN(); }},
      {"emitter inf", [](PlayingVoice& v) { v.emitter.x = std::numeric_limits<double>::infinity(); }},
      {"send",
       [](PlayingVoice& v) {
         // The voice already exists when this runs, so its resolved sends have to be changed along
         // with the parameters; "Fx" is bus 1 in the mixer built below.
         v.params.sends = {{"Fx", kVoiceNaN}};
         v.sends = {{"Fx", 1, kVoiceNaN, kVoiceNaN}};
       }},
  };
  for (const auto& [name, mutate] : cases) {
    Rig rig;
    vexmora_scene::MixerDesc desc;
    desc.tracks = {{.name = "Fx"}};
    mixer_rebuild(rig.st.mixer, desc);
    // The voice gets a position so that its distances and emitter are actually read.
    rig.add(1, {}, ones(100000), DVec3{1, 0, -5});
    // Changing the voice after it was added puts the bad value in front of the renderer itself,
    // without passing through make_voice.
    mutate(rig.st.voices[0]);
    PlayParams flat;
    // Flat keeps distance out of the second voice, so anything other than 1.0 at the end comes
    // from the first.
    flat.mode = source::SpatialMode::Flat;
    rig.add(2, flat, ones(100000));
    rig.render(9600);
    EXPECT_NEAR(rig.l.back(), 1.0f, 1e-6) << name;
    EXPECT_NEAR(rig.r.back(), 1.0f, 1e-6) << name;
    // One value that is not a number would spread through a bus to every voice summed there, and
    // on to the master.
    for (const auto& bus : rig.st.mixer.buses) EXPECT_TRUE(std::isfinite(bus.meter)) << name;
    rig.st.voices[0].stopping = true;
    // The silenced voice ends within a single block, unlike a stop from full gain, which takes 14.
    // It must still be able to end, or it would hold its place for good.
    rig.render(128);
    EXPECT_EQ(rig.st.finished, (std::vector<std::uint64_t>{1})) << name;
  }
}

TEST(Voice, ResolveSendsCarriesLevelsByName) {
  Mixer mixer(48000.0f, 128);
  vexmora_scene::MixerDesc desc;
  desc.tracks = {{.name = "Verb"}, {.name = "Echo"}};
  mixer_rebuild(mixer, desc);
  const std::vector<ResolvedSend> previous = {{"Verb", 1, 0.3f, 0.3f}};
  // The result follows the order of the request with unknown names left out, so Echo comes first.
  // Echo has no earlier level and starts at 0, with its target of 9 clamped to 4. Verb is matched
  // by name and goes on from 0.3 towards 0.6, which avoids a jump in loudness.
  const auto out = resolve_sends(mixer, {{"Gone", 1.0f}, {"Echo", 9.0f}, {"Verb", 0.6f}}, previous);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bus, 2u);
  EXPECT_EQ(out[0].current, 0.0f);
  EXPECT_EQ(out[0].target, 4.0f);
  EXPECT_EQ(out[1].current, 0.3f);
  EXPECT_EQ(out[1].target, 0.6f);
}

}  // namespace
}  // namespace vexmora_audio
