#pragma once
// Re-measuring one box of the level while the game runs: the colliding
// geometry in the box is gathered into triangles, baked, and spliced into
// the level navigation mesh, which the scripts then receive afresh.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexmora_core/component.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/result.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_nav/mesh.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::world {

/// The world's first Nav Mesh node in the order of the kind column, with a
/// copy of its settings; nothing without one.
/// What one heightfield column of a bake holds of the navigation bakes'
/// share: the share covers the heightfield's cap of 4096 x 4096 columns.
inline constexpr std::uint64_t kNavColumnBytes = 4;

std::optional<std::pair<vexmora_core::ecs::Entity, vexmora_core::matter::Matter::NavMesh>> find_navmesh_node(
    const vexmora_core::ecs::World& world);

/// Appends the 12 triangles of a turned box; every face's normal,
/// (B − A) × (C − A), points out of the box.
void push_box_triangles(std::vector<vexmora_nav::NavTriangle>& triangles, vexmora_core::math::Vec3 centre,
                        vexmora_core::math::Vec3 half_extents, vexmora_core::math::Quat rotation);

/// Appends the 120 triangles of a sphere of six bands and ten segments,
/// poles on the y axis (the 20 at the poles collapse to slivers).
void push_sphere_triangles(std::vector<vexmora_nav::NavTriangle>& triangles, vexmora_core::math::Vec3 centre,
                           float radius);

/// What a region bake gathered before baking, for the bake and for tests.
struct NavRegionInput {
  std::vector<vexmora_nav::NavTriangle> triangles;
  std::vector<vexmora_nav::NavAreaVolume> volumes;
  /// The names and costs that gave the volumes their area indices.
  std::vector<vexmora_nav::NavAreaType> area_table;
};

/// The colliding geometry near the box (local centre `d`, half extents
/// `half`, grown by `margin`) and the world's area volumes, relative to `anchor`.
NavRegionInput gather_nav_region(app::Editor& editor, vexmora_core::math::DVec3 anchor, vexmora_core::math::Vec3 d,
                                 vexmora_core::math::Vec3 half, float margin);

/// Re-measures the box of world `centre` and full extents `size` into the
/// level mesh (installing an empty one from the Nav Mesh node when there is
/// none) and hands the result to the scripts; answers the level's polygon
/// count or the text of what went wrong.
vexmora_core::Result<std::uint64_t> bake_nav_region(app::Editor& editor, vexmora_core::math::DVec3 centre,
                                                    vexmora_core::math::Vec3 size);

/// Carries out every queued re-measure of the scripts in order, each error
/// as a console warning.
void apply_nav_rebakes(app::Editor& editor);

}  // namespace vexmora_editor::world
