#include "vexmora_tiles/collide.hpp"

#include <algorithm>
#include <cmath>

#include "vexmora_tiles/grid.hpp"

namespace vexmora_tiles {

namespace {

// A point of the unit square turned `q` quarter turns clockwise about the
// centre, then mirrored left to right.
TilePoint orient(TilePoint p, std::uint32_t q, bool mirror) {
  TilePoint t = p;
  switch (q & 3u) {
    case 1: t = {p[1], 1.0f - p[0]}; break;
    case 2: t = {1.0f - p[0], 1.0f - p[1]}; break;
    case 3: t = {1.0f - p[1], p[0]}; break;
    default: break;
  }
  if (mirror) t[0] = 1.0f - t[0];
  return t;
}

float twice_signed_area(std::span<const TilePoint> pts) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const TilePoint& a = pts[i];
    const TilePoint& b = pts[(i + 1) % pts.size()];
    sum += a[0] * b[1] - a[1] * b[0];
  }
  return sum;
}

}  // namespace

TileColliders build_tile_colliders(std::uint32_t cols, std::uint32_t rows, float tile,
                                   std::span<const std::uint32_t> cells, const TileSet& set) {
  TileColliders out;
  if (cols == 0 || rows == 0 || !(tile > 0.0f) || !std::isfinite(tile)) return out;
  // Flags only for the squares the list holds: a huge grid of few cells costs few.
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::uint64_t{cols} * rows, static_cast<std::uint64_t>(cells.size())));
  const float half_w = static_cast<float>(cols) * tile * 0.5f;
  const float half_h = static_cast<float>(rows) * tile * 0.5f;
  std::vector<std::uint8_t> whole(n, 0);
  std::vector<TileBox> shape_boxes;

  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t cell = cells[i];
    if (set.is_blank(cell)) continue;
    const TileCollision& c = set.collision(tile_id(cell));
    if (c.is_full()) {
      whole[i] = 1;
      continue;
    }
    const TileShape shape = tile_shape(c);
    if (std::holds_alternative<std::monostate>(shape)) continue;
    const std::uint32_t x = static_cast<std::uint32_t>(i % cols), y = static_cast<std::uint32_t>(i / cols);
    const float left = static_cast<float>(x) * tile - half_w;
    const float bottom = half_h - static_cast<float>(y + 1) * tile;
    const std::uint32_t q = quarter_turns(cell);
    const bool mirror = mirrored(cell);
    if (const TileRect* r = std::get_if<TileRect>(&shape)) {
      const TilePoint a = orient({r->x, r->y}, q, mirror);
      const TilePoint b = orient({r->x + r->w, r->y + r->h}, q, mirror);
      const float min_x = std::min(a[0], b[0]), max_x = std::max(a[0], b[0]);
      const float min_y = std::min(a[1], b[1]), max_y = std::max(a[1], b[1]);
      const float hx = (max_x - min_x) * tile * 0.5f, hy = (max_y - min_y) * tile * 0.5f;
      shape_boxes.push_back({left + min_x * tile + hx, bottom + min_y * tile + hy, hx, hy});
    } else {
      const auto points = std::get<std::span<const TilePoint>>(shape);
      std::vector<TilePoint> turned;
      turned.reserve(points.size());
      for (const TilePoint& p : points) turned.push_back(orient(p, q, mirror));
      // The turn direction is read in the unit square: placing the points is
      // a shift and a positive scale, which keeps it, and far from the
      // origin the placed coordinates would drown a small area in rounding.
      if (twice_signed_area(turned) < 0.0f) std::reverse(turned.begin(), turned.end());
      for (TilePoint& p : turned) p = {left + p[0] * tile, bottom + p[1] * tile};
      out.polygons.push_back(std::move(turned));
    }
  }

  // Whole squares: grow each unused one right along its row, then down while
  // every square of that width in the next row is whole and unused.
  std::vector<std::uint8_t> used(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!whole[i] || used[i]) continue;
    const std::size_t x = i % cols, y = i / cols;
    std::size_t w = 1;
    while (x + w < cols && i + w < n && whole[i + w] && !used[i + w]) ++w;
    std::size_t h = 1;
    for (;;) {
      const std::size_t row = i + h * static_cast<std::size_t>(cols);
      if (y + h >= rows || row + w > n) break;
      bool all = true;
      for (std::size_t k = 0; k < w && all; ++k) all = whole[row + k] && !used[row + k];
      if (!all) break;
      ++h;
    }
    for (std::size_t r = 0; r < h; ++r)
      std::fill_n(used.begin() + static_cast<std::ptrdiff_t>(i + r * cols), w, std::uint8_t{1});
    const float hx = static_cast<float>(w) * tile / 2.0f, hy = static_cast<float>(h) * tile / 2.0f;
    out.boxes.push_back({static_cast<float>(x) * tile - half_w + hx,
                         half_h - static_cast<float>(y + h) * tile + hy, hx, hy});
  }
  out.boxes.insert(out.boxes.end(), shape_boxes.begin(), shape_boxes.end());
  return out;
}

std::size_t count_solid_cells(std::span<const std::uint32_t> cells, const TileSet& set) {
  std::size_t count = 0;
  for (std::uint32_t cell : cells) {
    if (set.is_blank(cell)) continue;
    if (!std::holds_alternative<std::monostate>(tile_shape(set.collision(tile_id(cell))))) ++count;
  }
  return count;
}

}  // namespace vexmora_tiles
