#pragma once
// Static triangle meshes: the kept triangles with their planes, a
// uniform grid of 2-unit cells listing the triangles touching each cell, and
// the nearest-point query the mesh's shape operations are built on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "vexmora_physics/shapes.hpp"

namespace vexmora_physics {

using CellKey = glm::ivec3;

struct CellKeyHash {
  std::size_t operator()(const CellKey& k) const noexcept;
};

/// Which triangle ids touch a cell, ids ascending. Dense over the box of
/// occupied cells when that box is small enough for the number of occupied
/// cells, otherwise a map of the occupied cells. Both forms keep the ids of
/// all cells in `cell_entries`.
struct MeshGrid {
  bool dense = false;
  std::vector<std::uint32_t> cell_entries;
  // Dense form: ids of cell i are cell_entries[cell_start[i] .. cell_start[i + 1]).
  std::vector<std::uint32_t> cell_start;
  std::array<std::uint64_t, 3> cell_counts{};
  CellKey base_cell{0};
  // Sparse form: a cell's (start, count) in cell_entries.
  std::unordered_map<CellKey, std::array<std::uint32_t, 2>, CellKeyHash> sparse;
};

/// One kept triangle with everything a query reads of it, in one cache line
/// (a query takes one miss per triangle, not one per list): the corners, the
/// unit normal and plane offset (n . p = d on the plane) and the determinant
/// at or below which a ray counts as parallel. Its box is taken from the
/// corners where needed.
struct alignas(64) MeshTriangle {
  Vec3 a, b, c;
  Vec3 normal;
  float d = 0.0f;
  float flat = 0.0f;
};

/// The answer of `closest_point_on_mesh`; the other fields are meaningful
/// only when `found`.
struct MeshNearest {
  bool found = false;
  Vec3 point;
  float distance_squared = 0.0f;
  std::uint32_t triangle = 0;
};

inline constexpr std::uint16_t kNoSurface = 0xFFFF;
/// The most (cell, triangle) entries a mesh may file: beyond it the mesh is
/// refused rather than exhausting memory.
inline constexpr std::uint64_t kMaxGridEntries = 4194304;

/// A static triangle mesh collider. Built once by `build_mesh_shape` and only
/// read afterwards. Meshes are surfaces, not solids: distances are unsigned.
class MeshShape final : public Shape {
 public:
  float distance(Vec3 p) const override;
  Vec3 normal(Vec3 p) const override;
  std::optional<Vec3> try_normal(Vec3 p) const override;
  Vec3 normal_facing(Vec3 p, Vec3 dir) const override;
  std::optional<SphereBound> bounding_sphere() const override {
    return SphereBound{bounding_centre, bounding_radius};
  }
  std::optional<BoxBound> bounding_box() const override { return BoxBound{bounds_min, bounds_max}; }
  std::optional<std::string_view> surface_at(Vec3 p) const override;
  RayAnswer ray_cast(Vec3 origin, Vec3 dir, float max_dist) const override;
  bool collect_triangles(Vec3 min, Vec3 max, std::vector<SurfaceTriangle>& out) const override;

  std::vector<MeshTriangle> triangles;
  std::vector<std::uint16_t> triangle_surfaces;  // empty when surface_names is
  std::vector<std::string> surface_names;
  MeshGrid grid;
  Vec3 bounding_centre{0.0f};
  float bounding_radius = 0.0f;
  CellKey cell_min{0};
  CellKey cell_max{0};
  Vec3 bounds_min;
  Vec3 bounds_max;
  float cell_size = 2.0f;
  /// Distinct for every mesh `build_mesh_shape` makes, so that a list kept
  /// from an earlier step can tell its mesh from a later one at the same
  /// address.
  std::uint64_t serial = 0;

 Vec3 face_normal(std::uint32_t id) const;

 private:
  // Nearest hit of the line origin + t dir among triangles `ids`, t >= t_min
  // and t <= t_max; keeps the smaller index on equal t.
  void intersect_ids(std::span<const std::uint32_t> ids, Vec3 origin, Vec3 dir, float t_min, float t_max,
                     float& best_t, std::int64_t& best_id) const;
};

/// Builds a mesh from vertices and index triples (a remainder of one or two
/// indices is ignored). Degenerate triangles, triangles with an index at or
/// past the vertex count and triangles with a non-finite corner are dropped;
/// each still owns its entry of `surfaces`. Answers null when the triangles
/// would file more than kMaxGridEntries grid entries.
std::unique_ptr<MeshShape> build_mesh_shape(std::span<const Vec3> vertices, std::span<const std::uint32_t> indices,
                                            std::span<const std::uint16_t> surfaces,
                                            std::vector<std::string> surface_names);

/// The ids listed for a cell (a view into the grid).
std::span<const std::uint32_t> mesh_cell_triangles(const MeshGrid& grid, CellKey cell);

/// The nearest triangle point within the 5 x 5 x 5 cells around p; of
/// triangles at equal distance, the lowest id.
MeshNearest closest_point_on_mesh(const MeshShape& mesh, Vec3 p);

/// The triangles that can be nearest to any point within `radius` of
/// `centre` (mesh coordinates), gathered once for a run of queries in a small
/// region. `entries` is borrowed from the caller's scratch list.
struct MeshRegion {
  bool usable = false;
  Vec3 centre{0.0f};
  float radius = 0.0f;
  // The largest rounding allowance a distance bound takes in the region.
  float tolerance = 0.0f;
  // Blocks of kRegionBlock triangles, each block seven runs of
  // kRegionBlock words: the ids, then the boxes' lower x, y, z and upper
  // x, y, z as float bits, so that a query tests a block's boxes side by
  // side. The last block is padded with ids past the mesh's triangles.
  std::span<const std::uint32_t> entries;
};
inline constexpr std::size_t kRegionBlock = 8;
inline constexpr std::size_t kRegionBlockWords = 7 * kRegionBlock;

/// Fills `ids` (cleared first) and answers the region. Not usable when the
/// mesh is farther from the centre than the nearest-point search reaches.
/// `at_centre`, when given, is the nearest-point search's answer at the
/// centre, saving the search.
MeshRegion gather_mesh_region(const MeshShape& mesh, Vec3 centre, float radius, std::vector<std::uint32_t>& ids,
                              const MeshNearest* at_centre = nullptr);

/// The same answer as `closest_point_on_mesh`, bit for bit: read from the
/// region's triangles when p lies inside it, by the full search otherwise.
/// `first`, when a triangle id, is measured first (a guess at the answer
/// that only saves time).
MeshNearest closest_point_in_region(const MeshShape& mesh, const MeshRegion& region, Vec3 p,
                                    std::uint32_t first = 0xFFFFFFFFu);

/// True when both ends of the segment from a to b (mesh coordinates) lie
/// inside the region and every triangle of the region is kept farther than
/// `bound` from every point of the segment by a plane between them, with
/// room for rounding: the nearest-point search, asked anywhere on the
/// segment, then answers a distance above `bound`. False says nothing.
bool region_segment_beyond(const MeshShape& mesh, const MeshRegion& region, Vec3 a, Vec3 b, float bound);

/// The distance `MeshShape::distance` gives when `nearest` is the answer of
/// the nearest-point search at its point.
float mesh_distance_of(const MeshNearest& nearest);

/// The normal `MeshShape::normal` gives at p when `nearest` is the answer
/// of the nearest-point search at p.
Vec3 mesh_normal_of(const MeshShape& mesh, const MeshNearest& nearest, Vec3 p);

}  // namespace vexmora_physics
