#pragma once
// The decals scripts have placed, shared by the script host and the shell's
// decal manager: each decal's finished triangles (already projected onto the
// surfaces under it) and the textures whose decals changed since the manager
// last looked.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <vexmora_core/math.hpp>

namespace vexmora_script {

/// One vertex of a projected decal, 36 bytes.
struct DecalVertex {
  float uv[2] = {0.0f, 0.0f};
  float position[3] = {0.0f, 0.0f, 0.0f};  ///< relative to the decal's origin
  float normal[3] = {0.0f, 1.0f, 0.0f};
  float alpha = 1.0f;  ///< the edge fade of the projection
};
static_assert(sizeof(DecalVertex) == 36);

struct Decal {
  /// The texture name as `load_texture` takes it.
  std::string texture;
  std::vector<DecalVertex> vertices;
  /// Three per triangle, into this decal's own vertices.
  std::vector<std::uint32_t> indices;
  vexmora_core::math::DVec3 origin{};
  float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  /// The nodes (entity indices, ascending) whose colliders it lies on.
  std::vector<std::uint32_t> on_nodes;
};

/// Decals kept at once unless a script sets another limit.
inline constexpr std::size_t kDefaultMaxDecals = 1024;

struct DecalStore {
  /// Textures whose decals were added, changed or removed since the manager
  /// last took this set.
  std::set<std::string> changed;
  /// By id, ascending.
  std::map<std::uint32_t, Decal> decals;
  /// Keys of the one-time warnings already given for this store.
  std::set<std::string> warned;
  /// Unique to this store: a replaced store is told apart by it.
  std::uint64_t epoch = 0;
  std::size_t max_decals = kDefaultMaxDecals;
  std::uint32_t next_id = 1;
};

/// The next value of the process-wide store counter (1 for the first call).
std::uint64_t next_decal_store_epoch();

/// An empty store with a fresh epoch and the given limit.
DecalStore fresh_decal_store(std::size_t max_decals = kDefaultMaxDecals);

}  // namespace vexmora_script
