/*
 * Buckets polygon boxes into a flat x/z grid and answers spatial questions about a mesh from it:
 * the nearest polygon, a straight walk over the surface, and random points weighted by area.
 * grid_of chooses the bucket size, and both the entry count and the index build start from it, so
 * they agree on the layout. Queries turn a coordinate range into a bucket range, scan the ids
 * listed there and test the boxes themselves, because a bucket names nearby polygons, not exact
 * hits. The raycast starts from the nearest-polygon search, and the sampling functions share one
 * list of rectangles with running area totals.
 */
#include "vexmora_nav/index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vexmora_nav/path.hpp"

namespace vexmora_nav {

namespace {

/// A float count or position turned into an unsigned integer: NaN and
/// negatives give 0, values past the range saturate.
std::uint64_t saturate_u64(double v) {
  // Written as a negated comparison so that NaN, which fails every comparison, also takes this
  // exit.
  if (!(v > 0)) return 0;
  // The literal rounds to 2^64 as a double. Casting a value that large to the integer type is
  // undefined, so this test has to come before the cast.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

struct Grid {
  float origin_x = 0, origin_z = 0, bucket = 0;
  std::uint64_t nx = 0, nz = 0;
};

// Clamps to 0..count-1, so coordinates outside the grid land in an edge bucket. With origin 0,
// bucket 2 and count 5, 7.3 gives 3, -1 gives 0 and 50 gives 4. count must be at least 1, or count
// - 1 wraps.
std::uint64_t to_bucket(float coord, float origin, float bucket, std::uint64_t count) {
  const float f = std::floor((coord - origin) / bucket);
  if (!(f > 0)) return 0;
  const float top = static_cast<float>(count - 1);
  if (f >= top) return count - 1;
  // count - 1 may have rounded up when it became a float, so a value below top can still exceed
  // the integer limit; the min catches that.
  return std::min<std::uint64_t>(saturate_u64(f), count - 1);
}

Grid grid_of(std::span<const NavPoly> polys, float cell_size) {
  Grid g;
  if (polys.empty()) return g;
  float min_x = std::numeric_limits<float>::infinity(), min_z = min_x;
  float max_x = -min_x, max_z = -min_x;
  for (const NavPoly& p : polys) {
    // fmin/fmax drop NaN operands.
    min_x = std::fmin(min_x, p.min_x);
    min_z = std::fmin(min_z, p.min_z);
    max_x = std::fmax(max_x, p.max_x);
    max_z = std::fmax(max_z, p.max_z);
  }
  // With no usable coordinate on an axis the minimum is still infinity; 0 gives the grid a usable
  // origin.
  if (!std::isfinite(min_x)) min_x = 0;
  if (!std::isfinite(min_z)) min_z = 0;
  const float ext_x = max_x - min_x, ext_z = max_z - min_z;
  const float n = static_cast<float>(polys.size());
  // Dividing the longer side by sqrt(n) gives about one bucket per polygon on a square level, and
  // four cells is the lower bound. For 100 polygons over 50 by 30 with cell size 0.25, the bucket
  // is max(50 / 10, 1) = 5.
  g.bucket = std::fmax(std::fmax(std::fmax(ext_x, ext_z), cell_size) / std::sqrt(n), 4 * cell_size);
  auto count = [&](float ext) {
    const std::uint64_t c = saturate_u64(std::ceil(double(ext) / double(g.bucket)));
    // The extra bucket holds coordinates exactly on the far edge: an extent of 50 with bucket 5
    // puts x = 50 in bucket 10, so 11 are needed. A saturated count is left alone because adding
    // one would wrap to 0.
    return c == std::numeric_limits<std::uint64_t>::max() ? c : c + 1;
  };
  g.nx = count(ext_x);
  g.nz = count(ext_z);
  g.origin_x = min_x;
  g.origin_z = min_z;
  return g;
}

}  // namespace

// There is no emptiness check here; the queries below return early when poly_ids is empty, before
// they ask for a bucket.
std::uint64_t PolyIndex::bucket_x(float x) const { return to_bucket(x, origin_x, bucket_size, nx); }
std::uint64_t PolyIndex::bucket_z(float z) const { return to_bucket(z, origin_z, bucket_size, nz); }

// Rows of nx buckets lie one after another: with nx = 11, bucket (3, 2) is k = 25 and its ids run
// from cell_start[25] up to cell_start[26]. i and j must be inside the grid, which bucket_x and
// bucket_z ensure.
std::span<const std::uint32_t> PolyIndex::bucket(std::uint64_t i, std::uint64_t j) const {
  const std::uint64_t k = i + j * nx;
  return std::span<const std::uint32_t>(poly_ids).subspan(cell_start[k], cell_start[k + 1] - cell_start[k]);
}

// Works out the size of the id list arithmetically, without allocating it, so a mesh can be judged
// before its index is built. A total that does not fit comes back as the largest integer.
std::uint64_t poly_index_entries(std::span<const NavPoly> polys, float cell_size) {
  const Grid g = grid_of(polys, cell_size);
  std::uint64_t total = 0;
  for (const NavPoly& p : polys) {
    // For an inverted box this subtraction can wrap, which is defined for unsigned values, and the
    // test below then discards the result.
    const std::uint64_t w = to_bucket(p.max_x, g.origin_x, g.bucket, g.nx) - to_bucket(p.min_x, g.origin_x, g.bucket, g.nx);
    const std::uint64_t d = to_bucket(p.max_z, g.origin_z, g.bucket, g.nz) - to_bucket(p.min_z, g.origin_z, g.bucket, g.nz);
    // A box whose minimum lies past its maximum covers nothing.
    if (p.max_x < p.min_x || p.max_z < p.min_z) continue;
    const std::uint64_t cells = (w + 1) * (d + 1);
    // Dividing back reveals a product that overflowed, and a sum smaller than the old total
    // reveals an addition that did. A box over buckets 2..4 by 1..2 adds 3 * 2 = 6.
    if (cells / (d + 1) != w + 1 || total + cells < total) return std::numeric_limits<std::uint64_t>::max();
    total += cells;
  }
  return total;
}

// A counting sort in two passes: count the entries of each bucket, turn the counts into start
// offsets, then place the ids. Bucket counts of 2, 0 and 3 become cell_start 0, 2, 2, 5. Polygons
// are placed in id order, so ids ascend within a bucket.
PolyIndex build_poly_index(std::span<const NavPoly> polys, float cell_size) {
  PolyIndex idx;
  if (polys.empty()) return idx;
  const Grid g = grid_of(polys, cell_size);
  idx.origin_x = g.origin_x;
  idx.origin_z = g.origin_z;
  idx.bucket_size = g.bucket;
  idx.nx = g.nx;
  idx.nz = g.nz;
  idx.cell_start.assign(idx.nx * idx.nz + 1, 0);
  // Both passes go through this one walk; if they visited different buckets, the second would
  // write outside the room the first one counted.
  auto covered = [&](const NavPoly& p, auto&& visit) {
    const std::uint64_t x0 = idx.bucket_x(p.min_x), x1 = idx.bucket_x(p.max_x);
    const std::uint64_t z0 = idx.bucket_z(p.min_z), z1 = idx.bucket_z(p.max_z);
    for (std::uint64_t j = z0; j <= z1; ++j)
      for (std::uint64_t i = x0; i <= x1; ++i) visit(i + j * idx.nx);
  };
  // Counting into k + 1 leaves slot 0 at zero, so the running sum directly yields the start of
  // bucket k at index k.
  for (const NavPoly& p : polys) covered(p, [&](std::uint64_t k) { ++idx.cell_start[k + 1]; });
  for (std::size_t k = 1; k < idx.cell_start.size(); ++k) idx.cell_start[k] += idx.cell_start[k - 1];
  idx.poly_ids.resize(idx.cell_start.back());
  // A separate copy of the starts moves forward as ids are written, which keeps cell_start itself
  // intact.
  std::vector<std::uint32_t> fill(idx.cell_start.begin(), idx.cell_start.end() - 1);
  for (std::size_t id = 0; id < polys.size(); ++id)
    covered(polys[id], [&](std::uint64_t k) { idx.poly_ids[fill[k]++] = static_cast<std::uint32_t>(id); });
  return idx;
}

namespace {

// Distances closer than this count as equal, and the lower polygon id then wins, so bucket order
// matters less to the result.
constexpr float kTie = 0.000001f;

using vexmora_core::math::finite;

}  // namespace

// Scans the buckets touched by a square of half-width max_dist around p, then compares true 3D
// distances to the clamped points. A polygon listed in several buckets is measured again without
// changing the result, since its id is not lower than itself.
std::optional<NearestPoly> nearest_poly(const NavMesh& mesh, Vec3 p, float max_dist, const NavQueryFilter& filter) {
  if (!finite(p)) return std::nullopt;
  const PolyIndex& idx = mesh.poly_index();
  if (idx.poly_ids.empty()) return std::nullopt;
  if (std::isnan(max_dist)) max_dist = 0;
  // Only the bucket range uses the value raised to 0. The distance test below keeps the raw
  // max_dist, so a negative one matches nothing, while a point exactly at max_dist is accepted.
  const float r = std::max(max_dist, 0.0f);
  const std::uint64_t x0 = idx.bucket_x(p.x - r), x1 = idx.bucket_x(p.x + r);
  const std::uint64_t z0 = idx.bucket_z(p.z - r), z1 = idx.bucket_z(p.z + r);
  std::optional<NearestPoly> best;
  float best_d = 0;
  for (std::uint64_t j = z0; j <= z1; ++j) {
    for (std::uint64_t i = x0; i <= x1; ++i) {
      for (std::uint32_t id : idx.bucket(i, j)) {
        const NavPoly& poly = mesh.polys[id];
        if (!area_allowed(filter, poly.area)) continue;
        const Vec3 q = clamp_to_poly_box(poly, p);
        const Vec3 dv = p - q;
        const float d = std::sqrt(dv.x * dv.x + dv.y * dv.y + dv.z * dv.z);
        if (d > max_dist) continue;
        // With id 7 held at distance 2.0, id 3 at 2.0000005 replaces it because the gap is within
        // kTie.
        if (!best || d < best_d - kTie || (d <= best_d + kTie && id < best->poly)) {
          best = NearestPoly{id, q};
          best_d = d;
        }
      }
    }
  }
  return best;
}

// Samples the straight x/z line from start to target and follows it from polygon to polygon. True
// comes with the last point reached when the walk is blocked, false when it gets to the end.
// mesh.portals must hold a list for every polygon, since it is indexed by the current one.
NavRaycastHit nav_raycast(const NavMesh& mesh, Vec3 from, Vec3 to, float max_dist, const NavQueryFilter& filter) {
  const auto start = nearest_poly(mesh, from, max_dist, filter);
  if (!start || !std::isfinite(to.x) || !std::isfinite(to.z)) return {true, from};
  const float dx = to.x - from.x, dz = to.z - from.z;
  const float len = std::sqrt(dx * dx + dz * dz);
  // Height plays no part in len, so a target straight above or below the start is reported as
  // reached.
  if (len <= 1.1920929e-7f) return {false, {}};
  // Half a cell per step keeps a sample from jumping over a whole cell: cell size 0.25 and length
  // 1 make 8 steps. The lower bound avoids dividing by zero.
  const float step = std::max(mesh.cell_size * 0.5f, 0.001f);
  const std::uint64_t steps = std::max<std::uint64_t>(saturate_u64(std::ceil(len / step)), 1);
  const float climb = std::max(mesh.settings.step_height, 0.0f);
  const PolyIndex& idx = mesh.poly_index();
  std::uint64_t current = start->poly;
  Vec3 point = start->point;
  const auto count = static_cast<float>(steps);
  for (std::uint64_t k = 1; k <= steps; ++k) {
    const auto at = static_cast<float>(k);
    // Computed from the step number instead of by repeated addition, so rounding errors do not
    // pile up along the line.
    const float sx = from.x + dx * at / count;
    const float sz = from.z + dz * at / count;
    const auto bucket = idx.bucket(idx.bucket_x(sx), idx.bucket_z(sz));
    if (bucket.empty()) return {true, point};
    const auto& portals = mesh.portals[current];
    std::optional<std::uint64_t> pick;
    float pick_d = 0;
    for (std::uint32_t id : bucket) {
      const NavPoly& p = mesh.polys[id];
      // Needed because a sample outside the grid is clamped into an edge bucket, whose polygons
      // may not contain it.
      if (!(sx >= p.min_x && sx <= p.max_x && sz >= p.min_z && sz <= p.max_z)) continue;
      if (!area_allowed(filter, p.area)) continue;
      const float dy = std::fabs(p.center.y - point.y);
      // A change of polygon is allowed through a portal of the current one or, without a portal,
      // when the centre height is within the climb of the walk's present height.
      const bool accepted = id == current || dy <= climb ||
                            std::any_of(portals.begin(), portals.end(),
                                        [&](const NavPortal& q) { return q.neighbour == id; });
      if (!accepted) continue;
      if (!pick || dy < pick_d - kTie || (dy <= pick_d + kTie && id < *pick)) {
        pick = id;
        pick_d = dy;
      }
    }
    if (!pick) return {true, point};
    current = *pick;
    // The height from the previous step is passed on, so the next comparison starts from where the
    // walk stands and not from the height of either end.
    point = clamp_to_poly_box(mesh.polys[current], Vec3(sx, point.y, sz));
  }
  return {false, {}};
}

std::optional<std::uint32_t> nav_region_of(const NavMesh& mesh, Vec3 point, float max_dist) {
  const auto hit = nearest_poly(mesh, point, max_dist, NavQueryFilter{});
  if (!hit) return std::nullopt;
  return mesh.polys[hit->poly].region;
}

// Clearing first lets callers reuse a sampler. Without a square every allowed polygon counts
// whole; with one, the boxes are cut to the square.
void collect_sample_rects(const NavMesh& mesh, NavSampler& sampler, std::optional<NavSquare> square,
                          const NavQueryFilter& filter) {
  sampler.rects.clear();
  sampler.total = 0;
  auto append = [&](const NavPoly& p, float x0, float z0, float x1, float z1) {
    // The tiny minimum area keeps a flat rectangle selectable and prevents a division by zero in
    // sample_point.
    SampleRect r{x0, z0, x1, z1, std::max((x1 - x0) * (z1 - z0), 0.000001f), 0, p.center.y};
    sampler.total += r.area;
    r.cumulative = sampler.total;
    sampler.rects.push_back(r);
  };
  if (!square) {
    for (const NavPoly& p : mesh.polys)
      if (area_allowed(filter, p.area)) append(p, p.min_x, p.min_z, p.max_x, p.max_z);
    return;
  }
  const PolyIndex& idx = mesh.poly_index();
  if (idx.poly_ids.empty()) return;
  const float h = std::fabs(square->half_size);
  const float cx = square->center.x, cz = square->center.z;
  thread_local std::vector<std::uint32_t> ids;
  ids.clear();
  const std::uint64_t x0 = idx.bucket_x(cx - h), x1 = idx.bucket_x(cx + h);
  const std::uint64_t z0 = idx.bucket_z(cz - h), z1 = idx.bucket_z(cz + h);
  for (std::uint64_t j = z0; j <= z1; ++j)
    for (std::uint64_t i = x0; i <= x1; ++i)
      for (std::uint32_t id : idx.bucket(i, j)) ids.push_back(id);
  // A polygon spanning several buckets was gathered several times; left in, the duplicates would
  // multiply its chance of being picked.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (std::uint32_t id : ids) {
    const NavPoly& p = mesh.polys[id];
    if (!area_allowed(filter, p.area)) continue;
    const float lx = std::max(p.min_x, cx - h), hx = std::min(p.max_x, cx + h);
    const float lz = std::max(p.min_z, cz - h), hz = std::min(p.max_z, cz + h);
    if (lx > hx || lz > hz) continue;
    append(p, lx, lz, hx, hz);
  }
}

// u picks the rectangle and the x position within it, v the z position. With areas 2 and 6, u =
// 0.5 gives t = 4; the first cumulative value reaching 4 is 8, so the second rectangle is used at
// (4 - 2) / 6, a third of its width.
std::optional<Vec3> sample_point(const NavSampler& sampler, float u, float v) {
  if (sampler.rects.empty()) return std::nullopt;
  auto clamp01 = [](float f) { return f > 0 ? std::min(f, 1.0f) : 0.0f; };
  const float t = clamp01(u) * sampler.total;
  auto it = std::partition_point(sampler.rects.begin(), sampler.rects.end(),
                                 [&](const SampleRect& r) { return !(r.cumulative >= t); });
  const SampleRect& r = it == sampler.rects.end() ? sampler.rects.back() : *it;
  const float fx = clamp01((t - (r.cumulative - r.area)) / r.area);
  const float fz = clamp01(v);
  return Vec3(r.min_x + fx * (r.max_x - r.min_x), r.y, r.min_z + fz * (r.max_z - r.min_z));
}

// Rebuilds the rectangle list on each call, keeping just its memory per thread. For many points
// from one mesh, build a sampler once with nav_sampler and call sample_point on it.
std::optional<Vec3> random_nav_point(const NavMesh& mesh, std::optional<NavSquare> square, float u, float v,
                                     const NavQueryFilter& filter) {
  thread_local NavSampler scratch;
  collect_sample_rects(mesh, scratch, square, filter);
  return sample_point(scratch, u, v);
}

NavSampler nav_sampler(const NavMesh& mesh, std::optional<NavSquare> square) {
  NavSampler s;
  collect_sample_rects(mesh, s, square, NavQueryFilter{});
  return s;
}

}  // namespace vexmora_nav
