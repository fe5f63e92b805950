#pragma once
// Reliable messages travel as frames (a 32-bit little-endian length, then the
// bytes) on one stream per direction; unreliable ones as datagrams with a mode
// byte and a 64-bit sequence number ahead of the bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexmora_net/transport.hpp"

namespace vexmora_net::quic {

inline constexpr std::uint32_t kFrameLimit = kReliableMessageLimit;
inline constexpr std::size_t kDatagramHeader = 9;
/// How far a frame buffer may grow ahead of the bytes that arrived, so that a
/// header alone cannot pin a large allocation.
inline constexpr std::size_t kFrameGrowthAhead = 1 << 20;

/// Close code of an orderly close and of a broken reliable stream.
inline constexpr std::uint64_t kCloseOrderly = 0;
inline constexpr std::uint64_t kCloseStreamFailed = 1;

/// "reliable stream failed: " and the detail.
std::string stream_failure(std::string_view detail);
std::string frame_over_limit_detail(std::uint64_t length);
std::string oversized_send_warning(std::size_t length);

std::array<std::uint8_t, 4> frame_header(std::uint32_t length);

/// Takes the peer's stream as it arrives, split anywhere, and hands out whole frames.
class FrameReader {
 public:
  /// Appends completed frames to `out`; answers the failure detail when a
  /// header announces more than the limit (the reader is then spent).
  std::optional<std::string> feed(std::span<const std::uint8_t> bytes,
                                  std::vector<std::vector<std::uint8_t>>& out);
  /// Header bytes held of the next frame (0 to 3 between headers).
  std::size_t header_bytes() const { return in_body_ ? header_.size() : header_have_; }
  /// Whether a frame's body is being gathered, and how far it has come.
  bool in_body() const { return in_body_; }
  std::size_t body_have() const { return have_; }
  std::size_t body_want() const { return want_; }

 private:
  std::array<std::uint8_t, 4> header_{};
  std::size_t header_have_ = 0;
  std::size_t want_ = 0;
  std::size_t have_ = 0;
  bool in_body_ = false;
  // A large frame is gathered in blocks of at most the growth step and
  // joined once complete.
  std::vector<std::vector<std::uint8_t>> blocks_;
};

/// The "read (...)" detail for a stream that ended where `reader` stands:
/// between frames or inside one, saying how far the frame had come.
std::string stream_end_detail(const FrameReader& reader);

std::vector<std::uint8_t> encode_datagram(std::uint8_t mode_byte, std::uint64_t sequence,
                                          std::span<const std::uint8_t> bytes);

/// Applies the receiving rules to the datagrams of one connection.
class DatagramReceiver {
 public:
  struct Accepted {
    DeliveryMode mode;
    std::vector<std::uint8_t> bytes;
  };
  /// Nothing for a datagram shorter than its header or a stale `Sequenced`
  /// one; a first byte other than 2 counts as `Unreliable`.
  std::optional<Accepted> accept(std::span<const std::uint8_t> datagram);

 private:
  std::uint64_t newest_sequence_ = 0;
};

}  // namespace vexmora_net::quic
