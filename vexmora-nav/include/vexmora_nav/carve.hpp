#pragma once
// Run-time box obstacles. The mesh keeps its uncarved polygons, portals and
// links in `base`; every change of the obstacle list rebuilds the working
// mesh from that copy, so the result depends only on the list, never on the
// order of additions and removals.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav {

/// A rectangle of the x-z plane: (x0, z0) to (x1, z1).
struct CarveRect {
  float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
  bool operator==(const CarveRect&) const = default;
};

/// The obstacle box for a local centre and full extents: x and z grown
/// outward to the mesh's cell grid, y as given. The id is left 0.
NavObstacle obstacle_box(const NavMesh& mesh, Vec3 center, Vec3 size);

/// Whether the box cuts the polygon: strict overlap in x and z, touching
/// height ranges count.
bool obstacle_cuts(const NavPoly& poly, const NavObstacle& box);

/// The pieces of the polygon's rectangle outside the boxes that cut it, in a
/// fixed order (west, east, south, north of each box in turn); pieces
/// 0.0001 or less wide or deep are dropped.
std::vector<CarveRect> carve_poly_rect(const NavPoly& poly, std::span<const NavObstacle> boxes);

/// The two portals of polygons r and s when their rectangles share an edge
/// and their height ranges lie within `tolerance` of each other: first the
/// one stored in r (towards s), then the one stored in s.
std::optional<std::pair<NavPortal, NavPortal>> portal_between(const NavPoly& r, std::uint64_t r_index,
                                                              const NavPoly& s, std::uint64_t s_index,
                                                              float tolerance);

/// Rebuilds the working polygons, portals and links from `base` and the
/// current obstacle list; raises `revision` whatever the outcome.
void carve_nav_obstacle(NavMesh& mesh);

/// Removes every obstacle and re-carves once; answers how many there were
/// (0, and no carving, when there were none).
std::uint64_t clear_nav_obstacles(NavMesh& mesh);

}  // namespace vexmora_nav
