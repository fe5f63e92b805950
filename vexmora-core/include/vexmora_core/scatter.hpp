#pragma once
// Scatter layers cover a flat rectangle or a planet with many small props
// without storing them: the surface is cut into square chunks and a chunk's
// props are recomputed on demand from the layer's seed and the chunk key.
// Placement is a pure function of the settings, the key and the attempt
// index, so every machine, run and thread regenerates the same props.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vexmora_core/math.hpp"

namespace vexmora_core::scatter {

enum class ScatterKind : std::uint8_t { Flat, Sphere };

struct ScatterLod {
  float range = 0.0f;
};

/// The settings placement reads (named after the `scatter.create` options).
struct ScatterLayer {
  ScatterKind kind = ScatterKind::Flat;
  math::DVec3 center{0.0};
  double half_x = 0.0;  // flat: rectangle half extents
  double half_z = 0.0;
  double radius = 0.0;  // sphere: planet radius
  /// Row-major grid in [0, 1]: `density_rows` rows of `density_rows` columns
  /// (flat) or twice as many (sphere, longitude spans twice latitude).
  std::optional<std::vector<float>> density;
  std::uint32_t density_rows = 0;
  /// Props left out: by id, or by the low 32 bits of the id read as a
  /// signed number and widened back (the form scripts name props by).
  std::unordered_set<std::uint64_t> removed;
  std::vector<ScatterLod> lod;
  std::uint64_t seed = 0;
  double chunk = 1.0;
  float scale_min = 1.0f;
  float scale_max = 1.0f;
  std::uint32_t per_chunk = 0;
};

/// Flat: (column along x, column along z). Sphere: a = row * 8 + face (face in
/// the low three bits, row recovered by an arithmetic shift), b = column.
struct ChunkKey {
  std::int64_t a = 0;
  std::int64_t b = 0;
  bool operator==(const ChunkKey&) const = default;
};

struct ScatterInstance {
  std::uint64_t id = 0;  // stable across runs; the key of `removed`
  math::DVec3 position{0.0};
  math::Vec3 normal{0.0f, 1.0f, 0.0f};
  float yaw = 0.0f;      // radians
  float scale = 1.0f;    // in [scale_min, scale_max)
  float variant = 0.0f;  // free for the consumer
  bool operator==(const ScatterInstance&) const = default;
};

/// SplitMix64 output function.
std::uint64_t scatter_mix(std::uint64_t x);
/// Uniform 64-bit float in [0, 1) from `scatter_mix`.
double scatter_rand(std::uint64_t x);

ChunkKey scatter_chunk_key(const ScatterLayer& layer, const math::DVec3& point);
math::DVec3 scatter_chunk_center(const ScatterLayer& layer, ChunkKey key);
/// Keys of the chunks within reach of `point` for a search radius, nearest
/// first. A sphere searches only the cube face the point lies on.
std::vector<ChunkKey> scatter_fill_region(const ScatterLayer& layer, const math::DVec3& point, double radius);
/// Whether the removed set leaves the prop of this id out (by the id or by
/// its script form).
bool scatter_is_removed(const ScatterLayer& layer, std::uint64_t id);
/// The props of one chunk, in attempt order; at most `per_chunk`.
std::vector<ScatterInstance> scatter_place(const ScatterLayer& layer, ChunkKey key);
/// (chunks, props) around the layer's reference point within the last level
/// of detail's range; (0, 0) without levels or with a range not above 0.
std::pair<std::uint64_t, std::uint64_t> scatter_cost(const ScatterLayer& layer);

}  // namespace vexmora_core::scatter
