#include "vexmora_tiles/autotile.hpp"

#include <algorithm>

#include "vexmora_tiles/grid.hpp"

namespace vexmora_tiles {

namespace {

// Neighbour offsets in mask bit order.
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The candidate picked for a square: the same for the same group and square
// on every run, spread evenly over the list.
std::size_t choose(std::uint64_t group, std::uint32_t x, std::uint32_t y, std::size_t k) {
  std::uint64_t h = (group * 0x9E3779B97F4A7C15ull) ^ ((std::uint64_t{x} << 32) | y);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h % k);
}

}  // namespace

AutotileTables autotile_resolve(const TileSet& set) {
  AutotileTables t;
  const std::size_t n = set.groups.size();
  t.table.resize(n);
  t.candidates.resize(n);
  t.kinds.resize(n);
  for (std::size_t g = 0; g < n; ++g) {
    const AutotileGroup& group = set.groups[g];
    auto& table = t.table[g];
    auto& lists = t.candidates[g];
    table.fill(AutotileTables::kNone);
    t.kinds[g] = group.kind;
    for (const AutotileRule& rule : group.rules) {
      if (rule.tiles.empty()) continue;
      const std::uint8_t m = reduce_mask(group.kind, rule.mask);
      std::uint16_t p = table[m];
      if (p == AutotileTables::kNone) {
        p = static_cast<std::uint16_t>(lists.size());
        lists.emplace_back();
        for (unsigned j = 0; j < 256; ++j)
          if (reduce_mask(group.kind, static_cast<std::uint8_t>(j)) == m) table[j] = p;
      }
      lists[p].insert(lists[p].end(), rule.tiles.begin(), rule.tiles.end());
      for (std::uint32_t id : rule.tiles) {
        auto& of = t.groups_of_tile[id];
        // Groups are visited in ascending order, so the list stays sorted.
        if (of.empty() || of.back() != g) of.push_back(static_cast<std::uint16_t>(g));
      }
    }
  }
  return t;
}

std::size_t autotile_refresh_rect(std::span<std::uint32_t> cells, std::uint32_t cols, std::uint32_t rows,
                                  std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                  const TileSet& set, const AutotileTables& tables) {
  if (tables.groups_of_tile.empty() || cols == 0 || rows == 0 || cells.empty()) return 0;
  // The region and its ring, limited to the grid: positions beyond it are
  // skipped anyway.
  const std::int64_t rx0 = std::max<std::int64_t>(std::int64_t{std::min(x0, x1)} - 1, 0);
  const std::int64_t rx1_grid = std::min<std::int64_t>(std::int64_t{std::max(x0, x1)} + 1, std::int64_t{cols} - 1);
  const std::int64_t ry0 = std::max<std::int64_t>(std::int64_t{std::min(y0, y1)} - 1, 0);
  const std::int64_t ry1_grid = std::min<std::int64_t>(std::int64_t{std::max(y0, y1)} + 1, std::int64_t{rows} - 1);
  // A cell list shorter than the grid ends it early: no square past its
  // last cell is inside, which keeps the work within the cells that exist.
  const std::int64_t last_cell = static_cast<std::int64_t>(cells.size()) - 1;
  const std::int64_t rx1 = std::min<std::int64_t>(rx1_grid, last_cell);
  const std::int64_t ry1 = std::min<std::int64_t>(ry1_grid, last_cell / cols);
  if (rx0 > rx1 || ry0 > ry1) return 0;

  // Each square of the region and of one more ring around it is looked up
  // once: the group list of its tile, or null when it has none or lies
  // outside the grid (told apart by `outside`).
  using Groups = std::vector<std::uint16_t>;
  const std::int64_t bx0 = rx0 - 1, by0 = ry0 - 1;
  const std::size_t bw = static_cast<std::size_t>(rx1 - rx0 + 3), bh = static_cast<std::size_t>(ry1 - ry0 + 3);
  std::vector<const Groups*> of(bw * bh, nullptr);
  std::vector<std::uint8_t> outside(bw * bh, 1);
  const std::uint64_t n = cells.size();
  std::uint32_t last_id = kEmptyTile;
  const Groups* last = nullptr;
  bool have_last = false;
  for (std::size_t by = 0; by < bh; ++by) {
    const std::int64_t y = by0 + static_cast<std::int64_t>(by);
    if (y < 0 || y >= rows) continue;
    for (std::size_t bx = 0; bx < bw; ++bx) {
      const std::int64_t x = bx0 + static_cast<std::int64_t>(bx);
      if (x < 0 || x >= cols) continue;
      const std::uint64_t i = static_cast<std::uint64_t>(y) * cols + static_cast<std::uint64_t>(x);
      if (i >= n) continue;
      outside[by * bw + bx] = 0;
      const std::uint32_t id = tile_id(cells[i]);
      if (!have_last || id != last_id) {
        auto it = tables.groups_of_tile.find(id);
        last = it == tables.groups_of_tile.end() || it->second.empty() ? nullptr : &it->second;
        last_id = id;
        have_last = true;
      }
      of[by * bw + bx] = last;
    }
  }

  struct Change {
    std::size_t index;
    std::uint32_t value;
  };
  std::vector<Change> changes;
  for (std::int64_t y = ry0; y <= ry1; ++y) {
    for (std::int64_t x = rx0; x <= rx1; ++x) {
      const std::size_t b = static_cast<std::size_t>(y - by0) * bw + static_cast<std::size_t>(x - bx0);
      const Groups* mine = of[b];
      if (!mine || outside[b]) continue;
      const std::uint16_t g = mine->front();
      if (g >= tables.table.size()) continue;
      const std::vector<std::uint16_t>* joins = g < set.groups.size() ? &set.groups[g].joins : nullptr;
      unsigned mask = 0;
      for (int k = 0; k < 8; ++k) {
        const std::size_t nb = b + static_cast<std::size_t>(kDy[k] * static_cast<std::int64_t>(bw) + kDx[k]);
        bool connected = outside[nb] != 0;
        if (!connected) {
          if (const Groups* theirs = of[nb]) {
            for (std::uint16_t h : *theirs) {
              if (h == g || (joins && std::find(joins->begin(), joins->end(), h) != joins->end())) {
                connected = true;
                break;
              }
            }
          }
        }
        if (connected) mask |= 1u << k;
      }
      const std::uint16_t p = tables.table[g][mask];
      if (p == AutotileTables::kNone || p >= tables.candidates[g].size()) continue;
      const std::vector<std::uint32_t>& list = tables.candidates[g][p];
      if (list.empty()) continue;
      const std::uint32_t pick =
          list.size() == 1 ? list[0]
                           : list[choose(g, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), list.size())];
      const std::size_t i = static_cast<std::size_t>(static_cast<std::uint64_t>(y) * cols + static_cast<std::uint64_t>(x));
      changes.push_back({i, place_tile(pick, cells[i])});
    }
  }
  std::size_t changed = 0;
  for (const Change& c : changes) {
    if (cells[c.index] == c.value) continue;
    cells[c.index] = c.value;
    ++changed;
  }
  return changed;
}

}  // namespace vexmora_tiles
