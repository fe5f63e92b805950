// The sample ring, the voice codec and a talker's jitter buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "vexmora_audio/chat.hpp"
#include "vexmora_core/log.hpp"

namespace vexmora_audio {
namespace {

namespace log = vexmora_core::log;

// Tests the voice-chat path piece by piece: samples through SampleRing, frames through the encoder
// and decoder, and numbered packets through VoicePeer, whose push queues them and whose pump
// decodes them into a ring. Where real audio is needed, `tone` and `packets` supply it. The peer
// tests write `next` and `delay_ms` directly to start from a chosen state and read them back
// afterwards. Packet numbers wrap after 65535, so early and late are judged by distance and not by
// plain comparison.
TEST(SampleRing, CapacityOverflowAndUnderrun) {
  // Capacities are rounded up to a power of two, with 2 as the least: 3 gives 4, and 24,000 gives
  // 32,768.
  for (auto [asked, cap] : {std::pair<std::uint64_t, std::uint64_t>{0, 2}, {1, 2}, {2, 2}, {3, 4}, {24000, 32768}})
    EXPECT_EQ(SampleRing::make(asked)->capacity(), cap) << asked;
  auto ring = SampleRing::make(32768);
  std::vector<float> in(40000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  ring->push(in);
  EXPECT_EQ(ring->buffered(), 32768u);
  // 40,000 - 32,768 samples found no room. The newest are the ones dropped, as the pops below
  // return 0 to 32,767 in order.
  EXPECT_EQ(ring->overflows(), 7232u);
  for (std::size_t i = 0; i < 32768; ++i) ASSERT_EQ(ring->pop(), static_cast<float>(i));
  EXPECT_EQ(ring->pop(), std::nullopt);
  EXPECT_EQ(ring->underruns(), 1u);
}

// Ten seconds of a ramp through a 32768 ring between two threads, in order.
TEST(SampleRing, TwoThreadsPassARampInOrder) {
  auto ring = SampleRing::make(32768);
  constexpr std::uint32_t kTotal = 480000;
  std::thread producer([&] {
    std::uint32_t sent = 0;
    float chunk[960];
    while (sent < kTotal) {
      // Only the other thread takes samples out, so room can only grow between this check and the
      // push. That is why no overflow may be counted at the end.
      const std::uint64_t room = ring->capacity() - ring->buffered();
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>({room, 960, kTotal - sent}));
      for (std::uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<float>(sent + i);
      ring->push(std::span<const float>(chunk, n));
      sent += n;
      if (n == 0) std::this_thread::yield();
    }
  });
  std::uint32_t got = 0;
  bool in_order = true;
  while (got < kTotal) {
    if (auto s = ring->pop()) {
      // Exact comparison works because a float holds every whole number up to 2^24, far above
      // 480,000.
      in_order = in_order && *s == static_cast<float>(got);
      ++got;
    } else {
      std::this_thread::yield();
    }
  }
  // Must come before the thread object is destroyed, as destroying a joinable std::thread ends the
  // program.
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(ring->overflows(), 0u);
}

// The phase counts from the start of the whole signal, so consecutive frames join without a jump.
std::vector<float> tone(std::size_t frame_index) {
  std::vector<float> s(kVoiceFrame);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = 0.5f * std::sin(6.2831853f * 440.0f * static_cast<float>(frame_index * kVoiceFrame + i) / 48000.0f);
  return s;
}

// One encoder makes all the packets in order, since it carries state from frame to frame. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<std::vector<std::uint8_t>> packets(std::size_t count) {
  auto enc = voice_encoder_new();
  EXPECT_TRUE(enc.has_value());
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < count; ++i) {
    auto p = voice_encode_frame(*enc, tone(i));
    // The outer result tells of failure, the inner optional of a frame with nothing to send; a
    // tone must give a packet.
    EXPECT_TRUE(p.has_value() && p->has_value());
    out.emplace_back((*p)->begin(), (*p)->end());
  }
  return out;
}

TEST(VoiceCodec, FrameSizeSilenceAndCorruptPackets) {
  auto enc = voice_encoder_new();
  ASSERT_TRUE(enc.has_value());
  for (std::size_t n : {959u, 961u}) {
    std::vector<float> s(n);
    auto r = voice_encode_frame(*enc, s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "voice frame must be 960 samples, got " + std::to_string(n));
  }
  // Digital silence: the codec soon stops sending (1- or 2-byte packets).
  std::vector<float> silence(kVoiceFrame, 0.0f);
  int sent = 0, quiet = 0;
  for (int i = 0; i < 50; ++i) {
    auto r = voice_encode_frame(*enc, silence);
    ASSERT_TRUE(r.has_value());
    if (r->has_value()) {
      ++sent;
      EXPECT_GE((*r)->size(), 3u);
    } else {
      ++quiet;
    }
  }
  EXPECT_GT(quiet, 30);

  auto dec = voice_decoder_new();
  ASSERT_TRUE(dec.has_value());
  const std::uint8_t bad[] = {0xFF, 0xFF, 0xFF};
  auto r = voice_decode_frame(*dec, std::span<const std::uint8_t>(bad));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "voice decode: corrupted stream");
  // No packet means a lost one: the decoder fills in a whole frame. It still works after the
  // corrupt packet above.
  auto lost = voice_decode_frame(*dec, std::nullopt);
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->size(), kVoiceFrame);
  auto good = packets(1);
  auto ok = voice_decode_frame(*dec, std::span<const std::uint8_t>(good[0]));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), kVoiceFrame);
}

TEST(VoicePeer, PushLateAheadResetAndDuplicates) {
  auto peer = VoicePeer::make();
  ASSERT_TRUE(peer.has_value());
  const std::uint8_t a[] = {1, 2, 3}, b[] = {4, 5, 6};
  peer->next = 10;
  // Behind `next`, so it is too late to play: it is not queued, but the delay goes up to 60 ms.
  // The second late packet leaves it there.
  peer->push(9, a);
  EXPECT_EQ(peer->delay_ms, 60.0f);
  EXPECT_TRUE(peer->disturbed);
  peer->push(8, a);
  EXPECT_EQ(peer->delay_ms, 60.0f);
  EXPECT_TRUE(peer->packets.empty());
  // 25 ahead is still accepted; 36 below, at 26, is the first that is not.
  peer->push(35, a);
  ASSERT_EQ(peer->packets.size(), 1u);
  peer->push(10, a);
  // For a repeated number the first packet stays. It also sorts before 35, though it arrived
  // later.
  peer->push(10, b);
  ASSERT_EQ(peer->packets.size(), 2u);
  EXPECT_EQ(peer->packets[0].first, 10);
  EXPECT_EQ(peer->packets[0].second, (std::vector<std::uint8_t>{1, 2, 3}));
  peer->push(36, b);  // 26 ahead: buffering starts again
  EXPECT_EQ(peer->next, std::nullopt);
  ASSERT_EQ(peer->packets.size(), 1u);
  EXPECT_EQ(peer->packets[0].first, 36);

  // Wrap-around: 0 is one ahead of 65535; 65535 is late behind 0.
  peer->packets.clear();
  peer->next = 65535;
  peer->push(0, a);
  EXPECT_EQ(peer->packets.size(), 1u);
  peer->next = 0;
  // Lowered again so that the rise caused by the late packet can be seen.
  peer->delay_ms = 40;
  peer->push(65535, a);
  EXPECT_EQ(peer->delay_ms, 60.0f);
}

TEST(VoicePeer, PumpStartsAfterTwoPacketsAndConceals) {
  auto pk = packets(6);
  auto peer = VoicePeer::make();
  ASSERT_TRUE(peer.has_value());
  auto ring = SampleRing::make(24000);
  peer->push(101, pk[1]);
  // A single packet does not start playback, so `next` stays unset.
  EXPECT_EQ(peer->pump(*ring), 0u);
  EXPECT_EQ(peer->next, std::nullopt);
  peer->push(100, pk[0]);
  EXPECT_EQ(peer->pump(*ring), 2u);
  EXPECT_EQ(peer->next, 102);
  EXPECT_GE(ring->buffered(), 1920u);
  // An undisturbed pump takes 0.05 ms off the delay of 40.
  EXPECT_FLOAT_EQ(peer->delay_ms, 39.95f);

  // next = 3, empty ring, only 4 queued: 3 is concealed, 4 decoded, no decay.
  auto p2 = VoicePeer::make();
  auto r2 = SampleRing::make(24000);
  p2->next = 3;
  p2->push(4, pk[2]);
  // The concealed frame counts in the result like a decoded one. The pump leaves `disturbed`
  // cleared, and the delay does not shrink this time.
  EXPECT_EQ(p2->pump(*r2), 2u);
  EXPECT_EQ(p2->delay_ms, 40.0f);
  EXPECT_FALSE(p2->disturbed);
  EXPECT_EQ(p2->next, 5);
}

// When buffering starts across the wrap, 65535 plays before 0.
TEST(VoicePeer, BufferingStartsFirstInWrapOrder) {
  auto pk = packets(3);
  auto peer = VoicePeer::make();
  auto ring = SampleRing::make(24000);
  // Arrives first but plays second; in plain numeric order 0 would start and 65535 would count as
  // late.
  peer->push(0, pk[1]);
  peer->push(65535, pk[0]);
  EXPECT_EQ(peer->pump(*ring), 2u);
  EXPECT_EQ(peer->next, 1);
  EXPECT_TRUE(peer->packets.empty());
  EXPECT_FLOAT_EQ(peer->delay_ms, 39.95f);  // no concealment on the way
}

TEST(VoicePeer, DecodeFailureLogsOnceAndEmptiesQueue) {
  std::vector<log::Message> seen;
  std::mutex lock;
  auto previous = log::set_sink(log::make_sink([&](const log::Message& m) {
    std::lock_guard g(lock);
    seen.push_back(m);
  }));
  auto pk = packets(2);
  auto peer = VoicePeer::make();
  auto ring = SampleRing::make(24000);
  peer->next = 7;
  // An arbitrary delay between 40 and 60, so that either a rise or a decay would show.
  peer->delay_ms = 55.0f;
  const std::uint8_t bad[] = {0xFF, 0xFF, 0xFF};
  peer->push(7, bad);
  peer->push(8, pk[0]);
  peer->push(9, pk[1]);
  // The failure at 7 also discards the good packets 8 and 9, and neither `next` nor the delay
  // moves.
  EXPECT_EQ(peer->pump(*ring), 0u);
  log::set_sink(previous);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].level, log::Level::Warning);
  EXPECT_EQ(seen[0].target, "vexmora_audio::chat");
  EXPECT_EQ(seen[0].text, "voice: voice decode: corrupted stream");
  EXPECT_TRUE(peer->packets.empty());
  EXPECT_EQ(peer->next, 7);
  EXPECT_EQ(peer->delay_ms, 55.0f);
}

}  // namespace
}  // namespace vexmora_audio
