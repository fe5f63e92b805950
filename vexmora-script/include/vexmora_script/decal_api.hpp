#pragma once
// The `decals` table: pictures laid on the static surfaces of the world.
// `project_decal` stands a box at the mark, clips the static triangles in it
// and folds them flat into the picture's plane, so a mark wraps over edges
// and into corners; the finished meshes go into the host's `DecalStore`.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <vexmora_core/math.hpp>
#include <vexmora_physics/world.hpp>

#include "vexmora_script/decal_store.hpp"

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// Triangles one decal may hold; a projection stops at the polygon that
/// would pass it.
inline constexpr std::size_t kDecalTriangleCap = 4096;
/// The highest budget `decals.setMax` accepts.
inline constexpr std::size_t kMaxDecalBudget = 65536;

/// A decal's frame: `right` and `up` span the picture, `n` is its facing.
struct DecalBasis {
  vexmora_core::math::Vec3 right{1.0f, 0.0f, 0.0f};
  vexmora_core::math::Vec3 up{0.0f, 0.0f, -1.0f};
  vexmora_core::math::Vec3 n{0.0f, 1.0f, 0.0f};
};

/// The frame of a normal (made unit; (0, 1, 0) without length) and an up
/// made perpendicular to it. An up along the normal falls back to (0, 1, 0),
/// or to (0, 0, -1) when the normal is within about 26 degrees of the y axis.
DecalBasis decal_basis(vexmora_core::math::Vec3 normal, vexmora_core::math::Vec3 up);

struct DecalParams {
  /// The picture's sheet cell, in texture coordinates.
  float umin = 0.0f, vmin = 0.0f, umax = 1.0f, vmax = 1.0f;
  /// Origin-relative, the frame the static colliders live in.
  vexmora_core::math::Vec3 centre{0.0f};
  vexmora_core::math::Vec3 normal{0.0f, 1.0f, 0.0f};
  vexmora_core::math::Vec3 up{0.0f, 1.0f, 0.0f};
  float size = 1.0f;
  float height = 1.0f;
  /// Extent along the normal.
  float depth = 0.5f;
  std::uint32_t layer_mask = 0xffffffffu;
  /// Faces whose normal's cosine to `normal` is below this stay bare.
  float cos_max_angle = -0.17364818f;
};

struct DecalProjection {
  /// Positions relative to the centre.
  std::vector<DecalVertex> vertices;
  std::vector<std::uint32_t> indices;
  /// Colliders in the box without faces (spheres, capsules).
  std::size_t faceless = 0;
  /// The triangle cap cut the projection short.
  bool capped = false;
  /// The nodes (entity indices, ascending) whose colliders the mark lies on.
  std::vector<std::uint32_t> on_nodes;
};

DecalProjection project_decal(std::span<const vexmora_physics::StaticCollider> statics, const DecalParams& params);

/// Sets every `decals.*` function and the global `decals`.
void install_decal_table(ScriptHost& host, const InstallOptions& options);

/// Removes every decal that lies on one of `nodes` (entity indices): the
/// nodes went with their layer, and a mark on them would hang in the air.
void drop_node_decals(ScriptHost& host, std::span<const std::uint32_t> nodes);

}  // namespace vexmora_script
