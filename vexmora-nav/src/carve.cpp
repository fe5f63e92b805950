/*
 * Rebuilds a navigation mesh around box obstacles by cutting rectangles out of its polygons.
 * Adding, removing or clearing obstacles edits the list in the mesh and then reruns the whole
 * carve from a saved uncarved copy, so cuts never pile up on earlier cuts. A carve splits the
 * polygons that boxes hit, renumbers the portals between untouched ones and works out new portals
 * along the seams. Region ids and link polygons are settled last, because they depend on the
 * finished polygons and portals.
 */
#include "vexmora_nav/carve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rect_poly.hpp"
#include "vexmora_nav/index.hpp"

namespace vexmora_nav {

namespace {

using rect_poly::kEdgeTolerance;
using rect_poly::cell_of;

/// Gives every part of a cut region that no longer touches the part holding
/// its lowest-indexed polygon a fresh region id.
void split_regions(NavMesh& mesh, std::vector<std::uint32_t> cut_regions) {
  std::sort(cut_regions.begin(), cut_regions.end());
  cut_regions.erase(std::unique(cut_regions.begin(), cut_regions.end()), cut_regions.end());
  std::uint32_t next = 1;
  if (!mesh.polys.empty()) {
    std::uint32_t top = 0;
    for (const NavPoly& p : mesh.polys) top = std::max(top, p.region);
    // Fresh ids start above the highest region still present: with regions 1, 2 and 5 the next is
    // 6, but if region 5 is wholly covered it is 3.
    next = top + 1;
  }
  const std::size_t n = mesh.polys.size();
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::uint32_t> stack;
  for (const std::uint32_t id : cut_regions) {
    bool first = true;
    for (std::size_t start = 0; start < n; ++start) {
      // The visited marks do more than stop repeats. A wholly covered region's id can be handed
      // out again as a fresh label, and the marks keep those polygons from being relabelled when
      // that id's turn comes.
      if (visited[start] || mesh.polys[start].region != id) continue;
      const std::uint32_t label = first ? id : next++;
      first = false;
      visited[start] = 1;
      stack.assign(1, static_cast<std::uint32_t>(start));
      while (!stack.empty()) {
        const std::uint32_t p = stack.back();
        stack.pop_back();
        mesh.polys[p].region = label;
        for (const NavPortal& q : mesh.portals[p]) {
          if (q.neighbour >= n || visited[q.neighbour] || mesh.polys[q.neighbour].region != id) continue;
          visited[q.neighbour] = 1;
          stack.push_back(static_cast<std::uint32_t>(q.neighbour));
        }
      }
    }
  }
}

}  // namespace

// Snaps the box outward in x and z to whole cells counted from the mesh origin, and leaves y
// exact. With origin 0, cell 0.5, centre x 1.1 and size 1, the raw range 0.6 to 1.6 becomes 0.5 to
// 2.0. A negative size acts like its absolute value. The id is left for the caller to set.
NavObstacle obstacle_box(const NavMesh& mesh, Vec3 p, Vec3 s) {
  const float c = cell_of(mesh);
  const Vec3 o = mesh.origin;
  const float hx = std::fabs(s.x) / 2, hz = std::fabs(s.z) / 2, hy = std::fabs(s.y) / 2;
  NavObstacle b;
  b.min_x = o.x + std::floor((p.x - hx - o.x) / c) * c;
  b.min_z = o.z + std::floor((p.z - hz - o.z) / c) * c;
  b.max_x = o.x + std::ceil((p.x + hx - o.x) / c) * c;
  b.max_z = o.z + std::ceil((p.z + hz - o.z) / c) * c;
  b.min_y = p.y - hy;
  b.max_y = p.y + hy;
  return b;
}

// Strict in x and z, so a box that only shares an edge does not cut. Inclusive in y, so a box
// whose bottom is exactly at a flat polygon's height does.
bool obstacle_cuts(const NavPoly& p, const NavObstacle& b) {
  return p.max_x > b.min_x && p.min_x < b.max_x && p.max_z > b.min_z && p.min_z < b.max_z && p.max_y >= b.min_y &&
         p.min_y <= b.max_y;
}

// Applies the boxes one after another, each to the rectangles left by those before it. The result
// is empty when the boxes cover the polygon.
std::vector<CarveRect> carve_poly_rect(const NavPoly& poly, std::span<const NavObstacle> boxes) {
  std::vector<CarveRect> rects{{poly.min_x, poly.min_z, poly.max_x, poly.max_z}};
  std::vector<CarveRect> next;
  for (const NavObstacle& b : boxes) {
    if (!obstacle_cuts(poly, b)) continue;
    next.clear();
    for (const CarveRect& r : rects) {
      if (r.x1 <= b.min_x || b.max_x <= r.x0 || r.z1 <= b.min_z || b.max_z <= r.z0) {
        next.push_back(r);
        continue;
      }
      // The side strips take the full z length and the other two only the x range of the box, so
      // pieces never overlap. A 0 to 10 square with a 4 to 6 hole gives x 0 to 4 and 6 to 10 at
      // full depth, then x 4 to 6 with z 0 to 4 and 6 to 10.
      if (r.x0 < b.min_x) next.push_back({r.x0, r.z0, b.min_x, r.z1});
      if (b.max_x < r.x1) next.push_back({b.max_x, r.z0, r.x1, r.z1});
      const float fx0 = std::max(r.x0, b.min_x), fx1 = std::min(r.x1, b.max_x);
      if (r.z0 < b.min_z) next.push_back({fx0, r.z0, fx1, b.min_z});
      if (b.max_z < r.z1) next.push_back({fx0, b.max_z, fx1, r.z1});
    }
    rects.swap(next);
  }
  // The negated comparisons also drop rectangles whose size is NaN.
  std::erase_if(rects, [](const CarveRect& r) { return !(r.x1 - r.x0 > kEdgeTolerance) || !(r.z1 - r.z0 > kEdgeTolerance); });
  return rects;
}

// Returns the portal as seen from r and from s, or nothing when they share no edge or their height
// gap exceeds t. With r topping out at 1.0, s starting at 1.3 and t 0.4, the portal lies at 1.15;
// with t 0.2 there is none.
std::optional<std::pair<NavPortal, NavPortal>> portal_between(const NavPoly& r, std::uint64_t r_index,
                                                              const NavPoly& s, std::uint64_t s_index, float t) {
  float y = 0;
  if (r.max_y < s.min_y) {
    if (s.min_y - r.max_y > t) return std::nullopt;
    y = (r.max_y + s.min_y) / 2;
  } else if (s.max_y < r.min_y) {
    if (r.min_y - s.max_y > t) return std::nullopt;
    y = (s.max_y + r.min_y) / 2;
  } else {
    y = (std::min(r.max_y, s.max_y) + std::max(r.min_y, s.min_y)) / 2;
  }
  const float zl = std::max(r.min_z, s.min_z), zh = std::min(r.max_z, s.max_z);
  const float xl = std::max(r.min_x, s.min_x), xh = std::min(r.max_x, s.max_x);
  Vec3 a, b;
  // The shared stretch must be longer than the tolerance, so rectangles meeting only at a corner
  // get no portal.
  if (std::fabs(r.max_x - s.min_x) <= kEdgeTolerance && zh - zl > kEdgeTolerance) {
    a = Vec3(r.max_x, y, zl);
    b = Vec3(r.max_x, y, zh);
  } else if (std::fabs(s.max_x - r.min_x) <= kEdgeTolerance && zh - zl > kEdgeTolerance) {
    a = Vec3(s.max_x, y, zl);
    b = Vec3(s.max_x, y, zh);
  } else if (std::fabs(r.max_z - s.min_z) <= kEdgeTolerance && xh - xl > kEdgeTolerance) {
    a = Vec3(xl, y, r.max_z);
    b = Vec3(xh, y, r.max_z);
  } else if (std::fabs(s.max_z - r.min_z) <= kEdgeTolerance && xh - xl > kEdgeTolerance) {
    a = Vec3(xl, y, s.max_z);
    b = Vec3(xh, y, s.max_z);
  } else {
    return std::nullopt;
  }
  // Each end pair is ordered from its own polygon's side, as the polygon
  // build orders them, so carved and baked portals agree.
  auto ordered = [&](const NavPoly& from, const NavPoly& to, std::uint64_t to_index) {
    const Vec3 A = from.center, B = to.center;
    // Going from (0, 0) to (2, 0) in x-z, the point (1, 1) scores 2 and (1, -1) scores -2, so (1,
    // 1) becomes left. Seen from the other polygon the signs flip and the ends swap.
    auto side = [&](Vec3 q) { return (q.z - A.z) * (B.x - A.x) - (q.x - A.x) * (B.z - A.z); };
    return side(a) >= side(b) ? NavPortal{to_index, a, b} : NavPortal{to_index, b, a};
  };
  return std::pair{ordered(r, s, s_index), ordered(s, r, r_index)};
}

void carve_nav_obstacle(NavMesh& mesh) {
  ++mesh.revision;
  // Must happen before anything is overwritten, and only once, since later calls see an already
  // carved mesh.
  if (!mesh.base) mesh.base = NavMeshBase{mesh.polys, mesh.portals, mesh.links};
  mesh.invalidate_poly_caches();
  const NavMeshBase& base = *mesh.base;
  if (mesh.obstacles.empty()) {
    mesh.polys = base.polys;
    mesh.portals = base.portals;
    mesh.links = base.links;
    return;
  }

  const std::size_t n = base.polys.size();
  std::vector<std::uint8_t> cut(n, 0);
  std::vector<std::uint32_t> cut_regions;
  for (std::size_t i = 0; i < n; ++i) {
    for (const NavObstacle& b : mesh.obstacles) {
      if (obstacle_cuts(base.polys[i], b)) {
        cut[i] = 1;
        cut_regions.push_back(base.polys[i].region);
        break;
      }
    }
  }

  // New polygons: uncut ones copied, cut ones replaced by their pieces.
  std::vector<NavPoly> polys;
  polys.reserve(n);
  // Stays kNoPoly for cut polygons, so it may only be read for uncut ones.
  std::vector<std::uint32_t> new_index(n, kNoPoly);
  std::vector<std::uint8_t> is_piece;
  is_piece.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const NavPoly& p = base.polys[i];
    if (!cut[i]) {
      new_index[i] = static_cast<std::uint32_t>(polys.size());
      polys.push_back(p);
      is_piece.push_back(0);
      continue;
    }
    for (const CarveRect& r : carve_poly_rect(p, mesh.obstacles)) {
      polys.push_back(rect_poly::poly_from_rect(mesh, p, r));
      is_piece.push_back(1);
    }
  }

  // Portals between uncut polygons are kept as they were; the seam set holds
  // every piece and every uncut polygon that bordered a cut one.
  std::vector<std::vector<NavPortal>> portals(polys.size());
  std::vector<std::uint32_t> seam;
  for (std::size_t k = 0; k < polys.size(); ++k)
    if (is_piece[k]) seam.push_back(static_cast<std::uint32_t>(k));
  for (std::size_t i = 0; i < n && i < base.portals.size(); ++i) {
    for (const NavPortal& q : base.portals[i]) {
      if (q.neighbour >= n) continue;
      const bool here_cut = cut[i] != 0, there_cut = cut[q.neighbour] != 0;
      if (!here_cut && !there_cut) {
        portals[new_index[i]].push_back({new_index[q.neighbour], q.left, q.right});
      } else if (!here_cut) {
        seam.push_back(new_index[i]);
      } else if (!there_cut) {
        seam.push_back(new_index[q.neighbour]);
      }
    }
  }
  // An uncut polygon is listed once per cut neighbour. Without removing duplicates, the pair loop
  // would add the same portal several times.
  std::sort(seam.begin(), seam.end());
  seam.erase(std::unique(seam.begin(), seam.end()), seam.end());
  const float tolerance = std::max(mesh.settings.step_height, 0.0f);
  for (std::size_t i = 0; i < seam.size(); ++i) {
    const std::uint32_t r = seam[i];
    const NavPoly& pr = polys[r];
    for (std::size_t j = i + 1; j < seam.size(); ++j) {
      const std::uint32_t s = seam[j];
      // Two uncut polygons already had their portal copied above, so pairing them again would
      // double it.
      if (!is_piece[r] && !is_piece[s]) continue;
      const NavPoly& ps = polys[s];
      // Rectangles that cannot touch need no closer look.
      if (rect_poly::rects_apart(pr, ps)) continue;
      if (auto pair = portal_between(pr, r, ps, s, tolerance)) {
        portals[r].push_back(pair->first);
        portals[s].push_back(pair->second);
      }
    }
  }
  for (auto& list : portals) rect_poly::sort_portal_list(list);

  mesh.polys = std::move(polys);
  mesh.portals = std::move(portals);
  mesh.links = base.links;
  // Needs the new polygons and portals already in the mesh, since it floods through both.
  if (!cut_regions.empty()) split_regions(mesh, std::move(cut_regions));

  rect_poly::resolve_link_polys(mesh);
}

// With no obstacles it returns before the carve, so the revision does not change.
std::uint64_t clear_nav_obstacles(NavMesh& mesh) {
  const std::uint64_t count = mesh.obstacles.size();
  if (count == 0) return 0;
  mesh.obstacles.clear();
  carve_nav_obstacle(mesh);
  return count;
}

// Ids come from a counter that removal does not wind back. The obstacle is stored even if it cuts
// nothing, and later carves test it again.
std::uint32_t NavMesh::add_obstacle(Vec3 center, Vec3 size) {
  NavObstacle b = obstacle_box(*this, center, size);
  b.id = ++next_obstacle_id;
  obstacles.push_back(b);
  carve_nav_obstacle(*this);
  return b.id;
}

// An unknown id returns false with the mesh and its revision untouched.
bool NavMesh::remove_obstacle(std::uint32_t id) {
  const auto it = std::find_if(obstacles.begin(), obstacles.end(), [&](const NavObstacle& o) { return o.id == id; });
  if (it == obstacles.end()) return false;
  obstacles.erase(it);
  carve_nav_obstacle(*this);
  return true;
}

}  // namespace vexmora_nav
