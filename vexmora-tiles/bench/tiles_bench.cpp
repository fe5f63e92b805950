// Tile set loading, autotiling and tile colliders, each beside its anchor in
// the same run: loading a 1 MB tile set against reading the same text into
// the RON layer's generic value tree (target at most 1.0x), and refreshing a
// 1024 x 1024 Blob8 map against one unordered_map::find per square (target
// at most 3x). The collider build of a 1024 x 1024 map of mixed tiles is
// reported in milliseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexmora_tiles/autotile.hpp"
#include "vexmora_tiles/collide.hpp"
#include "vexmora_tiles/grid.hpp"
#include "vx_ron/value.hpp"
#include "vx_bench/ratios.hpp"

using namespace vexmora_tiles;

namespace {

constexpr std::uint32_t kSide = 1024;

// About 1 MB: per-tile data of every kind, and groups with listed rules.
const std::string& tileset_text() {
  // Built once, on the first call. Both load benchmarks fetch it before their timed loop, so
  // building isn't measured and both read the same bytes.
  static const std::string text = [] {
    std::string t = "TileSet(\n    name: \"bench\",\n    texture: \"sheet.png\",\n    sheet_cols: 256,\n"
                    "    sheet_rows: 256,\n    tiles: {\n";
    std::uint32_t id = 0;
    // The size is tested between tiles, so the text passes 960000 by less than one entry, leaving
    // the rest of the megabyte to the groups.
    while (t.size() < 960000) {
      t += "        " + std::to_string(id) + ": TileInfo(\n";
      // The remainders by 4, 3 and 7 vary independently, so the mix repeats only after 84 tiles.
      // Tile 6, for example, gets the Custom box, the tag tile6, frames 7 and 8, group 2 and mask
      // 6.
      switch (id % 4) {
        case 0: t += "            collision: Full,\n"; break;
        case 1: t += "            collision: Half(Left),\n"; break;
        case 2: t += "            collision: Custom(x: 0.25, y: 0.0, w: 0.5, h: 0.75),\n"; break;
        default: t += "            collision: Poly([(0.0, 0.0), (1.0, 0.0), (0.5, 1.0)]),\n"; break;
      }
      t += "            tags: [\"ground\", \"tile" + std::to_string(id % 7) + "\"],\n";
      if (id % 3 == 0) t += "            frames: [" + std::to_string(id + 1) + ", " + std::to_string(id + 2) +
                            "],\n            anim_fps: 4.0,\n";
      t += "            group: Some(" + std::to_string(id % 4) + "),\n            mask: " + std::to_string(id % 256) +
           ",\n        ),\n";
      ++id;
    }
    t += "    },\n    groups: [\n";
    for (int g = 0; g < 8; ++g) {
      t += "        AutotileGroup(\n            name: \"g" + std::to_string(g) + "\",\n            kind: " +
           (g % 2 ? "Blob8" : "Edge4") + ",\n            joins: [1, 2],\n            rules: [\n";
      // Steps of 3 from 0 to 255 give 86 rules a group. At no more than 60 bytes each, the eight
      // groups add about 41 KB, which stays under the size limit in this condition.
      for (int m = 0; m < 256 && t.size() < 1050000; m += 3)
        t += "                AutotileRule(mask: " + std::to_string(m) + ", tiles: [" + std::to_string(m) + ", " +
             std::to_string(m + 1) + "]),\n";
      t += "            ],\n        ),\n";
    }
    t += "    ],\n)\n";
    return t;
  }();
  return text;
}

// The loaded set is declared inside the loop, so the time covers freeing it as well as loading it.
// BM_TilesetValueTree does the same with its tree, which keeps the two comparable.
void BM_TilesetLoad(benchmark::State& state) {
  const std::string& t = tileset_text();
  for (auto _ : state) {
    auto set = tileset_load(t);
    if (!set) state.SkipWithError(set.error().to_string().c_str());
    benchmark::DoNotOptimize(set);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
  state.counters["MB"] = static_cast<double>(t.size()) / 1e6;
}
// print_tiles_figures finds the runs by these function names as strings, so a renamed benchmark
// must be renamed there too.
BENCHMARK(BM_TilesetLoad)->Unit(benchmark::kMillisecond);

void BM_TilesetValueTree(benchmark::State& state) {
  const std::string& t = tileset_text();
  for (auto _ : state) {
    auto v = vx_ron::from_str<vx_ron::Value>(t);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_TilesetValueTree)->Unit(benchmark::kMillisecond);

// One Blob8 group with a rule of one or two tiles for each of its 47 masks.
const TileSet& blob_set() {
  static const TileSet set = [] {
    TileSet s;
    AutotileGroup g;
    g.kind = AutotileKind::Blob8;
    for (unsigned m = 0; m < 256; ++m) {
      const auto mask = static_cast<std::uint8_t>(m);
      // Keeps only masks that reduce to themselves, so each reduced form gets one rule.
      if (reduce_mask(AutotileKind::Blob8, mask) != mask) continue;
      AutotileRule r{mask, {m}};
      // The first tile's id equals the mask, and the second, where there is one, lies 256 higher,
      // so the two ranges never meet. Mask 255 is divisible by 3 and gets tiles 255 and 511.
      if (m % 3 == 0) r.tiles.push_back(256 + m);
      g.rules.push_back(r);
    }
    s.groups.push_back(g);
    return s;
  }();
  return set;
}

// Blobs of group tiles on empty ground.
const std::vector<std::uint32_t>& blob_map() {
  static const std::vector<std::uint32_t> cells = [] {
    std::vector<std::uint32_t> c(kSide * kSide, kEmptyTile);
    // The seed is fixed and the standard defines this generator's output exactly. Taking
    // remainders, and not a library distribution, keeps the map the same with every standard
    // library.
    std::mt19937 rng(11);
    for (int b = 0; b < 6000; ++b) {
      const int cx = static_cast<int>(rng() % kSide), cy = static_cast<int>(rng() % kSide);
      // The radius runs from 2 to 10. The loops below walk the square around the centre and keep
      // squares within the radius. Coordinates are signed because a centre near the edge starts
      // below zero: cx 1 with r 3 begins at x = -2, which the bounds test drops. Overlapping blobs
      // just write the same tile again.
      const int r = 2 + static_cast<int>(rng() % 9);
      for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
          if (x >= 0 && y >= 0 && x < static_cast<int>(kSide) && y < static_cast<int>(kSide) &&
              (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
            c[static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)] = 0x55;
    }
    return c;
  }();
  return cells;
}

// The map as freshly painted: every blob square still holds the same tile,
// so most squares are rewritten.
void BM_AutotileRefresh(benchmark::State& state) {
  const TileSet& set = blob_set();
  const AutotileTables tables = autotile_resolve(set);
  const std::vector<std::uint32_t>& painted = blob_map();
  std::vector<std::uint32_t> cells;
  std::size_t changed = 0;
  for (auto _ : state) {
    // The refresh rewrites cells in place, so the painted map is put back before each pass, off
    // the clock. Without this, every pass after the first would time the settled map that
    // BM_AutotileRefreshAgain measures.
    state.PauseTiming();
    cells = painted;
    state.ResumeTiming();
    changed = autotile_refresh_rect(cells, kSide, kSide, 0, 0, kSide - 1, kSide - 1, set, tables);
    benchmark::ClobberMemory();
  }
  state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_AutotileRefresh)->Unit(benchmark::kMillisecond);

// The same map once more after its first refresh: nothing changes, every
// mask is still worked out.
void BM_AutotileRefreshAgain(benchmark::State& state) {
  const TileSet& set = blob_set();
  const AutotileTables tables = autotile_resolve(set);
  std::vector<std::uint32_t> cells = blob_map();
  // This untimed pass settles the map, so the loop starts from tiles already chosen.
  autotile_refresh_rect(cells, kSide, kSide, 0, 0, kSide - 1, kSide - 1, set, tables);
  for (auto _ : state) {
    benchmark::DoNotOptimize(autotile_refresh_rect(cells, kSide, kSide, 0, 0, kSide - 1, kSide - 1, set, tables));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AutotileRefreshAgain)->Unit(benchmark::kMillisecond);

// Does one lookup per square, 1048576 a pass, in the table autotile_resolve built. The map is
// refreshed first so that the keys are the varied tiles of a finished map and not one repeated id.
// Summing the hits and handing them to DoNotOptimize keeps the lookups from being dropped.
void BM_AutotileFindAnchor(benchmark::State& state) {
  const AutotileTables tables = autotile_resolve(blob_set());
  const std::unordered_map<std::uint32_t, std::vector<std::uint16_t>>& map = tables.groups_of_tile;
  std::vector<std::uint32_t> cells = blob_map();
  autotile_refresh_rect(cells, kSide, kSide, 0, 0, kSide - 1, kSide - 1, blob_set(), tables);
  for (auto _ : state) {
    std::size_t hits = 0;
    for (std::uint32_t c : cells) hits += map.find(tile_id(c)) != map.end();
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_AutotileFindAnchor)->Unit(benchmark::kMillisecond);

void BM_BuildTileColliders(benchmark::State& state) {
  // One tile for each kind of collision shape: 1 full, 2 half, 3 custom box, 4 polygon.
  auto set = tileset_load(
      "(sheet_cols: 8, sheet_rows: 8, tiles: {1: (collision: Full), 2: (collision: Half(Top)),"
      " 3: (collision: Custom(x: 0.25, y: 0.25, w: 0.5, h: 0.5)),"
      " 4: (collision: Poly([(0.0, 0.0), (1.0, 0.0), (0.5, 1.0)]))})");
  std::vector<std::uint32_t> cells(kSide * kSide);
  std::mt19937 rng(5);
  for (std::uint32_t& c : cells) {
    // Of 16 equally likely values, 0 to 6 give the full tile and 7 to 11 give empty ground. The
    // last four give 12 to tile 2, 13 to tile 3, 14 to tile 4 and 15 to tile 2 again, so the half
    // tile is twice as common as the other shapes. Their orientation is a number from 0 to 7 in
    // the top three bits, 29 to 31.
    const unsigned r = rng() % 16;
    // Mostly whole squares and empty ground, some shapes, any orientation.
    c = r < 7 ? 1u : r < 12 ? kEmptyTile : (2u + r % 3) | ((rng() % 8u) << 29);
  }
  std::size_t boxes = 0, polygons = 0;
  for (auto _ : state) {
    const TileColliders c = build_tile_colliders(kSide, kSide, 1.0f, cells, *set);
    // The counts are copied out because the colliders are destroyed at the end of each pass; the
    // counters report the last one.
    boxes = c.boxes.size();
    polygons = c.polygons.size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["boxes"] = static_cast<double>(boxes);
  state.counters["polygons"] = static_cast<double>(polygons);
}
BENCHMARK(BM_BuildTileColliders)->Unit(benchmark::kMillisecond);

// Each ratio is printed only when both of its main times are above zero, which also keeps the
// divisor from being zero. A load of 9 ms against a tree of 10 ms prints 0.90x, within the target.
void print_tiles_figures(const vx_bench::RatioReporter& r) {
  const double load = r.nanoseconds("BM_TilesetLoad"), tree = r.nanoseconds("BM_TilesetValueTree");
  if (load > 0 && tree > 0)
    std::printf("\ntileset_load of %.2f MB / value tree of the same text: %.2fx (target at most 1.0x)\n",
                static_cast<double>(tileset_text().size()) / 1e6, load / tree);
  const double refresh = r.nanoseconds("BM_AutotileRefresh"), find = r.nanoseconds("BM_AutotileFindAnchor");
  if (refresh > 0 && find > 0)
    std::printf("autotile_refresh_rect of %ux%u Blob8 / one find per square: %.2fx painted, %.2fx refreshed "
                "again (target at most 3x)\n",
                kSide, kSide, refresh / find, r.nanoseconds("BM_AutotileRefreshAgain") / find);
  // Has no anchor to divide by, so the nanoseconds are turned into milliseconds and printed as
  // they are.
  if (const double colliders = r.nanoseconds("BM_BuildTileColliders"); colliders > 0)
    std::printf("build_tile_colliders of %ux%u mixed tiles: %.1f ms\n", kSide, kSide, colliders / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = print_tiles_figures});
}
