/*
 * Holds a distance field as a hash table of 32-voxel cubes, each either one uniform distance or a
 * dense array of distances and colours. A single-voxel read finds the chunk and then the voxel in
 * it, and an absent chunk reads as air at the band distance with the default colour. Interpolated
 * samples are built on those reads, and normals and ray hits on the samples. Block copies instead
 * look up each overlapping chunk once, then copy whole runs of voxels from the resulting table.
 * Writing turns a chunk dense, and compaction later folds it back where it holds one
 * far-from-surface value.
 */
#include "vexmora_field/chunks.hpp"
#include "field_math.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace vexmora_field {

namespace {
using detail::lerp;
using detail::unit_or_zero;

// The splitmix64 step. Each operation can be undone, so different inputs always give different
// outputs, while neighbouring inputs land far apart.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Each map gets its own hash key so that nothing can come to rely on the
// iteration order of the chunk table.
std::uint64_t fresh_hash_seed() {
  // The random device is read once per process; after that the counter alone keeps seeds distinct.
  // Relaxed order is enough because only the uniqueness of each count matters.
  static const std::uint64_t base = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<std::uint64_t> counter{0};
  return mix(base ^ mix(counter.fetch_add(1, std::memory_order_relaxed)));
}

}  // namespace

std::size_t ChunkKeyHash::operator()(const ChunkKey& k) const noexcept {
  std::uint64_t h = seed;
  // Mixing after each coordinate makes their order matter, so (1, 0, 0) and (0, 1, 0) are not
  // simply combined into the same value.
  h = mix(h ^ static_cast<std::uint32_t>(k.x));
  h = mix(h ^ static_cast<std::uint32_t>(k.y));
  h = mix(h ^ static_cast<std::uint32_t>(k.z));
  return static_cast<std::size_t>(h);
}

// The test is written so that NaN fails it too and becomes kMinVoxelSize, like any size that is
// too small.
Field::Field(float voxel_size)
    : chunks_(0, ChunkKeyHash{fresh_hash_seed()}),
      voxel_size_(voxel_size >= kMinVoxelSize ? voxel_size : kMinVoxelSize) {}

// Takes the hash key from the caller instead of drawing a fresh one, so the hashing can be
// repeated.
Field::Field(float voxel_size, std::uint64_t hash_key)
    : chunks_(0, ChunkKeyHash{hash_key}),
      voxel_size_(voxel_size >= kMinVoxelSize ? voxel_size : kMinVoxelSize) {}

float Field::voxel_distance(Voxel v) const {
  if (chunks_.empty()) return band();
  auto it = chunks_.find(chunk_of(v));
  if (it == chunks_.end()) return band();
  if (const float* u = std::get_if<float>(&it->second)) return *u;
  return std::get<DenseChunk>(it->second).distances[voxel_index(v)];
}

std::uint32_t Field::color_at(Voxel v) const {
  if (chunks_.empty()) return default_colour_;
  auto it = chunks_.find(chunk_of(v));
  if (it == chunks_.end()) return default_colour_;
  // Only dense chunks carry colours; a uniform one answers with the default.
  if (const DenseChunk* d = std::get_if<DenseChunk>(&it->second)) return d->colours[voxel_index(v)];
  return default_colour_;
}

// Trilinear interpolation with voxel values sitting at whole multiples of the voxel size. At size
// 0.5, x = 1.3 gives fx = 2.6, so voxels 2 and 3 are blended with weight 0.6 on the second.
float Field::sample(Vec3 p) const {
  const float v = voxel_size_;
  const float fx = p.x / v, fy = p.y / v, fz = p.z / v;
  const int ix = saturating_i32(std::floor(fx));
  const int iy = saturating_i32(std::floor(fy));
  const int iz = saturating_i32(std::floor(fz));
  // Corners past the 32-bit limit wrap; worlds never come near them.
  auto at = [&](unsigned dx, unsigned dy, unsigned dz) {
    // The additions are done unsigned because overflow of a signed int is undefined.
    return voxel_distance(Voxel(static_cast<int>(static_cast<unsigned>(ix) + dx),
                                static_cast<int>(static_cast<unsigned>(iy) + dy),
                                static_cast<int>(static_cast<unsigned>(iz) + dz)));
  };
  const float c000 = at(0, 0, 0), c100 = at(1, 0, 0), c010 = at(0, 1, 0), c110 = at(1, 1, 0);
  const float c001 = at(0, 0, 1), c101 = at(1, 0, 1), c011 = at(0, 1, 1), c111 = at(1, 1, 1);
  const float tx = fx - static_cast<float>(ix);
  const float ty = fy - static_cast<float>(iy);
  const float tz = fz - static_cast<float>(iz);
  return lerp(lerp(lerp(c000, c100, tx), lerp(c010, c110, tx), ty),
              lerp(lerp(c001, c101, tx), lerp(c011, c111, tx), ty), tz);
}

// Central differences over one voxel to each side. The division by 2h is left out since only the
// direction is kept; where the opposite samples are equal on every axis, as in open air, the
// result is the zero vector.
Vec3 Field::normal(Vec3 p) const {
  const float h = voxel_size_;
  const float xp = sample(p + Vec3(h, 0, 0)), xm = sample(p - Vec3(h, 0, 0));
  const float yp = sample(p + Vec3(0, h, 0)), ym = sample(p - Vec3(0, h, 0));
  const float zp = sample(p + Vec3(0, 0, h)), zm = sample(p - Vec3(0, 0, h));
  return unit_or_zero(Vec3(xp - xm, yp - ym, zp - zm));
}

// Marches along the ray until a sample is close to or below the surface, then bisects for the
// crossing. There is no hit when the origin is already inside, the direction cannot be normalised,
// or the march passes max_dist or uses up its steps.
std::optional<Vec3> Field::raycast(Vec3 origin, Vec3 dir, float max_dist) const {
  dir = unit_or_zero(dir);
  if (dir.x == 0.0f && dir.y == 0.0f && dir.z == 0.0f) return std::nullopt;
  if (sample(origin) < 0.0f) return std::nullopt;
  const float v = voxel_size_;
  float t = 0.0f;
  float s = 0.0f;
  bool hit = false;
  // Each step is at least a quarter voxel, so the limit still allows about 512 voxels of travel in
  // the slowest case.
  for (int i = 0; i < 2048; ++i) {
    if (t > max_dist) return std::nullopt;
    s = sample(origin + dir * t);
    if (s < 0.05f * v) {
      hit = true;
      break;
    }
    // Going only half the sampled distance leaves room for a field that overstates how far the
    // surface is.
    float step = s * 0.5f;
    // Without a least step the march would crawl near a grazing surface: at v = 1 a sample of 0.3
    // would advance 0.15 and is raised to 0.25.
    if (!(step >= 0.25f * v)) step = 0.25f * v;  // also a NaN sample
    t += step;
  }
  if (!hit) return std::nullopt;
  // Bisects between the stopping point and a point at least one voxel back. The march may stop on
  // a small positive sample; if no midpoint is then negative, inner stays at t and that point is
  // returned.
  float inner = t;
  const float abs_s = std::fabs(s);
  float outer = t - (abs_s > v ? abs_s : v);
  for (int i = 0; i < 24; ++i) {
    const float m = (inner + outer) * 0.5f;
    if (sample(origin + dir * m) < 0.0f) {
      inner = m;
    } else {
      outer = m;
    }
  }
  return origin + dir * inner;
}

// Lists the keys of every chunk the box touches, whether or not the chunk exists, x fastest. The
// shift by 5 divides by 32 rounding down, also below zero: at voxel size 1, x from -0.5 to 32
// covers voxels -1 to 32 and so chunks -1, 0 and 1.
std::vector<ChunkKey> Field::cells_in_box(Vec3 min, Vec3 max) const {
  const float v = voxel_size_;
  const ChunkKey lo{saturating_i32(std::floor(min.x / v)) >> 5, saturating_i32(std::floor(min.y / v)) >> 5,
                    saturating_i32(std::floor(min.z / v)) >> 5};
  const ChunkKey hi{saturating_i32(std::ceil(max.x / v)) >> 5, saturating_i32(std::ceil(max.y / v)) >> 5,
                    saturating_i32(std::ceil(max.z / v)) >> 5};
  std::vector<ChunkKey> keys;
  if (hi.z < lo.z || hi.x < lo.x || hi.y < lo.y) return keys;
  // Chunk coordinates stay within +-2^26, so the count fits in 64 bits.
  keys.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(hi.x - lo.x + 1) * (hi.y - lo.y + 1) *
                                        (hi.z - lo.z + 1)));
  for (std::int32_t z = lo.z; z <= hi.z; ++z)
    for (std::int32_t y = lo.y; y <= hi.y; ++y)
      for (std::int32_t x = lo.x; x <= hi.x; ++x) keys.push_back({x, y, z});
  return keys;
}

// Bounds whole chunks, not the surface itself. A uniform chunk counts only if it is negative,
// while a dense one counts whatever it holds.
std::optional<Bounds> Field::chunk_bounds() const {
  bool any = false;
  ChunkKey lo{}, hi{};
  for (const auto& [key, chunk] : chunks_) {
    const float* u = std::get_if<float>(&chunk);
    if (u && !(*u < 0.0f)) continue;
    if (!any) {
      lo = hi = key;
      any = true;
      continue;
    }
    lo = {std::min(lo.x, key.x), std::min(lo.y, key.y), std::min(lo.z, key.z)};
    hi = {std::max(hi.x, key.x), std::max(hi.y, key.y), std::max(hi.z, key.z)};
  }
  if (!any) return std::nullopt;
  const float c = 32.0f * voxel_size_;
  // The far corner is the start of the next chunk, hence the + 1. With 0.5 voxels a chunk is 16
  // wide, so key 2 spans 32 to 48.
  return Bounds{Vec3(static_cast<float>(lo.x) * c, static_cast<float>(lo.y) * c, static_cast<float>(lo.z) * c),
                Vec3(static_cast<float>(static_cast<std::int64_t>(hi.x) + 1) * c,
                     static_cast<float>(static_cast<std::int64_t>(hi.y) + 1) * c,
                     static_cast<float>(static_cast<std::int64_t>(hi.z) + 1) * c)};
}

namespace {

// The chunk keys a block of n voxels from `origin` overlaps: first key and
// count per axis, in 64 bits so a block near the edge of the 32-bit voxel
// range simply finds no chunks there.
void block_span(Voxel origin, std::uint64_t n, std::int64_t (&lo)[3], std::int64_t (&span)[3]) {
  // n must be at least 1, which both callers see to. Origin -1 with n = 34 covers voxels -1 to 32,
  // giving lo = -1 and span = 3.
  const std::int64_t o[3] = {origin.x, origin.y, origin.z};
  const std::int64_t len = static_cast<std::int64_t>(n);
  for (int a = 0; a < 3; ++a) {
    lo[a] = o[a] >> 5;
    span[a] = ((o[a] + len - 1) >> 5) - lo[a] + 1;
  }
}

// Calls visit(slot, chunk or null) for each chunk of the span, x fastest:
// one table lookup per overlapping chunk, none per row.
template <class Visit>
void visit_span(const Field::ChunkMap& chunks, const std::int64_t (&lo)[3], const std::int64_t (&span)[3],
                Visit&& visit) {
  // The keys that 32-bit voxels can reach. Past them the cast to 32 bits below could wrap and find
  // an unrelated chunk, so those slots are answered with null.
  constexpr std::int64_t kKeyMin = std::numeric_limits<std::int32_t>::min() >> 5;
  constexpr std::int64_t kKeyMax = std::numeric_limits<std::int32_t>::max() >> 5;
  for (std::int64_t z = 0; z < span[2]; ++z)
    for (std::int64_t y = 0; y < span[1]; ++y)
      for (std::int64_t x = 0; x < span[0]; ++x) {
        // fill_block computes the same index from the same lo and span, so the two must change
        // together.
        const std::size_t slot = static_cast<std::size_t>((z * span[1] + y) * span[0] + x);
        const std::int64_t k[3] = {lo[0] + x, lo[1] + y, lo[2] + z};
        if (chunks.empty() || k[0] < kKeyMin || k[0] > kKeyMax || k[1] < kKeyMin || k[1] > kKeyMax ||
            k[2] < kKeyMin || k[2] > kKeyMax) {
          visit(slot, nullptr);
          continue;
        }
        auto it = chunks.find(ChunkKey{static_cast<std::int32_t>(k[0]), static_cast<std::int32_t>(k[1]),
                                       static_cast<std::int32_t>(k[2])});
        visit(slot, it == chunks.end() ? nullptr : &it->second);
      }
}

// Writes the block's voxels from its chunk table (null: absent, read as air).
void fill_block(Voxel origin, std::uint64_t n, const std::int64_t (&lo)[3], const std::int64_t (&span)[3],
                std::span<const FieldChunk* const> table, float air, std::uint32_t default_colour,
                std::vector<float>& distances, std::vector<std::uint32_t>& colours) {
  const std::size_t count = static_cast<std::size_t>(n * n * n);
  distances.resize(count);
  colours.resize(count);
  const std::int64_t o[3] = {origin.x, origin.y, origin.z};
  const std::int64_t len = static_cast<std::int64_t>(n);
  float* to_d = distances.data();
  std::uint32_t* to_c = colours.data();
  for (std::int64_t z = o[2]; z < o[2] + len; ++z)
    for (std::int64_t y = o[1]; y < o[1] + len; ++y) {
      // The slot of the first chunk this row crosses; the chunks after it along x follow directly
      // in the table.
      const std::size_t row = static_cast<std::size_t>((((z >> 5) - lo[2]) * span[1] + ((y >> 5) - lo[1])) * span[0]);
      for (std::int64_t cx = 0; cx < span[0]; ++cx) {
        // Clips the chunk's 32 voxels to the block. For origin -1 and n = 34 the three runs are 1,
        // 32 and 1 voxels long, which together fill the row exactly.
        const std::int64_t x0 = std::max(o[0], (lo[0] + cx) * 32);
        const std::int64_t x1 = std::min(o[0] + len - 1, (lo[0] + cx) * 32 + 31);
        const std::size_t run = static_cast<std::size_t>(x1 - x0 + 1);
        const FieldChunk* chunk = table[row + static_cast<std::size_t>(cx)];
        const DenseChunk* dense = chunk ? std::get_if<DenseChunk>(chunk) : nullptr;
        if (dense) {
          // Masking gives the place within the chunk for negative coordinates too: -1 & 31 is 31.
          // x takes the lowest bits, so a run along x is contiguous in the arrays and can be
          // copied in one go.
          const std::size_t from = static_cast<std::size_t>((x0 & 31) | (y & 31) << 5 | (z & 31) << 10);
          std::copy_n(dense->distances.data() + from, run, to_d);
          std::copy_n(dense->colours.data() + from, run, to_c);
        } else {
          std::fill_n(to_d, run, chunk ? std::get<float>(*chunk) : air);
          std::fill_n(to_c, run, default_colour);
        }
        to_d += run;
        to_c += run;
      }
    }
}

}  // namespace

// Overwrites both vectors with n * n * n voxels, x fastest and z slowest, whatever they held
// before.
void Field::copy_block(Voxel origin, std::uint64_t n, std::vector<float>& distances,
                       std::vector<std::uint32_t>& colours) const {
  const std::size_t count = static_cast<std::size_t>(n * n * n);
  // An empty block has to stop here, since block_span needs at least one voxel; assigning zero
  // elements just clears the vectors.
  if (chunks_.empty() || n == 0) {
    distances.assign(count, band());
    colours.assign(count, default_colour_);
    return;
  }
  std::int64_t lo[3], span[3];
  block_span(origin, n, lo, span);
  std::vector<const FieldChunk*> table(static_cast<std::size_t>(span[0] * span[1] * span[2]), nullptr);
  visit_span(chunks_, lo, span, [&](std::size_t slot, const FieldChunk* chunk) { table[slot] = chunk; });
  fill_block(origin, n, lo, span, table, band(), default_colour_, distances, colours);
}

// Gathers the overlapping chunks instead of expanding their voxels, leaving that work to copy_to,
// which needs no access to the field.
SharedBlock Field::share_block(Voxel origin, std::uint64_t n) const {
  SharedBlock block;
  block.origin = origin;
  block.n = n;
  block.default_colour = default_colour_;
  // No chunks are held for an empty block, and copy_to then yields two empty vectors.
  if (n == 0) return block;
  block_span(origin, n, block.lo, block.span);
  // Every slot starts as uniform air, so a chunk the field lacks still reads as band() later on,
  // when the field is not at hand to ask.
  block.chunks.resize(static_cast<std::size_t>(block.span[0] * block.span[1] * block.span[2]), FieldChunk(band()));
  visit_span(chunks_, block.lo, block.span, [&](std::size_t slot, const FieldChunk* chunk) {
    if (chunk) block.chunks[slot] = *chunk;  // a dense chunk's voxels are shared, not copied
  });
  return block;
}

void SharedBlock::copy_to(std::vector<float>& distances, std::vector<std::uint32_t>& colours) const {
  std::vector<const FieldChunk*> table(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) table[i] = &chunks[i];
  // Absent chunks were stored as uniform chunks, so the air value is unused.
  fill_block(origin, n, lo, span, table, 0.0f, default_colour, distances, colours);
}

// The keys come in hash order, which differs from one table to the next; a caller that needs a
// fixed order must sort them.
std::vector<ChunkKey> Field::dense_chunk_keys() const {
  std::vector<ChunkKey> keys;
  for (const auto& [key, chunk] : chunks_)
    if (std::holds_alternative<DenseChunk>(chunk)) keys.push_back(key);
  return keys;
}

// Creates an absent chunk as air and expands a uniform one, so the caller always gets full arrays
// to edit. The reference must not be used after insert_chunk or compact_chunks has replaced that
// chunk.
DenseChunk& Field::chunk_for_write(ChunkKey key) {
  auto [it, inserted] = chunks_.try_emplace(key, FieldChunk(band()));
  if (const float* u = std::get_if<float>(&it->second)) {
    // Built to one side because u points into the variant that the assignment replaces; its value
    // has to be read first.
    DenseChunk dense;
    dense.distances.assign(kVoxelsPerChunk, *u);
    dense.colours.assign(kVoxelsPerChunk, default_colour_);
    it->second = std::move(dense);
  }
  return std::get<DenseChunk>(it->second);
}

// Puts the chunk in place and hands back the one it displaced, or nothing if the key was new.
std::optional<FieldChunk> Field::insert_chunk(ChunkKey key, FieldChunk chunk) {
  // try_emplace leaves `chunk` untouched when the key is already present.
  auto [it, inserted] = chunks_.try_emplace(key, std::move(chunk));
  if (inserted) return std::nullopt;
  // After the swap the parameter holds the old chunk, ready to be moved out to the caller.
  std::swap(it->second, chunk);
  return std::make_optional(std::move(chunk));
}

// Folds the listed dense chunks back to a single value where all voxels agree and lie at the band,
// inside or outside. Missing and already uniform chunks are passed over. The chunk's colours go
// with its arrays, so color_at then answers the default colour there.
void Field::compact_chunks(std::span<const ChunkKey> keys) {
  const float air = band() - 0.000001f;
  for (const ChunkKey& key : keys) {
    if (chunks_.empty()) return;
    auto it = chunks_.find(key);
    if (it == chunks_.end()) continue;
    const DenseChunk* dense = std::get_if<DenseChunk>(&it->second);
    if (!dense) continue;
    const float d0 = dense->distances[0];
    // Checking the first voxel rejects most chunks near a surface without scanning them, and NaN
    // fails the test as well. Taking the magnitude lets solid chunks at -band through along with
    // air.
    if (!(std::fabs(d0) >= air)) continue;
    bool same = true;
    for (float d : dense->distances) {
      if (!(d == d0)) {
        same = false;
        break;
      }
    }
    // d0 is a copy, so it outlives the arrays this call replaces. The key stays in the table even
    // for air, which FieldWriter leaves out when saving.
    if (same) insert_chunk(key, FieldChunk(d0));
  }
}

}  // namespace vexmora_field
