// World streaming on real files and workers: celestial terrains discovered,
// loaded near the players or the viewpoint, evicted when everyone leaves,
// the Play hold and its release, the failures it reports, and planet
// batches from `terrain.generatePlanet`.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "play/play.hpp"
#include "support/terrain_fixture.hpp"
#include "terrain/streaming.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/project_budget.hpp"
#include "vexmora_script/terrain_queue.hpp"

namespace streaming_test {

using namespace vexmora_editor;
namespace m = vexmora_core::matter;
using test_support::TerrainScene;
using vexmora_core::ecs::Entity;
using vexmora_core::math::DVec3;

// The console texts are matched byte for byte, so the non-ASCII characters are spelled as UTF-8
// escapes: a Greek capital delta here and an em dash below.
const std::string kDelta = "\xCE\x94 ";
const std::string kDash = " \xE2\x80\x94 ";

// A terrain scene with helpers for bodies, players and polling. Tests create it as a local
// variable, so each one starts from its own editor. Distances in the tests are easiest to read in
// R, the body radius of 10: a player 40 units away is at 4 R.
struct Streaming : TerrainScene {
  // A celestial Terrain node of radius 10 (R) at `at`.
  Entity body(const std::string& name, std::uint32_t id, DVec3 at, bool chunk_file = true) {
    // With chunk_file set, a small valid field is written under the body's id, giving a load
    // something to read. Tests of missing, broken or unsaved files pass false and arrange the file
    // themselves.
    const Entity e = terrain_node(name, id, at);
    m::CelestialBody celestial;
    celestial.body_radius = 10.0;
    w().insert(e, celestial);
    if (chunk_file)
      test_support::write_bytes(terrain_file("first." + std::to_string(id) + ".cfield"),
                                test_support::solid_chunk_field().snapshot());
    return e;
  }
  // What makes this a player to the streaming is the RigidBody together with a position. While
  // Play is on, such entities decide what is near, and the viewpoint does not stand in for them.
  Entity player(DVec3 at) {
    const Entity e = w().spawn();
    vexmora_core::ecs::Transform t;
    t.position = at;
    w().insert(e, t);
    w().insert(e, m::RigidBody{});
    return e;
  }
  // One call stands for one frame of streaming. It starts loads and also takes in the finished
  // ones, so nothing a worker made becomes resident without a further poll.
  void poll(DVec3 viewpoint = DVec3(0.0)) { terrain::poll_world_streaming(editor, viewpoint); }
  // Polls until no load is in flight (the workers are real threads).
  void settle(DVec3 viewpoint = DVec3(0.0)) {
    // Waits at most 2000 times 5 ms, about 10 seconds, plus the time of the polls. With no job in
    // flight it returns without polling at all.
    for (int i = 0; i < 2000 && !editor.terrain.terrain_load_jobs.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      poll(viewpoint);
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so the expectations
    // after a timeout still run.
    ASSERT_TRUE(editor.terrain.terrain_load_jobs.empty());
  }
  // Resident and pending terrains are both keyed by the entity's bits. A pending body is known but
  // has no volume in place, and the tests expect a body to leave one set as it enters the other.
  bool resident(Entity e) const { return editor.terrain.resident_terrains.contains(e.to_bits()); }
  bool pending(Entity e) const { return editor.terrain.pending_terrains.contains(e.to_bits()); }
  bool logged(const std::string& text) const {
    const auto texts = console_texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

TEST(WorldStreaming, PlayingWithoutRigidBodiesDoesNothing) {
  Streaming s;
  // The body sits right at the viewpoint, so distance cannot be what keeps it from loading.
  const Entity moon = s.body("Moon", 3, DVec3(0.0));
  s.editor.frame.playing = true;
  s.editor.terrain.world_streaming_hold = true;
  s.poll();
  EXPECT_FALSE(s.pending(moon) || s.resident(moon));
  EXPECT_TRUE(s.editor.terrain.terrain_load_jobs.empty());
  // A hold set earlier has to survive such a poll, neither released nor turned into a load.
  EXPECT_TRUE(s.editor.terrain.world_streaming_hold);
}

TEST(WorldStreaming, ANearBodyWithAChunkFileIsResidentTheSameFrame) {
  Streaming s;
  const Entity moon = s.body("Moon", 3, DVec3(0.0));
  s.editor.frame.playing = true;
  s.player(DVec3(40.0, 0.0, 0.0));
  // A single poll with no settle: at 4 R the body has to be discovered and loaded within the call,
  // not handed to a worker and collected in a later frame.
  s.poll();
  EXPECT_TRUE(s.resident(moon));
  EXPECT_FALSE(s.pending(moon));
  EXPECT_TRUE(s.editor.terrain.streamed_terrains.contains(moon.to_bits()));
  EXPECT_TRUE(s.editor.terrain.terrain_refresh);
  EXPECT_TRUE(s.logged(kDelta + "terrain streamed in" + kDash + "collision live"));
}

TEST(WorldStreaming, ApproachingBodiesLoadOnTwoWorkersAtMost) {
  Streaming s;
  std::vector<Entity> moons;
  // The bodies stand at x = 500, 1000 and 1500. From the view at (1000, 500) the middle one is 500
  // away, and the outer two are about 707 away, or 70.7 R.
  for (std::uint32_t id = 1; id <= 3; ++id) moons.push_back(s.body("Moon" + std::to_string(id), id, DVec3(500.0 * id, 0, 0)));
  const DVec3 view(500.0 * 2, 500.0, 0.0);  // 50 R from the middle one, within 80 R of each
  s.poll(view);
  // All three are in range, but the third has to wait for a free worker. The polls inside settle
  // start it once one of the first two is done.
  ASSERT_EQ(s.editor.terrain.terrain_load_jobs.size(), 2u);
  EXPECT_TRUE(s.logged(kDelta + "streaming Moon1 in (field file)\xE2\x80\xA6"));
  EXPECT_TRUE(s.editor.terrain.terrain_busy || terrain::terrain_work_in_progress(s.editor.terrain));
  s.settle(view);
  for (const Entity moon : moons) EXPECT_TRUE(s.resident(moon));
  EXPECT_FALSE(terrain::terrain_work_in_progress(s.editor.terrain));
  // One ready line for each body, counted by its start and a fragment because the text in the
  // brackets is not fixed here.
  const auto texts = s.console_texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
              return t.starts_with("\xCE\x94 Moon") && t.find(" terrain ready (") != std::string::npos;
            }),
            3);
}

TEST(WorldStreaming, WarmBodiesLoadAnywhereAndStayForTheFrame) {
  Streaming s;
  // Both bodies are 10000 R from the viewpoint, far outside the loading range, so only the warm
  // list can bring them in or keep them.
  const Entity far_off = s.body("Far", 1, DVec3(100000.0, 0, 0));
  const Entity kept = s.body("Kept", 2, DVec3(-100000.0, 0, 0));
  s.editor.terrain.resident_terrains.emplace(kept.to_bits(),
                                             terrain::build_terrain_volume(test_support::solid_chunk_field()));
  // Bodies are named here by node name. The poll consumes the list, so a name protects its body
  // for that one frame unless it is asked for again.
  s.editor.script.terrain->borrow_mut()->warm = {"Far", "Kept"};
  s.poll();
  // One job, for Far: Kept is resident already and needs no load.
  EXPECT_EQ(s.editor.terrain.terrain_load_jobs.size(), 1u);
  EXPECT_TRUE(s.resident(kept));
  EXPECT_TRUE(s.editor.script.terrain->borrow()->warm.empty());
  // Not warm any more, but its chunk meshes are still in place: it stays.
  s.editor.terrain.terrain_meshes[kept.to_bits()].chunk_slots[{0, 0, 0}] = {0, 0};
  s.settle();
  // Far is no longer warm by the time its load is taken in, so a later poll may already have
  // evicted it. Both states are right, and which one is seen depends on the worker's timing.
  EXPECT_TRUE(s.resident(far_off) || s.pending(far_off));
  EXPECT_TRUE(s.resident(kept));
  // Its meshes gone, it goes back to an impostor.
  s.editor.terrain.terrain_meshes[kept.to_bits()].chunk_slots.clear();
  // Neither warm nor meshed any more, Kept is evicted in this poll: its volume goes, it returns to
  // the pending set and its mesh entry is marked far.
  s.poll();
  EXPECT_TRUE(s.pending(kept));
  EXPECT_FALSE(s.resident(kept));
  EXPECT_TRUE(s.editor.terrain.terrain_meshes.at(kept.to_bits()).far);
  // Evicted with Play off: the sidecar now carries its colour.
  EXPECT_TRUE(terrain::read_terrain_meta(s.editor, 2).has_value());
}

TEST(WorldStreaming, AnEditedBodyLeftWhilePlayingWithoutASaveSlotIsNotWritten) {
  Streaming s;
  const Entity moon = s.body("Moon", 4, DVec3(0.0), false);
  // The volume is put in place by hand, without a file on disk. Any file found later must
  // therefore have been written by the eviction.
  s.editor.terrain.resident_terrains.emplace(moon.to_bits(),
                                             terrain::build_terrain_volume(test_support::solid_chunk_field()));
  s.editor.terrain.edited_terrains.insert(moon.to_bits());
  s.editor.frame.playing = true;
  // At 500 R from the body, the player has left it.
  s.player(DVec3(5000.0, 0.0, 0.0));
  s.poll();
  // The eviction still happens, but edits made during Play must not reach the project's own
  // terrain files.
  EXPECT_TRUE(s.pending(moon));
  EXPECT_FALSE(std::filesystem::exists(s.terrain_file("first.4.cfield")));
  EXPECT_FALSE(std::filesystem::exists(s.terrain_file("first.4.meta")));

  // With a save slot the edits are saved there.
  const Entity other = s.body("Other", 5, DVec3(0.0), false);
  s.editor.terrain.resident_terrains.emplace(other.to_bits(),
                                             terrain::build_terrain_volume(test_support::solid_chunk_field()));
  s.editor.terrain.edited_terrains.insert(other.to_bits());
  // Set before the next poll, because the eviction in that poll decides where to save. The test
  // does not create the slot folder itself, so saving has to.
  s.editor.script.terrain->borrow_mut()->save_dir = s.dir / "slot";
  s.poll();
  EXPECT_TRUE(std::filesystem::exists(s.dir / "slot" / "first.5.cfield"));
  // The edited mark goes once the edits are on disk. If it stayed, the body would still count as
  // holding unsaved changes.
  EXPECT_FALSE(s.editor.terrain.edited_terrains.contains(other.to_bits()));
}

TEST(WorldStreaming, SourcesFollowTheSaveSlotAndTheGenspecHash) {
  Streaming s;
  const Entity moon = s.body("Moon", 6, DVec3(0.0));
  const std::string genspec = "(radius: 6.0, voxel: 1.0)";
  s.w().insert(moon, m::TerrainGen{genspec});
  // Spells the sources in the order they would be tried, one letter each: "g" for generating from
  // the genspec, "f" for a field file.
  auto kinds = [&] {
    std::string out;
    for (const auto& source : terrain::terrain_load_sources(s.editor, moon.index, 6))
      out += std::holds_alternative<terrain::TerrainLoadSource::Genspec>(source.value) ? "g" : "f";
    return out;
  };
  struct Case {
    const char* meta;
    const char* kinds;
  } cases[] = {
      {nullptr, "g"},
      {"0.5 0.5 0.5", "g"},
      {"0.5 0.5 0.5\n12345", "g"},
      {"0.5 0.5 0.5\n+x", "g"},
  };
  for (const Case& c : cases) {
    // The case without a sidecar has to come first, since the later ones leave a file behind that
    // the next one overwrites.
    if (c.meta) test_support::write_file(s.terrain_file("first.6.meta"), c.meta);
    EXPECT_EQ(kinds(), c.kinds) << (c.meta ? c.meta : "no sidecar");
  }
  terrain::write_terrain_meta(s.editor, 6, {0.5f, 0.5f, 0.5f}, terrain::genspec_hash(genspec));
  // With the matching hash the file comes before the genspec, so generating is the fallback.
  EXPECT_EQ(kinds(), "fg");
  s.editor.script.terrain->borrow_mut()->save_dir = s.dir / "slot";
  test_support::write_bytes(s.dir / "slot" / "first.6.cfield", test_support::solid_chunk_field().snapshot());
  // The slot's field file needs no sidecar of its own to be offered. The letters do not tell which
  // of the two files comes first.
  EXPECT_EQ(kinds(), "ffg");
}

// Entering Play next to a planet whose ground is not in yet holds the game
// until it is: the reset of the tick runner does not undo the hold.
TEST(WorldStreaming, EnteringPlayBesideAnUnloadedPlanetStartsHeld) {
  Streaming s;
  const Entity moon = s.body("Moon", 3, DVec3(0.0));
  // The player is 2 R from the centre, near enough for the body to count as the ground under it.
  s.player(DVec3(20.0, 0.0, 0.0));
  terrain::register_pending_terrain(s.editor, moon, 3, {0.5f, 0.5f, 0.5f});
  play::toggle_play(s.editor);
  EXPECT_TRUE(s.editor.frame.playing);
  EXPECT_TRUE(s.editor.terrain.world_streaming_hold);
  // The hold works through the pause flag while playing stays on. Resetting the tick runner on
  // entry must not clear the flag, or the player would fall before the ground has collision.
  EXPECT_TRUE(s.editor.frame.paused);
  EXPECT_TRUE(s.logged("\xE2\x8F\xB3 play held" + kDash + "streaming the terrain under the player (starts automatically)"));
  // No one unpauses by hand: the polls in settle release the hold once the terrain is in.
  s.settle();
  EXPECT_FALSE(s.editor.frame.paused);
}

TEST(WorldStreaming, TheHoldReleasesOnceTheGroundIsIn) {
  Streaming s;
  const Entity moon = s.body("Moon", 3, DVec3(0.0));
  s.player(DVec3(20.0, 0.0, 0.0));
  terrain::register_pending_terrain(s.editor, moon, 3, {0.5f, 0.5f, 0.5f});
  s.editor.frame.playing = true;
  // Called directly, without toggle_play, so this covers the hold on its own: playing has to be
  // set first by the test.
  terrain::hold_play_for_streaming(s.editor);
  EXPECT_TRUE(s.editor.terrain.world_streaming_hold);
  EXPECT_TRUE(s.editor.frame.paused);
  ASSERT_TRUE(s.editor.frame.screen_notice.has_value());
  EXPECT_EQ(s.editor.frame.screen_notice->text, "\xE2\x8F\xB3  Streaming world in\xE2\x80\xA6");
  EXPECT_TRUE(s.logged("\xE2\x8F\xB3 play held" + kDash + "streaming the terrain under the player (starts automatically)"));
  // No poll has run yet, so the hold itself started this load.
  ASSERT_EQ(s.editor.terrain.terrain_load_jobs.size(), 1u);
  s.settle();
  EXPECT_TRUE(s.resident(moon));
  EXPECT_FALSE(s.editor.terrain.world_streaming_hold);
  EXPECT_FALSE(s.editor.frame.paused);
  // The waiting notice is replaced, not just dropped, and the new one gets a time of 2 seconds.
  EXPECT_EQ(s.editor.frame.screen_notice->text, "\xE2\x96\xB6  World ready");
  EXPECT_EQ(s.editor.frame.screen_notice->seconds, 2.0f);
  EXPECT_TRUE(s.logged("\xE2\x96\xB6 world streamed in" + kDash + "play resumed"));
}

TEST(WorldStreaming, BodiesThatCannotLoadSayWhyAndStayImpostors) {
  Streaming s;
  const Entity bare = s.body("Bare", 3, DVec3(0.0), false);
  // Registered by hand, so that the body is already pending when the poll finds nothing to load it
  // from.
  terrain::register_pending_terrain(s.editor, bare, 3, {0.5f, 0.5f, 0.5f});
  const Entity broken = s.body("Broken", 7, DVec3(0.0), false);
  test_support::write_file(s.terrain_file("first.7.cfield"), "not a field");
  s.poll();
  EXPECT_TRUE(s.logged(kDelta + "terrain id 3: no field file and no genspec" + kDash + "impostor only"));
  // With neither a file nor a genspec there is nothing to retry, so the body leaves the pending
  // set.
  EXPECT_FALSE(s.pending(bare));
  // The body keeps its chunk file, so it is found and tried again later.
  const std::string failed = kDelta +
                             "Broken terrain FAILED to stream (bad genspec, unreadable field, or the generation "
                             "crashed)" +
                             kDash + "the body stays an impostor";
  // Waits for the message and not for an empty job list, since the retries can put a new job in
  // flight at any poll.
  for (int i = 0; i < 2000 && !s.logged(failed); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.poll();
  }
  EXPECT_TRUE(s.logged(failed));
  EXPECT_FALSE(s.resident(broken));
}

TEST(WorldStreaming, ALoadIsWeighedBeforeItsFieldIsMadeAndARefusalIsSaidOnce) {
  Streaming s;
  const auto& share = s.editor.project.budget.share(vexmora_core::BudgetShare::Terrains);
  // A chunk file whose header claims 600 chunks (150 MiB as dense ones) and
  // holds none of them: weighed from the header, it is refused, not read.
  const Entity heavy = s.body("Heavy", 4, DVec3(500.0, 0, 0), false);
  // After the four letters come four 32-bit words, each written lowest byte first. For 600, or
  // 0x258, that is 58 02 00 00. The file ends there at 20 bytes, so a reader that trusted the
  // count would run out of data.
  std::string header = "VCF1";
  for (const std::uint32_t word : {1u, 0x3f800000u, 0xffffffffu, 600u})
    for (int k = 0; k < 4; ++k) header += static_cast<char>(word >> (8 * k) & 0xFF);
  test_support::write_file(s.terrain_file("first.4.cfield"), header);
  // A genspec whose box of 630 voxels a side would be generated for minutes
  // into thousands of chunks: refused before any voxel is made.
  const Entity vast = s.body("Vast", 5, DVec3(-500.0, 0, 0), false);
  s.w().insert(vast, m::TerrainGen{"(radius: 300.0, voxel: 1.0)"});
  // The range follows the celestial body radius of 10, not the genspec's 300: each body is about
  // 707 units, or 70.7 R, away.
  const DVec3 view(0.0, 500.0, 0.0);  // within 80 R of both
  s.poll(view);
  // Both loads do start as jobs. The refusal comes out of the load, not from the choice of what to
  // load.
  ASSERT_EQ(s.editor.terrain.terrain_load_jobs.size(), 2u);
  s.settle(view);
  // Further frames in range must neither try the refused bodies again nor repeat the message,
  // which is why the count below is exactly one.
  for (int i = 0; i < 3; ++i) s.poll(view);
  const auto texts = s.console_texts();
  for (const auto& [node, name] : {std::pair{heavy, "Heavy"}, std::pair{vast, "Vast"}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(s.resident(node));
    EXPECT_FALSE(s.pending(node));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), terrain::terrain_refusal(s.editor, node, 0)), 1);
  }
  EXPECT_TRUE(s.editor.terrain.terrain_load_jobs.empty());
  // A refused load has to give back whatever it reserved. A remainder here would shrink the budget
  // for later terrains.
  EXPECT_EQ(share->held(), 0u);
  // One that fits holds what it made: its field and the volume it baked.
  const Entity moon = s.body("Moon", 3, DVec3(0.0));
  s.editor.frame.playing = true;
  s.player(DVec3(40.0, 0.0, 0.0));
  s.poll();
  ASSERT_TRUE(s.resident(moon));
  const terrain::ResidentTerrain& held = s.editor.terrain.resident_terrains.at(moon.to_bits());
  // The reservation is checked against the real chunk and cell counts, so an estimate made before
  // loading has to be corrected to what was built.
  EXPECT_EQ(held.held.bytes(), terrain::terrain_share_bytes(held.field.chunks().size(), held.volume.cell_count()));
  // The share's total is this one body's bytes, so the two refused ones still hold nothing.
  EXPECT_EQ(share->held(), held.held.bytes());
}

// The nodes exist before the requests, with ids 1 to 3, so that each finished field has a terrain
// to be installed in.
TEST(PlanetBatches, OneBatchAtATimeInstallsEveryField) {
  Streaming s;
  std::vector<Entity> nodes;
  for (std::uint32_t id = 1; id <= 3; ++id) nodes.push_back(s.terrain_node("P" + std::to_string(id), id));
  // Queues one small planet the way a script call would. Nothing starts until take_planet_requests
  // empties the queue, so several calls can share one batch.
  auto ask = [&](std::uint32_t id) {
    vexmora_field::PlanetFill fill;
    fill.radius = 6.0f;
    fill.voxel = 1.0f;
    fill.relief = 1.0f;
    fill.cave_depth = 2.0f;
    fill.core_r = 1.0f;
    s.editor.script.terrain->borrow_mut()->planet_requests.push_back({id, fill});
  };
  for (std::uint32_t id = 1; id <= 3; ++id) ask(id);
  terrain::take_planet_requests(s.editor);
  EXPECT_TRUE(s.logged(kDelta + "generating 3 terrain field(s) in the background\xE2\x80\xA6"));
  // The three queued requests become a single batch, not three batches of which two would be
  // refused.
  EXPECT_EQ(s.editor.terrain.planet_batch_ids, (std::set<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(terrain::terrain_work_in_progress(s.editor.terrain));
  const std::string refused =
      "terrain.generatePlanet: a generation batch is already running" + kDash + "request dropped";
  ask(1);
  ask(2);
  // The results of the first batch have not been taken yet, so it still counts as running. The two
  // new requests are dropped together, with one message for the pair.
  terrain::take_planet_requests(s.editor);
  const auto texts = s.console_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), refused), 1);
  // Allows about 20 seconds. The batch ends on this thread, when take_planet_results finds the
  // work finished and installs the fields.
  for (int i = 0; i < 4000 && s.editor.terrain.planet_batch; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    terrain::take_planet_results(s.editor);
  }
  EXPECT_FALSE(s.editor.terrain.planet_batch.has_value());
  EXPECT_FALSE(terrain::terrain_work_in_progress(s.editor.terrain));
  for (const Entity node : nodes) EXPECT_TRUE(s.resident(node));
  EXPECT_TRUE(s.editor.terrain.terrain_refresh);
}

}  // namespace streaming_test
