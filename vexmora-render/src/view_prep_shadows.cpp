// What casts shadows in a view beyond its draw instances: colliders standing
// in for meshes in the field's shadow march, and the sun shadow map's set-up.
#include <algorithm>
#include <cmath>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "view_prep_steps.hpp"
#include "view_prep_util.hpp"

namespace vexmora_render::view_prep {

namespace m = vexmora_core::matter;
using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

constexpr float kSunMapSize = 2048.0f;

bool keeps_proxy(const World& world, const ChildrenMap& children, std::uint32_t index) {
  if (const auto* cast = world.get<m::CastShadow>(index); cast && !cast->value) return false;
  if (vexmora_core::ecs::is_disabled(world, index)) return false;
  const GeometryFlags flags = subtree_geometry_flags(world, children, index, 0);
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
  const auto box = [&](const Vec3& half) {
    o.kind = 2;
    o.b = half;
    o.rotation = q;
    bound = glm::length(half);
  };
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
    const m::RigidBody& body = *world.get<m::RigidBody>(index);
    if (body.shape == m::RigidBody::kBox) {
      box(body.half_extents * s);
    } else if (body.shape == m::RigidBody::kCapsule) {
      capsule(std::max(body.height * 0.5f - body.radius, 0.0f), body.radius);
    } else {
      sphere(body.radius);
    }
  } else {
    const m::Matter* matter = world.get<m::Matter>(index);
    const auto* primitive = matter ? matter->as<m::Matter::Primitive>() : nullptr;
    if (!primitive) return std::nullopt;
    switch (primitive->shape) {
      case m::Matter::Shape::Cube:
        box(0.7f * s);
        break;
      case m::Matter::Shape::Sphere:
        sphere(0.85f * max_abs_scale(s));
        break;
      case m::Matter::Shape::Capsule:
        capsule(0.5f * s.y, 0.5f * max_abs_scale(Vec3(s.x, 0.0f, s.z)));
        break;
      case m::Matter::Shape::Plane:
        box(Vec3(0.7f * s.x, 0.7f * s.y, 0.02f * std::max(s.z, 1.0f)));
        break;
    }
  }
  o.distance = static_cast<float>(at_least(glm::length(t.position - camera) - double(bound), 0.0));
  return std::pair{o, bound};
}

}  // namespace

void proxy_occluders(const World& world, ViewState& view) {
  view.proxies = ProxyBlock{};
  view.proxies.rot.fill(Vec4(0, 0, 0, 1));
  if (!view.light.shadows && !view.point_shadows) return;
  const ChildrenMap children(world);
  std::vector<ProxyOccluder> found;
  const auto consider = [&](std::uint32_t index, bool from_body) {
    if (!keeps_proxy(world, children, index)) return;
    if (auto proxy = proxy_of(world, index, view.camera_position, from_body)) found.push_back(proxy->first);
  };
  const auto* bodies = world.column<m::RigidBody>();
  if (bodies)
    for (const auto& entry : bodies->dense()) consider(entry.entity.index, true);
  if (const auto* collidable = world.column<m::Collidable>())
    for (const auto& entry : collidable->dense())
      if (!bodies || !bodies->value_of(entry.entity.index)) consider(entry.entity.index, false);

  std::stable_sort(found.begin(), found.end(),
                   [](const ProxyOccluder& a, const ProxyOccluder& b) { return total_less(a.distance, b.distance); });
  const std::size_t n = std::min(found.size(), kMaxProxyOccluders);
  for (std::size_t i = 0; i < n; ++i) {
    const ProxyOccluder& o = found[i];
    view.proxies.a[i] = Vec4(o.a, o.radius);
    view.proxies.b[i] = Vec4(o.b, o.kind);
    view.proxies.rot[i] = Vec4(o.rotation.x, o.rotation.y, o.rotation.z, o.rotation.w);
  }
  view.proxies.count = static_cast<std::uint32_t>(n);
}

void sun_shadow_setup(ViewState& view) {
  view.sun = SunShadowSetup{};
  const m::Light& light = view.light;
  if (!light.shadows || !light.shadow_map) return;
  Vec3 direction = view.light_dir;
  if (light.stars) {
    if (view.stars.count == 0) return;
    direction = Vec3(view.stars.pos[0]);
  }
  const float length = glm::length(direction);
  const float inverse = 1.0f / length;
  if (!std::isfinite(inverse) || !(inverse > 0.0f)) return;
  direction *= inverse;
  if (direction == Vec3(0.0f)) return;

  const SunShadow shadow = sun_shadow_view_proj(direction, view.view_proj, at_least(light.shadow_distance, 1.0f));
  const float t = shadow.texel;
  view.sun.view_proj = shadow.view_proj;
  view.sun.map = Vec4(1.0f, 1.5f + 6.0f * clamp_to(light.shadow_softness, 0.0f, 1.0f), 1.5f * t, 1.0f / kSunMapSize);
  view.sun.extra = Vec4(2.0f * t / (kSunMapSize * t + 300.0f), 0.0f, 0.0f, 0.0f);
}

void extra_shadow_casters(const World& world, ViewState& view) {
  // Casters outside the camera's view need the node frustum test and the
  // renderer's model table, which the draw records bring; until then the
  // sun shadow map draws the view's own instances only.
  (void)world;
  view.casters.clear();
}

}  // namespace vexmora_render::view_prep
