// Additive scene layers: what a load adds (offset roots, fresh map ids,
// gravity in the physics world, its Console line) and an unload takes away
// again, the references that find nothing, an environment a layer takes
// over and gives back, and the sounds a layer brings and takes away.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/editor.hpp"
#include "audio/audio.hpp"
#include "play/layers.hpp"
#include "play/play.hpp"
#include "play/play_audio.hpp"
#include "play/scene_switch.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"
#include "world/map_edit.hpp"

namespace layers_test {

namespace fs = std::filesystem;
using namespace vexmora_editor;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;

constexpr const char* kLevel2 = R"(SceneDoc(name: "Level2", nodes: [
  (name: "Root", transform: (translation: (1.0, 0.0, 0.0))),
  (name: "Kid", transform: (translation: (0.0, 1.0, 0.0)), parent: Some(0)),
  (name: "Well", matter: GravityVolume(strength: 9.8)),
]))";

struct Game {
  Game() : dir(test_support::fresh_test_dir("layers_")) {
    editor.app.console.echo = false;
    test_support::write_file(dir / "scenes" / "level2.ron", kLevel2);
  }
  ~Game() { fs::remove_all(dir); }
  vexmora_core::ecs::World& w() { return editor.world.entities; }
  std::vector<std::string> console() const {
    std::vector<std::string> out;
    for (const auto& entry : editor.app.console.entries()) out.push_back(entry.text);
    return out;
  }
  std::optional<Entity> named(const std::string& name) {
    for (const auto& entry : w().column<m::Name>()->dense())
      if (entry.value.value == name) return entry.entity;
    return std::nullopt;
  }
  fs::path dir;
  app::Editor editor{app::EditorInit{"t", dir}};
};

TEST(Layers, ALoadAddsTheSceneAndItsUnloadTakesItAway) {
  Game g;
  play::toggle_play(g.editor);
  const auto gravity = [&] { return g.editor.world.physics->simulation()->gravity_sources.size(); };
  ASSERT_EQ(gravity(), 0u);
  const auto spawned = play::load_scene_layer(g.editor, "level2", false, DVec3(10, 0, 0));
  ASSERT_EQ(spawned.size(), 3u);
  // Only the roots move; the kid keeps its place under its parent.
  EXPECT_EQ(g.w().get<Transform>(g.named("Root")->index)->position, DVec3(11, 0, 0));
  EXPECT_EQ(g.w().get<Transform>(g.named("Kid")->index)->position, DVec3(0, 1, 0));
  EXPECT_EQ(vexmora_core::ecs::world_transform(g.w(), g.named("Kid")->index).position, DVec3(11, 1, 0));
  EXPECT_EQ(g.w().get<m::SceneTag>(g.named("Well")->index)->value, "level2");
  // The gravity volume reaches the physics world on load and leaves on unload.
  EXPECT_EQ(gravity(), 1u);

  play::unload_scene_layer(g.editor, "level2.ron");
  EXPECT_TRUE(g.named("Root").has_value());
  play::unload_scene_layer(g.editor, "level2");
  EXPECT_FALSE(g.named("Root").has_value());
  EXPECT_FALSE(g.named("Kid").has_value());
  EXPECT_EQ(gravity(), 0u);
  EXPECT_EQ(g.console(), (std::vector<std::string>{
                             "\u23F5 scene + level2 (3 nodes)",
                             "scene.unload(\"level2.ron\"): no additively-loaded scene by that name",
                             "\u23F5 scene \u2212 level2 (3 nodes)",
                         }));
}

TEST(Layers, MissingAndEmptyLayersAreReported) {
  Game g;
  test_support::write_file(g.dir / "scenes" / "empty.ron", "SceneDoc(name: \"Empty\", nodes: [])");
  test_support::write_file(g.dir / "scenes" / "broken.ron", "SceneDoc(");
  EXPECT_TRUE(play::load_scene_layer(g.editor, "nope", false, std::nullopt).empty());
  EXPECT_TRUE(play::load_scene_layer(g.editor, "empty", false, std::nullopt).empty());
  EXPECT_TRUE(play::load_scene_layer(g.editor, "broken", false, std::nullopt).empty());
  const auto lines = g.console();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "scene.load(\"nope\", {additive = true}): no such scene (looked in scenes/)");
  EXPECT_EQ(lines[1], "scene.load(\"empty\", {additive = true}): the scene has no nodes");
  EXPECT_TRUE(lines[2].starts_with("scene.load(\"broken\", {additive = true}): ")) << lines[2];
  EXPECT_EQ(g.editor.app.console.entries()[1].level, app::Level::Warning);
}

// The scene's sky is disabled and its lighting replaced while the layer is
// in; unloading gives both back, skipping a node that went meanwhile.
TEST(Layers, AnEnvironmentLayerGivesTheEnvironmentBack) {
  Game g;
  test_support::write_file(g.dir / "scenes" / "dusk.ron",
                           "SceneDoc(name: \"Dusk\", nodes: [(name: \"Sun2\")])");
  const Entity sky = g.w().spawn();
  g.w().insert(sky, m::Matter{m::Matter::Skybox{}});
  const Entity post = g.w().spawn();
  g.w().insert(post, m::Matter{m::Matter::PostProcess{}});
  const Entity lit = g.w().spawn();
  m::Light light;
  light.intensity = 3.5f;
  g.w().insert(lit, light);

  ASSERT_EQ(play::load_scene_layer(g.editor, "dusk", true, std::nullopt).size(), 1u);
  EXPECT_TRUE(g.w().get<m::Disabled>(sky.index));
  EXPECT_TRUE(g.w().get<m::Disabled>(post.index));
  EXPECT_NE(*g.w().get<m::Light>(lit.index), light);
  g.w().despawn(post);
  play::unload_scene_layer(g.editor, "dusk");
  EXPECT_FALSE(g.w().get<m::Disabled>(sky.index));
  EXPECT_EQ(*g.w().get<m::Light>(lit.index), light);
  EXPECT_FALSE(play::layer_state(g.editor).environment.has_value());
}

// A scene switch forgets a layer's environment and empties the scatter
// sources the old scene's scripts declared with their placed props, keeping
// the id count.
TEST(Layers, ASwitchForgetsTheLayerEnvironmentAndTheScatterSources) {
  Game g;
  test_support::write_file(g.dir / "scenes" / "dusk.ron", "SceneDoc(name: \"Dusk\", nodes: [(name: \"Sun2\")])");
  play::toggle_play(g.editor);
  ASSERT_EQ(play::load_scene_layer(g.editor, "dusk", true, std::nullopt).size(), 1u);
  ASSERT_TRUE(play::layer_state(g.editor).environment.has_value());
  {
    auto scatter = g.editor.script.scatter->borrow_mut();
    scatter->sources.emplace_back();
    scatter->last_id = 5;
  }
  g.editor.world.scatter_layers.emplace_back();
  g.editor.world.scatter_cell_cache[{1, {0, 0}}] = {vexmora_core::scatter::ScatterInstance{}};
  ASSERT_TRUE(play::switch_scene(g.editor, "level2"));
  EXPECT_FALSE(play::layer_state(g.editor).environment.has_value());
  EXPECT_TRUE(g.editor.script.scatter->borrow()->sources.empty());
  EXPECT_TRUE(g.editor.world.scatter_layers.empty());
  EXPECT_TRUE(g.editor.world.scatter_cell_cache.empty());
  EXPECT_EQ(g.editor.script.scatter->borrow()->last_id, 5u);
  play::unload_scene_layer(g.editor, "dusk");
  EXPECT_EQ(g.console().back(), "scene.unload(\"dusk\"): no additively-loaded scene by that name");
}

// Two nodes naming one id in the layer's sidecar get two new ids and two
// copies; a node whose id the sidecar lacks keeps it; the unload drops them.
TEST(Layers, LayerMapMeshesGetIdsOfTheirOwn) {
  Game g;
  test_support::write_file(g.dir / "scenes" / "blocks.ron",
                           "SceneDoc(name: \"Blocks\", nodes: [(name: \"A\", matter: MapMesh(id: 4)),"
                           " (name: \"B\", matter: MapMesh(id: 4)), (name: \"C\", matter: MapMesh(id: 9))])");
  test_support::write_file(g.dir / "maps" / "blocks.map.ron", "{4: (verts: [], faces: [], slots: [])}");
  const Entity old = g.w().spawn();
  g.w().insert(old, m::Matter{m::Matter::MapMesh{12}});
  const auto spawned = play::load_scene_layer(g.editor, "blocks", false, std::nullopt);
  ASSERT_EQ(spawned.size(), 3u);
  auto id_of = [&](Entity x) { return g.w().get<m::Matter>(x.index)->as<m::Matter::MapMesh>()->id; };
  EXPECT_EQ(id_of(spawned[0]), 13u);
  EXPECT_EQ(id_of(spawned[1]), 14u);
  EXPECT_EQ(id_of(spawned[2]), 9u);
  world::MapTables& maps = world::map_tables(g.editor);
  EXPECT_TRUE(maps.map_meshes.contains(13) && maps.map_meshes.contains(14));
  EXPECT_EQ(maps.map_layers.at("blocks"), (std::vector<std::uint32_t>{13, 14}));
  play::unload_scene_layer(g.editor, "blocks");
  EXPECT_FALSE(maps.map_meshes.contains(13) || maps.map_meshes.contains(14));
  EXPECT_FALSE(maps.map_layers.contains("blocks"));
  // Nothing is left to rebuild for ids that are gone.
  EXPECT_FALSE(maps.map_dirty.contains(13) || maps.map_dirty.contains(14));

  // Play starts with no layer's maps.
  ASSERT_EQ(play::load_scene_layer(g.editor, "blocks", false, std::nullopt).size(), 3u);
  ASSERT_FALSE(maps.map_layers.empty());
  const std::vector<std::uint32_t> ids = maps.map_layers.at("blocks");
  play::toggle_play(g.editor);
  EXPECT_TRUE(maps.map_layers.empty());
  for (const std::uint32_t id : ids) EXPECT_FALSE(maps.map_meshes.contains(id)) << id;
}

// A layer's sounds go with it: its source's voice and the script sounds that
// follow its nodes, started or still waiting for their clip, stop on unload.
// The running scene's source is neither restarted by the load nor stopped by
// the unload, nor is a script sound on one of its nodes.
TEST(Layers, AnUnloadedLayerFallsSilent) {
  Game g;
  test_support::write_file(g.dir / "sfx" / "tone.ogg", "x");
  test_support::write_file(g.dir / "scenes" / "band.ron", R"(SceneDoc(name: "Band", nodes: [
    (name: "Speaker", audio: Some(AudioSource(clip: "sfx/tone", params: (mode: Flat, end: Loop)))),
    (name: "Drum"),
  ]))");
  auto& sound = g.editor.audio;
  sound.start_engine = [] { return audio::AudioEngine::offline(48000, 2); };
  sound.clips = audio::AudioClips(std::make_shared<const vexmora_audio::ClipDecoder>(
      [](const fs::path&, const vexmora_audio::SoundBudget&) -> vexmora_audio::ClipDecodeResult {
        vexmora_audio::DecodedClip clip;
        clip.sample_rate = 48000;
        clip.channels = 2;
        clip.samples.assign(96000, 0.25f);
        return clip;
      }));
  const auto settle = [&] {
    for (int i = 0; i < 2000; ++i) {
      play::update_play_audio(g.editor);
      if (sound.pending_node_plays.empty() && !sound.clips.any_loading()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  const auto render = [&] {
    std::vector<float> out(4096);
    sound.engine->render(out);
  };
  const auto started_handle = [&](std::uint32_t id) {
    return std::get<audio::script_voice::Started>(sound.script_voices.at(id)).handle;
  };

  const Entity stay = g.w().spawn();
  g.w().insert(stay, Transform{});
  audio::AudioSource kept;
  kept.clip = "sfx/tone";
  kept.params.mode = vexmora_audio::source::SpatialMode::Flat;
  g.w().insert(stay, kept);
  play::start_play_audio(g.editor);
  settle();
  const auto stay_voice = sound.node_voices.at(stay);

  ASSERT_EQ(play::load_scene_layer(g.editor, "band", false, std::nullopt).size(), 2u);
  settle();
  const Entity speaker = *g.named("Speaker");
  const Entity drum = *g.named("Drum");
  EXPECT_EQ(sound.node_voices.at(stay), stay_voice);
  ASSERT_TRUE(sound.node_voices.contains(speaker));
  const auto speaker_voice = sound.node_voices.at(speaker);

  auto ran = vexmora_script::run_chunk(g.editor.script,
                                       "on_drum = audio.play('sfx/tone', {__id = " + std::to_string(drum.index) +
                                           "}) on_stay = audio.play('sfx/tone', {__id = " +
                                           std::to_string(stay.index) + "})",
                                       "test");
  ASSERT_TRUE(ran) << ran.error().message;
  play::apply_audio_commands(g.editor);
  settle();
  ASSERT_EQ(sound.script_voices.size(), 2u);
  const auto drum_sound = started_handle(1);
  const auto stay_sound = started_handle(2);
  sound.script_voices[3] = audio::script_voice::Pending{"sfx/tone", {}, std::nullopt, drum, std::nullopt, false};
  render();

  play::unload_scene_layer(g.editor, "band");
  EXPECT_EQ(sound.node_voices.size(), 1u);
  EXPECT_TRUE(sound.node_voices.contains(stay));
  EXPECT_FALSE(sound.applied_sources.contains(speaker));
  EXPECT_EQ(sound.script_voices.size(), 1u);
  EXPECT_TRUE(sound.script_voices.contains(2));
  for (int i = 0; i < 4; ++i) render();
  EXPECT_FALSE(sound.engine->voice_state(speaker_voice));
  EXPECT_FALSE(sound.engine->voice_state(drum_sound));
  EXPECT_TRUE(sound.engine->voice_state(stay_voice));
  EXPECT_TRUE(sound.engine->voice_state(stay_sound));
}

}  // namespace layers_test
