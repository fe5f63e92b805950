// The engine's commands, voice table and handle, on an offline engine whose
// output callback the test runs; and the SDL start under the dummy driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "vexmora_audio/engine.hpp"

namespace vexmora_audio {
namespace {

std::shared_ptr<const DecodedClip> clip_of(std::uint32_t rate, std::uint16_t ch, std::size_t samples, float v = 0.5f) {
  auto c = std::make_shared<DecodedClip>();
  c->sample_rate = rate;
  c->channels = ch;
  c->samples.assign(samples, v);
  return c;
}

PlayParams flat() {
  PlayParams p;
  p.mode = source::SpatialMode::Flat;
  return p;
}

TEST(AudioEngine, HandlesCountFromOneAndReadPlayingBeforeTheCallback) {
  auto e = AudioEngine::offline(48000, 2);
  EXPECT_EQ(e.play(clip_of(48000, 1, 480), std::nullopt, flat()), 1u);
  EXPECT_EQ(e.play_stream(SampleRing::make(64), std::nullopt, flat()), 2u);
  EXPECT_EQ(e.voice_state(1), (VoiceState{0.0f, true, false}));
  EXPECT_FALSE(e.voice_state(7));
}

TEST(AudioEngine, FullTableRefusesAndTheHandleComesBackOnce) {
  auto e = AudioEngine::offline(48000, 2);
  auto c = clip_of(48000, 1, 48000);
  for (int i = 0; i < 256; ++i) e.play(c, std::nullopt, flat());
  const VoiceHandle extra = e.play(c, std::nullopt, flat());
  std::vector<float> out(600);
  e.render(out);
  EXPECT_EQ(e.shared().voice_count.load(), 256u);
  EXPECT_EQ(e.take_finished(), std::vector<VoiceHandle>{extra});
  EXPECT_TRUE(e.take_finished().empty());
  EXPECT_FALSE(e.voice_state(extra));
}

TEST(AudioEngine, PlaySeekPauseInOneDrainStartsPausedAtTheSeek) {
  auto e = AudioEngine::offline(48000, 2);
  const auto h = e.play(clip_of(48000, 1, 48000 * 3), std::nullopt, flat());
  e.send(command::Seek{1.5f, h});
  e.send(command::SetPaused{true, h});
  std::vector<float> out(256);
  e.render(out);
  for (float s : out) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(e.voice_state(h), (VoiceState{1.5f, false, true}));
}

TEST(AudioEngine, SeekClampsToTheClip) {
  RenderState st(48000.0f, kEngineBlock);
  auto c = clip_of(44100, 2, 88200);
  apply_engine_command(st, command::Play{1, c, flat(), std::nullopt});
  const std::pair<float, double> cases[] = {{0.5f, 22050.0}, {2.5f, 44100.0}, {-1.0f, 0.0}};
  for (auto [s, expect] : cases) {
    apply_engine_command(st, command::Seek{s, 1});
    EXPECT_EQ(st.voices[0].position, expect) << s;
  }
  apply_engine_command(st, command::PlayStream{2, SampleRing::make(8), flat(), std::nullopt});
  apply_engine_command(st, command::Seek{1.0f, 2});
  EXPECT_EQ(st.voices[1].position, 0.0);
}

TEST(AudioEngine, ResetEndsEveryVoiceInOrderAndKeepsTheListener) {
  auto e = AudioEngine::offline(48000, 2);
  auto c = clip_of(48000, 1, 48000);
  for (int i = 0; i < 3; ++i) e.play(c, std::nullopt, flat());
  e.send(command::SetListener{{1.0, 2.0, 3.0}, {0.0, 0.0, -1.0}, {1.0, 0.0, 0.0}});
  e.send(command::Reset{});
  std::vector<float> out(256);
  e.render(out);
  EXPECT_EQ(e.take_finished(), (std::vector<VoiceHandle>{1, 2, 3}));
  EXPECT_EQ(e.shared().voice_count.load(), 0u);
  // Commands for ended handles do nothing.
  e.send(command::Stop{2});
  e.send(command::SetPaused{true, 2});
  e.render(out);
  EXPECT_FALSE(e.voice_state(2));
}

TEST(AudioEngine, BlocksAndChannelLayouts) {
  for (unsigned ch : {1u, 2u, 6u}) {
    auto e = AudioEngine::offline(48000, ch);
    e.play(clip_of(48000, 1, 48000, 0.5f), std::nullopt, flat());
    std::vector<float> out(300 * ch, -9.0f);
    e.render(out);
    // Well into the fade-in every frame holds the sound in its first two
    // channels (mono: their average) and zeros after them.
    const float* last = out.data() + 299 * ch;
    EXPECT_GT(last[0], 0.0f) << ch;
    if (ch >= 2) {
      EXPECT_EQ(last[0], last[1]);
    }
    for (unsigned k = 2; k < ch; ++k) EXPECT_EQ(last[k], 0.0f);
  }
  // Less than one frame renders nothing but still applies the commands.
  auto e = AudioEngine::offline(48000, 2);
  const auto h = e.play(clip_of(48000, 1, 48000), std::nullopt, flat());
  std::vector<float> one(1, -9.0f);
  e.render(one);
  EXPECT_EQ(one[0], -9.0f);
  EXPECT_EQ(e.shared().voice_count.load(), 1u);
  EXPECT_EQ(e.voice_state(h)->playing, true);
}

TEST(AudioEngine, EndedVoicesWaitWhileTheFrameHoldsTheList) {
  auto e = AudioEngine::offline(48000, 2);
  const auto h = e.play(clip_of(48000, 1, 10), std::nullopt, flat());
  std::vector<float> out(256);
  {
    std::lock_guard lock(e.shared().finished_mutex);
    e.render(out);
  }
  e.render(out);
  EXPECT_EQ(e.take_finished(), std::vector<VoiceHandle>{h});
}

TEST(AudioEngine, IsAudioFile) {
  for (const char* yes : {"a.WAV", "music/theme.ogg", "x.tar.flac", "b.Mp3"}) EXPECT_TRUE(is_audio_file(yes)) << yes;
  for (const char* no : {".wav", "wav", "a.", "a.wave", "a.mp4", "", "..", "dir/"}) EXPECT_FALSE(is_audio_file(no)) << no;
}

TEST(AudioEngine, DummyDriverPlaysAClipToItsEnd) {
  auto e = AudioEngine::start();
  ASSERT_TRUE(e) << e.error().message;
  const auto h = e->play(clip_of(48000, 1, 480), std::nullopt, flat());
  std::vector<VoiceHandle> got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    got = e->take_finished();
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, std::vector<VoiceHandle>{h});
  EXPECT_TRUE(e->take_finished().empty());
}

// Left to end with the process, the output stops for good at once: the
// voice's position holds still while the device's thread runs on, and the
// engine's state can go without the callback ever touching it again.
TEST(AudioEngine, AnOutputLeftToTheProcessStopsAtOnce) {
  auto e = AudioEngine::start();
  ASSERT_TRUE(e) << e.error().message;
  const auto h = e->play(clip_of(48000, 1, 48000 * 60), std::nullopt, flat());
  auto position = [&] { return e->voice_state(h).value_or(VoiceState{}).position; };
  for (int i = 0; i < 200 && position() == 0.0f; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(position(), 0.0f);
  e->end_with_process();
  const float held = position();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(position(), held);
  e->end_with_process();  // a second call changes nothing; the engine goes at the end of the scope
}

}  // namespace
}  // namespace vexmora_audio
