// Bytes make a few static colliders (triangle meshes of arbitrary corners,
// boxes, spheres) and a decal request (centre, normal, up, size, height,
// depth, angle limit, sheet cell) and run the projection. No crash; no more
// triangles than the cap; every vertex finite, its indices in range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <vexmora_core/panic.hpp>

#include "vexmora_physics/world.hpp"
#include "vexmora_script/decal_api.hpp"

namespace {

// Input bytes are read front to back through one cursor, so the order of the reads is the input
// format: first the colliders, then the decal request. Each run builds its own physics world,
// hands its statics to the projection and panics when the result breaks a rule. Reads past the end
// give 0, so an empty input still runs, as one mesh of a single triangle with all its corners at
// zero.
struct DecalFuzzBytes {
  const uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
  uint8_t byte() { return at < n ? p[at++] : 0; }
  // A float near the decal, now and then an extreme or a NaN.
  float number(float scale) {
    const uint8_t kind = byte();
    if (kind == 255) return std::nanf("");
    if (kind == 254) return 1e30f;
    if (kind == 253) return -1e-30f;
    // Two bytes become a signed 16-bit value, so the result runs from -scale to just under scale:
    // raw 16384 with scale 2 gives 1.0.
    const auto raw = static_cast<int16_t>(byte() | byte() << 8);
    return static_cast<float>(raw) / 32768.0f * scale;
  }
  // Braces run the three reads left to right; as plain call arguments their order would be open,
  // and the same input could give different vectors.
  vexmora_core::math::Vec3 vec(float scale) { return {number(scale), number(scale), number(scale)}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  namespace phys = vexmora_physics;
  using vexmora_core::math::Vec3;
  DecalFuzzBytes in{data, size};
  phys::PhysicsWorld world;
  const int colliders = in.byte() % 4 + 1;
  for (int c = 0; c < colliders; ++c) {
    const uint8_t kind = in.byte() % 3;
    const Vec3 at = in.vec(2.0f);
    if (kind == 0) {
      std::vector<Vec3> vertices;
      std::vector<std::uint32_t> indices;
      const int triangles = in.byte() % 24 + 1;
      for (int t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k) {
          vertices.push_back(in.vec(3.0f));
          // Each corner gets its own vertex, so the indices count 0, 1, 2 and up and stay in range
          // however odd the corners are.
          indices.push_back(static_cast<std::uint32_t>(vertices.size() - 1));
        }
      (void)phys::add_static_mesh(world, vexmora_core::math::DVec3(at), vertices, indices, {}, {}, {1, 0, false});
    } else if (kind == 1) {
      phys::add_static_box(world, vexmora_core::math::DVec3(at), in.vec(2.0f), vexmora_core::math::Quat(1, 0, 0, 0),
                           {2, 0, false});
    } else {
      phys::add_static_sphere(world, vexmora_core::math::DVec3(at), in.number(2.0f), {3, 0, false});
    }
  }
  vexmora_script::DecalParams params;
  params.centre = in.vec(2.0f);
  params.normal = in.vec(1.0f);
  params.up = in.vec(1.0f);
  // The offset keeps a read of 0 positive, at 0.001. NaN stays NaN and ends the run at the check
  // below, while 1e30 is finite and reaches the projection.
  params.size = std::fabs(in.number(4.0f)) + 1e-3f;
  params.height = std::fabs(in.number(4.0f)) + 1e-3f;
  params.depth = std::fabs(in.number(4.0f)) + 1e-3f;
  params.cos_max_angle = std::cos(std::fabs(in.number(3.2f)));
  const float cols = static_cast<float>(in.byte() % 8 + 1);
  // The cell may lie past 1: 2 columns and cell 7 give 3.5 to 4.0.
  params.umin = static_cast<float>(in.byte() % 8) / cols;
  params.umax = params.umin + 1.0f / cols;
  params.layer_mask = in.byte() & 1 ? 0xffffffffu : 1u;
  if (!(std::isfinite(params.size) && std::isfinite(params.height) && std::isfinite(params.depth))) return 0;

  const vexmora_script::DecalProjection out = vexmora_script::project_decal(world.statics, params);
  if (out.indices.size() % 3 != 0 || out.indices.size() / 3 > vexmora_script::kDecalTriangleCap)
    vexmora_core::panic("decal projection: the triangle list is broken or past the cap");
  for (std::uint32_t i : out.indices)
    if (i >= out.vertices.size()) vexmora_core::panic("decal projection: an index past the vertices");
  // Finite inputs give finite vertices.
  const bool finite_in = std::isfinite(params.centre.x + params.centre.y + params.centre.z + params.normal.x +
                                       params.normal.y + params.normal.z + params.up.x + params.up.y + params.up.z);
  // Only the request decides this: a collider with NaN corners does not excuse a vertex that is
  // not finite.
  if (finite_in)
    for (const vexmora_script::DecalVertex& v : out.vertices) {
      const float sum = v.uv[0] + v.uv[1] + v.position[0] + v.position[1] + v.position[2] + v.normal[0] +
                        v.normal[1] + v.normal[2] + v.alpha;
      if (!std::isfinite(sum)) vexmora_core::panic("decal projection: a vertex that is not finite");
    }
  return 0;
}
