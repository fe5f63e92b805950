/*
 * Helpers that hash grid cell coordinates, turn one cell of a sprite sheet into a UV tiling, split
 * a matrix into position, rotation and scale, and gather the items filed near a sphere. Apart from
 * the scratch marks kept per thread for dropping repeats, they hold no state. The sphere query
 * appends to the caller's list first, then drops repeats and sorts, so its result has ascending
 * order whatever order the cells were visited in.
 */
#include "vexmora_core/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/matrix.hpp>

namespace vexmora_core::geometry {

// Each coordinate passes through a 32-bit unsigned value, so -1 enters as 0xFFFFFFFF with its
// upper half clear instead of sign-extended over the bits already mixed. Multiplication binds
// tighter than ^, so the running hash is spread before the next coordinate joins.
std::size_t CellCoordHash::operator()(const CellCoord& c) const noexcept {
  std::uint64_t h = static_cast<std::uint32_t>(c.x);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(c.y);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(c.z);
  h ^= h >> 29;
  return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
}

// On a 4 by 2 sheet, cell 5 is column 1, row 1: it spans 0.25 to 0.5 across and 0.5 to 1 down.
// With a zero texel that gives count (0.25, 0.5) and offset (-0.125, 0.25), the offset being the
// cell's centre measured from the sheet's centre. A sheet of one cell keeps its own tiling.
std::optional<material::Tiling> sprite_frame_uv(const material::Material& sheet, math::Vec2 texel) {
  // Zero columns or rows count as one, and 64 bits keep the product of two 32-bit counts from
  // wrapping.
  std::uint64_t cols = std::max<std::uint32_t>(sheet.sheet_cols, 1);
  std::uint64_t rows = std::max<std::uint32_t>(sheet.sheet_rows, 1);
  if (cols * rows <= 1) return sheet.tiling;
  std::uint64_t f = std::min<std::uint64_t>(sheet.cell, cols * rows - 1);
  std::uint64_t c = f % cols, r = f / cols;
  float inv_c = 1.0f / static_cast<float>(cols), inv_r = 1.0f / static_cast<float>(rows);
  float left = static_cast<float>(c) * inv_c, right = static_cast<float>(c + 1) * inv_c;
  float top = static_cast<float>(r) * inv_r, bottom = static_cast<float>(r + 1) * inv_r;
  // fmin keeps the half texel when the quarter-cell cap is not a number.
  float iu = std::fmin(texel.x * 0.5f, (right - left) * 0.25f);
  float iv = std::fmin(texel.y * 0.5f, (bottom - top) * 0.25f);
  // Pulling each edge in by half a texel keeps filtering from blending in the neighbouring cells.
  // The quarter-cell cap leaves at least half the cell when texels are large.
  left += iu;
  right -= iu;
  top += iv;
  bottom -= iv;
  material::UvTiling uv;
  uv.rotation = 0.0f;
  uv.count = {right - left, bottom - top};
  uv.offset = {(left + right) / 2.0f - 0.5f, (top + bottom) / 2.0f - 0.5f};
  return material::Tiling{uv};
}

ecs::Transform transform_from_matrix(const math::DMat4& m) {
  ecs::Transform out;
  out.position = {m[3][0], m[3][1], m[3][2]};
  double det = glm::determinant(m);
  // A negative determinant means the matrix mirrors, which a rotation cannot express, so the x
  // scale carries the sign. A scale of (2, 3, -4) comes back as (-2, 3, 4) with a half turn about
  // y, the same matrix overall.
  double sign = std::isnan(det) ? det : (std::signbit(det) ? -1.0 : 1.0);
  auto col_len = [&](int c) {
    return std::sqrt(m[c][0] * m[c][0] + m[c][1] * m[c][1] + m[c][2] * m[c][2] + m[c][3] * m[c][3]);
  };
  double sx = sign * col_len(0), sy = col_len(1), sz = col_len(2);
  math::DVec3 X = math::DVec3(m[0]) / sx, Y = math::DVec3(m[1]) / sy, Z = math::DVec3(m[2]) / sz;

  double qx, qy, qz, qw;
  // The four branches each take the root of a different quaternion component. For unit,
  // perpendicular axes the chosen s is at least 1, so k never divides by a root near zero. The
  // identity has Z.z = 1 and d = 2, so s = 4, k = 0.25 and qw = 1.
  if (Z.z <= 0.0) {
    double d = Y.y - X.x, t = 1.0 - Z.z;
    if (d <= 0.0) {
      double s = t - d, k = 0.5 / std::sqrt(s);
      qx = s * k, qy = (X.y + Y.x) * k, qz = (X.z + Z.x) * k, qw = (Y.z - Z.y) * k;
    } else {
      double s = t + d, k = 0.5 / std::sqrt(s);
      qx = (X.y + Y.x) * k, qy = s * k, qz = (Y.z + Z.y) * k, qw = (Z.x - X.z) * k;
    }
  } else {
    double d = Y.y + X.x, t = 1.0 + Z.z;
    if (d <= 0.0) {
      double s = t - d, k = 0.5 / std::sqrt(s);
      qx = (X.z + Z.x) * k, qy = (Y.z + Z.y) * k, qz = s * k, qw = (X.y - Y.x) * k;
    } else {
      double s = t + d, k = 0.5 / std::sqrt(s);
      qx = (Y.z - Z.y) * k, qy = (Z.x - X.z) * k, qz = (X.y - Y.x) * k, qw = s * k;
    }
  }
  out.rotation =
      math::quat_xyzw(static_cast<float>(qx), static_cast<float>(qy), static_cast<float>(qz), static_cast<float>(qw));
  out.scale = {static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz)};
  return out;
}

namespace {
// Items filed in many cells come back once per cell: a pile of colliders at
// one point fills every cell a query touches with the same thousands. Those
// repeats are dropped in one pass before the sort, which then orders only
// the distinct items (the answer is the same).
void drop_repeats(std::vector<std::uint32_t>& out) {
  constexpr std::size_t kWorthIt = 256;
  constexpr std::uint32_t kMostItems = 1u << 22;
  if (out.size() < kWorthIt) return;
  const std::uint32_t most = *std::max_element(out.begin(), out.end());
  if (most >= kMostItems) return;
  // An item counts as seen when its mark equals the current round, so a new round voids the old
  // marks without clearing the table. The item cap keeps the table at 16 MiB or less per thread.
  thread_local std::vector<std::uint32_t> seen;
  thread_local std::uint32_t round = 0;
  if (seen.size() <= most) seen.resize(static_cast<std::size_t>(most) + 1, 0);
  // After the counter wraps, marks from old rounds could match again, so they are cleared. Round 0
  // stays reserved for items not yet seen.
  if (++round == 0) {
    std::fill(seen.begin(), seen.end(), 0);
    round = 1;
  }
  std::size_t kept = 0;
  for (const std::uint32_t item : out)
    if (seen[item] != round) {
      seen[item] = round;
      out[kept++] = item;
    }
  out.resize(kept);
}
}  // namespace

// Selection is by the box of cells around the sphere, so items outside the sphere can be returned
// and the caller must test them exactly. Entries already in the list are sorted and merged with
// the new ones.
void grid_query_sphere(const CellGrid& grid, math::Vec3 centre, float radius, std::vector<std::uint32_t>& out) {
  out.insert(out.end(), grid.always.begin(), grid.always.end());
  if (grid.cells.empty() || !std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z) ||
      !std::isfinite(radius))
    return;
  float r = std::max(radius, 0.0f);
  float inv = 1.0f / std::max(grid.cell_size, 0.25f);
  constexpr float kLimit = 1073741824.0f;  // 2^30
  // Converting a float outside the int32 range is undefined, so values are held to 2^30 either
  // way, which also leaves room for the loop counters to step past the end.
  auto to_cell = [&](float v) { return static_cast<std::int32_t>(std::clamp(v, -kLimit, kLimit)); };
  std::int32_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = to_cell(std::floor((centre[a] - r) * inv));
    hi[a] = to_cell(std::ceil((centre[a] + r) * inv));
  }
  // Span products are computed in 128 bits: each span can reach 2^31.
  unsigned __int128 in_range = 1;
  bool any_empty = false;
  for (int a = 0; a < 3; ++a) {
    std::int64_t span = std::int64_t{hi[a]} - lo[a] + 1;
    if (span <= 0) any_empty = true;
    in_range *= static_cast<unsigned __int128>(span > 0 ? span : 0);
  }
  // Visits whichever is fewer, the cells in the box or the filled cells. A radius of 100 with
  // cells of size 1 around the origin would need 201^3, about 8.1 million lookups.
  if (in_range > grid.cells.size()) {
    for (const auto& [c, items] : grid.cells)
      if (c.x >= lo[0] && c.x <= hi[0] && c.y >= lo[1] && c.y <= hi[1] && c.z >= lo[2] && c.z <= hi[2])
        out.insert(out.end(), items.begin(), items.end());
  } else if (!any_empty) {
    for (std::int32_t x = lo[0]; x <= hi[0]; ++x)
      for (std::int32_t y = lo[1]; y <= hi[1]; ++y)
        for (std::int32_t z = lo[2]; z <= hi[2]; ++z)
          if (auto it = grid.cells.find({x, y, z}); it != grid.cells.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
  }
  if (out.size() >= 2) {
    drop_repeats(out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
}

}  // namespace vexmora_core::geometry
