#pragma once
// Where on the mesh a point lies: a uniform bucket grid over the polygons'
// rectangles, and the point queries built on it (nearest polygon, a walk along
// the surface, the region of a point, area-weighted random points).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav {

struct PolyIndex {
  std::vector<std::uint32_t> cell_start;  ///< nx × nz + 1 offsets into poly_ids
  std::vector<std::uint32_t> poly_ids;    ///< per bucket, ascending
  float origin_x = 0, origin_z = 0;
  std::uint64_t nx = 0, nz = 0;
  float bucket_size = 0;

  std::uint64_t bucket_x(float x) const;
  std::uint64_t bucket_z(float z) const;
  std::span<const std::uint32_t> bucket(std::uint64_t i, std::uint64_t j) const;
};

PolyIndex build_poly_index(std::span<const NavPoly> polys, float cell_size);

/// How many bucket entries `build_poly_index` would write (saturating), without building.
std::uint64_t poly_index_entries(std::span<const NavPoly> polys, float cell_size);

struct NearestPoly {
  std::uint64_t poly = 0;
  Vec3 point{};
};

/// The polygon nearest to `point` within `max_dist` (three-dimensional, to the
/// polygon's box) whose area the filter allows; lower ids win ties.
std::optional<NearestPoly> nearest_poly(const NavMesh& mesh, Vec3 point, float max_dist,
                                        const NavQueryFilter& filter);

struct NavRaycastHit {
  bool blocked = false;
  Vec3 point{};  ///< when blocked: the last point reached
};

/// Walks the surface from `from` towards `to` in the x-z plane.
NavRaycastHit nav_raycast(const NavMesh& mesh, Vec3 from, Vec3 to, float max_dist, const NavQueryFilter& filter);

std::optional<std::uint32_t> nav_region_of(const NavMesh& mesh, Vec3 point, float max_dist);

struct SampleRect {
  float min_x = 0, min_z = 0, max_x = 0, max_z = 0;
  float area = 0;
  float cumulative = 0;
  float y = 0;
};

struct NavSampler {
  std::vector<SampleRect> rects;
  float total = 0;
};

/// A square in the x-z plane around `center`.
struct NavSquare {
  Vec3 center{};
  float half_size = 0;
};

void collect_sample_rects(const NavMesh& mesh, NavSampler& sampler, std::optional<NavSquare> square,
                          const NavQueryFilter& filter);
std::optional<Vec3> sample_point(const NavSampler& sampler, float u, float v);
std::optional<Vec3> random_nav_point(const NavMesh& mesh, std::optional<NavSquare> square, float u, float v,
                                     const NavQueryFilter& filter);
NavSampler nav_sampler(const NavMesh& mesh, std::optional<NavSquare> square);

}  // namespace vexmora_nav
