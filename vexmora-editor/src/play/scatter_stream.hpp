#pragma once
// The scripts' scatter props placed around the viewer: each frame every
// source takes up its parent node's place, the cells within its outer range
// of the viewpoint are placed (nearest first, a bounded number a frame) and
// seated on the resident terrain, and the cells left well behind are let go.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "vexmora_core/math.hpp"
#include "world/scatter_cells.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// New cells placed a frame at most, over all sources.
inline constexpr std::size_t kScatterCellsPerFrame = 64;

/// Where a prop at `position` with up `normal` (both in the world) comes to
/// rest; none: it stays where the source laid it.
using ScatterSeat = std::function<std::optional<vexmora_core::math::DVec3>(
    const vexmora_core::math::DVec3& position, const vexmora_core::math::Vec3& normal, double chunk)>;

/// The cells of every layer around `viewpoint` (in the world): drops the
/// cells of sources no longer listed and those beyond the outer range plus
/// a chunk, then places up to `budget` missing cells within the outer
/// range, nearest first, layers in list order, seating each prop with
/// `seat` (none: props stay on the layer). Returns the cells placed.
std::size_t stream_scatter_cells(std::span<world::ScatterLayerView> layers, world::ScatterCellCache& cache,
                                 const vexmora_core::math::DVec3& viewpoint, const ScatterSeat& seat,
                                 std::size_t budget = kScatterCellsPerFrame);

/// The nearest surface of the resident terrains below a prop: a ray from
/// the prop raised by two chunks along its up, cast down over four chunks.
std::optional<vexmora_core::math::DVec3> seat_on_terrain(const app::Editor& editor,
                                                         const vexmora_core::math::DVec3& position,
                                                         const vexmora_core::math::Vec3& normal,
                                                         double chunk);

/// The frame's scatter step: parents' places into the sources, this
/// frame's layer list, and the cells streamed around the viewpoint.
void update_scatter_placements(app::Editor& editor);

/// Forgets every placed cell and the layer list (a scene switch).
void clear_scatter_placements(app::Editor& editor);

}  // namespace vexmora_editor::play
