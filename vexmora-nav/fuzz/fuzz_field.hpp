#pragma once
// Fills a walkable field's cells from fuzz bytes, the one way the mesh fuzz
// targets make their grids: each cell of width × depth is left out one time
// in five, stands at one of four heights and is one time in three of area 1;
// the left half is region 0, the right half region 1.
#include <cstddef>
#include <cstdint>

#include "vexmora_nav/carve.hpp"

namespace vexmora_nav::fuzz {

template <class Bytes>
void fill_fuzz_cells(WalkableField& f, Bytes& in) {
  for (std::uint64_t z = 0; z < f.depth; ++z) {
    for (std::uint64_t x = 0; x < f.width; ++x) {
      const std::uint8_t c = in.byte();
      if (c % 5 == 0) continue;
      f.cells.push_back({x, z, static_cast<float>(c % 4) * 0.2f, static_cast<std::uint8_t>(c % 3 == 0 ? 1 : 0)});
    }
  }
  f.region.assign(f.cells.size(), 0);
  for (std::size_t i = 0; i < f.cells.size(); ++i) f.region[i] = f.cells[i].x < f.width / 2 ? 0 : 1;
  f.column_start = column_starts(f.cells, f.width, f.depth);
}

}  // namespace vexmora_nav::fuzz
