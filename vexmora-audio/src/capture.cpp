/*
 * Captures a microphone through SDL and cuts the sound into mono frames of kCaptureFrameSamples at
 * kCaptureRate. mic_open picks a device from the input layer, builds a stream on it and starts it;
 * from then on SDL's audio thread runs capture_callback, which updates the level meter and, while
 * transmit is on, downmixes, resamples and queues frames that mic_take_samples collects. The two
 * sides meet in CaptureShared: level and transmit are atomics, while the partly filled frame and
 * the finished frames each have a mutex.
 */
#include "vexmora_audio/capture.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

#include "sdl_audio.hpp"
#include "vexmora_core/log.hpp"

namespace vexmora_audio {

namespace {

// --- SDL's capture devices -------------------------------------------------------

bool sdl_audio_ready() {
  // Initialised once, on the first call; a failure is remembered too, so later calls return false
  // without trying again.
  static const bool ready = [] {
    detail::silence_alsa();
    // Kept for the life of the process: SDL counts the subsystem's users, so
    // the output engine closing its device leaves capture working.
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }();
  return ready;
}

std::string sdl_error() {
  const char* e = SDL_GetError();
  return e != nullptr && *e != '\0' ? std::string(e) : std::string("unknown error");
}

class SdlInputStream final : public InputStream {
 public:
  // Lives on the heap because SDL keeps its raw address as userdata; moving the owning pointer
  // into the stream leaves that address unchanged.
  struct Callbacks {
    InputCallback data;
    InputErrorCallback error;
  };
  SdlInputStream(SDL_AudioDeviceID id, std::unique_ptr<Callbacks> callbacks)
      : id_(id), callbacks_(std::move(callbacks)) {}
  ~SdlInputStream() override {
    // Closing waits for a callback that is running, so the callbacks outlive it.
    SDL_CloseAudioDevice(id_);
  }
  vexmora_core::Status start() override {
    // SDL opens devices paused, so no callback arrives before this call.
    SDL_PauseAudioDevice(id_, 0);
    return {};
  }

 private:
  SDL_AudioDeviceID id_;
  std::unique_ptr<Callbacks> callbacks_;
};

void sdl_capture(void* user, Uint8* stream, int len) {
  auto* callbacks = static_cast<SdlInputStream::Callbacks*>(user);
  // `len` counts bytes, not samples: 8192 bytes are 2048 floats, or 1024 frames of stereo.
  callbacks->data(std::span<const float>(reinterpret_cast<const float*>(stream),
                                         static_cast<std::size_t>(std::max(len, 0)) / sizeof(float)));
}

class SdlInputDevice final : public InputDevice {
 public:
  // `index` < 0 is the system's default device, opened without a name.
  SdlInputDevice(int index, std::optional<std::string> name, std::optional<SDL_AudioSpec> spec)
      : index_(index), name_(std::move(name)), spec_(spec) {}

  std::optional<std::string> name() const override { return name_; }

  vexmora_core::Result<InputConfig> default_config() const override {
    SDL_AudioSpec spec{};
    if (spec_) spec = *spec_;
    else if (index_ >= 0 && SDL_GetAudioDeviceSpec(index_, 1, &spec) != 0) spec = SDL_AudioSpec{};
    // SDL converts whatever the device captures into the format, rate and
    // channels asked for, so a device that reports nothing is read as
    // 48000 Hz mono.
    if (spec.freq <= 0 || spec.channels == 0) return InputConfig{1, kCaptureRate, "f32"};
    return InputConfig{spec.channels, static_cast<std::uint32_t>(spec.freq), "f32"};
  }

  vexmora_core::Result<std::unique_ptr<InputStream>> build(const InputConfig& config, InputCallback data,
                                                           InputErrorCallback error) override {
    auto callbacks = std::make_unique<SdlInputStream::Callbacks>(SdlInputStream::Callbacks{std::move(data),
                                                                                           std::move(error)});
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(config.sample_rate);
    want.format = AUDIO_F32SYS;
    // SDL stores the channel count in 8 bits; without the limit a count of 256 would wrap to 0.
    want.channels = static_cast<Uint8>(std::min(config.channels, 255u));
    want.samples = 1024;
    want.callback = sdl_capture;
    want.userdata = callbacks.get();
    SDL_AudioSpec got{};
    // A null name asks SDL for its default device, which also covers a listed device that reported
    // no name.
    const char* name = index_ >= 0 && name_ ? name_->c_str() : nullptr;
    // The final 0 allows SDL no deviation from `want`: it converts instead, so the callback
    // receives exactly the requested format and `got` needs no check.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 1, &want, &got, 0);
    if (id == 0) return vexmora_core::fail(sdl_error());
    return std::unique_ptr<InputStream>(std::make_unique<SdlInputStream>(id, std::move(callbacks)));
  }

 private:
  int index_;
  std::optional<std::string> name_;
  std::optional<SDL_AudioSpec> spec_;
};

class SdlInputLayer final : public AudioInputLayer {
 public:
  vexmora_core::Result<std::vector<std::unique_ptr<InputDevice>>> input_devices() override {
    if (!sdl_audio_ready()) return vexmora_core::fail(sdl_error());
    const int count = SDL_GetNumAudioDevices(1);
    if (count < 0) return vexmora_core::fail("the capture devices cannot be listed");
    std::vector<std::unique_ptr<InputDevice>> out;
    // An index refers to SDL's most recent device listing. Devices without a name are kept in the
    // list, but mic_open cannot select them by name.
    for (int i = 0; i < count; ++i) {
      const char* name = SDL_GetAudioDeviceName(i, 1);
      out.push_back(std::make_unique<SdlInputDevice>(
          i, name != nullptr ? std::optional<std::string>(name) : std::nullopt, std::nullopt));
    }
    return out;
  }

  std::unique_ptr<InputDevice> default_input() override {
    if (!sdl_audio_ready()) return nullptr;
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 1) == 0) {
      std::optional<std::string> text = name != nullptr ? std::optional<std::string>(name) : std::nullopt;
      // SDL allocated the name, so it is copied into `text` first and then released with SDL's own
      // free.
      SDL_free(name);
      return std::make_unique<SdlInputDevice>(-1, std::move(text), spec);
    }
    // Some drivers cannot name their default: the first listed device stands in.
    if (SDL_GetNumAudioDevices(1) <= 0) return nullptr;
    const char* first = SDL_GetAudioDeviceName(0, 1);
    return std::make_unique<SdlInputDevice>(0, first != nullptr ? std::optional<std::string>(first) : std::nullopt,
                                            std::nullopt);
  }
};

// --- capture ---------------------------------------------------------------------

// The channel that carries the voice, or nothing to average every channel.
std::optional<unsigned> dominant_channel(std::span<const float> samples, unsigned channels, std::size_t frames) {
  // Mono needs no choice, and a block shorter than one frame has nothing to measure.
  if (channels < 2 || samples.size() < channels) return std::nullopt;
  std::vector<double> energy(channels, 0.0);
  for (std::size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < channels; ++c) {
      const double s = samples[f * channels + c];
      energy[c] += s * s;
    }
  unsigned best = 0;
  for (unsigned c = 1; c < channels; ++c)
    if (std::strong_order(energy[c], energy[best]) >= 0) best = c;  // a tie goes to the higher index
  // Near silence gives no channel a claim; the negated test also turns away a NaN energy.
  if (!(energy[best] > 1e-9)) return std::nullopt;
  for (unsigned c = 0; c < channels; ++c)
    if (c != best && !(energy[best] > 4.0 * energy[c])) return std::nullopt;
  return best;
}

// Moves the full pending frame into the queue. The caller already holds pending_mutex and
// frames_mutex is taken inside it, so code needing both must lock in that order.
void hand_over(CaptureShared& shared) {
  {
    std::lock_guard lock(shared.frames_mutex);
    // A full queue loses its oldest frame, so a reader that falls behind gets the latest sound and
    // memory stays bounded.
    if (shared.frames.size() >= kCaptureQueuedFrames) shared.frames.erase(shared.frames.begin());
    shared.frames.push_back(std::move(shared.pending.samples));
  }
  shared.pending.samples = {};
  // Room for a whole frame is reserved up front, so the per-sample push_back does not reallocate.
  shared.pending.samples.reserve(kCaptureFrameSamples);
}

std::shared_ptr<CaptureShared> make_shared_record() {
  auto shared = std::make_shared<CaptureShared>();
  shared->pending.samples.reserve(kCaptureFrameSamples);
  return shared;
}

}  // namespace

AudioInputLayer& sdl_input_layer() {
  static SdlInputLayer layer;
  return layer;
}

// Runs on the stream's thread for each captured block. The level is updated even when transmit is
// off, so a meter works without sending.
void capture_callback(CaptureState& state, std::span<const float> samples) {
  CaptureShared& shared = *state.shared;
  const std::size_t length = samples.size();
  const unsigned channels = state.channels;
  // Counts whole frames only; zero channels or a short block gives 0, which skips both the level
  // and the resampling loop.
  const std::size_t frames = channels == 0 || length < channels ? 0 : length / channels;
  if (frames >= 1) {
    double sum = 0.0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    const float r = static_cast<float>(std::sqrt(sum / static_cast<double>(length)));
    const float level = shared.level.load(std::memory_order_relaxed);
    // The meter rises at once and falls gradually: from 0.5, a block with an RMS of 0.1 gives
    // 0.015 + 0.425 = 0.44.
    shared.level.store(r > level ? r : 0.15f * r + 0.85f * level, std::memory_order_relaxed);
  }
  if (!shared.transmit.load(std::memory_order_relaxed)) return;

  std::lock_guard lock(shared.pending_mutex);
  // Chosen once per block, so the source channel cannot change between samples of the same block.
  const std::optional<unsigned> only = dominant_channel(samples, channels, frames);
  auto reduce = [&](std::size_t frame) {
    const float* f = samples.data() + frame * channels;
    if (only) return f[*only];
    float sum = 0.0f;
    for (unsigned c = 0; c < channels; ++c) sum += f[c];
    return sum / static_cast<float>(channels);
  };
  double p = shared.pending.phase;
  // Resamples by taking the frame at or before each position, without interpolation. At 96000 Hz
  // and a capture rate of 48000 the step is 2 and every other frame is taken; a step below 1
  // repeats some frames.
  for (; static_cast<std::size_t>(p) < frames; p += state.step) {
    shared.pending.samples.push_back(std::clamp(reduce(static_cast<std::size_t>(p)), -1.0f, 1.0f));
    if (shared.pending.samples.size() == kCaptureFrameSamples) hand_over(shared);
  }
  // Carries the position into the next block so the spacing holds across the boundary: 5 frames at
  // step 2 take 0, 2 and 4, end at 6 and leave phase 1, so the next block starts at its frame 1.
  shared.pending.phase = p - static_cast<double>(frames);
}

void capture_error_callback(std::string_view error) {
  vexmora_core::log::warning("vexmora_audio::capture", "microphone: " + std::string(error));
}

Microphone mic_new(AudioInputLayer& layer) {
  Microphone mic;
  // Kept as a plain pointer, so the layer must outlive the microphone.
  mic.layer_ = &layer;
  mic.shared = make_shared_record();
  return mic;
}

vexmora_core::Status mic_open(Microphone& mic, const std::optional<std::string>& device) {
  // The old stream is closed before anything can fail, so after an error the microphone has
  // neither a stream nor a device name.
  mic.stream_.reset();
  mic.device_name_.reset();

  std::unique_ptr<InputDevice> chosen;
  if (device) {
    auto devices = mic.layer_->input_devices();
    if (!devices) return vexmora_core::fail("no input devices: " + devices.error().message);
    for (auto& d : *devices)
      if (auto name = d->name(); name && *name == *device) {
        chosen = std::move(d);
        break;
      }
    if (!chosen) return vexmora_core::fail("no input device called \"" + *device + "\"");
  } else {
    chosen = mic.layer_->default_input();
    if (!chosen) return vexmora_core::fail("no microphone on this machine");
  }
  const std::string display = chosen->name().value_or("?");

  auto config = chosen->default_config();
  if (!config) return vexmora_core::fail(display + ": no default input config (" + config.error().message + ")");
  if (config->format != "f32") return vexmora_core::fail(display + ": input is " + config->format + ", not f32");

  // The step is device frames per output sample: 44100 / 48000 gives 0.91875. The data callback
  // shares ownership of this state, which in turn keeps the shared record alive while the stream
  // can still call it.
  auto state = std::make_shared<CaptureState>(
      CaptureState{mic.shared, config->channels, static_cast<double>(config->sample_rate) / kCaptureRate});
  auto stream = chosen->build(
      *config, [state](std::span<const float> samples) { capture_callback(*state, samples); },
      [](std::string_view error) { capture_error_callback(error); });
  if (!stream) return vexmora_core::fail(display + ": could not open (" + stream.error().message + ")");
  if (auto started = (*stream)->start(); !started)
    return vexmora_core::fail(display + ": could not start (" + started.error().message + ")");
  // Stored only after a successful start; on the failure paths above, the local stream is
  // destroyed on return, which closes the device.
  mic.stream_ = std::move(*stream);
  mic.device_name_ = display;
  return {};
}

void mic_set_transmit(Microphone& mic, bool on) {
  mic.shared->transmit.store(on, std::memory_order_relaxed);
  if (!on) {
    // The lock keeps the clear from landing in the middle of a block being resampled. Only the
    // partial frame is dropped; finished frames stay queued for mic_take_samples.
    std::lock_guard lock(mic.shared->pending_mutex);
    mic.shared->pending.samples.clear();
  }
}

std::vector<std::vector<float>> mic_take_samples(Microphone& mic) {
  std::lock_guard lock(mic.shared->frames_mutex);
  // Swaps in an empty queue, so the lock is held briefly and each frame is delivered once, oldest
  // first.
  return std::exchange(mic.shared->frames, {});
}

void mic_close(Microphone& mic) {
  // The stream goes first: once it is closed no callback can raise the level or queue frames after
  // they are cleared below.
  mic.stream_.reset();
  mic.device_name_.reset();
  mic.shared->level.store(0.0f, std::memory_order_relaxed);
  std::lock_guard lock(mic.shared->frames_mutex);
  mic.shared->frames.clear();
}

std::vector<std::string> input_device_names(AudioInputLayer& layer) {
  std::vector<std::string> names;
  auto devices = layer.input_devices();
  // A failed listing gives an empty result, the same as a machine without named devices.
  if (!devices) return names;
  for (const auto& d : *devices)
    if (auto name = d->name()) names.push_back(std::move(*name));
  return names;
}

}  // namespace vexmora_audio
