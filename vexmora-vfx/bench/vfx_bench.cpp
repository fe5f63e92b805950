// The particle step and the billboard packer against bare loops that do the
// same essential work over the same arrays: ageing, swap-removal and
// drag-gravity integration for the step, writing the 96-byte records for the
// packer. The ratios are printed after the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "vexmora_vfx/draw.hpp"
#include "vexmora_vfx/sim.hpp"
#include "vx_bench/ratios.hpp"

namespace {

namespace sd = vexmora_scene;
namespace vx = vexmora_vfx;

/// An effect of one World billboard track that emits nothing during the
/// measured steps, with drag and gravity, facing the camera.
std::shared_ptr<const vx::VfxEffect> vfx_bench_effect(std::uint32_t budget, sd::VfxBlendDoc blend) {
  sd::VfxTrackDoc track;
  track.blend = blend;
  track.name = "bench";
  track.space = sd::VfxSpaceDoc::World;
  track.gravity = 1.0f;
  track.drag = 0.5f;
  track.max_alive = budget;
  sd::VfxEffectDoc doc;
  doc.name = "bench";
  doc.lifetime = 1000.0f;
  doc.playback = sd::VfxPlaybackDoc::Looping;
  doc.tracks.push_back(track);
  return std::make_shared<const vx::VfxEffect>(vx::bake_vfx_effect(doc));
}

/// An instance holding n particles of long lives, spread over a cube.
vx::VfxInstance vfx_bench_instance(std::size_t n, sd::VfxBlendDoc blend = sd::VfxBlendDoc::Additive) {
  auto inst = vx::VfxInstance::make(vfx_bench_effect(static_cast<std::uint32_t>(n), blend), 1);
  auto& s = inst.tracks[0];
  for (std::size_t j = 0; j < n; ++j) {
    const float f = static_cast<float>(j);
    s.positions.push_back(vx::Vec4(std::fmod(f, 37.0f), std::fmod(f, 11.0f), -std::fmod(f, 53.0f) - 1.0f, 0.0f));
    // A few die in every step so the swap-removal path runs.
    s.velocities.push_back(vx::Vec4(1.0f, 2.0f, 0.5f, j % 97 == 0 ? 0.0f : 1e6f));
    s.orientations.push_back(vx::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    s.factors.push_back(vx::Vec4(1.0f, 1.0f, 0.0f, 0.0f));
    s.hashes.push_back(static_cast<std::uint32_t>(j));
  }
  s.alive = n;
  return inst;
}

void BM_VfxStep(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto inst = vfx_bench_instance(n);
    const auto start = std::chrono::steady_clock::now();
    vx::vfx_simulate(inst, 1.0f / 60.0f, vx::Vec3(0.0f, -10.0f, 0.0f), {});
    benchmark::DoNotOptimize(inst.tracks[0].positions.data());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

/// The same ageing, swap-removal and drag-gravity integration, bare.
void BM_VfxStepBareLoop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto inst = vfx_bench_instance(n);
    const auto start = std::chrono::steady_clock::now();
    auto& s = inst.tracks[0];
    const float dt = 1.0f / 60.0f;
    const float k = std::exp(-0.5f * dt);
    const vx::Vec3 g = vx::Vec3(0.0f, -10.0f, 0.0f) * dt;
    std::size_t j = 0;
    while (j < s.alive) {
      const float a = s.positions[j].w + dt;
      if (a >= s.velocities[j].w) {
        const std::size_t last = s.alive - 1;
        s.positions[j] = s.positions[last];
        s.velocities[j] = s.velocities[last];
        s.orientations[j] = s.orientations[last];
        s.factors[j] = s.factors[last];
        s.hashes[j] = s.hashes[last];
        s.positions.pop_back();
        s.velocities.pop_back();
        s.orientations.pop_back();
        s.factors.pop_back();
        s.hashes.pop_back();
        --s.alive;
        continue;
      }
      const vx::Vec3 v = vx::Vec3(s.velocities[j]) * k + g;
      s.positions[j] = vx::Vec4(vx::Vec3(s.positions[j]) + v * dt, a);
      s.velocities[j] = vx::Vec4(v, s.velocities[j].w);
      ++j;
    }
    benchmark::DoNotOptimize(s.positions.data());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

/// Range 1: the blend mode; Alpha adds the back-to-front sort.
void BM_VfxPackBillboards(benchmark::State& state) {
  const auto inst = vfx_bench_instance(static_cast<std::size_t>(state.range(0)),
                                       static_cast<sd::VfxBlendDoc>(state.range(1)));
  std::vector<vx::ParticleInstance> out;
  std::vector<vx::ParticleBatch> batches;
  out.reserve(inst.tracks[0].alive);
  const vx::Mat4 m(1.0f);
  const vx::DrawCamera camera;
  for (auto _ : state) {
    out.clear();
    batches.clear();
    vx::vfx_pack_billboards(inst, m, m, camera, out, batches);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

/// Writing the same 96-byte records from the same arrays, bare.
void BM_VfxPackBareLoop(benchmark::State& state) {
  const auto inst = vfx_bench_instance(static_cast<std::size_t>(state.range(0)));
  const auto& s = inst.tracks[0];
  std::vector<vx::ParticleInstance> out;
  out.reserve(s.alive);
  const vx::DrawCamera camera;
  const vx::Mat4 m(1.0f);
  for (auto _ : state) {
    out.clear();
    for (std::size_t j = 0; j < s.alive; ++j) {
      // The same record: the camera-relative point through the matrix, the sized quad.
      const vx::Vec4 p = s.positions[j];
      const vx::Vec3 at = vx::Vec3(m[0]) * p.x + vx::Vec3(m[1]) * p.y + vx::Vec3(m[2]) * p.z + vx::Vec3(m[3]);
      const float size = 0.25f * s.factors[j].x;
      out.push_back(vx::ParticleInstance{vx::Vec4(at, 0.0f), vx::Vec4(size, size, 0.0f, 0.0f),
                                         vx::Vec4(1.0f), vx::Vec4(camera.right, 1.0f), vx::Vec4(camera.up, 1.0f),
                                         vx::Vec4(0.5f, 0.0f, 0.0f, 0.0f)});
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_VfxStep)->Arg(10000)->Arg(100000)->UseManualTime();
BENCHMARK(BM_VfxStepBareLoop)->Arg(10000)->Arg(100000)->UseManualTime();
BENCHMARK(BM_VfxPackBillboards)->Args({100000, 1})->Args({100000, 0});
BENCHMARK(BM_VfxPackBareLoop)->Arg(100000);

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_VfxStep/10000", "BM_VfxStepBareLoop/10000", "step of 10k particles / bare loop", "at most 2"},
       {"BM_VfxStep/100000", "BM_VfxStepBareLoop/100000", "step of 100k particles / bare loop", "at most 2"},
       {"BM_VfxPackBillboards/100000/1", "BM_VfxPackBareLoop/100000",
        "packing 100k camera-facing additive billboards / bare loop", "at most 2.5"},
       {"BM_VfxPackBillboards/100000/0", "BM_VfxPackBareLoop/100000",
        "packing 100k alpha-blended billboards, sorted back to front / bare loop"}});
}
