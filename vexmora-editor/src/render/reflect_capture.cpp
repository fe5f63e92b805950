/*
 * Keeps the GPU reflection slots in step with the enabled probe nodes nearest the free camera.
 * refresh_reflection_probes drives it: pick_reflection_slot ranks the nodes and compares stored
 * keys with fresh ones, then the one chosen slot gets six face renders, a resolve and, last of
 * all, its new key. The shared state is ReflectionState, where entry k of `slots` must describe
 * what GPU slot k holds. Dropping the probes or announcing a new bake empties that list, so the
 * following calls capture again from slot 0, one slot per call.
 */
#include "render/reflect_capture.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <limits>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/render_scene.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_gi/lib.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_render/reflect.hpp"
#include "vexmora_scene/project_config.hpp"

namespace vexmora_editor::render {
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::math::DVec3;

namespace {
// Metres to whole millimetres, multiplied in the value's own precision (a
// 32-bit 0.01 is 10 mm, not 9.99...), truncated toward zero.
template <class Int, class Float>
Int saturate_millimetres(Float metres) {
  const double v = static_cast<double>(metres * Float{1000});
  if (std::isnan(v)) return 0;
  // The limits are tested with >= and <= because the 64-bit maximum rounds up to 2^63 as a double,
  // a value the cast below could not represent.
  if (v >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  if (v <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  return static_cast<Int>(v);  // toward zero
}

const m::Matter::ReflectionProbe* reflection_probe_of(const vexmora_core::ecs::World& world, std::uint32_t index) {
  const auto* matter = world.get<m::Matter>(index);
  return matter ? std::get_if<m::Matter::ReflectionProbe>(&matter->kind) : nullptr;
}

bool same_probe_entity(const Entity& a, const Entity& b) { return a.index == b.index && a.generation == b.generation; }

// Drops the set and lets the raymarcher fall back to its empty probes.
void drop_reflection_probes(app::Editor& e) {
  ReflectionState& r = e.render.reflections;
  // The keys go even when no GPU probes exist, so that a later set never inherits keys for slots
  // it has not captured.
  r.slots.clear();
  if (!r.probes) return;
  // The raymarcher is given the empty input before the reset, while the sampler passed here is
  // still owned by r.probes.
  if (e.window.gpu && e.window.raymarch)
    vexmora_render::set_raymarch_probe_inputs(*e.window.raymarch, *e.window.gpu, std::nullopt, r.probes->sampler);
  r.probes.reset();
}
}  // namespace

std::vector<ProbeDistance> reflection_probe_distances(const vexmora_core::ecs::World& world, const DVec3& from) {
  std::vector<ProbeDistance> out;
  const auto* column = world.column<m::Matter>();
  if (!column) return out;
  for (const auto& entry : column->dense()) {
    const auto* probe = std::get_if<m::Matter::ReflectionProbe>(&entry.value.kind);
    if (!probe || !probe->enabled) continue;
    // The offset is taken in doubles, and its square is enough for ranking, so no root is needed.
    const DVec3 d = vexmora_core::ecs::world_transform(world, entry.entity.index).position - from;
    out.push_back({d.x * d.x + d.y * d.y + d.z * d.z, entry.entity});
  }
  return out;
}

ReflectionSlotKey reflection_slot_key(const vexmora_core::ecs::World& world, Entity entity,
                                      const vexmora_core::math::Vec3& half_extents, std::uint64_t bake_generation) {
  const auto t = vexmora_core::ecs::world_transform(world, entity.index);
  ReflectionSlotKey key;
  key.entity = entity;
  key.bake_generation = bake_generation;
  for (int axis = 0; axis < 3; ++axis) {
    key.position[axis] = saturate_millimetres<std::int64_t>(t.position[axis]);
    // A half size of 1.5 under a scale of 2 gives 3.0 and a key of 3000, while a flat axis is
    // raised to 0.01 and gives 10. std::max returns its first argument when that is NaN, so NaN
    // passes through and becomes 0 in the conversion.
    const float half = std::max(t.scale[axis] * half_extents[axis], 0.01f);
    key.half_size[axis] = saturate_millimetres<std::int32_t>(half);
  }
  return key;
}

ReflectionPick pick_reflection_slot(const vexmora_core::ecs::World& world, std::vector<ReflectionSlotKey>& slots,
                                    const DVec3& reference, std::uint64_t bake_generation) {
  ReflectionPick pick;
  std::vector<ProbeDistance> candidates = reflection_probe_distances(world, reference);
  // Stable, and by the total order of doubles: a distance that is not a
  // number sorts last instead of breaking the order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const ProbeDistance& a, const ProbeDistance& b) {
    return std::strong_order(a.distance_sq, b.distance_sq) < 0;
  });
  const std::size_t kept = std::min<std::size_t>(candidates.size(), vexmora_render::kProbeSlots);
  for (std::size_t i = 0; i < kept; ++i) pick.kept.push_back(candidates[i].entity);
  // After this cut `slots` is no longer than pick.kept, which keeps the indexing in the loop below
  // in bounds.
  if (slots.size() > kept) slots.resize(kept);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    // Slots are matched by position, not searched. With A, B, C captured and A, C, B now nearest,
    // only A survives; slot 1 is picked on this call and slot 2 on the next capture.
    if (!same_probe_entity(slots[k].entity, pick.kept[k])) {
      slots.resize(k);
      break;
    }
  }
  for (std::uint32_t k = 0; k < pick.kept.size(); ++k) {
    const auto* probe = reflection_probe_of(world, pick.kept[k].index);
    if (!probe) continue;  // no longer a probe: its slot waits
    ReflectionSlotKey key = reflection_slot_key(world, pick.kept[k], probe->half_extents, bake_generation);
    // A slot is up to date only if its whole key matches, so a move, a resize or a new bake
    // generation each make it stale. An index past the end of `slots` has not been captured yet
    // and is picked too.
    if (k < slots.size() && slots[k] == key) continue;
    pick.slot = k;
    pick.key = key;
    break;
  }
  return pick;
}

std::string reflection_capture_line(const std::string& name, std::uint32_t slot,
                                    const std::array<std::int32_t, 3>& half_size_mm) {
  char size[96];
  // Half sizes are doubled and rounded to whole metres: 2500, 1500 and 3000 mm print as 5×3×6, and
  // the smallest half size, 10 mm, prints as 0.
  std::snprintf(size, sizeof size, "%.0f\u00D7%.0f\u00D7%.0f", 2.0 * half_size_mm[0] / 1000.0,
                2.0 * half_size_mm[1] / 1000.0, 2.0 * half_size_mm[2] / 1000.0);
  return "captured " + name + " into reflection slot " + std::to_string(slot) + " (" + size + " m room)";
}

std::vector<Entity> reflection_slot_entities(const RenderState& state) {
  std::vector<Entity> out;
  // Without GPU probes there is nothing to be lit by, so the list is empty.
  if (!state.reflections.probes) return out;
  out.reserve(state.reflections.slots.size());
  for (const ReflectionSlotKey& key : state.reflections.slots) out.push_back(key.entity);
  return out;
}

void new_reflection_bake(RenderState& state) {
  ++state.reflections.bake_generation;
  // The raised count alone would make the old keys stale, but clearing also removes the nodes from
  // reflection_slot_entities at once. The GPU probes stay allocated for the captures that follow.
  state.reflections.slots.clear();
}

void refresh_reflection_probes(app::Editor& e) {
  window::WindowState& w = e.window;
  if (!w.gpu) return;
  ReflectionState& r = e.render.reflections;
  const auto detail = static_cast<std::uint8_t>(e.project.config().probe_detail);
  // This comes before the pick because it empties r.slots: the pick then starts at slot 0, and the
  // set is created again below at the new detail.
  if (r.probes && r.detail != detail) drop_reflection_probes(e);
  const auto& world = e.world.entities;
  // This may shorten r.slots even when nothing is captured on this call.
  ReflectionPick pick = pick_reflection_slot(world, r.slots, w.free_camera.position, r.bake_generation);
  if (pick.kept.empty()) {
    drop_reflection_probes(e);
    return;
  }
  if (!pick.slot) return;
  // The set is created only once there is a slot to fill, and its detail is remembered so that a
  // later change of the setting is noticed.
  if (!r.probes) {
    r.probes = vexmora_render::create_reflection_probes(*w.gpu, detail);
    r.detail = detail;
  }
  const vexmora_render::ReflectionProbes& probes = *r.probes;
  const std::uint32_t k = *pick.slot;
  const Entity node = pick.kept[k];
  const DVec3 at = vexmora_core::ecs::world_transform(world, node.index).position;
  for (std::uint32_t f = 0; f < 6; ++f) {
    const auto& [dir, up] = vexmora_gi::kCubeFaces[f];
    frame::SceneView view;
    view.camera.camera.projection = 0;
    // Each face is a square view a quarter turn high (1.5707964 radians), so the six together
    // cover every direction around the probe.
    view.camera.camera.vertical_extent = 1.5707964f;
    view.camera.camera.near = 0.05f;
    view.camera.camera.far = 4000.0f;
    view.camera.camera.rotation = vexmora_gi::cube_face_rotation({dir[0], dir[1], dir[2]}, {up[0], up[1], up[2]});
    view.camera.position = at;
    view.camera.aspect = 1.0f;
    view.color = &probes.face_views[f];
    view.depth = &probes.depth_views[f];
    view.width = probes.height;
    view.height = probes.height;
    view.capturing_probe = true;
    frame::render_scene(e, view);
  }
  // The face views are indexed by face and not by slot, so slot k must be resolved from them
  // before another capture draws over them.
  vexmora_render::resolve_reflection_probe(probes, *w.gpu, k);
  if (w.raymarch) vexmora_render::set_raymarch_probe_inputs(*w.raymarch, *w.gpu, probes.view, probes.sampler);
  // The key is stored after the capture, so a slot counts as current only once it has been filled.
  // Otherwise k is the next free index, and the append puts the key at k.
  if (k < r.slots.size()) r.slots[k] = pick.key;
  else r.slots.push_back(pick.key);
  const auto* name = world.get<m::Name>(node.index);
  app::console_log(e.app.console, app::Level::Info,
                   reflection_capture_line(name ? name->value : std::string("reflection probe"), k, pick.key.half_size));
}

}  // namespace vexmora_editor::render
