#pragma once
// The terrain's signed-distance volume: chunks of 32 x 32 x 32 voxels, each
// either one distance for the whole chunk or one distance and colour per
// voxel. Distances are negative inside matter and positive in empty space; a
// chunk the field does not hold reads as the band value 4 x voxel size.
//
// The field works in its own local space; owners of a terrain turn world
// points into it and scale distances back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "vexmora_core/math.hpp"
#include "vexmora_field/shared_array.hpp"

namespace vexmora_field {

using vexmora_core::math::Vec3;

struct TerrainVolume;  // volume.hpp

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
inline std::int32_t saturating_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

/// The chunk holding a voxel, and the voxel's index inside it (x fastest).
constexpr ChunkKey chunk_of(Voxel v) { return {v.x >> 5, v.y >> 5, v.z >> 5}; }
constexpr std::size_t voxel_index(Voxel v) {
  return static_cast<std::size_t>((v.x & 31) | (v.y & 31) << 5 | (v.z & 31) << 10);
}

/// Copying a dense chunk shares its voxels; the first write to a shared copy
/// gives it voxels of its own.
struct DenseChunk {
  SharedArray<float> distances;        // kVoxelsPerChunk entries
  SharedArray<std::uint32_t> colours;  // kVoxelsPerChunk entries
};

/// A uniform chunk (one distance for every voxel, the default colour) or a
/// dense one.
using FieldChunk = std::variant<float, DenseChunk>;

/// The chunks a block of voxels overlaps, held by reference: the block reads
/// as the field did when they were taken, whatever is written to it later.
struct SharedBlock {
  Voxel origin{0};
  std::uint64_t n = 0;
  /// First chunk key and chunk count per axis (64-bit: a block near the edge
  /// of the voxel range may reach past the last key).
  std::int64_t lo[3] = {0, 0, 0};
  std::int64_t span[3] = {0, 0, 0};
  /// span[0] x span[1] x span[2] chunks, x fastest; a chunk the field did not
  /// hold is a uniform chunk of the band value.
  std::vector<FieldChunk> chunks;
  std::uint32_t default_colour = kDefaultColour;

  /// Fills both lists as `Field::copy_block` filled them when the block was
  /// taken.
  void copy_to(std::vector<float>& distances, std::vector<std::uint32_t>& colours) const;
};

struct ChunkKeyHash {
  std::uint64_t seed = 0;
  std::size_t operator()(const ChunkKey& k) const noexcept;
};

struct Bounds {
  Vec3 min;
  Vec3 max;
};

/// Weight profile of a brush from its inner core (u = 0) to its rim (u = 1).
enum class Falloff : std::uint8_t { Smoothstep = 0, Linear = 1, Dome = 2, Sharp = 3 };

/// The operation of `Field::sculpt`; values 4 and above change nothing.
enum class SculptKind : std::uint8_t { Raise = 0, Lower = 1, Smooth = 2, Flatten = 3 };

/// What a sculpt wrote and how much matter it moved (field units cubed).
/// removed = untextured + the sum of slot_volumes.
struct SculptResult {
  std::vector<ChunkKey> chunks;  // sorted, unique
  double removed = 0.0;
  double added = 0.0;
  std::map<std::uint8_t, double> slot_volumes;  // slots 1 to 254 only
  double untextured = 0.0;
};

class Field {
 public:
  using ChunkMap = std::unordered_map<ChunkKey, FieldChunk, ChunkKeyHash>;

  /// An empty field. The voxel size is kept at 0.001 or more (NaN gives 0.001).
  explicit Field(float voxel_size);
  /// The same with a chosen hash key for the chunk table, so tests can show
  /// that no result depends on the table's iteration order.
  Field(float voxel_size, std::uint64_t hash_key);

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
  /// Fills both lists with the n x n x n voxels from `origin` (x fastest,
  /// then y, then z): what `voxel_distance` and `color_at` read there.
  void copy_block(Voxel origin, std::uint64_t n, std::vector<float>& distances,
                  std::vector<std::uint32_t>& colours) const;
  /// The chunks the same block overlaps, shared rather than copied; its
  /// `copy_to` gives what `copy_block` gives now, even after later writes.
  SharedBlock share_block(Voxel origin, std::uint64_t n) const;
  /// Keys of the dense chunks, in the table's (unspecified) order.
  std::vector<ChunkKey> dense_chunk_keys() const;

  /// The dense chunk at the key, made dense first when absent or uniform.
  DenseChunk& chunk_for_write(ChunkKey key);
  /// Stores the chunk at the key; returns the one that was there.
  std::optional<FieldChunk> insert_chunk(ChunkKey key, FieldChunk chunk);
  /// Turns dense chunks whose voxels all hold one value outside the band's
  /// inside (|d| >= band - 0.000001) back into uniform chunks.
  void compact_chunks(std::span<const ChunkKey> keys);
  /// Drops the chunk at the key; the voxels read as absent again.
  void remove_chunk(ChunkKey key) { chunks_.erase(key); }
  void set_default_colour(std::uint32_t colour) { default_colour_ = colour; }

  // Dense volumes (volume.cpp).

  /// A field from a volume's samples, which lie on a lattice spanning the
  /// volume's box face to face. Absent when the volume cannot be sampled: an
  /// axis without cells, or a box that is not finite or would reach beyond
  /// 4096 voxels on an axis at this voxel size (a hostile file must not
  /// cost unbounded time and memory).
  static std::optional<Field> from_volume(const TerrainVolume& volume, float voxel_size);
  /// The field baked into a grid of at most max(budget, 2) cells along its
  /// longest side, with chamfer distances far from the surface; absent
  /// when the field holds no matter.
  std::optional<TerrainVolume> bake_volume(std::uint32_t budget) const;
  /// The box and cell counts `bake_volume` would bake, with no cells yet.
  std::optional<TerrainVolume> volume_box(std::uint32_t budget) const;
  /// Resamples the cells from `lo` to `hi` (inclusive) of the volume.
  void bake_cells(TerrainVolume& volume, glm::uvec3 lo, glm::uvec3 hi) const;
  /// Resamples the cells a field-space box covers plus one cell of margin,
  /// clamped to the grid; returns the first cell and one past the last cell
  /// per axis (empty when the volume has an axis without cells).
  std::pair<glm::uvec3, glm::uvec3> rebake_box(TerrainVolume& volume, Vec3 min, Vec3 max) const;

  /// The whole field as chunk-file bytes (see FieldWriter).
  std::vector<std::uint8_t> snapshot() const;

  // Brushes. They work in field space, clamp every distance they write to
  // the band, never store NaN (a voxel whose new value is NaN keeps its old
  // one) and return the keys of the chunks they wrote, sorted and unique.

  /// Raise or lower with a sphere of radius clamp(strength, 0.02, 1) x radius,
  /// smooth the surface, or flatten it toward the horizontal plane through
  /// the centre. Raise, lower, smooth and flatten compact what they wrote.
  SculptResult sculpt(SculptKind kind, Vec3 centre, float radius, float strength, float hardness, Falloff falloff);
  /// Pulls the distances inside the cylinder of the given radius around the
  /// axis through the centre along `normal` toward the plane through the
  /// centre ((0, 1, 0) when the normal has no usable length).
  std::vector<ChunkKey> flatten(Vec3 centre, float radius, float strength, float hardness, Falloff falloff,
                                Vec3 normal);
  /// Blends the colour channels of near-surface voxels toward the colour
  /// (red, green, blue, nominally 0 to 1); the slot byte is kept.
  std::vector<ChunkKey> paint_color(Vec3 centre, float radius, float strength, Vec3 colour, float hardness,
                                    Falloff falloff);
  /// Gives every near-surface voxel of the ball the slot (top colour byte).
  std::vector<ChunkKey> paint_slot(Vec3 centre, float radius, std::uint8_t slot);
  /// Keeps neighbouring near-surface distances within one voxel size of each
  /// other around the listed voxels (at most 6 passes); does not compact.
  std::vector<ChunkKey> repair_voxels(std::vector<Voxel> voxels);
  /// Makes the listed chunks equal to the source's (absent where it has none).
  void copy_chunks_from(const Field& source, std::span<const ChunkKey> keys);

  // Generator helpers (terrain.cpp).

  /// Relaxes near-surface distances of the dense chunks in the 3 x 3 x 3
  /// blocks around the keys so neighbours differ by at most one voxel size.
  void repair_distances(std::span<const ChunkKey> keys);
  /// Writes the solid box with the colour (0 to 1 per channel), which also
  /// becomes the default colour.
  void fill_box(Vec3 min, Vec3 max, Vec3 colour);

 private:
  ChunkMap chunks_;
  float voxel_size_;
  std::uint32_t default_colour_ = kDefaultColour;
};

/// The record count a chunk file's header gives, the most chunks reading it
/// can make; absent when the header is not a chunk file's or the count is
/// past what `read_field_chunk_file` accepts.
std::optional<std::uint32_t> chunk_file_records(std::span<const std::uint8_t> bytes);

/// Reads a chunk file; absent when the bytes are not a valid one (the caller
/// falls back to another terrain source).
std::optional<Field> read_field_chunk_file(std::span<const std::uint8_t> bytes);

/// Writes a field as a chunk file a budget of chunks at a time, so a large
/// save spreads over frames. The keys are fixed at `begin`; each chunk is
/// read when its turn comes, so the field may change between steps.
class FieldWriter {
 public:
  static FieldWriter begin(const Field& field);
  /// Handles up to `budget` more keys (written or skipped); true when every
  /// key has been handled.
  bool write_chunks(const Field& field, std::uint64_t budget);
  /// The bytes with the record count filled in.
  std::vector<std::uint8_t> finish() &&;

 private:
  std::vector<ChunkKey> keys_;
  std::vector<std::uint8_t> bytes_;
  std::size_t cursor_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace vexmora_field
