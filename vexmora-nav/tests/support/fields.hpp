#pragma once
// Small walkable fields drawn as text, for building test meshes.
#include <string>
#include <vector>

#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav::test_support {

/// One floor cell per character of `rows` (row 0 is z = 0): '.' floor at
/// height 0, '0'..'9' floor at that digit × `unit`, 'a'..'d' floor of area 1..4
/// at height 0; anything else is no floor. All cells share region 0.
inline WalkableField field_from(const std::vector<std::string>& rows, float cell_size = 1.0f, float unit = 0.1f) {
  WalkableField f;
  f.depth = rows.size();
  f.width = 0;
  for (const auto& r : rows) f.width = std::max<std::uint64_t>(f.width, r.size());
  f.cell_size = cell_size;
  for (std::uint64_t z = 0; z < f.depth; ++z) {
    for (std::uint64_t x = 0; x < rows[z].size(); ++x) {
      const char c = rows[z][x];
      if (c == '.') f.cells.push_back({x, z, 0.0f, 0});
      else if (c >= '0' && c <= '9') f.cells.push_back({x, z, static_cast<float>(c - '0') * unit, 0});
      else if (c >= 'a' && c <= 'd') f.cells.push_back({x, z, 0.0f, static_cast<std::uint8_t>(c - 'a' + 1)});
    }
  }
  f.region.assign(f.cells.size(), 0);
  f.region_count = 1;
  f.column_start = column_starts(f.cells, f.width, f.depth);
  return f;
}

inline NavBakeSettings step_settings(float step) {
  NavBakeSettings s;
  s.step_height = step;
  s.agent_height = 2.0f;
  return s;
}

inline NavMesh mesh_from(const std::vector<std::string>& rows, float step = 0.25f, float cell_size = 1.0f,
                         float unit = 0.1f) {
  return *build_nav_polys(field_from(rows, cell_size, unit), step_settings(step));
}

}  // namespace vexmora_nav::test_support
