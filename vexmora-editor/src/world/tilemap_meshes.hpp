#pragma once
// The meshes tile maps are drawn from: one dynamic raster slot per page of a
// map's tile set that some cell uses, rebuilt only when the map's signature
// (its grid, its pages, the page-0 texel size and the frame of its animated
// tiles) changes, and released the frame after the map is gone. The CPU half
// takes the clock and the tile set as arguments, so it runs without a GPU.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_tiles/tileset.hpp"

#include <unordered_set>

#include "vexmora_core/memory_budget.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::world {

/// One drawn page of a tile map.
struct TilemapPiece {
  /// The page's texture path; none when the path is empty.
  std::optional<std::string> texture;
  std::uint32_t slot = 0;
  /// 0 for the sheet, k for the tile set's page k - 1.
  std::uint32_t page = 0;
  /// The mesh has no indices.
  bool empty = true;
};

struct TilemapMesh {
  std::vector<TilemapPiece> pieces;
  std::uint64_t signature = 0;
  /// Its part of the tile maps' share: the meshes of its filled cells.
  vexmora_core::BudgetHold held;
};

/// What one filled cell's quad holds: four vertices of 32 bytes and six
/// indices, once as it is built and once in the GPU's buffers.
inline constexpr std::uint64_t kTileCellBytes = 2 * (4 * 32 + 6 * 4);

/// Tile map meshes by entity (`Entity::to_bits`).
struct TilemapMeshes {
  std::unordered_map<std::uint64_t, TilemapMesh> meshes;
  /// Maps refused for their size, each said once while it stays refused.
  std::unordered_set<std::uint64_t> refused;
};

/// Made on first use.
TilemapMeshes& tilemap_meshes(app::Editor& e);

/// A sheet a tile map draws from: its texture path and grid (each count at
/// least 1).
struct TilemapPage {
  std::string texture;
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  bool operator==(const TilemapPage&) const = default;
};

/// One tile map as the step reads it: its entity and its matter, borrowed
/// from the store for the length of the step.
struct TilemapSource {
  vexmora_core::ecs::Entity entity;
  const vexmora_core::matter::Matter::Tilemap* map = nullptr;
};

/// Every Tilemap node, in the matter column's order.
std::vector<TilemapSource> collect_tilemaps(const vexmora_core::ecs::World& world);

/// The pages of a tile map: page 0 from the tile set's sheet (the material's
/// texture and sheet grid when the set names no texture, or when there is no
/// set), then the set's own pages.
std::vector<TilemapPage> tilemap_pages(const vexmora_core::material::Material& material,
                                       const vexmora_tiles::TileSet* set);

/// A number that changes whenever one of the set's animated tiles moves to
/// another step of its cycle `t` seconds in; 0 for a set without animation.
std::uint32_t tile_animation_key(const vexmora_tiles::TileSet& set, float t);

/// The 64-bit hash of everything that shapes a tile map's meshes: grid,
/// pages, cell size, page-0 texel size, cells and animation key.
std::uint64_t tilemap_signature(const vexmora_core::matter::Matter::Tilemap& map,
                                std::span<const TilemapPage> pages, vexmora_core::math::Vec2 texel,
                                std::uint32_t animation_key);

/// The cells as drawn `t` seconds in: every cell showing an animated tile of
/// `set` shows the frame its cycle is at, keeping its rotation and mirror (a
/// frame id too large for a cell shows nothing). The stored cells are never
/// changed: the answer is `data` itself until the first cell changes, then
/// `scratch` holding the changed copy.
std::span<const std::uint32_t> animated_cells(std::span<const std::uint32_t> data,
                                              const vexmora_tiles::TileSet& set, float t,
                                              std::vector<std::uint32_t>& scratch);

/// The cells of `page` as the mesh builder takes them: each cell of that page
/// whose index lies on the page's grid keeps its index and flags with the
/// page bits cleared; every other cell is empty. False when no cell belongs.
bool page_cells(std::span<const std::uint32_t> cells, std::uint32_t page, const TilemapPage& desc,
                std::vector<std::uint32_t>& out);

/// One page's mesh of a rebuild.
struct TilemapPageMesh {
  std::uint32_t page = 0;
  vexmora_render::MeshData mesh;
};

/// The CPU half of rebuilding one tile map: animation, page lists and one
/// mesh per page some cell uses. `texels` holds each page's texel size.
/// `set` is the map's tile set, when it has a loaded one.
std::vector<TilemapPageMesh> tilemap_page_meshes(const vexmora_core::matter::Matter::Tilemap& map,
                                                 const vexmora_tiles::TileSet* set,
                                                 std::span<const TilemapPage> pages,
                                                 std::span<const vexmora_core::math::Vec2> texels, float t);

/// The frame's tile-map step: frees the slots of tile maps that are gone,
/// then rebuilds the meshes of those whose signature changed.
void update_tilemap_meshes(app::Editor& e);

}  // namespace vexmora_editor::world
