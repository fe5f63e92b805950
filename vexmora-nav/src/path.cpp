/*
 * Finds a route over a polygon mesh in two stages. A best-first search picks a chain of polygons
 * joined by portals or off-mesh links, then a funnel pass pulls a taut line through the portals of
 * each stretch between links. find_nav_path snaps both ends to polygons, runs the search and
 * splits its corridor at the links. If the goal polygon is not reached, the route ends at the
 * expanded polygon with the smallest estimate and is marked incomplete. The search and funnel
 * buffers are thread_local and reused, so results must be copied out of them.
 */
#include "vexmora_nav/path.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "total_order.hpp"
#include "vexmora_nav/index.hpp"

namespace vexmora_nav {

namespace {

// Stands for a polygon the current query has not reached, so a first arrival of finite cost beats
// it.
constexpr float kInfCost = std::numeric_limits<float>::infinity();

/// A weight never below 0; NaN counts as 0.
float weight(float w) { return w > 0 ? w : 0.0f; }

float dist(Vec3 a, Vec3 b) {
  const Vec3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// Kinds above 2 are refused whatever the mask holds. With link_kinds 5 (binary 101), kinds 0 and 2
// pass and kind 1 does not.
bool kind_allowed(const NavQueryFilter& f, OffMeshLinkKind kind) {
  const auto k = static_cast<unsigned>(kind);
  return k <= 2 && ((f.link_kinds >> k) & 1u) != 0;
}

/// An open-list entry packed into one word: f's place in the IEEE total order
/// (made unsigned) above the polygon, so the smallest word is the smallest f
/// and, among equal f, the smaller polygon.
using OpenEntry = std::uint64_t;

// Flipping the top bit makes the signed key sort the same way when read as unsigned. f = 1.0 has
// the bits 0x3F800000, so with polygon 7 the entry is 0xBF80000000000007. The search undoes this
// after each pop, so the two must change together.
OpenEntry open_entry(float f, std::uint32_t poly) {
  const auto key = static_cast<std::uint32_t>(total_order_key(f)) ^ 0x80000000u;
  return (static_cast<std::uint64_t>(key) << 32) | poly;
}

/// A four-way min-heap of open entries: shallower than a binary heap, and
/// its four children share a cache line.
class OpenHeap {
 public:
  // Borrows the caller's vector and empties it but keeps its capacity. Entries left by a query
  // that stopped at the goal must not leak into the next one.
  explicit OpenHeap(std::vector<OpenEntry>& items) : v_(items) { v_.clear(); }
  bool empty() const { return v_.empty(); }
  void push(OpenEntry x) {
    std::size_t i = v_.size();
    v_.push_back(x);
    // Larger parents shift down into the hole and the entry is written once at the end. Entry 7
    // has parent (7 - 1) / 4 = 1, whose children are 5 to 8.
    while (i > 0) {
      const std::size_t up = (i - 1) / 4;
      if (v_[up] <= x) break;
      v_[i] = v_[up];
      i = up;
    }
    v_[i] = x;
  }
  // Needs a non-empty heap. The last entry is taken out and sunk from the root: the smallest child
  // moves up until no child is smaller than it.
  OpenEntry pop() {
    const OpenEntry top = v_.front();
    const OpenEntry x = v_.back();
    v_.pop_back();
    const std::size_t n = v_.size();
    if (n == 0) return top;
    std::size_t i = 0;
    for (;;) {
      const std::size_t c = 4 * i + 1;
      if (c >= n) break;
      std::size_t m = c;
      const std::size_t end = std::min(c + 4, n);
      for (std::size_t j = c + 1; j < end; ++j)
        if (v_[j] < v_[m]) m = j;
      if (x <= v_[m]) break;
      v_[i] = v_[m];
      i = m;
    }
    v_[i] = x;
    return top;
  }

 private:
  std::vector<OpenEntry>& v_;
};

/// What the search knows of one polygon. `stamp` says which query wrote the
/// rest, so nothing is cleared between queries.
struct SearchNode {
  float g;
  float h;
  // The cost, parent and via of this polygon count only while this equals the current query
  // number.
  std::uint32_t stamp;
  // Kept apart from `stamp` because a polygon is stamped as reached before its estimate is worked
  // out; with one stamp, an h computed for another goal would pass for current.
  std::uint32_t h_stamp;
};

/// The per-thread memory of the search; every answer is rebuilt from scratch,
/// only the memory is kept.
struct SearchScratch {
  std::vector<SearchNode> nodes;
  std::vector<std::uint64_t> parent;
  std::vector<NavVia> via;
  std::vector<OpenEntry> open;
  std::uint32_t query = 0;
};

// The smallest cost per unit of length the filter allows, capped at 1, so that distance to the
// goal times this stays a low estimate. Allowed areas costing 1 and 0.5 give 0.5; with no allowed
// area it starts at 1.
float heuristic_scale(const NavMesh& mesh, const NavQueryFilter& filter) {
  float m = kInfCost;
  const std::size_t n_areas = std::min<std::size_t>(std::max<std::size_t>(mesh.areas.size(), 1), 32);
  for (std::uint32_t i = 0; i < n_areas; ++i)
    if ((filter.include_mask >> i) & 1u) m = std::min(m, weight(nav_area_cost(mesh, filter, i)));
  float k = (std::isinf(m) || std::isnan(m)) ? 1.0f : std::min(std::max(m, 0.0f), 1.0f);
  const std::size_t n = mesh.polys.size();
  for (const OffMeshLink& l : mesh.links) {
    if (!l.enabled || l.from_poly == kNoPoly || l.to_poly == kNoPoly || l.from_poly >= n || l.to_poly >= n) continue;
    if (!area_allowed(filter, l.area) || !kind_allowed(filter, l.kind)) continue;
    const float len = dist(l.from, l.to);
    // A link can be cheaper than walking its length: 10 units long with cost 2 in an area of
    // weight 1 is 0.2 per unit, and the scale must drop to that. Very short links are skipped,
    // which also keeps the division away from zero.
    if (len > 0.001f) k = std::min(k, weight(weight(nav_area_cost(mesh, filter, l.area)) * l.cost / len));
  }
  return k;
}

}  // namespace

// An area outside the mesh's table starts from 1, and areas above 31 have no filter factor. A
// table cost of 2 with a factor of 1.5 gives 3. The result is not clamped; the search passes it
// through weight().
float nav_area_cost(const NavMesh& mesh, const NavQueryFilter& filter, std::uint32_t area) {
  const float base = area < mesh.areas.size() ? mesh.areas[area].cost : 1.0f;
  return area <= 31 ? base * filter.costs[area] : base;
}

Vec3 clamp_to_poly_box(const NavPoly& p, Vec3 v) {
  return Vec3(std::clamp(v.x, p.min_x, p.max_x), std::clamp(v.y, p.min_y, p.max_y), std::clamp(v.z, p.min_z, p.max_z));
}

// Walks from the last polygon back to the start, then reverses: 7, 4, 2 comes out as 2, 4, 7.
// `last` must index both spans, since its via is read before any check.
std::vector<CorridorStep> build_corridor(std::span<const std::uint64_t> parent, std::span<const NavVia> via,
                                         std::uint64_t start, std::uint64_t last) {
  std::vector<CorridorStep> out;
  std::uint64_t p = last;
  // A parent chain never loops; the bound only keeps a broken one finite.
  for (std::size_t guard = 0; guard <= parent.size(); ++guard) {
    out.push_back({p, via[p].link, via[p].kind});
    if (p == start || parent[p] == kNoParent || parent[p] >= parent.size()) break;
    p = parent[p];
  }
  std::reverse(out.begin(), out.end());
  // Nothing leads into the first polygon, so it counts as a portal step and find_nav_path opens
  // its first segment with it.
  out.front().kind = kViaPortal;
  return out;
}

// Both s and e must be indexes into mesh.polys. The cost starts at 0 on polygon s, so the way from
// the caller's exact start point is not in it.
NavCorridor search_nav_corridor(const NavMesh& mesh, std::uint64_t s, std::uint64_t e, Vec3 end_point,
                                const NavQueryFilter& filter) {
  const std::size_t n = mesh.polys.size();
  const float k = heuristic_scale(mesh, filter);
  // Per query: the clamped weight and allowance of every area byte, and the
  // heuristic of each polygon, worked out once when first needed.
  std::array<float, 256> area_weight;
  std::array<bool, 256> area_ok;
  for (std::uint32_t a = 0; a < 256; ++a) {
    area_weight[a] = weight(nav_area_cost(mesh, filter, a));
    area_ok[a] = area_allowed(filter, static_cast<std::uint8_t>(a));
  }
  thread_local SearchScratch scratch_store;
  SearchScratch& scratch = scratch_store;
  // The arrays only grow, so they may be longer than n; the stamps tell which entries belong to
  // this query. New nodes get stamp 0, a number no query uses.
  if (scratch.nodes.size() < n) {
    scratch.nodes.resize(n, SearchNode{kInfCost, 0, 0, 0});
    scratch.parent.resize(n, kNoParent);
    scratch.via.resize(n);
  }
  if (++scratch.query == 0) {
    // The stamp wrapped: forget every old one so none can pass for current.
    for (SearchNode& node : scratch.nodes) node.stamp = node.h_stamp = 0;
    scratch.query = 1;
  }
  const std::uint32_t query = scratch.query;
  SearchNode* const nodes = scratch.nodes.data();
  std::uint64_t* const parent = scratch.parent.data();
  NavVia* const via = scratch.via.data();
  OpenHeap open(scratch.open);
  const auto& adjacency = mesh.link_adjacency();
  const NavPortalSteps& steps = mesh.portal_steps();
  const NavSearchPoly* const packed = steps.polys.data();
  auto g = [&](std::uint64_t p) { return nodes[p].stamp == query ? nodes[p].g : kInfCost; };
  auto h = [&](std::uint64_t p) {
    SearchNode& v = nodes[p];
    if (v.h_stamp != query) {
      v.h = dist(packed[p].center, end_point) * k;
      v.h_stamp = query;
    }
    return v.h;
  };
  auto reach = [&](std::uint64_t q, float c, std::uint64_t from, NavVia how) {
    SearchNode& v = nodes[q];
    v.g = c;
    v.stamp = query;
    parent[q] = from;
    via[q] = how;
  };
  auto push = [&](std::uint64_t p, float f) { open.push(open_entry(f, static_cast<std::uint32_t>(p))); };

  reach(s, 0, kNoParent, NavVia{});
  push(s, h(s));
  std::uint64_t best = s;
  float best_h = h(s);
  bool reached = false;
  while (!open.empty()) {
    const OpenEntry top = open.pop();
    const std::uint64_t p = static_cast<std::uint32_t>(top);
    const float hp = h(p);
    const float gp = nodes[p].g;
    // Recover f exactly from the key: the key is a bijection of the float.
    const auto fkey = static_cast<std::int32_t>(static_cast<std::uint32_t>(top >> 32) ^ 0x80000000u);
    const float f = std::bit_cast<float>(fkey ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(fkey >> 31) >> 1));
    // Entries are not lowered in place; a cheaper arrival pushes a second one. If a polygon went
    // in with f 7 and later with f 6, the 6 pops first and the 7 is skipped here as stale.
    if (f > gp + hp + 1e-4f) continue;
    // Testing at the pop, not at the first arrival, leaves room for a cheaper way into the goal
    // that is still waiting in the heap.
    if (p == e) {
      reached = true;
      break;
    }
    // Remembers where to end if the goal is never popped; on a tie the earlier polygon stays.
    if (hp < best_h) {
      best = p;
      best_h = hp;
    }
    const NavPoly& pp = mesh.polys[p];
    const float wp = area_weight[pp.area];
    for (std::uint32_t i = steps.start[p]; i < steps.start[p + 1]; ++i) {
      const NavPortalStep& st = steps.steps[i];
      const std::uint32_t q = st.neighbour;
      const std::uint32_t qa = packed[q].area;
      if (!area_ok[qa]) continue;
      // Each part is charged at the weight of the polygon it crosses: 2 units at weight 1 and 3
      // units at weight 4 cost 2 + 12 = 14.
      const float c = gp + st.to_mid * wp + st.from_mid * area_weight[qa];
      // Only a strictly lower cost reopens a polygon, so an infinite or NaN cost never gets in.
      if (c < g(q)) {
        reach(q, c, p, {0, kViaPortal});
        push(q, c + h(q));
      }
    }
    if (!adjacency.empty()) {
      for (const NavLinkEnd& end : adjacency[p]) {
        const OffMeshLink& l = mesh.links[end.link];
        if (!l.enabled || l.from_poly == kNoPoly || l.to_poly == kNoPoly || l.from_poly >= n || l.to_poly >= n)
          continue;
        // A one-way link is listed at its landing end too, but cannot be entered there.
        if (!end.starts_here && !l.bidirectional) continue;
        if (!area_ok[l.area] || !kind_allowed(filter, l.kind)) continue;
        const std::uint64_t q = end.starts_here ? l.to_poly : l.from_poly;
        const std::uint8_t qa = mesh.polys[q].area;
        if (!area_ok[qa]) continue;
        const Vec3 in = end.starts_here ? l.from : l.to;
        const Vec3 out = end.starts_here ? l.to : l.from;
        // A crossing never pays back: a negative link cost would let the
        // search circle a two-way link for ever.
        const float crossing = weight(area_weight[l.area] * l.cost);
        const float c = gp + dist(pp.center, in) * wp + crossing + dist(out, mesh.polys[q].center) * area_weight[qa];
        if (c < g(q)) {
          reach(q, c, p, {end.link, end.starts_here ? kViaLinkForward : kViaLinkBackward});
          push(q, c + h(q));
        }
      }
    }
  }
  const std::uint64_t last = reached ? e : best;
  return {build_corridor(std::span(parent, n), std::span(via, n), s, last), nodes[last].g, reached};
}

// Each point is compared with the last one kept, not with its predecessor, so small steps cannot
// add up unseen: x at 0, 0.000006 and 0.000012 keeps the first and the third.
std::vector<Vec3> dedup_corners(std::span<const Vec3> points) {
  std::vector<Vec3> out;
  for (const Vec3& p : points) {
    if (out.empty()) {
      out.push_back(p);
      continue;
    }
    const Vec3& q = out.back();
    if (std::fabs(p.x - q.x) >= 1e-5f || std::fabs(p.z - q.z) >= 1e-5f || std::fabs(p.y - q.y) > 1e-4f)
      out.push_back(p);
  }
  return out;
}

// Appends the taut line from `from` to `to` through the portals between consecutive polygons. With
// `from` (0,0), a portal from left (1,2) to right (3,2) and `to` (0,6), in x and z, the goal falls
// beyond the left side, so (1,2) becomes a corner.
void string_pull(const NavMesh& mesh, std::span<const std::uint64_t> polys, Vec3 from, Vec3 to,
                 std::vector<Vec3>& corners) {
  thread_local std::vector<std::pair<Vec3, Vec3>> portals;
  thread_local std::vector<Vec3> pulled;
  portals.clear();
  pulled.clear();
  Vec3 reference = from;
  for (std::size_t i = 0; i + 1 < polys.size(); ++i) {
    const NavPortal* chosen = nullptr;
    float chosen_d = 0;
    for (const NavPortal& p : mesh.portals[polys[i]]) {
      if (p.neighbour != polys[i + 1]) continue;
      const float d = dist((p.left + p.right) * 0.5f, reference);
      // Two polygons may share several portals; the one whose middle is nearest the previous
      // crossing wins.
      if (!chosen || total_order_key(d) < total_order_key(chosen_d)) {
        chosen = &p;
        chosen_d = d;
      }
    }
    if (!chosen) continue;
    portals.emplace_back(chosen->left, chosen->right);
    reference = (chosen->left + chosen->right) * 0.5f;
  }
  // The goal acts as a portal of no width, so the loop tests it like the others.
  portals.emplace_back(to, to);

  // Works in x and z only, and the sign tells the side: a (0,0), b (0,1), c (1,1) gives 1.
  auto tri = [](Vec3 a, Vec3 b, Vec3 c) { return (c.x - a.x) * (b.z - a.z) - (b.x - a.x) * (c.z - a.z); };
  auto same = [](Vec3 a, Vec3 b) { return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f; };
  pulled.push_back(from);
  Vec3 apex = from, left = from, right = from;
  std::size_t apex_i = 0, left_i = 0, right_i = 0;
  // Each restart moves the apex to a later portal, so there are at most as
  // many restarts as portals; overflowing coordinates (inf - inf) could break
  // that, and the count keeps such a funnel finite.
  std::size_t restarts = 0;
  for (std::size_t i = 0; i < portals.size() && restarts <= portals.size() + 1;) {
    const Vec3 L = portals[i].first, R = portals[i].second;
    if (tri(apex, right, R) <= 0) {
      // The right end may only move inwards. After a restart both sides sit on the apex and span
      // no angle, so same() lets the next end in as it is.
      if (same(apex, right) || tri(apex, left, R) > 0) {
        right = R;
        right_i = i;
      } else {
        pulled.push_back(left);
        apex = left;
        apex_i = left_i;
        right = left = apex;
        right_i = left_i = apex_i;
        // The scan goes back to just after the corner's own portal, since later portals were
        // judged from the old apex.
        i = apex_i + 1;
        ++restarts;
        continue;
      }
    }
    if (tri(apex, left, L) >= 0) {
      if (same(apex, left) || tri(apex, right, L) < 0) {
        left = L;
        left_i = i;
      } else {
        pulled.push_back(right);
        apex = right;
        apex_i = right_i;
        right = left = apex;
        right_i = left_i = apex_i;
        i = apex_i + 1;
        ++restarts;
        continue;
      }
    }
    ++i;
  }
  pulled.push_back(to);
  const std::vector<Vec3> kept = dedup_corners(pulled);
  // When corners exist, the last one is the exit of a link and equals `from`, so the first point
  // is left out.
  corners.insert(corners.end(), corners.empty() ? kept.begin() : kept.begin() + 1, kept.end());
}

std::optional<NavPath> find_nav_path(const NavMesh& mesh, Vec3 start, Vec3 end, float search_distance,
                                     const NavQueryFilter& filter) {
  const auto s = nearest_poly(mesh, start, search_distance, filter);
  if (!s) return std::nullopt;
  const auto e = nearest_poly(mesh, end, search_distance, filter);
  if (!e) return std::nullopt;
  NavPath path;
  if (s->poly == e->poly) {
    const Vec3 ends[] = {s->point, e->point};
    path.corners = dedup_corners(ends);
    path.complete = true;
    return path;
  }
  const NavCorridor corridor = search_nav_corridor(mesh, s->poly, e->poly, e->point, filter);
  path.complete = corridor.complete;
  // An incomplete path ends at the point of its last polygon's box closest to the goal.
  const Vec3 final_point =
      corridor.complete ? e->point : clamp_to_poly_box(mesh.polys[corridor.steps.back().poly], e->point);
  Vec3 segment_start = s->point;
  std::vector<std::uint64_t> segment;
  for (const CorridorStep& step : corridor.steps) {
    if (step.kind == kViaPortal || step.link >= mesh.links.size()) {
      segment.push_back(step.poly);
      continue;
    }
    const OffMeshLink& l = mesh.links[step.link];
    const bool forward = step.kind == kViaLinkForward;
    const Vec3 entry = forward ? l.from : l.to;
    const Vec3 exit = forward ? l.to : l.from;
    string_pull(mesh, segment, segment_start, entry, path.corners);
    // The crossing records the index of its entry corner, the last one string_pull left. After
    // corners A, B and entry it is 2, and the exit pushed next is 3.
    path.crossings.push_back(
        {path.corners.empty() ? 0 : path.corners.size() - 1, l.id, static_cast<std::uint8_t>(forward ? 1 : 0)});
    path.corners.push_back(exit);
    segment_start = exit;
    segment.assign(1, step.poly);
  }
  string_pull(mesh, segment, segment_start, final_point, path.corners);
  return path;
}

bool nav_reachable(const NavMesh& mesh, Vec3 from, Vec3 to, float search_distance, const NavQueryFilter& filter) {
  // Regions can only give an early no, and only without links, which may join regions, and with
  // the default filter, since nav_region_of takes none.
  if (mesh.links.empty() && filter.is_default()) {
    const auto a = nav_region_of(mesh, from, search_distance);
    const auto b = nav_region_of(mesh, to, search_distance);
    if (!a || !b || *a != *b) return false;
  }
  const auto path = find_nav_path(mesh, from, to, search_distance, filter);
  return path && path->complete;
}

}  // namespace vexmora_nav
