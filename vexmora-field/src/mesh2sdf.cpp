/*
 * Turns a triangle mesh into a grid of distances in three stages. Cells near each triangle get the
 * exact distance to it, two sweeps then spread those values over the rest of the grid, and a last
 * pass scales and shifts them all. The sweeps rely on unreached cells being infinite and on no
 * cell being NaN, which the triangle stage ensures. The result is a thin shell that is negative
 * within about half a cell of a triangle on either side, not throughout the inside of a closed
 * mesh.
 */
#include "vexmora_field/mesh2sdf.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vexmora_field {

namespace {

// One cell with a huge distance, so it reads as nothing nearby. Used when there are no points to
// bound or the grid would be too large.
TerrainVolume mesh_sdf_empty_volume() {
  TerrainVolume v;
  v.nx = v.ny = v.nz = 1;
  v.distances = {1e9f};
  v.colours = {0xffffffffu};
  v.centre = Vec3(0.0f);
  v.half = Vec3(1.0f);
  return v;
}

// Converting a float outside the 32-bit range is undefined, so NaN and negatives become 0 and
// anything from 2^32 up becomes the largest count.
std::uint32_t mesh_sdf_cells(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Finds which part of the triangle faces p, testing corners and edges before the interior. For a =
// (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) and p = (0.5, -1, 0), d1 = 0.5, d3 = -0.5 and vc = -1,
// so edge ab wins and the answer is its midpoint.
Vec3 mesh_sdf_closest_point(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 ab = b - a, ac = c - a, ap = p - a;
  const float d1 = glm::dot(ab, ap), d2 = glm::dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return a;
  const Vec3 bp = p - b;
  const float d3 = glm::dot(ab, bp), d4 = glm::dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return a + ab * (d1 / (d1 - d3));
  const Vec3 cp = p - c;
  const float d5 = glm::dot(ab, cp), d6 = glm::dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return a + ac * (d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f)
    return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  // No corner or edge was nearest, so p projects inside; va, vb and vc over their sum are the
  // weights of a, b and c.
  const float sum = va + vb + vc;
  return a + ab * (vb / sum) + ac * (vc / sum);
}

// row[i] = the lesser of row[i] and other[i] + w, four cells at a time where
// the processor has the instructions (which pick the same value).
void take_least(float* __restrict row, const float* __restrict other, float w, std::int64_t count) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  const __m128 step = _mm_set1_ps(w);
  for (; i + 4 <= count; i += 4) {
    const __m128 candidate = _mm_add_ps(_mm_loadu_ps(other + i), step);
    // The operand order matters: this instruction returns its second operand on a tie or a NaN, so
    // row keeps its value just as in the scalar loop below.
    _mm_storeu_ps(row + i, _mm_min_ps(candidate, _mm_loadu_ps(row + i)));
  }
#endif
  for (; i < count; ++i) {
    const float candidate = other[i] + w;
    if (candidate < row[i]) row[i] = candidate;
  }
}

}  // namespace

TerrainVolume mesh_to_sdf(std::span<const Vec3> positions, std::span<const std::uint32_t> indices,
                          std::uint32_t resolution) {
  const float r = static_cast<float>(std::max<std::uint32_t>(resolution, 4));
  Vec3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
  for (const Vec3& p : positions) {
    lo = Vec3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
    hi = Vec3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
  }
  // lo.x is still at its starting infinity when no point lowered it, as with an empty list.
  if (std::isinf(lo.x) && lo.x > 0.0f) return mesh_sdf_empty_volume();
  const Vec3 e = hi - lo;
  // The floor keeps h above zero for a mesh that is a single point, since h divides below.
  const float longest = std::max({e.x, e.y, e.z, 0.0001f});
  const float h = longest / r;
  TerrainVolume v;
  // The 4 extra cells leave a margin of two on each side. With r = 32 and extents 2, 1 and 0, h is
  // 0.0625 and the grid is 36 by 20 by 4.
  v.nx = std::max<std::uint32_t>(mesh_sdf_cells(std::ceil(e.x / h) + 4.0f), 4);
  v.ny = std::max<std::uint32_t>(mesh_sdf_cells(std::ceil(e.y / h) + 4.0f), 4);
  v.nz = std::max<std::uint32_t>(mesh_sdf_cells(std::ceil(e.z / h) + 4.0f), 4);
  if (v.cell_count() > std::numeric_limits<std::uint32_t>::max()) return mesh_sdf_empty_volume();
  v.centre = (lo + hi) * 0.5f;
  // Taken from the rounded-up cell counts rather than the mesh's extent, so cells stay cubes of
  // side h.
  v.half = Vec3(static_cast<float>(v.nx), static_cast<float>(v.ny), static_cast<float>(v.nz)) * h * 0.5f;
  const std::int64_t n[3] = {v.nx, v.ny, v.nz};
  const std::size_t count = static_cast<std::size_t>(v.cell_count());
  std::vector<float>& d = v.distances;
  d.assign(count, std::numeric_limits<float>::infinity());
  // Distances are measured at cell centres, and the first lies half a cell in from the low corner.
  const Vec3 first = v.centre - v.half + Vec3(0.5f * h);

  const std::size_t vertex_count = positions.size();
  // One or two leftover indices at the end are ignored, and a triangle naming a missing vertex is
  // skipped.
  for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
    const std::uint32_t ia = indices[t], ib = indices[t + 1], ic = indices[t + 2];
    if (ia >= vertex_count || ib >= vertex_count || ic >= vertex_count) continue;
    const Vec3 a = positions[ia], b = positions[ib], c = positions[ic];
    std::int64_t from[3], to[3];
    bool empty = false;
    for (int axis = 0; axis < 3; ++axis) {
      const float t_min = (std::min({a[axis], b[axis], c[axis]}) - first[axis]) / h;
      const float t_max = (std::max({a[axis], b[axis], c[axis]}) - first[axis]) / h;
      // One cell is added on each side before clamping to the grid: corners spanning 3.2 to 4.7
      // cells visit cells 2 to 6.
      const float l = std::max(std::floor(t_min) - 1.0f, 0.0f);
      const float u = std::min(std::ceil(t_max) + 1.0f, static_cast<float>(n[axis] - 1));
      // Not-a-number corners reach no cell.
      if (!(l <= u)) {
        empty = true;
        break;
      }
      from[axis] = static_cast<std::int64_t>(l);
      to[axis] = static_cast<std::int64_t>(u);
    }
    if (empty) continue;
    for (std::int64_t k = from[2]; k <= to[2]; ++k)
      for (std::int64_t j = from[1]; j <= to[1]; ++j)
        for (std::int64_t i = from[0]; i <= to[0]; ++i) {
          const Vec3 p = first + Vec3(static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)) * h;
          const Vec3 q = mesh_sdf_closest_point(p, a, b, c);
          const float dist = glm::length(p - q);
          float& cell = d[static_cast<std::size_t>(i + n[0] * (j + n[1] * k))];
          // A NaN distance fails this comparison, so the cell keeps its earlier value.
          if (dist < cell) cell = dist;
        }
  }

  // Two chamfer sweeps, forwards then backwards, each cell taking the least
  // of itself and its 13 already-swept neighbours plus the step between
  // them. A row's neighbours in the rows before it are final when the row
  // begins, so they are taken over the whole row at once; only the one along
  // the row itself is a running scan. The least of the same values is the
  // same whatever order they are met in (no cell is ever NaN), so this is
  // the cell-by-cell sweep's result, bit for bit.
  const float diagonal2 = h * 1.4142135f, diagonal3 = h * 1.7320508f;
  // The distance between the centres of two touching cells, sharing a face, an edge or a corner.
  const auto weight = [&](std::int64_t dx, std::int64_t dy, std::int64_t dz) {
    const int nonzero = (dx != 0) + (dy != 0) + (dz != 0);
    return nonzero == 1 ? h : nonzero == 2 ? diagonal2 : diagonal3;
  };
  const auto sweep = [&](std::int64_t sign) {
    const std::int64_t k0 = sign > 0 ? 0 : n[2] - 1, k1 = sign > 0 ? n[2] : -1;
    const std::int64_t j0 = sign > 0 ? 0 : n[1] - 1, j1 = sign > 0 ? n[1] : -1;
    for (std::int64_t k = k0; k != k1; k += sign)
      for (std::int64_t j = j0; j != j1; j += sign) {
        float* __restrict row = d.data() + static_cast<std::size_t>(n[0] * (j + n[1] * k));
        // Picks the four neighbouring rows already swept: three in the previous layer and one
        // before it in this layer. Three cells from each, plus the one along the row, make the 13.
        // sign mirrors the offsets for the backward sweep.
        for (std::int64_t dz = -1; dz <= 0; ++dz)
          for (std::int64_t dy = -1; dy <= 1; ++dy) {
            if (dz == 0 && dy >= 0) continue;
            const std::int64_t nj = j + sign * dy, nk = k + sign * dz;
            if (nj < 0 || nk < 0 || nj >= n[1] || nk >= n[2]) continue;
            const float* __restrict other = d.data() + static_cast<std::size_t>(n[0] * (nj + n[1] * nk));
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
              const float w = weight(dx, dy, dz);
              const std::int64_t shift = sign * dx;
              // Trims the range so that i + shift stays within the row: a shift of 1 drops the
              // last cell, a shift of -1 the first.
              const std::int64_t from = std::max<std::int64_t>(0, -shift);
              const std::int64_t to = std::min<std::int64_t>(n[0], n[0] - shift);
              take_least(row + from, other + from + shift, w, to - from);
            }
          }
        if (sign > 0) {
          // Each cell needs its neighbour's value as just updated, so this scan has to go one cell
          // at a time.
          for (std::int64_t i = 1; i < n[0]; ++i)
            if (row[i - 1] + h < row[i]) row[i] = row[i - 1] + h;
        } else {
          for (std::int64_t i = n[0] - 2; i >= 0; --i)
            if (row[i + 1] + h < row[i]) row[i] = row[i + 1] + h;
        }
      }
  };
  // The forward sweep carries distances towards higher indices only; the backward one is needed to
  // reach the cells before a triangle.
  sweep(1);
  sweep(-1);

  const float shift = h * 0.5f;
  // The shift puts the zero level about 0.54 cells from the surface, so that even a flat sheet has
  // some thickness. With h = 1, a distance of 0 becomes -0.5 and a distance of 1 becomes 0.42.
  for (float& value : d) value = 0.92f * value - shift;
  v.colours.assign(count, 0xffffffffu);
  return v;
}

}  // namespace vexmora_field
