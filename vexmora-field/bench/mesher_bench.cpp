// Chunk meshing over the dense chunks of the default planet: milliseconds per
// chunk to gather a neighbourhood and to mesh it (skirts on) at strides 1, 2,
// 4 and 8, in one run with two anchors printed beside them as ratios:
// - stride-1 meshing against a plain surface-nets pass over the same
//   neighbourhoods (one vertex per crossed cell at the mean edge crossing,
//   quads; no normals, colours or splits); goal at most 2x;
// - gathering against a memcpy of the same n^3 x 8 bytes; goal at most 3x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vexmora_field/mesher.hpp"
#include "vexmora_field/terrain.hpp"

namespace {

using namespace vexmora_field;

const Field& planet() {
  static const Field field = *generate_planet(PlanetFill{});
  return field;
}

// The fastest of three runs: the machine may be busy with other work.
double seconds_of(auto fn) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The anchor mesher: the textbook pass over the 34^3 samples of the chunk.
std::size_t plain_surface_nets(const ChunkNeighbourhood& h, std::vector<Vec3>& positions,
                               std::vector<std::uint32_t>& indices, std::vector<float>& grid,
                               std::vector<std::int32_t>& cell_vertex) {
  constexpr int kN = 32, kG = kN + 2, kC = kN + 1;
  const std::int64_t n = static_cast<std::int64_t>(h.n);
  positions.clear();
  indices.clear();
  grid.resize(kG * kG * kG);
  cell_vertex.assign(kC * kC * kC, -1);
  for (int l = -1; l <= kN; ++l)
    for (int j = -1; j <= kN; ++j) {
      const std::int64_t row = ((std::int64_t{32} * h.key.z + l - h.origin.z) * n + (32 * h.key.y + j - h.origin.y)) * n +
                               (32 * h.key.x - 1 - h.origin.x);
      std::memcpy(&grid[((l + 1) * kG + (j + 1)) * kG], &h.distances[static_cast<std::size_t>(row)], kG * sizeof(float));
    }
  auto g = [&](int i, int j, int l) { return grid[((l + 1) * kG + (j + 1)) * kG + (i + 1)]; };
  static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                        {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  const float v = h.voxel_size;
  for (int z = -1; z < kN; ++z)
    for (int y = -1; y < kN; ++y)
      for (int x = -1; x < kN; ++x) {
        float c[8];
        int mask = 0;
        for (int k = 0; k < 8; ++k) {
          c[k] = g(x + (k & 1), y + ((k >> 1) & 1), z + ((k >> 2) & 1));
          mask |= (c[k] < 0.0f) << k;
        }
        if (mask == 0 || mask == 255) continue;
        Vec3 sum(0.0f);
        float count = 0.0f;
        for (const auto& e : kEdges) {
          if (((mask >> e[0]) & 1) == ((mask >> e[1]) & 1)) continue;
          const float t = c[e[0]] / (c[e[0]] - c[e[1]]);
          const Vec3 a(e[0] & 1, (e[0] >> 1) & 1, (e[0] >> 2) & 1), b(e[1] & 1, (e[1] >> 1) & 1, (e[1] >> 2) & 1);
          sum += a + (b - a) * t;
          count += 1.0f;
        }
        cell_vertex[((z + 1) * kC + (y + 1)) * kC + (x + 1)] = static_cast<std::int32_t>(positions.size());
        positions.push_back((Vec3(x, y, z) + sum / count) * v);
      }
  auto cv = [&](int x, int y, int z) { return cell_vertex[((z + 1) * kC + (y + 1)) * kC + (x + 1)]; };
  for (int z = 0; z < kN; ++z)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) {
        const bool in = g(x, y, z) < 0.0f;
        const int s[3] = {x, y, z};
        for (int a = 0; a < 3; ++a) {
          int t[3] = {x, y, z};
          ++t[a];
          if ((g(t[0], t[1], t[2]) < 0.0f) == in) continue;
          const int b = (a + 1) % 3, d = (a + 2) % 3;
          auto at = [&](int ob, int od) {
            int q[3] = {s[0], s[1], s[2]};
            q[b] += ob;
            q[d] += od;
            return cv(q[0], q[1], q[2]);
          };
          const std::int32_t w0 = at(-1, -1), w1 = at(-1, 0), w2 = at(0, 0), w3 = at(0, -1);
          if (w0 < 0 || w1 < 0 || w2 < 0 || w3 < 0) continue;
          const auto u0 = static_cast<std::uint32_t>(w0), u1 = static_cast<std::uint32_t>(in ? w3 : w1),
                     u2 = static_cast<std::uint32_t>(w2), u3 = static_cast<std::uint32_t>(in ? w1 : w3);
          indices.insert(indices.end(), {u0, u1, u2, u0, u2, u3});
        }
      }
  return indices.size();
}

void BM_ChunkMeshing(benchmark::State& state) {
  const Field& field = planet();
  const std::vector<ChunkKey> keys = field.dense_chunk_keys();
  const double chunks = static_cast<double>(keys.size());
  for (auto _ : state) {
    std::printf("default planet: %zu dense chunks\n", keys.size());
    for (std::int32_t stride : {1, 2, 4, 8}) {
      std::vector<ChunkNeighbourhood> hoods;
      hoods.reserve(keys.size());
      for (const ChunkKey& k : keys) hoods.push_back(gather_chunk_neighbourhood(field, k, stride));
      // Each neighbourhood is dropped at once, as the remesh worker drops it
      // after meshing, so both sides reuse freed memory.
      const double gather = seconds_of([&] {
        for (const ChunkKey& k : keys) benchmark::DoNotOptimize(gather_chunk_neighbourhood(field, k, stride));
      });
      // The anchor: one memcpy of the same bytes per chunk into a fresh list.
      // Gathering reads chunks spread over the planet's memory, so the
      // anchor's source is just as cold: a new slice of a pool per chunk.
      const std::size_t bytes = static_cast<std::size_t>(hoods[0].n * hoods[0].n * hoods[0].n) * 8;
      const std::size_t slices = std::max<std::size_t>(1, (std::size_t{96} << 20) / bytes);
      std::vector<std::uint8_t> pool(slices * bytes, 1);
      const double copy = seconds_of([&] {
        for (std::size_t i = 0; i < keys.size(); ++i) {
          std::vector<std::uint8_t> to(bytes);
          std::memcpy(to.data(), pool.data() + (i % slices) * bytes, bytes);
          benchmark::DoNotOptimize(to.data());
        }
      });
      std::size_t triangles = 0;
      const double mesh = seconds_of([&] {
        triangles = 0;
        for (const ChunkNeighbourhood& h : hoods) triangles += mesh_field_chunk(h, true).indices.size() / 3;
      });
      std::printf("stride %d: gather %.3f ms/chunk (memcpy %.3f, ratio %.2f, goal <= 3), mesh %.3f ms/chunk, "
                  "%zu triangles\n",
                  stride, 1e3 * gather / chunks, 1e3 * copy / chunks, gather / copy, 1e3 * mesh / chunks, triangles);
      if (stride == 1) {
        std::vector<Vec3> positions;
        std::vector<std::uint32_t> indices;
        std::vector<float> grid;
        std::vector<std::int32_t> cells;
        std::size_t plain_tris = 0;
        const double plain = seconds_of([&] {
          plain_tris = 0;
          for (const ChunkNeighbourhood& h : hoods) plain_tris += plain_surface_nets(h, positions, indices, grid, cells) / 3;
        });
        const double bare = seconds_of([&] {
          for (const ChunkNeighbourhood& h : hoods) benchmark::DoNotOptimize(mesh_field_chunk(h, false));
        });
        std::printf("stride 1: plain surface nets %.3f ms/chunk (%zu triangles); mesher with skirts %.2fx, "
                    "without %.2fx (goal <= 2)\n",
                    1e3 * plain / chunks, plain_tris, mesh / plain, bare / plain);
        state.counters["mesh_vs_plain"] = mesh / plain;
      }
      if (stride == 1) state.counters["gather_vs_memcpy"] = gather / copy;
    }
  }
}
BENCHMARK(BM_ChunkMeshing)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
