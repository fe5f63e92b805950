#pragma once
// What the scripts' terrain calls leave for the host: the queue of terrain
// edits that the fixed tick applies, the reports of what each edit dug that
// the scripts read back, the flush request and the chosen save slot.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_field/chunks.hpp"
#include "vexmora_field/terrain.hpp"

namespace vexmora_script {

enum class TerrainEditKind : std::uint8_t { Raise = 0, Lower = 1, Smooth = 2, Flatten = 3, Paint = 4, PaintTexture = 5 };

/// One queued edit; positions and normals in world space.
struct TerrainEdit {
  std::uint64_t normal_present = 0;  ///< 1 when `normal` holds a plane normal
  vexmora_core::math::DVec3 normal{0.0};
  std::uint8_t kind = 0;  ///< a TerrainEditKind
  std::uint8_t slot = 0;  ///< the palette slot of a PaintTexture edit
  std::array<float, 3> colour{};
  vexmora_core::math::DVec3 position{0.0};
  std::uint64_t id = 0;
  float radius = 1.0f;
  float strength = 1.0f;
};

/// What one geometry edit moved, in world units cubed: removed is
/// untextured plus the slot volumes (slots 1 to 254, ascending).
struct TerrainYieldReport {
  std::vector<std::pair<std::uint8_t, double>> slots;
  std::uint64_t id = 0;
  double removed = 0.0;
  double added = 0.0;
  double untextured = 0.0;
};

/// What terrain detail and streaming follow instead of the render camera.
struct LodAnchor {
  enum class Kind : std::uint8_t { Node = 0, Point = 1, None = 2 };
  Kind kind = Kind::None;
  std::uint32_t entity = 0;  ///< Node: the entity index
  vexmora_core::math::DVec3 point{0.0};  ///< Point: the world point
  bool operator==(const LodAnchor&) const = default;
};

/// One `terrain.generatePlanet` request: the terrain id and its settings.
struct PlanetGenRequest {
  std::uint32_t id = 0;
  vexmora_field::PlanetFill fill;
  bool operator==(const PlanetGenRequest&) const = default;
};

/// A terrain volume as the queries see it right now: its field and how the
/// field sits in the world (turned by `rotation`, scaled by `scale`).
struct TerrainVolumeView {
  const vexmora_field::Field* field = nullptr;
  vexmora_core::math::Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  float scale = 1.0f;
};

/// One terrain volume of the scene: `view` answers the volume's current
/// field, or nothing once it is gone; `position` is its world origin.
struct TerrainVolumeRef {
  std::function<std::optional<TerrainVolumeView>()> view;
  vexmora_core::math::DVec3 position{0.0};
};

inline constexpr std::size_t kMaxQueuedTerrainEdits = 4096;
inline constexpr std::size_t kMaxQueuedPlanetRequests = 16;
inline constexpr std::size_t kMaxWarmTerrainNames = 32;
inline constexpr std::size_t kMaxQueuedTerrainYields = 4096;
inline constexpr std::size_t kTerrainEditsPerTake = 64;

struct TerrainQueues {
  std::deque<TerrainEdit> edits;
  std::uint64_t last_edit_id = 0;
  std::deque<TerrainYieldReport> yields;
  /// Raised by `terrain.flush()`; the frame's checkpoint step takes it.
  bool flush_requested = false;
  /// The save slot `terrain.saveDir` chose, resolved; none when unset.
  std::optional<std::filesystem::path> save_dir;
  /// The same slot exactly as the script wrote it.
  std::optional<std::string> save_dir_name;
  /// Set by the first edit the full queue refused: that warning is given
  /// once per script state.
  bool dropped_edit_warned = false;
  /// Bodies whose terrain stays resident this frame; the streaming empties it.
  std::vector<std::string> warm;
  LodAnchor lod_anchor;
  /// Generating or streaming; set at once by `terrain.generatePlanet`.
  bool busy = false;
  /// Planet generations waiting for the frame to take them.
  std::vector<PlanetGenRequest> planet_requests;
  /// The scene's terrain volumes, refilled before the scripts run.
  std::vector<TerrainVolumeRef> volumes;
};

/// Queues the edit under the next id and returns that id; refuses it (0)
/// when the queue is full.
inline std::uint64_t queue_terrain_edit(TerrainQueues& q, TerrainEdit edit) {
  if (q.edits.size() >= kMaxQueuedTerrainEdits) return 0;
  edit.id = ++q.last_edit_id;
  q.edits.push_back(edit);
  return edit.id;
}

/// Up to 64 edits from the front of the queue, oldest first; the rest stay.
inline std::vector<TerrainEdit> take_terrain_edits(TerrainQueues& q) {
  const std::size_t n = std::min(q.edits.size(), kTerrainEditsPerTake);
  std::vector<TerrainEdit> out(q.edits.begin(), q.edits.begin() + static_cast<std::ptrdiff_t>(n));
  q.edits.erase(q.edits.begin(), q.edits.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

/// Appends a report for the scripts; dropped when 4096 are waiting.
inline void push_terrain_yield(TerrainQueues& q, TerrainYieldReport report) {
  if (q.yields.size() >= kMaxQueuedTerrainYields) return;
  q.yields.push_back(std::move(report));
}

}  // namespace vexmora_script
