/*
 * Turns the sound requests scripts queue into engine commands and keeps the records that tie
 * voices to nodes and script handles. Those records live in e.audio: script_voices holds each
 * script sound as Started (it has a voice handle) or Pending (its clip is still loading), while
 * node_voices, pending_node_plays and applied_sources do the same for AudioSource nodes.
 * start_play_audio installs the runtime mixer that track commands need, and reset_play_audio
 * removes it again. apply_audio_commands changes the records, and publish_audio_status reads them
 * back into the status table scripts query.
 */
#include "play/play_audio.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/editor.hpp"
#include "audio/audio.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_script/audio_api.hpp"

namespace vexmora_editor::play {

using audio::AudioSource;
using vexmora_core::ecs::Entity;

namespace {

using NodeSet = std::set<Entity, audio::EntityLess>;

// The play-on-start sources, in the column's order, of the nodes in `only`
// (of every node without it) start.
void start_on_start_sources(app::Editor& e, const NodeSet* only) {
  const std::filesystem::path folder = e.project.dir;
  // The entities are gathered first and started afterwards, so sync_audio_node runs only once the
  // walk over the AudioSource column is over.
  std::vector<Entity> starts;
  if (const auto* column = e.world.entities.column<AudioSource>())
    for (const auto& entry : column->dense())
      if (entry.value.play_on_start && !entry.value.clip.empty() && (!only || only->contains(entry.entity)))
        starts.push_back(entry.entity);
  for (const Entity entity : starts) audio::sync_audio_node(e.audio, e.world.entities, folder, entity);
}

}  // namespace

// The runtime mixer is stored even when no engine can be had, because track_command edits that
// copy and ignores requests without it. The mixer is sent before the first source starts, so the
// opening sounds already go through the project's levels.
void start_play_audio(app::Editor& e) {
  const vexmora_scene::MixerDesc mixer = e.project.config().mixer;
  e.audio.runtime_mixer = mixer;
  e.audio.runtime_mixer_changed = false;
  if (audio::AudioEngine* engine = audio::ensure_audio_engine(e.audio)) engine->set_mixer(mixer);
  start_on_start_sources(e, nullptr);
}

void start_added_audio(app::Editor& e, const std::vector<Entity>& added) {
  const NodeSet nodes(added.begin(), added.end());
  start_on_start_sources(e, &nodes);
}

// Order matters here: the engine is reset first, then the records are forgotten, and the mixer is
// sent last so that it follows the Reset. The finished list is read and dropped, so that voices
// that ended before the reset are not reported afterwards. With runtime_mixer empty, track
// commands do nothing until start_play_audio runs again.
void reset_play_audio(app::Editor& e) {
  const vexmora_scene::MixerDesc mixer = e.project.config().mixer;
  if (audio::AudioEngine* engine = audio::ensure_audio_engine(e.audio)) {
    engine->send(vexmora_audio::command::Reset{});
    (void)engine->take_finished();
  }
  e.audio.node_voices.clear();
  e.audio.pending_node_plays.clear();
  e.audio.applied_sources.clear();
  e.audio.script_voices.clear();
  e.audio.runtime_mixer.reset();
  e.audio.runtime_mixer_changed = false;
  if (audio::AudioEngine* engine = audio::ensure_audio_engine(e.audio)) engine->set_mixer(mixer);
}

// Works in two stages: the records of the nodes are removed while their voice handles are
// collected in stops, then one Stop is sent for each handle. An empty list returns at once.
void stop_nodes_audio(app::Editor& e, const std::vector<Entity>& nodes) {
  if (nodes.empty()) return;
  const NodeSet gone(nodes.begin(), nodes.end());
  std::vector<audio::VoiceHandle> stops;
  for (const Entity x : nodes) {
    // extract removes the entry and hands over its handle in one step, so the voice can still be
    // stopped after its record is gone.
    if (auto voice = e.audio.node_voices.extract(x)) stops.push_back(voice.mapped());
    e.audio.pending_node_plays.erase(x);
    e.audio.applied_sources.erase(x);
  }
  // A script sound stores its owner as a bare node index but its followed node as a full Entity,
  // so the two tests need separate sets: owners compares the index alone, gone the whole entity.
  std::unordered_set<std::uint32_t> owners;
  for (const Entity x : nodes) owners.insert(x.index);
  // A sound that follows one of the nodes goes with it, and so does one
  // that a script of the nodes started: nothing else could stop it.
  std::erase_if(e.audio.script_voices, [&](const auto& entry) {
    // A record is either Started or Pending, so when the first pointer is null the second is not.
    // The code below relies on that each time it falls back to pending.
    const auto* started = std::get_if<audio::script_voice::Started>(&entry.second);
    const auto* pending = std::get_if<audio::script_voice::Pending>(&entry.second);
    const auto& follow = started ? started->follow : pending->follow;
    const auto& owner = started ? started->owner : pending->owner;
    const bool followed = follow && gone.contains(*follow);
    const bool owned = owner && owners.contains(*owner);
    if (!followed && !owned) return false;
    // Only a started sound has a voice to stop. For a pending one, dropping the record is enough,
    // since nothing has been handed to the engine yet.
    if (started) stops.push_back(started->handle);
    return true;
  });
  if (stops.empty()) return;
  if (audio::AudioEngine* engine = audio::ensure_audio_engine(e.audio))
    for (const audio::VoiceHandle handle : stops) engine->send(vexmora_audio::command::Stop{handle});
}

namespace {

namespace cmd = vexmora_audio::command;
using audio::PlayParams;
using vexmora_core::math::DVec3;
using Request = vexmora_script::AudioRequest;
using RKind = Request::Kind;

// The live entity at a script's node id, when it is there.
std::optional<Entity> script_node(const vexmora_core::ecs::World& world, std::uint32_t index) {
  // Scripts know nodes by index only, so the slot's current generation completes the Entity. If
  // the slot has been reused, the result is its present occupant. The bounds test must come first
  // because the next one reads generations[index].
  const auto generations = world.generations();
  if (index >= generations.size() || !world.is_alive(index, generations[index])) return std::nullopt;
  return Entity{index, generations[index]};
}

// A node that carries an audio source.
std::optional<Entity> source_node(const vexmora_core::ecs::World& world, std::uint32_t index) {
  auto entity = script_node(world, index);
  if (!entity || !world.get<AudioSource>(index)) return std::nullopt;
  return entity;
}

// Resolves the placement, looks the clip up and leaves a record under the request's id. A ready
// clip plays at once and a loading one waits as Pending with all its settings. For other lookup
// states no record is made, so later commands for that id find nothing and are ignored.
void play_sound(app::Editor& e, Request& r) {
  audio::AudioEngine* engine = audio::ensure_audio_engine(e.audio);
  if (!engine) return;
  const auto& world = e.world.entities;
  PlayParams params = r.params;
  std::optional<DVec3> emitter;
  std::optional<Entity> follow;
  switch (r.placement.kind) {
    case vexmora_script::SoundPlacement::Kind::None:
      // A sound without a place is forced to Flat whatever mode its parameters carry; the other
      // placements keep the mode the script gave.
      params.mode = vexmora_audio::source::SpatialMode::Flat;
      break;
    case vexmora_script::SoundPlacement::Kind::Point:
      emitter = DVec3(r.placement.x, r.placement.y, r.placement.z);
      break;
    case vexmora_script::SoundPlacement::Kind::Follow:
      // When the node is gone or has no Transform, both emitter and follow stay empty, yet the
      // sound is still played or queued.
      if (auto node = script_node(world, r.placement.node);
          node && world.get<vexmora_core::ecs::Transform>(node->index)) {
        follow = node;
        emitter = vexmora_core::ecs::world_transform(world, node->index).position;
      }
      break;
  }
  audio::ClipLookup lookup = e.audio.clips.get(e.project.dir, r.text);
  if (lookup.state == audio::ClipLookup::State::Ready) {
    const audio::VoiceHandle handle = engine->play(std::move(lookup.clip), emitter, params);
    e.audio.script_voices[r.id] = audio::script_voice::Started{handle, follow, params.end, params, r.owner};
  } else if (lookup.state == audio::ClipLookup::State::Loading) {
    e.audio.script_voices[r.id] =
        audio::script_voice::Pending{r.text, params, emitter, follow, std::nullopt, false, r.owner};
  }
}

// Values are brought into range before they are stored: a pitch of 20 becomes 8, a volume of -1
// becomes 0. lowpass has a lower bound only, and an unknown name changes nothing.
void set_param(PlayParams& p, const std::string& name, double v) {
  const auto f = static_cast<float>(v);
  if (name == "pan") p.pan = std::clamp(f, -1.0f, 1.0f);
  else if (name == "pitch") p.pitch = std::clamp(f, 0.05f, 8.0f);
  else if (name == "volume") p.volume = std::clamp(f, 0.0f, 4.0f);
  else if (name == "lowpass") p.lowpass = std::max(f, 0.0f);
}

// A command on one sound: the record's settings change, and a started
// voice hears of it at once.
void sound_command(app::Editor& e, const Request& r) {
  auto it = e.audio.script_voices.find(r.id);
  if (it == e.audio.script_voices.end()) return;
  // The engine is used only if it already exists; unlike play_sound, a command on a sound does not
  // ask for one to be opened. Changes to params are kept in the record either way.
  audio::AudioEngine* engine = e.audio.engine ? &*e.audio.engine : nullptr;
  auto* started = std::get_if<audio::script_voice::Started>(&it->second);
  auto* pending = std::get_if<audio::script_voice::Pending>(&it->second);
  // This is a reference into the record, so an edit made below lasts. A pending sound thus gathers
  // every change made while its clip loads, and a started one is also sent the whole set through
  // send_params.
  PlayParams& params = started ? started->params : pending->params;
  auto send_params = [&] {
    if (started && engine) engine->update_voice(started->handle, params);
  };
  switch (r.kind) {
    case RKind::Stop:
      // A started record stays in script_voices after Stop is sent. A pending one has no voice, so
      // erasing it is the whole stop; the iterator and params must not be used after that.
      if (started) {
        if (engine) engine->send(cmd::Stop{started->handle});
      } else {
        e.audio.script_voices.erase(it);
      }
      break;
    case RKind::SetPaused:
      if (started) {
        if (engine) engine->send(cmd::SetPaused{r.flag, started->handle});
      } else {
        pending->paused = r.flag;
      }
      break;
    case RKind::SetParam:
      set_param(params, r.text, r.value);
      send_params();
      break;
    case RKind::SetTrack:
      params.track = r.text;
      send_params();
      break;
    case RKind::SetSend:
      params.set_send(r.text, r.level);
      send_params();
      break;
    case RKind::SetPosition: {
      // A fixed point replaces following: the followed node is let go in both states, so that its
      // movement no longer decides where the sound is.
      const DVec3 point(r.placement.x, r.placement.y, r.placement.z);
      if (started) {
        started->follow.reset();
        if (engine) engine->send(cmd::SetPosition{started->handle, point});
      } else {
        pending->follow.reset();
        pending->emitter = point;
      }
      break;
    }
    case RKind::Seek:
      if (started) {
        if (engine) engine->send(cmd::Seek{static_cast<float>(r.value), started->handle});
      } else {
        pending->start_at = static_cast<float>(r.value);
      }
      break;
    default:
      break;
  }
}

// Acts on a node's own AudioSource; the request is dropped when the node is gone or carries none.
// Play goes through sync_audio_node, the same path that play-on-start sources take.
void source_command(app::Editor& e, const Request& r) {
  auto& world = e.world.entities;
  const auto node = source_node(world, r.id);
  if (!node) return;
  audio::AudioEngine* engine = e.audio.engine ? &*e.audio.engine : nullptr;
  auto pending = e.audio.pending_node_plays.find(*node);
  auto voice = e.audio.node_voices.find(*node);
  switch (r.kind) {
    case RKind::SourcePlay:
      audio::sync_audio_node(e.audio, world, e.project.dir, *node);
      break;
    case RKind::SourceStop:
      // Both records are cleared, because a node can have a waiting play and a sounding voice at
      // once. applied_sources is forgotten along with the voice whose settings it describes.
      if (pending != e.audio.pending_node_plays.end()) e.audio.pending_node_plays.erase(pending);
      if (voice != e.audio.node_voices.end()) {
        if (engine) engine->send(cmd::Stop{voice->second});
        e.audio.applied_sources.erase(*node);
        e.audio.node_voices.erase(voice);
      }
      break;
    case RKind::SourcePause:
      // A waiting play takes precedence: pause and seek are stored in it when there is one, and
      // reach a sounding voice only otherwise.
      if (pending != e.audio.pending_node_plays.end()) pending->second.paused = r.flag;
      else if (voice != e.audio.node_voices.end() && engine) engine->send(cmd::SetPaused{r.flag, voice->second});
      break;
    case RKind::SourceSeek:
      if (pending != e.audio.pending_node_plays.end()) pending->second.start_at = static_cast<float>(r.value);
      else if (voice != e.audio.node_voices.end() && engine)
        engine->send(cmd::Seek{static_cast<float>(r.value), voice->second});
      break;
    default:
      break;
  }
}

// Edits the runtime copy of the mixer, so the project's own settings stay as they were, and raises
// runtime_mixer_changed instead of sending anything itself. "Master" is looked up apart from the
// named tracks, and an unknown name is ignored.
void track_command(app::Editor& e, const Request& r) {
  if (!e.audio.runtime_mixer) return;
  vexmora_scene::MixerDesc& mixer = *e.audio.runtime_mixer;
  vexmora_scene::TrackDesc* track = r.text == "Master" ? &mixer.master : mixer.track(r.text);
  if (!track) return;
  const auto v = static_cast<float>(r.value);
  // Limits are applied before storing, so 30 dB becomes 24 and a pan of -3 becomes -1. The last
  // branch stands for TrackSoloed, the one kind left among the four that are dispatched here.
  if (r.kind == RKind::TrackVolume) track->gain_db = std::clamp(v, -80.0f, 24.0f);
  else if (r.kind == RKind::TrackPan) track->pan = std::clamp(v, -1.0f, 1.0f);
  else if (r.kind == RKind::TrackMuted) track->muted = r.flag;
  else track->soloed = r.flag;
  e.audio.runtime_mixer_changed = true;
}

void stop_all(app::Editor& e) {
  if (audio::AudioEngine* engine = audio::ensure_audio_engine(e.audio)) engine->send(cmd::StopAll{});
  // Pending sounds are dropped so that they cannot start once their clips arrive. Started records
  // stay, as they do after a single Stop.
  std::erase_if(e.audio.script_voices,
                [](const auto& entry) { return !std::holds_alternative<audio::script_voice::Started>(entry.second); });
  e.audio.pending_node_plays.clear();
}

// known becomes false when the engine has no state for the handle; callers then leave the entry
// out of the table rather than publish an empty status.
vexmora_script::SoundStatus voice_status(const audio::AudioEngine& engine, audio::VoiceHandle handle, bool& known) {
  const auto state = engine.voice_state(handle);
  known = state.has_value();
  if (!state) return {};
  return {state->position, state->playing, state->paused, false};
}

}  // namespace

void apply_audio_commands(app::Editor& e) {
  // The queue is taken whole, then walked twice: clip changes first, the rest in the order asked.
  // With SourcePlay followed by SourceSetClip in one frame, the play therefore starts the new
  // clip.
  std::vector<Request> requests = vexmora_script::take_audio_requests(e.script);
  if (requests.empty()) return;
  // Clips first, so a source played earlier in the frame starts the new one.
  for (const Request& r : requests)
    if (r.kind == RKind::SourceSetClip && source_node(e.world.entities, r.id))
      e.world.entities.get_mut<AudioSource>(r.id)->clip = r.text;
  for (Request& r : requests) {
    switch (r.kind) {
      case RKind::Play: play_sound(e, r); break;
      case RKind::StopAll: stop_all(e); break;
      case RKind::SourceSetClip: break;
      case RKind::SourcePlay:
      case RKind::SourceStop:
      case RKind::SourcePause:
      case RKind::SourceSeek: source_command(e, r); break;
      case RKind::TrackVolume:
      case RKind::TrackPan:
      case RKind::TrackMuted:
      case RKind::TrackSoloed: track_command(e, r); break;
      default: sound_command(e, r); break;
    }
  }
}

// Builds a fresh table that replaces the previous one. Waiting sounds count as playing, at the
// position they will start from, and carry true in the last field where a live voice carries
// false. Voices are written after waiting plays, so a node that has both shows its voice's state.
void publish_audio_status(app::Editor& e) {
  vexmora_script::AudioStatus status;
  for (const auto& [id, voice] : e.audio.script_voices)
    if (const auto* p = std::get_if<audio::script_voice::Pending>(&voice))
      status.sounds[id] = {p->start_at.value_or(0.0f), true, p->paused, true};
  for (const auto& [entity, p] : e.audio.pending_node_plays)
    status.sources[entity.index] = {p.start_at.value_or(0.0f), true, p.paused, true};
  const audio::AudioEngine* engine = audio::ensure_audio_engine(e.audio);
  // Without a device every sound is silent: the game is told so once, at
  // the first frame, rather than at none of its plays.
  if (engine) {
    bool known = false;
    for (const auto& [id, voice] : e.audio.script_voices)
      if (const auto* s = std::get_if<audio::script_voice::Started>(&voice)) {
        const auto st = voice_status(*engine, s->handle, known);
        if (known) status.sounds[id] = st;
      }
    for (const auto& [entity, handle] : e.audio.node_voices) {
      const auto st = voice_status(*engine, handle, known);
      if (known) status.sources[entity.index] = st;
    }
  }
  vexmora_script::set_audio_status(e.script, std::move(status));
}

void update_play_audio(app::Editor& e) {
  // The audio step runs first, so clip problems it adds to the list reach the console in the same
  // call.
  audio::update_play_audio(e.audio, e.world.entities, e.project.dir);
  report_clip_problems(e);
}

void report_clip_problems(app::Editor& e) {
  for (std::string& text : std::exchange(e.audio.clips.problems, {}))
    app::console_log(e.app.console, app::Level::Warning, std::move(text));
}

}  // namespace vexmora_editor::play
