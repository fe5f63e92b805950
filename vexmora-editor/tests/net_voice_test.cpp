// Voice chat in the shell: the leveller, the scripts' voice requests and the
// status they read, on an application record with a stand-in microphone and
// an offline audio engine.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/editor.hpp"
#include "net/commands.hpp"
#include "net/join.hpp"
#include "net/net.hpp"
#include "net/voice.hpp"
#include "net/voice_receive.hpp"
#include "support/temp_files.hpp"
#include "support/voice_session.hpp"
#include "vexmora_core/transform.hpp"

namespace net_voice_test {
namespace net = vexmora_editor::net;
namespace va = vexmora_audio;
namespace vs = vexmora_script;
using vexmora_editor::app::Editor;

namespace test_support = vexmora_editor::test_support;
using test_support::FakeMicLayer;

// One 20 ms frame whose every sample has the magnitude of `dbfs` (its rms is
// exactly that level), signs alternating.
std::vector<float> steady_frame(float dbfs) {
  const float a = std::pow(10.0f, dbfs / 20.0f);
  std::vector<float> out(va::kVoiceFrame);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i % 2 ? -a : a;
  return out;
}

struct VoiceEditor {
  VoiceEditor() : editor(vexmora_editor::app::EditorInit{}) {
    editor.net.voice.input_layer = &mic;
    editor.audio.start_engine = [] { return va::AudioEngine::offline(48000, 2); };
  }
  void request(vs::VoiceCommand c) { editor.script.voice_commands->borrow_mut()->push_back(std::move(c)); }
  void tick() { net::update_voice(editor, 1.0f / 50.0f); }
  vs::VoiceStatus status() const { return *editor.script.voice_status->borrow(); }
  bool logged(const std::string& text) const {
    for (const auto& entry : editor.app.console.entries())
      if (entry.text == text && entry.level == vexmora_core::log::Level::Info) return true;
    return false;
  }
  FakeMicLayer mic;
  Editor editor;
};

TEST(VoiceLevel, SteadyQuietToneClimbsFivePercentOfTheGapPerFrame) {
  VoiceEditor v;
  v.request(vs::VoiceSetDevice{});
  v.request(vs::VoiceSetTransmit{true});
  v.tick();
  ASSERT_TRUE(v.mic.data);
  const auto tone = steady_frame(-30.0f);
  for (int n = 1; n <= 100; ++n) {
    v.mic.data(tone);
    v.tick();
    const float expected = 3.98107f - 2.98107f * std::pow(0.95f, float(n));
    ASSERT_NEAR(v.editor.net.voice.current_gain, expected, 1e-3f) << n;
    if (n == 50) {
      EXPECT_NEAR(v.editor.net.voice.current_gain, 3.751f, 1e-3f);
    }
  }
  EXPECT_NEAR(v.editor.net.voice.current_gain, 3.963f, 1e-3f);
}

TEST(VoiceLevel, LoudQuietOffAndClipping) {
  struct Case {
    const char* what;
    float dbfs;
    bool automatic;
    float gain_before;
    float gain_after;
  };
  // -10 dBFS wants 0.398: half the way down from 3; -55 dBFS is below the
  // gate and holds; automatic gain off is unity whatever came before.
  for (const Case& c : std::vector<Case>{{"louder", -10.0f, true, 3.0f, 3.0f + (0.39810717f - 3.0f) * 0.5f},
                                         {"gated", -55.0f, true, 2.5f, 2.5f},
                                         {"off", -30.0f, false, 3.0f, 1.0f}}) {
    net::VoiceState state;
    state.automatic_gain = c.automatic;
    state.current_gain = c.gain_before;
    auto frame = steady_frame(c.dbfs);
    net::level_voice_frame(state, frame);
    EXPECT_NEAR(state.current_gain, c.gain_after, 1e-5f) << c.what;
  }
  // The gain ramps across the frame: the first sample still has the old one.
  net::VoiceState ramp;
  ramp.current_gain = 2.0f;
  auto loud = steady_frame(-20.0f);
  net::level_voice_frame(ramp, loud);
  const float lowered = 2.0f + (1.2589254f - 2.0f) * 0.5f;
  EXPECT_NEAR(ramp.current_gain, lowered, 1e-5f);
  EXPECT_NEAR(loud[0], 0.2f, 1e-5f);
  EXPECT_NEAR(loud.back(), -0.1f * (2.0f + (lowered - 2.0f) * 959.0f / 960.0f), 1e-5f);

  // A sample that would reach 1.5 is softly clipped; 0.8 and below pass.
  net::VoiceState clip;
  clip.automatic_gain = false;
  std::vector<float> samples(va::kVoiceFrame, 0.0f);
  samples[0] = 1.5f;
  samples[1] = -0.8f;
  samples[2] = 0.5f;
  net::level_voice_frame(clip, samples);
  EXPECT_NEAR(samples[0], 0.99964f, 1e-5f);
  EXPECT_FLOAT_EQ(samples[1], -0.8f);
  EXPECT_FLOAT_EQ(samples[2], 0.5f);
  // The input gain scales before the gate: +20 dB makes -55 dBFS count.
  net::VoiceState boosted;
  boosted.input_gain_db = 20.0f;
  auto quiet = steady_frame(-55.0f);
  net::level_voice_frame(boosted, quiet);
  EXPECT_GT(boosted.current_gain, 1.0f);
}

TEST(VoiceRequests, StreamsSettingsMutesAndTheStatus) {
  VoiceEditor v;
  auto& world = v.editor.world.entities;
  const auto node = world.spawn();
  world.insert(node, vexmora_core::ecs::Transform{});
  const auto bare = world.spawn();
  const auto gone = world.spawn();
  world.insert(gone, vexmora_core::ecs::Transform{});
  world.despawn(gone);

  vs::VoiceParams change;
  change.mode = "Sideways";
  change.falloff = "linear";
  change.lowpass = -5.0f;
  change.volume = 0.5f;
  change.sends = {{"Reverb", 0.3f}};
  v.request(vs::VoiceAttach{change, 4, node.index});
  v.request(vs::VoiceAttach{{}, 5, bare.index});
  v.request(vs::VoiceAttach{{}, 6, gone.index});
  v.request(vs::VoiceMute{9, true});
  v.request(vs::VoiceSetForward{std::vector<std::uint64_t>{2}, 4});  // not hosting: dropped
  v.tick();

  const auto& streams = v.editor.net.voice.streams;
  ASSERT_EQ(streams.size(), 4u);
  EXPECT_EQ(streams.at(4).attached, std::optional(node));
  EXPECT_FALSE(streams.at(5).attached);
  EXPECT_FALSE(streams.at(6).attached);
  const auto& p = streams.at(4).params;
  EXPECT_EQ(p.mode, va::source::SpatialMode::Spatial);
  EXPECT_EQ(p.falloff, va::source::Falloff::Linear);
  EXPECT_EQ(p.lowpass, 0.0f);
  EXPECT_EQ(p.volume, 0.5f);
  EXPECT_EQ(p.track, "Voice");
  EXPECT_EQ(p.max_distance, 22.0f);
  ASSERT_EQ(p.sends.size(), 1u);
  // Every stream plays, attached or not.
  for (const auto& [peer, stream] : streams) EXPECT_TRUE(stream.handle) << peer;

  vs::VoiceStatus status = v.status();
  EXPECT_EQ(status.live, (std::vector<std::uint64_t>{4, 5, 6, 9}));
  EXPECT_EQ(status.muted, std::vector<std::uint64_t>{9});
  EXPECT_TRUE(status.speaking.empty());
  EXPECT_EQ(status.devices, std::vector<std::string>{"Desk Mic"});
  EXPECT_FALSE(status.device);
  EXPECT_FALSE(status.transmitting);

  v.request(vs::VoiceDetach{4});
  v.request(vs::VoiceDetach{77});  // no stream: nothing made
  v.tick();
  EXPECT_FALSE(streams.at(4).attached);
  EXPECT_TRUE(streams.at(4).handle);
  EXPECT_FALSE(streams.contains(77));

  v.request(vs::VoiceSetDevice{});
  v.request(vs::VoiceSetTransmit{true});
  v.tick();
  EXPECT_TRUE(v.logged("\U0001F3A4 microphone: Desk Mic"));
  EXPECT_EQ(v.status().device, std::optional<std::string>("Desk Mic"));
  EXPECT_TRUE(v.status().transmitting);

  v.mic.present = false;
  v.request(vs::VoiceSetDevice{});
  v.request(vs::VoiceSetDevice{"Elsewhere"});
  v.tick();
  EXPECT_TRUE(v.logged("\U0001F3A4 no microphone on this machine"));
  EXPECT_TRUE(v.logged("\U0001F3A4 no input device called \"Elsewhere\""));
  EXPECT_FALSE(v.status().device);
}

TEST(VoiceRequests, OfflineCaptureFeedsTheSidetoneOnly) {
  VoiceEditor v;
  v.request(vs::VoiceSetDevice{});
  v.request(vs::VoiceSetTransmit{true});
  v.request(vs::VoiceSidetone{true});
  v.request(vs::VoiceSetAutoGain{false});
  v.tick();
  const auto tone = steady_frame(-30.0f);
  v.mic.data(tone);
  v.mic.data(tone);
  v.tick();
  auto& voice = v.editor.net.voice;
  ASSERT_TRUE(voice.sidetone);
  EXPECT_TRUE(voice.sidetone->playing);
  EXPECT_TRUE(voice.encoder);
  EXPECT_TRUE(voice.streams.empty());
  // Whatever the engine has not played yet of the two levelled frames.
  EXPECT_GT(voice.sidetone->ring->buffered(), 0u);
  EXPECT_LE(voice.sidetone->ring->buffered(), 2 * va::kVoiceFrame);

  v.request(vs::VoiceSidetone{false});
  v.tick();
  EXPECT_FALSE(voice.sidetone);
}

// Leaving ends voice even when no session ran: a microphone and a sidetone
// opened offline close, and the next tick publishes them closed.
TEST(VoiceRequests, LeavingWithNoSessionClosesTheMicrophoneAndTheSidetone) {
  VoiceEditor v;
  v.request(vs::VoiceSetDevice{});
  v.request(vs::VoiceSetTransmit{true});
  v.request(vs::VoiceSidetone{true});
  v.tick();
  auto& voice = v.editor.net.voice;
  ASSERT_TRUE(voice.microphone && voice.microphone->is_open());
  ASSERT_TRUE(voice.sidetone);
  ASSERT_TRUE(v.status().transmitting);

  v.editor.script.net_commands->borrow_mut()->push_back(vs::LeaveSession{});
  net::apply_net_commands(v.editor);
  EXPECT_FALSE(voice.microphone && voice.microphone->is_open());
  EXPECT_FALSE(voice.sidetone);
  EXPECT_FALSE(voice.encoder);
  v.tick();
  EXPECT_FALSE(v.status().transmitting);
  EXPECT_FALSE(v.status().device);
}

TEST(VoiceRequests, AnAttachedVoiceFollowsItsNodeEveryTick) {
  VoiceEditor v;
  auto& world = v.editor.world.entities;
  // The voice hangs under a moving parent: its place is the world one.
  const auto parent = world.spawn();
  world.insert(parent, vexmora_core::ecs::Transform{});
  const auto node = world.spawn();
  world.insert(node, vexmora_core::ecs::Transform{});
  world.insert(node, vexmora_core::matter::Parent{parent});
  v.request(vs::VoiceAttach{{}, 4, node.index});
  // Left and right energy of the stream played past the gains' glide.
  const auto sides = [&] {
    v.editor.net.voice.streams.at(4).ring->push(std::vector<float>(4800, 0.5f));
    std::vector<float> out(2 * 4800);
    v.editor.audio.engine->render(out);
    double left = 0.0, right = 0.0;
    for (std::size_t i = out.size() / 2; i < out.size(); i += 2) {
      left += std::fabs(out[i]);
      right += std::fabs(out[i + 1]);
    }
    return std::pair{left, right};
  };
  for (const double x : {-6.0, 6.0, -6.0, 6.0}) {
    world.get_mut<vexmora_core::ecs::Transform>(parent.index)->position = {x, 0.0, 0.0};
    v.tick();
    ASSERT_TRUE(v.editor.net.voice.streams.at(4).handle);
    const auto [left, right] = sides();
    if (x < 0.0)
      EXPECT_GT(left, 4.0 * right) << x;
    else
      EXPECT_GT(right, 4.0 * left) << x;
  }
}

TEST(VoiceReceive, ATalkerQueuesAtMost25PacketsAndAMutedOneNone) {
  VoiceEditor e;
  auto& v = e.editor.net.voice;
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  // Before playout starts every distinct sequence would otherwise be kept.
  for (std::uint16_t s = 0; s < 200; s += 3) {
    net::file_voice_frame(v, 8, s, bytes);
    ASSERT_LE(v.streams.at(8).peer->packets.size(), 25u) << s;
  }
  EXPECT_EQ(v.streams.at(8).since_frame_ms, 0.0f);

  e.request(vs::VoiceMute{9, true});
  e.tick();
  net::file_voice_frame(v, 9, 0, bytes);
  EXPECT_TRUE(v.streams.at(9).peer->packets.empty());
  e.tick();
  EXPECT_EQ(e.status().speaking, std::vector<std::uint64_t>{8});
  EXPECT_EQ(e.status().muted, std::vector<std::uint64_t>{9});
}

TEST(VoiceSession, TheHostIsHeardByTheClientAndTheClientByTheHost) {
  test_support::VoiceSession session(test_support::fresh_test_dir("voice_"), 1);
  ASSERT_TRUE(session.connect());
  test_support::VoiceTalker& host = session.host;
  test_support::VoiceTalker& client = session.client();
  auto both = [&] { session.step(); };
  EXPECT_TRUE(*host.editor->script.voice_server->borrow());
  EXPECT_FALSE(*client.editor->script.voice_server->borrow());

  host.request(vs::VoiceSetDevice{});
  host.request(vs::VoiceSetTransmit{true});
  both();
  auto& streams = client.editor->net.voice.streams;
  // The engine here never plays, so the test drains the ring as playback would.
  std::vector<float> heard;
  int first = -1;
  for (int i = 0; i < 150; ++i) {
    host.speak(-30.0f);
    both();
    if (first < 0 && streams.contains(0)) first = i;
    if (!streams.contains(0)) continue;
    EXPECT_EQ(client.status().speaking, std::vector<std::uint64_t>{0}) << i;
    for (std::size_t n = 0; n < va::kVoiceFrame; ++n)
      if (const auto x = streams.at(0).ring->pop(); x && i >= 120) heard.push_back(*x);
  }
  ASSERT_GE(first, 0);
  EXPECT_LE(first, 15);
  ASSERT_GT(heard.size(), va::kVoiceFrame * 10);
  EXPECT_NEAR(test_support::voice_rms_dbfs(heard), -18.0f, 1.0f);
  EXPECT_TRUE(streams.at(0).handle);

  // Quiet for 250 ms and the host no longer reads as speaking.
  int silent_ticks = 0;
  while (!client.status().speaking.empty() && silent_ticks < 30) {
    both();
    ++silent_ticks;
  }
  EXPECT_GE(silent_ticks, 11);
  EXPECT_LE(silent_ticks, 15);

  // The client talks back: the host hears peer 1.
  client.request(vs::VoiceSetDevice{});
  client.request(vs::VoiceSetTransmit{true});
  both();
  for (int i = 0; i < 10; ++i) {
    client.speak(-30.0f);
    both();
  }
  EXPECT_TRUE(host.editor->net.voice.streams.contains(1));
  EXPECT_EQ(host.status().speaking, std::vector<std::uint64_t>{1});

  // Forwarding is the host's: a list sets it, none clears it, a client's
  // request does nothing.
  host.request(vs::VoiceSetForward{std::vector<std::uint64_t>{2}, 1});
  client.request(vs::VoiceSetForward{std::vector<std::uint64_t>{5}, 0});
  both();
  const auto& forward = host.editor->net.server_session->voice_forward;
  EXPECT_EQ(forward.at(1), std::vector<std::uint64_t>{2});
  EXPECT_TRUE(client.editor->net.client_session->voice_forward.empty());
  host.request(vs::VoiceSetForward{std::nullopt, 1});
  both();
  EXPECT_FALSE(forward.contains(1));

  // A scene switch forgets every voice and its node; the next tick plays again.
  client.request(vs::VoiceAttach{{}, 0, 0});
  both();
  net::reset_voice_playback(*client.editor);
  EXPECT_FALSE(streams.at(0).handle);
  EXPECT_FALSE(streams.at(0).attached);
  both();
  EXPECT_TRUE(streams.at(0).handle);

  // The peer leaving takes its stream with it; leaving ends the client's voice
  // but keeps its settings.
  client.request(vs::VoiceSetInputGain{6.0f});
  client.request(vs::VoiceSidetone{true});
  both();
  host.editor->script.net_commands->borrow_mut()->push_back(vs::KickPeer{1, "bye"});
  net::apply_net_commands(*host.editor);
  for (int i = 0; i < 5; ++i) both();
  EXPECT_FALSE(host.editor->net.voice.streams.contains(1));
  client.editor->script.net_commands->borrow_mut()->push_back(vs::LeaveSession{});
  net::apply_net_commands(*client.editor);
  const auto& voice = client.editor->net.voice;
  EXPECT_TRUE(voice.streams.empty());
  EXPECT_FALSE(voice.sidetone);
  EXPECT_FALSE(voice.encoder);
  EXPECT_FALSE(voice.microphone->is_open());
  EXPECT_FALSE(voice.microphone->transmitting());
  EXPECT_EQ(voice.input_gain_db, 6.0f);
  EXPECT_GT(voice.current_gain, 1.0f);
  EXPECT_TRUE(voice.automatic_gain);
}

TEST(VoiceSession, APeerWhoLeavesIsDroppedOnEveryOtherClient) {
  test_support::VoiceSession session(test_support::fresh_test_dir("voice_"), 2);
  ASSERT_TRUE(session.connect());
  test_support::VoiceTalker& talker = session.client(0);
  test_support::VoiceTalker& listener = session.client(1);
  ASSERT_EQ(talker.editor->net.client_session->own_peer, 1u);
  talker.request(vs::VoiceSetDevice{});
  talker.request(vs::VoiceSetTransmit{true});
  listener.request(vs::VoiceMute{0, true});  // the host's stream, which stays
  session.step();
  auto& streams = listener.editor->net.voice.streams;
  for (int i = 0; i < 20; ++i) {
    talker.speak(-30.0f);
    session.step();
  }
  ASSERT_TRUE(streams.contains(1));
  ASSERT_TRUE(streams.at(1).handle);
  const va::VoiceHandle handle = *streams.at(1).handle;
  std::vector<float> out(2 * 4800);
  listener.editor->audio.engine->render(out);
  ASSERT_TRUE(listener.editor->audio.engine->voice_state(handle));

  session.host.editor->script.net_commands->borrow_mut()->push_back(vs::KickPeer{1, "bye"});
  for (int i = 0; i < 10; ++i) {
    talker.speak(-30.0f);
    session.step();
    if (i >= 2) {
      EXPECT_FALSE(streams.contains(1)) << i;
    }
  }
  EXPECT_FALSE(session.host.editor->net.voice.streams.contains(1));
  EXPECT_TRUE(streams.contains(0));
  EXPECT_EQ(listener.status().live, std::vector<std::uint64_t>{0});
  // The engine was told to stop the voice: it ends once the engine plays.
  listener.editor->audio.engine->render(out);
  EXPECT_FALSE(listener.editor->audio.engine->voice_state(handle));

  // A frame of the talker's can come in with the news of its leave (the
  // host relayed it just before the link dropped): it is not filed later.
  vexmora_net::NetSession& received = *listener.editor->net.client_session;
  received.voice_frames.push_back({3, 7, {1, 2, 3}});
  received.voice_frames.push_back({0, 7, {1, 2, 3}});
  net::drop_voice_stream(*listener.editor, 3);
  session.step();
  EXPECT_EQ(listener.status().live, std::vector<std::uint64_t>{0});
}

}  // namespace net_voice_test
