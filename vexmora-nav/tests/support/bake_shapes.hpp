#pragma once
// Geometry for bake tests: flat quads, boxes with outward faces, and
// heightfields drawn as text.
#include <string>
#include <vector>

#include "vexmora_nav/heightfield.hpp"
#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav::test_support {

/// Two triangles p0 p1 p2 and p0 p2 p3, wound so that (B − A) × (C − A)
/// points along `out`.
inline void add_quad(std::vector<NavTriangle>& tris, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 out) {
  const Vec3 e1 = p1 - p0, e2 = p2 - p0;
  const Vec3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
  if (n.x * out.x + n.y * out.y + n.z * out.z >= 0) {
    tris.push_back({p0, p1, p2});
    tris.push_back({p0, p2, p3});
  } else {
    tris.push_back({p0, p2, p1});
    tris.push_back({p0, p3, p2});
  }
}

/// A flat floor over [x0, x1] × [z0, z1] at height y, facing up.
inline void add_floor(std::vector<NavTriangle>& tris, float x0, float z0, float x1, float z1, float y) {
  add_quad(tris, {x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}, {0, 1, 0});
}

/// A closed box with its twelve triangles facing outward.
inline void add_box(std::vector<NavTriangle>& tris, Vec3 lo, Vec3 hi) {
  const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
  add_quad(tris, {x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {0, 1, 0});
  add_quad(tris, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0});
  add_quad(tris, {x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {-1, 0, 0});
  add_quad(tris, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {1, 0, 0});
  add_quad(tris, {x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {0, 0, -1});
  add_quad(tris, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1});
}

/// One column per character of `rows` (row 0 is z = 0), origin (0, 0, 0):
/// '0'..'9' a walkable floor at that digit × `unit`; 'w' a wall (top 3,
/// bottom 0, not walkable); 'o' a floor at 0 under a solid slab from 2.5 to 3;
/// anything else an empty column.
inline Heightfield heightfield_from(const std::vector<std::string>& rows, float cell_size = 1.0f,
                                    float unit = 0.1f) {
  Heightfield hf;
  hf.depth = rows.size();
  for (const auto& r : rows) hf.width = std::max<std::uint64_t>(hf.width, r.size());
  hf.cell_size = cell_size;
  for (std::uint64_t z = 0; z < hf.depth; ++z) {
    for (std::uint64_t x = 0; x < hf.width; ++x) {
      hf.column_start.push_back(static_cast<std::uint32_t>(hf.spans.size()));
      const char c = x < rows[z].size() ? rows[z][x] : ' ';
      if (c >= '0' && c <= '9') {
        const float h = static_cast<float>(c - '0') * unit;
        hf.spans.push_back({h, h, true});
      } else if (c == 'w') {
        hf.spans.push_back({3.0f, 0.0f, false});
      } else if (c == 'o') {
        hf.spans.push_back({0.0f, 0.0f, true});
        hf.spans.push_back({3.0f, 2.5f, false});
      }
    }
  }
  hf.column_start.push_back(static_cast<std::uint32_t>(hf.spans.size()));
  return hf;
}

}  // namespace vexmora_nav::test_support
