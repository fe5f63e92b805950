/*
 * Encodes mono 48 kHz voice into Opus packets and turns received packets back into a steady run of
 * samples. On the receiving side, push stores packets by 16-bit sequence number and pump decodes
 * them in that order into a ring until it holds the wanted delay. Both work on one queue, next
 * number, delay and disturbed flag: late packets raise the delay, and undisturbed pumps lower it
 * again.
 */
#include "vexmora_audio/chat.hpp"

#include <opus.h>

#include <algorithm>
#include <string>

#include "vexmora_core/log.hpp"

namespace vexmora_audio {

using vexmora_core::fail;

namespace detail {
void OpusEncoderDeleter::operator()(void* encoder) const { opus_encoder_destroy(static_cast<OpusEncoder*>(encoder)); }
void OpusDecoderDeleter::operator()(void* decoder) const { opus_decoder_destroy(static_cast<OpusDecoder*>(decoder)); }
}  // namespace detail

namespace {
constexpr opus_int32 kRate = 48000;
constexpr std::size_t kPacketBytes = 400;
}  // namespace

vexmora_core::Result<VoiceEncoder> voice_encoder_new() {
  int error = OPUS_OK;
  OpusEncoder* raw = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
  if (raw == nullptr || error != OPUS_OK) return fail(std::string("voice encoder: ") + opus_strerror(error));
  // Ownership passes here, so a refused setting below destroys the encoder on return.
  VoiceEncoder enc{std::unique_ptr<void, detail::OpusEncoderDeleter>(raw), std::vector<std::uint8_t>(kPacketBytes)};
  for (int request : {0, 1, 2}) {
    int rc = OPUS_OK;
    switch (request) {
      case 0: rc = opus_encoder_ctl(raw, OPUS_SET_BITRATE(24000)); break;
      case 1: rc = opus_encoder_ctl(raw, OPUS_SET_PACKET_LOSS_PERC(5)); break;
      default: rc = opus_encoder_ctl(raw, OPUS_SET_DTX(1)); break;
    }
    if (rc != OPUS_OK) return fail(std::string("voice encoder: ") + opus_strerror(rc));
  }
  return enc;
}

vexmora_core::Result<std::optional<std::span<const std::uint8_t>>> voice_encode_frame(VoiceEncoder& encoder,
                                                                                      std::span<const float> samples) {
  // Opus is told a frame length, not the span's size, and would read past a shorter one.
  if (samples.size() != kVoiceFrame)
    return fail("voice frame must be " + std::to_string(kVoiceFrame) + " samples, got " +
                std::to_string(samples.size()));
  const opus_int32 n = opus_encode_float(static_cast<OpusEncoder*>(encoder.codec.get()), samples.data(),
                                         static_cast<int>(kVoiceFrame), encoder.packet.data(),
                                         static_cast<opus_int32>(encoder.packet.size()));
  if (n < 0) return fail(std::string("voice encode: ") + opus_strerror(n));
  // Under discontinuous transmission the codec marks silence with 1 or 2 bytes.
  if (n < 3) return std::optional<std::span<const std::uint8_t>>{};
  // The span views the encoder's own buffer, so its bytes must be used or copied before the next
  // encode overwrites them.
  return std::optional<std::span<const std::uint8_t>>{std::span<const std::uint8_t>(encoder.packet.data(), n)};
}

vexmora_core::Result<VoiceDecoder> voice_decoder_new() {
  int error = OPUS_OK;
  OpusDecoder* raw = opus_decoder_create(kRate, 1, &error);
  if (raw == nullptr || error != OPUS_OK) return fail(std::string("voice decoder: ") + opus_strerror(error));
  return VoiceDecoder{std::unique_ptr<void, detail::OpusDecoderDeleter>(raw), std::vector<float>(kVoiceFrame)};
}

vexmora_core::Result<std::span<const float>> voice_decode_frame(VoiceDecoder& decoder,
                                                                std::optional<std::span<const std::uint8_t>> packet) {
  // Null data with length 0 makes Opus conceal a lost frame from its past state, so a gap still
  // fills its time.
  const unsigned char* data = packet && !packet->empty() ? packet->data() : nullptr;
  // An empty packet is a lost one; an oversized one is refused by length.
  const auto len = data ? static_cast<opus_int32>(std::min<std::size_t>(packet->size(), 0x7fffffff)) : 0;
  const int n = opus_decode_float(static_cast<OpusDecoder*>(decoder.codec.get()), data, len, decoder.output.data(),
                                  static_cast<int>(kVoiceFrame), 0);
  if (n < 0) return fail(std::string("voice decode: ") + opus_strerror(n));
  return std::span<const float>(decoder.output.data(), static_cast<std::size_t>(n));
}

vexmora_core::Result<VoicePeer> VoicePeer::make() {
  auto decoder = voice_decoder_new();
  if (!decoder) return std::unexpected(decoder.error());
  return VoicePeer(std::move(*decoder));
}

void VoicePeer::push(std::uint16_t s, std::span<const std::uint8_t> bytes) {
  if (next) {
    // Unsigned 16-bit subtraction measures across the wrap: with next at 3, packet 65534 is 5
    // behind. Its turn has passed, so it is dropped and the delay grows to give later packets more
    // time.
    const auto behind = static_cast<std::uint16_t>(*next - s);
    if (behind >= 1 && behind <= 32766) {
      disturbed = true;
      delay_ms = std::min(delay_ms + 20.0f, 60.0f);
      return;
    }
    const auto ahead = static_cast<std::uint16_t>(s - *next);
    // A longer jump restarts the run: with next at 100, packet 125 is queued, but 126 empties the
    // queue and is then stored as its first entry, leaving pump to choose the start.
    if (ahead > 25) {
      packets.clear();
      next.reset();
    }
  }
  // The queue is sorted by plain number, which first_in_wrap_order relies on; a repeated number
  // keeps the first copy.
  auto at = std::lower_bound(packets.begin(), packets.end(), s,
                             [](const auto& p, std::uint16_t v) { return p.first < v; });
  if (at != packets.end() && at->first == s) return;
  packets.emplace(at, s, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

namespace {
// The queued sequence first in wrap-around order: the one after the widest
// gap between neighbours on the 65536 circle (65535 comes before 0).
std::uint16_t first_in_wrap_order(const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& packets) {
  std::size_t best = 0;
  std::uint32_t widest = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // The first entry's neighbour is the last one, closing the circle. For 0, 1, 65534, 65535 the
    // gaps are 1, 1, 65533, 1, so 65534 is chosen.
    const std::uint16_t before = packets[(i + packets.size() - 1) % packets.size()].first;
    const std::uint32_t gap = static_cast<std::uint16_t>(packets[i].first - before);
    // A single packet has gap 0 to itself.
    if (gap > widest || (packets.size() == 1)) {
      widest = gap;
      best = i;
    }
  }
  return packets[best].first;
}
}  // namespace

std::size_t VoicePeer::pump(SampleRing& ring) {
  auto buffered_ms = [&] { return static_cast<float>(ring.buffered()) * 1000.0f / 48000.0f; };
  std::size_t frames = 0;
  float have = buffered_ms();
  while (delay_ms > have) {
    if (!next) {
      // Playback starts once the queue, at 20 ms a packet, covers the delay: 60 ms needs three.
      // The delay is above zero here, so an empty queue returns before the search below.
      if (delay_ms > 20.0f * static_cast<float>(packets.size())) return frames;
      next = first_in_wrap_order(packets);
      continue;
    }
    // Concealment needs a later packet waiting; with none, next stays put so the expected packet
    // can still play when it arrives.
    if (packets.empty()) return frames;
    auto at = std::find_if(packets.begin(), packets.end(), [&](const auto& p) { return p.first == *next; });
    vexmora_core::Result<std::span<const float>> decoded;
    if (at != packets.end()) {
      const std::vector<std::uint8_t> bytes = std::move(at->second);
      packets.erase(at);
      decoded = voice_decode_frame(decoder_, std::span<const std::uint8_t>(bytes));
    } else {
      decoded = voice_decode_frame(decoder_, std::nullopt);
      disturbed = true;
    }
    if (!decoded) {
      vexmora_core::log::warning("vexmora_audio::chat", "voice: " + decoded.error().message);
      packets.clear();
      return frames;
    }
    ring.push(*decoded);
    next = static_cast<std::uint16_t>(*next + 1);
    ++frames;
    have = buffered_ms();
  }
  // Early returns skip this and leave the flag set. Falling from 60 to 20 ms takes about 800
  // undisturbed pumps.
  if (!disturbed) delay_ms = std::max(delay_ms - 0.05f, 20.0f);
  disturbed = false;
  return frames;
}

}  // namespace vexmora_audio
