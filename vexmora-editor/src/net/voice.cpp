/*
 * Carries voice through one fixed tick, with update_voice setting the order: script commands, test
 * speaker, capture, receive, decode, playback, status. Captured frames are levelled, copied to the
 * sidetone, encoded and handed to the session. Incoming packets are filed into a per-peer stream,
 * decoded into its ring and played from there by the audio engine. All steps share the VoiceState,
 * whose streams appear on the first frame or command naming a peer. The remaining entry points
 * undo parts of that state on a scene switch, a leave or the session's end.
 */
#include "net/voice.hpp"
#include "net/voice_receive.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "audio/audio.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_scene/audio_source.hpp"

namespace vexmora_editor::net {

namespace {

namespace va = vexmora_audio;
namespace vs = vexmora_script;

constexpr const char* kVoiceTarget = "vexmora_editor::voice";
constexpr const char* kMic = "\U0001F3A4 ";
// These levels are linear amplitudes, 10^(dB/20): -50 dB gives 10^-2.5, about 0.00316. They
// compare directly with an RMS over samples in -1..1.
constexpr float kQuietRms = 0.0031622776f;  // -50 dBFS
constexpr float kTargetRms = 0.12589255f;   // -18 dBFS
constexpr float kLeastGain = 0.25118864f;   // -12 dB
// Caps the boost for faint speech: an RMS of 0.0063 would need a gain of about 20 to reach the
// target and gets 15.85.
constexpr float kMostGain = 15.848933f;     // +24 dB
// Bridges short gaps between frames, so a talker does not flicker out of the speaking list.
constexpr float kSpeakingMs = 250.0f;
constexpr std::size_t kVoiceQueuedPackets = 25;

va::AudioInputLayer& input_layer(VoiceState& v) { return v.input_layer ? *v.input_layer : va::sdl_input_layer(); }

// Made on first use by a device or transmit command; the other steps check `v.microphone` and do
// nothing while it is empty.
va::Microphone& microphone(VoiceState& v) {
  if (!v.microphone) v.microphone = va::mic_new(input_layer(v));
  return *v.microphone;
}

PeerVoiceStream new_stream() {
  PeerVoiceStream stream;
  auto peer = va::VoicePeer::make();
  // One failure is logged and tried again. A stream must never exist without its decoder, since
  // filing and pumping dereference `peer` unchecked.
  if (!peer) {
    vexmora_core::log::warning(kVoiceTarget, "voice: " + peer.error().message);
    peer = va::VoicePeer::make();
    VEXMORA_ENSURE(peer.has_value(), "48 kHz mono is always a valid Opus configuration");
  }
  stream.peer.emplace(std::move(*peer));
  stream.ring = va::SampleRing::make(kVoiceRingSamples);
  stream.params.track = "Voice";
  stream.params.max_distance = 22.0f;
  return stream;
}

// Creates the stream when missing, so settings sent before a peer's first frame are kept for it.
// References stay valid while others are added, as the map does not move its nodes.
PeerVoiceStream& stream_of(VoiceState& v, std::uint64_t peer) {
  auto it = v.streams.find(peer);
  if (it == v.streams.end()) it = v.streams.emplace(peer, new_stream()).first;
  return it->second;
}

// The handle is cleared even without an engine, so play sees the voice as not started.
void stop_handle(app::Editor& e, std::optional<va::VoiceHandle>& handle) {
  if (handle && e.audio.engine) e.audio.engine->send(va::command::Stop{*handle});
  handle.reset();
}

// Null for a client or an offline process, and also while a client session exists beside the
// server one.
vexmora_net::NetSession* hosting(app::Editor& e) {
  return e.net.server_session && !e.net.client_session ? &*e.net.server_session : nullptr;
}

void apply_command(app::Editor& e, const vs::VoiceCommand& command, std::vector<std::string>& messages) {
  VoiceState& v = e.net.voice;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, vs::VoiceSetDevice>) {
          va::Microphone& mic = microphone(v);
          const vexmora_core::Status opened = va::mic_open(mic, c.name);
          if (opened)
            messages.push_back(std::string(kMic) + "microphone: " + mic.device_name().value_or("?"));
          else
            messages.push_back(kMic + opened.error().message);
        } else if constexpr (std::is_same_v<C, vs::VoiceSetTransmit>) {
          va::mic_set_transmit(microphone(v), c.on);
        } else if constexpr (std::is_same_v<C, vs::VoiceAttach>) {
          PeerVoiceStream& stream = stream_of(v, c.peer);
          // Cleared first, so a node without a transform leaves the voice unattached instead of on
          // its former node.
          stream.attached.reset();
          // A node that holds a transform is live; its pair names the generation.
          if (const auto* column = e.world.entities.column<vexmora_core::ecs::Transform>())
            if (const auto pos = column->find(c.node); pos && e.world.entities.is_alive(column->dense()[*pos].entity))
              stream.attached = column->dense()[*pos].entity;
          stream.params.apply(c.params);
        } else if constexpr (std::is_same_v<C, vs::VoiceDetach>) {
          // Looks up without creating: detaching an unknown peer must not bring a stream into
          // being.
          if (const auto it = v.streams.find(c.peer); it != v.streams.end()) it->second.attached.reset();
        } else if constexpr (std::is_same_v<C, vs::VoiceSetParams>) {
          stream_of(v, c.peer).params.apply(c.params);
        } else if constexpr (std::is_same_v<C, vs::VoiceMute>) {
          stream_of(v, c.peer).muted = c.on;
        } else if constexpr (std::is_same_v<C, vs::VoiceSidetone>) {
          if (!c.on) {
            // Stopped before the sidetone is dropped, since the handle needed to stop it goes with
            // it. Switching on twice keeps the running ring.
            if (v.sidetone) stop_handle(e, v.sidetone->handle);
            v.sidetone.reset();
          }
          else if (!v.sidetone)
            v.sidetone = Sidetone{va::SampleRing::make(kVoiceRingSamples), false, std::nullopt};
        } else if constexpr (std::is_same_v<C, vs::VoiceSetAutoGain>) {
          v.automatic_gain = c.on;
        } else if constexpr (std::is_same_v<C, vs::VoiceSetInputGain>) {
          v.input_gain_db = c.db;
        }
      },
      command);
}

// Speaks one frame per tick.
void speak_test_buffer(app::Editor& e) {
  VoiceState& v = e.net.voice;
  if (!v.test_speaker) return;
  TestSpeaker& speaker = *v.test_speaker;
  // A remainder shorter than a frame is not spoken: a buffer of 2.5 frames yields two, then the
  // speaker is removed.
  if (speaker.samples.size() < speaker.read + va::kVoiceFrame) {
    v.test_speaker.reset();
    return;
  }
  if (!speaker.encoder) {
    auto built = va::voice_encoder_new();
    if (!built) return;
    speaker.encoder.emplace(std::move(*built));
  }
  const std::span<const float> frame(speaker.samples.data() + speaker.read, va::kVoiceFrame);
  speaker.read += va::kVoiceFrame;
  // Advances even when no packet results, and wraps from 65535 to 0.
  const std::uint16_t sequence = speaker.sequence++;
  const auto packet = va::voice_encode_frame(*speaker.encoder, frame);
  if (!packet || !*packet) return;
  // A host relays the packet under the chosen peer's name and an offline process files it straight
  // into that peer's stream. As a client the frame is consumed without being sent.
  if (e.net.server_session && !e.net.client_session)
    e.net.server_session->relay_voice(speaker.peer, sequence, **packet);
  else if (!e.net.server_session && !e.net.client_session)
    file_voice_frame(v, speaker.peer, sequence, **packet);
}

void capture_and_send(app::Editor& e, std::vector<std::string>& messages) {
  VoiceState& v = e.net.voice;
  if (!v.microphone) return;
  std::vector<std::vector<float>> frames = va::mic_take_samples(*v.microphone);
  if (frames.empty()) return;
  // Levelled before anything else uses the frames, so the sidetone and the encoder get the same
  // samples.
  for (auto& frame : frames) level_voice_frame(v, frame);
  if (!v.encoder) {
    auto built = va::voice_encoder_new();
    if (!built) {
      messages.push_back(kMic + built.error().message);
      return;
    }
    v.encoder.emplace(std::move(*built));
  }
  for (const auto& frame : frames) {
    // Pushed before encoding, so the local echo does not depend on the encoder's success.
    if (v.sidetone) v.sidetone->ring->push(frame);
    const auto packet = va::voice_encode_frame(*v.encoder, frame);
    if (!packet) {
      messages.push_back(kMic + packet.error().message);
      continue;
    }
    // The encoder had nothing to send for this frame; the host's sequence number does not move
    // either.
    if (!*packet) continue;
    if (e.net.client_session) {
      e.net.client_session->send_voice_up(**packet);
    } else if (vexmora_net::NetSession* host = hosting(e)) {
      // The host's own voice goes out as peer 0.
      host->relay_voice(0, host->voice_seq, **packet);
      ++host->voice_seq;
    }
  }
}

void receive(app::Editor& e) {
  VoiceState& v = e.net.voice;
  vexmora_net::NetSession* session = e.net.client_session   ? &*e.net.client_session
                                     : e.net.server_session ? &*e.net.server_session
                                                            : nullptr;
  // An empty queue is left as it is: a new one would allocate its blocks.
  if (!session || session->voice_frames.empty()) return;
  // The queue is taken out whole, leaving the session an empty one to fill for the next tick.
  for (const auto& frame : std::exchange(session->voice_frames, {})) file_voice_frame(v, frame.peer, frame.seq, frame.bytes);
}

void play(app::Editor& e) {
  VoiceState& v = e.net.voice;
  // Without a stream or a sidetone still to start, the engine is not even asked for.
  if (v.streams.empty() && !(v.sidetone && !v.sidetone->playing)) return;
  va::AudioEngine* engine = audio::ensure_audio_engine(e.audio);
  if (!engine) return;
  for (auto& [peer, stream] : v.streams) {
    std::optional<va::DVec3> position;
    // A stream whose node has died yields no position, so a voice already playing is sent no new
    // one.
    if (stream.attached && e.world.entities.is_alive(*stream.attached))
      position = vexmora_core::ecs::world_transform(e.world.entities, stream.attached->index).position;
    if (stream.handle) {
      engine->update_voice(*stream.handle, stream.params);
      if (position) engine->send(va::command::SetPosition{*stream.handle, *position});
    } else {
      // Also the way back after reset_voice_playback, which clears the handles but keeps the
      // streams.
      stream.handle = engine->play_stream(stream.ring, position, stream.params);
    }
  }
  if (v.sidetone && !v.sidetone->playing) {
    va::source::PlayParams flat;
    flat.mode = va::source::SpatialMode::Flat;
    v.sidetone->handle = engine->play_stream(v.sidetone->ring, std::nullopt, flat);
    // This flag, not the handle, prevents a second start on the next tick.
    v.sidetone->playing = true;
  }
}

// Written over the published status every tick: its lists keep their
// room, so a quiet session allocates nothing here.
void fill_voice_status(vs::VoiceStatus& status, const VoiceState& v) {
  // Needs `device_names` to be filled, which publish_status sees to. Comparing first avoids
  // rewriting an unchanged list each tick.
  if (status.devices != *v.device_names) status.devices = *v.device_names;
  status.device = v.microphone ? v.microphone->device_name() : std::nullopt;
  status.level = v.microphone ? std::clamp(v.microphone->level(), 0.0f, 1.0f) : 0.0f;
  status.transmitting = v.microphone && v.microphone->transmitting();
  status.speaking.clear();
  status.muted.clear();
  status.live.clear();
  for (const auto& [peer, stream] : v.streams) {
    // A stream made by a command alone starts with its clock at the float maximum, so it is live
    // but not speaking. The lists come out in ascending peer order.
    if (!stream.muted && stream.since_frame_ms < kSpeakingMs) status.speaking.push_back(peer);
    if (stream.muted) status.muted.push_back(peer);
    status.live.push_back(peer);
  }
}

void publish_status(app::Editor& e) {
  VoiceState& v = e.net.voice;
  // Devices are listed once and then kept, so later ticks do not query the hardware layer again.
  if (!v.device_names) v.device_names = va::input_device_names(input_layer(v));
  fill_voice_status(*e.script.voice_status->borrow_mut(), v);
  *e.script.voice_server->borrow_mut() = hosting(e) != nullptr;
}

}  // namespace

void file_voice_frame(VoiceState& v, std::uint64_t peer, std::uint16_t sequence,
                      std::span<const std::uint8_t> bytes) {
  PeerVoiceStream& stream = stream_of(v, peer);
  // Returns before the clock is touched, so a muted peer's frames do not count as recent speech
  // after unmuting.
  if (stream.muted) return;
  stream.since_frame_ms = 0.0f;
  // The jitter buffer keeps a talker within 25 packets of its playout point,
  // but before playout starts nothing bounds it: a talker whose queue is
  // full starts buffering afresh, as one far ahead does.
  auto& packets = stream.peer->packets;
  // A repeat of a queued number does not make the queue grow, so it must not empty it. With 25
  // queued, a new number clears them and becomes the first of a fresh start.
  if (packets.size() >= kVoiceQueuedPackets &&
      std::none_of(packets.begin(), packets.end(), [&](const auto& p) { return p.first == sequence; })) {
    packets.clear();
    // Forgotten together with the packets, or the old playout point would be applied to the new
    // run.
    stream.peer->next.reset();
  }
  stream.peer->push(sequence, bytes);
}

void pump_voice_streams(VoiceState& v, float tick_length) {
  for (auto& [peer, stream] : v.streams) {
    // With a tick of 0.02 s each pump adds 20 ms, so a talker stops counting as speaking at the
    // 13th pump after the last frame (260 ms). The cap keeps the clock finite.
    stream.since_frame_ms = std::min(std::numeric_limits<float>::max(), stream.since_frame_ms + tick_length * 1000.0f);
    stream.peer->pump(*stream.ring);
  }
}

void level_voice_frame(VoiceState& v, std::span<float> samples) {
  if (samples.empty()) return;
  const float input_factor = std::pow(10.0f, v.input_gain_db / 20.0f);
  double sum = 0.0;
  for (const float x : samples) sum += double(x) * double(x);
  // Measured after the input gain, so the automatic gain corrects what the user's setting leaves
  // over.
  const float rms = float(std::sqrt(sum / double(samples.size()))) * input_factor;
  float gain = v.current_gain;
  if (!v.automatic_gain) {
    // Switching automatic gain off ramps back to 1 across this frame instead of jumping. In the
    // branch not taken for quiet frames, the gain simply holds, so pauses do not raise the
    // background noise.
    gain = 1.0f;
  } else if (rms > kQuietRms) {
    const float target = std::clamp(kTargetRms / rms, kLeastGain, kMostGain);
    // Falls fast and rises slowly. From gain 1, an RMS of 0.25 wants about 0.504 and gets 0.752 in
    // this frame; an RMS of 0.0126 wants about 10 and gets only 1.45.
    const float k = v.current_gain > target ? 0.5f : 0.05f;
    gain = v.current_gain + (target - v.current_gain) * k;
  }
  const float n = float(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The ramp starts at the previous frame's gain, so there is no step, and no click, where
    // frames meet.
    const float y = samples[i] * input_factor * (v.current_gain + (gain - v.current_gain) * float(i) / n);
    const float mag = std::fabs(y);
    // Up to 0.8 samples pass unchanged; beyond that they bend towards 1 without passing it, so 1.0
    // becomes about 0.952.
    samples[i] = mag > 0.8f ? std::copysign(0.8f + 0.2f * std::tanh((mag - 0.8f) / 0.2f), y) : y;
  }
  // Stored after the loop, which still needs the old value as the start of its ramp.
  v.current_gain = gain;
}

void update_voice(app::Editor& e, float tick_length) {
  VoiceState& v = e.net.voice;
  // Takes the requests and leaves an empty list, so each is applied once.
  std::vector<vs::VoiceCommand> commands = std::exchange(*e.script.voice_commands->borrow_mut(), {});
  // Forwarding rules go first, so they already hold for voice relayed this tick. A request without
  // a peer list removes the speaker's rule; unless hosting, these requests are dropped.
  for (const auto& command : commands)
    if (const auto* forward = std::get_if<vs::VoiceSetForward>(&command)) {
      if (vexmora_net::NetSession* host = hosting(e)) {
        if (forward->peers)
          host->set_voice_forward(forward->speaker, *forward->peers);
        else
          host->voice_forward.erase(forward->speaker);
      }
    }
  std::vector<std::string> messages;
  for (const auto& command : commands)
    if (!std::holds_alternative<vs::VoiceSetForward>(command)) apply_command(e, command, messages);
  speak_test_buffer(e);
  capture_and_send(e, messages);
  receive(e);
  // Runs after the frames are filed and before playback, so a packet can be decoded in the tick it
  // arrived.
  pump_voice_streams(v, tick_length);
  play(e);
  for (auto& message : messages) app::console_log(e.app.console, app::Level::Info, std::move(message));
  publish_status(e);
}

void reset_voice_playback(app::Editor& e) {
  VoiceState& v = e.net.voice;
  for (auto& [peer, stream] : v.streams) {
    stop_handle(e, stream.handle);
    stream.attached.reset();
  }
  if (v.sidetone) {
    stop_handle(e, v.sidetone->handle);
    // Lets the next play start the sidetone again on its existing ring.
    v.sidetone->playing = false;
  }
}

void drop_voice_stream(app::Editor& e, std::uint64_t peer) {
  // Frames that came in with the news of the leave are filed at the next
  // update: they would bring the talker's stream back for good.
  for (auto* session : {e.net.client_session ? &*e.net.client_session : nullptr,
                        e.net.server_session ? &*e.net.server_session : nullptr})
    if (session) std::erase_if(session->voice_frames, [&](const auto& frame) { return frame.peer == peer; });
  const auto it = e.net.voice.streams.find(peer);
  if (it == e.net.voice.streams.end()) return;
  // Stopped before the erase, which destroys the only handle to the playing voice.
  stop_handle(e, it->second.handle);
  e.net.voice.streams.erase(it);
}

void end_voice_session(app::Editor& e) {
  VoiceState& v = e.net.voice;
  for (auto& [peer, stream] : v.streams) stop_handle(e, stream.handle);
  v.streams.clear();
  if (v.sidetone) stop_handle(e, v.sidetone->handle);
  v.sidetone.reset();
  if (v.microphone) {
    // The microphone object itself is kept, closed and not transmitting, for a later device
    // command to reuse.
    va::mic_set_transmit(*v.microphone, false);
    va::mic_close(*v.microphone);
  }
  // Built anew at the next captured frame, so no encoder state carries over into another session.
  v.encoder.reset();
  v.test_speaker.reset();
}

}  // namespace vexmora_editor::net
