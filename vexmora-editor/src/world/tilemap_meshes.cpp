/*
 * Keeps the GPU meshes of tile maps in step with their cells, sheets and animation. The frame step
 * first drops the records of maps that are gone, then hashes what shapes each remaining map and
 * skips those whose hash matches the stored record. A changed map is weighed against a memory
 * budget, split into one mesh per used page and written into raster slots, its old ones first. The
 * functions between are pure CPU work on cells and pages; the table of records and slots is shared
 * state that the step alone changes.
 */
#include "world/tilemap_meshes.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "app/editor.hpp"
#include "frame/frame_pace.hpp"
#include "render/gpu_askers.hpp"
#include "vexmora_core/hash.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/project_budget.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_tiles/grid.hpp"

namespace vexmora_editor::world {
namespace {
namespace vr = vexmora_render;
namespace tiles = vexmora_tiles;
using vexmora_core::material::Material;
using vexmora_core::math::Vec2;
using vexmora_core::matter::Matter;

// Grid counts and texture sizes pass through here because they are divided by or multiplied
// together: a zero would give an infinite texel size or a sheet without tiles.
std::uint32_t at_least_one(std::uint32_t n) { return std::max<std::uint32_t>(n, 1); }

bool animates(const tiles::TileInfo& info) { return !info.frames.empty() && info.anim_fps > 0.0f; }

void hash_u32(vexmora_core::hash::SipHasher13& h, std::uint32_t v) { h.write_u32(v); }

// The length goes in first, so where the text ends is part of the hash and its bytes cannot run
// into the values written after it.
void hash_text(vexmora_core::hash::SipHasher13& h, const std::string& s) {
  h.write_u32(static_cast<std::uint32_t>(s.size()));
  h.write({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// The texel size of a sheet: one over its pixel size, (0, 0) while its
// texture is not loaded.
Vec2 texel_of(const app::Editor& e, const std::string& path) {
  if (path.empty() || !e.window.raster) return Vec2(0.0f);
  const auto found = e.project.textures.texture_ids.find(path);
  if (found == e.project.textures.texture_ids.end()) return Vec2(0.0f);
  const auto& textures = e.window.raster->textures;
  // An id past the raster's list counts as not loaded, the same as a path with no id.
  if (found->second.id >= textures.size()) return Vec2(0.0f);
  const auto& t = textures[found->second.id];
  // A 512 by 256 sheet gives (1/512, 1/256).
  return Vec2(1.0f / static_cast<float>(at_least_one(t.width)),
              1.0f / static_cast<float>(at_least_one(t.height)));
}

// Falls back to 0 without a clock or a start time, and when the clock reads earlier than the
// start, so animation time is never negative.
float seconds_since_start(const frame::FrameState& f) {
  if (!f.clock_start || !f.clock) return 0.0f;
  const auto now = f.clock->now();
  if (now < *f.clock_start) return 0.0f;
  return std::chrono::duration<float>(now - *f.clock_start).count();
}

// Writes a page's mesh into the last of the old slots when it fits there,
// else into a new slot.
std::uint32_t place_mesh(vr::Raster& raster, const vr::Gpu& gpu, std::vector<std::uint32_t>& old,
                         const vr::MeshData& mesh) {
  const auto nv = static_cast<std::uint32_t>(std::min<std::size_t>(mesh.vertices.size(), 0xFFFFFFFFu));
  const auto ni = static_cast<std::uint32_t>(std::min<std::size_t>(mesh.indices.size(), 0xFFFFFFFFu));
  // Taking the slot off `old` hands it over: it is either returned for reuse or freed here, and
  // what stays in `old` is still the caller's to free.
  if (!old.empty()) {
    const std::uint32_t slot = old.back();
    old.pop_back();
    // A slot too small is given up for one of the new size rather than
    // regrown in place.
    const bool fits = slot < raster.meshes.size() && raster.meshes[slot].dynamic &&
                      raster.meshes[slot].vertex_capacity >= nv && raster.meshes[slot].index_capacity >= ni;
    if (fits && vr::write_dynamic_slot(raster, gpu, slot, mesh)) return slot;
    vr::free_dynamic_slot(raster, slot);
  }
  // The floor of 4 vertices and 6 indices is one quad, so even an empty mesh gets a slot with some
  // capacity.
  const std::uint32_t slot = vr::alloc_dynamic_slot(raster, gpu, std::max(4u, nv), std::max(6u, ni), false);
  vr::write_dynamic_slot(raster, gpu, slot, mesh);
  return slot;
}
}  // namespace

TilemapMeshes& tilemap_meshes(app::Editor& e) {
  if (!e.world.tilemap_meshes) e.world.tilemap_meshes.reset(new TilemapMeshes);
  return *e.world.tilemap_meshes;
}

// The delete stands where TilemapMeshes is a complete type, so the destructors of its tables run.
void TilemapMeshesDeleter::operator()(TilemapMeshes* meshes) const { delete meshes; }

std::vector<TilemapSource> collect_tilemaps(const vexmora_core::ecs::World& world) {
  std::vector<TilemapSource> out;
  if (const auto* col = world.column<Matter>())
    for (const auto& entry : col->dense())
      if (const auto* map = entry.value.as<Matter::Tilemap>()) out.push_back({entry.entity, map});
  return out;
}

// The result is never empty, and update_tilemap_meshes reads pages[0] relying on that. Entry k is
// the set's page k - 1 even when that page names no texture: leaving one out would shift the later
// pages away from the page numbers held in the cells.
std::vector<TilemapPage> tilemap_pages(const Material& material, const tiles::TileSet* set) {
  std::vector<TilemapPage> pages;
  const TilemapPage from_material{material.texture.value_or(std::string{}), at_least_one(material.sheet_cols),
                                  at_least_one(material.sheet_rows)};
  if (!set) {
    pages.push_back(from_material);
    return pages;
  }
  pages.reserve(set->pages.size() + 1);
  // A tile set's sheet names are read without the blanks around them, as
  // the scene sync loads them.
  const std::string_view trimmed = vexmora_core::text::trim_white_space(set->texture);
  if (trimmed.empty())
    pages.push_back(from_material);
  else
    pages.push_back({std::string(trimmed), at_least_one(set->sheet_cols), at_least_one(set->sheet_rows)});
  for (const tiles::TilePage& p : set->pages)
    pages.push_back({std::string(vexmora_core::text::trim_white_space(p.texture)), at_least_one(p.cols),
                     at_least_one(p.rows)});
  return pages;
}

// Folds the steps of the animated tiles into one number in the set's iteration order: steps 2 and
// then 3 give 2, then 3 + 2 * 31 = 65. Still tiles add nothing, so a set without animation does
// not cause rebuilds as time passes. A time that is not finite gives 0.
std::uint32_t tile_animation_key(const tiles::TileSet& set, float t) {
  std::uint32_t key = 0;
  if (!std::isfinite(t)) return key;
  for (const auto& [id, info] : set.tiles)
    if (animates(info)) key = tiles::animation_step(info, t) + key * 31u;
  return key;
}

std::uint64_t tilemap_signature(const Matter::Tilemap& map, std::span<const TilemapPage> pages, Vec2 texel,
                                std::uint32_t animation_key) {
  vexmora_core::hash::SipHasher13 h;
  hash_u32(h, map.cols);
  hash_u32(h, map.rows);
  hash_u32(h, pages.empty() ? 1u : pages[0].cols);
  hash_u32(h, pages.empty() ? 1u : pages[0].rows);
  hash_u32(h, static_cast<std::uint32_t>(pages.size()));
  for (const TilemapPage& p : pages) {
    hash_text(h, p.texture);
    hash_u32(h, p.cols);
    hash_u32(h, p.rows);
  }
  // Floats are hashed by their bits, so even the smallest change of size counts as a change.
  hash_u32(h, std::bit_cast<std::uint32_t>(map.tile));
  hash_u32(h, std::bit_cast<std::uint32_t>(texel.x));
  hash_u32(h, std::bit_cast<std::uint32_t>(texel.y));
  hash_u32(h, static_cast<std::uint32_t>(map.data.size()));
  // The cells as the little-endian words `write_u32` would give, in one go.
  static_assert(std::endian::native == std::endian::little);
  h.write({reinterpret_cast<const std::uint8_t*>(map.data.data()), map.data.size() * sizeof(std::uint32_t)});
  hash_u32(h, animation_key);
  return h.finish();
}

// The answer borrows from `data` or `scratch`, so both must stay alive and unchanged while it is
// read. A time that is not finite leaves the cells as stored.
std::span<const std::uint32_t> animated_cells(std::span<const std::uint32_t> data, const tiles::TileSet& set,
                                              float t, std::vector<std::uint32_t>& scratch) {
  if (!std::isfinite(t) || !set.is_animated()) return data;
  // Each animated tile's frame is worked out once: the cells then only look
  // their tile up.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> shown;
  for (const auto& [id, info] : set.tiles) {
    if (!animates(info)) continue;
    const std::uint32_t frame = tiles::animation_frame(id, info, t);
    // A tile whose cycle is at its own picture needs no replacing. When that holds for all
    // animated tiles, the stored cells are returned without looking at them.
    if (frame != id) shown.emplace_back(id, frame);
  }
  if (shown.empty()) return data;
  // Small ids (the usual case) are found through a table by id, larger ones
  // by a search; entries hold a position in `shown` plus one, 0 for none.
  constexpr std::uint32_t kTableLimit = 65536;
  // The last entry is the largest only because `shown` keeps the ascending id order of the set's
  // tiles; the binary search below needs the same order.
  const std::uint32_t largest = shown.back().first;
  std::vector<std::uint32_t> by_id;
  // With `shown` holding (5, 6) and (9, 12), the table has 10 entries: by_id[5] is 1, by_id[9] is
  // 2 and the rest are 0.
  if (largest < kTableLimit) {
    by_id.assign(std::size_t{largest} + 1, 0);
    for (std::size_t k = 0; k < shown.size(); ++k) by_id[shown[k].first] = static_cast<std::uint32_t>(k + 1);
  }
  auto find = [&](std::uint32_t id) -> const std::pair<std::uint32_t, std::uint32_t>* {
    // Must come before the table lookup, as the table ends at `largest`.
    if (id > largest) return nullptr;
    if (!by_id.empty()) return by_id[id] == 0 ? nullptr : &shown[by_id[id] - 1];
    const auto it = std::lower_bound(shown.begin(), shown.end(), id,
                                     [](const auto& entry, std::uint32_t v) { return entry.first < v; });
    return it != shown.end() && it->first == id ? &*it : nullptr;
  };
  // Tiles per sheet, page 0 first: a cell off its sheet is left alone.
  std::vector<std::uint64_t> tiles_on{std::uint64_t{at_least_one(set.sheet_cols)} *
                                      at_least_one(set.sheet_rows)};
  for (const tiles::TilePage& p : set.pages)
    tiles_on.push_back(std::uint64_t{at_least_one(p.cols)} * at_least_one(p.rows));
  bool copied = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint32_t cell = data[i];
    if (cell == tiles::kEmptyTile) continue;
    const auto* hit = find(tiles::tile_id(cell));
    if (!hit) continue;
    const std::uint32_t page = tiles::page_field(cell);
    if (page >= tiles_on.size() || tiles::tile_index(cell) >= tiles_on[page]) continue;
    if (!copied) {
      // The whole list is copied, not just the part up to here, so cells that are skipped later
      // already hold their stored value.
      scratch.assign(data.begin(), data.end());
      copied = true;
    }
    scratch[i] = tiles::place_tile(hit->second, cell);
  }
  return copied ? std::span<const std::uint32_t>(scratch) : data;
}

bool page_cells(std::span<const std::uint32_t> cells, std::uint32_t page, const TilemapPage& desc,
                std::vector<std::uint32_t>& out) {
  // Multiplied in 64 bits: a 65536 by 65536 grid would wrap to 0 in 32 bits, and then no cell
  // would count as lying on it.
  const std::uint64_t count = std::uint64_t{at_least_one(desc.cols)} * at_least_one(desc.rows);
  // The list keeps its full length with empty cells in the gaps, because a cell's position in it
  // is its place on the map.
  out.assign(cells.size(), tiles::kEmptyTile);
  bool any = false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::uint32_t cell = cells[i];
    if (cell == tiles::kEmptyTile || tiles::page_field(cell) != page || tiles::tile_index(cell) >= count)
      continue;
    // The builder is given this page's own grid, so it needs the index within the page: tile 7 of
    // page 2 goes out as tile 7, its flags kept.
    out[i] = tiles::tile_index(cell) | (cell & tiles::kFlagMask);
    any = true;
  }
  return any;
}

std::vector<TilemapPageMesh> tilemap_page_meshes(const Matter::Tilemap& map, const tiles::TileSet* set,
                                                 std::span<const TilemapPage> pages,
                                                 std::span<const Vec2> texels, float t) {
  // Declared here because `cells` may point into it until the last mesh is built.
  std::vector<std::uint32_t> scratch;
  const std::span<const std::uint32_t> cells = set ? animated_cells(map.data, *set, t, scratch) : map.data;
  std::vector<TilemapPageMesh> out;
  auto build = [&](std::uint32_t page, std::span<const std::uint32_t> list) {
    const Vec2 texel = page < texels.size() ? texels[page] : Vec2(0.0f);
    out.push_back({page, vr::make_tilemap_mesh(map.cols, map.rows, map.tile, pages[page].cols,
                                               pages[page].rows, texel, list)});
  };
  // A map that draws from its sheet alone hands its cells over as they are:
  // the mesh builder leaves out empty cells and those past the sheet itself.
  const bool sheet_only = std::all_of(cells.begin(), cells.end(), [](std::uint32_t c) {
    // Tested after animation, so a frame that lies on another page sends the map down the per-page
    // path below.
    return c == tiles::kEmptyTile || tiles::page_field(c) == 0;
  });
  if (sheet_only) {
    // An empty page list is allowed for here, though nothing is built from it. A map with no
    // drawable cell likewise ends without a mesh.
    const std::uint64_t count =
        std::uint64_t{pages.empty() ? 1u : pages[0].cols} * (pages.empty() ? 1u : pages[0].rows);
    const bool any = std::any_of(cells.begin(), cells.end(), [count](std::uint32_t c) {
      return c != tiles::kEmptyTile && tiles::tile_index(c) < count;
    });
    if (any && !pages.empty()) build(0, cells);
    return out;
  }
  // One list serves all pages, since page_cells refills it on each call. Cells that name a page
  // past the end match no turn of the loop and are not drawn.
  std::vector<std::uint32_t> list;
  for (std::uint32_t page = 0; page < pages.size(); ++page)
    if (page_cells(cells, page, pages[page], list)) build(page, list);
  return out;
}

// Cleaning up comes before the early return, so records of removed maps go even when no tile map
// is left or there is no GPU. It also frees their slots before new ones are asked for.
void update_tilemap_meshes(app::Editor& e) {
  const std::vector<TilemapSource> sources = collect_tilemaps(e.world.entities);
  TilemapMeshes& table = tilemap_meshes(e);
  {
    std::unordered_set<std::uint64_t> live;
    live.reserve(sources.size());
    for (const TilemapSource& s : sources) live.insert(s.entity.to_bits());
    for (auto it = table.meshes.begin(); it != table.meshes.end();) {
      if (live.contains(it->first)) {
        ++it;
        continue;
      }
      if (e.window.raster)
        for (const TilemapPiece& p : it->second.pieces) vr::free_dynamic_slot(*e.window.raster, p.slot);
      it = table.meshes.erase(it);
    }
  }
  if (sources.empty() || !e.window.gpu || !e.window.raster) return;
  vr::Raster& raster = *e.window.raster;
  const vr::Gpu& gpu = *e.window.gpu;
  // Read once for the whole step: the animation key and the meshes must use the same time, or a
  // mesh could show another frame than the one its signature stands for.
  const float t = seconds_since_start(e.frame);
  const Material fallback{};
  for (const TilemapSource& s : sources) {
    const Matter::Tilemap& map = *s.map;
    const Material* own = e.world.entities.get<Material>(s.entity.index);
    const tiles::TileSet* set = nullptr;
    // A name without a loaded set counts as no set, and the map is then drawn from its material's
    // sheet.
    if (!map.tileset.empty())
      if (const auto found = e.project.tilesets.find(map.tileset); found != e.project.tilesets.end())
        set = &found->second;
    const std::vector<TilemapPage> pages = tilemap_pages(own ? *own : fallback, set);
    const std::uint32_t key = set ? tile_animation_key(*set, t) : 0;
    // This is (0, 0) until the sheet's texture is loaded; the real size then changes the
    // signature, and the map is rebuilt with it.
    const Vec2 texel0 = texel_of(e, pages[0].texture);
    const std::uint64_t signature = tilemap_signature(map, pages, texel0, key);
    const auto held = table.meshes.find(s.entity.to_bits());
    if (held != table.meshes.end() && held->second.signature == signature) continue;

    // The old slots are kept aside rather than freed, so that place_mesh can write the new meshes
    // into them.
    std::vector<std::uint32_t> old;
    if (held != table.meshes.end()) {
      for (const TilemapPiece& p : held->second.pieces) old.push_back(p.slot);
      // The record goes before the new budget hold is taken, and the emplace calls below rely on
      // it: emplace does not replace an entry that is still there. `held` must not be used after
      // this.
      table.meshes.erase(held);
    }
    // The filled cells are weighed before their meshes are built: a map past
    // the tile maps' share is not drawn (and named once), the game plays on.
    TilemapMesh built;
    built.signature = signature;
    const auto filled = static_cast<std::uint64_t>(
        std::count_if(map.data.begin(), map.data.end(), [](std::uint32_t c) { return c != tiles::kEmptyTile; }));
    built.held = vexmora_core::BudgetHold(e.project.budget.share(vexmora_core::BudgetShare::TileMeshes), 0);
    // A cell weighs 2 * (128 + 24) = 304 bytes, so 1000 filled cells ask for 304000. Stored cells
    // are counted, including those that turn out to lie off their sheet.
    if (!built.held.grow(filled * kTileCellBytes)) {
      for (std::uint32_t slot : old) vr::free_dynamic_slot(raster, slot);
      if (table.refused.insert(s.entity.to_bits()).second) {
        app::console_log(e.app.console, app::Level::Warning,
                         "tile map " + render::shown_node(e.world.entities, s.entity.index) + " in " +
                             render::shown_scene(e) + " is not drawn: " +
                             vexmora_core::share_refusal(vexmora_core::BudgetShare::TileMeshes,
                                                         "the meshes of its " + std::to_string(filled) + " filled cells"));
      }
      // The record is stored with its signature but no pieces, so the map is not weighed again
      // each frame, only once something in its signature changes.
      table.meshes.emplace(s.entity.to_bits(), std::move(built));
      continue;
    }
    // Forgetting the refusal lets the warning appear again if the map is refused later.
    table.refused.erase(s.entity.to_bits());
    const vx_gpu::GpuAsker asker = render::node_asker(e, "tile map", s.entity.index);
    std::vector<Vec2> texels{texel0};
    // Positions must match `pages`, because the mesh step looks texel sizes up by page number.
    for (std::size_t k = 1; k < pages.size(); ++k) texels.push_back(texel_of(e, pages[k].texture));
    for (const TilemapPageMesh& m : tilemap_page_meshes(map, set, pages, texels, t)) {
      TilemapPiece piece;
      const std::string& path = pages[m.page].texture;
      if (!path.empty()) piece.texture = path;
      piece.slot = place_mesh(raster, gpu, old, m.mesh);
      piece.page = m.page;
      piece.empty = m.mesh.indices.empty();
      built.pieces.push_back(std::move(piece));
    }
    // Slots remain when the map now uses fewer pages: with three old slots and two new meshes, one
    // is left to free.
    for (std::uint32_t slot : old) vr::free_dynamic_slot(raster, slot);
    table.meshes.emplace(s.entity.to_bits(), std::move(built));
  }
}

}  // namespace vexmora_editor::world
