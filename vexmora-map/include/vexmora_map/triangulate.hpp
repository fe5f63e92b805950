#pragma once
// Polygon meshes to triangles: faces grouped by material slot, each face
// with its own flat-shaded corners and planar texture coordinates, cut into
// triangles that keep the face's winding.
#include <cstdint>
#include <utility>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_scene/matter_doc.hpp"

namespace vexmora_map {

/// The triangles of one material slot.
struct MapMeshPart {
  std::vector<vexmora_core::math::Vec3> positions;
  std::vector<vexmora_core::math::Vec3> normals;
  std::vector<vexmora_core::math::Vec2> uvs;
  /// Three per triangle, into this part's vertices.
  std::vector<std::uint32_t> indices;
  /// Per triangle: the index of the face it came from.
  std::vector<std::uint32_t> triangle_faces;
  /// Per vertex: (face index, index into the mesh's `verts`).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> vertex_sources;
  std::uint16_t slot = 0;
};

/// Faces of more corners than this are fanned from their first corner
/// without trying ear clipping, whose cost grows with the cube of the count.
inline constexpr std::size_t kMaxEarClipCorners = 1024;

/// One part per slot that has triangles, in ascending slot order. Faces of
/// fewer than three corners or with a corner outside `verts` are left out;
/// a slot beyond the mesh's slots (or any slot when it has none) draws as 0.
std::vector<MapMeshPart> triangulate_polygon(const vexmora_scene::MapMesh& mesh);

/// The local corner triples (0 .. m-1) of one face whose corners are given
/// in order, with its unit normal `n`: m - 2 triangles.
std::vector<std::uint32_t> triangulate_face(const std::vector<vexmora_core::math::Vec3>& corners,
                                            vexmora_core::math::Vec3 n);

/// The Newell normal of a corner cycle, (0, 1, 0) for a degenerate one.
vexmora_core::math::Vec3 face_normal(const std::vector<vexmora_core::math::Vec3>& corners);

}  // namespace vexmora_map
