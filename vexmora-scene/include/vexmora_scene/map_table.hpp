#pragma once
// The map sidecar: one RON map from map-mesh id to `MapMesh`, read whole.
// The text reader lives in map_table.cpp so that callers need not build the
// map codec again.
#include <cstdint>
#include <map>
#include <string_view>

#include "vexmora_core/result.hpp"
#include "vexmora_scene/matter_doc.hpp"

namespace vexmora_scene {

/// Map-mesh id -> geometry, iterated in ascending id order.
using MapTable = std::map<std::uint32_t, MapMesh>;

/// Reads a sidecar's text. A repeated id keeps its last record; on failure
/// nothing of the map is returned and the error text is the RON reader's
/// "line:column: message".
vexmora_core::Result<MapTable> read_map_table(std::string_view text);

}  // namespace vexmora_scene
