/*
 * Connects the caller's thread to the audio callback. A call such as play assigns a handle, notes
 * a status entry and pushes a command; the callback drains the queue, mixes, then publishes
 * finished handles, voice status and meters. Commands cross without locks, and results come back
 * under mutexes that the audio side only tries, so it does not wait for the caller. With a device,
 * SDL runs the callback; an offline engine runs the same code from render. RenderState belongs to
 * the callback, so changes to it go through commands.
 */
#include "vexmora_audio/engine.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>

#include "sdl_audio.hpp"
#include "vexmora_core/log.hpp"

namespace vexmora_audio {

namespace {
constexpr std::string_view kTarget = "vexmora_audio::engine";
// Room reserved up front so that the audio thread can append finished handles without allocating;
// a longer list would still grow.
constexpr std::size_t kFinishedRoom = 1024;

// Joins the lambdas into one visitor for std::visit; a command type that no lambda accepts is a
// compile error.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Null is an ordinary result: a voice may end before a command for its handle arrives. The pointer
// goes into state.voices, so use it before that list changes.
PlayingVoice* find_voice(RenderState& state, VoiceHandle handle) {
  for (auto& v : state.voices)
    if (v.handle == handle) return &v;
  return nullptr;
}

void start_voice(RenderState& state, VoiceHandle handle, VoiceSource source, PlayParams params,
                 std::optional<DVec3> emitter) {
  if (state.voices.size() >= kMaxVoices) {
    // Refused: reported as ended, so the frame cleans up as for any sound.
    state.finished.push_back(handle);
    return;
  }
  state.voices.push_back(make_voice(state, handle, std::move(source), std::move(params), emitter));
}

// The position counts source frames and stops at the clip's end; negative times and NaN go to the
// start. A 44100 Hz stereo clip of 88200 samples has 44100 frames, so 0.5 s gives 22050 and 5 s
// gives 44100. Streams are left alone.
void seek_voice(PlayingVoice& v, float seconds) {
  auto* clip = std::get_if<ClipSource>(&v.source);
  if (clip == nullptr || !clip->clip) return;
  const auto& c = *clip->clip;
  const double frames = c.channels == 0 ? 0.0 : static_cast<double>(c.samples.size() / c.channels);
  const double s = std::isnan(seconds) ? 0.0 : std::max(static_cast<double>(seconds), 0.0);
  v.position = std::min(static_cast<double>(c.sample_rate) * s, frames);
}

// SDL gives the length in bytes, and start asks for 32-bit float, which the cast relies on. 8192
// bytes are 2048 floats, or 1024 stereo frames.
void sdl_callback(void* user, Uint8* stream, int len) {
  auto* state = static_cast<OutputState*>(user);
  audio_output_callback(*state, std::span<float>(reinterpret_cast<float*>(stream),
                                                 static_cast<std::size_t>(std::max(len, 0)) / sizeof(float)));
}
}  // namespace

// --- the command queue ---------------------------------------------------------

struct CommandQueue::Node {
  std::atomic<Node*> next{nullptr};
  std::optional<EngineCommand> value;
};

// A linked list for one pushing and one popping thread. head_ points at a node without a value,
// the nodes after it wait to be popped, and those from first_ up to it are spent and ready for
// reuse. tail_, first_ and head_copy_ are not atomic and belong to the pushing side, so two
// threads must not push at once.
CommandQueue::CommandQueue() {
  Node* n = new Node;
  head_.store(n, std::memory_order_relaxed);
  tail_ = first_ = head_copy_ = n;
}

// Walking from first_ reaches spent and waiting nodes alike, as they stay in one chain. Neither
// side may still be using the queue.
CommandQueue::~CommandQueue() {
  for (Node* n = first_; n != nullptr;) {
    Node* next = n->next.load(std::memory_order_relaxed);
    delete n;
    n = next;
  }
}

// Takes a spent node if the last seen head_ allows it, then looks at head_ again, and allocates
// only if there is still none. The acquire pairs with the release in pop, so the popping thread is
// done with a node before it is reused.
CommandQueue::Node* CommandQueue::take_node() {
  if (first_ != head_copy_) {
    Node* n = first_;
    first_ = first_->next.load(std::memory_order_relaxed);
    return n;
  }
  head_copy_ = head_.load(std::memory_order_acquire);
  if (first_ != head_copy_) {
    Node* n = first_;
    first_ = first_->next.load(std::memory_order_relaxed);
    return n;
  }
  return new Node;
}

void CommandQueue::push(EngineCommand command) {
  Node* n = take_node();
  // A reused node still carries its old link, which must go before the node is published.
  n->next.store(nullptr, std::memory_order_relaxed);
  n->value.emplace(std::move(command));
  // The release makes the value visible to the thread whose acquire load in pop finds this link.
  tail_->next.store(n, std::memory_order_release);
  tail_ = n;
}

bool CommandQueue::pop(EngineCommand& out) {
  Node* head = head_.load(std::memory_order_relaxed);
  Node* n = head->next.load(std::memory_order_acquire);
  if (n == nullptr) return false;
  out = std::move(*n->value);
  // n becomes the new empty head. Clearing the value here keeps its remains from being destroyed
  // later on the pushing thread.
  n->value.reset();
  head_.store(n, std::memory_order_release);
  return true;
}

// --- the audio thread ----------------------------------------------------------

EngineShared::EngineShared() {
  finished.reserve(kFinishedRoom);
  status.reserve(kMaxVoices * 2);
}

OutputState::OutputState(std::shared_ptr<CommandQueue> queue, std::shared_ptr<EngineShared> s, float sample_rate,
                         unsigned ch)
    : commands(std::move(queue)),
      render(sample_rate, kEngineBlock),
      left(kEngineBlock, 0.0f),
      right(kEngineBlock, 0.0f),
      shared(std::move(s)),
      channels(ch) {
  pending_finished.reserve(kFinishedRoom);
  render.finished.reserve(kFinishedRoom);
}

// Commands for a handle that has no voice are dropped. Stop only sets a flag, while Reset removes
// the voices at once and lists them as finished, so their handles still get back to the caller.
void apply_engine_command(RenderState& state, EngineCommand&& command) {
  std::visit(
      Overloaded{
          [&](command::Play& c) {
            start_voice(state, c.handle, ClipSource{std::move(c.clip)}, std::move(c.params), c.emitter);
          },
          [&](command::PlayStream& c) {
            start_voice(state, c.handle, StreamSource{std::move(c.ring)}, std::move(c.params), c.emitter);
          },
          [&](command::Stop& c) {
            if (auto* v = find_voice(state, c.handle)) v->stopping = true;
          },
          [&](command::StopAll&) {
            for (auto& v : state.voices) v.stopping = true;
          },
          [&](command::SetPaused& c) {
            if (auto* v = find_voice(state, c.handle)) v->paused = c.paused;
          },
          [&](command::SetPosition& c) {
            if (auto* v = find_voice(state, c.handle)) {
              v->emitter = c.position;
              v->positioned = true;
            }
          },
          [&](command::Seek& c) {
            if (auto* v = find_voice(state, c.handle)) seek_voice(*v, c.seconds);
          },
          [&](command::SetParams& c) {
            auto* v = find_voice(state, c.handle);
            if (v == nullptr) return;
            v->bus = bus_lookup(state.mixer, c.params.track);
            v->sends = resolve_sends(state.mixer, c.params.sends, v->sends);
            v->lp_target = lowpass_coefficient(c.params.lowpass, state.sample_rate);
            // Moved last, because the lines above still read c.params.
            v->params = std::move(c.params);
          },
          [&](command::SetListener& c) { state.listener = Listener{c.position, c.forward, c.right}; },
          [&](command::SetMixer& c) {
            // Voices hold the result of bus_lookup on the old tree, so they are routed again once
            // the new one stands.
            mixer_rebuild(state.mixer, c.mixer);
            reroute_voices(state);
          },
          [&](command::Reset&) {
            for (const auto& v : state.voices) state.finished.push_back(v.handle);
            state.voices.clear();
            mixer_reset(state.mixer);
          },
      },
      command);
}

void audio_drain_commands(CommandQueue& commands, RenderState& state) {
  // Only a light value to start from; pop replaces it before it is applied.
  EngineCommand command{command::StopAll{}};
  while (commands.pop(command)) {
    apply_engine_command(state, std::move(command));
    // The payload (a clip's last share, a mixer copy) goes here, on this thread.
    command = command::StopAll{};
  }
}

// Drains, mixes, then publishes, so a command takes effect in the very buffer being filled. Output
// is interleaved and made in pieces of at most kEngineBlock frames, the size of left and right.
// Mono gets the average of both sides, and channels past the second get silence.
void audio_output_callback(OutputState& s, std::span<float> out) {
  audio_drain_commands(*s.commands, s.render);
  const std::size_t n = out.size();
  const std::size_t c = std::max<std::size_t>(s.channels, 1);
  if (n >= c) {
    const std::size_t frames = n / c;
    for (std::size_t start = 0; start < frames;) {
      const std::size_t m = std::min(frames - start, kEngineBlock);
      std::fill_n(s.left.begin(), m, 0.0f);
      std::fill_n(s.right.begin(), m, 0.0f);
      mix_voices(s.render, std::span<float>(s.left.data(), m), std::span<float>(s.right.data(), m));
      for (std::size_t f = 0; f < m; ++f) {
        float* frame = out.data() + (start + f) * c;
        if (c == 1) {
          frame[0] = (s.left[f] + s.right[f]) * 0.5f;
        } else {
          frame[0] = s.left[f];
          frame[1] = s.right[f];
          for (std::size_t k = 2; k < c; ++k) frame[k] = 0.0f;
        }
      }
      start += m;
    }
  }
  publish_engine_state(*s.shared, s.render, s.pending_finished, s.meter_scratch);
}

// Each lock is only tried, and a miss leaves that part for a later call. Finished handles wait in
// pending until the caller's list can take them.
void publish_engine_state(EngineShared& shared, RenderState& render, std::vector<VoiceHandle>& pending,
                          std::vector<BusMeter>& scratch) {
  pending.insert(pending.end(), render.finished.begin(), render.finished.end());
  render.finished.clear();
  shared.voice_count.store(render.voices.size(), std::memory_order_relaxed);

  if (std::unique_lock lock(shared.status_mutex, std::try_to_lock); lock.owns_lock()) {
    // A refused voice never became started, so the loop below would keep its entry; only its
    // handle can clear it.
    for (VoiceHandle h : pending) shared.status.erase(h);
    for (auto it = shared.status.begin(); it != shared.status.end();) {
      const PlayingVoice* v = find_voice(render, it->first);
      if (v == nullptr) {
        // An entry not yet started belongs to a sound whose command is still in the queue, since
        // play adds the entry first; it must stay.
        if (it->second.started) {
          it = shared.status.erase(it);
          continue;
        }
        ++it;
        continue;
      }
      double pos = 0.0;
      // Clip positions are in frames: 66150 at 44100 Hz is 1.5 s. Streams report 0.
      if (const auto* clip = std::get_if<ClipSource>(&v->source); clip && clip->clip && clip->clip->sample_rate > 0)
        pos = v->position / static_cast<double>(clip->clip->sample_rate);
      it->second = VoiceStatus{static_cast<float>(pos), !v->paused && !v->finished, v->paused, true};
      ++it;
    }
  }
  if (!pending.empty()) {
    if (std::unique_lock lock(shared.finished_mutex, std::try_to_lock); lock.owns_lock()) {
      shared.finished.insert(shared.finished.end(), pending.begin(), pending.end());
      pending.clear();
    }
  }
  if (std::unique_lock lock(shared.meters_mutex, std::try_to_lock); lock.owns_lock()) {
    // The names are assigned into the strings the list already holds, so
    // their storage is reused once both lists have seen the bus tree.
    const auto& buses = render.mixer.buses;
    if (scratch.size() > buses.size()) scratch.resize(buses.size());
    for (std::size_t i = 0; i < buses.size(); ++i) {
      if (i == scratch.size()) scratch.emplace_back();
      scratch[i].bus.assign(buses[i].name);
      scratch[i].level = buses[i].meter;
    }
    scratch.swap(shared.meters);
  }
}

// --- the handle ------------------------------------------------------------------

struct AudioEngine::Device {
  SDL_AudioDeviceID id = 0;
  // Set by end_with_process; the destructor then leaves the device and SDL as they are until the
  // process ends.
  bool ends_with_process = false;
  ~Device() {
    if (ends_with_process) return;
    if (id != 0) SDL_CloseAudioDevice(id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
};

vexmora_core::Result<AudioEngine> AudioEngine::start() {
  detail::silence_alsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return vexmora_core::fail("no audio output device");
  // Made right after the subsystem starts, so that an early return below shuts it down again; an
  // id of 0 means there is no device to close.
  auto device = std::make_unique<Device>();
  SDL_AudioSpec want{};
  int allowed = 0;
  SDL_AudioSpec info{};
  // When SDL knows the default device's format, the same is asked for and no change is allowed.
  // Otherwise the device may pick its own rate and channels, which got reports.
  if (SDL_GetDefaultAudioInfo(nullptr, &info, 0) == 0 && info.freq > 0 && info.channels > 0) {
    want.freq = info.freq;
    want.channels = info.channels;
  } else {
    want.freq = 48000;
    want.channels = 2;
    allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
  }
  // Always 32-bit float: SDL converts to whatever the device takes.
  want.format = AUDIO_F32SYS;
  want.samples = 1024;
  want.callback = sdl_callback;

  AudioEngine engine;
  engine.commands_ = std::make_shared<CommandQueue>();
  engine.shared_ = std::make_shared<EngineShared>();
  // The callback's state is made before the device opens, with the rate
  // asked for; it is remade below if the device settles on another.
  SDL_AudioSpec got{};
  auto state = std::make_unique<OutputState>(engine.commands_, engine.shared_, static_cast<float>(want.freq),
                                             static_cast<unsigned>(want.channels));
  // SDL keeps this address. That is why another format is handled by assigning into the same
  // object, and why moving the unique_ptr later does no harm.
  want.userdata = state.get();
  device->id = SDL_OpenAudioDevice(nullptr, 0, &want, &got, allowed);
  if (device->id == 0) return vexmora_core::fail(std::string("failed to open audio stream: ") + SDL_GetError());
  if (got.freq != want.freq || got.channels != want.channels) {
    // The device is still paused, so the callback has not run yet.
    SDL_LockAudioDevice(device->id);
    *state = OutputState(engine.commands_, engine.shared_, static_cast<float>(got.freq),
                         static_cast<unsigned>(got.channels));
    SDL_UnlockAudioDevice(device->id);
  }
  engine.sample_rate_ = static_cast<std::uint32_t>(got.freq);
  engine.channels_ = got.channels;
  engine.output_ = std::move(state);
  engine.device_ = std::move(device);
  // Started last, when the engine holds both the state and the device.
  SDL_PauseAudioDevice(engine.device_->id, 0);
  vexmora_core::log::info(kTarget, "audio: " + std::to_string(engine.sample_rate_) + " Hz, " +
                                       std::to_string(engine.channels_) + " ch, block " +
                                       std::to_string(kEngineBlock));
  return engine;
}

AudioEngine AudioEngine::offline(std::uint32_t sample_rate, unsigned channels) {
  AudioEngine engine;
  engine.commands_ = std::make_shared<CommandQueue>();
  engine.shared_ = std::make_shared<EngineShared>();
  engine.output_ =
      std::make_unique<OutputState>(engine.commands_, engine.shared_, static_cast<float>(sample_rate), channels);
  engine.sample_rate_ = sample_rate;
  engine.channels_ = channels;
  return engine;
}

// The output state stays where it is on the heap, so a running callback is undisturbed. The source
// is left without a device, so its destructor stops nothing.
AudioEngine::AudioEngine(AudioEngine&& o) noexcept
    : commands_(std::move(o.commands_)),
      device_(std::move(o.device_)),
      shared_(std::move(o.shared_)),
      output_(std::move(o.output_)),
      next_handle_(o.next_handle_),
      sample_rate_(o.sample_rate_),
      channels_(o.channels_) {}

AudioEngine& AudioEngine::operator=(AudioEngine&& o) noexcept {
  if (this != &o) {
    // The old device closes first, as its callback still uses the output_ about to be replaced.
    device_.reset();
    commands_ = std::move(o.commands_);
    device_ = std::move(o.device_);
    shared_ = std::move(o.shared_);
    output_ = std::move(o.output_);
    next_handle_ = o.next_handle_;
    sample_rate_ = o.sample_rate_;
    channels_ = o.channels_;
  }
  return *this;
}

void AudioEngine::end_with_process() {
  if (!device_ || device_->ends_with_process) return;
  // Pausing takes the device's lock: once it returns the callback is not
  // running and is never called again, so the engine's state may go.
  if (device_->id != 0) SDL_PauseAudioDevice(device_->id, 1);
  device_->ends_with_process = true;
}

AudioEngine::~AudioEngine() {
  // The stream stops before the state its callback uses goes.
  device_.reset();
}

VoiceHandle AudioEngine::play(std::shared_ptr<const DecodedClip> clip, std::optional<DVec3> emitter,
                              PlayParams params) {
  const VoiceHandle h = next_handle_++;
  {
    // Added before the command is sent, since publish_engine_state only updates entries that
    // exist. The lock is held briefly, as the audio side skips its status update while it is
    // taken.
    std::lock_guard lock(shared_->status_mutex);
    shared_->status[h] = VoiceStatus{};
  }
  send(command::Play{h, std::move(clip), std::move(params), emitter});
  return h;
}

VoiceHandle AudioEngine::play_stream(std::shared_ptr<SampleRing> ring, std::optional<DVec3> emitter,
                                     PlayParams params) {
  const VoiceHandle h = next_handle_++;
  {
    std::lock_guard lock(shared_->status_mutex);
    shared_->status[h] = VoiceStatus{};
  }
  send(command::PlayStream{h, std::move(ring), std::move(params), emitter});
  return h;
}

void AudioEngine::update_voice(VoiceHandle handle, PlayParams params) {
  send(command::SetParams{handle, std::move(params)});
}

std::vector<VoiceHandle> AudioEngine::take_finished() {
  std::vector<VoiceHandle> out;
  // Reserved before the lock is taken: after the swap this vector is the one the audio thread
  // appends to, so it needs the room.
  out.reserve(kFinishedRoom);
  {
    std::lock_guard lock(shared_->finished_mutex);
    out.swap(shared_->finished);
  }
  // The audio side may have missed status_mutex when it reported these, so their entries can still
  // be there. The two locks are not held together.
  if (!out.empty()) {
    std::lock_guard lock(shared_->status_mutex);
    for (VoiceHandle h : out) shared_->status.erase(h);
  }
  return out;
}

// Empty once the entry has been cleared or if the handle is unknown; a sound just played already
// has its default entry.
std::optional<VoiceState> AudioEngine::voice_state(VoiceHandle handle) const {
  std::lock_guard lock(shared_->status_mutex);
  auto it = shared_->status.find(handle);
  if (it == shared_->status.end()) return std::nullopt;
  return VoiceState{it->second.position, it->second.playing, it->second.paused};
}

void AudioEngine::set_mixer(const vexmora_scene::MixerDesc& mixer) { send(command::SetMixer{mixer}); }

void AudioEngine::send(EngineCommand command) { commands_->push(std::move(command)); }

std::vector<BusMeter> AudioEngine::meters() const {
  std::lock_guard lock(shared_->meters_mutex);
  return shared_->meters;
}

void AudioEngine::render(std::span<float> out) {
  // With a device, SDL's thread already runs the callback on this state; a second run here would
  // use the same buffers and queue at the same time.
  if (device_ || !output_) return;
  audio_output_callback(*output_, out);
}

// Judges by the name alone, without opening the file. "Song.FLAC" passes; ".wav" has nothing
// before the dot and "song." nothing after it, so both fail.
bool is_audio_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string ext = name.substr(dot + 1);
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return ext == "wav" || ext == "ogg" || ext == "mp3" || ext == "flac";
}

namespace detail {

// ALSA prints its own complaints on standard error when there is no card;
// the handler is replaced in the copy of the library that SDL loads.
namespace {
extern "C" void silent_alsa_errors(const char*, int, const char*, int, const char*, ...) {}
}  // namespace
void silence_alsa() {
  // The static makes this run once, even with several threads calling. The library is not closed,
  // so the handler stays installed, and a missing library is simply passed over.
  static const bool done = [] {
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) return false;
    using SetHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
    if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler"))) set(silent_alsa_errors);
    return true;
  }();
  (void)done;
}

}  // namespace detail

}  // namespace vexmora_audio
