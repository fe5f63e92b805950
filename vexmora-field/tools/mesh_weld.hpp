/*
 * Vertices from separate meshes are first merged into shared indices, and the edges of the
 * resulting triangles are then counted by direction. `weld_meshes` has to run first, because
 * `topology` compares indices and never looks at positions. A closed, consistently wound surface
 * ends with no open edges, and its Euler number then tells its shape, 2 for a sphere.
 */
#pragma once
// Welds chunk meshes into one triangle soup by field-space position and
// counts how closed it is. Shared by the field harness and the tests.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_field/mesher.hpp"

namespace vexmora_field::weld {

struct Welded {
  // Also holds vertices that only skirts used, which is why `Topology` counts used vertices and
  // not this list's size.
  std::vector<Vec3> points;                   // one per welded vertex
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

struct Topology {
  std::size_t vertices = 0;  // welded vertices that some triangle uses
  std::size_t edges = 0;
  std::size_t triangles = 0;
  /// Edges not lying in exactly two triangles that run them in opposite
  /// directions, plus triangles that welding collapsed.
  std::size_t open = 0;
  long long euler() const {
    return static_cast<long long>(vertices) - static_cast<long long>(edges) + static_cast<long long>(triangles);
  }
};

/// Merges vertices closer than `tolerance`; skirt triangles are left out.
inline Welded weld_meshes(const std::vector<const ChunkMesh*>& meshes, float tolerance) {
  Welded out;
  struct CellHash {
    std::size_t operator()(const std::tuple<long long, long long, long long>& c) const {
      const auto [x, y, z] = c;
      return static_cast<std::size_t>(x * 73856093LL ^ y * 19349663LL ^ z * 83492791LL);
    }
  };
  std::unordered_map<std::tuple<long long, long long, long long>, std::vector<std::uint32_t>, CellHash> grid;
  auto cell_of = [&](Vec3 p) {
    return std::make_tuple(static_cast<long long>(std::floor(p.x / tolerance)),
                           static_cast<long long>(std::floor(p.y / tolerance)),
                           static_cast<long long>(std::floor(p.z / tolerance)));
  };
  auto find_or_add = [&](Vec3 p) {
    const auto [cx, cy, cz] = cell_of(p);
    // Two points within one tolerance can fall into neighbouring cells but no further apart, so
    // these 27 cells are enough.
    for (long long dz = -1; dz <= 1; ++dz)
      for (long long dy = -1; dy <= 1; ++dy)
        for (long long dx = -1; dx <= 1; ++dx) {
          // Looking up with `find` avoids creating an empty entry for each cell probed.
          auto it = grid.find({cx + dx, cy + dy, cz + dz});
          if (it == grid.end()) continue;
          for (std::uint32_t i : it->second) {
            const Vec3 d = out.points[i] - p;
            if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) <= tolerance) return i;
          }
        }
    const auto i = static_cast<std::uint32_t>(out.points.size());
    out.points.push_back(p);
    grid[{cx, cy, cz}].push_back(i);
    return i;
  };
  for (const ChunkMesh* mesh : meshes) {
    std::vector<std::uint32_t> map(mesh->positions.size());
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = find_or_add(mesh->positions[i] + mesh->origin);
    // The skirts are taken to be the last triangles of the index list: with 100 triangles and 20
    // skirts, the first 80 are kept.
    const std::size_t surface = mesh->indices.size() / 3 - mesh->skirt_triangle_count;
    for (std::size_t t = 0; t < surface; ++t)
      out.triangles.push_back(
          {map[mesh->indices[3 * t]], map[mesh->indices[3 * t + 1]], map[mesh->indices[3 * t + 2]]});
  }
  return out;
}

inline Topology topology(const Welded& w) {
  Topology t;
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
  std::vector<bool> used(w.points.size(), false);
  for (const auto& tri : w.triangles) {
    ++t.triangles;
    // A collapsed triangle still counts as a triangle and as open, but adds no edges or used
    // vertices.
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) {
      ++t.open;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      used[tri[k]] = true;
      ++directed[{tri[k], tri[(k + 1) % 3]}];
    }
  }
  for (bool u : used) t.vertices += u ? 1 : 0;
  for (const auto& [e, count] : directed) {
    const auto [a, b] = e;
    auto back = directed.find({b, a});
    const int reverse = back == directed.end() ? 0 : back->second;
    // An edge present in both directions is visited twice and counted only at a < b; one present
    // in a single direction is counted whatever its order. A lone triangle thus has 3 edges, all
    // open, and Euler number 3 - 3 + 1 = 1.
    if (a < b || reverse == 0) ++t.edges;
    // Two triangles running an edge the same way give a count of 2, so flipped winding shows up as
    // open, as does an edge shared by three or more.
    if (count != 1 || reverse != 1) {
      if (a < b || reverse == 0) ++t.open;
    }
  }
  return t;
}

}  // namespace vexmora_field::weld
