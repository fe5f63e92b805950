#include "vexmora_tiles/autotile.hpp"

#include <algorithm>
#include <span>

#include "vexmora_tiles/grid.hpp"

namespace vexmora_tiles {

namespace {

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

std::size_t slot_of(std::uint32_t id, unsigned shift) {
  return static_cast<std::size_t>((id * 0x9E3779B1u) >> shift);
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
  // The flat table: at least twice as many slots as tiles, a power of two.
  std::size_t slots = 2;
  unsigned bits = 1;
  while (slots < 2 * t.groups_of_tile.size()) {
    slots *= 2;
    ++bits;
  }
  t.slot_shift = 32 - bits;
  t.slot_ids.assign(slots, AutotileTables::kFreeSlot);
  t.slot_first.assign(slots, 0);
  t.slot_count.assign(slots, 0);
  for (const auto& [id, groups] : t.groups_of_tile) {
    if (id > kTileIdMask || groups.empty()) continue;
    std::size_t k = slot_of(id, t.slot_shift);
    while (t.slot_ids[k] != AutotileTables::kFreeSlot) k = (k + 1) & (slots - 1);
    t.slot_ids[k] = id;
    t.slot_first[k] = static_cast<std::uint32_t>(t.group_data.size());
    t.slot_count[k] = static_cast<std::uint32_t>(groups.size());
    t.group_data.insert(t.group_data.end(), groups.begin(), groups.end());
  }
  return t;
}

std::size_t autotile_refresh_rect(std::span<std::uint32_t> cells, std::uint32_t cols, std::uint32_t rows,
                                  std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                  const TileSet& set, const AutotileTables& tables) {
  if (tables.groups_of_tile.empty() || tables.slot_ids.empty() || cols == 0 || rows == 0 || cells.empty()) return 0;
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
  // once, three rows at a time, into a code: kNoGroup, kBeyond (outside the
  // grid), g + 1 for a tile of group g alone, or kShared plus the tile's slot
  // for a tile of several groups.
  constexpr std::uint32_t kNoGroup = 0, kBeyond = 0xFFFFFFFF, kShared = 0x80000000;
  const std::size_t slot_mask = tables.slot_ids.size() - 1;
  const std::int64_t bx0 = rx0 - 1;
  const std::size_t bw = static_cast<std::size_t>(rx1 - rx0 + 3);
  std::vector<std::uint32_t> window(3 * bw);
  const std::uint64_t n = cells.size();
  std::uint32_t last_id = kEmptyTile;  // no cell has this tile id
  std::uint32_t last = kNoGroup;
  auto fill_row = [&](std::uint32_t* row, std::int64_t y) {
    if (y < 0 || y >= rows) {
      std::fill_n(row, bw, kBeyond);
      return;
    }
    const std::uint64_t base = static_cast<std::uint64_t>(y) * cols;
    // The window's columns that lie inside: within the row and the list.
    const std::int64_t first = std::max<std::int64_t>(bx0, 0);
    const std::int64_t stop = std::min<std::int64_t>(
        {bx0 + static_cast<std::int64_t>(bw), std::int64_t{cols}, static_cast<std::int64_t>(n - std::min(n, base))});
    std::fill_n(row, bw, kBeyond);
    for (std::int64_t x = first; x < stop; ++x) {
      const std::uint32_t id = tile_id(cells[base + static_cast<std::uint64_t>(x)]);
      if (id != last_id) {
        last = kNoGroup;
        for (std::size_t k = slot_of(id, tables.slot_shift);; k = (k + 1) & slot_mask) {
          const std::uint32_t at = tables.slot_ids[k];
          if (at == id) {
            last = tables.slot_count[k] == 1 ? tables.group_data[tables.slot_first[k]] + 1u
                                             : kShared | static_cast<std::uint32_t>(k);
            break;
          }
          if (at == AutotileTables::kFreeSlot) break;
        }
        last_id = id;
      }
      row[static_cast<std::size_t>(x - bx0)] = last;
    }
  };
  // The groups of a code: one, or the slot's run of `group_data`.
  auto groups_of = [&](std::uint32_t code, std::uint16_t& one) -> std::span<const std::uint16_t> {
    if (!(code & kShared)) {
      one = static_cast<std::uint16_t>(code - 1);
      return {&one, 1};
    }
    const std::size_t k = code & ~kShared;
    return {tables.group_data.data() + tables.slot_first[k], tables.slot_count[k]};
  };
  std::uint32_t* above = window.data();
  std::uint32_t* here = above + bw;
  std::uint32_t* below = here + bw;
  fill_row(above, ry0 - 1);
  fill_row(here, ry0);

  // Masks must read the grid as it was before the call. The window is
  // filled one row ahead of the row being written, so every code it holds
  // comes from cells not yet rewritten, and each cell is read for its own
  // flags just before it is written: writing at once changes nothing.
  std::size_t changed = 0;
  for (std::int64_t y = ry0; y <= ry1; ++y) {
    fill_row(below, y + 1);
    for (std::int64_t x = rx0; x <= rx1; ++x) {
      const std::size_t b = static_cast<std::size_t>(x - bx0);
      const std::uint32_t mine = here[b];
      if (mine == kNoGroup || mine == kBeyond) continue;
      std::uint16_t scratch = 0;
      const std::uint16_t g = groups_of(mine, scratch).front();
      if (g >= tables.table.size()) continue;
      static const std::vector<std::uint16_t> kNoJoins;
      const std::vector<std::uint16_t>& joins = g < set.groups.size() ? set.groups[g].joins : kNoJoins;
      const std::uint32_t nb[8] = {above[b],     above[b + 1], here[b + 1],  below[b + 1],
                                   below[b],     below[b - 1], here[b - 1],  above[b - 1]};
      unsigned mask = 0;
      bool shared = false;
      for (int k = 0; k < 8; ++k) {
        mask |= static_cast<unsigned>(nb[k] == g + 1u || nb[k] == kBeyond) << k;
        shared |= (nb[k] & kShared) && nb[k] != kBeyond;
      }
      if (shared || !joins.empty()) {
        // Tiles of several groups, or joined groups: test each neighbour's
        // groups against this group and the groups it joins.
        mask = 0;
        for (int k = 0; k < 8; ++k) {
          bool connected = nb[k] == kBeyond;
          if (!connected && nb[k] != kNoGroup) {
            std::uint16_t one = 0;
            for (std::uint16_t h : groups_of(nb[k], one)) {
              if (h == g || std::find(joins.begin(), joins.end(), h) != joins.end()) {
                connected = true;
                break;
              }
            }
          }
          mask |= static_cast<unsigned>(connected) << k;
        }
      }
      const std::uint16_t p = tables.table[g][mask];
      if (p == AutotileTables::kNone || p >= tables.candidates[g].size()) continue;
      const std::vector<std::uint32_t>& list = tables.candidates[g][p];
      if (list.empty()) continue;
      const std::uint32_t pick =
          list.size() == 1 ? list[0]
                           : list[choose(g, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), list.size())];
      const std::size_t i = static_cast<std::size_t>(static_cast<std::uint64_t>(y) * cols + static_cast<std::uint64_t>(x));
      if (const std::uint32_t value = place_tile(pick, cells[i]); value != cells[i]) {
        cells[i] = value;
        ++changed;
      }
    }
    std::swap(above, here);
    std::swap(here, below);
  }
  return changed;
}

}  // namespace vexmora_tiles
