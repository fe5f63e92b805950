/*
 * Turns messages into stream headers and datagrams and back again, and words the errors for
 * streams that fail. `FrameReader` keeps its position between `feed` calls, so a header or body
 * may be split anywhere, and `stream_end_detail` reads that same position to say where a stream
 * stopped. `DatagramReceiver` keeps just the newest sequence number it has accepted.
 */
#include "quic/framing.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace vexmora_net::quic {

std::string stream_failure(std::string_view detail) {
  return std::string("reliable stream failed: ").append(detail);
}

std::string frame_over_limit_detail(std::uint64_t length) {
  return "a " + std::to_string(length) + " byte frame is over the " + std::to_string(kFrameLimit) + " byte limit";
}

std::string oversized_send_warning(std::size_t length) { return oversized_reliable_warning(length); }

std::string stream_end_detail(const FrameReader& reader) {
  // The body must be tested first, because `header_bytes()` answers 4 while a body is being
  // gathered.
  if (reader.in_body())
    return "read (the stream ended after " + std::to_string(reader.body_have()) + " of a " +
           std::to_string(reader.body_want()) + " byte frame)";
  if (reader.header_bytes() > 0)
    return "read (the stream ended after " + std::to_string(reader.header_bytes()) + " of a frame header's 4 bytes)";
  return "read (the stream ended between frames)";
}

// Lowest byte first: a length of 300 (0x12C) becomes 2C 01 00 00, which `feed` reassembles with
// the same shifts.
std::array<std::uint8_t, 4> frame_header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

std::optional<std::string> FrameReader::feed(std::span<const std::uint8_t> bytes,
                                             std::vector<std::vector<std::uint8_t>>& out) {
  while (!bytes.empty()) {
    if (!in_body_) {
      std::size_t take = std::min(bytes.size(), header_.size() - header_have_);
      std::memcpy(header_.data() + header_have_, bytes.data(), take);
      header_have_ += take;
      bytes = bytes.subspan(take);
      if (header_have_ < header_.size()) break;
      std::uint32_t length = std::uint32_t{header_[0]} | std::uint32_t{header_[1]} << 8 |
                             std::uint32_t{header_[2]} << 16 | std::uint32_t{header_[3]} << 24;
      // `header_have_` stays at 4 on this path, so a later non-empty `feed` finds the same length
      // and fails again. Frames completed earlier in the call remain in `out`.
      if (length > kFrameLimit) return frame_over_limit_detail(length);
      header_have_ = 0;
      want_ = length;
      have_ = 0;
      in_body_ = true;
      blocks_.clear();
    }
    while (!bytes.empty() && have_ < want_) {
      if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
        blocks_.emplace_back().reserve(std::min(want_ - have_, kFrameGrowthAhead));
      }
      auto& block = blocks_.back();
      std::size_t take = std::min(bytes.size(), block.capacity() - block.size());
      block.insert(block.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      have_ += take;
      bytes = bytes.subspan(take);
    }
    // Outside the inner loop so that a zero length frame completes as soon as its header does; it
    // has no blocks and comes out as an empty vector through the joining branch.
    if (have_ == want_) {
      // A body held in one block is moved out without copying.
      if (blocks_.size() == 1) {
        out.push_back(std::move(blocks_.front()));
      } else {
        std::vector<std::uint8_t> whole;
        whole.reserve(want_);
        for (auto& block : blocks_) whole.insert(whole.end(), block.begin(), block.end());
        out.push_back(std::move(whole));
      }
      blocks_.clear();
      in_body_ = false;
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> encode_datagram(std::uint8_t mode_byte, std::uint64_t sequence,
                                          std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(kDatagramHeader + bytes.size());
  out[0] = mode_byte;
  for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  if (!bytes.empty()) std::memcpy(out.data() + kDatagramHeader, bytes.data(), bytes.size());
  return out;
}

std::optional<DatagramReceiver::Accepted> DatagramReceiver::accept(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kDatagramHeader) return std::nullopt;
  DeliveryMode mode = DeliveryMode::Unreliable;
  if (datagram[0] == 2) {
    std::uint64_t sequence = 0;
    for (int i = 0; i < 8; ++i) sequence |= std::uint64_t{datagram[1 + i]} << (8 * i);
    // Repeats and late arrivals are dropped but gaps are accepted: after 7, both 5 and 7 are
    // refused and 9 passes. The mark starts at 0, so a sender's first sequence number must be at
    // least 1.
    if (sequence <= newest_sequence_) return std::nullopt;
    newest_sequence_ = sequence;
    mode = DeliveryMode::Sequenced;
  }
  return Accepted{mode, std::vector<std::uint8_t>(datagram.begin() + kDatagramHeader, datagram.end())};
}

}  // namespace vexmora_net::quic
