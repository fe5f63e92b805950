// The remesh pump against a stand-in worker (the test holds the other ends
// of the channels), and the real `terrain-remesh` worker body: stale
// answers dropped, the budget of outstanding jobs, edits sent past it, and
// the worker's order and ending.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/worker.hpp"
#include "support/chunk_slots.hpp"
#include "terrain/remesh.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"

namespace remesh_test {

using namespace vexmora_editor;
using terrain::ChunkKey;
using terrain::RemeshJob;
using terrain::RemeshResult;
using test_support::FakeChunkSlots;
namespace m = vexmora_core::matter;
using vexmora_core::math::DVec3;

// A resident terrain, the pump's state and the worker's ends of its channels.
struct PumpScene {
  vexmora_core::ecs::World world;
  terrain::TerrainState terrain;
  FakeChunkSlots slots;
  vexmora_core::ecs::Entity entity;
  app::Receiver<RemeshJob> jobs;
  app::Sender<RemeshResult> results;
  DVec3 anchor{16.0, 16.0, 16.0};

  // Both channels are in place before the first pump, so its jobs land in `jobs`, where no thread
  // takes them. The volume is filed under entity.to_bits(), the key that remesh_lists and
  // terrain_meshes use too.
  explicit PumpScene(const std::vector<ChunkKey>& keys) {
    entity = world.spawn();
    world.insert(entity, vexmora_core::ecs::Transform{});
    world.insert(entity, m::Matter{m::Matter::Terrain{1}});
    terrain.resident_terrains.emplace(entity.to_bits(),
                                      terrain::build_terrain_volume(test_support::flat_chunks_field(keys)));
    auto [job_tx, job_rx] = app::make_channel<RemeshJob>();
    auto [result_tx, result_rx] = app::make_channel<RemeshResult>();
    terrain.remesh_jobs.emplace(std::move(job_tx));
    terrain.remesh_results.emplace(std::move(result_rx));
    jobs = std::move(job_rx);
    results = std::move(result_tx);
  }
  void pump(bool refresh = false) {
    terrain::terrain_remesh_pump(terrain, world, &slots, terrain::PlayClock{}, refresh, anchor);
  }
  // Empties the channel without waiting, so a second call returns just the jobs sent since the
  // first. The pump has returned by then, on this same thread.
  std::vector<RemeshJob> sent() {
    std::vector<RemeshJob> out;
    std::optional<RemeshJob> job;
    while (jobs.try_recv(job) == app::RecvStatus::Message) out.push_back(std::move(*job));
    return out;
  }
  // Meshes the job for real and hands back its sequence unchanged, by which the pump tells a
  // current answer from a replaced one. The answer waits in the channel until the next pump().
  void answer(const RemeshJob& job) {
    results.send(RemeshResult{vexmora_field::mesh_field_chunk(job.neighbourhood, true), job.entity, job.sequence,
                              job.key, job.lod});
  }
  terrain::TerrainMeshState& state() { return terrain.terrain_meshes.at(entity.to_bits()); }
};

TEST(RemeshPump, OnlyTheLatestRequestForAChunkIsPlaced) {
  PumpScene s({{0, 0, 0}, {20, 0, 0}});
  s.terrain.remesh_sequence = 6;
  s.pump();
  // Two chunks but one job: {0, 0, 0} gets its mesh without the worker.
  auto first = s.sent();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].sequence, 7u);
  EXPECT_EQ(first[0].lod, 2);
  // Edited before the answer came: asked again, now as sequence 9.
  s.terrain.remesh_sequence = 8;
  s.terrain.remesh_lists[s.entity.to_bits()] = {{20, 0, 0}};
  s.pump();
  auto second = s.sent();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].sequence, 9u);
  // Counts unanswered jobs, not chunks: both requests are for one chunk, and the replaced one
  // still has an answer to come.
  EXPECT_EQ(s.terrain.remesh_in_flight, 2u);

  // Answer 7 meets a chunk that now waits for 9; an unchanged write count shows that no slot was
  // touched.
  const std::uint32_t writes = s.slots.writes;
  s.answer(first[0]);
  s.pump();
  EXPECT_FALSE(s.state().chunk_slots.contains({20, 0, 0}));
  EXPECT_EQ(s.slots.writes, writes);
  s.answer(second[0]);
  s.pump();
  EXPECT_EQ(s.state().chunk_slots.at({20, 0, 0}).lod, 2);
  EXPECT_TRUE(s.state().in_flight.empty());
  // 2 - 1 - 1: the dropped answer lowers the count too, or each edit made during a remesh would
  // use up a place in the budget for good.
  EXPECT_EQ(s.terrain.remesh_in_flight, 0u);
}

TEST(RemeshPump, AFullBudgetHoldsDetailWorkButNotNearEdits) {
  PumpScene s({{0, 0, 0}, {8, 0, 0}, {9, 0, 0}, {15, 0, 0}});
  s.terrain.remesh_in_flight = terrain::kRemeshBudget;
  s.pump();
  EXPECT_TRUE(s.sent().empty());
  // A chunk held back must not be recorded as asked for, since no answer would ever come to clear
  // it.
  EXPECT_TRUE(s.state().in_flight.empty());
  s.terrain.remesh_lists[s.entity.to_bits()] = {{9, 0, 0}};
  s.pump();
  const auto jobs = s.sent();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].key, (ChunkKey{9, 0, 0}));
  // An edit passes the limit but is still counted, so the number can exceed the budget.
  EXPECT_EQ(s.terrain.remesh_in_flight, terrain::kRemeshBudget + 1);
  // Results bring the count under the budget: the detail work goes again.
  s.terrain.remesh_in_flight = 0;
  s.pump(true);
  EXPECT_EQ(s.sent().size(), 3u);
}

TEST(RemeshPump, ResultsOfRemovedTerrainsAreDroppedAndCounted) {
  PumpScene s({{0, 0, 0}});
  s.pump();
  s.terrain.remesh_in_flight = 3;
  const vexmora_core::ecs::Entity gone{40, 2};
  // An empty mesh will do: no terrain is resident for this entity, so the result is never placed.
  s.results.send(RemeshResult{{}, gone, 1, {0, 0, 0}, 1});
  s.terrain.remesh_lists[gone.to_bits()] = {{1, 1, 1}};
  s.pump();
  EXPECT_EQ(s.terrain.remesh_in_flight, 2u);
  EXPECT_FALSE(s.terrain.terrain_meshes.contains(gone.to_bits()));
  EXPECT_FALSE(s.terrain.remesh_lists.contains(gone.to_bits()));
  // The terrain itself leaves: its record and slots go.
  EXPECT_GT(s.slots.live_count(), 0u);
  // The entity stays in the world: leaving resident_terrains is enough for the pump to drop the
  // record and free its slots.
  s.terrain.resident_terrains.clear();
  s.pump();
  EXPECT_TRUE(s.terrain.terrain_meshes.empty());
  EXPECT_EQ(s.slots.live_count(), 0u);
}

TEST(RemeshPump, WithoutARendererOnlyTheWorkerStarts) {
  terrain::TerrainState t;
  vexmora_core::ecs::World world;
  // With no resident terrain no channel is made, yet the call still counts towards the 2 checked
  // below.
  terrain::terrain_remesh_pump(t, world, nullptr, {}, false, DVec3(0.0));
  EXPECT_FALSE(t.remesh_jobs.has_value());
  t.resident_terrains.emplace(1, terrain::build_terrain_volume(test_support::flat_chunks_field({{0, 0, 0}})));
  terrain::terrain_remesh_pump(t, world, nullptr, {}, true, DVec3(0.0));
  EXPECT_TRUE(t.remesh_jobs.has_value());
  EXPECT_TRUE(t.terrain_meshes.empty());
  EXPECT_EQ(t.remesh_pump_calls, 2u);
}

RemeshJob job_for(const vexmora_field::Field& field, std::uint64_t sequence, std::uint8_t lod) {
  return RemeshJob{vexmora_field::share_chunk_neighbourhood(field, {0, 0, 0}, 1 << lod), {1, 0}, sequence,
                   {0, 0, 0}, lod};
}

TEST(RemeshWorker, AnswersEveryJobInOrderThenEndsWhenTheJobsStop) {
  const auto field = test_support::flat_chunks_field({{0, 0, 0}});
  auto [job_tx, job_rx] = app::make_channel<RemeshJob>();
  auto [result_tx, result_rx] = app::make_channel<RemeshResult>();
  job_tx.send(job_for(field, 1, 0));
  job_tx.send(job_for(field, 2, 1));
  // Closed with two jobs still queued: the worker must answer both before it takes the closing as
  // its end.
  job_tx.reset();
  auto done = std::async(std::launch::async, app::terrain_remesh_worker, std::move(job_rx), std::move(result_tx));
  // Waiting for the worker's end first means every answer is already in the channel, so the
  // try_recv loop below cannot stop early on a slow one.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::vector<std::pair<std::uint64_t, std::uint8_t>> answered;
  std::optional<RemeshResult> r;
  while (result_rx.try_recv(r) == app::RecvStatus::Message) {
    EXPECT_FALSE(r->mesh.indices.empty());
    answered.emplace_back(r->sequence, r->lod);
  }
  EXPECT_EQ(answered, (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{1, 0}, {2, 1}}));
}

TEST(RemeshWorker, EndsAtItsNextSendOnceNobodyTakesResults) {
  const auto field = test_support::flat_chunks_field({{0, 0, 0}});
  auto [job_tx, job_rx] = app::make_channel<RemeshJob>();
  auto [result_tx, result_rx] = app::make_channel<RemeshResult>();
  result_rx.reset();
  // One job is needed to bring the worker to a send; with an empty, open channel it would just
  // wait for work.
  job_tx.send(job_for(field, 1, 0));
  auto done = std::async(std::launch::async, app::terrain_remesh_worker, std::move(job_rx), std::move(result_tx));
  // The job channel stays open: only the failed send can end the worker.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace remesh_test
