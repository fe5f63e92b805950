#pragma once
// Reflection probe refresh: the four probe nodes nearest the free camera fill
// the four slots, a slot goes stale when its node moves or resizes by a
// millimetre or a new bake arrives, and at most one stale slot is captured
// per frame (six scene renders into the cube faces, then converted into the
// slot).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/render_state.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::render {

struct ProbeDistance {
  double distance_sq = 0.0;
  vexmora_core::ecs::Entity entity;
};

/// Every enabled ReflectionProbe node (a `Disabled` one included) with its
/// squared distance to `from`, in `Matter` column order.
std::vector<ProbeDistance> reflection_probe_distances(const vexmora_core::ecs::World& world,
                                                      const vexmora_core::math::DVec3& from);

/// A probe node's key now: position and scaled half extents (each at least
/// 0.01) in whole millimetres, truncated and saturating, NaN as 0.
ReflectionSlotKey reflection_slot_key(const vexmora_core::ecs::World& world, vexmora_core::ecs::Entity entity,
                                      const vexmora_core::math::Vec3& half_extents, std::uint64_t bake_generation);

/// This frame's choice: the kept probes nearest first (at most four), and
/// the first stale slot with the key to store once it is captured.
struct ReflectionPick {
  std::vector<vexmora_core::ecs::Entity> kept;
  std::optional<std::uint32_t> slot;
  ReflectionSlotKey key;
};

/// Picks the slots for `reference` and cuts `slots` back to the kept nodes
/// and before the first one whose node changed.
ReflectionPick pick_reflection_slot(const vexmora_core::ecs::World& world, std::vector<ReflectionSlotKey>& slots,
                                    const vexmora_core::math::DVec3& reference, std::uint64_t bake_generation);

/// The console line of a capture: the name ("reflection probe" without
/// one), the slot and the room's full size in whole metres.
std::string reflection_capture_line(const std::string& name, std::uint32_t slot,
                                    const std::array<std::int32_t, 3>& half_size_mm);

/// The probe nodes of the captured slots, in slot order: what the views are lit by.
std::vector<vexmora_core::ecs::Entity> reflection_slot_entities(const RenderState& state);

/// Forgets the captured slots, as a newly installed bake cache does.
void new_reflection_bake(RenderState& state);

/// The frame's step, with a GPU context only.
void refresh_reflection_probes(app::Editor& editor);

}  // namespace vexmora_editor::render
