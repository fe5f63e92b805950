#pragma once
// Map solids: boxes, planes, ramps, cylinders, spheres, stairs and arches
// built as polygon meshes from their parameters. Every build starts from the
// empty mesh with the one material slot "Default", welds corners by exact
// bit pattern, and winds each face counter-clockwise seen from outside.
#include <cstdint>
#include <span>
#include <unordered_map>

#include "vexmora_core/math.hpp"
#include "vexmora_scene/matter_doc.hpp"

namespace vexmora_map {

using vexmora_core::math::Vec3;
using vexmora_scene::MapFace;
using vexmora_scene::MapMesh;
using vexmora_scene::MapShapeSpec;
using vexmora_scene::ShapeKind;

/// No vertices, no faces, the one slot "Default", no shape description.
MapMesh empty_map_mesh();

/// A mesh under construction and the weld table of this build.
class MapMeshBuilder {
 public:
  MapMeshBuilder() : mesh_(empty_map_mesh()) {}
  /// Appends one face of slot 0; each corner (with -0 made +0) reuses the
  /// vertex of the same bits or becomes a new vertex.
  void add_face(std::span<const Vec3> corners);
  void add_face(std::initializer_list<Vec3> corners) { add_face(std::span<const Vec3>(corners.begin(), corners.size())); }
  MapMesh& mesh() { return mesh_; }
  MapMesh take() { return std::move(mesh_); }

 private:
  struct Key {
    std::uint32_t x, y, z;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  MapMesh mesh_;
  std::unordered_map<Key, std::uint32_t, KeyHash> weld_;
};

MapMesh build_box_mesh(Vec3 half);
/// One quad in y = 0 facing +Y.
MapMesh build_plane_mesh(float hx, float hz);
/// Full height at -Z, falling to the floor at +Z.
MapMesh build_wedge_mesh(Vec3 half);
/// Axis along y; `sides` is limited to [3, 128].
MapMesh build_cylinder_mesh(float radius, float half_height, std::uint32_t sides);
/// `sides` limited to [3, 128], `rings` to [2, 128].
MapMesh build_sphere_mesh(float radius, std::uint32_t sides, std::uint32_t rings);
/// `size` is the full size; `steps` 0 acts as 1, at most 256. Climbs from +Z to -Z.
MapMesh build_stairs_mesh(Vec3 size, std::uint32_t steps);
/// `opening_half_width` and `opening_height` before the arch's own limits;
/// `segments` limited to [2, 64].
MapMesh build_arch_mesh(Vec3 half, float opening_half_width, float opening_height, std::uint32_t segments);

/// The solid a shape description gives, with the shape's limits applied to
/// working copies; the mesh keeps the description exactly as given.
MapMesh build_primitive_mesh(const MapShapeSpec& spec);

}  // namespace vexmora_map
