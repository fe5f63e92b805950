/*
 * Turns the cached scatter props into mesh draw items for one view. append_scatter_draws first has
 * scatter_draw_layers resolve each layer's assets into drawable parts, then scatter_mesh_items
 * walks the cell cache, picks a level for each prop by distance and appends an item per part. Prop
 * positions are made relative to the camera in doubles before they become floats, so the culling
 * planes must be in that same camera-relative space. The resolved layers point into the editor's
 * scatter layer list, which must not change until the items are written.
 */
#include "render/scatter_draw.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "anim/draws.hpp"
#include "app/editor.hpp"
#include "glm/gtc/quaternion.hpp"
#include "play/scatter_protos.hpp"
#include "project/models.hpp"

namespace vexmora_editor::render {

namespace {

namespace sc = vexmora_core::scatter;
namespace vr = vexmora_render;
using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// The rotation taking +Y to `up` (unit) by the shortest arc.
glm::mat3 draw_turn_to(const Vec3& up) {
  // The quaternion is (1 + cos, axis * sin) before normalising, which is the half-angle form; the
  // axis is the cross product of +Y and `up`. For `up` = (1, 0, 0) it is (1, 0, 0, -1), a quarter
  // turn about Z that takes +Y to +X.
  const float w = 1.0f + up.y;
  if (w > 1.999999f && std::abs(up.x) < 1e-6f && std::abs(up.z) < 1e-6f) return glm::mat3(1.0f);
  // When `up` points straight down the cross product vanishes and gives no axis, so a fixed one is
  // used. The negated test also sends a NaN here.
  if (!(w > 1e-6f)) return glm::mat3_cast(glm::quat(0.0f, 1.0f, 0.0f, 0.0f));  // half a turn about X
  return glm::mat3_cast(glm::normalize(glm::quat(w, up.z, 0.0f, -up.x)));
}

// The view's planes at unit normal length, so that each of the many props
// is tested with six dot products (the same test as `sphere_in_frustum`).
struct DrawPlanes {
  std::array<Vec4, 6> planes{};
  explicit DrawPlanes(const vr::Frustum& f) {
    // The floor on the length avoids a division by zero for a degenerate plane.
    for (std::size_t i = 0; i < planes.size(); ++i)
      planes[i] = f.planes[i] / std::max(glm::length(Vec3(f.planes[i])), 0.000001f);
  }
  bool holds(const Vec3& centre, float radius) const {
    // A sphere is rejected once it lies wholly behind one plane: with radius 1, a signed distance
    // of -0.5 stays and -1 goes. Written as a negation, the test also rejects NaN.
    for (const Vec4& p : planes)
      if (!(glm::dot(Vec3(p), centre) + p.w > -radius)) return false;
    return true;
  }
};

Vec3 draw_up(const world::ScatterLayerView& v, const sc::ScatterInstance& p) {
  if (!v.align) return Vec3(0.0f, 1.0f, 0.0f);
  const DVec3 n = vexmora_core::ecs::rotate(v.frame.rotation, DVec3(p.normal));
  const double l = glm::length(n);
  // A zero or non-finite normal cannot be normalised, so such a prop stands upright.
  if (!(l > 0.0) || !std::isfinite(l)) return Vec3(0.0f, 1.0f, 0.0f);
  return Vec3(n / l);
}

}  // namespace

void scatter_mesh_items(std::span<const ScatterDrawLayer> layers, const world::ScatterCellCache& cache,
                        const DVec3& camera, const vr::Frustum* frustum, std::vector<vr::MeshDrawItem>& out) {
  if (layers.empty() || cache.empty()) return;
  const std::optional<DrawPlanes> planes = frustum ? std::optional(DrawPlanes(*frustum)) : std::nullopt;
  std::unordered_map<std::uint32_t, const ScatterDrawLayer*> by_id;
  by_id.reserve(layers.size());
  // emplace keeps the first entry, so of two layers with the same id only the first is drawn.
  for (const ScatterDrawLayer& l : layers) by_id.emplace(l.view->id, &l);

  for (const auto& [key, props] : cache) {
    const auto found = by_id.find(key.source);
    if (found == by_id.end()) continue;
    const ScatterDrawLayer& layer = *found->second;
    const world::ScatterLayerView& v = *layer.view;
    if (layer.levels.empty()) continue;
    // The last level's distance is the layer's whole range, which requires the levels to be in
    // ascending order of distance.
    const double outer = layer.levels.back().distance;
    const bool fades = std::isfinite(v.fade) && v.fade > 0.0f;
    const bool any_removed = !v.layer.removed.empty();
    // Most sources lie in the world's own frame: their props' normals are
    // already the up they stand along.
    const vexmora_core::math::Quat& q = v.frame.rotation;
    // The comparison is exact on purpose: a nearly unturned frame just takes the general path
    // through draw_up.
    const bool unturned_frame = q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 1.0f;
    const bool world_frame = unturned_frame && v.frame.position == DVec3(0.0);
    // Props beyond the outer range are the cheap majority: they are let go
    // before anything else is worked out.
    const double outer2 = outer * outer;
    for (const world::ScatterProp& prop : props) {
      const sc::ScatterInstance& p = prop.instance;
      const DVec3 rel =
          (world_frame ? p.position : vexmora_core::ecs::transform_point_to_world(v.frame, p.position)) -
          camera;
      const double d2 = glm::dot(rel, rel);
      if (d2 > outer2) continue;
      if (any_removed && sc::scatter_is_removed(v.layer, p.id)) continue;
      const double d = std::sqrt(d2);
      const ScatterDrawLevel* level = nullptr;
      // The first level reaching the prop wins. With levels at 20, 60 and 150, a prop at 35 takes
      // the second and one at exactly 150 still takes the third.
      for (const ScatterDrawLevel& l : layer.levels)
        if (l.distance >= d) {
          level = &l;
          break;
        }
      // A NaN distance passes the range test above but matches no level, so it is dropped here. A
      // level whose asset has no parts draws nothing, and no other level stands in for it.
      if (!level || level->parts.empty()) continue;
      float scale = p.scale;
      // Props shrink to nothing over the last `fade` units of the range: with a range of 150 and a
      // fade of 10, a prop at 146 is drawn at 0.4 of its scale.
      if (fades) scale *= static_cast<float>(std::clamp((outer - d) / static_cast<double>(v.fade), 0.0, 1.0));
      if (scale == 0.0f) continue;
      const Vec3 centre(rel);
      // The radius uses the faded scale, made positive because a negative radius would cull
      // visible props. A level without an extent is not culled at all.
      if (planes && level->extent && !planes->holds(centre, *level->extent * std::abs(scale))) continue;
      // In an unturned frame the stored normal is used as it is, without normalising, so it must
      // already be unit length.
      const Vec3 up = !v.align ? Vec3(0.0f, 1.0f, 0.0f) : unturned_frame ? p.normal : draw_up(v, p);
      const float c = prop.cos_yaw * scale, s = prop.sin_yaw * scale;
      // Yaw about the prop's own up, then that up turned onto the surface's.
      glm::mat3 r(Vec3(c, 0.0f, -s), Vec3(0.0f, scale, 0.0f), Vec3(s, 0.0f, c));
      if (!(up.y == 1.0f && up.x == 0.0f && up.z == 0.0f)) r = draw_turn_to(up) * r;
      // The translation is the camera-relative centre, not a world position.
      const Mat4 m(Vec4(r[0], 0.0f), Vec4(r[1], 0.0f), Vec4(r[2], 0.0f), Vec4(centre, 1.0f));
      for (const ScatterDrawPart& part : level->parts)
        out.push_back({part.texture, part.mesh,
                       vr::make_raster_instance(part.identity ? m : m * part.local, part.params)});
    }
  }
}

std::vector<ScatterDrawLayer> scatter_draw_layers(app::Editor& e, const vr::DrawStores& stores) {
  std::vector<ScatterDrawLayer> out;
  if (e.world.scatter_layers.empty() || e.world.scatter_cell_cache.empty()) return out;
  const world::ScatterPrototypes& protos = play::scatter_prototypes(e);
  const auto& models = e.project.models.loaded_models;
  vr::Raster* raster = e.window.raster ? &*e.window.raster : nullptr;
  const vr::Gpu* gpu = e.window.gpu ? &*e.window.gpu : nullptr;
  anim::SurfaceTables tables;
  tables.texture_names = &stores.texture_names;
  tables.materials = &e.project.material_library;
  // Each asset's parts are resolved once, however many levels name it.
  std::unordered_map<std::string, ScatterDrawLevel> resolved;
  out.reserve(e.world.scatter_layers.size());
  for (const world::ScatterLayerView& v : e.world.scatter_layers) {
    ScatterDrawLayer& layer = out.emplace_back();
    // This is a pointer into e.world.scatter_layers, valid only as long as that vector is left
    // alone.
    layer.view = &v;
    for (const vexmora_script::ScatterLevel& l : v.levels) {
      // An asset that cannot be resolved is remembered too, as a level without parts. The map
      // lasts for this call only, so a model that loads later is found by a later call.
      auto [it, fresh] = resolved.try_emplace(l.asset);
      if (fresh) {
        ScatterDrawLevel& level = it->second;
        if (const auto extent = protos.extents.find(l.asset); extent != protos.extents.end())
          level.extent = extent->second;
        const auto parts = protos.parts.find(l.asset);
        if (parts != protos.parts.end())
          for (const world::ScatterPart& part : parts->second) {
            const auto model = models.find(part.model);
            // Only this part is left out; the asset's other parts are still drawn.
            if (model == models.end()) continue;
            // The surface the part has on a Mesh node without a material.
            const vr::ModelDraw plain;
            anim::SkinSurface surface =
                anim::skin_surface_setup(raster, gpu, model->second, part.part, plain, nullptr, tables);
            ScatterDrawPart d;
            d.mesh = part.mesh_id;
            d.texture = surface.texture;
            d.params = surface.params;
            // The bounds check covers mesh ids the raster does not hold; those keep the value from
            // the surface setup.
            if (raster && d.mesh < raster->meshes.size())
              d.params.vpaint_base = raster->meshes[d.mesh].vpaint_base;
            d.local = Mat4(part.columns[0], part.columns[1], part.columns[2], part.columns[3]);
            // A rigged model stands in its rest pose: a part hung on a joint
            // sits where the joint rests.
            if (const auto& rig = model->second.rig) {
              // Only unskinned parts take the joint's rest matrix. A part with no joint entry
              // falls back to joint 0.
              const bool skinned = part.part < rig->skins.size() && rig->skins[part.part];
              const std::uint32_t joint =
                  part.part < rig->mesh_joints.size() ? rig->mesh_joints[part.part] : 0;
              if (!skinned && joint < rig->rest_matrices.size())
                d.local = d.local * rig->rest_matrices[joint];
            }
            // Set after the rig step, since that may change the matrix. It lets scatter_mesh_items
            // skip a multiplication for every prop.
            d.identity = d.local == Mat4(1.0f);
            level.parts.push_back(d);
          }
      }
      // A copy, because the same asset may serve several levels that differ only in distance.
      ScatterDrawLevel level = it->second;
      level.distance = static_cast<double>(l.distance);
      layer.levels.push_back(std::move(level));
    }
  }
  return out;
}

void append_scatter_draws(app::Editor& e, const vr::ViewState& state, const DVec3& camera,
                          std::uint32_t cull_mask, const vr::DrawStores& stores, vr::DrawRecords& out) {
  // Scatter props count as layer 0, so a view whose mask leaves that layer out skips all the work.
  if (!vr::layer_drawn(cull_mask, 0)) return;
  const std::vector<ScatterDrawLayer> layers = scatter_draw_layers(e, stores);
  if (layers.empty()) return;
  const vr::Frustum frustum = vr::frustum_from_view_proj(state.view_proj);
  scatter_mesh_items(layers, e.world.scatter_cell_cache, camera, &frustum, out.meshes);
}

}  // namespace vexmora_editor::render
