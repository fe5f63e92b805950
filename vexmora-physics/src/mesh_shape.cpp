#include "vexmora_physics/mesh_shape.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <glm/geometric.hpp>

#include "geometry.hpp"
#include "mesh_ray.hpp"
#include "triangle_nearest.hpp"
#include "vexmora_physics/triangle.hpp"

namespace vexmora_physics {

using geometry::floor_cell;

namespace {

using geometry::kInf;
constexpr float kOnSurfaceSq = 0.001f * 0.001f;
constexpr float kFar = 1000000.0f;

using vexmora_core::math::finite;

// Cells per axis of a triangle's box, or 0 when the range is empty.
std::uint64_t axis_cells(std::int32_t lo, std::int32_t hi) {
  return hi < lo ? 0 : static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
}

}  // namespace

std::size_t CellKeyHash::operator()(const CellKey& k) const noexcept {
  auto mix = [](std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
  };
  const std::uint64_t xy = static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.x)) |
                           static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.y)) << 32;
  return static_cast<std::size_t>(mix(mix(xy) ^ (static_cast<std::uint32_t>(k.z) + 0x9e3779b97f4a7c15ull)));
}

// ---- building ---------------------------------------------------------------

std::unique_ptr<MeshShape> build_mesh_shape(std::span<const Vec3> vertices, std::span<const std::uint32_t> indices,
                                            std::span<const std::uint16_t> surfaces,
                                            std::vector<std::string> surface_names) {
  static std::atomic<std::uint64_t> serials{0};
  auto mesh = std::make_unique<MeshShape>();
  MeshShape& m = *mesh;
  m.serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::size_t input_triangles = indices.size() / 3;
  const bool with_surfaces = !surface_names.empty();
  m.triangles.reserve(input_triangles);
  m.bounds_min = Vec3(kInf);
  m.bounds_max = Vec3(-kInf);

  // Keep the sound triangles and count the grid entries they would file
  // before filing any, so that a broken model cannot exhaust memory.
  std::uint64_t entry_count = 0;
  for (std::size_t t = 0; t < input_triangles; ++t) {
    const std::uint32_t ia = indices[3 * t], ib = indices[3 * t + 1], ic = indices[3 * t + 2];
    if (ia >= vertices.size() || ib >= vertices.size() || ic >= vertices.size()) continue;
    const Vec3 a = vertices[ia], b = vertices[ib], c = vertices[ic];
    if (!finite(a) || !finite(b) || !finite(c)) continue;
    const Vec3 e1 = b - a, e2 = c - a;
    const Vec3 cross = glm::cross(e1, e2);
    if (!(glm::dot(cross, cross) > 1e-12f)) continue;

    const Vec3 lo = glm::min(a, glm::min(b, c));
    const Vec3 hi = glm::max(a, glm::max(b, c));
    const CellKey clo = floor_cell(lo * 0.5f);
    const CellKey chi = floor_cell(hi * 0.5f);
    const std::uint64_t nx = axis_cells(clo.x, chi.x), ny = axis_cells(clo.y, chi.y), nz = axis_cells(clo.z, chi.z);
    // Each factor is at most 2^32; test before multiplying.
    if (nx > kMaxGridEntries || ny > kMaxGridEntries || nz > kMaxGridEntries) return nullptr;
    entry_count += nx * ny * nz;
    if (entry_count > kMaxGridEntries) return nullptr;

    if (m.triangles.empty()) {
      m.cell_min = clo;
      m.cell_max = chi;
    } else {
      m.cell_min = glm::min(m.cell_min, clo);
      m.cell_max = glm::max(m.cell_max, chi);
    }
    m.bounds_min = glm::min(m.bounds_min, lo);
    m.bounds_max = glm::max(m.bounds_max, hi);
    MeshTriangle& f = m.triangles.emplace_back();
    f.a = a;
    f.b = b;
    f.c = c;
    f.normal = cross / glm::length(cross);
    f.d = glm::dot(f.normal, a);
    f.flat = glm::length(e1) * glm::length(e2) * 0.000001f;
    if (with_surfaces) m.triangle_surfaces.push_back(t < surfaces.size() ? surfaces[t] : kNoSurface);
  }
  m.surface_names = std::move(surface_names);

  const std::size_t count = m.triangles.size();
  if (count > 0) {
    m.bounding_centre = (m.bounds_min + m.bounds_max) * 0.5f;
    for (const MeshTriangle& f : m.triangles)
      for (Vec3 corner : {f.a, f.b, f.c})
        m.bounding_radius = std::max(m.bounding_radius, glm::length(corner - m.bounding_centre));
  }

  // File every triangle in the cells its box overlaps, z outermost: count the
  // entries per cell, then place the ids (ascending within each cell). The
  // cell range of a triangle is recomputed rather than kept, which keeps the
  // memory touched by a build small.
  auto cell_range = [&](std::uint32_t id) {
    const MeshTriangle& f = m.triangles[id];
    return std::array<CellKey, 2>{floor_cell(glm::min(f.a, glm::min(f.b, f.c)) * 0.5f),
                                  floor_cell(glm::max(f.a, glm::max(f.b, f.c)) * 0.5f)};
  };
  // Of the cells of its box, a triangle is filed only in those its plane
  // passes through (with a margin for rounding): a slanted triangle spanning
  // a large box touches a sheet of its cells, not the whole block, and
  // filing the block made a few hundred bytes of mesh cost millions of
  // entries. Row by row along x, the plane's crossing of the row gives the
  // run of cells at once.
  auto for_each_entry = [&](auto&& fn) {
    for (std::uint32_t id = 0; id < count; ++id) {
      const auto [lo, hi] = cell_range(id);
      const MeshTriangle& f = m.triangles[id];
      const double nx = f.normal.x, ny = f.normal.y, nz = f.normal.z, d = f.d;
      const Vec3 span = glm::max(glm::abs(f.a), glm::max(glm::abs(f.b), glm::abs(f.c)));
      const double pad = 1e-3 + 1e-6 * (std::fabs(d) + span.x + span.y + span.z);
      for (std::int64_t z = lo.z; z <= hi.z; ++z)
        for (std::int64_t y = lo.y; y <= hi.y; ++y) {
          const double y0 = 2.0 * static_cast<double>(y), z0 = 2.0 * static_cast<double>(z);
          // The plane's offset n.p - d at the row's four edges, x left out.
          double lo_off = kInf, hi_off = -kInf;
          for (double yy : {y0, y0 + 2.0})
            for (double zz : {z0, z0 + 2.0}) {
              const double off = ny * yy + nz * zz - d;
              lo_off = std::min(lo_off, off);
              hi_off = std::max(hi_off, off);
            }
          std::int64_t x0 = lo.x, x1 = hi.x;
          if (std::fabs(nx) > 1e-4) {
            // n.x x + off = 0 somewhere in the cell: x between -off / n.x at
            // the row's extreme offsets, widened by the margin.
            const double a = -lo_off / nx, b = -hi_off / nx;
            const double reach = pad / std::fabs(nx);
            const double from = std::floor((std::min(a, b) - reach) * 0.5);
            const double to = std::floor((std::max(a, b) + reach) * 0.5);
            x0 = std::max<std::int64_t>(x0, static_cast<std::int64_t>(std::max(from, static_cast<double>(lo.x) - 1.0)));
            x1 = std::min<std::int64_t>(x1, static_cast<std::int64_t>(std::min(to, static_cast<double>(hi.x) + 1.0)));
          } else {
            // (Almost) parallel to x: the whole row or none of it. The
            // x term is at most |n.x| times the row's extent in x.
            const double slack = pad + std::fabs(nx) * 2.0 * (std::fabs(static_cast<double>(lo.x)) +
                                                              std::fabs(static_cast<double>(hi.x)) + 2.0);
            if (lo_off > slack || hi_off < -slack) continue;
          }
          for (std::int64_t x = x0; x <= x1; ++x)
            fn(CellKey(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)), id);
        }
    }
  };

  MeshGrid& g = m.grid;
  entry_count = 0;
  for_each_entry([&](CellKey, std::uint32_t) { ++entry_count; });
  g.cell_entries.resize(static_cast<std::size_t>(entry_count));
  if (count > 0) {
    const std::uint64_t dx = static_cast<std::uint64_t>(static_cast<std::int64_t>(m.cell_max.x) - m.cell_min.x + 1);
    const std::uint64_t dy = static_cast<std::uint64_t>(static_cast<std::int64_t>(m.cell_max.y) - m.cell_min.y + 1);
    const std::uint64_t dz = static_cast<std::uint64_t>(static_cast<std::int64_t>(m.cell_max.z) - m.cell_min.z + 1);
    constexpr std::uint64_t kDenseLimit = kMaxGridEntries;
    // Each factor is at most 2^32: bound them before multiplying.
    const bool small = dx <= kDenseLimit && dy <= kDenseLimit && dz <= kDenseLimit && dx * dy <= kDenseLimit &&
                       dx * dy * dz <= kDenseLimit;
    if (small) {
      const std::uint64_t cells = dx * dy * dz;
      std::vector<std::uint32_t> start(cells + 1, 0);
      auto linear = [&](CellKey c) {
        return (static_cast<std::uint64_t>(c.z - m.cell_min.z) * dy + static_cast<std::uint64_t>(c.y - m.cell_min.y)) *
                   dx +
               static_cast<std::uint64_t>(c.x - m.cell_min.x);
      };
      for_each_entry([&](CellKey c, std::uint32_t) { ++start[linear(c) + 1]; });
      std::uint64_t occupied = 0;
      for (std::uint64_t i = 1; i <= cells; ++i) occupied += start[i] != 0;
      if (cells <= std::max<std::uint64_t>(65536, 64 * occupied)) {
        for (std::uint64_t i = 1; i <= cells; ++i) start[i] += start[i - 1];
        // start[i] serves as cell i's write cursor, then is shifted back.
        for_each_entry([&](CellKey c, std::uint32_t id) { g.cell_entries[start[linear(c)]++] = id; });
        for (std::uint64_t i = cells; i > 0; --i) start[i] = start[i - 1];
        start[0] = 0;
        g.dense = true;
        g.cell_start = std::move(start);
        g.cell_counts = {dx, dy, dz};
        g.base_cell = m.cell_min;
      }
    }
    if (!g.dense) {
      // Count each cell's entries, give each cell its run of cell_entries,
      // then fill the runs in id order.
      g.sparse.reserve(static_cast<std::size_t>(entry_count / 2 + 1));
      for_each_entry([&](CellKey c, std::uint32_t) { ++g.sparse[c][1]; });
      std::uint32_t running = 0;
      for (auto& [cell, run] : g.sparse) {
        run[0] = running;
        running += run[1];
        run[1] = 0;
      }
      for_each_entry([&](CellKey c, std::uint32_t id) {
        auto& run = g.sparse.find(c)->second;
        g.cell_entries[run[0] + run[1]++] = id;
      });
    }
  }
  return mesh;
}

std::span<const std::uint32_t> mesh_cell_triangles(const MeshGrid& g, CellKey cell) {
  if (g.dense) {
    const std::int64_t ox = static_cast<std::int64_t>(cell.x) - g.base_cell.x;
    const std::int64_t oy = static_cast<std::int64_t>(cell.y) - g.base_cell.y;
    const std::int64_t oz = static_cast<std::int64_t>(cell.z) - g.base_cell.z;
    if (ox < 0 || oy < 0 || oz < 0) return {};
    const auto [dx, dy, dz] = g.cell_counts;
    if (static_cast<std::uint64_t>(ox) >= dx || static_cast<std::uint64_t>(oy) >= dy ||
        static_cast<std::uint64_t>(oz) >= dz)
      return {};
    const std::uint64_t i = (static_cast<std::uint64_t>(oz) * dy + static_cast<std::uint64_t>(oy)) * dx +
                            static_cast<std::uint64_t>(ox);
    const std::uint32_t start = g.cell_start[i];
    const std::uint32_t end = g.cell_start[i + 1];
    if (start >= end) return {};
    return std::span<const std::uint32_t>(g.cell_entries).subspan(start, end - start);
  }
  auto it = g.sparse.find(cell);
  if (it == g.sparse.end()) return {};
  return std::span<const std::uint32_t>(g.cell_entries).subspan(it->second[0], it->second[1]);
}

// ---- nearest point ----------------------------------------------------------

namespace {

// A lower bound of the squared distance from p to the triangle, kept a
// little below the true value (by a tolerance growing with the magnitudes)
// so that rounding never lets it reject the nearest triangle. pmax is p's
// largest absolute coordinate.
float triangle_lower_bound_sq(const MeshTriangle& f, Vec3 p, float pmax) {
  const float tol = (std::fabs(f.d) + pmax + 1.0f) * 1e-5f;
  const float plane_part = std::max(0.0f, std::fabs(glm::dot(f.normal, p) - f.d) - tol);
  const Vec3 lo = glm::min(f.a, glm::min(f.b, f.c));
  const Vec3 hi = glm::max(f.a, glm::max(f.b, f.c));
  const Vec3 e = glm::max(glm::max(lo - p, p - hi), Vec3(0.0f));
  const float box_part = std::max(0.0f, std::sqrt(glm::dot(e, e)) - tol);
  const float lb = std::max(plane_part, box_part);
  return lb * lb;
}

inline float triangle_distance_sq(const MeshTriangle& f, Vec3 p, Vec3& q) {
  q = nearest_on_triangle(p, f.a, f.b, f.c);
  const Vec3 d = p - q;
  return glm::dot(d, d);
}

float largest_magnitude(Vec3 p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }

// The nearer of two answers: the smaller distance, then the lower id, so
// that the answer does not hang on the order the triangles are met in.
bool nearer(float d2, std::uint32_t id, const MeshNearest& held) {
  return !held.found || d2 < held.distance_squared || (d2 == held.distance_squared && id < held.triangle);
}

}  // namespace

MeshNearest closest_point_on_mesh(const MeshShape& m, Vec3 p) {
  MeshNearest answer;
  const float s = m.cell_size;
  const CellKey c = floor_cell(p / s);
  float best = kInf;
  const float pmax = largest_magnitude(p);

  auto lower_bound_sq = [&](const MeshTriangle& f) { return triangle_lower_bound_sq(f, p, pmax); };
  auto exact_sq = [&](const MeshTriangle& f, Vec3& q) { return triangle_distance_sq(f, p, q); };

  // The memory of a cell is a chain (its offsets, then its ids, then its
  // triangles) and the search's branches hang on the distances, so misses
  // taken as they come would be taken one after another. The cells within a
  // unit of p, where the nearest point most often lies, are fetched ahead,
  // one stage for all of them at a time.
  if (m.grid.dense) {
    const MeshGrid& g = m.grid;
    const CellKey lo = floor_cell((p - 1.0f) / s), hi = floor_cell((p + 1.0f) / s);
    std::uint64_t cells[8];
    std::size_t n = 0;
    for (std::int64_t z = lo.z; z <= hi.z && z <= std::int64_t{lo.z} + 1; ++z)
      for (std::int64_t y = lo.y; y <= hi.y && y <= std::int64_t{lo.y} + 1; ++y)
        for (std::int64_t x = lo.x; x <= hi.x && x <= std::int64_t{lo.x} + 1; ++x) {
          const std::uint64_t ox = static_cast<std::uint64_t>(x - g.base_cell.x);
          const std::uint64_t oy = static_cast<std::uint64_t>(y - g.base_cell.y);
          const std::uint64_t oz = static_cast<std::uint64_t>(z - g.base_cell.z);
          if (ox >= g.cell_counts[0] || oy >= g.cell_counts[1] || oz >= g.cell_counts[2]) continue;
          cells[n] = (oz * g.cell_counts[1] + oy) * g.cell_counts[0] + ox;
          __builtin_prefetch(&g.cell_start[cells[n]]);
          ++n;
        }
    for (std::size_t i = 0; i < n; ++i) __builtin_prefetch(g.cell_entries.data() + g.cell_start[cells[i]]);
    for (std::size_t i = 0; i < n; ++i)
      for (std::uint32_t e = g.cell_start[cells[i]]; e < g.cell_start[cells[i] + 1]; ++e)
        __builtin_prefetch(&m.triangles[g.cell_entries[e]]);
  }

  // Priming: tighten the bound from the query's own cell. The walk below
  // meets the same triangles again; what the priming measured of the first
  // kOwnKept of them is kept by list position for it.
  constexpr std::size_t kOwnKept = 32;
  struct OwnMeasure {
    bool bounded = false, exact = false;
    float lb2 = 0.0f, d2 = 0.0f;
    Vec3 q{0.0f};
  };
  std::array<OwnMeasure, kOwnKept> own_kept;
  const auto own = mesh_cell_triangles(m.grid, c);
  for (std::size_t i = 0; i < own.size(); ++i) {
    const MeshTriangle& f = m.triangles[own[i]];
    OwnMeasure scratch;
    OwnMeasure& o = i < kOwnKept ? own_kept[i] : scratch;
    if (best < kInf) {
      o.lb2 = lower_bound_sq(f);
      o.bounded = true;
      if (o.lb2 * 0.999f > best) continue;
    }
    o.d2 = exact_sq(f, o.q);
    o.exact = true;
    if (std::isfinite(o.d2)) best = std::min(best, o.d2);
  }

  // The search looks two cells round the query's own. Once the priming holds
  // a distance, cells wholly beyond it are skipped by the gap test below;
  // narrowing the ranges to them first (a little generously, so rounding
  // never drops a cell the test would visit) saves walking the rest.
  std::array<std::int64_t, 3> lo_cell{std::int64_t{c.x} - 2, std::int64_t{c.y} - 2, std::int64_t{c.z} - 2};
  std::array<std::int64_t, 3> hi_cell{std::int64_t{c.x} + 2, std::int64_t{c.y} + 2, std::int64_t{c.z} + 2};
  if (best < kInf) {
    const float r = std::sqrt(best) * 1.0001f + s * 1e-4f;
    const CellKey lo = floor_cell((p - r) / s), hi = floor_cell((p + r) / s);
    for (int i = 0; i < 3; ++i) {
      lo_cell[i] = std::max(lo_cell[i], std::int64_t{lo[i]} - 1);
      hi_cell[i] = std::min(hi_cell[i], std::int64_t{hi[i]} + 1);
    }
  }
  const std::int64_t z0 = std::max<std::int64_t>(m.cell_min.z, lo_cell[2]);
  const std::int64_t z1 = std::min<std::int64_t>(m.cell_max.z, hi_cell[2]);
  const std::int64_t y0 = std::max<std::int64_t>(m.cell_min.y, lo_cell[1]);
  const std::int64_t y1 = std::min<std::int64_t>(m.cell_max.y, hi_cell[1]);
  const std::int64_t x0 = std::max<std::int64_t>(m.cell_min.x, lo_cell[0]);
  const std::int64_t x1 = std::min<std::int64_t>(m.cell_max.x, hi_cell[0]);
  auto axis_gap = [&](std::int64_t i, float pc) {
    const float lo = static_cast<float>(i) * s;
    const float g = std::max({lo - pc, pc - (lo + s), 0.0f});
    return g * g;
  };
  for (std::int64_t z = z0; z <= z1; ++z) {
    const float gz = axis_gap(z, p.z);
    for (std::int64_t y = y0; y <= y1; ++y) {
      const float gy = axis_gap(y, p.y);
      for (std::int64_t x = x0; x <= x1; ++x) {
        if (gz + gy + axis_gap(x, p.x) > best) continue;
        const CellKey cell(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
        const bool own_cell = cell == c;
        const auto ids = own_cell ? own : mesh_cell_triangles(m.grid, cell);
        for (std::size_t i = 0; i < ids.size(); ++i) {
          const std::uint32_t k = ids[i];
          const MeshTriangle& f = m.triangles[k];
          OwnMeasure scratch;
          OwnMeasure& o = own_cell && i < kOwnKept ? own_kept[i] : scratch;
          // The bound can only reject when some distance is already held.
          if (best < kInf) {
            if (!o.bounded) {
              o.lb2 = lower_bound_sq(f);
              o.bounded = true;
            }
            if (o.lb2 * 0.999f > best) continue;
          }
          if (!o.exact) {
            o.d2 = exact_sq(f, o.q);
            o.exact = true;
          }
          const float d2 = o.d2;
          const Vec3 q = o.q;
          if (!std::isfinite(d2)) continue;
          if (nearer(d2, k, answer)) answer = {true, q, d2, k};
          best = std::min(best, d2);
        }
      }
    }
  }
  return answer;
}

// Every point within R of the centre c has its nearest triangle within
// d0 + R of itself (d0: the nearest distance at c), so within d0 + 2R of c:
// the triangles whose lower bound from c is within that reach hold every
// answer of the region. While d0 + 2R stays well inside the two cells the
// full search looks beyond the query's own, both searches see the same
// nearest triangles and give the same answer.
MeshRegion gather_mesh_region(const MeshShape& m, Vec3 centre, float radius, std::vector<std::uint32_t>& ids,
                              const MeshNearest* at_centre) {
  ids.clear();
  MeshRegion region;
  if (!finite(centre) || !(radius >= 0.0f)) return region;
  const MeshNearest first = at_centre ? *at_centre : closest_point_on_mesh(m, centre);
  if (!first.found) return region;
  const float reach = std::sqrt(first.distance_squared) + 2.0f * radius;
  if (!(reach <= 1.75f * m.cell_size)) return region;
  const float kept = reach * 1.001f + 0.001f;
  const CellKey lo = glm::clamp(floor_cell((centre - kept) / m.cell_size), m.cell_min, m.cell_max);
  const CellKey hi = glm::clamp(floor_cell((centre + kept) / m.cell_size), m.cell_min, m.cell_max);
  for (std::int64_t z = lo.z; z <= hi.z; ++z)
    for (std::int64_t y = lo.y; y <= hi.y; ++y)
      for (std::int64_t x = lo.x; x <= hi.x; ++x)
        for (std::uint32_t k :
             mesh_cell_triangles(m.grid, CellKey(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z))))
          ids.push_back(k);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const float pmax = largest_magnitude(centre);
  std::erase_if(ids, [&](std::uint32_t k) {
    return triangle_lower_bound_sq(m.triangles[k], centre, pmax) * 0.999f > kept * kept;
  });
  float largest_d = 0.0f;
  for (std::uint32_t k : ids) largest_d = std::max(largest_d, std::fabs(m.triangles[k].d));
  region.tolerance = (largest_d + pmax + radius + 1.0f) * 1.0001e-5f;
  // The ids become blocks (see MeshRegion), filled from the back, in place:
  // a block never starts before the ids it is made from.
  const std::size_t count = ids.size();
  const std::size_t blocks = (count + kRegionBlock - 1) / kRegionBlock;
  ids.resize(blocks * kRegionBlockWords);
  for (std::size_t blk = blocks; blk-- > 0;) {
    std::uint32_t* e = ids.data() + blk * kRegionBlockWords;
    std::uint32_t id[kRegionBlock];
    for (std::size_t j = 0; j < kRegionBlock; ++j) {
      const std::size_t i = blk * kRegionBlock + j;
      id[j] = i < count ? ids[i] : 0xFFFFFFFFu;
    }
    for (std::size_t j = 0; j < kRegionBlock; ++j) {
      Vec3 lo(0.0f), hi(0.0f);
      if (id[j] != 0xFFFFFFFFu) {
        const MeshTriangle& f = m.triangles[id[j]];
        lo = glm::min(f.a, glm::min(f.b, f.c));
        hi = glm::max(f.a, glm::max(f.b, f.c));
      }
      e[j] = id[j];
      for (int a = 0; a < 3; ++a) {
        e[(1 + a) * kRegionBlock + j] = std::bit_cast<std::uint32_t>(lo[a]);
        e[(4 + a) * kRegionBlock + j] = std::bit_cast<std::uint32_t>(hi[a]);
      }
    }
  }
  region.usable = true;
  region.centre = centre;
  region.radius = radius;
  region.entries = ids;
  return region;
}

MeshNearest closest_point_in_region(const MeshShape& m, const MeshRegion& region, Vec3 p, std::uint32_t first) {
  const Vec3 off = p - region.centre;
  if (!region.usable || !(glm::dot(off, off) <= region.radius * region.radius))
    return closest_point_on_mesh(m, p);
  // The box part of the full search's lower bound, rearranged so that a
  // triangle costs no root: with s = sqrt(best / 0.999) + tol, a triangle
  // whose box lies farther than s is skipped. The tolerance is the largest
  // any triangle of the region takes at any of its points, so the test skips
  // no triangle the full search keeps.
  MeshNearest answer;
  const float tol = region.tolerance;
  float s1 = kInf, s2 = kInf;
  auto measure = [&](std::uint32_t k) {
    const MeshTriangle& f = m.triangles[k];
    // The plane part of the same bound, under the same allowance: a
    // triangle whose plane lies farther than s is skipped too.
    if (std::fabs(glm::dot(f.normal, p) - f.d) > s1) return;
    Vec3 q;
    const float d2 = triangle_distance_sq(f, p, q);
    if (!std::isfinite(d2)) return;
    if (nearer(d2, k, answer)) {
      answer = {true, q, d2, k};
      s1 = std::sqrt(d2 / 0.999f) * 1.0001f + tol;
      s2 = s1 * s1;
    }
  };
  // `first` is measured before the list (and skipped within it): a triangle
  // within the reach is in the list anyway, and one beyond it is never
  // nearer than the list's nearest.
  if (first < m.triangles.size()) measure(first);
  const std::uint32_t* e = region.entries.data();
  const std::uint32_t* end = e + region.entries.size();
  for (; e != end; e += kRegionBlockWords) {
    // The gaps of the block's boxes, four at a time where the machine can;
    // the same operations in the same order either way, so the same bits.
    alignas(16) float g2[kRegionBlock];
    // Lanes whose gap is within the bound as it stood before the block; each
    // is checked again against the bound as it stands when its turn comes.
    unsigned lanes = 0;
#if defined(__SSE2__)
    const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z), zero = _mm_setzero_ps();
    const __m128 bound = _mm_set1_ps(s2);
    for (std::size_t j = 0; j < kRegionBlock; j += 4) {
      auto run = [&](int r) { return _mm_loadu_ps(reinterpret_cast<const float*>(e + r * kRegionBlock + j)); };
      const __m128 gx = _mm_max_ps(_mm_max_ps(_mm_sub_ps(run(1), px), _mm_sub_ps(px, run(4))), zero);
      const __m128 gy = _mm_max_ps(_mm_max_ps(_mm_sub_ps(run(2), py), _mm_sub_ps(py, run(5))), zero);
      const __m128 gz = _mm_max_ps(_mm_max_ps(_mm_sub_ps(run(3), pz), _mm_sub_ps(pz, run(6))), zero);
      const __m128 g = _mm_add_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy)), _mm_mul_ps(gz, gz));
      _mm_store_ps(g2 + j, g);
      lanes |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(g, bound))) << j;
    }
#else
    auto lane = [&](int run, std::size_t j) { return std::bit_cast<float>(e[run * kRegionBlock + j]); };
    for (std::size_t j = 0; j < kRegionBlock; ++j) {
      const float gx = std::max(std::max(lane(1, j) - p.x, p.x - lane(4, j)), 0.0f);
      const float gy = std::max(std::max(lane(2, j) - p.y, p.y - lane(5, j)), 0.0f);
      const float gz = std::max(std::max(lane(3, j) - p.z, p.z - lane(6, j)), 0.0f);
      g2[j] = gx * gx + gy * gy + gz * gz;
      if (!(g2[j] > s2)) lanes |= 1u << j;
    }
#endif
    for (; lanes != 0; lanes &= lanes - 1) {
      const int j = std::countr_zero(lanes);
      // `first` measured again would give the same answer.
      if (!(g2[j] > s2) && e[j] < m.triangles.size() && e[j] != first) measure(e[j]);
    }
  }
  return answer;
}

bool region_segment_beyond(const MeshShape& m, const MeshRegion& region, Vec3 a, Vec3 b, float bound) {
  if (!region.usable || !finite(a) || !finite(b) || !(bound >= 0.0f) || !(bound < kFar)) return false;
  // The region's list holds the nearest triangle of every point of the
  // ball, so of every point of a segment whose ends are in it.
  const float inside = region.radius * 0.999f;
  for (const Vec3& e : {a, b}) {
    const Vec3 off = e - region.centre;
    if (!(glm::dot(off, off) <= inside * inside)) return false;
  }
  // A triangle must clear `need`: the bound, a thousandth of it for the
  // rounding of the searched distances and an allowance for the rounding of
  // the points and of the separating planes below.
  const float pm = std::max(largest_magnitude(a), largest_magnitude(b));
  const float need = bound * 1.001f + (pm + 1.0f) * 2e-5f + region.tolerance;
  const Vec3 ab = b - a;
  const Vec3 lo = glm::min(a, b), hi = glm::max(a, b);
  // Separated by the triangle's own plane, or else by the plane through the
  // nearest point to a, square to the way from it to a: every point of the
  // triangle lies behind that plane, every point of the segment before it.
  auto clear = [&](const MeshTriangle& f) {
    const float h0 = glm::dot(f.normal, a) - f.d, h1 = glm::dot(f.normal, b) - f.d;
    const float corners = std::max({largest_magnitude(f.a), largest_magnitude(f.b), largest_magnitude(f.c)});
    const float plane_tol = (std::fabs(f.d) + corners + pm + 1.0f) * 2e-5f;
    if ((h0 > 0.0f && h1 > 0.0f) || (h0 < 0.0f && h1 < 0.0f))
      if (std::min(std::fabs(h0), std::fabs(h1)) - plane_tol > need) return true;
    const Vec3 w = a - nearest_on_triangle(a, f.a, f.b, f.c);
    const float len = glm::length(w);
    if (!(len > need)) return false;
    const Vec3 ra = f.a - a, rb = f.b - a, rc = f.c - a;
    const float behind = std::max({glm::dot(w, ra), glm::dot(w, rb), glm::dot(w, rc)});
    const float gap = (std::min(glm::dot(w, ab), 0.0f) - behind) / len;
    const float reach = std::max({largest_magnitude(ra), largest_magnitude(rb), largest_magnitude(rc)});
    return gap - (reach + pm + 1.0f) * 4e-5f > need;
  };
  const float need2 = need * need;
  const std::uint32_t* e = region.entries.data();
  const std::uint32_t* end = e + region.entries.size();
  for (; e != end; e += kRegionBlockWords) {
    // A triangle whose box lies beyond `need` of the segment's box is clear.
    unsigned lanes = 0;
#if defined(__SSE2__)
    const __m128 lx = _mm_set1_ps(lo.x), ly = _mm_set1_ps(lo.y), lz = _mm_set1_ps(lo.z);
    const __m128 hx = _mm_set1_ps(hi.x), hy = _mm_set1_ps(hi.y), hz = _mm_set1_ps(hi.z);
    const __m128 zero = _mm_setzero_ps(), bound2 = _mm_set1_ps(need2);
    for (std::size_t j = 0; j < kRegionBlock; j += 4) {
      auto run = [&](int r) { return _mm_loadu_ps(reinterpret_cast<const float*>(e + r * kRegionBlock + j)); };
      const __m128 gx = _mm_max_ps(_mm_max_ps(_mm_sub_ps(run(1), hx), _mm_sub_ps(lx, run(4))), zero);
      const __m128 gy = _mm_max_ps(_mm_max_ps(_mm_sub_ps(run(2), hy), _mm_sub_ps(ly, run(5))), zero);
      const __m128 gz = _mm_max_ps(_mm_max_ps(_mm_sub_ps(run(3), hz), _mm_sub_ps(lz, run(6))), zero);
      const __m128 g = _mm_add_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy)), _mm_mul_ps(gz, gz));
      lanes |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(g, bound2))) << j;
    }
#else
    auto lane = [&](int run, std::size_t j) { return std::bit_cast<float>(e[run * kRegionBlock + j]); };
    for (std::size_t j = 0; j < kRegionBlock; ++j) {
      const float gx = std::max(std::max(lane(1, j) - hi.x, lo.x - lane(4, j)), 0.0f);
      const float gy = std::max(std::max(lane(2, j) - hi.y, lo.y - lane(5, j)), 0.0f);
      const float gz = std::max(std::max(lane(3, j) - hi.z, lo.z - lane(6, j)), 0.0f);
      if (!(gx * gx + gy * gy + gz * gz > need2)) lanes |= 1u << j;
    }
#endif
    for (; lanes != 0; lanes &= lanes - 1) {
      const std::uint32_t k = e[std::countr_zero(lanes)];
      if (k < m.triangles.size() && !clear(m.triangles[k])) return false;
    }
  }
  return true;
}

float mesh_distance_of(const MeshNearest& n) { return n.found ? std::sqrt(n.distance_squared) : kFar; }

Vec3 mesh_normal_of(const MeshShape& m, const MeshNearest& n, Vec3 p) {
  if (!n.found) return Vec3(0, 1, 0);
  if (n.distance_squared > kOnSurfaceSq) return normalised_or(p - n.point);
  Vec3 f = m.face_normal(n.triangle);
  if (f.y < 0.0f) f = -f;
  return f;
}

// ---- shape operations -------------------------------------------------------


Vec3 MeshShape::face_normal(std::uint32_t id) const {
  const MeshTriangle& f = triangles[id];
  return normalised_or(glm::cross(f.b - f.a, f.c - f.a));
}

float MeshShape::distance(Vec3 p) const { return mesh_distance_of(closest_point_on_mesh(*this, p)); }

Vec3 MeshShape::normal(Vec3 p) const { return mesh_normal_of(*this, closest_point_on_mesh(*this, p), p); }

std::optional<Vec3> MeshShape::try_normal(Vec3 p) const {
  const MeshNearest n = closest_point_on_mesh(*this, p);
  if (!n.found || !(n.distance_squared > kOnSurfaceSq)) return std::nullopt;
  return normalised_or(p - n.point);
}

void MeshShape::intersect_ids(std::span<const std::uint32_t> ids, Vec3 origin, Vec3 dir, float t_min, float t_max,
                              float& best_t, std::int64_t& best_id) const {
  for (std::uint32_t k : ids) ray_triangle(triangles[k], k, origin, dir, t_min, t_max, best_t, best_id);
}

Vec3 MeshShape::normal_facing(Vec3 p, Vec3 dir) const {
  const CellKey lo = floor_cell((p - 0.025f) / cell_size);
  const CellKey hi = floor_cell((p + 0.025f) / cell_size);
  float best_t = kInf;
  std::int64_t best_id = -1;
  // Each near triangle is tested as it is found (in the same order as a
  // collected list would be), so the character's foot probe allocates nothing.
  for (std::int64_t z = lo.z; z <= hi.z; ++z)
    for (std::int64_t y = lo.y; y <= hi.y; ++y)
      for (std::int64_t x = lo.x; x <= hi.x; ++x) {
        for (std::uint32_t k : mesh_cell_triangles(grid, CellKey(static_cast<int>(x), static_cast<int>(y),
                                                                 static_cast<int>(z)))) {
          const MeshTriangle& t = triangles[k];
          const Vec3 d = p - closest_point_on_triangle(p, t.a, t.b, t.c);
          if (glm::dot(d, d) <= 0.000625f) intersect_ids(std::span(&k, 1), p, dir, -0.001f, kInf, best_t, best_id);
        }
      }
  if (best_id >= 0) {
    Vec3 n = face_normal(static_cast<std::uint32_t>(best_id));
    if (glm::dot(n, dir) > 0.0f) n = -n;
    return n;
  }
  const MeshNearest n = closest_point_on_mesh(*this, p);
  if (!n.found) return -dir;
  if (n.distance_squared > kOnSurfaceSq) return normalised_or(p - n.point);
  Vec3 f = face_normal(n.triangle);
  if (glm::dot(f, dir) > 0.0f) f = -f;
  return f;
}

std::optional<std::string_view> MeshShape::surface_at(Vec3 p) const {
  const MeshNearest n = closest_point_on_mesh(*this, p);
  if (!n.found || n.triangle >= triangle_surfaces.size()) return std::nullopt;
  const std::uint16_t s = triangle_surfaces[n.triangle];
  if (s >= surface_names.size()) return std::nullopt;
  return std::string_view(surface_names[s]);
}

RayAnswer MeshShape::ray_cast(Vec3 origin, Vec3 dir, float max_dist) const {
  if (!(max_dist >= 0.0f) || triangles.empty() || !finite(origin) || !finite(dir)) return RayAnswer::miss();
  float entry = 0.0f;
  float exit = max_dist;
  if (!geometry::clip_ray_to_box(origin, dir, bounds_min, bounds_max, entry, exit)) return RayAnswer::miss();

  float best_t = kInf;
  std::int64_t best_id = -1;
  auto answer = [&] {
    if (best_id < 0) return RayAnswer::miss();
    Vec3 n = face_normal(static_cast<std::uint32_t>(best_id));
    if (glm::dot(n, dir) > 0.0f) n = -n;
    return RayAnswer::hit(best_t, n);
  };

  // A walk across a wide, nearly empty grid would visit more cells than
  // there are triangles: testing every triangle finds the same nearest hit.
  const std::uint64_t walk = static_cast<std::uint64_t>(std::int64_t{cell_max.x} - cell_min.x) +
                             static_cast<std::uint64_t>(std::int64_t{cell_max.y} - cell_min.y) +
                             static_cast<std::uint64_t>(std::int64_t{cell_max.z} - cell_min.z) + 1;
  if (walk > 4 * static_cast<std::uint64_t>(triangles.size()) + 256) {
    for (std::uint32_t k = 0; k < triangles.size(); ++k) intersect_ids({&k, 1}, origin, dir, 0.0f, max_dist, best_t, best_id);
    return answer();
  }

  CellKey cell = glm::clamp(floor_cell((origin + entry * dir) / cell_size), cell_min, cell_max);
  int step[3];
  float next[3];
  float cross[3];
  for (int k = 0; k < 3; ++k) {
    step[k] = dir[k] > 0.0f ? 1 : (dir[k] < 0.0f ? -1 : 0);
    if (step[k] == 0) {
      next[k] = cross[k] = kInf;
      continue;
    }
    const float boundary = static_cast<float>(std::int64_t{cell[k]} + (step[k] > 0 ? 1 : 0)) * cell_size;
    next[k] = (boundary - origin[k]) / dir[k];
    cross[k] = cell_size / std::fabs(dir[k]);
  }
  for (;;) {
    nearest_ray_triangle(triangles, mesh_cell_triangles(grid, cell), origin, dir, 0.0f, max_dist, best_t, best_id);
    const float cell_exit = std::min({next[0], next[1], next[2]});
    if (best_id >= 0 && best_t <= cell_exit) break;
    if (cell_exit > exit) break;
    int axis = 0;
    if (next[1] < next[axis]) axis = 1;
    if (next[2] < next[axis]) axis = 2;
    if (step[axis] == 0) break;  // every boundary infinite: nowhere to go
    const std::int64_t moved = std::int64_t{cell[axis]} + step[axis];
    if (moved < cell_min[axis] || moved > cell_max[axis]) break;
    cell[axis] = static_cast<int>(moved);
    next[axis] += cross[axis];
  }
  return answer();
}

bool MeshShape::collect_triangles(Vec3 min, Vec3 max, std::vector<SurfaceTriangle>& out) const {
  if (triangles.empty() || !geometry::boxes_touch(min, max, bounds_min, bounds_max)) return true;
  const CellKey lo = glm::clamp(floor_cell(min / cell_size), cell_min, cell_max);
  const CellKey hi = glm::clamp(floor_cell(max / cell_size), cell_min, cell_max);
  std::vector<std::uint32_t> ids;
  const std::uint64_t range = axis_cells(lo.x, hi.x) * axis_cells(lo.y, hi.y) * axis_cells(lo.z, hi.z);
  if (!grid.dense && range > grid.sparse.size()) {
    // Fewer stored cells than cells in range: visit the stored ones instead.
    for (const auto& [cell, span] : grid.sparse) {
      if (glm::any(glm::lessThan(cell, lo)) || glm::any(glm::greaterThan(cell, hi))) continue;
      auto list = std::span<const std::uint32_t>(grid.cell_entries).subspan(span[0], span[1]);
      ids.insert(ids.end(), list.begin(), list.end());
    }
  } else {
    for (std::int64_t z = lo.z; z <= hi.z; ++z)
      for (std::int64_t y = lo.y; y <= hi.y; ++y)
        for (std::int64_t x = lo.x; x <= hi.x; ++x) {
          auto list = mesh_cell_triangles(grid, CellKey(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)));
          ids.insert(ids.end(), list.begin(), list.end());
        }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (std::uint32_t k : ids) {
    const MeshTriangle& t = triangles[k];
    if (!geometry::boxes_touch(glm::min(t.a, glm::min(t.b, t.c)), glm::max(t.a, glm::max(t.b, t.c)), min, max))
      continue;
    const Vec3 n = try_normalised(glm::cross(t.b - t.a, t.c - t.a)).value_or(Vec3(0.0f));
    out.push_back({t.a, t.b, t.c, n, n, n});
  }
  return true;
}

}  // namespace vexmora_physics
