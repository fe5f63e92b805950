#include <gtest/gtest.h>

#include "quic/framing.hpp"
#include "support/alloc_probe.hpp"

namespace vexmora_net::quic {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame(const Bytes& body) {
  auto h = frame_header(static_cast<std::uint32_t>(body.size()));
  Bytes out(h.begin(), h.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(QuicFraming, FramesSurviveAnySplit) {
  Bytes stream = frame({1, 2, 3});
  Bytes second = frame({});
  Bytes third = frame(Bytes(300, 7));
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), third.begin(), third.end());
  for (std::size_t step = 1; step <= 9; ++step) {
    FrameReader reader;
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < stream.size(); at += step) {
      std::size_t n = std::min(step, stream.size() - at);
      ASSERT_FALSE(reader.feed({stream.data() + at, n}, out));
    }
    ASSERT_EQ(out.size(), 3u) << "split every " << step;
    EXPECT_EQ(out[0], (Bytes{1, 2, 3}));
    EXPECT_TRUE(out[1].empty());
    EXPECT_EQ(out[2], Bytes(300, 7));
  }
}

TEST(QuicFraming, HeaderOverTheLimitFails) {
  FrameReader reader;
  std::vector<Bytes> out;
  auto h = frame_header(kFrameLimit + 1);
  EXPECT_FALSE(reader.feed({h.data(), 2}, out));
  auto failure = reader.feed({h.data() + 2, 2}, out);
  ASSERT_TRUE(failure);
  EXPECT_EQ(stream_failure(*failure),
            "reliable stream failed: a 67108865 byte frame is over the 67108864 byte limit");
  EXPECT_TRUE(out.empty());
}

TEST(QuicFraming, AStreamEndSaysWhereTheFrameStood) {
  const auto h = frame_header(10);
  const Bytes body(4, 1);
  struct Case {
    std::size_t header_bytes;
    std::size_t body_bytes;
    const char* detail;
  };
  const Case cases[] = {
      {0, 0, "read (the stream ended between frames)"},
      {3, 0, "read (the stream ended after 3 of a frame header's 4 bytes)"},
      {4, 0, "read (the stream ended after 0 of a 10 byte frame)"},
      {4, 4, "read (the stream ended after 4 of a 10 byte frame)"},
  };
  for (const Case& c : cases) {
    FrameReader reader;
    std::vector<Bytes> out;
    ASSERT_FALSE(reader.feed({h.data(), c.header_bytes}, out));
    ASSERT_FALSE(reader.feed({body.data(), c.body_bytes}, out));
    EXPECT_EQ(stream_end_detail(reader), c.detail);
  }
  // A whole frame read puts the reader back between frames.
  FrameReader reader;
  std::vector<Bytes> out;
  const auto empty = frame_header(0);
  ASSERT_FALSE(reader.feed(empty, out));
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(stream_end_detail(reader), "read (the stream ended between frames)");
}

TEST(QuicFraming, BufferGrowsWithTheBytesNotTheHeader) {
  FrameReader reader;
  std::vector<Bytes> out;
  out.reserve(1);
  auto h = frame_header(kFrameLimit);
  Bytes chunk(1000, 1);
  test_support::AllocProbe probe;
  ASSERT_FALSE(reader.feed(h, out));
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(reader.feed(chunk, out));
  EXPECT_LE(probe.largest(), kFrameGrowthAhead + 5000);
  EXPECT_TRUE(out.empty());
}

TEST(QuicFraming, DatagramReceivingRules) {
  DatagramReceiver receiver;
  auto seq = [](std::uint8_t mode, std::uint64_t s, Bytes body = {}) { return encode_datagram(mode, s, body); };
  EXPECT_FALSE(receiver.accept(Bytes(8, 2)));
  auto empty = receiver.accept(seq(1, 1));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes.empty());
  EXPECT_EQ(empty->mode, DeliveryMode::Unreliable);

  std::vector<std::uint64_t> delivered;
  for (std::uint64_t s : {0, 5, 3, 6}) {
    if (auto a = receiver.accept(seq(2, s, {9}))) {
      EXPECT_EQ(a->mode, DeliveryMode::Sequenced);
      EXPECT_EQ(a->bytes, Bytes{9});
      delivered.push_back(s);
    }
  }
  EXPECT_EQ(delivered, (std::vector<std::uint64_t>{5, 6}));

  for (std::uint8_t first : {0, 7}) {
    auto a = receiver.accept(seq(first, 1, {4}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->mode, DeliveryMode::Unreliable);
  }
  EXPECT_EQ(seq(2, 0x0102, {0xAA}), (Bytes{2, 2, 1, 0, 0, 0, 0, 0, 0, 0xAA}));
}

}  // namespace
}  // namespace vexmora_net::quic
