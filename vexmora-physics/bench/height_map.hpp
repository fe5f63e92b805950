#pragma once
// The benchmark terrain: a rolling height map of about 100,000 triangles, with
// fixed sets of rays and query points, shared by the mesh benchmarks.
#include <cstdint>
#include <vector>

#include "vexmora_core/math.hpp"

namespace physics_bench {

using vexmora_core::math::Vec3;

struct HeightMap {
  std::vector<Vec3> vertices;
  std::vector<std::uint32_t> indices;  // 100,352 triangles
};

struct Ray {
  Vec3 origin;
  Vec3 dir;  // unit
  float length;
};

HeightMap make_height_map();
/// Rays from above the map, slanting down at it.
std::vector<Ray> make_rays(std::size_t count);
/// Points within 1 unit of the surface.
std::vector<Vec3> make_near_points(std::size_t count);

}  // namespace physics_bench
