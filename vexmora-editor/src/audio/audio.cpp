/*
 * Keeps the engine's voices in step with scene nodes and scripts. A play whose clip is still
 * decoding waits as a pending record, and ShellAudio::update turns it into a voice once the
 * registry has the samples. update_play_audio drives the frame in a fixed order: mixer, listener,
 * waiting plays, source voices, voices of lost sources, script voices, finished voices.
 * node_voices and applied_sources are filled and emptied together, the second holding the settings
 * the voice was last given. The world is only read until the last step, which despawns nodes.
 */
#include "audio/audio.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/stdio.hpp"

namespace vexmora_editor::audio {

namespace fs = std::filesystem;
namespace ecs = vexmora_core::ecs;
namespace cmd = vexmora_audio::command;
using State = ClipLookup::State;
using vexmora_audio::source::EndBehavior;
using vexmora_core::math::DVec3;

// The pointer aims into audio.engine, so it lasts no longer than the engine held there. Null is an
// ordinary answer that callers must test for.
AudioEngine* ensure_audio_engine(ShellAudio& audio) {
  if (audio.engine) return &*audio.engine;
  if (audio.audio_failed) return nullptr;
  auto started = audio.start_engine();
  if (!started) {
    const std::string line = "audio disabled: " + started.error().message;
    vexmora_core::log::warning(kAudioTarget, line);
    // The start is tried once, as the game opens: without this line a
    // machine with no sound device would play every sound silently, and
    // nobody would be told why.
    vexmora_core::stdio::write_stderr("  " + line + "\n");
    audio.audio_failed = true;
    return nullptr;
  }
  audio.engine.emplace(std::move(*started));
  return &*audio.engine;
}

namespace {

DVec3 node_position(const ecs::World& world, std::uint32_t index) {
  return ecs::world_transform(world, index).position;
}

// Starts the voice and the options that wait for it; both reach the audio
// thread after the play, in the same callback.
VoiceHandle play_with_options(AudioEngine& engine, std::shared_ptr<const DecodedClip> clip,
                              std::optional<DVec3> emitter, const PlayParams& params, std::optional<float> start_at,
                              bool paused) {
  const VoiceHandle handle = engine.play(std::move(clip), emitter, params);
  // The optional is tested, not the number, so a start_at of 0.0 still sends a Seek.
  if (start_at) engine.send(cmd::Seek{*start_at, handle});
  if (paused) engine.send(cmd::SetPaused{true, handle});
  return handle;
}

void start_pending_script_plays(ShellAudio& audio, const ecs::World& world) {
  // Ids are gathered first because the second loop erases entries of the map this one walks.
  std::vector<std::uint32_t> ids;
  for (const auto& [id, voice] : audio.script_voices)
    if (std::holds_alternative<script_voice::Pending>(voice)) ids.push_back(id);
  for (std::uint32_t id : ids) {
    auto it = audio.script_voices.find(id);
    auto& pending = std::get<script_voice::Pending>(it->second);
    ClipLookup lookup = audio.clips.state(pending.clip);
    if (lookup.state == State::Loading) continue;
    if (lookup.state == State::Failed) {
      audio.script_voices.erase(it);
      continue;
    }
    std::optional<DVec3> emitter = pending.emitter;
    // Decoding can take several frames, so a followed node's position is read now and replaces the
    // emitter stored with the request.
    if (pending.follow) emitter = node_position(world, pending.follow->index);
    AudioEngine* engine = ensure_audio_engine(audio);
    if (!engine) continue;
    const VoiceHandle handle =
        play_with_options(*engine, std::move(lookup.clip), emitter, pending.params, pending.start_at, pending.paused);
    // `pending` refers into it->second. The new Started copies its fields before the assignment
    // destroys the Pending they come from.
    it->second = script_voice::Started{handle, pending.follow, pending.params.end, pending.params, pending.owner};
  }
}

void start_pending_node_plays(ShellAudio& audio, const ecs::World& world, const fs::path& folder) {
  std::vector<Entity> nodes;
  for (const auto& [entity, pending] : audio.pending_node_plays) nodes.push_back(entity);
  for (const Entity entity : nodes) {
    // A copy, since the entry is erased below while its start_at and paused are still needed.
    PendingNodePlay pending = audio.pending_node_plays.at(entity);
    const AudioSource* source = world.get<AudioSource>(entity.index);
    if (!source) {
      audio.pending_node_plays.erase(entity);
      continue;
    }
    // The component was given another clip while the old one was awaited. If the play waits for
    // "a" and the source now names "b", the wait for "a" ends and "b" is requested with the same
    // start_at and paused. It starts at once when ready, is queued again under "b" when loading,
    // and is given up when failed.
    if (source->clip != pending.clip) {
      audio.pending_node_plays.erase(entity);
      if (source->clip.empty()) continue;
      const std::string clip = source->clip;
      ClipLookup lookup = audio.clips.get(folder, clip);
      if (lookup.state == State::Ready)
        start_audio_source(audio, world, entity, std::move(lookup.clip), pending.start_at, pending.paused);
      else if (lookup.state == State::Loading)
        audio.pending_node_plays[entity] = PendingNodePlay{clip, pending.start_at, pending.paused};
      continue;
    }
    // state() only looks and requests nothing; a reference the registry doesn't hold answers just
    // like a failed one, which ends the wait.
    ClipLookup lookup = audio.clips.state(pending.clip);
    if (lookup.state == State::Loading) continue;
    audio.pending_node_plays.erase(entity);
    if (lookup.state == State::Ready)
      start_audio_source(audio, world, entity, std::move(lookup.clip), pending.start_at, pending.paused);
  }
}

bool any_script_pending(const ShellAudio& audio) {
  for (const auto& [id, voice] : audio.script_voices)
    if (std::holds_alternative<script_voice::Pending>(voice)) return true;
  return false;
}

// The six numbers compare exactly, so a NaN always counts as a change.
bool params_differ(const PlayParams& a, const PlayParams& b) {
  const float an[] = {a.volume, a.pitch, a.pan, a.min_distance, a.max_distance, a.lowpass};
  const float bn[] = {b.volume, b.pitch, b.pan, b.min_distance, b.max_distance, b.lowpass};
  for (int i = 0; i < 6; ++i)
    if (!(an[i] == bn[i])) return true;
  return a.mode != b.mode || a.falloff != b.falloff || a.end != b.end || a.track != b.track || a.sends != b.sends;
}

}  // namespace

// The order matters: polling first lets a clip decoded since the last call start in this one, and
// evicting last keeps it from being dropped as idle before its waiting play has taken it. Eviction
// runs even when nothing waits, because clips also fall idle as their other holders let go.
void ShellAudio::update(const ecs::World& world, const fs::path& folder) {
  if (clips.any_loading() || any_script_pending(*this) || !pending_node_plays.empty()) {
    clips.poll();
    start_pending_script_plays(*this, world);
    start_pending_node_plays(*this, world, folder);
  }
  clips.evict();
}

void sync_audio_node(ShellAudio& audio, const ecs::World& world, const fs::path& folder, Entity entity) {
  const AudioSource* source = world.get<AudioSource>(entity.index);
  if (!source || source->clip.empty() || !ensure_audio_engine(audio)) return;
  // The record goes together with the voice, so if the old handle is later reported finished it
  // matches no node, and a Destroy setting can't despawn a node that was merely restarted.
  if (auto voice = audio.node_voices.extract(entity)) audio.engine->send(cmd::Stop{voice.mapped()});
  audio.applied_sources.erase(entity);
  const std::string clip = source->clip;
  ClipLookup lookup = audio.clips.get(folder, clip);
  switch (lookup.state) {
    case State::Ready:
      audio.pending_node_plays.erase(entity);
      start_audio_source(audio, world, entity, std::move(lookup.clip), std::nullopt, false);
      break;
    case State::Loading:
      // Replaces any earlier wait of this node, along with its start offset and pause: a restart
      // plays from the beginning.
      audio.pending_node_plays[entity] = PendingNodePlay{clip, std::nullopt, false};
      break;
    case State::Failed:
      audio.pending_node_plays.erase(entity);
      break;
  }
}

// An earlier voice of the node is overwritten in node_voices, not stopped, so it must be stopped
// beforehand, as sync_audio_node does. The source is read again here, so a play that waited starts
// with the settings of this moment.
void start_audio_source(ShellAudio& audio, const ecs::World& world, Entity entity,
                        std::shared_ptr<const DecodedClip> clip, std::optional<float> start_at, bool paused) {
  const AudioSource* live = world.get<AudioSource>(entity.index);
  if (!live) return;
  AudioSource source = *live;
  const DVec3 emitter = node_position(world, entity.index);
  AudioEngine* engine = ensure_audio_engine(audio);
  if (!engine) return;
  audio.node_voices[entity] = play_with_options(*engine, std::move(clip), emitter, source.params, start_at, paused);
  audio.applied_sources[entity] = std::move(source);
}

void update_play_audio(ShellAudio& audio, ecs::World& world, const fs::path& folder) {
  if (audio.runtime_mixer_changed && audio.runtime_mixer)
    if (AudioEngine* engine = ensure_audio_engine(audio)) engine->set_mixer(*audio.runtime_mixer);
  audio.runtime_mixer_changed = false;

  cmd::SetListener listener;
  if (auto camera = ecs::active_camera(world)) {
    const auto t = ecs::world_transform(world, camera->index);
    listener.position = t.position;
    // Forward is the camera's negative Z axis and right its positive X: an unrotated camera gives
    // (0, 0, -1) and (1, 0, 0).
    listener.forward = DVec3(t.rotation * vexmora_core::math::Vec3(0.0f, 0.0f, -1.0f));
    listener.right = DVec3(t.rotation * vexmora_core::math::Vec3(1.0f, 0.0f, 0.0f));
  }
  if (!audio.engine) return;
  AudioEngine& engine = *audio.engine;
  // Runs before the loops below, so voices started here are already among those they bring up to
  // date.
  audio.update(world, folder);
  engine.send(listener);

  // Source voices follow their component and their node.
  if (const auto* column = world.column<AudioSource>()) {
    std::vector<std::pair<Entity, AudioSource>> snapshot;
    snapshot.reserve(column->size());
    for (const auto& entry : column->dense()) snapshot.emplace_back(entry.entity, entry.value);
    for (const auto& [entity, source] : snapshot) {
      auto voice = audio.node_voices.find(entity);
      if (voice == audio.node_voices.end()) continue;
      auto applied = audio.applied_sources.find(entity);
      if (applied != audio.applied_sources.end()) {
        if (applied->second.clip != source.clip) {
          // A different clip needs a new voice. The call can remove both records, which would
          // leave `voice` and `applied` dangling, so neither may be used after it.
          sync_audio_node(audio, world, folder, entity);
          continue;
        }
        if (params_differ(applied->second.params, source.params)) {
          engine.update_voice(voice->second, source.params);
          // Remembering what was sent keeps a change from repeating: volume going from 1.0 to 0.5
          // is sent once, and the next frame compares 0.5 with 0.5.
          applied->second = source;
        }
      }
      engine.send(cmd::SetPosition{voice->second, node_position(world, entity.index)});
    }
  }

  // Voices whose node lost its source.
  for (auto it = audio.node_voices.begin(); it != audio.node_voices.end();) {
    if (world.get<AudioSource>(it->first.index)) {
      ++it;
      continue;
    }
    engine.send(cmd::Stop{it->second});
    audio.applied_sources.erase(it->first);
    it = audio.node_voices.erase(it);
  }

  // Script sounds that follow nodes.
  for (auto it = audio.script_voices.begin(); it != audio.script_voices.end();) {
    bool drop = false;
    if (auto* pending = std::get_if<script_voice::Pending>(&it->second)) {
      // A play still waiting has no voice to stop, so its record can simply go.
      drop = pending->follow && !world.get<vexmora_core::ecs::Transform>(pending->follow->index);
    } else {
      auto& started = std::get<script_voice::Started>(it->second);
      if (started.follow) {
        if (world.get<vexmora_core::ecs::Transform>(started.follow->index)) {
          engine.send(cmd::SetPosition{started.handle, node_position(world, started.follow->index)});
        } else {
          engine.send(cmd::Stop{started.handle});
          // The record stays until its handle is reported finished. With follow cleared, no
          // further positions are sent and Destroy has no node left to despawn.
          started.follow.reset();
        }
      }
    }
    it = drop ? audio.script_voices.erase(it) : std::next(it);
  }

  // Ended voices; Destroy despawns their node.
  std::vector<Entity> despawn;
  for (const VoiceHandle handle : engine.take_finished()) {
    // The maps are keyed by node and by script id, so a handle has to be searched for in both.
    // Each search breaks right after erasing, as the iterator is then invalid.
    for (auto it = audio.node_voices.begin(); it != audio.node_voices.end(); ++it) {
      if (it->second != handle) continue;
      auto applied = audio.applied_sources.extract(it->first);
      // Uses the settings last applied, so an end behavior changed while the sound played counts.
      if (applied && applied.mapped().params.end == EndBehavior::Destroy) despawn.push_back(it->first);
      audio.node_voices.erase(it);
      break;
    }
    for (auto it = audio.script_voices.begin(); it != audio.script_voices.end(); ++it) {
      const auto* started = std::get_if<script_voice::Started>(&it->second);
      if (!started || started->handle != handle) continue;
      // A script sound that follows no node has nothing to despawn, even with Destroy.
      if (started->end == EndBehavior::Destroy && started->follow) despawn.push_back(*started->follow);
      audio.script_voices.erase(it);
      break;
    }
  }
  for (const Entity entity : despawn) world.despawn(entity);
}

}  // namespace vexmora_editor::audio
