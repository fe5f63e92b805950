#pragma once
// Entries of the node kind and node records for the RON command-line harness.
#include "registry.hpp"

namespace vexmora_scene {

/// Adds `MatterDoc`, the node records and the records they hold, by record name
/// (the map-mesh shape record as `MapShapeSpec`).
void register_node_records(ron_harness::Registry& registry);

}  // namespace vexmora_scene
