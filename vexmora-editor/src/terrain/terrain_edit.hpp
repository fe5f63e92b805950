#pragma once
// The scripts' terrain edits, applied once per fixed tick: each queued edit
// sculpts or paints the resident terrain whose surface is nearest, and what
// mirrors the field (the physics collider's copy, the baked volume, the
// remesh lists and the save bookkeeping) is brought up to date.
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::terrain {

/// A terrain's frame: where a world point lands in its field, and the
/// (uniform) scale that turns field lengths back into world ones.
struct TerrainFrame {
  vexmora_core::math::Quat inverse_rotation{};
  vexmora_core::math::DVec3 position{0.0};
  float scale = 1.0f;

  vexmora_core::math::Vec3 to_field(const vexmora_core::math::DVec3& world) const;
};

/// The frame of the terrain node: its world rotation (normalised) and
/// position, and its world scale's x component, at least 0.000001.
TerrainFrame terrain_frame(const vexmora_core::ecs::World& world, vexmora_core::ecs::Entity entity);

/// Applies up to 64 of the oldest queued edits. Nothing happens (and
/// nothing is timed) when none are queued.
void apply_terrain_edits(app::Editor& editor);

}  // namespace vexmora_editor::terrain
