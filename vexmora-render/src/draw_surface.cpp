// A material's surface record and the bounding-sphere view test of a node.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/geometry.hpp"
#include "vexmora_render/draw_records.hpp"

namespace vexmora_render {

namespace mat = vexmora_core::material;
namespace m = vexmora_core::matter;
using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec2;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A sheet of two or more cells takes precedence over the material's tiling, as both use the same
// tile slot. That slot holds count and offset for UV tiling, but scale and blend for the triplanar
// kind, so tiling_mode must be set along with it.
InstanceParams surface(const mat::Material& material, Vec2 inset_limit) {
  InstanceParams p;
  const std::uint32_t cols = std::max<std::uint32_t>(material.sheet_cols, 1);
  const std::uint32_t rows = std::max<std::uint32_t>(material.sheet_rows, 1);
  // Multiplied in 64 bits: 65536 by 65536 cells would wrap to 0 in 32 bits and the sheet would
  // pass for a plain texture.
  const std::uint64_t cells = std::uint64_t{cols} * rows;
  if (cells >= 2) {
    // A sheet shows its current frame across the whole surface.
    const auto frame = vexmora_core::geometry::sprite_frame_uv(material, inset_limit);
    // The result is read without a test, so this branch depends on sprite_frame_uv giving a
    // UvTiling for two or more cells.
    const auto& uv = std::get<mat::UvTiling>(*frame);
    p.tile = Vec4(uv.count, uv.offset);
    p.tiling_mode = 1;
  } else if (material.tiling) {
    if (const auto* uv = std::get_if<mat::UvTiling>(&*material.tiling)) {
      p.tile = Vec4(uv->count, uv->offset);
      p.tiling_mode = 1;
      p.tiling_rotation = uv->rotation;
    } else if (const auto* tri = std::get_if<mat::TriplanarTiling>(&*material.tiling)) {
      p.tile = Vec4(tri->scale, tri->blend, 0.0f, 0.0f);
      p.tiling_mode = 2;
    }
  }
  p.tint = Vec3(material.color[0], material.color[1], material.color[2]);
  p.emissive = Vec3(material.emissive[0], material.emissive[1], material.emissive[2]);
  p.emissive_strength = material.emissive_strength;
  p.specular = Vec3(material.specular[0], material.specular[1], material.specular[2]);
  p.shininess = material.shininess;
  p.specular_strength = material.specular_strength;
  p.rim = Vec3(material.rim[0], material.rim[1], material.rim[2]);
  p.rim_strength = material.rim_strength;
  p.ambient = material.ambient;
  p.opacity = material.alpha;
  p.unlit = material.unlit;
  return p;
}

/// The larger of two values, passing over a NaN operand.
float nan_max(float a, float b) {
  // When both operands are NaN the result is NaN, which the callers have to allow for.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

/// The node kind's own radius; none for a node that is never culled.
std::optional<float> base_radius(const World& world, const SpriteTable& sprites, const MeshExtents& meshes,
                                 Entity entity, const m::Matter& matter, std::optional<Vec2> texture_size) {
  // Equal to 0.7 times the square root of 3, the half diagonal of a cube with edge 1.4.
  if (matter.as<m::Matter::Primitive>()) return 1.2124355f;
  const auto from_mesh = [&](const std::string& key) -> std::optional<float> {
    // A mesh whose extent is not known is never culled, so it cannot vanish for lack of data.
    if (meshes.empty()) return std::nullopt;
    const auto it = meshes.find(key);
    if (it == meshes.end()) return std::nullopt;
    const float e = it->second;
    // Half the diagonal of a cube with edge e: an extent of 2 gives about 1.73. A zero, negative
    // or non-finite extent gives an infinite radius, which passes the sphere test for any finite
    // distance.
    return e > 0.0f && std::isfinite(e) ? e * 0.8660254f : kInf;
  };
  if (const auto* mesh = matter.as<m::Matter::Mesh>()) return from_mesh(mesh->asset_path);
  if (const auto* map = matter.as<m::Matter::MapMesh>()) return from_mesh("@map/" + std::to_string(map->id));
  if (const auto* water = matter.as<m::Matter::WaterVolume>())
    return water->pool ? glm::length(water->half_extents) : water->radius;
  if (const auto* tiles = matter.as<m::Matter::Tilemap>()) {
    const float w = static_cast<float>(tiles->cols) * tiles->tile;
    const float h = static_cast<float>(tiles->rows) * tiles->tile;
    if (!std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    // The whole diagonal, not half of it, so the sphere covers the map whether the node sits at
    // its corner or its middle: 4 by 3 tiles of size 1 give 5.
    return std::sqrt(w * w + h * h);
  }
  if (const auto* batch = matter.as<m::Matter::SpriteBatch>()) {
    const auto it = sprites.find(entity.to_bits());
    if (it == sprites.end() || it->second.empty()) return std::nullopt;
    float r = 0.0f;
    for (const BatchSprite& s : it->second) {
      // The sprite's half diagonal plus its distance from the batch origin. Rotation does not
      // matter to it: size 2 at scale 1, placed 3 away, gives about 4.41.
      const float v = nan_max(std::abs(s.scale.x), std::abs(s.scale.y)) * (batch->size * 0.5f) * 1.4142135f +
                      glm::length(s.position);
      r = nan_max(r, v);
    }
    return r;
  }
  if (const auto* sprite = matter.as<m::Matter::Sprite>()) {
    float c = 1.0f, k = 1.0f;
    if (const auto* material = world.get<mat::Material>(entity.index)) {
      c = static_cast<float>(std::max<std::uint32_t>(material->sheet_cols, 1));
      k = static_cast<float>(std::max<std::uint32_t>(material->sheet_rows, 1));
    }
    Vec2 size(sprite->size);
    if (sprite->ppu > 0.0f && texture_size)
      size = Vec2(texture_size->x / c / sprite->ppu, texture_size->y / k / sprite->ppu);
    // The share of the size lying on the longer side of the pivot: 0.5 for a centred pivot, 1 for
    // a pivot at 0 and 1.5 for one at 1.5, outside the quad. This keeps an off-centre sprite
    // inside its sphere.
    const Vec2 factor(nan_max(nan_max(sprite->pivot.x, 1.0f - sprite->pivot.x), 0.5f),
                      nan_max(nan_max(sprite->pivot.y, 1.0f - sprite->pivot.y), 0.5f));
    return glm::length(factor * size);
  }
  // Kinds without a radius here, blobs among them, are never culled.
  return std::nullopt;
}

}  // namespace

InstanceParams material_surface(const mat::Material& material) { return surface(material, Vec2(0.0f)); }

InstanceParams material_surface_inset(const mat::Material& material, Vec2 inset) {
  return surface(material, inset);
}

// glm stores columns first, so vp[c][r] with a fixed r collects a row. Each plane is one clip
// inequality, positive inside: row3 + row0 stands for x >= -w. The near plane is row2 alone
// because depth is taken to run from 0 to w, not from -w. The normals are not of unit length.
Frustum frustum_from_view_proj(const Mat4& vp) {
  const Vec4 row0(vp[0][0], vp[1][0], vp[2][0], vp[3][0]);
  const Vec4 row1(vp[0][1], vp[1][1], vp[2][1], vp[3][1]);
  const Vec4 row2(vp[0][2], vp[1][2], vp[2][2], vp[3][2]);
  const Vec4 row3(vp[0][3], vp[1][3], vp[2][3], vp[3][3]);
  return Frustum{{row3 + row0, row3 - row0, row3 + row1, row3 - row1, row2, row3 - row2}};
}

// Measures the normals once per view instead of once per node. The floor avoids dividing by zero
// for a plane without a normal, as an infinite far distance can produce.
CullFrustum cull_frustum(const Frustum& frustum) {
  CullFrustum out{frustum, {}};
  for (std::size_t i = 0; i < out.normal_lengths.size(); ++i)
    out.normal_lengths[i] = std::max(glm::length(Vec3(frustum.planes[i])), 0.000001f);
  return out;
}

bool sphere_in_frustum(const CullFrustum& cull, Vec3 center, float radius) {
  for (std::size_t i = 0; i < cull.frustum.planes.size(); ++i) {
    const Vec4& plane = cull.frustum.planes[i];
    const Vec3 n(plane);
    const float distance = (glm::dot(n, center) + plane.w) / cull.normal_lengths[i];
    // Written as a negated comparison so that a NaN distance counts as outside. A sphere that just
    // touches a plane from outside is rejected as well.
    if (!(distance > -radius)) return false;
  }
  return true;
}

bool node_culled_by_frustum(const World& world, const SpriteTable& sprites, const MeshExtents& meshes,
                            const JointTable& joints, Entity entity, const m::Matter& matter,
                            const vexmora_core::ecs::Transform& transform, const DVec3& origin,
                            const CullFrustum& frustum, std::optional<Vec2> texture_size) {
  const std::optional<float> base = base_radius(world, sprites, meshes, entity, matter, texture_size);
  if (!base) return false;
  float r = *base;
  // The largest axis scale bounds the node in any direction; absolute values let mirrored nodes
  // through with their true size.
  const float s = nan_max(nan_max(std::abs(transform.scale.x), std::abs(transform.scale.y)),
                          std::abs(transform.scale.z));
  if (std::isinf(s) || std::isnan(s)) {
    r = kInf;
  } else {
    r *= s;
    // Also catches infinity times a zero scale, which is NaN; such a node is kept and not culled.
    if (!std::isfinite(r)) r = kInf;
  }
  if (std::isfinite(r) && !joints.empty()) {
    const auto it = joints.find(entity.to_bits());
    if (it != joints.end() && !it->second.empty()) {
      float a = 0.0f;
      // A pose can carry vertices past the rest radius, so each joint's stretch and shift is
      // bounded and the largest taken. A joint without stretch, shifted by 2, turns a radius of 1
      // into about 3.73. The final maximum keeps the result from falling below the rest radius.
      for (const Mat4& j : it->second) {
        const float g = nan_max(nan_max(glm::length(Vec3(j[0])), glm::length(Vec3(j[1]))), glm::length(Vec3(j[2])));
        a = nan_max(a, g * r * 0.8660254f * 2.0f + glm::length(Vec3(j[3])));
      }
      r = nan_max(a, r);
    }
  }
  const Vec3 centre(transform.position - origin);
  return !sphere_in_frustum(frustum, centre, r);
}

}  // namespace vexmora_render
