// Triangulating 100,000 random quads and pentagons against the anchor, a
// loop that copies the same corners into one list with fan indices (the
// goal: at most 3 times its time; the ratio is printed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "vexmora_map/triangulate.hpp"

namespace {
using vexmora_core::math::Vec3;

vexmora_scene::MapMesh random_faces(std::size_t count) {
  // The fixed seed gives the same mesh on each run, so timings can be compared.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  std::uniform_real_distribution<float> r(0.5f, 2.0f);
  vexmora_scene::MapMesh mesh;
  mesh.slots = {"Default"};
  for (std::size_t f = 0; f < count; ++f) {
    // Quads and pentagons alternate: 100,000 faces give 450,000 corners and 250,000 triangles.
    const std::uint32_t m = f % 2 == 0 ? 4 : 5;
    const Vec3 centre{u(rng), u(rng), u(rng)};
    vexmora_scene::MapFace face;
    for (std::uint32_t i = 0; i < m; ++i) {
      const float a = 6.2831855f * static_cast<float>(i) / static_cast<float>(m);
      face.verts.push_back(static_cast<std::uint32_t>(mesh.verts.size()));
      // Each corner draws its own radius, so some pentagons are concave: a corner at 0.5 between
      // two at 2 lies inside their chord, which passes 2 cos 72° = 0.62 from the centre. Those
      // cannot take the short path for convex faces.
      mesh.verts.push_back(centre + Vec3{r(rng) * std::cos(a), r(rng) * std::sin(a), 0.1f * r(rng)});
    }
    mesh.faces.push_back(std::move(face));
  }
  return mesh;
}

// The anchor: every face's corners copied into one list, fan indices.
std::size_t copy_with_fans(const vexmora_scene::MapMesh& mesh) {
  std::vector<Vec3> positions;
  std::vector<std::uint32_t> indices;
  for (const auto& face : mesh.faces) {
    const auto base = static_cast<std::uint32_t>(positions.size());
    for (std::uint32_t v : face.verts) positions.push_back(mesh.verts[v]);
    // A pentagon at base 0 gives (0,1,2), (0,2,3), (0,3,4).
    for (std::uint32_t i = 1; i + 1 < face.verts.size(); ++i) indices.insert(indices.end(), {base, base + i, base + i + 1});
  }
  // Both sizes enter the result, which the caller hands to DoNotOptimize so that the work is kept.
  return positions.size() + indices.size();
}

double seconds_of(auto fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TriangulateVsCopy(benchmark::State& state) {
  const vexmora_scene::MapMesh mesh = random_faces(100000);
  double tri = 0.0, anchor = 0.0;
  for (auto _ : state) {
    // Both sides are timed within the same iteration, so a slow spell of the machine tends to hit
    // both and disturbs the ratio less. The library's own time covers the two together; the
    // counters split them.
    tri += seconds_of([&] { benchmark::DoNotOptimize(vexmora_map::triangulate_polygon(mesh)); });
    anchor += seconds_of([&] { benchmark::DoNotOptimize(copy_with_fans(mesh)); });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["triangulate_ms"] = 1e3 * tri / n;
  state.counters["copy_ms"] = 1e3 * anchor / n;
  state.counters["ratio"] = tri / anchor;
  std::printf("triangulate_polygon %.3f ms, corner copy %.3f ms, ratio %.2f (goal <= 3)\n", 1e3 * tri / n,
              1e3 * anchor / n, tri / anchor);
}
BENCHMARK(BM_TriangulateVsCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
}  // namespace
