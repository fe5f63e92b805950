/*
 * Replaces the part of a level mesh inside a box with polygons from a separately baked region. The
 * checks come first, so a refused splice leaves the level as it was. The work then runs on the
 * uncarved mesh: level polygons are cut at the box, region polygons are clipped to it, and new
 * portals are sought only along the seam between them. Region ids are then settled over the joined
 * mesh, links are put on the new polygons, and the result becomes the new base before the
 * obstacles are carved again.
 */
#include "vexmora_nav/splice.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "rect_poly.hpp"
#include "vexmora_nav/carve.hpp"

namespace vexmora_nav {

namespace {

// Compares exactly, without a tolerance, and a NaN in either bake makes them differ.
bool same_settings(const NavBakeSettings& a, const NavBakeSettings& b) {
  return a.agent_radius == b.agent_radius && a.agent_height == b.agent_height && a.max_slope == b.max_slope &&
         a.step_height == b.step_height && a.cell_size == b.cell_size && a.max_drop == b.max_drop &&
         a.max_jump == b.max_jump && a.min_region_area == b.min_region_area;
}

/// Connected components through portals, whatever the region ids: each
/// keeps the smallest id among its polygons unless an earlier component took
/// it; those that lost theirs get fresh ids above every id in use.
void renumber_spliced_regions(std::vector<NavPoly>& polys, const std::vector<std::vector<NavPortal>>& portals) {
  const std::size_t n = polys.size();
  // kNoPoly marks a polygon no component has claimed yet.
  std::vector<std::uint32_t> component(n, kNoPoly);
  std::vector<std::uint32_t> candidate;
  std::vector<std::uint32_t> stack;
  for (std::size_t start = 0; start < n; ++start) {
    if (component[start] != kNoPoly) continue;
    const auto c = static_cast<std::uint32_t>(candidate.size());
    std::uint32_t smallest = polys[start].region;
    component[start] = c;
    stack.assign(1, static_cast<std::uint32_t>(start));
    while (!stack.empty()) {
      const std::uint32_t p = stack.back();
      stack.pop_back();
      smallest = std::min(smallest, polys[p].region);
      for (const NavPortal& q : portals[p]) {
        if (q.neighbour >= n || component[q.neighbour] != kNoPoly) continue;
        // Marked before it is pushed, so no polygon is stacked twice.
        component[q.neighbour] = c;
        stack.push_back(static_cast<std::uint32_t>(q.neighbour));
      }
    }
    candidate.push_back(smallest);
  }
  std::set<std::uint32_t> claimed;
  std::vector<std::uint8_t> needs_fresh(candidate.size(), 0);
  // Components claim in order of their first polygon. With smallest ids 1, 3 and 1, the first two
  // keep theirs and the third gets a fresh one: 4, if 3 is the highest id in use.
  for (std::size_t c = 0; c < candidate.size(); ++c)
    if (!claimed.insert(candidate[c]).second) needs_fresh[c] = 1;
  std::uint32_t next = 1;
  if (n > 0) {
    std::uint32_t top = 0;
    for (const NavPoly& p : polys) top = std::max(top, p.region);
    // At the largest 32-bit id this wraps to 0; the loop below then steps over ids already
    // claimed.
    next = top + 1;
  }
  for (std::size_t c = 0; c < candidate.size(); ++c) {
    if (!needs_fresh[c]) continue;
    while (claimed.contains(next)) ++next;
    candidate[c] = next;
    claimed.insert(next);
  }
  for (std::size_t p = 0; p < n; ++p) polys[p].region = candidate[component[p]];
}

/// Whether the polygon lies outside the box but shares a piece of edge with
/// its border (longer than the edge tolerance), as the pieces a previous
/// splice of the box left behind do.
bool touches_box_border(const NavPoly& p, const NavObstacle& b) {
  constexpr float t = rect_poly::kEdgeTolerance;
  // Length of the overlap along z, negative when the two are apart. A polygon with x 0..4 and z
  // 0..2 beside a box with x 4..8 and z 1..5 overlaps by 1 and meets its side at x = 4, so it
  // counts; touching at a corner gives 0 and does not.
  const float along_z = std::min(p.max_z, b.max_z) - std::max(p.min_z, b.min_z);
  const float along_x = std::min(p.max_x, b.max_x) - std::max(p.min_x, b.min_x);
  if (along_z > t && (std::fabs(p.max_x - b.min_x) <= t || std::fabs(p.min_x - b.max_x) <= t)) return true;
  return along_x > t && (std::fabs(p.max_z - b.min_z) <= t || std::fabs(p.min_z - b.max_z) <= t);
}

}  // namespace

std::string_view splice_error_text(SpliceError error) {
  switch (error) {
    case SpliceError::AnchorMismatch:
      return "the region was baked around a different anchor \xE2\x80\x94 bake it with the mesh's own origin and "
             "anchor, or its polygons describe somewhere else";
    case SpliceError::SettingsMismatch:
      return "the region was baked for a different character \xE2\x80\x94 one level cannot have two agent radii in it";
    case SpliceError::NoWidth:
      return "the region has no width";
  }
  return "the region has no width";
}

std::expected<std::uint64_t, SpliceError> splice_nav_region(NavMesh& level, Vec3 centre, Vec3 size,
                                                            const NavMesh& region) {
  // A NaN coordinate never compares equal, so it counts as different.
  if (!(level.anchor.x == region.anchor.x && level.anchor.y == region.anchor.y && level.anchor.z == region.anchor.z))
    return std::unexpected(SpliceError::AnchorMismatch);
  if (!same_settings(level.settings, region.settings)) return std::unexpected(SpliceError::SettingsMismatch);
  // Written as "not greater than 0" so that NaN is refused along with 0. The sign of the size does
  // not matter, and its height is not checked.
  if (!(std::fabs(size.x) / 2 > 0) || !(std::fabs(size.z) / 2 > 0)) return std::unexpected(SpliceError::NoWidth);

  const NavObstacle box = obstacle_box(level, centre, size);
  const NavObstacle boxes[1] = {box};

  // Always work on the uncarved mesh; the obstacles go back on at the end.
  NavMeshBase start;
  // The stored base is moved out and a new one is set at the end; without a base, the current
  // polygons are the uncarved mesh.
  if (level.base) {
    start = std::move(*level.base);
    level.base.reset();
  } else {
    start = NavMeshBase{level.polys, level.portals, level.links};
  }
  const std::size_t n = start.polys.size();
  std::vector<std::uint8_t> inside(n, 0);
  for (std::size_t i = 0; i < n; ++i) inside[i] = obstacle_cuts(start.polys[i], box) ? 1 : 0;

  std::vector<NavPoly> polys;
  polys.reserve(n + region.polys.size());
  // Maps old level indexes to new ones. A cut polygon has no single successor and stays at
  // kNoPoly, so `inside` must be checked before this is used.
  std::vector<std::uint32_t> new_index(n, kNoPoly);
  // 0 a level polygon kept whole, 1 a piece of a cut one, 2 a region polygon.
  std::vector<std::uint8_t> kind;
  kind.reserve(polys.capacity());
  for (std::size_t i = 0; i < n; ++i) {
    const NavPoly& p = start.polys[i];
    if (!inside[i]) {
      new_index[i] = static_cast<std::uint32_t>(polys.size());
      polys.push_back(p);
      kind.push_back(0);
      continue;
    }
    for (const CarveRect& r : carve_poly_rect(p, boxes)) {
      polys.push_back(rect_poly::poly_from_rect(level, p, r));
      kind.push_back(1);
    }
  }

  // Lifts the region's ids above the level's, so when the two join, the smallest id is a level one
  // and the level keeps its numbering. With level ids up to 4 the offset is 5 and region id 1
  // becomes 6.
  std::uint32_t offset = 1;
  if (n > 0) {
    std::uint32_t top = 0;
    for (const NavPoly& p : start.polys) top = std::max(top, p.region);
    offset = top + 1;  // wraps like the region ids themselves
  }
  std::vector<std::uint32_t> region_index(region.polys.size(), kNoPoly);
  for (std::size_t i = 0; i < region.polys.size(); ++i) {
    const NavPoly& p = region.polys[i];
    // The part of the polygon within the box: x 0..4 against a box of 3..8 leaves 3..4. Outside
    // the box the width comes out negative and the test below drops it.
    const CarveRect r{std::max(p.min_x, box.min_x), std::max(p.min_z, box.min_z), std::min(p.max_x, box.max_x),
                      std::min(p.max_z, box.max_z)};
    if (!(r.x1 - r.x0 > rect_poly::kEdgeTolerance) || !(r.z1 - r.z0 > rect_poly::kEdgeTolerance)) continue;
    NavPoly q = rect_poly::poly_from_rect(level, p, r);
    q.region = p.region + offset;
    region_index[i] = static_cast<std::uint32_t>(polys.size());
    polys.push_back(q);
    kind.push_back(2);
  }

  std::vector<std::vector<NavPortal>> portals(polys.size());
  // Polygons whose portals have to be worked out again: cut pieces, region polygons, and whole
  // level polygons that had a cut neighbour.
  std::vector<std::uint32_t> seam;
  for (std::size_t k = 0; k < polys.size(); ++k)
    if (kind[k] != 0) seam.push_back(static_cast<std::uint32_t>(k));
  for (std::size_t i = 0; i < n && i < start.portals.size(); ++i) {
    for (const NavPortal& q : start.portals[i]) {
      if (q.neighbour >= n) continue;
      const bool here = inside[i] != 0, there = inside[q.neighbour] != 0;
      // Between two whole polygons the portal stays valid and only the index changes. If just one
      // was cut, the whole one joins the seam; if both were, their pieces are there already.
      if (!here && !there)
        portals[new_index[i]].push_back({new_index[q.neighbour], q.left, q.right});
      else if (!here)
        seam.push_back(new_index[i]);
      else if (!there)
        seam.push_back(new_index[q.neighbour]);
    }
  }
  for (std::size_t i = 0; i < region.polys.size() && i < region.portals.size(); ++i) {
    if (region_index[i] == kNoPoly) continue;
    for (const NavPortal& q : region.portals[i]) {
      // Portals to region polygons that were clipped away are dropped with them.
      if (q.neighbour >= region.polys.size() || region_index[q.neighbour] == kNoPoly) continue;
      portals[region_index[i]].push_back({region_index[q.neighbour], q.left, q.right});
    }
  }
  // The same polygon can be added once per lost portal. Without this the pair loop would meet it
  // twice, and the binary search below needs sorted input.
  std::sort(seam.begin(), seam.end());
  seam.erase(std::unique(seam.begin(), seam.end()), seam.end());
  // Level polygons that only touch the box border from outside (a box cut
  // before, or a hole) are no neighbour of anything inside, yet the region
  // polygons must reach them. They meet region polygons only: their portals
  // to other level polygons are already in the starting mesh.
  std::vector<std::uint8_t> border_only(polys.size(), 0);
  if (!region_index.empty()) {
    const std::size_t seam_before = seam.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (inside[i] || !touches_box_border(start.polys[i], box)) continue;
      const std::uint32_t k = new_index[i];
      // Only the sorted front part is searched, because the loop appends to the same vector.
      if (std::binary_search(seam.begin(), seam.begin() + static_cast<std::ptrdiff_t>(seam_before), k)) continue;
      border_only[k] = 1;
      seam.push_back(k);
    }
    std::sort(seam.begin(), seam.end());
  }
  const float tolerance = std::max(level.settings.step_height, 0.0f);
  for (std::size_t i = 0; i < seam.size(); ++i) {
    const std::uint32_t r = seam[i];
    for (std::size_t j = i + 1; j < seam.size(); ++j) {
      const std::uint32_t s = seam[j];
      // Portals between two region polygons, or between two whole level polygons, were copied
      // above; only pairs across a cut remain.
      if (kind[r] == 2 && kind[s] == 2) continue;
      if (kind[r] == 0 && kind[s] == 0) continue;
      if ((border_only[r] && kind[s] != 2) || (border_only[s] && kind[r] != 2)) continue;
      if (rect_poly::rects_apart(polys[r], polys[s])) continue;
      if (auto pair = portal_between(polys[r], r, polys[s], s, tolerance)) {
        portals[r].push_back(pair->first);
        portals[s].push_back(pair->second);
      }
    }
  }
  // std::unique removes only adjacent repeats, so the sort has to come first.
  for (auto& list : portals) {
    rect_poly::sort_portal_list(list);
    list.erase(std::unique(list.begin(), list.end(),
                           [](const NavPortal& a, const NavPortal& b) {
                             return a.neighbour == b.neighbour && a.left == b.left && a.right == b.right;
                           }),
               list.end());
  }

  // Must wait until every portal is in place, as the components are found through them.
  renumber_spliced_regions(polys, portals);
  level.polys = std::move(polys);
  level.portals = std::move(portals);
  level.links = std::move(start.links);
  // The polygons have changed, so caches built from the old ones are dropped before the links are
  // looked up on the new mesh.
  level.invalidate_poly_caches();
  rect_poly::resolve_link_polys(level);
  // Saved before carving, so the next splice starts from a mesh without obstacle cuts but with
  // this region in it.
  level.base = NavMeshBase{level.polys, level.portals, level.links};
  level.invalidate_poly_caches();
  carve_nav_obstacle(level);
  // Counted after the obstacles went back on, so it can differ from the number of polygons in the
  // base.
  return level.polys.size();
}

}  // namespace vexmora_nav
