#pragma once
// The game world's part of the record. For now it holds only the settings the
// map-solid mesh builder is given.
#include <cstdint>

namespace vexmora_editor::world {

/// Four counts and two sizes handed to the map-solid mesh builder; start-up
/// sets them and nothing changes them afterwards.
struct MapMeshSettings {
  std::uint32_t counts[4] = {16, 8, 8, 8};
  float sizes[2] = {0.6f, 0.75f};
};

struct WorldState {
  MapMeshSettings map_mesh_settings;
};

}  // namespace vexmora_editor::world
