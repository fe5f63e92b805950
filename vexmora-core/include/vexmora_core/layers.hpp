#pragma once
// The project's layers in normalised form: at most 32 names with "Default"
// at index 0, referred to by an 8-bit index, and a symmetric collision matrix
// of 32 rows of 32-bit masks.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexmora_core::ecs {
class World;
}

namespace vexmora_core::layers {

inline constexpr std::size_t kMaxLayers = 32;
inline constexpr std::string_view kDefaultLayer = "Default";

struct LayerTable {
  /// 1 to 32 distinct, non-blank names; entry 0 is "Default". Names keep
  /// their text exactly as written, surrounding white space included.
  std::vector<std::string> names;
  /// Bit j of row i set: layers i and j collide. Rows and bits at or beyond
  /// the number of names stay all set.
  std::array<std::uint32_t, kMaxLayers> collides{};

  bool operator==(const LayerTable&) const = default;
};

/// A pair of layer names that must not collide.
using NoCollidePair = std::pair<std::string, std::string>;

/// Builds the table from the project's layer names and no-collide pairs:
/// blank names and duplicates are dropped, "Default" is put first, the list
/// is cut to 32 names, and pairs naming a missing layer are skipped.
LayerTable normalize_layers(std::vector<std::string> names, std::span<const NoCollidePair> no_collide);

/// The table used where no project configuration is at hand: "Default" alone.
LayerTable default_layer_table();

/// Index of `name` in `names` (byte-exact, first match).
std::optional<std::uint8_t> layer_index_of(std::span<const std::string> names, std::string_view name);

/// The entity's layer index: 0 when it has no Layer component or its layer
/// name is not in the table.
std::uint8_t layer_index(std::span<const std::string> names, const ecs::World& world, std::uint32_t index);

}  // namespace vexmora_core::layers
