/*
 * Builds the layer tables of a project from its config and looks up sorting layers by name. The
 * default layer always stands first in the sorting list, which is why index 0 serves as the
 * fallback for a blank name.
 */
#include "vexmora_scene/layer_lists.hpp"

#include <algorithm>
#include <unordered_set>

#include "vexmora_core/options.hpp"

namespace vexmora_scene {
namespace {

bool blank(std::string_view s) { return vexmora_core::options::trim_white_space(s).empty(); }

}  // namespace

vexmora_core::layers::LayerTable project_layers(const ProjectConfigDoc& config) {
  return vexmora_core::layers::normalize_layers(config.layers, config.no_collide);
}

std::vector<std::string> sorting_layer_names(const ProjectConfigDoc& config) {
  const std::string_view def = vexmora_core::layers::kDefaultLayer;
  std::vector<std::string> out{std::string(def)};
  std::unordered_set<std::string_view> seen{def};
  for (const std::string& name : config.sorting_layers) {
    if (blank(name) || name == def) continue;
    // The first occurrence fixes the position, so later duplicates do not shift the indices.
    if (seen.insert(name).second) out.push_back(name);
  }
  return out;
}

std::uint32_t sorting_layer_index(std::span<const std::string> names, std::string_view name) {
  if (blank(name)) return 0;
  // An unknown name yields names.size(), one past the last valid index.
  const auto it = std::find(names.begin(), names.end(), name);
  return static_cast<std::uint32_t>(it - names.begin());
}

}  // namespace vexmora_scene
