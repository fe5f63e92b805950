// The remesh pump's cost per frame while the level-of-detail anchor flies
// over the default planet one chunk a frame, against the in-place chunk
// meshing those same frames do (the pump's own bookkeeping, everything but
// that meshing, should stay under 0.2 of it). The worker's jobs are answered
// between frames, outside the timing, as the worker thread would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "app/worker.hpp"
#include "support/default_planet.hpp"
#include "terrain/remesh.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_field/terrain.hpp"
#include "vx_bench/ratios.hpp"

using namespace vexmora_editor;
using terrain::ChunkKey;

namespace {

namespace m = vexmora_core::matter;
using Clock = std::chrono::steady_clock;

// The renderer's slot numbers without a GPU.
struct CountingSlots final : terrain::ChunkSlotTable {
  std::vector<std::uint32_t> free_list;
  std::uint32_t next = 0;
  std::uint32_t alloc(std::uint32_t, std::uint32_t) override {
    if (free_list.empty()) return next++;
    const std::uint32_t slot = free_list.back();
    free_list.pop_back();
    return slot;
  }
  bool write(std::uint32_t, const vexmora_render::MeshData& mesh) override {
    benchmark::DoNotOptimize(mesh.vertices.data());
    return true;
  }
  void free(std::uint32_t slot) override { free_list.push_back(slot); }
};

using bench_support::default_planet;

constexpr int kFrames = 34;

// Back and forth just above the planet's top, one chunk (48 units) a frame.
vexmora_core::math::DVec3 anchor_at(int frame) {
  const int step = frame < kFrames / 2 ? frame : kFrames - 1 - frame;
  return {-384.0 + 48.0 * step, 125.0, 0.0};
}

struct PathRun {
  std::vector<double> pump_ms;                       // per frame
  std::vector<std::vector<ChunkKey>> meshed_in_place;  // per frame
};

PathRun run_path() {
  vexmora_core::ecs::World world;
  const auto entity = world.spawn();
  world.insert(entity, vexmora_core::ecs::Transform{});
  world.insert(entity, m::Matter{m::Matter::Terrain{1}});
  m::CelestialBody body;
  body.body_radius = 120.0;
  world.insert(entity, body);
  terrain::TerrainState t;
  t.resident_terrains.emplace(entity.to_bits(), terrain::build_terrain_volume(default_planet()));
  auto [job_tx, jobs] = app::make_channel<terrain::RemeshJob>();
  auto [results, result_rx] = app::make_channel<terrain::RemeshResult>();
  t.remesh_jobs.emplace(std::move(job_tx));
  t.remesh_results.emplace(std::move(result_rx));
  CountingSlots slots;
  PathRun run;
  std::set<ChunkKey> answered;
  for (int frame = 0; frame < kFrames; ++frame) {
    std::set<ChunkKey> before;
    if (auto record = t.terrain_meshes.find(entity.to_bits()); record != t.terrain_meshes.end()) {
      for (const auto& [key, slot] : record->second.chunk_slots) before.insert(key);
      before.insert(record->second.empty_chunks.begin(), record->second.empty_chunks.end());
    }
    const auto start = Clock::now();
    terrain::terrain_remesh_pump(t, world, &slots, terrain::PlayClock{true, 1.0f}, false, anchor_at(frame));
    run.pump_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const auto& state = t.terrain_meshes.at(entity.to_bits());
    std::vector<ChunkKey> in_place;
    auto note = [&](ChunkKey key) {
      if (!before.contains(key) && !answered.contains(key)) in_place.push_back(key);
    };
    for (const auto& [key, slot] : state.chunk_slots) note(key);
    for (const ChunkKey key : state.empty_chunks) note(key);
    run.meshed_in_place.push_back(std::move(in_place));
    // The worker's part, untimed: answers reach the next frame's pump.
    answered.clear();
    std::optional<terrain::RemeshJob> job;
    while (jobs.try_recv(job) == app::RecvStatus::Message) {
      answered.insert(job->key);
      results.send(terrain::RemeshResult{vexmora_field::mesh_field_chunk(job->neighbourhood, true), job->entity,
                                         job->sequence, job->key, job->lod});
    }
  }
  return run;
}

PathRun& last_path() {
  static PathRun run;
  return run;
}
std::vector<double>& in_place_ms() {
  static std::vector<double> ms;
  return ms;
}

void BM_RemeshPumpPath(benchmark::State& state) {
  default_planet();
  for (auto _ : state) {
    PathRun run = run_path();
    double total = 0.0;
    for (double ms : run.pump_ms) total += ms;
    state.SetIterationTime(total / 1000.0);
    last_path() = std::move(run);
  }
}
BENCHMARK(BM_RemeshPumpPath)->UseManualTime()->Unit(benchmark::kMillisecond);

// The anchor: the same frames' in-place meshing alone. Each run meshes a
// terrain made as the pump's run makes its own (a copy of the planet, then
// its volume baked), so both mesh from memory just written and as far out of
// the caches, and the ratio holds the pump's bookkeeping rather than the
// anchor meshing one planet over and over while it stays cached.
void BM_InPlaceMeshingOfThePath(benchmark::State& state) {
  static const PathRun path = run_path();
  for (auto _ : state) {
    const terrain::ResidentTerrain resident = terrain::build_terrain_volume(default_planet());
    const vexmora_field::Field& planet = resident.field;
    std::vector<double> frames;
    double total = 0.0;
    for (const auto& keys : path.meshed_in_place) {
      const auto start = Clock::now();
      for (const ChunkKey key : keys) {
        auto mesh = vexmora_field::mesh_chunk_job(planet, key, 1, true);
        benchmark::DoNotOptimize(mesh.indices.data());
      }
      frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      total += frames.back();
    }
    state.SetIterationTime(total / 1000.0);
    in_place_ms() = std::move(frames);
  }
}
BENCHMARK(BM_InPlaceMeshingOfThePath)->UseManualTime()->Unit(benchmark::kMillisecond);

void print_frames(const char* what, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::printf("%s: median %.3f ms, worst %.3f ms per frame over %zu frames\n", what, ms[ms.size() / 2], ms.back(),
              ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_RemeshPumpPath", "BM_InPlaceMeshingOfThePath", "remesh pump / its in-place meshing alone",
        "at most 1.2"}},
      {.print_after =
           [](const vx_bench::RatioReporter&) {
             print_frames("remesh pump", last_path().pump_ms);
             print_frames("in-place meshing", in_place_ms());
           },
       .default_repetitions = 5});
}
