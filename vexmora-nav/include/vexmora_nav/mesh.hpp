#pragma once
// The navigation mesh: axis-aligned walkable rectangles in the x-z plane with
// height ranges, joined by portals (pieces of shared edges) and off-mesh
// links. Positions are 32-bit floats relative to the mesh's 64-bit anchor.
//
// Also here: the walkable-cell field the polygons are built from, the
// rectangle build itself, the bake that drives it and the reader of the .vnav
// cache file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_core/result.hpp"

namespace vexmora_nav {

using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;

/// A link end that lies on no polygon.
inline constexpr std::uint32_t kNoPoly = 0xFFFFFFFFu;

struct NavPoly {
  std::uint64_t x = 0, z = 0;          ///< first cell's column and row
  std::uint64_t width = 1, depth = 1;  ///< size in cells
  std::uint32_t region = 0;
  std::uint8_t area = 0;
  float min_x = 0, min_z = 0, max_x = 0, max_z = 0;
  float min_y = 0, max_y = 0;
  Vec3 center{};
};

struct NavPortal {
  std::uint64_t neighbour = 0;
  Vec3 left{};
  Vec3 right{};
};

struct NavAreaType {
  std::string name;
  float cost = 1.0f;
  bool operator==(const NavAreaType&) const = default;
};

enum class OffMeshLinkKind : std::uint8_t { Placed = 0, Drop = 1, Jump = 2 };

struct OffMeshLink {
  std::uint32_t id = 0;
  std::string name;
  Vec3 from{};
  Vec3 to{};
  bool bidirectional = true;
  float cost = 1.0f;
  std::uint8_t area = 0;
  float duration = 0.0f;
  bool enabled = true;
  std::uint32_t from_poly = kNoPoly;
  std::uint32_t to_poly = kNoPoly;
  OffMeshLinkKind kind = OffMeshLinkKind::Placed;
};

struct NavBakeSettings {
  float agent_radius = 0, agent_height = 0, max_slope = 0, step_height = 0;
  float cell_size = 0, max_drop = 0, max_jump = 0, min_region_area = 0;
};

struct NavObstacle {
  float min_x = 0, min_z = 0, max_x = 0, max_z = 0;
  std::uint32_t id = 0;
  float min_y = 0, max_y = 0;
};

/// Which areas and links a query may use, and per-area cost multipliers.
/// Area indices of 32 and more are always allowed and never multiplied.
struct NavQueryFilter {
  std::array<float, 32> costs = filled_costs();
  std::uint32_t include_mask = 0xFFFFFFFFu;
  std::uint8_t link_kinds = 0xFF;  ///< bit 0 placed, bit 1 drop, bit 2 jump

  /// All costs compare equal to 1.0 (NaN does not), every area and link kind allowed.
  bool is_default() const;

 private:
  static constexpr std::array<float, 32> filled_costs() {
    std::array<float, 32> c{};
    for (auto& v : c) v = 1.0f;
    return c;
  }
};

bool area_allowed(const NavQueryFilter& filter, std::uint8_t area);

/// The one-entry area table of a fresh build: "walkable", cost 1.0.
std::vector<NavAreaType> default_nav_areas();

/// One link end on a polygon, as the path search walks them.
struct NavLinkEnd {
  std::uint32_t link = 0;
  bool starts_here = false;
  bool operator==(const NavLinkEnd&) const = default;
};

struct NavCoverage {
  std::uint64_t component_count = 0;
  float total_area = 0;
  float largest_share = 0;
};

struct PolyIndex;  // index.hpp

/// A portal as the path search steps through it: the neighbour and the two
/// distances centre → portal midpoint → neighbour's centre.
struct NavPortalStep {
  std::uint32_t neighbour = 0;
  float to_mid = 0;
  float from_mid = 0;
};

/// What the search reads of a polygon, packed tight: its centre and area.
struct NavSearchPoly {
  Vec3 center;
  std::uint32_t area = 0;
};

/// Every polygon's portal steps, in portal-list order: polygon p's are
/// steps[start[p] .. start[p + 1]); `polys[p]` is polygon p's centre and area.
struct NavPortalSteps {
  std::vector<std::uint32_t> start;
  std::vector<NavPortalStep> steps;
  std::vector<NavSearchPoly> polys;
};

/// A value derived from a mesh, built by its first user and shared by later
/// ones until discarded. A copied mesh starts without it.
template <class T>
class NavCache {
 public:
  NavCache() = default;
  NavCache(const NavCache&) {}
  NavCache& operator=(const NavCache&) {
    reset();
    return *this;
  }
  template <class Build>
  const T& get(Build&& build) const {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::make_shared<const T>(build());
    return *value_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }
  bool built() const {
    std::lock_guard lock(mutex_);
    return value_ != nullptr;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const T> value_;
};

/// The polygons, portals and links as they were before any obstacle was carved.
struct NavMeshBase {
  std::vector<NavPoly> polys;
  std::vector<std::vector<NavPortal>> portals;
  std::vector<OffMeshLink> links;
};

struct NavMesh {
  // Stored in the cache file, in this order.
  std::vector<NavPoly> polys;
  std::vector<std::vector<NavPortal>> portals;  ///< one list per polygon
  Vec3 origin{};
  float cell_size = 0;
  DVec3 anchor{};
  NavBakeSettings settings;
  std::vector<NavAreaType> areas;
  std::vector<OffMeshLink> links;

  // Run time only.
  std::vector<NavObstacle> obstacles;
  std::uint32_t next_obstacle_id = 0;
  std::uint64_t revision = 0;
  std::optional<NavMeshBase> base;

  /// No polygons, portals, links or obstacles; keeps origin, cell size,
  /// anchor, settings and areas.
  static NavMesh empty_like(const NavMesh& mesh);

  /// Adds a box obstacle (local centre, full extents) and re-carves; answers
  /// its id. Defined with the carving (carve.hpp).
  std::uint32_t add_obstacle(Vec3 center, Vec3 size);
  /// Removes the first obstacle with `id` and re-carves; false when none has it.
  bool remove_obstacle(std::uint32_t id);

  const PolyIndex& poly_index() const;
  /// Per polygon, the link ends that start there (and, for two-way links,
  /// end there), sorted by link index then starts_here. Empty when the mesh
  /// has no resolvable link ends at all.
  const std::vector<std::vector<NavLinkEnd>>& link_adjacency() const;
  /// Per polygon, its connected component through portals and enabled links.
  const std::vector<std::uint32_t>& component_labels() const;
  const NavCoverage& coverage() const;
  /// The portals with their step lengths, for the path search.
  const NavPortalSteps& portal_steps() const;

  void invalidate_link_caches();
  void invalidate_poly_caches();

 private:
  NavCache<PolyIndex> index_cache_;
  NavCache<std::vector<std::vector<NavLinkEnd>>> adjacency_cache_;
  NavCache<std::vector<std::uint32_t>> labels_cache_;
  NavCache<NavCoverage> coverage_cache_;
  NavCache<NavPortalSteps> steps_cache_;
};

Vec3 to_local(const NavMesh& mesh, const DVec3& world);
DVec3 to_world(const NavMesh& mesh, const Vec3& local);

/// A floor cell an agent can stand on.
struct WalkableCell {
  std::uint64_t x = 0;
  std::uint64_t z = 0;
  float height = 0;
  std::uint8_t area = 0;
};

/// Floor cells in column order (by z, then x, then bottom to top), each with
/// its region; `column_start` has width × depth + 1 running offsets.
struct WalkableField {
  std::vector<WalkableCell> cells;
  std::vector<std::uint32_t> region;
  std::vector<std::uint32_t> column_start;
  std::uint64_t width = 0, depth = 0;
  std::uint32_t region_count = 0;
  Vec3 origin{};
  float cell_size = 0;
  float step_height = 0;
};

/// The column offsets of a cell list in column order.
std::vector<std::uint32_t> column_starts(std::span<const WalkableCell> cells, std::uint64_t width,
                                         std::uint64_t depth);

/// Merges the field's cells greedily into rectangles joined by portals.
/// Nothing when the field has no cells.
std::optional<NavMesh> build_nav_polys(const WalkableField& field, const NavBakeSettings& settings);

/// A triangle of level geometry as the bake reads it: vertices A, B, C, y up.
using NavTriangle = std::array<Vec3, 3>;

/// An area volume of the level: the floor inside it gets `area`, or is
/// removed when `blocks` is set. `to_unit_box` maps a point of the bake frame
/// into the volume's frame, where the volume is the box [-1, 1]³.
struct NavAreaVolume {
  vexmora_core::math::Mat4 to_unit_box{1.0f};
  std::uint8_t area = 0;
  bool blocks = false;
};

/// A baked mesh and what the bake generated of its links.
struct NavBakeResult {
  NavMesh mesh;
  std::uint64_t auto_drops = 0;
  std::uint64_t auto_jumps = 0;
  bool auto_capped = false;  ///< the generation stopped at its limit of links
};

/// Bakes level triangles (in the mesh's local frame) into a mesh: heightfield,
/// walkable field, automatic links, rectangles, then the level's own `links`
/// and the automatic ones, with clashing ids and names made unique, attached
/// to their polygons. Nothing when no mesh can be made.
std::optional<NavBakeResult> bake_navmesh(std::span<const NavTriangle> triangles, const NavBakeSettings& settings,
                                          std::span<const NavAreaVolume> volumes, std::vector<OffMeshLink> links);

/// Installs `links` in the mesh, moving each end onto its nearest polygon
/// (within max(agent_height, 0.5)) or leaving it with no polygon.
void attach_nav_links(NavMesh& mesh, std::vector<OffMeshLink> links);

/// The cache file of a scene's Nav Mesh node: the scene path with its
/// extension replaced by "<node id>.vnav".
std::filesystem::path navmesh_cache_path(const std::filesystem::path& scene_path, std::uint32_t node_id);

/// What reading a cache file gave: a mesh, one warning text, or neither (no file).
struct NavCacheRead {
  std::optional<NavMesh> mesh;
  std::optional<std::string> warning;
};

/// Reads the .vnav file of the scene's Nav Mesh node.
NavCacheRead read_navmesh_cache(const std::filesystem::path& scene_path, std::uint32_t node_id);

/// Decodes the bytes of a .vnav file; the error is the whole warning text,
/// naming the file as `file_name`.
vexmora_core::Result<NavMesh> decode_navmesh(std::span<const std::uint8_t> bytes, std::string_view file_name);

/// Why a decoded mesh cannot be used (ids out of range, broken boxes, an index
/// too large for its polygon count), or nothing when it is sound.
std::optional<std::string> navmesh_damage(const NavMesh& mesh);

}  // namespace vexmora_nav
