// Microseconds per 128-sample block: voice rendering with 1, 16 and 256
// voices (44100 Hz stereo clips, Spatial, low-pass, one send) beside a plain
// loop adding samples times a gain, with their ratio; and each effect kind on
// one bus block, with its share of the block's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "vexmora_audio/voice.hpp"

namespace {

namespace audio = vexmora_audio;
namespace fx = vexmora_scene::effect;
constexpr std::size_t kBlock = 128;

std::unique_ptr<audio::RenderState> voices_state(int count) {
  auto st = std::make_unique<audio::RenderState>(48000.0f, kBlock);
  vexmora_scene::MixerDesc desc;
  desc.tracks = {{.name = "Verb"}};
  audio::mixer_rebuild(st->mixer, desc);
  auto clip = std::make_shared<audio::DecodedClip>();
  clip->sample_rate = 44100;
  clip->channels = 2;
  clip->samples.resize(44100 * 2);
  for (std::size_t i = 0; i < clip->samples.size(); ++i) clip->samples[i] = static_cast<float>(i % 200) / 200.0f;
  for (int i = 0; i < count; ++i) {
    audio::PlayParams p;
    p.end = audio::source::EndBehavior::Loop;
    p.lowpass = 3000.0f;
    p.set_send("Verb", 0.3f);
    st->voices.push_back(audio::make_voice(*st, static_cast<std::uint64_t>(i + 1), audio::ClipSource{clip}, p,
                                           vexmora_core::math::DVec3{i % 9 - 4.0, 0.0, -3.0 - i % 20}));
  }
  return st;
}

// The anchor: per voice, stereo samples times a gain added into a bus.
struct PlainLoop {
  explicit PlainLoop(std::size_t voices)
      : count(voices), src(kBlock * 2 * voices, 0.5f), l(kBlock), r(kBlock), gains(voices, 0.7f) {}
  void run() {
    for (std::size_t v = 0; v < count; ++v) {
      const float* s = src.data() + v * kBlock * 2;
      const float g = gains[v];
      for (std::size_t i = 0; i < kBlock; ++i) {
        l[i] += s[2 * i] * g;
        r[i] += s[2 * i + 1] * g;
      }
    }
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  std::size_t count;
  std::vector<float> src, l, r, gains;
};

// Voices and the anchor run in alternating rounds of 16 blocks, so that both
// see the same load: x_plain is their ratio, block_pct the share of the
// block's 2.67 ms that rendering takes.
void mix_voices_bench(benchmark::State& state, bool wide) {
  using Clock = std::chrono::steady_clock;
  const auto count = static_cast<std::size_t>(state.range(0));
  auto st = voices_state(static_cast<int>(count));
  if (!wide) st->wide_vectors = st->mixer.wide_vectors = false;
  state.SetLabel(st->wide_vectors ? "avx2+fma" : "sse2");
  PlainLoop plain(count);
  std::vector<float> l(kBlock), r(kBlock);
  Clock::duration mix{}, anchor{};
  std::int64_t blocks = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int k = 0; k < 16; ++k) {
      audio::mix_voices(*st, l, r);
      benchmark::DoNotOptimize(l.data());
    }
    const auto t1 = Clock::now();
    for (int k = 0; k < 16; ++k) plain.run();
    anchor += Clock::now() - t1;
    mix += t1 - t0;
    blocks += 16;
  }
  const double mix_us = std::chrono::duration<double, std::micro>(mix).count() / static_cast<double>(blocks);
  const double plain_us = std::chrono::duration<double, std::micro>(anchor).count() / static_cast<double>(blocks);
  state.counters["mix_us"] = mix_us;
  state.counters["plain_us"] = plain_us;
  state.counters["x_plain"] = mix_us / plain_us;
  state.counters["block_pct"] = 100.0 * mix_us / (1e6 * kBlock / 48000.0);
}
// The vector loops this processor runs (AVX2 and FMA where it has them)...
void BM_MixVoices(benchmark::State& state) { mix_voices_bench(state, true); }
BENCHMARK(BM_MixVoices)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);
// ...and the SSE2 ones every x86-64 processor runs.
void BM_MixVoicesSse2(benchmark::State& state) { mix_voices_bench(state, false); }
BENCHMARK(BM_MixVoicesSse2)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_PlainGainLoop(benchmark::State& state) {
  PlainLoop plain(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) plain.run();
}
BENCHMARK(BM_PlainGainLoop)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_Effect(benchmark::State& state) {
  using vexmora_scene::EffectSlot;
  using vexmora_scene::EqBand;
  using vexmora_scene::EqBandKind;
  const EffectSlot slots[] = {
      EffectSlot{fx::ParametricEq{{EqBand{EqBandKind::Peak, 1000, 3, 1, true}, EqBand{EqBandKind::LowShelf, 200, 2, 0.7f, true},
                                   EqBand{EqBandKind::HighShelf, 6000, -2, 0.7f, true}, EqBand{EqBandKind::LowPass, 12000, 0, 0.7f, true}}}},
      EffectSlot{fx::Delay{250, 0.4f, 0.3f, true, 0.2f}},
      EffectSlot{fx::Reverb{0.6f, 0.4f, 1, 0.3f, 20}},
      EffectSlot{fx::Chorus{0.8f, 8, 0.4f}},
      EffectSlot{fx::Flanger{0.3f, 2, 0.5f, 0.5f}},
      EffectSlot{fx::Phaser{0.5f, 12, 800, 0.7f, 0.3f, 0.5f}},
      EffectSlot{fx::PitchShift{5, 40, 0.5f}},
      EffectSlot{fx::Compressor{-18, 3, 5, 80, 2}},
      EffectSlot{fx::Limiter{-1, 50}},
      EffectSlot{fx::Distortion{0.4f, 0.6f, 0.5f}},
      EffectSlot{fx::Utility{-2, 1.2f}},
  };
  const auto& slot = slots[state.range(0)];
  auto effect = audio::make_effect(slot, 48000.0f);
  std::vector<float> l(kBlock), r(kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) l[i] = r[i] = static_cast<float>(i % 50) / 50.0f - 0.5f;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    effect->process(l, r);
    benchmark::DoNotOptimize(l.data());
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  state.counters["block_pct"] = 100.0 * us / static_cast<double>(state.iterations()) / (1e6 * kBlock / 48000.0);
  static const char* names[] = {"ParametricEq", "Delay",      "Reverb",  "Chorus",     "Flanger", "Phaser",
                                "PitchShift",   "Compressor", "Limiter", "Distortion", "Utility"};
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_Effect)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond);

}  // namespace
