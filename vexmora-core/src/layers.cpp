/*
 * Builds the layer table, a list of distinct names plus a 32-bit collision mask for each, and maps
 * names back to indexes. The default layer is put first, so index 0 also serves entities with no
 * layer or an unknown one.
 */
#include "vexmora_core/layers.hpp"

#include <algorithm>
#include <unordered_set>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/options.hpp"

namespace vexmora_core::layers {

LayerTable normalize_layers(std::vector<std::string> names, std::span<const NoCollidePair> no_collide) {
  // Trimming only decides whether a name is blank; kept names retain their surrounding spaces.
  std::erase_if(names, [](const std::string& n) { return options::trim_white_space(n).empty(); });
  if (auto it = std::find(names.begin(), names.end(), kDefaultLayer); it != names.end()) names.erase(it);
  names.insert(names.begin(), std::string(kDefaultLayer));

  LayerTable table;
  std::unordered_set<std::string_view> seen;
  for (const std::string& n : names) {
    // Names past the limit are dropped, so earlier ones win. The masks shift by layer index, so
    // kMaxLayers must not exceed 32.
    if (table.names.size() == kMaxLayers) break;
    if (seen.insert(n).second) table.names.push_back(n);
  }

  table.collides.fill(0xFFFFFFFFu);
  for (const auto& [first, second] : no_collide) {
    const auto i = layer_index_of(table.names, first);
    const auto j = layer_index_of(table.names, second);
    if (!i || !j) continue;
    // Both rows are cleared to keep the table symmetric: for layers 1 and 3, bit 3 of row 1 and
    // bit 1 of row 3.
    table.collides[*i] &= ~(1u << *j);
    table.collides[*j] &= ~(1u << *i);
  }
  return table;
}

LayerTable default_layer_table() { return normalize_layers({std::string(kDefaultLayer)}, {}); }

std::optional<std::uint8_t> layer_index_of(std::span<const std::string> names, std::string_view name) {
  // Only the first 256 names have an 8-bit index.
  const std::size_t n = std::min<std::size_t>(names.size(), 256);
  for (std::size_t i = 0; i < n; ++i)
    if (names[i] == name) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

std::uint8_t layer_index(std::span<const std::string> names, const ecs::World& world, std::uint32_t index) {
  const matter::Layer* layer = world.get<matter::Layer>(index);
  if (!layer) return 0;
  return layer_index_of(names, layer->name).value_or(0);
}

}  // namespace vexmora_core::layers
