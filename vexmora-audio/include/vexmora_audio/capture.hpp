#pragma once
// Microphone capture for voice chat: the system's audio input turned into
// frames of 960 mono 32-bit float samples at 48000 Hz (20 ms each).
//
// Samples arrive on the input layer's capture thread, which runs
// `capture_callback`; everything else runs on the main thread. The input
// layer is an interface so tests can stand in for the sound hardware.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/result.hpp"

namespace vexmora_audio {

constexpr std::size_t kCaptureFrameSamples = 960;
constexpr std::uint32_t kCaptureRate = 48000;
constexpr std::size_t kCaptureQueuedFrames = 12;

// --- the audio input layer -----------------------------------------------------

struct InputConfig {
  unsigned channels = 1;
  std::uint32_t sample_rate = kCaptureRate;
  /// The layer's name of the sample format; only "f32" is taken.
  std::string format = "f32";
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  /// Starts the capture thread; an error text on failure.
  virtual vexmora_core::Status start() = 0;
};

using InputCallback = std::function<void(std::span<const float> interleaved)>;
using InputErrorCallback = std::function<void(std::string_view error)>;

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  /// Nothing when the name cannot be read.
  virtual std::optional<std::string> name() const = 0;
  virtual vexmora_core::Result<InputConfig> default_config() const = 0;
  /// A stream with the layer's default buffer size and 32-bit float samples.
  virtual vexmora_core::Result<std::unique_ptr<InputStream>> build(const InputConfig& config, InputCallback data,
                                                                   InputErrorCallback error) = 0;
};

class AudioInputLayer {
 public:
  virtual ~AudioInputLayer() = default;
  /// The default host's input devices in enumeration order.
  virtual vexmora_core::Result<std::vector<std::unique_ptr<InputDevice>>> input_devices() = 0;
  /// Nothing when the machine has no default input device.
  virtual std::unique_ptr<InputDevice> default_input() = 0;
};

/// The layer on SDL's audio capture. SDL converts to 32-bit float, so its
/// devices always report "f32".
AudioInputLayer& sdl_input_layer();

// --- the microphone ------------------------------------------------------------

/// Shared between the microphone and the callback of its open stream.
struct CaptureShared {
  struct Pending {
    std::vector<float> samples;
    double phase = 0.0;
  };
  std::mutex frames_mutex;
  std::vector<std::vector<float>> frames;  // oldest first, at most 12
  // Lock order: `pending_mutex`, then `frames_mutex`.
  std::mutex pending_mutex;
  Pending pending;
  std::atomic<float> level{0.0f};
  std::atomic<bool> transmit{false};
};

/// What the capture thread holds while a stream is open.
struct CaptureState {
  std::shared_ptr<CaptureShared> shared;
  unsigned channels = 1;
  double step = 1.0;  // device rate / 48000
};

class Microphone;
Microphone mic_new(class AudioInputLayer& layer);
vexmora_core::Status mic_open(Microphone& mic, const std::optional<std::string>& device);
void mic_close(Microphone& mic);

class Microphone {
 public:
  float level() const { return shared->level.load(std::memory_order_relaxed); }
  bool transmitting() const { return shared->transmit.load(std::memory_order_relaxed); }
  const std::optional<std::string>& device_name() const { return device_name_; }
  bool is_open() const { return stream_ != nullptr; }

  std::shared_ptr<CaptureShared> shared;

 private:
  friend Microphone mic_new(AudioInputLayer& layer);
  friend vexmora_core::Status mic_open(Microphone& mic, const std::optional<std::string>& device);
  friend void mic_close(Microphone& mic);
  AudioInputLayer* layer_ = nullptr;
  std::unique_ptr<InputStream> stream_;
  std::optional<std::string> device_name_;
};

/// Closed, with a fresh shared record: no frames, level 0, transmit off.
Microphone mic_new(AudioInputLayer& layer = sdl_input_layer());
/// Opens the named device, or the default one. On failure the microphone is
/// closed (even if it was open before) and the error is the text to show.
vexmora_core::Status mic_open(Microphone& mic, const std::optional<std::string>& device);
/// Switching off also drops the frame being filled; finished frames stay.
void mic_set_transmit(Microphone& mic, bool on);
/// Moves every finished frame out, oldest first.
std::vector<std::vector<float>> mic_take_samples(Microphone& mic);
/// Drops the stream and the finished frames and sets the level to 0; the
/// transmit flag and the frame being filled stay.
void mic_close(Microphone& mic);

/// Names of the input devices in enumeration order; unreadable names are
/// left out, a failed enumeration gives none.
std::vector<std::string> input_device_names(AudioInputLayer& layer = sdl_input_layer());

/// Runs on the capture thread once per buffer of interleaved samples.
void capture_callback(CaptureState& state, std::span<const float> samples);
/// Logs a stream error; the stream stays open.
void capture_error_callback(std::string_view error);

}  // namespace vexmora_audio
