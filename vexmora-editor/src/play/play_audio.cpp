#include "play/play_audio.hpp"

#include <vector>

#include "app/editor.hpp"
#include "audio/audio.hpp"
#include "vexmora_scene/project_config.hpp"

namespace vexmora_editor::play {

using audio::AudioSource;
using vexmora_core::ecs::Entity;

void start_play_audio(app::Editor& e) {
  const vexmora_scene::MixerDesc mixer = e.project.config().mixer;
  const std::filesystem::path folder = e.project.dir;
  e.audio.runtime_mixer = mixer;
  e.audio.runtime_mixer_changed = false;
  if (audio::AudioEngine* engine = audio::ensure_audio_engine(e.audio)) engine->set_mixer(mixer);
  std::vector<Entity> starts;
  if (const auto* column = e.world.entities.column<AudioSource>())
    for (const auto& entry : column->dense())
      if (entry.value.play_on_start && !entry.value.clip.empty()) starts.push_back(entry.entity);
  for (const Entity entity : starts) audio::sync_audio_node(e.audio, e.world.entities, folder, entity);
}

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

void update_play_audio(app::Editor& e) { audio::update_play_audio(e.audio, e.world.entities, e.project.dir); }

}  // namespace vexmora_editor::play
