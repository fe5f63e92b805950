#pragma once
// What the carving and the region splice share: turning a rectangle into a
// polygon on the mesh's cell grid, the order of a portal list, and finding
// the polygons of the link ends again after the polygons changed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "total_order.hpp"
#include "vexmora_nav/carve.hpp"
#include "vexmora_nav/index.hpp"
#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav::rect_poly {

/// Edges closer than this meet; pieces no wider than it are dropped.
inline constexpr float kEdgeTolerance = 0.0001f;

inline float cell_of(const NavMesh& mesh) { return std::fmax(mesh.cell_size, 0.0001f); }

/// A grid coordinate rounded to a whole cell index: halves away from zero,
/// negatives and NaN give 0, values past the range saturate.
inline std::uint64_t cell_index(float v) {
  const float r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

/// `source` with its rectangle replaced by `r`: cell span on the mesh's grid,
/// centre in the middle of the rectangle and of the height range.
inline NavPoly poly_from_rect(const NavMesh& mesh, const NavPoly& source, const CarveRect& r) {
  const float c = cell_of(mesh);
  const Vec3 o = mesh.origin;
  const std::uint64_t x0 = cell_index((r.x0 - o.x) / c), z0 = cell_index((r.z0 - o.z) / c);
  const std::uint64_t x1 = cell_index((r.x1 - o.x) / c), z1 = cell_index((r.z1 - o.z) / c);
  NavPoly p = source;
  p.x = x0;
  p.z = z0;
  p.width = x1 > x0 ? x1 - x0 : 1;
  p.depth = z1 > z0 ? z1 - z0 : 1;
  p.min_x = r.x0;
  p.min_z = r.z0;
  p.max_x = r.x1;
  p.max_z = r.z1;
  p.center = Vec3((r.x0 + r.x1) / 2, (source.min_y + source.max_y) / 2, (r.z0 + r.z1) / 2);
  return p;
}

/// Whether two rectangles are too far apart to share an edge.
inline bool rects_apart(const NavPoly& a, const NavPoly& b) {
  return b.min_x > a.max_x + kEdgeTolerance || a.min_x > b.max_x + kEdgeTolerance ||
         b.min_z > a.max_z + kEdgeTolerance || a.min_z > b.max_z + kEdgeTolerance;
}

/// Portal lists in their fixed order: by neighbour, then the left end's x, then z.
inline void sort_portal_list(std::vector<NavPortal>& list) {
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(), [](const NavPortal& a, const NavPortal& b) {
    if (a.neighbour != b.neighbour) return a.neighbour < b.neighbour;
    if (total_order_key(a.left.x) != total_order_key(b.left.x))
      return total_order_key(a.left.x) < total_order_key(b.left.x);
    return total_order_key(a.left.z) < total_order_key(b.left.z);
  });
}

/// Every link end moved onto its nearest polygon of the current polygons
/// (within max(agent_height, 0.5)), or onto none.
inline void resolve_link_polys(NavMesh& mesh) {
  const float reach = std::fmax(mesh.settings.agent_height, 0.5f);
  const NavQueryFilter all;
  for (OffMeshLink& l : mesh.links) {
    const auto from = nearest_poly(mesh, l.from, reach, all);
    const auto to = nearest_poly(mesh, l.to, reach, all);
    l.from_poly = from ? static_cast<std::uint32_t>(from->poly) : kNoPoly;
    l.to_poly = to ? static_cast<std::uint32_t>(to->poly) : kNoPoly;
  }
  mesh.invalidate_link_caches();
}

}  // namespace vexmora_nav::rect_poly
