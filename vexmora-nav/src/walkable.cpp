/*
 * Turns a heightfield into a grid of walkable cells split into connected regions.
 * build_walkable_field picks the floor cells, erodes them by the agent's radius, labels what is
 * left by flood fill and drops regions below the area limit. Cells lie sorted by column, and
 * column_start holds the index range of column x + z * width, so a pass that removes cells has to
 * rebuild the offsets and labels before the next one reads them.
 */
#include "vexmora_nav/walkable.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vexmora_nav {

bool volume_contains(const NavAreaVolume& volume, Vec3 p) {
  const auto& m = volume.to_unit_box;
  for (int row = 0; row < 3; ++row) {
    const float local = m[0][row] * p.x + m[1][row] * p.y + m[2][row] * p.z + m[3][row];
    // Written as a negated <= so that a NaN coordinate counts as outside; points exactly on a face
    // at ±1 are inside.
    if (!(std::fabs(local) <= 1.0f)) return false;
  }
  return true;
}

void walkable_neighbours(std::uint32_t cell, std::span<const WalkableCell> cells,
                         std::span<const std::uint32_t> column_start, std::uint64_t width, std::uint64_t depth,
                         float step_height, std::vector<std::uint32_t>& out) {
  out.clear();
  const WalkableCell& c = cells[cell];
  // With width 10, the cell at x 3, z 2 sits in column 23; its neighbours are columns 24, 22, 33
  // and 13.
  const std::uint64_t k = c.x + c.z * width;
  auto column = [&](std::uint64_t n) {
    // One column can hold several floors, so a side may add more than one cell, or none.
    for (std::uint32_t i = column_start[n]; i < column_start[n + 1]; ++i)
      if (std::fabs(cells[i].height - c.height) <= step_height) out.push_back(i);
  };
  // The bounds are tested before a column is looked up: k + 1 at the right edge would be the first
  // column of the next row.
  if (c.x + 1 < width) column(k + 1);
  if (c.x > 0) column(k - 1);
  if (c.z + 1 < depth) column(k + width);
  if (c.z > 0) column(k - width);
}

RegionLabels label_regions(std::span<const WalkableCell> cells, std::span<const std::uint32_t> column_start,
                           std::uint64_t width, std::uint64_t depth, float step_height) {
  constexpr std::uint32_t kUnlabelled = std::numeric_limits<std::uint32_t>::max();
  RegionLabels out;
  out.region.assign(cells.size(), kUnlabelled);
  std::vector<std::uint32_t> queue;
  queue.reserve(cells.size());
  std::vector<std::uint32_t> next;  // one neighbour list, cleared per query
  next.reserve(64);
  for (std::uint32_t seed = 0; seed < cells.size(); ++seed) {
    if (out.region[seed] != kUnlabelled) continue;
    const std::uint32_t id = out.region_count++;
    out.region[seed] = id;
    queue.clear();
    queue.push_back(seed);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      walkable_neighbours(queue[head], cells, column_start, width, depth, step_height, next);
      for (const std::uint32_t k : next) {
        if (out.region[k] != kUnlabelled) continue;
        // Cells are labelled when queued, not when taken out, so none enters the queue twice.
        out.region[k] = id;
        queue.push_back(k);
      }
    }
  }
  return out;
}

namespace {

/// Keeps the cells whose flag is set, in order, and recomputes the column offsets.
void keep_cells(std::vector<WalkableCell>& cells, const std::vector<bool>& keep, std::vector<std::uint32_t>& start,
                std::uint64_t width, std::uint64_t depth) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (keep[i]) cells[n++] = cells[i];
  cells.resize(n);
  start = column_starts(cells, width, depth);
}

/// ceil(v) as a 32-bit signed count: NaN gives 0, values past the range saturate.
std::int32_t ceil_i32(float v) {
  const float c = std::ceil(v);
  // NaN has to be caught first: it fails both range tests below and its cast is undefined.
  if (std::isnan(c)) return 0;
  // The literal rounds to 2^31 as a float, so values that pass this test are small enough for the
  // cast.
  if (c >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (c <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(c);
}

/// floor(v) as an unsigned 64-bit count: negative and NaN give 0, too large saturates.
std::uint64_t floor_u64(float v) {
  const float f = std::floor(v);
  if (!(f > 0)) return 0;
  if (f >= 1.8446744e19f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

}  // namespace

std::optional<WalkableField> build_walkable_field(const Heightfield& hf, const NavBakeSettings& settings,
                                                  std::span<const NavAreaVolume> volumes) {
  const std::uint64_t width = hf.width, depth = hf.depth;
  if (width == 0 || depth == 0 || hf.column_start.size() != width * depth + 1) return std::nullopt;
  const float cs = hf.cell_size;
  WalkableField f;
  f.width = width;
  f.depth = depth;
  f.origin = hf.origin;
  f.cell_size = cs;
  f.step_height = settings.step_height;

  // Floor cells: walkable span tops with the agent's height free above them.
  for (std::uint64_t z = 0; z < depth; ++z) {
    for (std::uint64_t x = 0; x < width; ++x) {
      const auto column = hf.column(x, z);
      for (std::size_t i = 0; i < column.size(); ++i) {
        const HeightSpan& s = column[i];
        if (!s.walkable) continue;
        // The topmost span has open space above it. The negated >= also rejects a NaN gap.
        if (i + 1 < column.size() && !(column[i + 1].bottom - s.top >= settings.agent_height)) continue;
        const Vec3 centre((static_cast<float>(x) + 0.5f) * cs + hf.origin.x, s.top,
                          (static_cast<float>(z) + 0.5f) * cs + hf.origin.z);
        std::uint8_t area = 0;
        bool removed = false;
        // A blocking volume wins whatever its place in the list; among the others, the last one
        // that contains the centre sets the area.
        for (const NavAreaVolume& v : volumes) {
          if (!volume_contains(v, centre)) continue;
          if (v.blocks)
            removed = true;
          else
            area = v.area;
        }
        if (!removed) f.cells.push_back({x, z, s.top, area});
      }
    }
  }
  if (f.cells.empty()) return std::nullopt;
  f.column_start = column_starts(f.cells, width, depth);

  // Erosion: drop the outermost r rings of floor, counted in steps between
  // neighbours from the border cells.
  if (cs > 0) {
    // A radius of 0.6 with cells of 0.5 gives ceil(1.2) = 2 rings.
    const std::int32_t r = ceil_i32(settings.agent_radius / cs);
    if (r >= 1) {
      constexpr std::int32_t kFar = std::numeric_limits<std::int32_t>::max();
      const auto n = static_cast<std::uint32_t>(f.cells.size());
      std::vector<std::int32_t> dist(n, kFar);
      std::vector<std::uint32_t> queue;
      queue.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        const WalkableCell& c = f.cells[i];
        const std::uint64_t k = c.x + c.z * width;
        auto side = [&](std::uint64_t m) {
          for (std::uint32_t j = f.column_start[m]; j < f.column_start[m + 1]; ++j)
            if (std::fabs(f.cells[j].height - c.height) <= f.step_height) return true;
          return false;
        };
        // The grid bounds come first, so side is not called with a column off the grid. A cell
        // with a side missing starts at distance 0.
        const bool inner = c.x + 1 < width && c.x > 0 && c.z + 1 < depth && c.z > 0 && side(k + 1) && side(k - 1) &&
                           side(k + width) && side(k - width);
        if (!inner) {
          dist[i] = 0;
          queue.push_back(i);
        }
      }
      std::vector<std::uint32_t> next;  // one neighbour list, cleared per query
  next.reserve(64);
      for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t u = queue[head];
        // Distances past r make no difference to what is kept, so the search stops there; cells it
        // never reaches stay at kFar and survive.
        if (dist[u] >= r) continue;
        walkable_neighbours(u, f.cells, f.column_start, width, depth, f.step_height, next);
        for (const std::uint32_t k : next) {
          if (dist[u] + 1 < dist[k]) {
            dist[k] = dist[u] + 1;
            queue.push_back(k);
          }
        }
      }
      std::vector<bool> keep(n);
      bool removed = false;
      for (std::uint32_t i = 0; i < n; ++i) {
        // With r = 1 just the border cells go; with r = 2 their direct neighbours go too.
        keep[i] = dist[i] >= r;
        removed = removed || !keep[i];
      }
      if (removed) {
        keep_cells(f.cells, keep, f.column_start, width, depth);
        if (f.cells.empty()) return std::nullopt;
      }
    }
  }

  // Labelling has to follow erosion, which shifts cell indices and can cut one floor into two.
  RegionLabels labels = label_regions(f.cells, f.column_start, width, depth, f.step_height);

  // Small regions: drop those under the threshold, always keeping the largest.
  if (cs > 0 && settings.min_region_area > 0) {
    // An area of 1 with cells of 0.5 gives 1 / 0.25 = 4 cells.
    const std::uint64_t threshold = floor_u64(settings.min_region_area / (cs * cs));
    // Every region has at least one cell, so a threshold of 0 or 1 could drop nothing.
    if (labels.region_count >= 2 && threshold >= 2) {
      std::vector<std::uint64_t> count(labels.region_count, 0);
      for (std::uint32_t r : labels.region) ++count[r];
      std::uint32_t largest = 0;
      // On a tie the region with the higher id wins.
      for (std::uint32_t r = 1; r < labels.region_count; ++r)
        if (count[r] >= count[largest]) largest = r;
      const bool any_small =
          std::any_of(count.begin(), count.end(), [&](std::uint64_t c) { return c >= 1 && c < threshold; });
      if (any_small) {
        std::vector<bool> keep(f.cells.size());
        for (std::size_t i = 0; i < f.cells.size(); ++i) {
          const std::uint32_t r = labels.region[i];
          keep[i] = r == largest || count[r] >= threshold;
        }
        keep_cells(f.cells, keep, f.column_start, width, depth);
        // Fresh labels match the shifted cells and close the gaps in the ids.
        labels = label_regions(f.cells, f.column_start, width, depth, f.step_height);
      }
    }
  }
  f.region = std::move(labels.region);
  f.region_count = labels.region_count;
  return f;
}

}  // namespace vexmora_nav
