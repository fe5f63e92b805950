#pragma once
// The audio engine: the running sound output. The frame thread holds the
// `AudioEngine` handle and describes every change as an `EngineCommand`; the
// output callback drains the commands at the top of each callback, renders
// the voices through the bus mixer in blocks of 128 frames and publishes
// which voices ended and where each one stands through `EngineShared`, whose
// locks it only ever tries.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vexmora_audio/clip.hpp"
#include "vexmora_audio/stream.hpp"
#include "vexmora_audio/voice.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/result.hpp"
#include "vexmora_scene/mixer.hpp"

namespace vexmora_audio {

using VoiceHandle = std::uint64_t;
using vexmora_core::math::DVec3;

inline constexpr std::size_t kEngineBlock = 128;

namespace command {
struct Play {
  VoiceHandle handle = 0;
  std::shared_ptr<const DecodedClip> clip;
  PlayParams params;
  std::optional<DVec3> emitter;
};
struct PlayStream {
  VoiceHandle handle = 0;
  std::shared_ptr<SampleRing> ring;
  PlayParams params;
  std::optional<DVec3> emitter;
};
struct Stop {
  VoiceHandle handle = 0;
};
struct StopAll {};
struct SetPaused {
  bool paused = false;
  VoiceHandle handle = 0;
};
struct SetPosition {
  VoiceHandle handle = 0;
  DVec3 position{0.0, 0.0, 0.0};
};
struct Seek {
  float seconds = 0.0f;
  VoiceHandle handle = 0;
};
struct SetParams {
  VoiceHandle handle = 0;
  PlayParams params;
};
struct SetListener {
  DVec3 position{0.0, 0.0, 0.0};
  DVec3 forward{0.0, 0.0, -1.0};
  DVec3 right{1.0, 0.0, 0.0};
};
struct SetMixer {
  vexmora_scene::MixerDesc mixer;
};
struct Reset {};
}  // namespace command

/// The only way from the frame thread into the audio thread; the variant's
/// index is the command's tag (0 Play … 10 Reset).
using EngineCommand =
    std::variant<command::Play, command::PlayStream, command::Stop, command::StopAll, command::SetPaused,
                 command::SetPosition, command::Seek, command::SetParams, command::SetListener, command::SetMixer,
                 command::Reset>;

/// An unbounded queue of commands from one producer thread to one consumer
/// thread that never locks. Nodes the consumer has passed are reused by the
/// producer, so a steady flow of commands allocates nothing on either side.
class CommandQueue {
 public:
  CommandQueue();
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void push(EngineCommand command);
  /// The oldest command, or none when the queue is empty.
  bool pop(EngineCommand& out);

 private:
  struct Node;
  Node* take_node();
  // Consumer side.
  std::atomic<Node*> head_;
  // Producer side.
  Node* tail_;
  Node* first_;
  Node* head_copy_;
};

/// One voice as the frame sees it.
struct VoiceStatus {
  float position = 0.0f;
  bool playing = true;
  bool paused = false;
  bool started = false;
};
struct VoiceState {
  float position = 0.0f;
  bool playing = true;
  bool paused = false;
  bool operator==(const VoiceState&) const = default;
};

struct BusMeter {
  std::string bus;
  float level = 0.0f;
};

/// What the frame thread and the audio thread share. No code holds two of
/// the three mutexes at once; the audio thread only tries them.
struct EngineShared {
  EngineShared();
  std::mutex finished_mutex;
  std::vector<VoiceHandle> finished;
  std::mutex meters_mutex;
  std::vector<BusMeter> meters;
  std::mutex status_mutex;
  std::unordered_map<VoiceHandle, VoiceStatus> status;
  std::atomic<std::uint64_t> voice_count{0};
};

/// The output callback's own state.
struct OutputState {
  OutputState(std::shared_ptr<CommandQueue> commands, std::shared_ptr<EngineShared> shared, float sample_rate,
              unsigned channels);
  std::shared_ptr<CommandQueue> commands;
  RenderState render;
  std::vector<float> left, right;
  std::vector<VoiceHandle> pending_finished;
  std::vector<BusMeter> meter_scratch;
  std::shared_ptr<EngineShared> shared;
  unsigned channels;
};

/// Applies every queued command in the order sent.
void audio_drain_commands(CommandQueue& commands, RenderState& state);
void apply_engine_command(RenderState& state, EngineCommand&& command);
/// Fills one interleaved output buffer.
void audio_output_callback(OutputState& state, std::span<float> out);
void publish_engine_state(EngineShared& shared, RenderState& render, std::vector<VoiceHandle>& pending_finished,
                          std::vector<BusMeter>& meter_scratch);

class AudioEngine {
 public:
  /// Opens the default output device (SDL audio, 32-bit float samples) and
  /// starts the stream.
  static vexmora_core::Result<AudioEngine> start();
  /// An engine without a device: `render` runs the output callback on the
  /// caller's thread.
  static AudioEngine offline(std::uint32_t sample_rate, unsigned channels);

  AudioEngine(AudioEngine&&) noexcept;
  AudioEngine& operator=(AudioEngine&&) noexcept;
  ~AudioEngine();

  /// For a process about to end: the stream stops at once and the device is
  /// left open, to end with the process. Closing it would wait out its
  /// current period and two more for the sound to drain (43-64 ms at 1024
  /// frames and 48 kHz), a wait nobody needs once the game has ended.
  /// Nothing else may use the output afterwards.
  void end_with_process();

  VoiceHandle play(std::shared_ptr<const DecodedClip> clip, std::optional<DVec3> emitter, PlayParams params);
  VoiceHandle play_stream(std::shared_ptr<SampleRing> ring, std::optional<DVec3> emitter, PlayParams params);
  void update_voice(VoiceHandle handle, PlayParams params);
  /// The voices that ended since the last call, oldest first; their status
  /// is forgotten.
  std::vector<VoiceHandle> take_finished();
  std::optional<VoiceState> voice_state(VoiceHandle handle) const;
  void set_mixer(const vexmora_scene::MixerDesc& mixer);
  void send(EngineCommand command);
  /// The last published meter snapshot.
  std::vector<BusMeter> meters() const;

  /// Offline engines only: one output callback over `out`.
  void render(std::span<float> out);

  std::uint32_t sample_rate() const { return sample_rate_; }
  unsigned channels() const { return channels_; }
  EngineShared& shared() { return *shared_; }

 private:
  AudioEngine() = default;
  struct Device;
  std::shared_ptr<CommandQueue> commands_;
  std::unique_ptr<Device> device_;
  std::shared_ptr<EngineShared> shared_;
  std::unique_ptr<OutputState> output_;
  VoiceHandle next_handle_ = 1;
  std::uint32_t sample_rate_ = 48000;
  unsigned channels_ = 2;
};

inline vexmora_core::Result<AudioEngine> audio_engine_start() { return AudioEngine::start(); }

/// True for the audio clip extensions wav, ogg, mp3 and flac (any case).
bool is_audio_file(const std::filesystem::path& path);

}  // namespace vexmora_audio
