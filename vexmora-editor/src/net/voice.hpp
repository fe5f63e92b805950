#pragma once
// Voice chat in a session: this machine's microphone levelled to a steady
// loudness, encoded and sent; every remote talker decoded into a sample ring
// of its own that the audio engine plays at the node a script attached it
// to. The scripts' `voice` requests are applied once a fixed tick and the
// status they read is written back the same tick. Main thread only; the
// microphone and the rings carry their own synchronisation.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexmora_audio/capture.hpp"
#include "vexmora_audio/chat.hpp"
#include "vexmora_audio/engine.hpp"
#include "vexmora_audio/stream.hpp"
#include "vexmora_core/ecs.hpp"

namespace vexmora_editor::app {
struct Editor;
}

namespace vexmora_editor::net {

inline constexpr std::uint64_t kVoiceRingSamples = 24000;

/// One remote talker as this machine hears it.
struct PeerVoiceStream {
  std::optional<vexmora_audio::VoicePeer> peer;  ///< jitter buffer and decoder
  std::shared_ptr<vexmora_audio::SampleRing> ring;
  std::optional<vexmora_audio::VoiceHandle> handle;
  vexmora_audio::source::PlayParams params;
  std::optional<vexmora_core::ecs::Entity> attached;
  float since_frame_ms = std::numeric_limits<float>::max();
  bool muted = false;
};

/// The levelled microphone frames heard back locally.
struct Sidetone {
  std::shared_ptr<vexmora_audio::SampleRing> ring;
  bool playing = false;
  std::optional<vexmora_audio::VoiceHandle> handle;
};

/// A buffer that speaks into the session as if a peer had said it.
struct TestSpeaker {
  std::vector<float> samples;  ///< 48 kHz mono
  std::size_t read = 0;
  std::uint64_t peer = 0;
  std::uint16_t sequence = 0;
  std::optional<vexmora_audio::VoiceEncoder> encoder;
};

struct VoiceState {
  /// The sound hardware the microphone opens; none is the system's.
  vexmora_audio::AudioInputLayer* input_layer = nullptr;
  std::optional<vexmora_audio::Microphone> microphone;
  std::optional<vexmora_audio::VoiceEncoder> encoder;
  std::map<std::uint64_t, PeerVoiceStream> streams;
  std::optional<Sidetone> sidetone;
  float input_gain_db = 0.0f;
  float current_gain = 1.0f;
  bool automatic_gain = true;
  std::optional<std::vector<std::string>> device_names;
  std::optional<TestSpeaker> test_speaker;
};

/// The leveller's step on one frame, in place: input gain, the automatic
/// gain ramped from its current value across the frame, and the soft clip.
void level_voice_frame(VoiceState& voice, std::span<float> samples);

/// Once a fixed tick, before anything else of the network pump.
void update_voice(app::Editor& editor, float tick_length);
/// After a scene switch: every voice stops and starts again, unattached, at
/// the next update.
void reset_voice_playback(app::Editor& editor);
/// The session is over: streams, sidetone, transmission, microphone and
/// encoder go; gains and the device list stay.
void end_voice_session(app::Editor& editor);
/// A peer left: its stream stops and goes.
void drop_voice_stream(app::Editor& editor, std::uint64_t peer);

}  // namespace vexmora_editor::net
