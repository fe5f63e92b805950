#include "vexmora_field/mesh2sdf.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexmora_field {

namespace {

TerrainVolume mesh_sdf_empty_volume() {
  TerrainVolume v;
  v.nx = v.ny = v.nz = 1;
  v.distances = {1e9f};
  v.colours = {0xffffffffu};
  v.centre = Vec3(0.0f);
  v.half = Vec3(1.0f);
  return v;
}

std::uint32_t mesh_sdf_cells(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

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
  const float sum = va + vb + vc;
  return a + ab * (vb / sum) + ac * (vc / sum);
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
  if (std::isinf(lo.x) && lo.x > 0.0f) return mesh_sdf_empty_volume();
  const Vec3 e = hi - lo;
  const float longest = std::max({e.x, e.y, e.z, 0.0001f});
  const float h = longest / r;
  TerrainVolume v;
  v.nx = std::max<std::uint32_t>(mesh_sdf_cells(std::ceil(e.x / h) + 4.0f), 4);
  v.ny = std::max<std::uint32_t>(mesh_sdf_cells(std::ceil(e.y / h) + 4.0f), 4);
  v.nz = std::max<std::uint32_t>(mesh_sdf_cells(std::ceil(e.z / h) + 4.0f), 4);
  if (v.cell_count() > std::numeric_limits<std::uint32_t>::max()) return mesh_sdf_empty_volume();
  v.centre = (lo + hi) * 0.5f;
  v.half = Vec3(static_cast<float>(v.nx), static_cast<float>(v.ny), static_cast<float>(v.nz)) * h * 0.5f;
  const std::int64_t n[3] = {v.nx, v.ny, v.nz};
  const std::size_t count = static_cast<std::size_t>(v.cell_count());
  std::vector<float>& d = v.distances;
  d.assign(count, std::numeric_limits<float>::infinity());
  const Vec3 first = v.centre - v.half + Vec3(0.5f * h);

  const std::size_t vertex_count = positions.size();
  for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
    const std::uint32_t ia = indices[t], ib = indices[t + 1], ic = indices[t + 2];
    if (ia >= vertex_count || ib >= vertex_count || ic >= vertex_count) continue;
    const Vec3 a = positions[ia], b = positions[ib], c = positions[ic];
    std::int64_t from[3], to[3];
    bool empty = false;
    for (int axis = 0; axis < 3; ++axis) {
      const float t_min = (std::min({a[axis], b[axis], c[axis]}) - first[axis]) / h;
      const float t_max = (std::max({a[axis], b[axis], c[axis]}) - first[axis]) / h;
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
          if (dist < cell) cell = dist;
        }
  }

  struct Step {
    std::int64_t dx, dy, dz;
    float w;
  };
  Step steps[13];
  int count_steps = 0;
  for (std::int64_t dz = -1; dz <= 1; ++dz)
    for (std::int64_t dy = -1; dy <= 1; ++dy)
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        if (!(dz < 0 || (dz == 0 && dy < 0) || (dz == 0 && dy == 0 && dx == -1))) continue;
        const int nonzero = (dx != 0) + (dy != 0) + (dz != 0);
        const float w = nonzero == 1 ? h : nonzero == 2 ? h * 1.4142135f : h * 1.7320508f;
        steps[count_steps++] = {dx, dy, dz, w};
      }
  auto relax = [&](std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t sign) {
    float& cell = d[static_cast<std::size_t>(i + n[0] * (j + n[1] * k))];
    for (const Step& s : steps) {
      const std::int64_t ni = i + sign * s.dx, nj = j + sign * s.dy, nk = k + sign * s.dz;
      if (ni < 0 || nj < 0 || nk < 0 || ni >= n[0] || nj >= n[1] || nk >= n[2]) continue;
      const float candidate = d[static_cast<std::size_t>(ni + n[0] * (nj + n[1] * nk))] + s.w;
      if (candidate < cell) cell = candidate;
    }
  };
  for (std::int64_t k = 0; k < n[2]; ++k)
    for (std::int64_t j = 0; j < n[1]; ++j)
      for (std::int64_t i = 0; i < n[0]; ++i) relax(i, j, k, 1);
  for (std::int64_t k = n[2] - 1; k >= 0; --k)
    for (std::int64_t j = n[1] - 1; j >= 0; --j)
      for (std::int64_t i = n[0] - 1; i >= 0; --i) relax(i, j, k, -1);

  const float shift = h * 0.5f;
  for (float& value : d) value = 0.92f * value - shift;
  v.colours.assign(count, 0xffffffffu);
  return v;
}

}  // namespace vexmora_field
