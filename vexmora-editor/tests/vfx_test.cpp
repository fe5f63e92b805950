#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

#include "app/console.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vfx/vfx.hpp"

namespace vfx_test {

namespace fs = std::filesystem;
namespace sd = vexmora_scene;
namespace vx = vexmora_vfx;
using vexmora_core::math::DVec3;
using vexmora_editor::vfx::VfxState;
using vexmora_script::EffectRequest;
using vexmora_script::ParticleCommand;

/// An effect of one still billboard track with one burst of `count` at time
/// 0 whose particles live `life` seconds.
std::shared_ptr<const vx::VfxEffect> burst_effect(std::uint32_t count, float life, float duration,
                                                  sd::VfxPlaybackDoc playback = sd::VfxPlaybackDoc::OneShot) {
  sd::VfxTrackDoc track;
  track.name = "t";
  sd::vfx_emit_doc::Burst burst;
  burst.count = count;
  track.clips.push_back(sd::VfxClipDoc{0.0f, life, 0.0f, sd::VfxEmitDoc(burst)});
  sd::VfxEffectDoc doc;
  doc.name = "e";
  doc.lifetime = duration;
  doc.playback = playback;
  doc.tracks.push_back(track);
  return std::make_shared<const vx::VfxEffect>(vx::bake_vfx_effect(doc));
}

vexmora_editor::vfx::VfxEffectEntry entry(std::string key, std::shared_ptr<const vx::VfxEffect> effect) {
  return {std::move(key), {}, std::move(effect)};
}

vexmora_core::ecs::Entity particle_node(vexmora_core::ecs::World& world, std::string asset, bool play_on_start = true) {
  const auto e = world.spawn();
  world.insert(e, vexmora_core::ecs::Transform{});
  world.insert(e, vexmora_core::matter::ParticleSystem{std::move(asset), play_on_start});
  return e;
}

void step(VfxState& state, vexmora_core::ecs::World& world, float dt, std::vector<ParticleCommand> commands = {},
          std::vector<EffectRequest> requests = {}) {
  vexmora_editor::vfx::step_particles(state, world, nullptr, std::move(commands), std::move(requests), dt);
}

TEST(ShellVfx, FindsEffectsByKeyThenByUniqueName) {
  const auto a = burst_effect(1, 1, 1), b = burst_effect(2, 1, 1);
  const vexmora_editor::vfx::VfxRegistry both{entry("fx/old/Explosion", b), entry("vfx/Explosion", a)};
  const vexmora_editor::vfx::VfxRegistry one{entry("vfx/Explosion", a)};
  struct Case {
    const vexmora_editor::vfx::VfxRegistry* registry;
    const char* request;
    const vx::VfxEffect* expected;
  };
  const Case cases[] = {
      {&both, "vfx/Explosion", a.get()}, {&both, "Explosion", nullptr},  {&both, "other/Explosion", nullptr},
      {&one, "Explosion", a.get()},      {&one, "other/Explosion", a.get()}, {&one, "vfx/", nullptr},
      {&one, "vfx\\Explosion", nullptr},
      // The file's own name is the same key.
      {&both, "vfx/Explosion.vfx.ron", a.get()}, {&one, "Explosion.vfx.ron", a.get()},
      {&both, "Explosion.vfx.ron", nullptr},     {&one, ".vfx.ron", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vexmora_editor::vfx::find_vfx_asset(*c.registry, c.request).get(), c.expected) << c.request;
  }
}

TEST(ShellVfx, EffectWalkReadsNamesAndReportsBrokenFiles) {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("vfx_walk_");
  const std::string smoke = "(name: \"Smoke\", lifetime: 2.0, tracks: [(name: \"a\")])";
  vexmora_editor::test_support::write_file(root / "vfx/sparks.vfx.ron", smoke);
  vexmora_editor::test_support::write_file(root / "vfx/deep/puff.vfx.ron", smoke);
  vexmora_editor::test_support::write_file(root / "FX.VFX.RON", smoke);
  vexmora_editor::test_support::write_file(root / ".hidden/x.vfx.ron", smoke);
  vexmora_editor::test_support::write_file(root / "target/y.vfx.ron", smoke);
  vexmora_editor::test_support::write_file(root / "vfx/broken.vfx.ron", "(name: 3)");
  // One budget for the whole effect: two tracks of 40000 are over it, and a
  // folder linked from outside the project is never walked.
  vexmora_editor::test_support::write_file(
      root / "vfx/many.vfx.ron",
      "(name: \"Many\", tracks: [(name: \"a\", max_alive: Some(40000)), (name: \"b\", max_alive: Some(40000))])");
  const fs::path outside = vexmora_editor::test_support::fresh_test_dir("vfx_walk_outside_");
  vexmora_editor::test_support::write_file(outside / "far.vfx.ron", smoke);
  fs::create_directory_symlink(outside, root / "vfx" / "linked");
  vexmora_editor::app::Console console;
  console.echo = false;
  const auto registry = vexmora_editor::vfx::load_vfx_registry(root, console);
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry[0].key, "vfx/deep/puff");
  EXPECT_EQ(registry[1].key, "vfx/sparks");
  EXPECT_EQ(registry[1].doc.name, "sparks");
  EXPECT_EQ(registry[1].effect->name, "sparks");
  EXPECT_EQ(registry[1].effect->lifetime, 2.0f);
  std::vector<std::string> texts;
  for (const auto& entry : console.entries()) {
    texts.push_back(entry.text);
    EXPECT_EQ(entry.level, vexmora_editor::app::Level::Warning);
  }
  std::sort(texts.begin(), texts.end());
  ASSERT_EQ(texts.size(), 2u);
  // Named as the project knows them, not by the machine's path.
  EXPECT_TRUE(texts[0].starts_with("vfx/broken.vfx.ron: 1:")) << texts[0];
  EXPECT_EQ(texts[1],
            "vfx/many.vfx.ron: its tracks may hold 80000 particles, more than the 65536 an effect may hold — the "
            "effect is left out");
}

TEST(ShellVfx, NodesStartSyncAndFollowTheirComponents) {
  VfxState state;
  state.registry = {entry("vfx/a", burst_effect(1, 5, 1, sd::VfxPlaybackDoc::Looping)),
                    entry("vfx/b", burst_effect(1, 5, 1))};
  vexmora_core::ecs::World world;
  const auto first = particle_node(world, "a"), second = particle_node(world, "vfx/a");
  const auto idle = particle_node(world, "vfx/a", false);
  const auto missing = particle_node(world, "vfx/none");
  for (int k = 0; k < 2; ++k) {
    state.spawned.push_back({vx::VfxInstance::make(state.registry[0].effect, 1), {}, {}});
    vexmora_editor::vfx::sync_vfx_nodes(state, world);
  }
  ASSERT_EQ(state.node_effects.size(), 2u);
  EXPECT_TRUE(state.spawned.empty());
  EXPECT_EQ(state.node_effects.at({first.index, first.generation}).instance.seed, first.index + 1);
  EXPECT_EQ(state.node_effects.at({second.index, second.generation}).instance.seed, second.index + 1);

  // Intensity is clamped; play on an idle node starts it; play and restart of
  // a missing asset do nothing; stop removes.
  using K = ParticleCommand::Kind;
  step(state, world, 0.1f,
       {{first.index, K::SetIntensity, 7.0f, {}},
        {second.index, K::SetIntensity, -1.0f, {}},
        {idle.index, K::Play, 0.0f, {}},
        {missing.index, K::Restart, 0.0f, {}},
        {missing.index, K::Play, 0.0f, {}}});
  EXPECT_EQ(state.node_effects.at({first.index, first.generation}).instance.intensity, 4.0f);
  EXPECT_EQ(state.node_effects.at({second.index, second.generation}).instance.intensity, 0.0f);
  EXPECT_TRUE(state.node_effects.contains({idle.index, idle.generation}));
  EXPECT_FALSE(state.node_effects.contains({missing.index, missing.generation}));
  EXPECT_EQ(state.node_effects.size(), 3u);

  EXPECT_FLOAT_EQ(state.node_effects.at({first.index, first.generation}).instance.time, 0.1f);
  // A node that appears during play starts in the step that finds it and is
  // first advanced in the next.
  const auto late = particle_node(world, "vfx/a");
  step(state, world, 0.1f);
  EXPECT_EQ(state.node_effects.at({late.index, late.generation}).instance.time, 0.0f);
  step(state, world, 0.1f);
  EXPECT_FLOAT_EQ(state.node_effects.at({late.index, late.generation}).instance.time, 0.1f);

  // Restart starts again from time 0 (then this frame's step) with the same
  // seed; a changed key drops the instance.
  step(state, world, 0.1f, {{first.index, K::Restart, 0.0f, {}}});
  EXPECT_FLOAT_EQ(state.node_effects.at({first.index, first.generation}).instance.time, 0.1f);
  EXPECT_EQ(state.node_effects.at({first.index, first.generation}).instance.seed, first.index + 1);
  world.get_mut<vexmora_core::matter::ParticleSystem>(second.index)->asset = "vfx/b";
  world.get_mut<vexmora_core::matter::ParticleSystem>(second.index)->play_on_start = false;
  step(state, world, 0.1f);
  EXPECT_FALSE(state.node_effects.contains({second.index, second.generation}));
  step(state, world, 0.1f, {{idle.index, K::Stop, 0.0f, {}}});
  EXPECT_FALSE(state.node_effects.contains({idle.index, idle.generation}));

  // A beam end set in world space is stored in the node's frame, a flat axis left unscaled.
  auto* t = world.get_mut<vexmora_core::ecs::Transform>(first.index);
  t->position = DVec3(1.0, 2.0, 3.0);
  t->scale = vx::Vec3(2.0f, 0.0f, 4.0f);
  step(state, world, 0.1f, {{first.index, K::SetBeamEnd, 0.0f, DVec3(3.0, 5.0, 7.0)}});
  EXPECT_EQ(state.node_effects.at({first.index, first.generation}).instance.beam_end_override,
            vx::Vec3(1.0f, 3.0f, 1.0f));
}

TEST(ShellVfx, FiredEffectsPlayOnceAndRetire) {
  VfxState state;
  state.registry = {entry("vfx/short", burst_effect(1, 0.5f, 0.2f)),
                    entry("vfx/long", burst_effect(1, 0.5f, 0.2f, sd::VfxPlaybackDoc::Looping))};
  vexmora_core::ecs::World world;

  // Two at one point in one frame differ in seed.
  step(state, world, 0.01f, {}, {{"short", DVec3(1, 2, 3), {}}, {"short", DVec3(1, 2, 3), {}}, {"nothing", {}, {}}});
  ASSERT_EQ(state.spawned.size(), 2u);
  EXPECT_NE(state.spawned[0].instance.seed, state.spawned[1].instance.seed);
  EXPECT_EQ(state.spawn_counter, 2u);

  // The last particle dies at 0.5 s, after the effect's 0.2 s: retired then, not before.
  for (int k = 0; k < 47; ++k) step(state, world, 0.01f);
  EXPECT_EQ(state.spawned.size(), 2u);
  step(state, world, 0.03f);
  EXPECT_TRUE(state.spawned.empty());

  // A looping effect fired once plays once.
  step(state, world, 0.01f, {}, {{"vfx/long", DVec3(0, 0, 0), DVec3(1, 0, 0)}});
  ASSERT_EQ(state.spawned.size(), 1u);
  EXPECT_EQ(state.spawned[0].instance.effect->playback, sd::VfxPlaybackDoc::OneShot);
  EXPECT_NEAR(state.spawned[0].position.x, 0.01, 1e-6);  // drifting with its velocity
  for (int k = 0; k < 60 && !state.spawned.empty(); ++k) step(state, world, 0.01f);
  EXPECT_TRUE(state.spawned.empty());

  // One more than the limit pushes out exactly the oldest.
  state.spawn_limit = 2;
  step(state, world, 0.01f, {}, {{"short", DVec3(1, 0, 0), {}}, {"short", DVec3(2, 0, 0), {}}});
  step(state, world, 0.01f, {}, {{"short", DVec3(3, 0, 0), {}}});
  ASSERT_EQ(state.spawned.size(), 2u);
  EXPECT_EQ(state.evictions, 1u);
  EXPECT_EQ(state.spawned[0].position.x, 2.0);
}

// A burst of billions of pulses would be looked at pulse by pulse each step:
// its file is left out as it opens.
TEST(ShellVfx, AnEffectPastTheEmissionBudgetIsLeftOut) {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("vfx_pulses_");
  vexmora_editor::test_support::write_file(
      root / "vfx/pulses.vfx.ron",
      "(name: \"P\", tracks: [(name: \"a\", clips: [(start: 0.0, end: 1.0, emit: Some(Burst(count: 1, pulses: "
      "4000000000)))])])");
  vexmora_editor::test_support::write_file(
      root / "vfx/fine.vfx.ron",
      "(name: \"F\", tracks: [(name: \"a\", size: Const(F32(0.01)), clips: [(start: 0.0, end: 1.0, "
      "emit: Some(Burst(count: 1, pulses: 65535))), (start: 0.0, end: 1.0, emit: Some(Rate(rate: 5.0)))])])");
  vexmora_editor::app::Console console;
  console.echo = false;
  const auto registry = vexmora_editor::vfx::load_vfx_registry(root, console);
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].key, "vfx/fine");
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries()[0].text,
            "vfx/pulses.vfx.ron: its clips hold 4000000000 emissions (burst pulses and rate clips), more than the 65536 "
            "an effect may hold \u2014 the effect is left out");
}

// A billion default-sized quads born at one point would cover the same
// pixels tens of thousands of times over: the effect plays held to the
// particles the fill budget allows, and its file says so once.
TEST(ShellVfx, AnEffectPastTheFillBudgetPlaysWithFewerParticles) {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("vfx_fill_");
  vexmora_editor::test_support::write_file(
      root / "vfx/boom.vfx.ron",
      "(name: \"B\", lifetime: 1e30, tracks: [(name: \"a\", max_alive: Some(60000), clips: [(start: 0.0, "
      "end: 1e30, emit: Some(Burst(count: 1000000000)))]), (name: \"m\", render: Mesh(asset_path: "
      "\"builtin://cube\"), max_alive: Some(100))])");
  vexmora_editor::app::Console console;
  console.echo = false;
  const auto registry = vexmora_editor::vfx::load_vfx_registry(root, console);
  ASSERT_EQ(registry.size(), 1u);
  ASSERT_EQ(registry[0].effect->tracks.size(), 2u);
  EXPECT_EQ(registry[0].effect->tracks[0].max_alive, 1948u);
  EXPECT_EQ(registry[0].effect->tracks[1].max_alive, 100u);
  EXPECT_LE(vx::vfx_effect_fill(*registry[0].effect), vx::kEffectFillBudget);
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries()[0].text,
            "vfx/boom.vfx.ron: its particles may cover 7885 square units at once, more than the 256 square units one "
            "effect's particles may cover \u2014 it plays with at most 2048 particles");
}

// Node and fired effects together hold at most the world's particle budget:
// a node past it does not play, a fired effect pushes out the oldest fired
// ones and does not play when the nodes leave it no room; each key is told
// once.
TEST(ShellVfx, RunningEffectsStayWithinTheWorldParticleBudget) {
  VfxState state;
  // Budgets of 65536 particles that emit none: the steps stay cheap.
  const auto quiet = [](float duration, sd::VfxPlaybackDoc playback) {
    sd::VfxTrackDoc track;
    track.name = "t";
    track.max_alive = 65536;
    sd::VfxEffectDoc doc;
    doc.name = "e";
    doc.lifetime = duration;
    doc.playback = playback;
    doc.tracks.push_back(track);
    return std::make_shared<const vx::VfxEffect>(vx::bake_vfx_effect(doc));
  };
  state.registry = {entry("vfx/big", quiet(1.0f, sd::VfxPlaybackDoc::Looping)),
                    entry("vfx/shot", quiet(0.2f, sd::VfxPlaybackDoc::OneShot))};
  ASSERT_EQ(vx::vfx_effect_particles(*state.registry[0].effect) * 4, vx::kWorldParticleBudget);
  vexmora_core::ecs::World world;
  std::vector<vexmora_core::ecs::Entity> nodes;
  for (int i = 0; i < 5; ++i) nodes.push_back(particle_node(world, "vfx/big"));
  vexmora_editor::vfx::sync_vfx_nodes(state, world);
  step(state, world, 0.01f, {}, {{"vfx/shot", {}, {}}});
  step(state, world, 0.01f, {}, {{"vfx/shot", {}, {}}});
  EXPECT_EQ(state.node_effects.size(), 4u);
  EXPECT_FALSE(state.node_effects.contains({nodes[4].index, nodes[4].generation}));
  EXPECT_TRUE(state.spawned.empty());
  EXPECT_EQ(state.evictions, 2u);
  ASSERT_EQ(state.refusals.size(), 2u);
  EXPECT_EQ(state.refusals[0],
            "the effect \"vfx/big\": its 65536 particles would take the running effects past the 262144 they may hold "
            "together (262144 are held) \u2014 it does not play");
  EXPECT_TRUE(state.refusals[1].starts_with("the effect \"vfx/shot\": its 65536 particles")) << state.refusals[1];

  // Two nodes stopped: two shots fit beside the other two nodes, a third
  // pushes out the first, and once the shots retire the nodes that play on
  // start fill the budget again.
  using K = ParticleCommand::Kind;
  step(state, world, 0.01f, {{nodes[0].index, K::Stop, 0.0f, {}}, {nodes[1].index, K::Stop, 0.0f, {}}},
       {{"vfx/shot", DVec3(1, 0, 0), {}}, {"vfx/shot", DVec3(2, 0, 0), {}}});
  EXPECT_EQ(state.spawned.size(), 2u);
  step(state, world, 0.01f, {}, {{"vfx/shot", DVec3(3, 0, 0), {}}});
  ASSERT_EQ(state.spawned.size(), 2u);
  EXPECT_EQ(state.spawned[0].position.x, 2.0);
  EXPECT_EQ(state.evictions, 3u);
  EXPECT_FALSE(state.node_effects.contains({nodes[4].index, nodes[4].generation}));
  for (int k = 0; k < 80 && !state.spawned.empty(); ++k) step(state, world, 0.01f);
  EXPECT_TRUE(state.spawned.empty());
  step(state, world, 0.01f);
  EXPECT_EQ(state.node_effects.size(), 4u);
  EXPECT_EQ(state.refusals.size(), 2u);
}

// A beam emits no particles, but each of its segments is a quad packed every
// frame: the world's budget weighs them as particles, beside the particles
// of other effects, and the refusal says what it counted.
TEST(ShellVfx, BeamSegmentsCountTowardTheWorldParticleBudget) {
  sd::VfxTrackDoc beam_track;
  beam_track.name = "b";
  beam_track.render = sd::vfx_render_doc::Beam{};
  beam_track.segments = 65536;
  sd::VfxEffectDoc beam_doc;
  beam_doc.name = "beam";
  beam_doc.playback = sd::VfxPlaybackDoc::Looping;
  beam_doc.tracks.push_back(beam_track);
  sd::VfxTrackDoc quiet_track;
  quiet_track.name = "t";
  quiet_track.max_alive = 65536;
  sd::VfxEffectDoc quiet_doc = beam_doc;
  quiet_doc.name = "quiet";
  quiet_doc.tracks = {quiet_track};
  VfxState state;
  state.registry = {entry("vfx/beam", std::make_shared<const vx::VfxEffect>(vx::bake_vfx_effect(beam_doc))),
                    entry("vfx/quiet", std::make_shared<const vx::VfxEffect>(vx::bake_vfx_effect(quiet_doc)))};
  vexmora_core::ecs::World world;
  particle_node(world, "vfx/quiet");
  particle_node(world, "vfx/quiet");
  std::vector<vexmora_core::ecs::Entity> beams;
  for (int i = 0; i < 3; ++i) beams.push_back(particle_node(world, "vfx/beam"));
  vexmora_editor::vfx::sync_vfx_nodes(state, world);
  EXPECT_EQ(state.node_effects.size(), 4u);
  EXPECT_FALSE(state.node_effects.contains({beams[2].index, beams[2].generation}));
  step(state, world, 0.01f, {}, {{"vfx/beam", {}, {}}});
  EXPECT_TRUE(state.spawned.empty());
  ASSERT_EQ(state.refusals.size(), 1u);
  EXPECT_EQ(state.refusals[0],
            "the effect \"vfx/beam\": its 65536 particles and beam segments would take the running effects past the "
            "262144 they may hold together (262144 are held) \u2014 it does not play");
}

// Within the effect's bound alone, a beam's segments and the other tracks'
// particles still share the one list the effect packs.
TEST(ShellVfx, AnEffectWhoseBeamsAndParticlesTogetherPassItsBudgetIsLeftOut) {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("vfx_beam_load_");
  vexmora_editor::test_support::write_file(
      root / "vfx/mixed.vfx.ron",
      "(name: \"M\", tracks: [(name: \"b\", render: Beam(texture: None), segments: 40000), "
      "(name: \"p\", max_alive: Some(30000))])");
  vexmora_editor::test_support::write_file(
      root / "vfx/beam.vfx.ron",
      "(name: \"B\", tracks: [(name: \"b\", render: Beam(texture: None), segments: 65535)])");
  vexmora_editor::app::Console console;
  console.echo = false;
  const auto registry = vexmora_editor::vfx::load_vfx_registry(root, console);
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].key, "vfx/beam");
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries()[0].text,
            "vfx/mixed.vfx.ron: its tracks may hold 30000 particles and its beams draw 40000 segments, more than the "
            "65536 an effect may hold together \u2014 the effect is left out");
}

TEST(ShellVfx, PackedDrawsResolveTextures) {
  sd::VfxTrackDoc track;
  track.name = "t";
  track.render = sd::vfx_render_doc::Billboard{std::string("spark.png")};
  track.clips.push_back(sd::VfxClipDoc{0.0f, 1.0f, 0.0f, sd::VfxEmitDoc(sd::vfx_emit_doc::Burst{3})});
  auto untextured = track;
  untextured.render = sd::vfx_render_doc::Billboard{std::string("gone.png")};
  untextured.blend = sd::VfxBlendDoc::Additive;
  sd::VfxEffectDoc doc;
  doc.tracks = {track, untextured};
  VfxState state;
  state.registry = {entry("vfx/s", std::make_shared<const vx::VfxEffect>(vx::bake_vfx_effect(doc)))};
  vexmora_core::ecs::World world;
  particle_node(world, "vfx/s");
  vexmora_editor::vfx::sync_vfx_nodes(state, world);
  step(state, world, 0.1f);
  std::vector<vx::ParticleInstance> quads;
  std::vector<vexmora_editor::vfx::ParticleDrawEntry> draws;
  const auto lookup = [](const std::string& key) -> std::optional<std::uint32_t> {
    if (key == "spark.png") return 9;
    return std::nullopt;
  };
  vexmora_editor::vfx::pack_view_particles(state, world, DVec3(0, 0, 10), vx::DrawCamera{}, lookup, quads, draws);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(quads.size(), 6u);
  EXPECT_EQ(draws[0].has_texture, 1u);
  EXPECT_EQ(draws[0].texture_index, 9u);
  EXPECT_EQ(draws[1].has_texture, 0u);
  EXPECT_EQ(draws[1].instance_start, 3u);
  EXPECT_EQ(draws[1].instance_end, 6u);
  EXPECT_EQ(draws[1].blend, 1u);
  EXPECT_EQ(quads[0].pos_rot.z, -10.0f);  // camera-relative
}

// The world's budget bounds what the running effects hold, not what every
// view packs: past the frame's quads an effect is left out of the view
// before it is packed, and the caller is told which and how many.
TEST(ShellVfx, AViewPacksNoMoreThanTheFramesParticleQuads) {
  sd::VfxTrackDoc track;
  track.name = "b";
  track.render = sd::vfx_render_doc::Beam{};
  track.segments = 65536;
  sd::VfxEffectDoc doc;
  doc.name = "beam";
  doc.playback = sd::VfxPlaybackDoc::Looping;
  doc.tracks.push_back(track);
  const auto beam = std::make_shared<const vx::VfxEffect>(vx::bake_vfx_effect(doc));
  VfxState state;
  vexmora_core::ecs::World world;
  const std::uint64_t fit = vexmora_editor::vfx::kFrameParticleQuads / 65536;
  for (std::uint32_t k = 0; k <= fit; ++k) {
    const auto node = particle_node(world, "vfx/beam");
    state.node_effects.emplace(std::pair{node.index, node.generation},
                               vexmora_editor::vfx::NodeEffect{"vfx/beam", vx::VfxInstance::make(beam, k + 1)});
  }
  const auto& last = *state.node_effects.rbegin();
  EXPECT_EQ(vexmora_editor::vfx::vfx_quads_at_most(last.second.instance), 65536u);
  std::vector<vx::ParticleInstance> quads;
  std::vector<vexmora_editor::vfx::ParticleDrawEntry> draws;
  std::vector<vexmora_editor::vfx::PackedParticles> packed, held_back;
  vexmora_editor::vfx::pack_view_particles(state, world, DVec3(0, 0, 10), vx::DrawCamera{}, {}, quads, draws, &packed,
                                           &held_back);
  EXPECT_EQ(quads.size(), vexmora_editor::vfx::kFrameParticleQuads);
  EXPECT_EQ(packed.size(), fit);
  ASSERT_EQ(held_back.size(), 1u);
  EXPECT_EQ(held_back[0].node, last.first.first);
  EXPECT_EQ(held_back[0].instances, 65536u);
}

}  // namespace vfx_test
