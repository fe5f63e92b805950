#pragma once
// Tile sets: the `.tileset.ron` document's records, the per-tile data, the
// reduction of a tile's collision to a shape in its unit square, and the
// load that reads a document and prepares it for use. The RON codec stays in
// tileset.cpp.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vx_ron/error.hpp"

namespace vexmora_tiles {

enum class TileSide : std::uint8_t { Top, Bottom, Left, Right };

/// A point (x, y) of a tile's unit square (y up) or of the tilemap's plane.
using TilePoint = std::array<float, 2>;

struct TileNone {
  bool operator==(const TileNone&) const = default;
};
struct TileFull {
  bool operator==(const TileFull&) const = default;
};
/// The rectangle with lower-left corner (x, y) and size w x h, in tile units.
struct TileCustom {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  bool operator==(const TileCustom&) const = default;
};

/// A tile's collision, in its unit square before the cell's rotation and
/// mirror: none, the whole tile, half of it on one side, a rectangle, or the
/// polygon through the points in order.
struct TileCollision : std::variant<TileNone, TileFull, TileSide, TileCustom, std::vector<TilePoint>> {
  using variant::variant;
  bool is_none() const { return std::holds_alternative<TileNone>(*this); }
  bool is_full() const { return std::holds_alternative<TileFull>(*this); }
};

/// The data a tile set attaches to one tile id.
struct TileInfo {
  TileCollision collision;
  /// Labels for scripts, in document order, duplicates kept.
  std::vector<std::string> tags;
  /// The autotile group this tile answers `mask` for; used only while the
  /// tile set is prepared, clear afterwards.
  std::optional<std::uint16_t> group;
  std::uint8_t mask = 0;
  /// Animation frames that follow the tile itself, shown `anim_fps` steps a second.
  std::vector<std::uint32_t> frames;
  float anim_fps = 0.0f;
  bool operator==(const TileInfo&) const = default;
};

/// `tile_shape`'s answer: none, a rectangle in tile units, or the polygon
/// (a view of the tile's point list, unchanged).
struct TileRect {
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
  bool operator==(const TileRect&) const = default;
};
using TileShape = std::variant<std::monostate, TileRect, std::span<const TilePoint>>;

/// The shape a collision covers in the tile's unit square; shapes too small to
/// matter (0.0001 or less wide or high, a polygon of area 0.000001 or less),
/// polygons of no finite area and non-numbers are none. Allocates nothing.
TileShape tile_shape(const TileCollision& collision);

/// Where in its cycle a tile is `seconds` into its animation: 0 for the tile
/// itself, k for its k-th frame. floor(`anim_fps` x seconds) saturates at
/// 4294967295 before the cycle is taken. 0 for a tile that is not animated
/// (no frames, `anim_fps` not above 0) and for a time that is not a number.
std::uint32_t animation_step(const TileInfo& info, double seconds);

/// The tile a cell showing `tile` displays `seconds` into play: the tile
/// itself or one of its frames (a tile id, flags not applied).
std::uint32_t animation_frame(std::uint32_t tile, const TileInfo& info, double seconds);

/// A further sheet of a tile set.
struct TilePage {
  std::string texture;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  bool operator==(const TilePage&) const = default;
};

/// Which neighbours count: the four edges, or the edges and the corners whose
/// two edges are both connected.
enum class AutotileKind : std::uint8_t { Edge4, Blob8 };

struct AutotileRule {
  std::uint8_t mask = 0;
  std::vector<std::uint32_t> tiles;
  bool operator==(const AutotileRule&) const = default;
};

struct AutotileGroup {
  std::string name = "group";
  AutotileKind kind = AutotileKind::Edge4;
  /// Groups whose tiles count as connected neighbours of this group's tiles.
  std::vector<std::uint16_t> joins;
  std::vector<AutotileRule> rules;

  /// The rule for `mask` reduced by the group's kind, inserted (in ascending
  /// mask order) when there is none yet.
  AutotileRule& rule_for_mask(std::uint8_t mask);
  bool operator==(const AutotileGroup&) const = default;
};

/// A neighbour mask reduced by a group's kind (Blob8 keeps a corner only with
/// both its edges).
std::uint8_t reduce_mask(AutotileKind kind, std::uint8_t mask);

struct TileSet {
  std::string name = "tileset";
  std::string texture;
  std::uint32_t sheet_cols = 1;
  std::uint32_t sheet_rows = 1;
  std::vector<TilePage> pages;
  /// Per-tile data by tile id, in ascending id order.
  std::map<std::uint32_t, TileInfo> tiles;
  std::vector<AutotileGroup> groups;

  /// The cell draws nothing: empty, on a page the set does not have, or past
  /// the end of its sheet.
  bool is_blank(std::uint32_t cell) const;
  /// The tags stored for `tile_id`; empty when there is no data for it.
  std::span<const std::string> tags(std::uint32_t tile_id) const;
  /// The collision stored for `tile_id`; none when there is no data for it.
  const TileCollision& collision(std::uint32_t tile_id) const;
  /// The data stored for `tile_id`, or null.
  const TileInfo* info(std::uint32_t tile_id) const;
  /// Some tile has frames and a positive `anim_fps`.
  bool is_animated() const;
  /// Turns per-tile group declarations into rules of groups that list none,
  /// clears every tile's group and mask, and drops tile data that carries
  /// nothing. `tileset_load` calls it once.
  void prepare();
  bool operator==(const TileSet&) const = default;
};

/// Reads a tile set document as written, without preparing it.
vx_ron::Result<TileSet> read_tileset_document(std::string_view text);

/// Reads a tile set document and prepares it; the RON reader's error (its
/// kind, the names it carries, line and column) when the text is not one.
vx_ron::Result<TileSet> tileset_load(std::string_view text);

}  // namespace vexmora_tiles
