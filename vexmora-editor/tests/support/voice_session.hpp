#pragma once
// Voice chat between application records in one process: a stand-in
// microphone the caller feeds, a one-node project opened in Play with an
// offline audio engine and 20 ms fixed ticks (one microphone frame each),
// and a host with its clients joined over the in-process link. Shared by the
// voice tests and the `editor_harness voice` command:
//   editor_harness voice run SECONDS --tone DBFS [--mute-at TICK]
// The host talks a 440 Hz tone at DBFS rms for SECONDS; every 10 ticks the
// client prints "speaking [..] muted [..] live [..] rms DBFS", the rms of
// what it played of the host's stream over those ticks ("-inf" for none).
// With --mute-at the client mutes the host (peer 0) at that tick.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/commands.hpp"
#include "net/join.hpp"
#include "net/net.hpp"
#include "net/voice.hpp"
#include "project/open_project.hpp"
#include "vexmora_audio/capture.hpp"
#include "vexmora_audio/engine.hpp"

namespace vexmora_editor::test_support {

// A microphone whose samples the caller hands over; `present` false makes
// the machine look as if it had none.
struct FakeMicStream final : vexmora_audio::InputStream {
  vexmora_core::Status start() override { return {}; }
};
struct FakeMicLayer;
struct FakeMicDevice final : vexmora_audio::InputDevice {
  explicit FakeMicDevice(FakeMicLayer& layer) : layer(layer) {}
  std::optional<std::string> name() const override { return "Desk Mic"; }
  vexmora_core::Result<vexmora_audio::InputConfig> default_config() const override {
    return vexmora_audio::InputConfig{};
  }
  vexmora_core::Result<std::unique_ptr<vexmora_audio::InputStream>> build(const vexmora_audio::InputConfig&,
                                                                          vexmora_audio::InputCallback data,
                                                                          vexmora_audio::InputErrorCallback) override;
  FakeMicLayer& layer;
};
struct FakeMicLayer final : vexmora_audio::AudioInputLayer {
  bool present = true;
  vexmora_audio::InputCallback data;
  vexmora_core::Result<std::vector<std::unique_ptr<vexmora_audio::InputDevice>>> input_devices() override {
    std::vector<std::unique_ptr<vexmora_audio::InputDevice>> out;
    if (present) out.push_back(std::make_unique<FakeMicDevice>(*this));
    return out;
  }
  std::unique_ptr<vexmora_audio::InputDevice> default_input() override {
    return present ? std::make_unique<FakeMicDevice>(*this) : nullptr;
  }
};
inline vexmora_core::Result<std::unique_ptr<vexmora_audio::InputStream>> FakeMicDevice::build(
    const vexmora_audio::InputConfig&, vexmora_audio::InputCallback data, vexmora_audio::InputErrorCallback) {
  layer.data = std::move(data);
  return std::unique_ptr<vexmora_audio::InputStream>(std::make_unique<FakeMicStream>());
}

/// The rms of `samples` in dBFS; minus infinity for none or silence.
inline float voice_rms_dbfs(const std::vector<float>& samples) {
  double sum = 0.0;
  for (const float x : samples) sum += double(x) * x;
  if (sum <= 0.0) return -INFINITY;
  return float(20.0 * std::log10(std::sqrt(sum / double(samples.size()))));
}

/// One peer of a voice session: the project written below `root`, opened in
/// Play, listening through the offline engine and talking through `mic`.
struct VoiceTalker {
  explicit VoiceTalker(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const auto write = [&](const fs::path& rel, std::string_view text) {
      fs::create_directories((root / rel).parent_path());
      std::ofstream(root / rel, std::ios::binary) << text;
    };
    write("project.ron", "(title: Some(\"Talk\"), entry_scene: Some(\"scenes/main.ron\"))");
    write("input.ron", "InputMap(actions: [])");
    write("scenes/main.ron",
          "SceneDoc(name: \"Main\", nodes: [(name: \"Post\", transform: (translation: (3.0, 0.0, 0.0)))])");
    editor = std::make_unique<app::Editor>(
        app::EditorInit{"talk", root, std::nullopt, std::nullopt, std::nullopt, 60});
    editor->app.console.echo = false;
    project::open_project(*editor, root);
    frame::start_play(*editor);
    frame::play_frame_step(*editor, 0.0f);
    editor->app.console.clear();
    editor->net.voice.input_layer = &mic;
    // Opening tried the machine's sound device; this record plays offline.
    editor->audio.engine.reset();
    editor->audio.audio_failed = false;
    editor->audio.start_engine = [] { return vexmora_audio::AudioEngine::offline(48000, 2); };
    editor->frame.tick_length = 0.02f;
  }
  void request(vexmora_script::VoiceCommand c) {
    editor->script.voice_commands->borrow_mut()->push_back(std::move(c));
  }
  vexmora_script::VoiceStatus status() const { return *editor->script.voice_status->borrow(); }
  /// The next 20 ms of a 440 Hz sine at `dbfs` rms into the microphone.
  void speak(float dbfs) {
    const float amplitude = std::pow(10.0f, dbfs / 20.0f) * std::sqrt(2.0f);
    std::vector<float> frame(vexmora_audio::kVoiceFrame);
    for (float& x : frame)
      x = amplitude * float(std::sin(2.0 * 3.14159265358979 * 440.0 * double(phase++) / 48000.0));
    mic.data(frame);
  }
  /// Takes what has been decoded of `peer`'s stream, as playback would.
  void drain(std::uint64_t peer, std::vector<float>& into) {
    const auto it = editor->net.voice.streams.find(peer);
    if (it == editor->net.voice.streams.end()) return;
    while (const auto x = it->second.ring->pop()) into.push_back(*x);
  }

  FakeMicLayer mic;
  std::unique_ptr<app::Editor> editor;
  std::uint64_t phase = 0;
};

/// A host and its clients, each in a folder of its own below `root`.
struct VoiceSession {
  VoiceSession(const std::filesystem::path& root, int clients) : host(root / "host") {
    for (int i = 0; i < clients; ++i)
      guests.push_back(std::make_unique<VoiceTalker>(root / ("client" + std::to_string(i + 1))));
  }
  /// Hosts, joins every client and runs until all of them are joined; false
  /// when one is not after 60 ticks.
  bool connect() {
    host.editor->script.net_commands->borrow_mut()->push_back(vexmora_script::HostSession{});
    net::apply_net_commands(*host.editor);
    if (!host.editor->net.server_session) return false;
    for (auto& guest : guests)
      net::start_joining(*guest->editor, vexmora_net::local_hub_connect(host.editor->net.link_hub), "local test");
    for (int i = 0; i < 60; ++i) {
      step();
      bool joined = true;
      for (auto& guest : guests) joined = joined && guest->editor->script.net_status->borrow()->role == 2;
      if (joined && i >= 10) return true;
    }
    return false;
  }
  /// One fixed tick of the network pump on every record, the host first.
  void step() {
    net::update_network(*host.editor, tick);
    for (auto& guest : guests)
      net::update_network(*guest->editor, tick);
    ++tick;
  }
  VoiceTalker& client(std::size_t i = 0) { return *guests.at(i); }

  VoiceTalker host;
  std::vector<std::unique_ptr<VoiceTalker>> guests;
  std::uint64_t tick = 1;
};

inline std::string voice_peer_list(const std::vector<std::uint64_t>& peers) {
  std::string out = "[";
  for (std::size_t i = 0; i < peers.size(); ++i) out += (i ? ", " : "") + std::to_string(peers[i]);
  return out + "]";
}

inline bool voice_harness_number(std::string_view text, double& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

/// The host talks for `seconds`; the client's view every 10 ticks.
inline void run_voice_session(VoiceSession& session, double seconds, float tone_dbfs, std::optional<long> mute_at,
                              std::ostream& out) {
  VoiceTalker& client = session.client();
  session.host.request(vexmora_script::VoiceSetDevice{});
  session.host.request(vexmora_script::VoiceSetTransmit{true});
  session.step();
  const long ticks = std::lround(seconds * 50.0);
  std::vector<float> heard;
  char rms[32];
  for (long tick = 1; tick <= ticks; ++tick) {
    if (mute_at && tick == *mute_at) client.request(vexmora_script::VoiceMute{0, true});
    session.host.speak(tone_dbfs);
    session.step();
    client.drain(0, heard);
    if (tick % 10 != 0) continue;
    const vexmora_script::VoiceStatus status = client.status();
    const float level = voice_rms_dbfs(heard);
    if (std::isfinite(level))
      std::snprintf(rms, sizeof rms, "%.1f", double(level));
    else
      std::snprintf(rms, sizeof rms, "-inf");
    out << "speaking " << voice_peer_list(status.speaking) << " muted " << voice_peer_list(status.muted) << " live "
        << voice_peer_list(status.live) << " rms " << rms << "\n";
    heard.clear();
  }
}

inline int run_voice_harness(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto usage = [&] {
    err << "usage: editor_harness voice run SECONDS --tone DBFS [--mute-at TICK]\n";
    return 2;
  };
  if (args.size() < 2 || args[0] != "run") return usage();
  double seconds = 0.0;
  if (!voice_harness_number(args[1], seconds) || seconds <= 0.0 || seconds > 3600.0) return usage();
  std::optional<double> tone;
  std::optional<long> mute_at;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    double value = 0.0;
    if (i + 1 >= args.size() || !voice_harness_number(args[i + 1], value)) return usage();
    if (args[i] == "--tone" && value <= 0.0)
      tone = value;
    else if (args[i] == "--mute-at" && value >= 1.0 && value == std::floor(value) && value < 1e9)
      mute_at = long(value);
    else
      return usage();
  }
  if (!tone) return usage();

  // The player writes into the projects it opens: they live in a scratch folder.
  std::string scratch = (std::filesystem::temp_directory_path() / "voice_harness.XXXXXX").string();
  if (!mkdtemp(scratch.data())) {
    err << "voice_harness: no scratch folder\n";
    return 1;
  }
  int rc = 0;
  {
    VoiceSession session(scratch, 1);
    if (session.connect()) {
      run_voice_session(session, seconds, float(*tone), mute_at, out);
    } else {
      err << "voice_harness: the client did not join\n";
      rc = 1;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return rc;
}

}  // namespace vexmora_editor::test_support
