#pragma once
// Voice chat: the voice encoder and decoder (mono, 48000 Hz, frames of 960
// samples, one frame per packet) and the receive state of one remote talker,
// a jitter buffer with an adaptive playout delay that feeds the talker's
// sample ring. Everything here belongs to the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vexmora_audio/stream.hpp"
#include "vexmora_core/result.hpp"

namespace vexmora_audio {

inline constexpr std::size_t kVoiceFrame = 960;

namespace detail {
struct OpusEncoderDeleter {
  void operator()(void* encoder) const;
};
struct OpusDecoderDeleter {
  void operator()(void* decoder) const;
};
}  // namespace detail

struct VoiceEncoder {
  std::unique_ptr<void, detail::OpusEncoderDeleter> codec;
  /// Reused by every encode; results are views into it.
  std::vector<std::uint8_t> packet;
};

struct VoiceDecoder {
  std::unique_ptr<void, detail::OpusDecoderDeleter> codec;
  /// Reused by every decode; results are views into it.
  std::vector<float> output;
};

vexmora_core::Result<VoiceEncoder> voice_encoder_new();
/// Encodes exactly 960 samples; none when the codec suppressed the frame as
/// silence (a packet under 3 bytes). The bytes stay valid until the next encode.
vexmora_core::Result<std::optional<std::span<const std::uint8_t>>> voice_encode_frame(VoiceEncoder& encoder,
                                                                                      std::span<const float> samples);

vexmora_core::Result<VoiceDecoder> voice_decoder_new();
/// Decodes one packet, or conceals a lost one when there is none. The samples
/// stay valid until the next decode.
vexmora_core::Result<std::span<const float>> voice_decode_frame(VoiceDecoder& decoder,
                                                                std::optional<std::span<const std::uint8_t>> packet);

/// The receive state of one remote talker.
class VoicePeer {
 public:
  static vexmora_core::Result<VoicePeer> make();

  /// Files an arriving packet: late ones raise the delay and are dropped,
  /// one far ahead restarts buffering, duplicates are dropped.
  void push(std::uint16_t sequence, std::span<const std::uint8_t> bytes);
  /// Tops the ring up to the playout delay; the number of frames pushed.
  std::size_t pump(SampleRing& ring);

  std::optional<std::uint16_t> next;
  float delay_ms = 40.0f;
  bool disturbed = false;
  /// Queued packets by plain ascending sequence value.
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> packets;

 private:
  explicit VoicePeer(VoiceDecoder decoder) : decoder_(std::move(decoder)) {}
  VoiceDecoder decoder_;
};

}  // namespace vexmora_audio
