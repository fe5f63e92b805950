// Planet generation of the default settings against a bare loop over the same
// voxels that evaluates only the relief and cave noise (the goal: at most
// 1.5 times its time; the ratio is printed), chunk-file snapshot and read
// MB/s, and the time of one radius-8 dab of each brush.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "vexmora_field/chunks.hpp"
#include "vexmora_field/terrain.hpp"

namespace {

using namespace vexmora_field;

Vec3 plus(Vec3 p, float s) { return Vec3(p.x + s, p.y + s, p.z + s); }

// The anchor: every voxel of the planet's box, relief and cave noise only.
float bare_noise_loop(const PlanetFill& fill) {
  const float v = std::clamp(fill.voxel, 0.25f, 16.0f);
  const float e = fill.radius + fill.relief + 2.0f;
  const int lo = static_cast<int>(std::floor((-e - 5.0f * v) / v));
  const int hi = static_cast<int>(std::ceil((e + 5.0f * v) / v));
  float acc = 0.0f;
  for (int z = lo; z <= hi; ++z)
    for (int y = lo; y <= hi; ++y)
      for (int x = lo; x <= hi; ++x) {
        const Vec3 p(static_cast<float>(x) * v, static_cast<float>(y) * v, static_cast<float>(z) * v);
        const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        const Vec3 dir = r > 0.001f ? p / r : Vec3(1.0f, 0.0f, 0.0f);
        acc += terrain_noise(fill.seed, dir * fill.bump_freq, 5);
        acc += terrain_noise(fill.seed, p * 0.018f, 3);
        acc += terrain_noise(fill.seed, plus(p * 0.018f, 51.7f), 3);
        acc += terrain_noise(fill.seed, plus(p * 0.008f, 113.0f), 2);
        acc += terrain_noise(fill.seed, plus(p * 0.008f, 7.9f), 2);
      }
  return acc;
}

double seconds_of(auto fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_GeneratePlanetVsNoiseLoop(benchmark::State& state) {
  const PlanetFill fill;
  double planet = 0.0, anchor = 0.0;
  for (auto _ : state) {
    planet += seconds_of([&] { benchmark::DoNotOptimize(generate_planet(fill)); });
    anchor += seconds_of([&] { benchmark::DoNotOptimize(bare_noise_loop(fill)); });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["planet_s"] = planet / n;
  state.counters["noise_loop_s"] = anchor / n;
  state.counters["ratio"] = planet / anchor;
  std::printf("generate_planet %.3f s, noise loop %.3f s, ratio %.2f (goal <= 1.5)\n", planet / n, anchor / n,
              planet / anchor);
}
BENCHMARK(BM_GeneratePlanetVsNoiseLoop)->Unit(benchmark::kMillisecond)->Iterations(2);

const Field& planet_field() {
  static const Field field = *generate_planet(PlanetFill{});
  return field;
}

void BM_Snapshot(benchmark::State& state) {
  const Field& f = planet_field();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = f.snapshot();
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& state) {
  const std::vector<std::uint8_t> file = planet_field().snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(read_field_chunk_file(file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

// One r 8 dab of a brush on a fresh copy of a flat, generated slab surface.
void BM_Dab(benchmark::State& state) {
  Field base(1.0f);
  base.fill_box(Vec3(-40.0f, -12.0f, -40.0f), Vec3(40.0f, 0.0f, 40.0f), Vec3(0.4f, 0.5f, 0.3f));
  const Vec3 c(3.0f, 0.0f, -2.0f);
  const int brush = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Field f = base;
    state.ResumeTiming();
    switch (brush) {
      case 0:
      case 1:
      case 2:
      case 3:
        benchmark::DoNotOptimize(f.sculpt(static_cast<SculptKind>(brush), c, 8.0f, 0.8f, 0.4f, Falloff::Smoothstep));
        break;
      case 4:
        benchmark::DoNotOptimize(f.paint_color(c, 8.0f, 0.8f, Vec3(1.0f, 0.2f, 0.1f), 0.4f, Falloff::Dome));
        break;
      default:
        benchmark::DoNotOptimize(f.paint_slot(c, 8.0f, 6));
    }
    state.PauseTiming();
    f = Field(1.0f);  // the copy's release is not the brush's cost
    state.ResumeTiming();
  }
  static const char* names[] = {"raise", "lower", "smooth", "flatten", "paint_color", "paint_slot"};
  state.SetLabel(names[brush]);
}
BENCHMARK(BM_Dab)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace
