// Rendering allocates nothing: a counting allocator watches mix_voices over
// 1,000 blocks of 256 voices on 16 buses carrying every effect kind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vexmora_audio/engine.hpp"
#include "vexmora_audio/voice.hpp"

namespace {
// Replaces the global new and delete operators so that heap use inside the audio render path can
// be counted. Each test builds its buses, voices and buffers first, zeroes `allocations`, sets
// `counting` around a loop of 1,000 renders and clears it before its expectations, which may
// allocate themselves. The operators touch these two atomics and malloc or free, nothing that
// would call new again. Both atomics are constant-initialized, so they are ready for allocations
// made before main.
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
}  // namespace

namespace {
// Asks malloc for at least one byte, since malloc(0) may return null and counted_or_throw would
// take that for exhausted memory.
void* counted(std::size_t n) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* counted_or_throw(std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every plain form goes through malloc so that each new meets its delete.
void* operator new(std::size_t n) { return counted_or_throw(n); }
void* operator new[](std::size_t n) { return counted_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms drop the size: free needs the pointer alone.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vexmora_audio {
namespace {

namespace fx = vexmora_scene::effect;
using vexmora_scene::EffectSlot;

// Spreads voices over fixed places: every fifth `h` gets no position, the rest x from -3 to 3 and
// z from 0 down to -39. For h = 9 that is x = 2 - 3 = -1 and z = -9.
std::optional<vexmora_core::math::DVec3> math_point(std::uint64_t h) {
  if (h % 5 == 0) return std::nullopt;
  // The cast comes before the minus sign, because negating the unsigned remainder would wrap to a
  // huge number.
  return vexmora_core::math::DVec3{static_cast<double>(h % 7) - 3.0, 0.0, -static_cast<double>(h % 40)};
}

// Eleven effects in a fixed order. Both tests pick from the list with `% 11`, so that number must
// follow the length: a shorter list would be read past its end, a longer one would leave its tail
// off the tracks.
std::vector<EffectSlot> every_effect() {
  using vexmora_scene::EqBand;
  using vexmora_scene::EqBandKind;
  return {
      EffectSlot{fx::ParametricEq{{EqBand{EqBandKind::Peak, 1000, 3, 1, true}, EqBand{EqBandKind::LowPass, 8000, 0, 0.7f, true}}}},
      EffectSlot{fx::Delay{120, 0.4f, 0.3f, true, 0.2f}},
      EffectSlot{fx::Reverb{0.6f, 0.4f, 1, 0.3f, 20}},
      EffectSlot{fx::Chorus{0.8f, 8, 0.4f}},
      EffectSlot{fx::Flanger{0.3f, 2, 0.5f, 0.5f}},
      EffectSlot{fx::Phaser{0.5f, 6, 800, 0.7f, 0.3f, 0.5f}},
      EffectSlot{fx::PitchShift{5, 40, 0.5f}},
      EffectSlot{fx::Compressor{-18, 3, 5, 80, 2}},
      EffectSlot{fx::Limiter{-1, 50}},
      EffectSlot{fx::Distortion{0.4f, 0.6f, 0.5f}},
      EffectSlot{fx::Utility{-2, 1.2f}},
  };
}

TEST(Allocation, MixVoicesAllocatesNothing) {
  RenderState st(48000.0f, 128);
  vexmora_scene::MixerDesc desc;
  desc.master.effects = every_effect();
  for (int i = 0; i < 15; ++i) {
    vexmora_scene::TrackDesc t;
    t.name = "Bus" + std::to_string(i);
    // Tracks 1, 4, 7, 10 and 13 feed the track before them, so bus-into-bus routing is measured
    // too. Their targets name no output here, so no loop can form.
    if (i % 3 == 1) t.output = "Bus" + std::to_string(i - 1);
    t.effects = {every_effect()[static_cast<std::size_t>(i) % 11]};
    desc.tracks.push_back(std::move(t));
  }
  mixer_rebuild(st.mixer, desc);
  // Fifteen tracks and the master.
  ASSERT_EQ(st.mixer.buses.size(), 16u);
  for (std::uint64_t h = 0; h < kMaxVoices; ++h) {
    auto clip = std::make_shared<DecodedClip>();
    // Odd voices are 44,100 Hz stereo and even ones 48,000 Hz mono, so both channel counts and a
    // rate differing from the output's are rendered.
    clip->sample_rate = h % 2 ? 44100 : 48000;
    clip->channels = static_cast<std::uint16_t>(1 + h % 2);
    // A quarter of the voices end along the way.
    clip->samples.assign((h % 4 == 0 ? 1000 + h * 400 : 48000) * clip->channels, 0.25f);
    PlayParams p;
    p.track = h % 16 == 0 ? "" : "Bus" + std::to_string(h % 15);
    p.end = h % 4 == 0 ? source::EndBehavior::Stop : source::EndBehavior::Loop;
    p.lowpass = h % 3 == 0 ? 2000.0f : 0.0f;
    // Five places on from h % 15, so the send never names the voice's own track.
    p.set_send("Bus" + std::to_string((h + 5) % 15), 0.3f);
    st.voices.push_back(make_voice(st, h + 1, ClipSource{clip}, p, math_point(h)));
  }
  std::vector<float> l(128), r(128);
  allocations = 0;
  counting = true;
  for (int block = 0; block < 1000; ++block) {
    // By now short clips have ended; the 192 looping voices keep index 10 in range even if ended
    // ones leave the list.
    if (block == 500) st.voices[10].stopping = true;
    mix_voices(st, l, r);
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0u);
  // Shows that voices did end while the count was running, so that path was measured as well.
  EXPECT_GT(st.finished.size(), 10u);
  EXPECT_LE(st.finished.size(), kMaxVoices);
  EXPECT_TRUE(std::isfinite(l[0]) && std::isfinite(r[127]));
}

// The whole output callback: draining commands, rendering, publishing the
// meters (names longer than any short-string buffer) and voice statuses.
TEST(Allocation, OutputCallbackAllocatesNothing) {
  auto engine = AudioEngine::offline(48000, 2);
  vexmora_scene::MixerDesc desc;
  for (int i = 0; i < 8; ++i) {
    vexmora_scene::TrackDesc t;
    t.name = "a rather long bus name that no short string holds #" + std::to_string(i);
    t.effects = {every_effect()[static_cast<std::size_t>(i) % 11]};
    desc.tracks.push_back(std::move(t));
  }
  engine.set_mixer(desc);
  auto clip = std::make_shared<DecodedClip>();
  clip->sample_rate = 48000;
  clip->channels = 2;
  clip->samples.assign(48000 * 2, 0.25f);
  std::vector<VoiceHandle> handles;
  for (int v = 0; v < 64; ++v) {
    PlayParams p;
    p.track = desc.tracks[static_cast<std::size_t>(v) % 8].name;
    p.end = source::EndBehavior::Loop;
    handles.push_back(engine.play(clip, math_point(static_cast<std::uint64_t>(v)), p));
  }
  std::vector<float> out(512 * 2);
  // Commands are sent before render so that there is something to drain in each callback; sending
  // them falls under the count too.
  auto one_callback = [&](int i) {
    const double t = i * 0.01;
    engine.send(command::SetListener{{t, 0.0, 0.0}, {0.0, 0.0, -1.0}, {1.0, 0.0, 0.0}});
    engine.send(command::SetPosition{handles[static_cast<std::size_t>(i) % 64], {t, 1.0, -2.0}});
    engine.render(out);
  };
  // The first callbacks build the mixer and take the voices in.
  one_callback(0);
  one_callback(1);
  allocations = 0;
  counting = true;
  for (int i = 0; i < 1000; ++i) one_callback(i + 2);
  counting = false;
  EXPECT_EQ(allocations.load(), 0u);
  // Eight tracks and the master.
  EXPECT_EQ(engine.meters().size(), 9u);
  EXPECT_TRUE(std::isfinite(out[0]));
}

}  // namespace
}  // namespace vexmora_audio
