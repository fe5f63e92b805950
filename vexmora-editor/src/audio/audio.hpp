#pragma once
// The shell's audio record: the engine, started at the first need and never
// retried after a failure, the clip registry, and the bookkeeping of the
// voices that scene nodes and scripts started.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "audio/audio_clips.hpp"
#include "vexmora_audio/engine.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_scene/mixer.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::audio {

using vexmora_audio::AudioEngine;
using vexmora_audio::VoiceHandle;
using vexmora_audio::source::AudioSource;
using vexmora_audio::source::PlayParams;

inline constexpr std::string_view kAudioTarget = "vexmora_editor::audio";

namespace script_voice {
struct Pending {
  std::string clip;
  PlayParams params;
  std::optional<vexmora_core::math::DVec3> emitter;
  std::optional<Entity> follow;
  std::optional<float> start_at;
  bool paused = false;
  /// The node (entity index) whose script started the sound.
  std::optional<std::uint32_t> owner;
};
struct Started {
  VoiceHandle handle = 0;
  /// The node whose position the sound follows, until it is gone.
  std::optional<Entity> follow;
  vexmora_audio::source::EndBehavior end = vexmora_audio::source::EndBehavior::Stop;
  /// What the voice plays with, so a change of one setting sends them all.
  PlayParams params;
  /// The node (entity index) whose script started the sound: the sound
  /// stops when that node's layer is unloaded.
  std::optional<std::uint32_t> owner;
};
}  // namespace script_voice
using ScriptVoice = std::variant<script_voice::Pending, script_voice::Started>;

struct EntityLess {
  bool operator()(const Entity& a, const Entity& b) const {
    return a.index != b.index ? a.index < b.index : a.generation < b.generation;
  }
};
template <class V>
using EntityMap = std::map<Entity, V, EntityLess>;

/// How the engine is started; tests put an offline engine or a failure here.
using EngineStarter = std::function<vexmora_core::Result<AudioEngine>()>;

struct ShellAudio {
  std::optional<AudioEngine> engine;
  bool audio_failed = false;
  EngineStarter start_engine = [] { return vexmora_audio::audio_engine_start(); };
  AudioClips clips;
  EntityMap<VoiceHandle> node_voices;
  EntityMap<PendingNodePlay> pending_node_plays;
  EntityMap<AudioSource> applied_sources;
  std::map<std::uint32_t, ScriptVoice> script_voices;
  /// The mixer scripts edit during Play; none means the project's.
  std::optional<vexmora_scene::MixerDesc> runtime_mixer;
  /// Set when a script changed the runtime mixer this frame.
  bool runtime_mixer_changed = false;

  /// The per-frame step: takes decoded clips, starts the plays that waited
  /// for them and evicts idle clips.
  void update(const vexmora_core::ecs::World& world, const std::filesystem::path& folder);
};

/// The running engine, starting it on the first call; after a failed start
/// (logged once as "audio disabled: " and the reason) none, for good.
AudioEngine* ensure_audio_engine(ShellAudio& audio);

/// Stops the node's voice, if any, and starts its source's clip anew: at
/// once when decoded, else when the registry has decoded it.
void sync_audio_node(ShellAudio& audio, const vexmora_core::ecs::World& world, const std::filesystem::path& folder,
                     Entity entity);
/// Starts the node's voice with the ready clip at the node's position.
void start_audio_source(ShellAudio& audio, const vexmora_core::ecs::World& world, Entity entity,
                        std::shared_ptr<const DecodedClip> clip, std::optional<float> start_at, bool paused);

/// The listener, the source voices and the ended voices brought in line with
/// the world once per frame during Play. Nodes whose sound ended with
/// Destroy are despawned.
void update_play_audio(ShellAudio& audio, vexmora_core::ecs::World& world, const std::filesystem::path& folder);

}  // namespace vexmora_editor::audio
