#pragma once
// The placed scatter props: what the host knows of each scripted source this
// frame, and the props of every cell placed around the viewer, kept until
// the viewer moves away, an edit reshapes the ground under them or the
// source goes.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexmora_core/scatter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_script/scatter_api.hpp"

namespace vexmora_editor::world {

/// One scripted source as this frame places and draws it.
struct ScatterLayerView {
  std::uint32_t id = 0;
  vexmora_core::scatter::ScatterLayer layer;
  /// Ascending by distance; the last is the outer range.
  std::vector<vexmora_script::ScatterLevel> levels;
  /// Where the source is laid out (rotation and position).
  vexmora_core::ecs::Transform frame;
  float fade = 0.0f;
  bool align = true;
};

/// A source's cell.
struct ScatterCellKey {
  std::uint32_t source = 0;
  vexmora_core::scatter::ChunkKey cell;
  bool operator==(const ScatterCellKey&) const = default;
};

struct ScatterCellKeyHash {
  std::size_t operator()(const ScatterCellKey& k) const noexcept {
    std::uint64_t h = vexmora_core::scatter::scatter_mix(static_cast<std::uint64_t>(k.cell.a) ^
                                                         (std::uint64_t{k.source} << 40));
    h = vexmora_core::scatter::scatter_mix(h ^ static_cast<std::uint64_t>(k.cell.b));
    return static_cast<std::size_t>(h);
  }
};

/// A placed prop, with the turn of its yaw worked out once when placed
/// rather than in every view of every frame.
struct ScatterProp {
  vexmora_core::scatter::ScatterInstance instance;
  float cos_yaw = 1.0f;
  float sin_yaw = 0.0f;

  ScatterProp() = default;
  ScatterProp(const vexmora_core::scatter::ScatterInstance& placed)  // NOLINT: a prop is its instance
      : instance(placed), cos_yaw(std::cos(placed.yaw)), sin_yaw(std::sin(placed.yaw)) {}
  bool operator==(const ScatterProp&) const = default;
};

/// A cell's props, every one resting where it was seated, in the source's
/// frame. Removed props stay in: drawing leaves them out.
using ScatterCellCache = std::unordered_map<ScatterCellKey, std::vector<ScatterProp>, ScatterCellKeyHash>;

}  // namespace vexmora_editor::world
