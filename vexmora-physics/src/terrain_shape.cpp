/*
 * Answers distance, normal and triangle queries on a voxel field by meshing chunks on demand and
 * filing their triangles in a grid of cells. Query points are rotated and scaled into the field's
 * frame, searched there, and the results carried back. Meshed chunks and triangles stay cached on
 * the shape, so even const queries write to it, one operation at a time. After the field changes,
 * the caches must be cleared or queries keep meeting the old surface.
 */
#include "vexmora_physics/terrain_shape.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "geometry.hpp"
#include "vexmora_core/panic.hpp"
#include "vexmora_physics/triangle.hpp"

namespace vexmora_physics {

using geometry::floor_cell;
using vexmora_field::ChunkKey;

namespace {

// Holds the terrain's contact cache for one operation.
class CacheHold {
 public:
  explicit CacheHold(const TerrainShape& shape) : shape_(shape) {
    // A nested operation could add triangles to the map while an outer one walks it, so entry with
    // the flag set trips this check. Callers of terrain_closest_surface must not already hold the
    // cache, since it takes its own hold.
    VEXMORA_ENSURE(!shape.cache_in_use, "terrain contact cache entered while in use");
    shape.cache_in_use = true;
  }
  ~CacheHold() { shape_.cache_in_use = false; }
  CacheHold(const CacheHold&) = delete;
  CacheHold& operator=(const CacheHold&) = delete;

 private:
  const TerrainShape& shape_;
};

// The lower bound keeps a zero or negative voxel size from becoming a zero or negative divisor; a
// NaN size passes through, because std::max returns its first argument then.
float cell_size_of(const vexmora_field::Field& f) { return std::max(f.voxel_size(), 0.001f); }

using vexmora_core::math::finite;

// Meshes the chunks the box overlaps that are not meshed yet.
void mesh_chunks_in_box(const TerrainShape& shape, Vec3 lo, Vec3 hi) {
  for (const ChunkKey& key : shape.field.cells_in_box(lo, hi))
    if (shape.meshed_cells.insert(key).second) cache_terrain_chunk(shape, key);
}

// Blends the corner normals by the barycentric weights of q: halfway along a-b, wb is 0.5 and wc
// is 0, giving the mean of na and nb. A sliver with a tiny determinant keeps zero weights and so
// takes na alone.
Vec3 smooth_normal(const SurfaceTriangle& t, Vec3 q) {
  const Vec3 e0 = t.b - t.a, e1 = t.c - t.a, w = q - t.a;
  const float d00 = glm::dot(e0, e0), d01 = glm::dot(e0, e1), d11 = glm::dot(e1, e1);
  const float d20 = glm::dot(w, e0), d21 = glm::dot(w, e1);
  const float den = d00 * d11 - d01 * d01;
  float wb = 0.0f, wc = 0.0f;
  if (std::fabs(den) > 1e-12f) {
    wb = (d11 * d20 - d01 * d21) / den;
    wc = (d00 * d21 - d01 * d20) / den;
  }
  const float wa = 1.0f - wb - wc;
  // Corner normals that cancel out leave nothing to normalise, so the face normal stands in, and
  // zero if that fails too.
  if (auto n = try_normalised(wa * t.na + wb * t.nb + wc * t.nc)) return *n;
  return try_normalised(glm::cross(e0, e1)).value_or(Vec3(0.0f));
}

}  // namespace

TerrainShape::TerrainShape(Quat rotation, float scale, bool surface_enabled, vexmora_field::Field field,
                           ChunkMesher mesher)
    : rotation(rotation),
      field(std::move(field)),
      scale(scale),
      surface_enabled(surface_enabled),
      mesher(std::move(mesher)) {}

// Zero, negative and NaN scales all become the small positive bound, since fmax prefers the number
// over a NaN.
float TerrainShape::clamped_scale() const { return std::fmax(scale, 0.000001f); }

Vec3 TerrainShape::to_local(Vec3 p) const { return rotate(glm::conjugate(rotation), p) / clamped_scale(); }

// Files each usable triangle under every cell its bounding box overlaps, so one triangle can sit
// in several lists. Running it twice for a chunk without clearing would store duplicates;
// mesh_chunks_in_box prevents that through meshed_cells.
void cache_terrain_chunk(const TerrainShape& shape, ChunkKey chunk) {
  if (!shape.mesher) return;
  const ChunkSurface surf = shape.mesher(shape.field, chunk, 1, false);
  const float cs = cell_size_of(shape.field);
  const std::size_t nv = surf.positions.size();
  for (std::size_t i = 0; i + 2 < surf.indices.size(); i += 3) {
    const std::uint32_t ia = surf.indices[i], ib = surf.indices[i + 1], ic = surf.indices[i + 2];
    if (ia >= nv || ib >= nv || ic >= nv) continue;  // a broken mesh: skip the triangle
    SurfaceTriangle t;
    t.a = surf.positions[ia] + surf.origin;
    t.b = surf.positions[ib] + surf.origin;
    t.c = surf.positions[ic] + surf.origin;
    if (!finite(t.a) || !finite(t.b) || !finite(t.c)) continue;
    const Vec3 cross = glm::cross(t.b - t.a, t.c - t.a);
    const float len2 = glm::dot(cross, cross);
    // Written as a negated test so that a NaN area is rejected along with degenerate triangles.
    if (!(len2 > 1e-12f)) continue;
    const Vec3 face = cross / std::sqrt(len2);
    auto corner_normal = [&](std::uint32_t v) {
      if (v >= surf.normals.size()) return face;
      return try_normalised(surf.normals[v]).value_or(face);
    };
    t.na = corner_normal(ia);
    t.nb = corner_normal(ib);
    t.nc = corner_normal(ic);
    // With a cell size of 0.5, a triangle spanning x from 0.4 to 1.1 covers cells 0 to 2.
    const CellKey lo = floor_cell(glm::min(t.a, glm::min(t.b, t.c)) / cs);
    const CellKey hi = floor_cell(glm::max(t.a, glm::max(t.b, t.c)) / cs);
    for (std::int64_t z = lo.z; z <= hi.z; ++z)
      for (std::int64_t y = lo.y; y <= hi.y; ++y)
        for (std::int64_t x = lo.x; x <= hi.x; ++x)
          shape.cell_triangles[CellKey(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z))].push_back(t);
  }
}

// Both go together: keeping meshed_cells alone would leave chunks marked as done with no
// triangles, and keeping cell_triangles alone would file them twice.
void clear_terrain_caches(TerrainShape& shape) {
  shape.meshed_cells.clear();
  shape.cell_triangles.clear();
}

// Takes p in the field's frame. Nothing is found when the surface is disabled or the sampled field
// value exceeds a band of four voxels, which also spares distant points the meshing.
TerrainNearest terrain_closest_surface(const TerrainShape& shape, Vec3 p) {
  TerrainNearest answer;
  if (!shape.surface_enabled) return answer;
  const float v = shape.field.voxel_size();
  const float m = std::isnan(v) ? 4.0f * v : std::max(4.0f * v, 0.001f);
  if (std::fabs(shape.field.sample(p)) > m) return answer;

  CacheHold hold(shape);
  mesh_chunks_in_box(shape, p - Vec3(m), p + Vec3(m));

  const float cs = cell_size_of(shape.field);
  const CellKey c = floor_cell(p / cs);
  const std::int32_t ring_limit = std::max(1, vexmora_field::saturating_i32(std::ceil(m / cs)));
  float best = std::numeric_limits<float>::infinity();

  auto visit = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    // The check comes before the narrowing casts, which would otherwise turn an out-of-range cell
    // into some unrelated one.
    if (x < lo || x > hi || y < lo || y > hi || z < lo || z > hi) return;
    auto it = shape.cell_triangles.find(CellKey(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)));
    if (it == shape.cell_triangles.end()) return;
    for (const SurfaceTriangle& t : it->second) {
      const Vec3 q = closest_point_on_triangle(p, t.a, t.b, t.c);
      const Vec3 d = p - q;
      const float d2 = glm::dot(d, d);
      if (d2 < best) {
        best = d2;
        answer = {true, q, smooth_normal(t, q)};
      }
    }
  };

  // Searches cube-shaped shells of growing radius around the cell of p. Rows inside a shell visit
  // just their two ends: at r = 2 the row dy = dz = 0 tries dx = -2 and 2, while the row dy = 2
  // tries all five.
  for (std::int64_t r = 0; r <= ring_limit; ++r) {
    for (std::int64_t dz = -r; dz <= r; ++dz)
      for (std::int64_t dy = -r; dy <= r; ++dy) {
        const bool face = dz == -r || dz == r || dy == -r || dy == r;
        for (std::int64_t dx = -r; dx <= r; dx += (face || r == 0) ? 1 : 2 * r)
          visit(c.x + dx, c.y + dy, c.z + dz);
      }
    if (answer.found) {
      // e is the distance from p to the nearest wall of the block searched so far. Triangles not
      // yet seen lie wholly outside it, so the search may stop once e squared reaches best. With e
      // = 0.3 and best = 0.04, 0.09 suffices; a hit alone does not, as a neighbouring cell may
      // hold a nearer triangle.
      float e = std::numeric_limits<float>::infinity();
      for (int k = 0; k < 3; ++k) {
        const float lo = static_cast<float>(c[k] - r) * cs;
        const float hi = lo + static_cast<float>(2 * r + 1) * cs;
        e = std::min({e, p[k] - lo, hi - p[k]});
      }
      if (e > 0.0f && e * e >= best) break;
    }
  }
  return answer;
}

float TerrainShape::distance(Vec3 p) const {
  const float s = clamped_scale();
  const Vec3 l = to_local(p);
  const TerrainNearest n = terrain_closest_surface(*this, l);
  if (n.found) {
    const float d = s * glm::length(l - n.point);
    // The side of the surface normal on which the point lies gives the sign, negative being behind
    // it.
    return glm::dot(l - n.point, n.normal) < 0.0f ? -d : d;
  }
  return s * field.sample(l);
}

std::optional<Vec3> TerrainShape::try_normal(Vec3 p) const {
  const Vec3 l = to_local(p);
  const TerrainNearest n = terrain_closest_surface(*this, l);
  Vec3 g;
  if (n.found) {
    const Vec3 away = l - n.point;
    // Behind the surface the offset is flipped to point outwards; exactly on it the offset is zero
    // and the blended normal is used.
    g = try_normalised(glm::dot(away, n.normal) < 0.0f ? -away : away).value_or(n.normal);
  } else {
    g = field.normal(l);
  }
  return try_normalised(rotate(rotation, g));
}

Vec3 TerrainShape::normal(Vec3 p) const { return try_normal(p).value_or(Vec3(0, 1, 0)); }

bool TerrainShape::collect_triangles(Vec3 min, Vec3 max, std::vector<SurfaceTriangle>& out) const {
  CacheHold hold(*this);
  const float s = clamped_scale();
  const Quat inverse = glm::conjugate(rotation);
  const Vec3 centre = rotate(inverse, (min + max) * 0.5f) / s;
  const Vec3 half = (max - min) * 0.5f;
  // Summing the absolute rotated axes gives a box that encloses the turned query box: half extents
  // of 1 turned 45 degrees about z become about 1.41, 1.41 and 1. Triangles slightly outside the
  // original box can therefore be returned.
  Vec3 local_half(0.0f);
  for (int j = 0; j < 3; ++j) {
    Vec3 axis(0.0f);
    axis[j] = 1.0f;
    local_half += glm::abs(rotate(inverse, axis)) * half[j];
  }
  local_half /= s;
  const Vec3 lmin = centre - local_half;
  const Vec3 lmax = centre + local_half;

  mesh_chunks_in_box(*this, lmin, lmax);

  const float cs = cell_size_of(field);
  const CellKey lo = floor_cell(lmin / cs);
  const CellKey hi = floor_cell(lmax / cs);
  // Corner bits identify a triangle met again in another cell, so it is appended once.
  std::set<std::array<std::uint32_t, 9>> taken;
  auto take = [&](const std::vector<SurfaceTriangle>& list) {
    for (const SurfaceTriangle& t : list) {
      if (!geometry::triangle_touches_box(t.a, t.b, t.c, lmin, lmax)) continue;
      std::array<std::uint32_t, 9> bits;
      for (int k = 0; k < 3; ++k) {
        bits[k] = std::bit_cast<std::uint32_t>(t.a[k]);
        bits[3 + k] = std::bit_cast<std::uint32_t>(t.b[k]);
        bits[6 + k] = std::bit_cast<std::uint32_t>(t.c[k]);
      }
      if (!taken.insert(bits).second) continue;
      out.push_back({rotate(rotation, t.a * s), rotate(rotation, t.b * s), rotate(rotation, t.c * s),
                     rotate(rotation, t.na), rotate(rotation, t.nb), rotate(rotation, t.nc)});
    }
  };

  // Spans are doubles because the product of three full 32-bit ranges would overflow a 64-bit
  // integer.
  auto span = [](std::int32_t a, std::int32_t b) {
    return b < a ? 0.0 : static_cast<double>(std::int64_t{b} - a + 1);
  };
  const double range = span(lo.x, hi.x) * span(lo.y, hi.y) * span(lo.z, hi.z);
  if (range > static_cast<double>(cell_triangles.size())) {
    // More cells in range than cached: walk the cached cells in the same order.
    std::vector<CellKey> keys;
    for (const auto& [cell, list] : cell_triangles)
      if (!glm::any(glm::lessThan(cell, lo)) && !glm::any(glm::greaterThan(cell, hi))) keys.push_back(cell);
    std::sort(keys.begin(), keys.end(), [](CellKey a, CellKey b) {
      if (a.z != b.z) return a.z < b.z;
      if (a.y != b.y) return a.y < b.y;
      return a.x < b.x;
    });
    for (CellKey k : keys) take(cell_triangles.at(k));
  } else {
    for (std::int64_t z = lo.z; z <= hi.z; ++z)
      for (std::int64_t y = lo.y; y <= hi.y; ++y)
        for (std::int64_t x = lo.x; x <= hi.x; ++x) {
          auto it = cell_triangles.find(CellKey(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)));
          if (it != cell_triangles.end()) take(it->second);
        }
  }
  return true;
}

}  // namespace vexmora_physics
