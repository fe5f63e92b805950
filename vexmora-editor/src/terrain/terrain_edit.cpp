/*
 * Works in two passes. Queued edits first change the voxel fields in queue order, while the boxes
 * and chunks they touched are gathered per terrain; then each touched terrain has its physics copy
 * patched, its volume re-baked and its remesh and save records updated. Brush centres and radii go
 * from world to field space through TerrainFrame, and the volumes reported to scripts are scaled
 * back to world units. The second pass reads the finished fields, so nothing is baked for a state
 * that a later edit of the same call would replace. Cached scatter cells under geometry edits are
 * dropped last.
 */
#include "terrain/terrain_edit.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/editor.hpp"
#include "terrain/terrain_save.hpp"
#include <glm/gtc/quaternion.hpp>

#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_physics/terrain_shape.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/terrain_queue.hpp"
#include "world/physics_world.hpp"

namespace vexmora_editor::terrain {

namespace {

using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_field::ChunkKey;
using vexmora_field::Vec3;
using vexmora_script::TerrainEdit;
using vexmora_script::TerrainEditKind;

constexpr float kEditHardness = 0.35f;
constexpr vexmora_field::Falloff kEditFalloff = vexmora_field::Falloff::Smoothstep;

// An axis-aligned box in the field units of one terrain. Boxes of different terrains live in
// different frames and must not be merged with each other.
struct EditBox {
  Vec3 min;
  Vec3 max;
};

// What the edits of one call did to one terrain.
struct EditAccumulation {
  std::vector<EditBox> boxes;
  // Gathered with repeats, one run per edit; sorted and made unique only in the second pass.
  std::vector<ChunkKey> chunks;
  bool geometry_changed = false;
};

bool boxes_touch(const EditBox& a, const EditBox& b) {
  // The bounds are closed, so boxes sharing just a face count as touching: with a.max.x = 4 and
  // b.min.x = 4 neither strict test holds. One separated axis is enough to answer false.
  for (int i = 0; i < 3; ++i)
    if (a.max[i] < b.min[i] || b.max[i] < a.min[i]) return false;
  return true;
}

// Adds the box, first swallowing every box it overlaps or touches, so the
// list stays pairwise disjoint and each cell is re-baked once per box.
void merge_edit_box(std::vector<EditBox>& boxes, EditBox box) {
  std::size_t i = 0;
  while (i < boxes.size()) {
    if (!boxes_touch(boxes[i], box)) {
      ++i;
      continue;
    }
    box.min = glm::min(box.min, boxes[i].min);
    box.max = glm::max(box.max, boxes[i].max);
    // The last box fills the gap, since the order of the list carries no meaning.
    boxes[i] = boxes.back();
    boxes.pop_back();
    // The grown box can reach one already passed over, so the scan restarts. In x and y: a new box
    // [0,2]x[0,1] misses [0,1]x[3,4], then swallows [2,3]x[0,5] and becomes [0,3]x[0,5], which now
    // covers the box it missed.
    i = 0;
  }
  boxes.push_back(box);
}

Quat normalised_or_identity(Quat q) {
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // Written as a negated test so that NaN, which fails every comparison, takes the fallback as
  // well as zero.
  if (!(length > 0.0f) || !std::isfinite(length)) return Quat{};
  return Quat(q.w / length, q.x / length, q.y / length, q.z / length);
}

// Gives +Y for a vector whose length is zero, NaN or infinite, so the division only sees a usable
// length.
Vec3 unit_or_up(Vec3 v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(length > 0.0f) || !std::isfinite(length)) return Vec3(0.0f, 1.0f, 0.0f);
  return v / length;
}

// Copies the edited chunks and all their neighbours from the editor's field into the separate
// field held by the running simulation's collider. Without a simulation there is nothing to patch
// and no warning is given.
void patch_terrain_collider(app::Editor& e, Entity entity, const vexmora_field::Field& field,
                            const std::vector<ChunkKey>& chunks) {
  vexmora_physics::PhysicsWorld* sim = e.world.physics ? e.world.physics->simulation() : nullptr;
  if (!sim) return;
  std::vector<ChunkKey> around;
  around.reserve(chunks.size() * 27);
  for (const ChunkKey& k : chunks)
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) around.push_back({k.x + dx, k.y + dy, k.z + dz});
  // Neighbourhoods overlap, and unique only drops adjacent repeats, so the sort has to come first.
  // Two chunks side by side give 54 entries, of which 3 x 3 x 4 = 36 are distinct.
  std::sort(around.begin(), around.end());
  around.erase(std::unique(around.begin(), around.end()), around.end());
  vexmora_physics::TerrainFieldCollider* collider = nullptr;
  for (vexmora_physics::StaticCollider& s : sim->statics) {
    if (!s.owner || *s.owner != entity.index) continue;
    collider = s.shape ? s.shape->as_terrain_mut() : nullptr;
    // The first collider owned by this entity decides. If it has no shape or its shape is not a
    // terrain, the search still ends and the warning path is taken.
    break;
  }
  if (collider) {
    vexmora_physics::clear_terrain_collider_caches(*collider);
    collider->field.copy_chunks_from(field, around);
    return;
  }
  TerrainState& t = e.terrain;
  // The flag holds this to one warning, as edits may arrive every tick.
  if (t.terrain_collider_warned) return;
  t.terrain_collider_warned = true;
  app::console_log(e.app.console, app::Level::Warning,
                   "terrain edit on node #" + std::to_string(entity.index) +
                       " couldn't reach the physics sim (no matching terrain collider) \xE2\x80\x94 collision may "
                       "not match the surface until Play restarts");
}

}  // namespace

Vec3 TerrainFrame::to_field(const DVec3& world) const {
  // Subtracts in double before narrowing to float. Near 100,000,000 floats are 8 apart, so an
  // offset of 3 from the terrain's position would be lost if the two points were narrowed first.
  const DVec3 d = world - position;
  return (inverse_rotation * Vec3(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z))) /
         scale;
}

TerrainFrame terrain_frame(const vexmora_core::ecs::World& w, Entity entity) {
  const vexmora_core::ecs::Transform t = vexmora_core::ecs::world_transform(w, entity.index);
  TerrainFrame f;
  // The conjugate equals the inverse only for a unit quaternion, hence the normalising first.
  f.inverse_rotation = glm::conjugate(normalised_or_identity(t.rotation));
  f.position = t.position;
  // Zero, negative and NaN scales all fail this test and become the minimum, which keeps the
  // division in to_field away from zero.
  f.scale = t.scale.x >= 0.000001f ? t.scale.x : 0.000001f;
  return f;
}

void apply_terrain_edits(app::Editor& e) {
  // The borrow ends with this statement, so it does not overlap the later one that pushes yield
  // reports. The edits are owned here from now on.
  const std::vector<TerrainEdit> edits = vexmora_script::take_terrain_edits(*e.script.terrain->borrow_mut());
  if (edits.empty()) return;
  // The places where geometry edits may reshape the ground under scatter
  // props, whether or not they reach a terrain.
  std::vector<std::pair<DVec3, double>> scatter_regions;
  if (!e.world.scatter_layers.empty())
    for (const TerrainEdit& edit : edits)
      if (edit.kind <= 3) scatter_regions.emplace_back(edit.position, static_cast<double>(edit.radius));
  const auto start = std::chrono::steady_clock::now();
  TerrainState& t = e.terrain;
  const vexmora_core::ecs::World& w = e.world.entities;
  // Keyed by the entity's bits; the ordered map makes the second pass visit terrains in ascending
  // key order.
  std::map<std::uint64_t, EditAccumulation> touched;

  for (const TerrainEdit& edit : edits) {
    // With no resident terrain the edit is consumed without effect and without a yield report.
    if (t.resident_terrains.empty()) continue;
    ResidentTerrain* chosen = nullptr;
    std::uint64_t chosen_key = 0;
    TerrainFrame frame;
    Vec3 local(0.0f);
    float best = 0.0f;
    for (auto& [key, resident] : t.resident_terrains) {
      const TerrainFrame f = terrain_frame(w, Entity::from_bits(key));
      const Vec3 p = f.to_field(edit.position);
      // The sample is in field units, so it is scaled to world units before terrains are compared.
      // A sample of -2 at scale 3 is 6 away and loses to a sample of 5 at scale 1. On a tie the
      // terrain met first stays chosen.
      const float dist = std::fabs(resident.field.sample(p)) * f.scale;
      if (chosen && !(dist < best)) continue;
      chosen = &resident;
      chosen_key = key;
      frame = f;
      local = p;
      best = dist;
    }
    const Entity entity = Entity::from_bits(chosen_key);
    vexmora_field::Field& field = chosen->field;
    // The brush radius in field units: a world radius of 10 on a terrain of scale 2 becomes 5.
    const float rl = edit.radius / frame.scale;
    const auto kind = static_cast<TerrainEditKind>(edit.kind);
    vexmora_field::SculptResult result;
    switch (kind) {
      case TerrainEditKind::Raise:
      case TerrainEditKind::Lower:
      case TerrainEditKind::Smooth:
        // The queue's number is cast straight to SculptKind, so the two enums must keep the same
        // values for these three kinds.
        result = field.sculpt(static_cast<vexmora_field::SculptKind>(edit.kind), local, rl, edit.strength,
                              kEditHardness, kEditFalloff);
        break;
      case TerrainEditKind::Flatten: {
        Vec3 n(0.0f, 1.0f, 0.0f);
        // A normal given by the script is in world space and is rotated into the field. Without
        // one, plain terrain flattens towards the field's own +Y, which tilts with the node.
        if (edit.normal_present != 0) {
          const Vec3 world_n(static_cast<float>(edit.normal.x), static_cast<float>(edit.normal.y),
                             static_cast<float>(edit.normal.z));
          n = unit_or_up(frame.inverse_rotation * world_n);
        } else if (w.get<vexmora_core::matter::CelestialBody>(entity.index)) {
          // A planet's up is away from its centre, the field's origin.
          n = unit_or_up(local);
        }
        result.chunks = field.flatten(local, rl, edit.strength, kEditHardness, kEditFalloff, n);
        break;
      }
      case TerrainEditKind::Paint:
        result.chunks = field.paint_color(local, rl, edit.strength, Vec3(edit.colour[0], edit.colour[1], edit.colour[2]),
                                          kEditHardness, kEditFalloff);
        break;
      case TerrainEditKind::PaintTexture:
        result.chunks = field.paint_slot(local, rl, edit.slot);
        break;
    }
    const bool geometry = edit.kind <= 3;
    // An id of 0 asks for no report. Any other id on a geometry edit gets one even if no chunk
    // changed, because this runs before the empty check below; Smooth and Flatten fill in only the
    // id.
    if (edit.id != 0 && geometry) {
      const double s = static_cast<double>(frame.scale);
      // Volumes grow with the cube of the scale: 10 cubic field units at scale 2 are 80 in the
      // world.
      const double s3 = s * s * s;
      vexmora_script::TerrainYieldReport report;
      report.id = edit.id;
      const bool moves = kind == TerrainEditKind::Raise || kind == TerrainEditKind::Lower;
      if (moves) {
        report.removed = result.removed * s3;
        report.added = result.added * s3;
        report.untextured = result.untextured * s3;
        for (const auto& [slot, volume] : result.slot_volumes) report.slots.emplace_back(slot, volume * s3);
      }
      vexmora_script::push_terrain_yield(*e.script.terrain->borrow_mut(), std::move(report));
    }
    // An edit that changed no chunk must not cause a re-bake, a remesh or a new edit stamp.
    if (result.chunks.empty()) continue;
    EditAccumulation& acc = touched[chosen_key];
    merge_edit_box(acc.boxes, EditBox{local - Vec3(rl), local + Vec3(rl)});
    acc.geometry_changed = acc.geometry_changed || geometry;
    acc.chunks.insert(acc.chunks.end(), result.chunks.begin(), result.chunks.end());
  }

  for (auto& [key, acc] : touched) {
    const Entity entity = Entity::from_bits(key);
    std::sort(acc.chunks.begin(), acc.chunks.end());
    acc.chunks.erase(std::unique(acc.chunks.begin(), acc.chunks.end()), acc.chunks.end());
    // Painting alone leaves the collision shape as it was, so only geometry edits pay for the
    // patch.
    if (acc.geometry_changed && !acc.chunks.empty() && e.world.physics && e.world.physics->simulation()) {
      const auto resident = t.resident_terrains.find(key);
      if (resident != t.resident_terrains.end()) patch_terrain_collider(e, entity, resident->second.field, acc.chunks);
    }
    bool first = true;
    for (const EditBox& box : acc.boxes) {
      const auto resident = t.resident_terrains.find(key);
      if (resident == t.resident_terrains.end()) break;
      ResidentTerrain& terrain = resident->second;
      const Vec3 mid = (box.min + box.max) * 0.5f;
      const Vec3 half = (box.max - box.min) * 0.5f;
      // The baked region is a cube around the box's centre, sized by its longest half side plus
      // five voxels. Half sides of 4, 2 and 3 with 0.5 voxels give a reach of 6.5.
      const float reach = std::max({half.x, half.y, half.z}) + 5.0f * terrain.field.voxel_size();
      const auto [lo, hi] = terrain.field.rebake_box(terrain.volume, mid - Vec3(reach), mid + Vec3(reach));
      auto& region = t.pending_volume_region;
      // A waiting region of the same terrain grows to cover both: cells 4 to 9 and 7 to 12 on an
      // axis become 4 to 12. Its geometry flag, once set, stays set.
      if (region && region->entity == entity) {
        for (int a = 0; a < 3; ++a) {
          region->lo[a] = std::min(region->lo[a], lo[a]);
          region->hi[a] = std::max(region->hi[a], hi[a]);
        }
        region->geometry_changed = region->geometry_changed || acc.geometry_changed;
      } else {
        region = VolumeRegion{entity, {lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}, acc.geometry_changed};
      }
      // The chunk list belongs to the whole terrain, not to one box, so it is appended only once.
      if (first) {
        auto& list = t.remesh_lists[key];
        list.insert(list.end(), acc.chunks.begin(), acc.chunks.end());
        first = false;
      }
      t.edited_terrains.insert(key);
      // Counts baked boxes, not edits. The stamp takes the raised count, so a terrain with two
      // boxes keeps the stamp of the second.
      ++t.terrain_edit_count;
      t.terrain_edit_stamps[key] = EditStamp{t.terrain_edit_count, terrain_now(e)};
    }
  }

  {
    // The inner scope returns the profiler borrow before the scatter work, which is not part of
    // the measured time.
    auto profiler = e.frame.profiler.borrow_mut();
    if (profiler->enabled)
      profiler->profile_add(vexmora_core::profile::ProfileCategory::Terrain,
                            vexmora_core::profile::elapsed_ms_between(start, std::chrono::steady_clock::now()));
  }

  // The props over a reshaped surface are placed and seated again.
  namespace sc = vexmora_core::scatter;
  for (const auto& [centre, radius] : scatter_regions)
    for (const world::ScatterLayerView& layer : e.world.scatter_layers) {
      // Each layer has its own frame, so the world centre is converted anew for each. The cache
      // key includes the layer id, so cells of other layers at the same coordinates stay.
      const DVec3 p = vexmora_core::ecs::transform_point_to_local(layer.frame, centre);
      for (const sc::ChunkKey& cell : sc::scatter_fill_region(layer.layer, p, radius))
        e.world.scatter_cell_cache.erase(world::ScatterCellKey{layer.id, cell});
    }
}

}  // namespace vexmora_editor::terrain
