#pragma once
// The `scatter` table: scatter sources declared by scripts (prop meshes and
// their distances, a flat or spherical region, a density grid, a seed) that
// the host places chunk by chunk and draws, and the removed sets that keep
// harvested props gone.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vexmora_core/scatter.hpp>
#include <vexmora_core/transform.hpp>

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// One level of detail: the prop asset and the distance it is drawn to.
struct ScatterLevel {
  std::string asset;
  float distance = 100.0f;
  bool operator==(const ScatterLevel&) const = default;
};

/// One declared source. `layer` holds what placement reads; its removed set
/// holds script instance ids (the low 32 bits of a placement id, read as
/// signed) widened with their sign.
struct ScatterSource {
  std::uint32_t id = 0;
  vexmora_core::scatter::ScatterLayer layer;
  /// Ascending by distance, never empty; the last is the outer range.
  std::vector<ScatterLevel> levels;
  std::optional<std::string> parent;
  float fade = 8.0f;
  bool align = true;
  /// The frame the source is laid out in (rotation and position only).
  vexmora_core::ecs::Transform frame;
};

/// The sources and the last id handed out (0 before the first).
struct ScatterState {
  std::vector<ScatterSource> sources;
  std::uint32_t last_id = 0;
};

/// The script instance id of a placement id: its low 32 bits as signed.
inline std::int32_t scatter_script_id(std::uint64_t placement_id) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(placement_id));
}

/// Creates the scatter table's functions and sets the global `scatter`.
void install_scatter_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
