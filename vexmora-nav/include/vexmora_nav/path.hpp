#pragma once
// Path search over the mesh: A* across polygons through portals and off-mesh
// links, then the corridor pulled straight into corners.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav {

struct LinkCrossing {
  std::uint64_t corner = 0;  ///< index of the link's entry point in `corners`
  std::uint32_t link = 0;    ///< the link's `id`
  std::uint8_t forward = 0;  ///< 1 when entered at `from`
  bool operator==(const LinkCrossing&) const = default;
};

struct NavPath {
  std::vector<Vec3> corners;
  std::vector<LinkCrossing> crossings;
  bool complete = false;
};

/// How a corridor polygon was reached: through a portal, or through a link
/// entered at its `from` (1) or `to` (0) end.
inline constexpr std::uint8_t kViaPortal = 2;
inline constexpr std::uint8_t kViaLinkForward = 1;
inline constexpr std::uint8_t kViaLinkBackward = 0;

struct NavVia {
  std::uint32_t link = 0;
  std::uint8_t kind = kViaPortal;
};

struct CorridorStep {
  std::uint64_t poly = 0;
  std::uint32_t link = 0;
  std::uint8_t kind = kViaPortal;
  bool operator==(const CorridorStep&) const = default;
};

inline constexpr std::uint64_t kNoParent = ~std::uint64_t{0};

/// The A* part of a search between two different polygons.
struct NavCorridor {
  std::vector<CorridorStep> steps;
  float cost = 0;  ///< cost of reaching the last polygon's centre
  bool complete = false;
};

/// The base cost of `area` times the filter's multiplier, unclamped.
float nav_area_cost(const NavMesh& mesh, const NavQueryFilter& filter, std::uint32_t area);

NavCorridor search_nav_corridor(const NavMesh& mesh, std::uint64_t start, std::uint64_t goal, Vec3 end_point,
                                const NavQueryFilter& filter);

std::optional<NavPath> find_nav_path(const NavMesh& mesh, Vec3 start, Vec3 end, float search_distance,
                                     const NavQueryFilter& filter);

std::vector<CorridorStep> build_corridor(std::span<const std::uint64_t> parent, std::span<const NavVia> via,
                                         std::uint64_t start, std::uint64_t last);

void string_pull(const NavMesh& mesh, std::span<const std::uint64_t> polys, Vec3 from, Vec3 to,
                 std::vector<Vec3>& corners);

std::vector<Vec3> dedup_corners(std::span<const Vec3> points);

bool nav_reachable(const NavMesh& mesh, Vec3 from, Vec3 to, float search_distance, const NavQueryFilter& filter);

Vec3 clamp_to_poly_box(const NavPoly& poly, Vec3 point);

}  // namespace vexmora_nav
