/*
 * Turns walkable grid cells into a mesh of rectangles joined by portals, and derives lookup data
 * from such a mesh on demand. Baking first grows rectangles greedily and records an owner for
 * every cell, then compares owners across neighbouring columns to find shared edges. The derived
 * tables, such as link adjacency, component labels and portal distances, are built inside caches
 * on request, and some feed others: coverage is computed from the labels. Code that changes
 * polygons or links on a live mesh has to call the matching invalidate method, or later queries
 * may see results for the old data.
 */
#include "vexmora_nav/mesh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "vexmora_core/panic.hpp"
#include "vexmora_nav/index.hpp"
#include "total_order.hpp"

namespace vexmora_nav {

// True when the filter changes nothing: the masks have their full values and every cost is exactly
// 1. An empty cost list passes too.
bool NavQueryFilter::is_default() const {
  if (include_mask != 0xFFFFFFFFu || link_kinds != 0xFF) return false;
  return std::all_of(costs.begin(), costs.end(), [](float c) { return c == 1.0f; });
}

bool area_allowed(const NavQueryFilter& filter, std::uint8_t area) {
  // The mask has 32 bits, so larger area numbers are let through before the shift, which would be
  // undefined for them. A mask of 5 (binary 101) allows areas 0 and 2 and refuses area 1.
  return area >= 32 || ((filter.include_mask >> area) & 1u) != 0;
}

std::vector<NavAreaType> default_nav_areas() { return {NavAreaType{"walkable", 1.0f}}; }

// Carries over placement, settings and area types but no polygons, portals or links, and no cached
// tables.
NavMesh NavMesh::empty_like(const NavMesh& mesh) {
  NavMesh out;
  out.origin = mesh.origin;
  out.cell_size = mesh.cell_size;
  out.anchor = mesh.anchor;
  out.settings = mesh.settings;
  out.areas = mesh.areas;
  return out;
}

// The index depends on polys and cell_size; after either changes, invalidate_poly_caches must run
// before the next query.
const PolyIndex& NavMesh::poly_index() const {
  return index_cache_.get([&] { return build_poly_index(polys, cell_size); });
}

// For every polygon, lists the link ends that can be entered there. Disabled links are listed as
// well, so users of the table have to check enabled themselves.
const std::vector<std::vector<NavLinkEnd>>& NavMesh::link_adjacency() const {
  return adjacency_cache_.get([&] {
    std::vector<std::vector<NavLinkEnd>> adj;
    const std::size_t n = polys.size();
    auto entry = [&](std::uint32_t poly) -> std::vector<NavLinkEnd>& {
      // The outer list gets its size with the first usable link. A mesh without any returns an
      // empty table, which must be checked for before indexing by polygon.
      if (adj.empty()) adj.resize(n);
      return adj[poly];
    };
    for (std::size_t k = 0; k < links.size(); ++k) {
      const OffMeshLink& l = links[k];
      const auto index = static_cast<std::uint32_t>(k);
      if (l.from_poly != kNoPoly && l.from_poly < n) entry(l.from_poly).push_back({index, true});
      // The far end is an entrance only if the link works both ways.
      if (l.to_poly != kNoPoly && l.to_poly < n && l.bidirectional) entry(l.to_poly).push_back({index, false});
    }
    for (auto& e : adj) {
      if (e.size() > 1) {
        // Orders by link index. A two-way link with both ends on one polygon appears twice there,
        // and its far end is put first.
        std::stable_sort(e.begin(), e.end(), [](const NavLinkEnd& a, const NavLinkEnd& b) {
          return a.link != b.link ? a.link < b.link : (!a.starts_here && b.starts_here);
        });
      }
    }
    return adj;
  });
}

namespace {

// Finds the representative of a set, pointing nodes at their grandparent on the way so later
// searches are shorter. For the chain 3, 2, 1, 0 a search from 3 hooks 3 onto 1 and then reaches
// 0.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

// Merges polygons joined by portals or enabled links into sets, then numbers the sets. Direction
// is ignored: a one-way link joins its two ends like any other. Because enabled is read here,
// switching a link on or off calls for invalidate_link_caches.
const std::vector<std::uint32_t>& NavMesh::component_labels() const {
  return labels_cache_.get([&] {
    const std::size_t n = polys.size();
    std::vector<std::uint32_t> parent(n);
    for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::uint32_t>(i);
    for (std::size_t i = 0; i < n && i < portals.size(); ++i) {
      for (const NavPortal& p : portals[i]) {
        if (p.neighbour >= n) continue;
        const std::uint32_t ri = find_root(parent, static_cast<std::uint32_t>(i));
        const std::uint32_t rn = find_root(parent, static_cast<std::uint32_t>(p.neighbour));
        if (ri != rn) parent[rn] = ri;
      }
    }
    for (const OffMeshLink& l : links) {
      if (!l.enabled || l.from_poly == kNoPoly || l.to_poly == kNoPoly) continue;
      if (l.from_poly >= n || l.to_poly >= n) continue;
      const std::uint32_t rf = find_root(parent, l.from_poly);
      const std::uint32_t rt = find_root(parent, l.to_poly);
      if (rf != rt) parent[rt] = rf;
    }
    std::vector<std::uint32_t> label_of_root(n, kNoPoly);
    std::vector<std::uint32_t> labels(n);
    std::uint32_t next = 0;
    // Numbers are given in order of each set's first polygon, so they are dense and start at 0.
    // Five polygons with portals 0-2 and 3-4 get the labels 0, 1, 0, 2, 2.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t r = find_root(parent, static_cast<std::uint32_t>(i));
      if (label_of_root[r] == kNoPoly) label_of_root[r] = next++;
      labels[i] = label_of_root[r];
    }
    return labels;
  });
}

const NavCoverage& NavMesh::coverage() const {
  return coverage_cache_.get([&] {
    const auto& labels = component_labels();
    NavCoverage c;
    if (labels.empty()) return c;
    // Works because the labels have no gaps. The 64-bit one widens the sum before it could wrap.
    c.component_count = *std::max_element(labels.begin(), labels.end()) + std::uint64_t{1};
    std::vector<float> totals(c.component_count, 0.0f);
    for (std::size_t i = 0; i < polys.size(); ++i) {
      const NavPoly& p = polys[i];
      const float a = (p.max_x - p.min_x) * (p.max_z - p.min_z);
      totals[labels[i]] += a;
      c.total_area += a;
    }
    // The share of the biggest connected part: parts of 30 and 10 give 0.75. A mesh with no area
    // gives 0 instead of dividing by zero.
    c.largest_share = c.total_area > 0 ? *std::max_element(totals.begin(), totals.end()) / c.total_area : 0.0f;
    return c;
  });
}

// Coverage goes too because it is computed from the labels. The polygon index and portal steps do
// not read links, so they stay.
void NavMesh::invalidate_link_caches() {
  adjacency_cache_.reset();
  labels_cache_.reset();
  coverage_cache_.reset();
}

// Flattens the portals into one array, where the steps of polygon p run from start[p] up to
// start[p + 1]. A step stores two distances, from the centre to the portal's midpoint and from
// there to the neighbour's centre.
const NavPortalSteps& NavMesh::portal_steps() const {
  return steps_cache_.get([&] {
    NavPortalSteps out;
    out.start.reserve(polys.size() + 1);
    out.start.push_back(0);
    out.polys.reserve(polys.size());
    for (const NavPoly& p : polys) out.polys.push_back({p.center, p.area});
    auto dist = [](Vec3 a, Vec3 b) {
      const Vec3 d = a - b;
      return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    };
    for (std::size_t p = 0; p < polys.size(); ++p) {
      if (p < portals.size()) {
        for (const NavPortal& q : portals[p]) {
          if (q.neighbour >= polys.size()) continue;
          const Vec3 mid = (q.left + q.right) * 0.5f;
          out.steps.push_back({static_cast<std::uint32_t>(q.neighbour), dist(polys[p].center, mid),
                               dist(mid, polys[q.neighbour].center)});
        }
      }
      // Pushed even for a polygon without portals, so that start has one more entry than there are
      // polygons and start[p + 1] always exists.
      out.start.push_back(static_cast<std::uint32_t>(out.steps.size()));
    }
    return out;
  });
}

// Links refer to polygons by index, so a change of polygons makes the link tables stale as well.
void NavMesh::invalidate_poly_caches() {
  index_cache_.reset();
  steps_cache_.reset();
  invalidate_link_caches();
}

// Subtracts in double precision and narrows afterwards. World x 100000000.25 with anchor 100000000
// gives exactly 0.25; narrowing first would lose the fraction, since floats of that size are 8
// apart.
Vec3 to_local(const NavMesh& mesh, const DVec3& world) {
  return Vec3(static_cast<float>(world.x - mesh.anchor.x), static_cast<float>(world.y - mesh.anchor.y),
              static_cast<float>(world.z - mesh.anchor.z));
}

DVec3 to_world(const NavMesh& mesh, const Vec3& local) {
  return DVec3(mesh.anchor.x + double(local.x), mesh.anchor.y + double(local.y), mesh.anchor.z + double(local.z));
}

// Counts cells per column and sums the counts into offsets. The offsets describe the cells list
// just when its cells are grouped by column in x + z * width order; the list is not sorted here.
std::vector<std::uint32_t> column_starts(std::span<const WalkableCell> cells, std::uint64_t width,
                                         std::uint64_t depth) {
  std::vector<std::uint32_t> start(width * depth + 1, 0);
  for (const WalkableCell& c : cells) {
    const std::uint64_t k = c.x + c.z * width;
    // Must come before the count is written, as a cell outside the grid could index past the
    // array.
    if (c.x >= width || c.z >= depth) vexmora_core::panic("walkable cell outside its grid");
    ++start[k + 1];
  }
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  return start;
}

namespace {

// Identifies one shared grid line between two polygons: the lower id in a, the higher in b, axis 0
// for neighbours along x and 1 along z.
struct ContactKey {
  std::uint32_t a, b;
  std::uint32_t axis;
  std::uint64_t line;
  bool operator==(const ContactKey&) const = default;
};

struct ContactKeyHash {
  std::size_t operator()(const ContactKey& k) const {
    std::uint64_t h = k.a * 0x9E3779B97F4A7C15ull;
    h ^= (k.b + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2));
    h ^= (k.line * 2 + k.axis) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

// The stretch of cells touched along the line, plus the sum and count needed for the mean height.
struct Contact {
  std::uint64_t lowest, highest;
  double sum;
  std::uint64_t count;
};

// Marks a cell that no polygon owns yet, and doubles as the answer when no candidate is found.
constexpr std::uint32_t kFree = 0xFFFFFFFFu;

}  // namespace

// An empty field gives no mesh, while lists whose sizes disagree with the field are treated as a
// programming error and panic. The field's cells are expected in the column order its column_start
// describes.
std::optional<NavMesh> build_nav_polys(const WalkableField& field, const NavBakeSettings& settings) {
  const auto& cells = field.cells;
  if (cells.empty()) return std::nullopt;
  const std::uint64_t width = field.width, depth = field.depth;
  if (field.column_start.size() != width * depth + 1 || field.region.size() != cells.size())
    vexmora_core::panic("walkable field lists disagree with its size");
  const float climb = std::max(settings.step_height, 0.0f);
  const float cs = field.cell_size;
  const Vec3 o = field.origin;

  std::vector<std::uint32_t> owner(cells.size(), kFree);
  NavMesh mesh;
  mesh.origin = field.origin;
  mesh.cell_size = cs;
  mesh.settings = settings;
  mesh.areas = default_nav_areas();

  // The free cell of column (cx, cz) that fits the seed and keeps the height
  // range within the climb, nearest to the range's middle.
  auto candidate = [&](std::uint64_t cx, std::uint64_t cz, std::uint32_t region, std::uint8_t area, float lo,
                       float hi) -> std::uint32_t {
    const std::uint64_t k = cx + cz * width;
    const float mid = (lo + hi) / 2;
    std::uint32_t best = kFree;
    float best_d = 0;
    for (std::uint32_t c = field.column_start[k]; c < field.column_start[k + 1]; ++c) {
      if (owner[c] != kFree || field.region[c] != region || cells[c].area != area) continue;
      const float h = cells[c].height;
      // The whole rectangle must stay within one climb, not just neighbouring cells. With heights
      // 1.0 to 1.2 and climb 0.4, a cell at 1.3 fits and one at 1.5 does not. The negated form
      // also rejects NaN.
      if (!(std::max(hi, h) - std::min(lo, h) <= climb)) continue;
      const float d = std::fabs(h - mid);
      if (best == kFree || d < best_d) {
        best = c;
        best_d = d;
      }
    }
    return best;
  };

  std::vector<std::vector<std::uint32_t>> rows;
  // Every cell still free when its turn comes starts a rectangle, so at the end each cell has
  // exactly one owner, which the contact pass relies on.
  for (std::uint32_t seed = 0; seed < cells.size(); ++seed) {
    if (owner[seed] != kFree) continue;
    const WalkableCell& sc = cells[seed];
    const std::uint32_t region = field.region[seed];
    const std::uint8_t area = sc.area;
    const std::uint64_t x0 = sc.x, z0 = sc.z;
    float lo = sc.height, hi = sc.height;
    rows.assign(1, {seed});
    // The first row is made as wide as it will go and fixes the width; further rows can only add
    // depth.
    for (std::uint64_t x = x0 + 1; x < width; ++x) {
      const std::uint32_t c = candidate(x, z0, region, area, lo, hi);
      if (c == kFree) break;
      rows[0].push_back(c);
      lo = std::min(lo, cells[c].height);
      hi = std::max(hi, cells[c].height);
    }
    const std::uint64_t w = rows[0].size();
    std::vector<std::uint32_t> row;
    for (std::uint64_t z = z0 + 1; z < depth; ++z) {
      // A trial range, so a row that fails halfway leaves the accepted lo and hi untouched.
      float rlo = lo, rhi = hi;
      row.clear();
      for (std::uint64_t x = x0; x < x0 + w; ++x) {
        const std::uint32_t c = candidate(x, z, region, area, rlo, rhi);
        if (c == kFree) break;
        row.push_back(c);
        rlo = std::min(rlo, cells[c].height);
        rhi = std::max(rhi, cells[c].height);
      }
      if (row.size() != w) break;
      rows.push_back(row);
      lo = rlo;
      hi = rhi;
    }
    // Taken before the push, so the id equals the index the polygon is about to get.
    const auto id = static_cast<std::uint32_t>(mesh.polys.size());
    for (const auto& r : rows)
      for (std::uint32_t c : r) owner[c] = id;
    NavPoly p;
    p.x = x0;
    p.z = z0;
    p.width = w;
    p.depth = rows.size();
    p.region = region;
    p.area = area;
    p.min_x = static_cast<float>(x0) * cs + o.x;
    p.min_z = static_cast<float>(z0) * cs + o.z;
    p.max_x = p.min_x + static_cast<float>(w) * cs;
    p.max_z = p.min_z + static_cast<float>(p.depth) * cs;
    p.min_y = lo;
    p.max_y = hi;
    p.center = Vec3((p.min_x + p.max_x) / 2, (lo + hi) / 2, (p.min_z + p.max_z) / 2);
    mesh.polys.push_back(p);
  }

  std::unordered_map<ContactKey, Contact, ContactKeyHash> contacts;
  for (std::uint32_t v = 0; v < cells.size(); ++v) {
    const WalkableCell& cv = cells[v];
    // Looking just towards +x and +z is enough, because the pair in the other direction is met
    // from the other cell.
    for (std::uint32_t axis = 0; axis < 2; ++axis) {
      const std::uint64_t nx = axis == 0 ? cv.x + 1 : cv.x;
      const std::uint64_t nz = axis == 0 ? cv.z : cv.z + 1;
      if (nx >= width || nz >= depth) continue;
      const std::uint64_t k = nx + nz * width;
      for (std::uint32_t c = field.column_start[k]; c < field.column_start[k + 1]; ++c) {
        if (!(std::fabs(cells[c].height - cv.height) <= settings.step_height)) continue;
        if (owner[c] == owner[v]) continue;
        // Sorting the two owners gives both orientations the same key, so all cell pairs along one
        // edge gather in one contact.
        const ContactKey key{std::min(owner[v], owner[c]), std::max(owner[v], owner[c]), axis,
                             axis == 0 ? cv.x + 1 : cv.z + 1};
        const std::uint64_t along = axis == 0 ? cv.z : cv.x;
        const double h = (double(cv.height) + double(cells[c].height)) / 2;
        auto [it, fresh] = contacts.try_emplace(key, Contact{along, along, h, 1});
        if (!fresh) {
          it->second.lowest = std::min(it->second.lowest, along);
          it->second.highest = std::max(it->second.highest, along);
          it->second.sum += h;
          ++it->second.count;
        }
      }
    }
  }

  mesh.portals.assign(mesh.polys.size(), {});
  for (const auto& [key, c] : contacts) {
    // Both end cells count, hence the + 1: cells 3 to 7 are 5 cells, or 1.25 units at cell size
    // 0.25.
    const float length = static_cast<float>(c.highest - c.lowest + 1) * cs;
    const auto y = static_cast<float>(c.sum / double(c.count));
    const float line = static_cast<float>(key.line) * cs;
    const float low = static_cast<float>(c.lowest) * cs;
    Vec3 p1, p2;
    if (key.axis == 0) {
      p1 = Vec3(line + o.x, y, low + o.z);
      p2 = Vec3(line + o.x, y, low + o.z + length);
    } else {
      p1 = Vec3(low + o.x, y, line + o.z);
      p2 = Vec3(low + o.x + length, y, line + o.z);
    }
    auto add = [&](std::uint32_t a, std::uint32_t b) {
      const Vec3 A = mesh.polys[a].center, B = mesh.polys[b].center;
      // A cross product on the x/z plane telling on which side of the line from A to B a point
      // lies. Going towards +x, the end with the larger z has the larger value and is stored as
      // left. The opposite portal swaps the ends.
      auto side = [&](Vec3 p) { return (p.z - A.z) * (B.x - A.x) - (p.x - A.x) * (B.z - A.z); };
      if (side(p1) >= side(p2))
        mesh.portals[a].push_back({b, p1, p2});
      else
        mesh.portals[a].push_back({b, p2, p1});
    };
    add(key.a, key.b);
    add(key.b, key.a);
  }
  for (auto& list : mesh.portals) {
    if (list.size() < 2) continue;
    // The contacts come out of a hash map in no fixed order; sorting gives the portal lists an
    // order based on their own values.
    std::stable_sort(list.begin(), list.end(), [](const NavPortal& a, const NavPortal& b) {
      if (a.neighbour != b.neighbour) return a.neighbour < b.neighbour;
      if (total_order_key(a.left.x) != total_order_key(b.left.x))
        return total_order_key(a.left.x) < total_order_key(b.left.x);
      return total_order_key(a.left.z) < total_order_key(b.left.z);
    });
  }
  return mesh;
}

}  // namespace vexmora_nav
