#pragma once
// The lists the rest of the system indexes, built from the project settings:
// the layer table with its collision matrix, and the 2D sorting layers.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/layers.hpp"
#include "vexmora_scene/project_config.hpp"

namespace vexmora_scene {

/// The project's layer table: its `layers` and `no_collide` pairs through
/// `normalize_layers` ("Default" first, blank names dropped).
vexmora_core::layers::LayerTable project_layers(const ProjectConfigDoc& config);

/// The sorting layers: "Default" first, then the project's sorting layers in
/// order without blank names, "Default" or repeats.
std::vector<std::string> sorting_layer_names(const ProjectConfigDoc& config);

/// The position of `name` in `names`, a `sorting_layer_names` list: a blank
/// name means "Default" (entry 0); otherwise exact, untrimmed and
/// case-sensitive. An unlisted name gets the list's length, so it sorts after
/// every listed one.
std::uint32_t sorting_layer_index(std::span<const std::string> names, std::string_view name);

}  // namespace vexmora_scene
