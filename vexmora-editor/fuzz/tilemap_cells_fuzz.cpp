// Any tile set animation and any cells through the tile-map step's CPU half:
// the first bytes are the rate and the clock (f32 each), a frame count (one
// byte) and that many frame ids; then the three pages' grids (one byte each
// for columns and rows) and the cells. Animation changes only the cells of
// the animated tile, keeping their flags, and each page list holds only its
// own page's cells, on its grid.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexmora_tiles/grid.hpp"
#include "world/tilemap_meshes.hpp"

namespace {
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint32_t word() {
    std::uint32_t w = 0;
    for (int k = 0; k < 4; ++k) w |= std::uint32_t{byte()} << (8 * k);
    return w;
  }
  float real() {
    const std::uint32_t w = word();
    float f;
    std::memcpy(&f, &w, 4);
    return f;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tiles = vexmora_tiles;
  using vexmora_editor::world::TilemapPage;
  Reader in{data, size};
  constexpr std::uint32_t kAnimated = 3;
  tiles::TileSet set;
  tiles::TileInfo info;
  info.anim_fps = in.real();
  const float t = in.real();
  const std::uint8_t frames = in.byte() % 8;
  for (std::uint8_t k = 0; k < frames; ++k) info.frames.push_back(in.word());
  set.tiles.emplace(kAnimated, info);
  std::vector<TilemapPage> pages;
  for (int p = 0; p < 3; ++p) {
    const std::uint32_t cols = in.byte() % 5, rows = in.byte() % 5;
    pages.push_back({"", std::max(cols, 1u), std::max(rows, 1u)});
    if (p == 0) {
      set.sheet_cols = cols;
      set.sheet_rows = rows;
    } else {
      set.pages.push_back({"", cols, rows});
    }
  }
  std::vector<std::uint32_t> cells;
  while (in.at + 4 <= size && cells.size() < 4096) cells.push_back(in.word());

  std::vector<std::uint32_t> scratch;
  const auto shown = vexmora_editor::world::animated_cells(cells, set, t, scratch);
  if (shown.size() != cells.size()) std::abort();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (shown[i] == cells[i]) continue;
    if (cells[i] == tiles::kEmptyTile || tiles::tile_id(cells[i]) != kAnimated) std::abort();
    if (shown[i] != tiles::kEmptyTile && (shown[i] & tiles::kFlagMask) != (cells[i] & tiles::kFlagMask))
      std::abort();
  }

  std::vector<std::uint32_t> list;
  for (std::uint32_t page = 0; page < pages.size(); ++page) {
    const bool any = vexmora_editor::world::page_cells(shown, page, pages[page], list);
    if (list.size() != shown.size()) std::abort();
    bool seen = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] == tiles::kEmptyTile) continue;
      seen = true;
      const std::uint32_t cell = shown[i];
      if (cell == tiles::kEmptyTile || tiles::page_field(cell) != page) std::abort();
      if (list[i] != (tiles::tile_index(cell) | (cell & tiles::kFlagMask))) std::abort();
      if (tiles::tile_index(cell) >= pages[page].cols * pages[page].rows) std::abort();
    }
    if (seen != any) std::abort();
  }
  return 0;
}
