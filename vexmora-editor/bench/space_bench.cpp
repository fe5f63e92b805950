// The orbital clock against the physics step it runs beside: one tick of
// 50 celestial bodies on their rails with 1,000 rigid bodies riding along,
// next to one physics step of the same world.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/editor.hpp"
#include "play/play.hpp"
#include "play/space.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace {

namespace m = vexmora_core::matter;
using namespace vexmora_editor;
using vexmora_core::math::DVec3;

constexpr double kTick = 1.0 / 60.0;

std::unique_ptr<app::Editor> solar_system() {
  // The project is an empty scratch folder of this run's own, held as a root.
  static const vx_bench::Scratch scratch("space-bench");
  const std::filesystem::path& dir = scratch.path();
  auto e = std::make_unique<app::Editor>(app::EditorInit{"bench", dir});
  e->app.console.echo = false;
  auto& w = e->world.entities;
  auto node = [&](const std::string& name, DVec3 at) {
    const auto x = w.spawn();
    vexmora_core::ecs::Transform t;
    t.position = at;
    w.insert(x, t);
    w.insert(x, m::Name{name});
    return x;
  };
  m::CelestialBody sun;
  sun.mu = 1e9;
  sun.body_radius = 100.0;
  w.insert(node("Sun", DVec3(0.0)), sun);
  for (int i = 1; i < 50; ++i) {
    m::CelestialBody p;
    p.mu = 1e5;
    p.body_radius = 10.0;
    p.parent = "Sun";
    p.a = 2000.0 + 400.0 * i;
    p.m0 = 0.37 * i;
    w.insert(node("Planet" + std::to_string(i), DVec3(p.a, 0, 0)), p);
  }
  // The bodies stand in a grid near the sun's surface, off the planets.
  for (int i = 0; i < 1000; ++i) {
    const double x = 150.0 + 3.0 * (i % 40), z = 3.0 * (i / 40);
    m::RigidBody rb;
    w.insert(node("Crate" + std::to_string(i), DVec3(x, 0, z)), rb);
  }
  play::toggle_play(*e);
  return e;
}

void BM_UpdateSpace(benchmark::State& state) {
  auto e = solar_system();
  for (auto _ : state) play::update_space(*e, kTick);
  benchmark::DoNotOptimize(play::space_state(*e).time);
}
BENCHMARK(BM_UpdateSpace)->Unit(benchmark::kMicrosecond);

void BM_PhysicsStep(benchmark::State& state) {
  auto e = solar_system();
  for (auto _ : state) e->world.physics->step(static_cast<float>(kTick), std::nullopt);
}
BENCHMARK(BM_PhysicsStep)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_UpdateSpace", "BM_PhysicsStep", "orbital tick, 50 bodies + 1,000 rigid bodies / one physics step",
        "at most 0.5"}},
      {.default_repetitions = 5});
}
