#pragma once
// The node-command queue: what the construction methods of node handles
// (setMaterial, setSprite, setCamera, ...) ask of the World. A method only
// checks its arguments and appends one command; the write-back applies the
// whole queue in order, before the held component-handle writes, so a
// component a command creates is there when those writes reach it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_tiles/tileset.hpp>

#include "vexmora_script/snapshot.hpp"

namespace vexmora_script {

/// One value of an option list: a number, a text or a colour/vector.
using OptionValue = std::variant<double, std::string, std::array<double, 3>>;
using OptionList = std::vector<std::pair<std::string, OptionValue>>;

/// A run of characters of a UI text with its own colour.
struct TextSpanEntry {
  std::uint32_t length = 0;
  std::optional<std::array<float, 4>> color;
  bool operator==(const TextSpanEntry&) const = default;
};

using Rgb = std::array<float, 3>;

namespace command {
struct SetCelestial { OptionList options; };
struct SetMaterial { OptionList options; };
struct SetTerrain { std::uint32_t id = 0; };
struct SetPrimitive {
  std::uint8_t shape = 0;  // 0 cube, 1 sphere, 2 capsule, 3 plane
  std::array<double, 3> color{0.8, 0.8, 0.8};
};
struct SetTextSpans { std::vector<TextSpanEntry> spans; };
struct SetGlyphOffsets { std::vector<std::array<float, 2>> offsets; };
struct SetTilemap {
  std::vector<std::uint32_t> cells;
  std::optional<std::string> tileset;
  std::uint32_t cols = 0, rows = 0;
  float tile = 1.0f;
};
struct SetSpriteBatch { float size = 1.0f; };
struct SetSorting {
  std::optional<std::string> layer;
  std::optional<std::int32_t> order;
  std::optional<std::string> mode;
};
struct SetParallax { std::optional<float> x, y; };
struct SetCamera2D {
  std::optional<std::string> follow;
  std::optional<float> smoothing, dead_zone_x, dead_zone_y, min_x, min_y, max_x, max_y, pixel_snap;
  bool off = false;
  std::optional<bool> limits;
};
struct Shake { float amount = 0.0f, seconds = 0.3f; };
struct SetSprite {
  std::optional<float> ppu, size, pivot_x, pivot_y;
  std::optional<std::uint32_t> cell;
  std::optional<bool> flip_x, flip_y;
};
struct SetTint {
  std::optional<Rgb> color;
  std::optional<float> alpha;
  std::optional<Rgb> rim;
  std::optional<float> rim_strength, ambient;
  bool clear = false;
};
struct SetLighting2D {
  std::optional<std::vector<std::string>> layers;
  std::optional<float> inner, falloff;
  std::optional<bool> shadows;
  std::optional<std::uint8_t> mode;    // 0 auto, 1 flat, 2 full
  std::optional<std::uint8_t> blocks;  // 0 auto, 1 on, 2 off
};
struct SetPointLight {
  std::optional<Rgb> color;
  std::optional<float> intensity, range;
};
struct TileCells { std::vector<std::array<std::uint32_t, 3>> cells; };  // column, row, cell
struct TilemapResize {
  std::optional<std::uint32_t> cols, rows;
  std::int32_t col_offset = 0, row_offset = 0;
};
struct Autotile { std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; };
struct SetTerrainGen { std::optional<std::string> spec; };
struct SetCamera {
  std::optional<float> fov_y;
  std::optional<bool> active;
  std::optional<std::string> target;
  std::optional<std::uint32_t> width, height;
  std::optional<float> hz;
  std::optional<std::uint32_t> cull_mask;
  std::optional<bool> ortho;
  std::optional<float> ortho_height;
};
}  // namespace command

/// The 21 kinds, numbered 0 to 20 in this order.
using NodeCommandKind =
    std::variant<command::SetCelestial, command::SetMaterial, command::SetTerrain, command::SetPrimitive,
                 command::SetTextSpans, command::SetGlyphOffsets, command::SetTilemap, command::SetSpriteBatch,
                 command::SetSorting, command::SetParallax, command::SetCamera2D, command::Shake,
                 command::SetSprite, command::SetTint, command::SetLighting2D, command::SetPointLight,
                 command::TileCells, command::TilemapResize, command::Autotile, command::SetTerrainGen,
                 command::SetCamera>;

struct NodeCommand {
  std::uint32_t node = 0;  // the entity index a node handle carries
  NodeCommandKind kind;
};

/// Loaded tile sets by the path a tilemap's `tileset` names
/// ("tilesets/<file name>").
using TileSets = std::unordered_map<std::string, vexmora_tiles::TileSet>;

/// Applies the commands in queue order, consuming them. A node id `ids` does
/// not hold drops its command; so does a command that needs a component the
/// node lacks. Autotiling uses `tile_sets` and does nothing without them.
/// Every change goes through the World's journaled operations. Never fails.
void apply_node_commands(World& world, const ByNode<Entity>& ids, std::vector<NodeCommand> commands,
                         const TileSets* tile_sets = nullptr);

/// A tile cell value for a write: the tile (empty above the 29-bit tile
/// ids), quarter turns clockwise and the two mirrors folded into the stored
/// left-to-right mirror and turn bits.
std::uint32_t pack_tile_cell(std::uint32_t cell, std::uint32_t quarter_turns, bool flip_x, bool flip_y);

/// One sprite drawn into a batch this frame.
using SpriteInstance = vexmora_core::matter::SpriteInstance;

}  // namespace vexmora_script
