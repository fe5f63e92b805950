#include "vexmora_nav/heightfield.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "total_order.hpp"

namespace vexmora_nav {

namespace {

constexpr float kFloatEpsilon = 1.1920929e-7f;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kSlopeClamp = 89.9f;
constexpr float kInsideTolerance = -1e-5f;
constexpr float kVertical = 1e-6f;
constexpr float kMerge = 1e-4f;
// The column index fits in 24 bits (the grid limit), so the top bit of a
// floor record's column says whether its triangle faces up.
constexpr std::uint32_t kUpBit = 0x80000000u;
constexpr std::uint32_t kColumnBits = 0x00FFFFFFu;

// Spans as the triangles write them, before the columns are sorted out:
// walkable ones have no thickness and take one height, the others two. No
// default values, so that large scratch arrays are not written twice.
struct FloorRecord {
  std::uint32_t column;
  float height;
};
struct SolidRecord {
  std::uint32_t column;
  float top, bottom;
};

/// The records grouped by column, in the order they were written within
/// each, and each column's first record (columns + 1 offsets).
template <class Record>
std::unique_ptr<Record[]> sort_by_column(std::vector<Record>& records, std::uint64_t columns,
                                         std::vector<std::uint32_t>& start) {
  start.assign(columns + 1, 0);
  for (const Record& r : records) ++start[(r.column & kColumnBits) + 1];
  for (std::uint64_t k = 0; k < columns; ++k) start[k + 1] += start[k];
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  auto sorted = std::make_unique_for_overwrite<Record[]>(records.size());
  for (const Record& r : records) sorted[next[r.column & kColumnBits]++] = r;
  std::vector<Record>().swap(records);
  return sorted;
}

/// Sorts a column's spans by bottom, then top, in the IEEE total order.
void sort_column(std::vector<HeightSpan>& column) {
  auto less = [](const HeightSpan& a, const HeightSpan& b) {
    const auto ab = total_order_key(a.bottom), bb = total_order_key(b.bottom);
    if (ab != bb) return ab < bb;
    return total_order_key(a.top) < total_order_key(b.top);
  };
  if (column.size() > 32) {
    std::stable_sort(column.begin(), column.end(), less);
    return;
  }
  for (std::size_t i = 1; i < column.size(); ++i) {
    const HeightSpan s = column[i];
    std::size_t j = i;
    for (; j > 0 && less(s, column[j - 1]); --j) column[j] = column[j - 1];
    column[j] = s;
  }
}

using vexmora_core::math::finite;

/// ceil(v) as a cell count: negative and NaN give 0, values past the range saturate.
std::uint64_t ceil_count(float v) {
  const float c = std::ceil(v);
  if (!(c > 0)) return 0;
  if (c >= 1.8446744e19f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(c);
}

/// Clamps a cell coordinate (floor or ceiling already taken) into [0, last].
std::uint64_t clamp_cell(float v, std::uint64_t last) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<float>(last)) return last;
  return std::min(static_cast<std::uint64_t>(v), last);
}

/// floor(v) without a library call; NaN and values too large to have a
/// fraction come back as they are.
float fast_floor(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return v;
  const auto t = static_cast<float>(static_cast<std::int32_t>(v));
  return t > v ? t - 1.0f : t;
}

/// The cells along one axis whose extent [o + i·cs, o + (i + 1)·cs] comes
/// within `eps` of [lo, hi]: the cells touching the triangle's borders on
/// either side are in, and those the box test would refuse anyway are out.
/// False when there are none.
bool cell_range(float lo, float hi, float o, float cs, float eps, std::uint64_t last, std::uint64_t& first,
                std::uint64_t& final) {
  auto reaches_low = [&](std::uint64_t i) { return !(lo > o + static_cast<float>(i) * cs + cs + eps); };
  auto reaches_high = [&](std::uint64_t i) { return !(hi < o + static_cast<float>(i) * cs - eps); };
  // The estimate is off by rounding only; a few steps mend it (coordinates
  // too coarse for the cell size could otherwise walk far).
  first = clamp_cell(fast_floor((lo - eps - o) / cs), last);
  for (int n = 0; n < 4 && first > 0 && reaches_low(first - 1); ++n) --first;
  for (int n = 0; n < 4 && first < last && !reaches_low(first); ++n) ++first;
  final = clamp_cell(fast_floor((hi + eps - o) / cs), last);
  for (int n = 0; n < 4 && final < last && reaches_high(final + 1); ++n) ++final;
  for (int n = 0; n < 4 && final > 0 && !reaches_high(final); ++n) --final;
  return first <= final && reaches_low(first) && reaches_high(final);
}

struct Triangle {
  Vec3 a, b, c;
  float min_x, max_x, min_y, max_y, min_z, max_z;
  Vec3 n;
  float facing;
  // Unit axes perpendicular to the edges' x-z projections, with the
  // triangle's extent along each; edges of no length have none.
  int axis_count = 0;
  float ax[3], az[3], tmin[3], tmax[3];

  float plane_height(float px, float pz) const {
    float h = std::fabs(facing) > kVertical ? a.y - ((px - a.x) * n.x + (pz - a.z) * n.z) / facing : a.y;
    if (std::isnan(h)) h = a.y;
    return std::clamp(h, min_y, max_y);
  }
};

Triangle prepare(const NavTriangle& t) {
  Triangle r{};
  r.a = t[0];
  r.b = t[1];
  r.c = t[2];
  r.min_x = std::min({r.a.x, r.b.x, r.c.x});
  r.max_x = std::max({r.a.x, r.b.x, r.c.x});
  r.min_y = std::min({r.a.y, r.b.y, r.c.y});
  r.max_y = std::max({r.a.y, r.b.y, r.c.y});
  r.min_z = std::min({r.a.z, r.b.z, r.c.z});
  r.max_z = std::max({r.a.z, r.b.z, r.c.z});
  // The normal in 32-bit floats: a surface right at the slope limit is floor
  // or wall by these bits on every machine.
  const Vec3 e1 = r.b - r.a, e2 = r.c - r.a;
  const Vec3 c(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
  const float len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
  bool degenerate = false;
  if (std::isfinite(len)) {
    degenerate = !(len > kFloatEpsilon);
    if (!degenerate) r.n = c / len;
  } else {
    // Coordinates this large overflow the float product into a normal of
    // NaNs; the wider product still gives its direction.
    const double e1x = double(r.b.x) - r.a.x, e1y = double(r.b.y) - r.a.y, e1z = double(r.b.z) - r.a.z;
    const double e2x = double(r.c.x) - r.a.x, e2y = double(r.c.y) - r.a.y, e2z = double(r.c.z) - r.a.z;
    const double cx = e1y * e2z - e1z * e2y, cy = e1z * e2x - e1x * e2z, cz = e1x * e2y - e1y * e2x;
    const double wide = std::sqrt(cx * cx + cy * cy + cz * cz);
    degenerate = !(wide > kFloatEpsilon && std::isfinite(wide));
    if (!degenerate)
      r.n = Vec3(static_cast<float>(cx / wide), static_cast<float>(cy / wide), static_cast<float>(cz / wide));
  }
  if (degenerate) {
    // Degenerate: counts as flat and facing up.
    r.n = Vec3(0.0f);
    r.facing = 1.0f;
  } else {
    r.facing = r.n.y;
  }
  const Vec3* v[3] = {&r.a, &r.b, &r.c};
  for (int e = 0; e < 3; ++e) {
    const Vec3& p = *v[e];
    const Vec3& q = *v[(e + 1) % 3];
    const float ex = q.x - p.x, ez = q.z - p.z;
    const float len2 = std::sqrt(ex * ex + ez * ez);
    if (!(len2 > kFloatEpsilon) || !std::isfinite(len2)) continue;
    const float ax = -ez / len2, az = ex / len2;
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (const Vec3* w : v) {
      const float s = ax * w->x + az * w->z;
      lo = std::min(lo, s);
      hi = std::max(hi, s);
    }
    r.ax[r.axis_count] = ax;
    r.az[r.axis_count] = az;
    r.tmin[r.axis_count] = lo;
    r.tmax[r.axis_count] = hi;
    ++r.axis_count;
  }
  return r;
}

/// Whether the triangle's x-z projection touches the cell [x0, x1] × [z0, z1]
/// within `eps`.
bool touches(const Triangle& t, float x0, float x1, float z0, float z1, float eps) {
  if (t.max_x < x0 - eps || t.min_x > x1 + eps || t.max_z < z0 - eps || t.min_z > z1 + eps) return false;
  for (int i = 0; i < t.axis_count; ++i) {
    const float c[4] = {t.ax[i] * x0 + t.az[i] * z0, t.ax[i] * x1 + t.az[i] * z0, t.ax[i] * x0 + t.az[i] * z1,
                        t.ax[i] * x1 + t.az[i] * z1};
    const float cmin = std::min({c[0], c[1], c[2], c[3]}), cmax = std::max({c[0], c[1], c[2], c[3]});
    if (t.tmax[i] < cmin - eps || t.tmin[i] > cmax + eps) return false;
  }
  return true;
}

/// The height of a walkable triangle at the cell centre.
float sample_height(const Triangle& t, float cx, float cz) {
  const float v0x = t.a.x - t.c.x, v0z = t.a.z - t.c.z;
  const float v1x = t.b.x - t.c.x, v1z = t.b.z - t.c.z;
  const float px = cx - t.c.x, pz = cz - t.c.z;
  const float denom = v0x * v1z - v1x * v0z;
  if (std::fabs(denom) > kFloatEpsilon) {
    const float wa = (px * v1z - v1x * pz) / denom;
    const float wb = (v0x * pz - px * v0z) / denom;
    const float wc = 1.0f - wa - wb;
    if (wa >= kInsideTolerance && wb >= kInsideTolerance && wc >= kInsideTolerance) {
      const float h = wa * t.a.y + wb * t.b.y + wc * t.c.y;
      // Rounding may carry the sum a hair past the vertices' range.
      if (std::isfinite(h)) return std::clamp(h, t.min_y, t.max_y);
    }
  }
  return t.plane_height(cx, cz);
}

/// The columns of row [z0, z1] that the triangle can touch, as a superset of
/// [lo, hi] (cell indices relative to the grid); it only narrows the scan, the
/// exact test decides.
void row_span(const Triangle& t, double ox, double cs, double z0, double z1, double eps, double& lo, double& hi) {
  for (int i = 0; i < t.axis_count; ++i) {
    const double ax = t.ax[i], az = t.az[i];
    if (std::fabs(ax) < 0.01) continue;
    const double zmin = std::min(az * z0, az * z1), zmax = std::max(az * z0, az * z1);
    // Passing needs cmin <= tmax + eps and cmax >= tmin - eps, where
    // cmin = ax·x0 + min(0, ax·cs) + zmin and cmax = ax·x0 + max(0, ax·cs) + zmax.
    const double upper = t.tmax[i] + eps - std::min(0.0, ax * cs) - zmin;
    const double lower = t.tmin[i] - eps - std::max(0.0, ax * cs) - zmax;
    double a = lower / ax, b = upper / ax;
    if (ax < 0) std::swap(a, b);
    const double slack = (std::fabs(a) + std::fabs(b) + std::fabs(ox) + std::fabs(t.tmax[i]) + std::fabs(t.tmin[i])) *
                         1e-5 / std::fabs(ax);
    lo = std::max(lo, std::floor((a - slack - ox) / cs) - 2);
    hi = std::min(hi, std::ceil((b + slack - ox) / cs) + 2);
  }
}

}  // namespace

std::optional<Heightfield> rasterize_heightfield(std::span<const NavTriangle> triangles,
                                                 const NavBakeSettings& settings) {
  const float cs = settings.cell_size;
  if (!(cs > 0) || !std::isfinite(cs)) return std::nullopt;

  // A NaN slope acts as 0, like a negative one: only flat surfaces walk.
  const float slope = settings.max_slope > 0 ? std::min(settings.max_slope, kSlopeClamp) : 0.0f;
  const float walk_cos = std::cos(slope * kDegreesToRadians);

  float min_x = std::numeric_limits<float>::infinity(), min_y = min_x, min_z = min_x;
  float max_x = -min_x, max_z = -min_x;
  std::size_t usable = 0;
  for (const NavTriangle& t : triangles) {
    if (!finite(t[0]) || !finite(t[1]) || !finite(t[2])) continue;
    ++usable;
    for (const Vec3& v : t) {
      min_x = std::min(min_x, v.x);
      max_x = std::max(max_x, v.x);
      min_y = std::min(min_y, v.y);
      min_z = std::min(min_z, v.z);
      max_z = std::max(max_z, v.z);
    }
  }
  if (usable == 0) return std::nullopt;

  const std::uint64_t cells_x = ceil_count((max_x - min_x) / cs), cells_z = ceil_count((max_z - min_z) / cs);
  if (cells_x > kMaxHeightfieldColumns || cells_z > kMaxHeightfieldColumns) return std::nullopt;
  Heightfield hf;
  hf.width = cells_x + 3;
  hf.depth = cells_z + 3;
  if (hf.width * hf.depth > kMaxHeightfieldColumns) return std::nullopt;
  hf.origin = Vec3(min_x - cs, min_y, min_z - cs);
  hf.cell_size = cs;
  if (!finite(hf.origin)) return std::nullopt;
  const float eps = 0.001f * cs;
  const Vec3 o = hf.origin;

  // Room for the floor records up front, from the triangles' bounds: growing
  // a vector this size copies it again and again, and the pages reserved but
  // never written cost nothing.
  std::uint64_t room = 0;
  for (const NavTriangle& t : triangles) {
    if (!finite(t[0]) || !finite(t[1]) || !finite(t[2])) continue;
    const float w = (std::max({t[0].x, t[1].x, t[2].x}) - std::min({t[0].x, t[1].x, t[2].x})) / cs;
    const float d = (std::max({t[0].z, t[1].z, t[2].z}) - std::min({t[0].z, t[1].z, t[2].z})) / cs;
    room += static_cast<std::uint64_t>(std::min(w + 3, 4097.0f) * std::min(d + 3, 4097.0f));
    if (room >= kMaxHeightfieldRecords) break;
  }
  std::vector<FloorRecord> floors;
  std::vector<SolidRecord> solids;
  floors.reserve(std::min<std::uint64_t>(room, kMaxHeightfieldRecords));
  for (const NavTriangle& input : triangles) {
    if (!finite(input[0]) || !finite(input[1]) || !finite(input[2])) continue;
    const Triangle t = prepare(input);
    const bool walkable = std::fabs(t.facing) >= walk_cos;
    std::uint64_t x_lo, x_hi, z_lo, z_hi;
    if (!cell_range(t.min_x, t.max_x, o.x, cs, eps, hf.width - 1, x_lo, x_hi) ||
        !cell_range(t.min_z, t.max_z, o.z, cs, eps, hf.depth - 1, z_lo, z_hi))
      continue;
    for (std::uint64_t z = z_lo; z <= z_hi; ++z) {
      const float z0 = o.z + static_cast<float>(z) * cs, z1 = z0 + cs;
      double lo = static_cast<double>(x_lo), hi = static_cast<double>(x_hi);
      // Narrow triangles are cheaper to scan whole than to narrow.
      if (x_hi - x_lo > 8) row_span(t, o.x, cs, z0, z1, eps, lo, hi);
      if (lo > hi) continue;
      for (auto x = static_cast<std::uint64_t>(lo); x <= static_cast<std::uint64_t>(hi); ++x) {
        const float x0 = o.x + static_cast<float>(x) * cs, x1 = x0 + cs;
        if (!touches(t, x0, x1, z0, z1, eps)) continue;
        if (floors.size() + solids.size() >= kMaxHeightfieldRecords) return std::nullopt;
        const auto column = static_cast<std::uint32_t>(x + z * hf.width);
        if (walkable) {
          const float h = sample_height(t, x0 + cs / 2, z0 + cs / 2);
          floors.push_back({column | (t.facing >= 0 ? kUpBit : 0u), h});
        } else if (std::fabs(t.facing) <= kVertical) {
          solids.push_back({column, t.max_y, t.min_y});
        } else {
          // The plane over the part of the cell inside the triangle's bounds.
          const float cx0 = std::max(x0, t.min_x), cx1 = std::min(x1, t.max_x);
          const float cz0 = std::max(z0, t.min_z), cz1 = std::min(z1, t.max_z);
          const float h[4] = {t.plane_height(cx0, cz0), t.plane_height(cx1, cz0), t.plane_height(cx0, cz1),
                              t.plane_height(cx1, cz1)};
          solids.push_back({column, std::max({h[0], h[1], h[2], h[3]}), std::min({h[0], h[1], h[2], h[3]})});
        }
      }
    }
  }

  const std::uint64_t columns = hf.width * hf.depth;
  const std::size_t records = floors.size() + solids.size();
  std::vector<std::uint32_t> floor_at, solid_at;
  const auto floor_spans = sort_by_column(floors, columns, floor_at);
  const auto solid_spans = sort_by_column(solids, columns, solid_at);

  hf.column_start.assign(columns + 1, 0);
  hf.spans.reserve(records);
  std::vector<HeightSpan> column;
  std::vector<float> up;
  for (std::uint64_t k = 0; k < columns; ++k) {
    hf.column_start[k] = static_cast<std::uint32_t>(hf.spans.size());
    column.clear();
    up.clear();
    bool any_down = false;
    for (std::uint32_t i = floor_at[k]; i < floor_at[k + 1]; ++i) {
      const FloorRecord& r = floor_spans[i];
      column.push_back({r.height, r.height, true});
      if (r.column & kUpBit)
        up.push_back(r.height);
      else
        any_down = true;
    }
    for (std::uint32_t i = solid_at[k]; i < solid_at[k + 1]; ++i) column.push_back({solid_spans[i].top, solid_spans[i].bottom, false});
    // Fill closed shapes: each down-facing surface with the nearest up-facing
    // one above it bounds a solid span.
    if (any_down && !up.empty()) {
      std::sort(up.begin(), up.end());
      for (std::uint32_t i = floor_at[k]; i < floor_at[k + 1]; ++i) {
        if (floor_spans[i].column & kUpBit) continue;
        const float d = floor_spans[i].height;
        const auto u = std::upper_bound(up.begin(), up.end(), d + kMerge);
        if (u != up.end()) column.push_back({*u, d, false});
      }
    }
    if (column.size() > 1) {
      sort_column(column);
      const std::size_t first = hf.spans.size();
      for (const HeightSpan& s : column) {
        if (hf.spans.size() > first) {
          HeightSpan& p = hf.spans.back();
          if (p.top + kMerge >= s.bottom) {
            if (s.top > p.top + kMerge) {
              p.top = s.top;
              p.walkable = s.walkable;
            } else if (s.top >= p.top - kMerge) {
              p.walkable = p.walkable || s.walkable;
            }
            continue;
          }
        }
        hf.spans.push_back(s);
      }
    } else {
      hf.spans.insert(hf.spans.end(), column.begin(), column.end());
    }
  }
  hf.column_start[columns] = static_cast<std::uint32_t>(hf.spans.size());
  return hf;
}

}  // namespace vexmora_nav
