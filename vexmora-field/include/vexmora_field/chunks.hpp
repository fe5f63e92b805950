#pragma once
// The terrain's signed-distance volume: chunks of 32 x 32 x 32 voxels, each
// either one distance for the whole chunk or one distance and colour per
// voxel. Distances are negative inside matter and positive in empty space; a
// chunk the field does not hold reads as the band value 4 x voxel size.
//
// The field works in its own local space; owners of a terrain turn world
// points into it and scale distances back.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "vexmora_core/math.hpp"

namespace vexmora_field {

using vexmora_core::math::Vec3;

inline constexpr int kChunkEdge = 32;
inline constexpr std::size_t kVoxelsPerChunk = 32768;
inline constexpr float kMinVoxelSize = 0.001f;
/// Mid grey, no palette slot.
inline constexpr std::uint32_t kDefaultColour = 0xff808080u;

/// Voxel coordinates: the lattice point (x, y, z) * voxel size.
using Voxel = glm::ivec3;

/// Chunk coordinates: the chunk holding voxel v has key v >> 5 per axis.
struct ChunkKey {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  auto operator<=>(const ChunkKey&) const = default;
};

/// Float to whole coordinate after a floor or ceil: NaN gives 0, values past
/// the 32-bit range saturate.
std::int32_t saturating_i32(float value);

/// The chunk holding a voxel, and the voxel's index inside it (x fastest).
constexpr ChunkKey chunk_of(Voxel v) { return {v.x >> 5, v.y >> 5, v.z >> 5}; }
constexpr std::size_t voxel_index(Voxel v) {
  return static_cast<std::size_t>((v.x & 31) | (v.y & 31) << 5 | (v.z & 31) << 10);
}

struct DenseChunk {
  std::vector<float> distances;        // kVoxelsPerChunk entries
  std::vector<std::uint32_t> colours;  // kVoxelsPerChunk entries
};

/// A uniform chunk (one distance for every voxel, the default colour) or a
/// dense one.
using FieldChunk = std::variant<float, DenseChunk>;

struct ChunkKeyHash {
  std::uint64_t seed = 0;
  std::size_t operator()(const ChunkKey& k) const noexcept;
};

struct Bounds {
  Vec3 min;
  Vec3 max;
};

class Field {
 public:
  using ChunkMap = std::unordered_map<ChunkKey, FieldChunk, ChunkKeyHash>;

  /// An empty field. The voxel size is kept at 0.001 or more (NaN gives 0.001).
  explicit Field(float voxel_size);

  float voxel_size() const { return voxel_size_; }
  /// The band: distances stay within [-band, band]; absent chunks read +band.
  float band() const { return 4.0f * voxel_size_; }
  std::uint32_t default_colour() const { return default_colour_; }
  const ChunkMap& chunks() const { return chunks_; }

  float voxel_distance(Voxel v) const;
  std::uint32_t color_at(Voxel v) const;
  /// Trilinear distance at a field-space point.
  float sample(Vec3 p) const;
  /// Central-difference gradient direction, or (0, 0, 0) where it vanishes.
  Vec3 normal(Vec3 p) const;
  /// The first surface point along the ray, or none (origin inside matter,
  /// zero direction, nothing within max_dist or 2048 steps).
  std::optional<Vec3> raycast(Vec3 origin, Vec3 dir, float max_dist) const;
  /// Chunk keys of the chunks the box overlaps, z outermost, x innermost.
  std::vector<ChunkKey> cells_in_box(Vec3 min, Vec3 max) const;
  /// Box of the chunks holding matter (dense, or uniform below 0).
  std::optional<Bounds> chunk_bounds() const;

  /// The dense chunk at the key, made dense first when absent or uniform.
  DenseChunk& chunk_for_write(ChunkKey key);
  /// Stores the chunk at the key; returns the one that was there.
  std::optional<FieldChunk> insert_chunk(ChunkKey key, FieldChunk chunk);
  /// Turns dense chunks whose voxels all hold one value outside the band's
  /// inside (|d| >= band - 0.000001) back into uniform chunks.
  void compact_chunks(std::span<const ChunkKey> keys);

 private:
  ChunkMap chunks_;
  float voxel_size_;
  std::uint32_t default_colour_ = kDefaultColour;
};

}  // namespace vexmora_field
