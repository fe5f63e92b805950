// Chunk meshes in their renderer slots and the level-of-detail selection:
// slots reused and replaced, appearance times, rings and their hysteresis,
// far celestial terrains, edited chunks first, and the every-fourth-frame
// turn of each terrain.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/chunk_slots.hpp"
#include "terrain/terrain_meshes.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_field/mesher.hpp"

namespace terrain_meshes_test {

using namespace vexmora_editor;
using terrain::ChunkKey;
using terrain::PlayClock;
using terrain::TerrainMeshState;
using test_support::FakeChunkSlots;
namespace m = vexmora_core::matter;

// A single flat chunk meshed with step 1. The tests that use it need a mesh with triangles, which
// the first of them asserts.
vexmora_field::ChunkMesh surface_mesh() {
  const auto field = test_support::flat_chunks_field({{0, 0, 0}});
  return vexmora_field::mesh_chunk_job(field, {0, 0, 0}, 1, true);
}

// Follows one chunk through its slot's life. The appearance time is set once, when a mesh is
// placed while the clock runs, and must survive level changes and a lost slot; otherwise a chunk
// already on screen would appear anew with each remesh.
TEST(ChunkMeshes, PlacingReusesTheSlotKeepsTheAppearanceAndReplacesADeadSlot) {
  const auto mesh = surface_mesh();
  ASSERT_FALSE(mesh.indices.empty());
  FakeChunkSlots slots;
  TerrainMeshState state;
  const ChunkKey k{1, 0, 2};

  // A first mesh while the clock stands gets no appearance time.
  terrain::place_chunk_mesh(slots, state, k, mesh, 2, PlayClock{false, 3.0f});
  ASSERT_TRUE(state.chunk_slots.contains(k));
  EXPECT_FALSE(state.appear_times.contains(k));
  const std::uint32_t first = state.chunk_slots.at(k).slot;

  // Dropped, then placed again while the clock runs: it appears now.
  terrain::drop_chunk_mesh(slots, state, k);
  EXPECT_FALSE(state.chunk_slots.contains(k));
  EXPECT_TRUE(state.empty_chunks.contains(k));
  EXPECT_FALSE(slots.live[first]);
  // Dropping marked the chunk as empty. The mark is taken off by hand so that the next placement
  // starts as for an unseen chunk.
  state.empty_chunks.erase(k);
  terrain::place_chunk_mesh(slots, state, k, mesh, 2, PlayClock{true, 4.0f});
  EXPECT_EQ(state.appear_times.at(k), 4.0f);

  // A level-0 mesh into the level-2 slot: same number, level 0, same time.
  const std::uint32_t slot = state.chunk_slots.at(k).slot;
  terrain::place_chunk_mesh(slots, state, k, mesh, 0, PlayClock{true, 9.0f});
  EXPECT_EQ(state.chunk_slots.at(k), (terrain::ChunkSlot{slot, 0}));
  EXPECT_EQ(state.appear_times.at(k), 4.0f);

  // The renderer lost the slot: the chunk gets a live one.
  slots.live[slot] = false;
  terrain::place_chunk_mesh(slots, state, k, mesh, 1, PlayClock{true, 10.0f});
  const std::uint32_t replaced = state.chunk_slots.at(k).slot;
  EXPECT_TRUE(slots.live[replaced]);
  EXPECT_EQ(state.chunk_slots.at(k).lod, 1);
  EXPECT_EQ(state.appear_times.at(k), 4.0f);
  // Neither the dropped slot nor the lost one is still live, so the chunk holds one slot after all
  // the changes.
  EXPECT_EQ(slots.live_count(), 1u);
}

// Everything kept per chunk goes, including jobs in flight and marks for empty chunks. The colour
// and the far flag belong to the terrain as a whole and have to outlive its meshes, because a far
// terrain is one whose chunks have been cleared.
TEST(ChunkMeshes, ClearingFreesEverySlotAndKeepsColourAndFar) {
  const auto mesh = surface_mesh();
  FakeChunkSlots slots;
  TerrainMeshState state;
  state.impostor_color = std::array<float, 3>{0.1f, 0.2f, 0.3f};
  state.far = true;
  for (int x = 0; x < 3; ++x) terrain::place_chunk_mesh(slots, state, {x, 0, 0}, mesh, 0, PlayClock{true, 1.0f});
  state.in_flight[{5, 0, 0}] = {1, 4};
  state.empty_chunks.insert({6, 0, 0});
  terrain::clear_chunk_meshes(slots, state);
  EXPECT_EQ(slots.live_count(), 0u);
  EXPECT_TRUE(state.chunk_slots.empty() && state.appear_times.empty() && state.in_flight.empty() &&
              state.empty_chunks.empty());
  EXPECT_EQ(state.impostor_color, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  EXPECT_TRUE(state.far);
}

// The ratio q is radius * scale / chunk size, such as 32 * 2 / 32 = 2. A small q pulls the rings
// in to 1, 2 and 3 chunks. Without a usable radius (none, zero or NaN) the default rings hold,
// whatever the scale and chunk size are.
TEST(LodSelection, RingsFollowTheBodySizeAndDefaultWithoutOne) {
  struct Case {
    std::optional<double> radius;
    float scale, chunk;
    terrain::LodRings rings;
  } cases[] = {
      {std::nullopt, 1.0f, 32.0f, {4, 10, 24}},
      {std::nullopt, 100.0f, 0.5f, {4, 10, 24}},
      {1280.0, 1.0f, 32.0f, {4, 10, 24}},  // q = 40
      {64.0, 1.0f, 32.0f, {1, 2, 3}},      // q = 2
      {32.0, 2.0f, 32.0f, {1, 2, 3}},      // scaled body, q = 2
      {0.0, 1.0f, 32.0f, {4, 10, 24}},
      {std::numeric_limits<double>::quiet_NaN(), 1.0f, 32.0f, {4, 10, 24}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(terrain::lod_rings(c.radius, c.scale, c.chunk), c.rings) << c.radius.value_or(-1.0);
}

// With rings 4, 10 and 24, a chunk gets finer as soon as it is inside the ring, but coarser only
// two chunks beyond it. Level 0 therefore stays at distance 5 and becomes 1 at 6, while level 1
// stays at 4 and becomes 0 at 3. This gap stops a chunk on the border from being remeshed back and
// forth. Levels can be skipped: level 3 at distance 2 goes straight to 0.
TEST(LodSelection, LevelsChangeOnlyPastTheHysteresis) {
  const terrain::LodRings rings{};
  struct Case {
    std::uint8_t lod;
    std::int32_t d;
    std::optional<std::uint8_t> next;
  } cases[] = {
      {1, 4, std::nullopt}, {1, 3, 0},  {0, 5, std::nullopt}, {0, 6, 1},  {0, 4, std::nullopt},
      {2, 10, std::nullopt}, {2, 9, 1}, {1, 11, std::nullopt}, {1, 12, 2}, {3, 2, 0}, {2, 27, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(terrain::lod_change(rings, c.lod, c.d), c.next) << int(c.lod) << " d " << c.d;
}

// Lower values go first. The distance is cut to a whole number, being out of range adds 100000 and
// an edit subtracts 1000000, so 10.7 gives 10, 100010 and -999990. NaN and huge distances are held
// at 536870911, which leaves room to add the 100000 without overflowing 32 bits.
TEST(LodSelection, PrioritiesPutEditsFirstAndExemptOnlyNearOnes) {
  EXPECT_EQ(terrain::remesh_priority(10.7, true, false), 10);
  EXPECT_EQ(terrain::remesh_priority(10.7, false, false), 100010);
  EXPECT_EQ(terrain::remesh_priority(10.7, true, true), -999990);
  EXPECT_EQ(terrain::remesh_priority(std::numeric_limits<double>::quiet_NaN(), true, false), 536870911);
  EXPECT_EQ(terrain::remesh_priority(1e300, false, false), 536970911);
  // Out of range at 450000: a term of 550000 waits behind the budget.
  const std::int32_t far_edit = terrain::remesh_priority(450000.0, false, true);
  EXPECT_EQ(far_edit, -450000);
  EXPECT_GE(far_edit, terrain::kExemptPriority);
  // A nearer edit that is in range gives 400000 - 1000000 = -600000, below the limit, so it is
  // exempt from the budget.
  EXPECT_LT(terrain::remesh_priority(400000.0, true, true), terrain::kExemptPriority);
}

// One terrain entity in a world, its field, and the selection's outputs.
struct LodScene {
  vexmora_core::ecs::World world;
  terrain::TerrainState terrain;
  FakeChunkSlots slots;
  vexmora_core::ecs::Entity entity;
  vexmora_field::Field field{1.0f};
  std::vector<terrain::RemeshCandidate> candidates;

  // Spawns index + 1 entities and keeps the last, since the entity's index decides in which calls
  // its terrain has its turn. A radius makes the terrain a celestial body.
  explicit LodScene(std::uint32_t index = 0, std::optional<double> radius = std::nullopt) {
    for (std::uint32_t i = 0; i <= index; ++i) entity = world.spawn();
    world.insert(entity, vexmora_core::ecs::Transform{});
    world.insert(entity, m::Matter{m::Matter::Terrain{1}});
    if (radius) {
      m::CelestialBody body;
      body.body_radius = *radius;
      world.insert(entity, body);
    }
  }
  // Creates an empty state if the terrain has none yet.
  TerrainMeshState& state() { return terrain.terrain_meshes[entity.to_bits()]; }
  // Candidates are cleared first, so they show this call alone, while slots and mesh state carry
  // over from call to call.
  void select(vexmora_core::math::DVec3 anchor, std::uint32_t calls, bool refresh = false) {
    candidates.clear();
    terrain::LodInputs in{entity, &field, anchor, refresh, calls, PlayClock{true, 1.0f}};
    terrain::select_chunk_lods(in, world, terrain, slots, candidates);
  }
};

// The anchor is in chunk 0, so chunks 0 and 1 are within ring 4 and get slots at once. Chunk 7 is
// within ring 10 and asks for level 1, and chunk 30 is past 24 and asks for level 3. Nothing was
// edited, so no priority is negative.
TEST(LodSelection, RingZeroIsMeshedInTheFrameAndTheRestBecomesCandidates) {
  LodScene s;
  s.field = test_support::flat_chunks_field({{0, 0, 0}, {1, 0, 0}, {7, 0, 0}, {30, 0, 0}});
  s.select({16.0, 16.0, 16.0}, 1);
  EXPECT_EQ(s.state().chunk_slots.size(), 2u);
  ASSERT_EQ(s.candidates.size(), 2u);
  std::map<std::int32_t, std::uint8_t> levels;
  for (const auto& c : s.candidates) levels[c.key.x] = c.lod;
  EXPECT_EQ(levels, (std::map<std::int32_t, std::uint8_t>{{7, 1}, {30, 3}}));
  EXPECT_TRUE(std::all_of(s.candidates.begin(), s.candidates.end(), [](const auto& c) { return c.priority >= 0; }));
}

TEST(LodSelection, EditedChunksAreRemeshedInPlaceOrRequestedAheadOfAll) {
  LodScene s;
  s.field = test_support::flat_chunks_field({{0, 0, 0}, {20, 0, 0}});
  s.select({16.0, 16.0, 16.0}, 1);
  // The far chunk is shown at level 2, as a worker answer would leave it.
  const auto mesh = vexmora_field::mesh_chunk_job(s.field, {20, 0, 0}, 4, true);
  terrain::place_chunk_mesh(s.slots, s.state(), {20, 0, 0}, mesh, 2, PlayClock{});
  const std::uint32_t writes = s.slots.writes;
  const std::uint32_t near_slot = s.state().chunk_slots.at({0, 0, 0}).slot;
  // The far chunk is listed twice but must give one candidate. The near chunk is remeshed in this
  // call, which accounts for the single extra write into its old slot.
  s.terrain.remesh_lists[s.entity.to_bits()] = {{20, 0, 0}, {0, 0, 0}, {20, 0, 0}};
  s.select({16.0, 16.0, 16.0}, 2);  // not this terrain's turn: only the edits
  EXPECT_EQ(s.slots.writes, writes + 1);
  EXPECT_EQ(s.state().chunk_slots.at({0, 0, 0}).slot, near_slot);
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.candidates[0].key, (ChunkKey{20, 0, 0}));
  EXPECT_EQ(s.candidates[0].lod, 2);
  EXPECT_LT(s.candidates[0].priority, terrain::kExemptPriority);
  EXPECT_FALSE(s.terrain.remesh_lists.contains(s.entity.to_bits()));

  // Edited away to nothing: the slot goes and the pass leaves the chunk alone.
  for (float& d : s.field.chunk_for_write({0, 0, 0}).distances) d = 4.0f;
  s.terrain.remesh_lists[s.entity.to_bits()] = {{0, 0, 0}};
  s.select({16.0, 16.0, 16.0}, 3);
  EXPECT_FALSE(s.state().chunk_slots.contains({0, 0, 0}));
  EXPECT_TRUE(s.state().empty_chunks.contains({0, 0, 0}));
  // Call 4 is the turn of entity 0, so the full pass runs here and must not take the empty chunk
  // for one that still lacks a mesh.
  s.select({16.0, 16.0, 16.0}, 4);
  EXPECT_TRUE(s.state().empty_chunks.contains({0, 0, 0}));
  EXPECT_TRUE(s.candidates.empty() || s.candidates[0].key != (ChunkKey{0, 0, 0}));
}

// Entity index 6 has its turn when calls % 4 equals 6 % 4 = 2, hence 2, 6 and 10. Call 1 is not
// one of them, but a terrain without any state is examined at once. No mesh is ever delivered for
// the chunk, so it comes up again on each turn.
TEST(LodSelection, EachTerrainIsExaminedEveryFourthCall) {
  LodScene s(6);
  s.field = test_support::flat_chunks_field({{12, 0, 0}});
  s.select({16.0, 16.0, 16.0}, 1);  // the first sight rebuilds
  ASSERT_EQ(s.candidates.size(), 1u);
  std::vector<std::uint32_t> examined;
  for (std::uint32_t calls = 2; calls <= 11; ++calls) {
    s.select({16.0, 16.0, 16.0}, calls);
    if (!s.candidates.empty()) examined.push_back(calls);
  }
  EXPECT_EQ(examined, (std::vector<std::uint32_t>{2, 6, 10}));
}

// With radius 2 the switch to far lies at distance 120 and the way back at 84. At 50 and 43 radii
// the terrain stays far because it already was. The refresh flag is raised just on the two
// switches, and these happen although call 1 is not the terrain's turn.
TEST(LodSelection, ACelestialTerrainTurnsFarAtSixtyRadiiAndNearOnlyWithinFortyTwo) {
  LodScene s(0, 2.0);
  s.field = test_support::flat_chunks_field({{0, 0, 0}});
  s.select({0.0, 0.0, 0.0}, 1);
  ASSERT_FALSE(s.state().chunk_slots.empty());
  ASSERT_TRUE(s.state().impostor_color.has_value());
  s.terrain.terrain_refresh = false;

  struct Step {
    double radii;
    bool far;
    bool refresh;
  } steps[] = {{59.0, false, false}, {61.0, true, true}, {50.0, true, false}, {43.0, true, false}, {41.0, false, true}};
  for (const Step& step : steps) {
    // Cleared before each step so that the flag tells about this step and not an earlier one.
    s.terrain.terrain_refresh = false;
    s.select({step.radii * 2.0, 0.0, 0.0}, 1);
    EXPECT_EQ(s.state().far, step.far) << step.radii;
    EXPECT_EQ(s.terrain.terrain_refresh, step.refresh) << step.radii;
    if (step.far) {
      EXPECT_EQ(s.slots.live_count(), 0u) << step.radii;
    }
  }
}

}  // namespace terrain_meshes_test
