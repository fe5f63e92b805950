/*
 * Samples one analytic height function into a triangle grid, and makes rays and points that suit
 * that surface. The map spans 0 to 224 in x and z, and the rays and points draw their positions
 * from the same span. Seeds are fixed, so repeated runs of one build measure the same input.
 */
#include "height_map.hpp"

#include <cmath>
#include <random>

namespace physics_bench {

namespace {

constexpr int kQuads = 224;  // 224 x 224 quads, two triangles each
constexpr float kSpacing = 1.0f;

float height(float x, float z) {
  return 3.0f * std::sin(x * 0.11f) * std::cos(z * 0.07f) + 1.5f * std::sin((x + z) * 0.31f);
}

}  // namespace

HeightMap make_height_map() {
  HeightMap m;
  const int n = kQuads + 1;
  m.vertices.reserve(static_cast<std::size_t>(n) * n);
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      const float fx = static_cast<float>(x) * kSpacing;
      const float fz = static_cast<float>(z) * kSpacing;
      m.vertices.emplace_back(fx, height(fx, fz), fz);
    }
  for (int z = 0; z < kQuads; ++z)
    for (int x = 0; x < kQuads; ++x) {
      // Rows are n = 225 vertices apart, so quad 0 gives the triangles 0, 225, 1 and 1, 225, 226,
      // both facing up.
      const std::uint32_t i = static_cast<std::uint32_t>(z * n + x);
      m.indices.insert(m.indices.end(), {i, i + static_cast<std::uint32_t>(n), i + 1});
      m.indices.insert(m.indices.end(),
                       {i + 1, i + static_cast<std::uint32_t>(n), i + static_cast<std::uint32_t>(n) + 1});
    }
  return m;
}

std::vector<Ray> make_rays(std::size_t count) {
  std::mt19937 rng(47);
  const float size = static_cast<float>(kQuads) * kSpacing;
  std::uniform_real_distribution<float> pos(0.0f, size);
  std::uniform_real_distribution<float> slant(-0.5f, 0.5f);
  std::vector<Ray> rays;
  rays.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Vec3 d(slant(rng), -1.0f, slant(rng));
    d /= std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Heights stay within 4.5 of zero, so an origin at 12 is above the surface. Length 100
    // outlasts the descent, but a ray starting near the edge can slant off the map and miss.
    rays.push_back({Vec3(pos(rng), 12.0f, pos(rng)), d, 100.0f});
  }
  return rays;
}

std::vector<Vec3> make_near_points(std::size_t count) {
  std::mt19937 rng(4747);
  const float size = static_cast<float>(kQuads) * kSpacing;
  std::uniform_real_distribution<float> pos(0.0f, size);
  std::uniform_real_distribution<float> off(-1.0f, 1.0f);
  std::vector<Vec3> points;
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float x = pos(rng), z = pos(rng);
    points.emplace_back(x, height(x, z) + off(rng), z);
  }
  return points;
}

}  // namespace physics_bench
