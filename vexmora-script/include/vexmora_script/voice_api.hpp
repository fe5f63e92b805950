#pragma once
// Proximity voice chat from scripts: the `voice` table never touches the
// microphone, the audio engine or the session. Every change is one
// `VoiceCommand` appended to the host's queue, which the shell's voice update
// takes whole once a fixed tick; every query reads the `VoiceStatus` that
// update last published (local mutes apart, which show at once).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_scene/audio_source.hpp"

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// Optional changes to one talker stream's playback; absent leaves a value
/// as it is. Mode and falloff words are kept as the script wrote them, after
/// they were checked. The player applies them through `PlayParams::apply`.
using VoiceParams = vexmora_audio::source::VoiceOptions;

struct VoiceSetDevice {
  std::optional<std::string> name;  // none: the system's default input
  bool operator==(const VoiceSetDevice&) const = default;
};
struct VoiceSetTransmit {
  bool on = false;
  bool operator==(const VoiceSetTransmit&) const = default;
};
struct VoiceAttach {
  VoiceParams params;
  std::uint64_t peer = 0;
  std::uint32_t node = 0;
  bool operator==(const VoiceAttach&) const = default;
};
struct VoiceDetach {
  std::uint64_t peer = 0;
  bool operator==(const VoiceDetach&) const = default;
};
struct VoiceSetParams {
  VoiceParams params;
  std::uint64_t peer = 0;
  bool operator==(const VoiceSetParams&) const = default;
};
struct VoiceMute {
  std::uint64_t peer = 0;
  bool on = false;
  bool operator==(const VoiceMute&) const = default;
};
/// Who may receive the speaker's voice: none means every peer.
struct VoiceSetForward {
  std::optional<std::vector<std::uint64_t>> peers;
  std::uint64_t speaker = 0;
  bool operator==(const VoiceSetForward&) const = default;
};
struct VoiceSidetone {
  bool on = false;
  bool operator==(const VoiceSidetone&) const = default;
};
struct VoiceSetAutoGain {
  bool on = false;
  bool operator==(const VoiceSetAutoGain&) const = default;
};
struct VoiceSetInputGain {
  float db = 0.0f;  // already limited to -40..40
  bool operator==(const VoiceSetInputGain&) const = default;
};

using VoiceCommand = std::variant<VoiceSetDevice, VoiceSetTransmit, VoiceAttach, VoiceDetach, VoiceSetParams,
                                  VoiceMute, VoiceSetForward, VoiceSidetone, VoiceSetAutoGain, VoiceSetInputGain>;

/// What the voice update last published.
struct VoiceStatus {
  std::vector<std::string> devices;
  std::vector<std::uint64_t> speaking;
  std::vector<std::uint64_t> muted;
  std::vector<std::uint64_t> live;
  std::optional<std::string> device;
  float level = 0.0f;  // 0..1
  bool transmitting = false;
  bool operator==(const VoiceStatus&) const = default;
};

/// The `voice` table, whole or not at all: a failure writes "[lua] failed to
/// install the voice API: " and its text, and leaves `voice` unset.
void install_voice_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
