/*
 * Builds one fixed test level from seeded random numbers, so the same geometry comes out on each
 * run. Boxes are drawn first, the floor grid is cut from them, and the remaining cells become a
 * single-region field that is baked into a mesh. Query pairs come from a separate generator, so a
 * change to the boxes leaves the pairs as they were.
 */
#pragma once
// Level F: 400 × 400 cells of 0.25 over [0, 100]² at height 0, one region;
// a cell is floor unless its centre lies in one of 200 boxes drawn from
// std::mt19937(1). Its 1,000 query pairs come from std::mt19937(2).
#include <array>
#include <random>
#include <vector>

#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav::test_support {

struct LevelBox {
  double cx, cz, hx, hz;
};

inline std::vector<LevelBox> level_f_boxes() {
  std::mt19937 rng(1);
  // Dividing a 32-bit draw by 2^32 gives a value in [0, 1). A standard distribution object could
  // give other numbers with another library.
  auto u = [&] { return double(rng()) / 4294967296.0; };
  std::vector<LevelBox> boxes;
  for (int i = 0; i < 200; ++i) {
    LevelBox b{};
    // Separate statements fix the draw order. Centres in [5, 95) and half extents in [0.5, 2) keep
    // each box inside [3, 97].
    b.cx = 5 + 90 * u();
    b.cz = 5 + 90 * u();
    b.hx = 0.5 + 1.5 * u();
    b.hz = 0.5 + 1.5 * u();
    boxes.push_back(b);
  }
  return boxes;
}

/// Whether the cell (x, z) of level F is floor.
inline std::vector<bool> level_f_floor() {
  const auto boxes = level_f_boxes();
  std::vector<bool> floor(400 * 400, true);
  for (int z = 0; z < 400; ++z) {
    for (int x = 0; x < 400; ++x) {
      // Cell 0 is tested at 0.125 and cell 399 at 99.875; a centre exactly on a box edge counts as
      // covered.
      const double cx = (x + 0.5) * 0.25, cz = (z + 0.5) * 0.25;
      for (const auto& b : boxes) {
        if (std::abs(cx - b.cx) <= b.hx && std::abs(cz - b.cz) <= b.hz) {
          floor[x + z * 400] = false;
          break;
        }
      }
    }
  }
  return floor;
}

inline NavBakeSettings level_f_settings() {
  NavBakeSettings s;
  s.agent_height = 2.0f;
  s.step_height = 0.25f;
  s.cell_size = 0.25f;
  s.max_slope = 45.0f;
  return s;
}

inline NavMesh level_f_mesh() {
  const auto floor = level_f_floor();
  WalkableField f;
  f.width = f.depth = 400;
  f.cell_size = 0.25f;
  f.step_height = 0.25f;
  f.region_count = 1;
  for (std::uint64_t z = 0; z < 400; ++z)
    for (std::uint64_t x = 0; x < 400; ++x)
      if (floor[x + z * 400]) f.cells.push_back({x, z, 0.0f, 0});
  f.region.assign(f.cells.size(), 0);
  f.column_start = column_starts(f.cells, 400, 400);
  return *build_nav_polys(f, level_f_settings());
}

struct QueryPair {
  Vec3 a, b;
};

inline std::vector<QueryPair> level_f_pairs() {
  std::mt19937 rng(2);
  auto u = [&] { return double(rng()) / 4294967296.0; };
  std::vector<QueryPair> pairs;
  // Points are not tested against the boxes, so either end of a pair may lie off the floor.
  for (int i = 0; i < 1000; ++i) {
    const auto ax = static_cast<float>(1 + 98 * u());
    const auto az = static_cast<float>(1 + 98 * u());
    const auto bx = static_cast<float>(1 + 98 * u());
    const auto bz = static_cast<float>(1 + 98 * u());
    pairs.push_back({Vec3(ax, 0, az), Vec3(bx, 0, bz)});
  }
  return pairs;
}

}  // namespace vexmora_nav::test_support
