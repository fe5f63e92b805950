// What casts shadows in a view beyond its draw instances: colliders standing
// in for meshes in the field's shadow march, the sun shadow map's set-up, and
// the nodes outside the camera's view whose shadows still fall into it.
#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_render/draw_records.hpp"
#include "view_prep_steps.hpp"
#include "view_prep_util.hpp"

namespace vexmora_render::view_prep {

namespace m = vexmora_core::matter;
using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

// Prepares the shadows a view needs beyond its own draw instances. Colliders become
// camera-relative spheres, capsules and boxes, cut to the nearest few; the sun step turns the
// light or the first star into a projection with filter values; the caster step gathers nodes that
// the camera culls but the sun's frustum keeps, and the last helper joins them to the view's own
// mesh items. The steps talk through the view state: the caster step reads the sun projection, so
// the sun step has to run before it.
constexpr float kSunMapSize = 2048.0f;

// A missing CastShadow or Visible component counts as on; only one that holds false drops the
// collider.
bool keeps_proxy(const World& world, const ChildrenMap& children, std::uint32_t index) {
  if (const auto* cast = world.get<m::CastShadow>(index); cast && !cast->value) return false;
  if (vexmora_core::ecs::is_disabled(world, index)) return false;
  const GeometryFlags flags = subtree_geometry_flags(world, children, index, 0);
  // Geometry that is present but wholly hidden removes the proxy. A collider with no geometry in
  // its subtree passes, so a bare collider can still cast.
  if (flags.holds && !flags.holds_visible) return false;
  if (const auto* visible = world.get<m::Visible>(index); visible && !visible->value) return false;
  return true;
}

/// The proxy of a node, or none; `bound` is its bounding radius.
std::optional<std::pair<ProxyOccluder, float>> proxy_of(const World& world, std::uint32_t index, const DVec3& camera,
                                                        bool from_body) {
  const auto t = vexmora_core::ecs::world_transform(world, index);
  const Vec3 p = relative(t.position, camera);
  const Quat q = t.rotation;
  const Vec3 s = t.scale;
  ProxyOccluder o;
  o.a = p;
  float bound = 0.0f;
  // The bound is the half diagonal: half extents (3, 4, 0) give 5.
  const auto box = [&](const Vec3& half) {
    o.kind = 2;
    o.b = half;
    o.rotation = q;
    bound = glm::length(half);
  };
  // Here h is half the distance between the cap centres, measured along the node's turned Y axis.
  // The ends replace the centre stored in `a`, and h + radius reaches from the centre to the tip.
  const auto capsule = [&](float h, float radius) {
    const Vec3 up = q * Vec3(0.0f, h, 0.0f);
    o.kind = 1;
    o.a = p - up;
    o.b = p + up;
    o.radius = radius;
    bound = h + radius;
  };
  const auto sphere = [&](float radius) {
    o.kind = 0;
    o.radius = radius;
    bound = radius;
  };
  if (from_body) {
    // The dereference relies on from_body being set only for indices taken from the RigidBody
    // column.
    const m::RigidBody& body = *world.get<m::RigidBody>(index);
    if (body.shape == m::RigidBody::kBox) {
      box(body.half_extents * s);
    } else if (body.shape == m::RigidBody::kCapsule) {
      // The body's height includes both caps: height 2 and radius 0.5 give h = 0.5, and 2 * (0.5 +
      // 0.5) is 2 again. A height below the diameter gives h = 0, which leaves a sphere.
      capsule(std::max(body.height * 0.5f - body.radius, 0.0f), body.radius);
    } else {
      sphere(body.radius);
    }
  } else {
    const m::Matter* matter = world.get<m::Matter>(index);
    const auto* primitive = matter ? matter->as<m::Matter::Primitive>() : nullptr;
    // A collidable node whose matter is not a primitive has no simple shape to stand in for it and
    // gets no proxy.
    if (!primitive) return std::nullopt;
    switch (primitive->shape) {
      case m::Matter::Shape::Cube:
        box(0.7f * s);
        break;
      case m::Matter::Shape::Sphere:
        sphere(0.85f * max_abs_scale(s));
        break;
      case m::Matter::Shape::Capsule:
        // Y is zeroed so that it cannot widen the radius: scale (2, 3, 1) gives h = 1.5 and radius
        // 1.
        capsule(0.5f * s.y, 0.5f * max_abs_scale(Vec3(s.x, 0.0f, s.z)));
        break;
      case m::Matter::Shape::Plane:
        // A plane keeps some thickness for the march to hit: a Z scale below 1 still gives a half
        // depth of 0.02.
        box(Vec3(0.7f * s.x, 0.7f * s.y, 0.02f * std::max(s.z, 1.0f)));
        break;
    }
  }
  // Measured to the bounding sphere rather than the centre, so a large collider ranks by its near
  // side: a centre 10 away with bound 3 gives 7. Inside the sphere it is 0, and NaN also becomes
  // 0.
  o.distance = static_cast<float>(at_least(glm::length(t.position - camera) - double(bound), 0.0));
  return std::pair{o, bound};
}

}  // namespace

// Gathers candidates from the two collider columns, turns those that may cast into shapes, then
// packs the nearest up to kMaxProxyOccluders.
void proxy_occluders(const World& world, ViewState& view) {
  view.proxies = ProxyBlock{};
  // Slots past the count keep an identity rotation rather than a zero quaternion.
  view.proxies.rot.fill(Vec4(0, 0, 0, 1));
  if (!view.light.shadows && !view.point_shadows) return;
  std::vector<std::pair<std::uint32_t, bool>> candidates;  // (index, from a body)
  const auto* bodies = world.column<m::RigidBody>();
  if (bodies)
    for (const auto& entry : bodies->dense()) candidates.emplace_back(entry.entity.index, true);
  // A node with both components is taken once, from its body, so it does not fill two slots.
  if (const auto* collidable = world.column<m::Collidable>())
    for (const auto& entry : collidable->dense())
      if (!bodies || !bodies->value_of(entry.entity.index)) candidates.emplace_back(entry.entity.index, false);

  // Colliders are mostly leaves: the children of the whole world are grouped
  // only when one of them has any.
  bool parents_among = false;
  if (const auto* parents = world.column<m::Parent>(); parents && !candidates.empty()) {
    // Bytes rather than bits: this scan reads every Parent of the world each
    // frame, and a byte test keeps it a plain load and compare.
    std::vector<std::uint8_t> candidate(world.generations().size(), 0);
    for (const auto& [index, from_body] : candidates)
      if (index < candidate.size()) candidate[index] = 1;
    const std::uint8_t* marks = candidate.data();
    const std::size_t count = candidate.size();
    for (const auto& entry : parents->dense()) {
      const std::uint32_t p = entry.value.entity.index;
      // The bound check comes first because a parent index may lie past the marks. One hit settles
      // the question, so the scan stops there.
      if (p < count && marks[p]) {
        parents_among = true;
        break;
      }
    }
  }
  // When no candidate is a parent, the empty map gives the same answer in keeps_proxy without the
  // cost of grouping the world.
  const ChildrenMap children = parents_among ? ChildrenMap(world) : ChildrenMap();
  std::vector<ProxyOccluder> found;
  for (const auto& [index, from_body] : candidates) {
    if (!keeps_proxy(world, children, index)) continue;
    if (auto proxy = proxy_of(world, index, view.camera_position, from_body)) found.push_back(proxy->first);
  }

  // Nearest first, ties in the order found: the keys are sorted with their
  // position as the last key rather than moving the occluders themselves.
  struct Key {
    float distance;
    std::uint32_t at;
  };
  std::vector<Key> keys(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) keys[i] = Key{found[i].distance, static_cast<std::uint32_t>(i)};
  const std::size_t n = std::min(found.size(), kMaxProxyOccluders);
  // The index as last key makes the order total, so equal distances choose the same occluders on
  // every run over the same input.
  const auto nearer = [](const Key& a, const Key& b) {
    if (const auto c = std::strong_order(a.distance, b.distance); c != 0) return c < 0;
    return a.at < b.at;
  };
  // Only the first n keys need an order; the rest are dropped.
  std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n), keys.end(), nearer);
  for (std::size_t i = 0; i < n; ++i) {
    const ProxyOccluder& o = found[keys[i].at];
    // The spare w lanes carry the radius and the kind: 0 sphere, 1 capsule, 2 box.
    view.proxies.a[i] = Vec4(o.a, o.radius);
    view.proxies.b[i] = Vec4(o.b, o.kind);
    view.proxies.rot[i] = Vec4(o.rotation.x, o.rotation.y, o.rotation.z, o.rotation.w);
  }
  view.proxies.count = static_cast<std::uint32_t>(n);
  // Counted before the cut, so the profiler can tell how many proxies were left out.
  view.proxies.found = static_cast<std::uint32_t>(found.size());
}

// The reset comes first, so each early return leaves a default set-up and not the values of an
// earlier frame.
void sun_shadow_setup(ViewState& view) {
  view.sun = SunShadowSetup{};
  const m::Light& light = view.light;
  if (!light.shadows || !light.shadow_map) return;
  Vec3 direction = view.light_dir;
  // With stars as the light, the first star's position gives the direction; without a star there
  // is no sun map.
  if (light.stars) {
    if (view.stars.count == 0) return;
    direction = Vec3(view.stars.pos[0]);
  }
  const float length = glm::length(direction);
  const float inverse = 1.0f / length;
  // Catches directions that cannot be normalised: length 0 gives an infinite inverse, an infinite
  // length gives 0, and NaN fails the finite test.
  if (!std::isfinite(inverse) || !(inverse > 0.0f)) return;
  direction *= inverse;
  if (direction == Vec3(0.0f)) return;

  const SunShadow shadow = sun_shadow_view_proj(direction, view.view_proj, at_least(light.shadow_distance, 1.0f));
  const float t = shadow.texel;
  view.sun.view_proj = shadow.view_proj;
  // The second lane runs from 1.5 at softness 0 to 7.5 at softness 1, so 0.5 gives 4.5. The third
  // scales with the texel size returned by the projection step, and the last is one map texel in
  // texture coordinates.
  view.sun.map = Vec4(1.0f, 1.5f + 6.0f * clamp_to(light.shadow_softness, 0.0f, 1.0f), 1.5f * t, 1.0f / kSunMapSize);
  // Grows with the texel size but stays below 2 / 2048: t = 0.1 gives 0.2 / 504.8, about 0.0004.
  view.sun.extra = Vec4(2.0f * t / (kSunMapSize * t + 300.0f), 0.0f, 0.0f, 0.0f);
}

}  // namespace vexmora_render::view_prep

namespace vexmora_render {

namespace {
namespace m = vexmora_core::matter;
namespace mat = vexmora_core::material;
using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using view_prep::relative;
}  // namespace

void extra_shadow_casters(const World& world, ViewState& view, const DrawStores& stores) {
  view.casters.clear();
  if (!view.sun.on()) return;
  const auto* column = world.column<m::Matter>();
  if (!column) return;
  // The same plane test the draw records cull with, so a node is drawn into
  // the map either through the view's instances or here, never twice.
  const CullFrustum camera_planes = cull_frustum(frustum_from_view_proj(view.view_proj));
  const CullFrustum sun_planes = cull_frustum(frustum_from_view_proj(view.sun.view_proj));
  const DVec3& camera = view.camera_position;
  DrawRecords parts;  // the model drawer's entries for one node, reused

  for (const auto& [entity, matter] : column->dense()) {
    const bool primitive = matter.as<m::Matter::Primitive>() != nullptr;
    const auto* mesh = matter.as<m::Matter::Mesh>();
    const auto* map = matter.as<m::Matter::MapMesh>();
    if (!primitive && !mesh && !map) continue;
    const std::uint32_t index = entity.index;
    if (const auto* visible = world.get<m::Visible>(index); visible && !visible->value) continue;
    if (const auto* cast = world.get<m::CastShadow>(index); cast && !cast->value) continue;
    if (vexmora_core::ecs::is_disabled(world, index)) continue;
    const auto t = vexmora_core::ecs::world_transform(world, index);
    const auto outside = [&](const CullFrustum& planes) {
      return node_culled_by_frustum(world, stores.sprites, stores.mesh_extents, stores.poses, entity, matter,
                                    t, camera, planes, std::nullopt);
    };
    // A node the camera keeps already casts through its own instance, and one outside the sun's
    // frustum cannot reach the map. Only nodes that fail the first test and pass the second go on.
    if (!outside(camera_planes) || outside(sun_planes)) continue;

    // The camera is subtracted in 64-bit before the matrix is built, so nodes far from the origin
    // keep their precision. Scale applies first, then rotation, then translation.
    const Mat4 model = glm::translate(Mat4(1.0f), relative(t.position, camera)) * glm::mat4_cast(t.rotation) *
                       glm::scale(Mat4(1.0f), t.scale);
    InstanceParams params;
    if (const auto* material = world.get<mat::Material>(index)) {
      if (mesh) {
        params = material_surface(*material);
      } else {
        mat::Material first = *material;  // sheets are sampled at their first frame
        // Set on a copy, so the world's material keeps its current frame.
        first.cell = 0;
        params = material_surface(first);
      }
    }
    const RasterInstance instance = make_raster_instance(model, params);

    if (primitive) {
      const auto shape = static_cast<std::size_t>(matter.as<m::Matter::Primitive>()->shape);
      // The shape's number indexes the mesh table; a shape without an entry there is skipped.
      if (shape < stores.primitive_meshes.size())
        view.casters.push_back(CasterInstance{instance, stores.primitive_meshes[shape], 0});
      continue;
    }
    // Models reach the renderer's mesh table through the model drawer; only
    // its plain parts cast here (a skinned part needs the pose of a drawn node).
    if (!stores.raster || !stores.draw_model_parts) continue;
    // Map meshes have no asset path, so they get a key built from their id: 7 becomes "@map/7".
    const std::string key = mesh ? mesh->asset_path : "@map/" + std::to_string(map->id);
    // `parts` is shared by all nodes of the walk; without the clearing, a node would cast the
    // previous node's parts again.
    parts.meshes.clear();
    parts.materials.clear();
    parts.skinned.clear();
    parts.flat.clear();
    ModelDraw draw;
    draw.entity = entity;
    // Points at a string local to this turn of the loop, so the key must not be kept past the
    // drawing call.
    draw.key = &key;
    draw.model = model;
    draw.params = params;
    stores.draw_model_parts(draw, parts);
    // One skinned or material part drops the whole node, its plain parts included.
    if (!parts.skinned.empty() || !parts.materials.empty()) continue;
    for (std::size_t i = 0; i < parts.meshes.size(); ++i)
      view.casters.push_back(CasterInstance{instance, parts.meshes[i].mesh, static_cast<std::uint32_t>(i)});
  }
}

// The view's own items keep their order at the front, and the casters follow with an empty first
// field.
std::vector<MeshDrawItem> sun_caster_list(std::span<const MeshDrawItem> meshes,
                                          std::span<const CasterInstance> casters) {
  std::vector<MeshDrawItem> out;
  out.reserve(meshes.size() + casters.size());
  out.insert(out.end(), meshes.begin(), meshes.end());
  for (const CasterInstance& c : casters) out.push_back(MeshDrawItem{std::nullopt, c.mesh, c.instance});
  return out;
}

}  // namespace vexmora_render
