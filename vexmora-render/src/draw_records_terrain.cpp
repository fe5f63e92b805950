// Streamed terrain bodies (far impostors, core spheres, chunk meshes with
// their fade-in) and decals, drawn as plain raster meshes.
#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/draw_records.hpp"

namespace vexmora_render {

namespace m = vexmora_core::matter;
using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

constexpr float kFadeSeconds = 0.35f;
constexpr double kSphereMeshRadius = 0.85;

// Sets the colour and leaves the other values at their defaults; used for the spheres and as the
// base of decals.
InstanceParams plain_surface(Vec3 color) {
  InstanceParams p;
  p.tint = color;
  return p;
}

// The scale is relative to the sphere mesh, so callers divide the wanted radius by
// kSphereMeshRadius first.
Mat4 sphere_at(const DVec3& relative, double scale) {
  const auto s = static_cast<float>(scale);
  return glm::scale(glm::translate(Mat4(1.0f), Vec3(relative)), Vec3(s));
}

/// A chunk fades in over its first moments after meshing.
float chunk_alpha(const TerrainChunk& chunk, std::optional<float> clock) {
  // Without an appearance time or a clock there is nothing to fade, so the chunk is opaque.
  if (!chunk.appeared || !clock) return 1.0f;
  const float age = *clock - *chunk.appeared;
  // An age of 0.07 gives an alpha of 0.2. A negative age, as after the clock was set back, counts
  // as fully visible and does not hide the chunk.
  return age >= 0.0f && age <= kFadeSeconds ? age / kFadeSeconds : 1.0f;
}

std::uint32_t color_base(const TerrainDrawInputs& in, std::uint32_t mesh) {
  return mesh < in.color_bases.size() ? in.color_bases[mesh] : 0;
}

}  // namespace

// A missing node and a node without a material both give the default surface.
InstanceParams terrain_material(const World& world, std::optional<Entity> node) {
  if (node)
    if (const auto* material = world.get<vexmora_core::material::Material>(node->index))
      return material_surface(*material);
  return InstanceParams{};
}

std::uint64_t append_terrain_records(const World& world, const ViewState& view, const DrawStores& stores,
                                     const TerrainDrawInputs& in, DrawRecords& out) {
  // The total covers all chunks handed in, not those drawn, and is taken before the raster test so
  // that the early return reports it too.
  std::uint64_t chunks = 0;
  for (const TerrainBody& body : in.bodies) chunks += body.chunks.size();
  if (!stores.raster || stores.primitive_meshes.size() < 2) return chunks;
  const std::uint32_t sphere = stores.primitive_meshes[1];
  const DVec3& camera = view.camera_position;

  Frustum frustum = frustum_from_view_proj(view.view_proj);
  // Unit normals make the plane test below a true distance, comparable with the chunk edge.
  for (Vec4& plane : frustum.planes) plane /= std::max(glm::length(Vec3(plane)), 1e-6f);

  for (const TerrainBody& body : in.bodies) {
    const auto* celestial = world.get<m::CelestialBody>(body.entity.index);
    const auto t = vexmora_core::ecs::world_transform(world, body.entity.index);
    const DVec3 centre = t.position - camera;
    if (body.far) {
      if (!celestial) continue;
      // A far body is never drawn smaller than 0.0022 of its distance: at distance 1000000 a
      // radius of 1000 is raised to 2200, which keeps it from shrinking out of sight.
      const double scale = std::max(celestial->body_radius, 0.0022 * glm::length(centre)) / kSphereMeshRadius;
      out.meshes.push_back({std::nullopt, sphere,
                            make_raster_instance(sphere_at(centre, scale),
                                                 plain_surface(body.color.value_or(Vec3(0.75f, 0.75f, 0.78f))))});
      continue;
    }
    // Floored because the local chunk centre is divided by it further down.
    const double sx = std::max<double>(t.scale.x, 1e-6);
    const double occluder = celestial ? celestial->occluder_radius : 0.0;
    if (body.core_spheres != 0 && occluder > 0.0) {
      out.meshes.push_back({std::nullopt, sphere,
                            make_raster_instance(sphere_at(centre, sx * occluder / kSphereMeshRadius),
                                                 plain_surface(body.color.value_or(Vec3(0.55f, 0.55f, 0.58f))))});
    }
    if (body.chunks.empty()) continue;
    // The world length of a chunk's edge: voxel_size 0.5 at scale 2 gives 32.
    const double edge = 32.0 * body.voxel_size * sx;
    const double r = occluder * sx;
    // The occluder is shrunk by more than a chunk's half diagonal, about 0.87 edges, so that
    // testing a chunk's centre alone cannot hide one that still reaches into view.
    const double reduced = r - 1.3 * edge;
    const double centre_distance = glm::length(centre);
    // Off when the camera is inside the occluder or when the shrunken sphere has vanished.
    const bool occlusion = r > 0.0 && reduced > 0.0 && centre_distance > r;
    // Chunk meshes are in body space: one camera-relative matrix serves them all.
    const Mat4 model = vexmora_core::ecs::transform_to_matrix_relative(t, camera);
    for (const TerrainChunk& chunk : body.chunks) {
      const DVec3 local = (DVec3(chunk.coords[0], chunk.coords[1], chunk.coords[2]) + 0.5) * edge / sx;
      // Scale applies once: the local edge is the unscaled one.
      const DVec3 c = vexmora_core::ecs::transform_point_to_world(t, local) - camera;
      // The margin of 1.3 edges also exceeds the half diagonal, so a chunk that touches the
      // frustum is kept.
      bool outside = false;
      for (const Vec4& plane : frustum.planes)
        if (glm::dot(DVec3(Vec3(plane)), c) + plane.w < -1.3 * edge) outside = true;
      if (outside) continue;
      if (occlusion) {
        const double d = glm::length(c);
        if (d > 0.0) {
          const DVec3 u = c / d;
          // Follows the line of sight to the chunk. along is how far it runs to the point nearest
          // the body's centre, miss2 the squared distance it misses the centre by. With the centre
          // 10 ahead and a reduced radius of 3, a direct line leaves the sphere at 13, so a chunk
          // at 14 is skipped and one at 12 is kept.
          const double along = glm::dot(u, centre);
          const double miss2 = centre_distance * centre_distance - along * along;
          if (along > 0.0 && miss2 < reduced * reduced && d > along + std::sqrt(reduced * reduced - miss2)) continue;
        }
      }
      InstanceParams p = in.material;
      p.terrain_splat = 1;
      p.terrain_color_base = color_base(in, chunk.mesh);
      p.vpaint_base = 0;
      p.opacity = chunk_alpha(chunk, in.terrain_clock);
      out.meshes.push_back({std::nullopt, chunk.mesh, make_raster_instance(model, p)});
    }
  }

  // Decals follow all bodies, take no frustum test and are not part of the returned count.
  for (const Decal& decal : in.decals) {
    InstanceParams p = plain_surface(Vec3(1.0f));
    p.opacity = 0.99f;  // decals always take the translucent path
    p.terrain_color_base = color_base(in, decal.mesh);
    out.meshes.push_back({decal.texture, decal.mesh,
                          make_raster_instance(glm::translate(Mat4(1.0f), Vec3(decal.position - camera)), p)});
  }
  return chunks;
}

}  // namespace vexmora_render
