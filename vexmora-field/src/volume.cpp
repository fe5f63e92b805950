/*
 * Converts between the sparse chunked field and a dense box of distances and colours, and between
 * that box and its byte form. Baking first fits a box around the chunks that may hold solid, then
 * samples the field at each cell centre, and finally spreads distances through the open air with
 * two chamfer passes. After an edit, a part of an existing volume can be sampled again without the
 * chamfer passes. The opposite direction interpolates a volume at the voxels of a new field. Cells
 * are stored with x running fastest, then y, then z, and the sampling, file and chamfer code all
 * depend on that order.
 */
#include "vexmora_field/volume.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "field_math.hpp"

namespace vexmora_field {

namespace {

// Four bytes of tag, three u32 counts from byte 4, three floats of centre from 16 and three of
// half size from 28.
constexpr std::size_t kVolumeHeaderBytes = 40;
// A volume turned into a field may span at most this many voxels per axis.
constexpr std::int64_t kMaxVolumeVoxelsPerAxis = 4096;

// Assembles the value byte by byte, low byte first, so the result does not depend on the machine's
// byte order. The caller must have checked that four bytes exist at `at`.
std::uint32_t volume_u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Copies the bits rather than converting the number, so every float, NaN included, keeps its
// pattern.
float volume_f32_at(std::span<const std::uint8_t> b, std::size_t at) {
  const std::uint32_t bits = volume_u32_at(b, at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void volume_put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void volume_put_f32(std::vector<std::uint8_t>& out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  volume_put_u32(out, bits);
}

// Float to u32 after a ceil: negative and NaN give 0, too large saturates.
std::uint32_t volume_saturating_u32(float value) {
  // The negated test also catches NaN. Both guards are needed because converting an out-of-range
  // float to an integer is undefined.
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// The limits are 2^63 in float, the first values the conversion could not hold. rebake_box
// recognises the two extremes this returns.
std::int64_t volume_saturating_i64(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720e18f) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// With nx = 4 and ny = 3, cell (1, 2, 1) is 1 + 4 * (2 + 3 * 1) = 21. Widening before multiplying
// keeps the product from overflowing 32 bits.
std::size_t volume_index(const TerrainVolume& v, std::uint32_t i, std::uint32_t j, std::uint32_t k) {
  return static_cast<std::size_t>(i) +
         static_cast<std::size_t>(v.nx) * (static_cast<std::size_t>(j) + static_cast<std::size_t>(v.ny) * k);
}

}  // namespace

// Returns nothing for a wrong tag, too many cells or too few bytes. Bytes beyond the last colour
// are ignored.
std::optional<TerrainVolume> read_terrain_volume_file(std::span<const std::uint8_t> bytes) {
  // The size is tested first, so the tag comparison and all header reads stay within the span.
  if (bytes.size() < kVolumeHeaderBytes || std::memcmp(bytes.data(), "VTRN", 4) != 0) return std::nullopt;
  TerrainVolume v;
  v.nx = volume_u32_at(bytes, 4);
  v.ny = volume_u32_at(bytes, 8);
  v.nz = volume_u32_at(bytes, 12);
  const std::uint64_t n = v.cell_count();
  // The product of three u32 can overflow 64 bits only when it is far past
  // u32 anyway; check in steps.
  const std::uint64_t nxy = static_cast<std::uint64_t>(v.nx) * v.ny;
  if (nxy > std::numeric_limits<std::uint32_t>::max() || (v.nz != 0 && nxy * v.nz / v.nz != nxy) ||
      n > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  // Each cell takes four bytes of distance and four of colour. Checking before the arrays are
  // sized keeps a short file with large counts from causing a large allocation. Since n fits in 32
  // bits, 8 * n cannot overflow.
  if (bytes.size() - kVolumeHeaderBytes < 8 * n) return std::nullopt;
  for (int a = 0; a < 3; ++a) {
    v.centre[a] = volume_f32_at(bytes, 16 + 4 * static_cast<std::size_t>(a));
    v.half[a] = volume_f32_at(bytes, 28 + 4 * static_cast<std::size_t>(a));
  }
  const std::size_t count = static_cast<std::size_t>(n);
  v.distances.resize(count);
  v.colours.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    v.distances[i] = volume_f32_at(bytes, kVolumeHeaderBytes + 4 * i);
    // All distances come before the first colour. A 2 x 2 x 2 volume has distances from byte 40,
    // colours from byte 72 and ends at 104.
    v.colours[i] = volume_u32_at(bytes, kVolumeHeaderBytes + 4 * count + 4 * i);
  }
  return v;
}

// Writes the layout that read_terrain_volume_file expects. Arrays shorter than the cell count are
// filled up with zeros, so the length always agrees with the counts in the header.
std::vector<std::uint8_t> write_terrain_volume_file(const TerrainVolume& v) {
  std::vector<std::uint8_t> out;
  const std::size_t n = static_cast<std::size_t>(v.cell_count());
  out.reserve(kVolumeHeaderBytes + 8 * n);
  for (char c : {'V', 'T', 'R', 'N'}) out.push_back(static_cast<std::uint8_t>(c));
  volume_put_u32(out, v.nx);
  volume_put_u32(out, v.ny);
  volume_put_u32(out, v.nz);
  for (int a = 0; a < 3; ++a) volume_put_f32(out, v.centre[a]);
  for (int a = 0; a < 3; ++a) volume_put_f32(out, v.half[a]);
  for (std::size_t i = 0; i < n; ++i) volume_put_f32(out, i < v.distances.size() ? v.distances[i] : 0.0f);
  for (std::size_t i = 0; i < n; ++i) volume_put_u32(out, i < v.colours.size() ? v.colours[i] : 0u);
  return out;
}

// Builds a field by trilinear interpolation of the volume. Returns nothing if the volume is empty,
// its arrays are too short, its bounds are not finite, or it would span too many voxels on an
// axis.
std::optional<Field> Field::from_volume(const TerrainVolume& volume, float voxel_size) {
  const std::uint32_t dims[3] = {volume.nx, volume.ny, volume.nz};
  const std::uint64_t n = volume.cell_count();
  if (n == 0 || volume.distances.size() < n || volume.colours.size() < n) return std::nullopt;
  Field field(voxel_size);
  const float vp = field.voxel_size();
  float lo[3], s[3];
  std::int64_t first[3], last[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = volume.centre[a] - volume.half[a];
    const float hi = lo[a] + 2.0f * volume.half[a];
    // The first and last samples lie on the box faces, so n samples have n - 1 gaps: 5 samples
    // over a width of 16 are 4 apart. Counting at least 2 avoids dividing by zero for a single
    // sample.
    s[a] = 2.0f * volume.half[a] / static_cast<float>(std::max<std::uint32_t>(dims[a], 2) - 1);
    first[a] = saturating_i32(std::floor(lo[a] / voxel_size));
    last[a] = saturating_i32(std::ceil(hi / voxel_size));
    if (!std::isfinite(lo[a]) || !std::isfinite(hi) || last[a] - first[a] + 1 > kMaxVolumeVoxelsPerAxis)
      return std::nullopt;
  }
  const float band = field.band();
  std::vector<ChunkKey> touched;
  for (std::int64_t z = first[2]; z <= last[2]; ++z)
    for (std::int64_t y = first[1]; y <= last[1]; ++y)
      for (std::int64_t x = first[0]; x <= last[0]; ++x) {
        const std::int64_t voxel[3] = {x, y, z};
        std::uint32_t i0[3], i1[3];
        float t[3];
        for (int a = 0; a < 3; ++a) {
          const float g = (static_cast<float>(voxel[a]) * vp - lo[a]) / s[a];
          const std::int64_t top = static_cast<std::int64_t>(dims[a]) - 1;
          // Voxels are rounded outwards and can lie slightly outside the box. Clamping the index
          // here and the fraction below gives them the edge sample instead of reading past the
          // array.
          const std::int64_t i = std::clamp<std::int64_t>(saturating_i32(std::floor(g)), 0, top);
          i0[a] = static_cast<std::uint32_t>(i);
          i1[a] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(i + 1, 0, top));
          float f = g - static_cast<float>(i);
          // A box of no size gives no fraction to interpolate by.
          if (!(f > 0.0f)) f = 0.0f;
          if (f > 1.0f) f = 1.0f;
          t[a] = f;
        }
        auto at = [&](int bx, int by, int bz) {
          return volume.distances[volume_index(volume, bx ? i1[0] : i0[0], by ? i1[1] : i0[1], bz ? i1[2] : i0[2])];
        };
        using detail::lerp;
        // Blends along x, then y, then z. A position of 2.25 on an axis takes three quarters of
        // sample 2 and one quarter of sample 3.
        const float d = lerp(lerp(lerp(at(0, 0, 0), at(1, 0, 0), t[0]), lerp(at(0, 1, 0), at(1, 1, 0), t[0]), t[1]),
                             lerp(lerp(at(0, 0, 1), at(1, 0, 1), t[0]), lerp(at(0, 1, 1), at(1, 1, 1), t[0]), t[1]),
                             t[2]);
        // Air, and samples that are not numbers, which the field never stores.
        if (!(d < band)) continue;
        const Voxel v(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
        const ChunkKey key = chunk_of(v);
        DenseChunk& chunk = field.chunk_for_write(key);
        chunk.distances[voxel_index(v)] = std::clamp(d, -band, band);
        // The colour comes from the lower corner sample unblended, since interpolating packed
        // channels as one integer would mix them up.
        chunk.colours[voxel_index(v)] = volume.colours[volume_index(volume, i0[0], i0[1], i0[2])];
        if (touched.empty() || touched.back() != key) touched.push_back(key);
      }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  field.compact_chunks(touched);
  return field;
}

// Gives the cell count of bake_terrain_volume without baking, so both must use the same budget.
// The 8 is the 2 x 2 x 2 placeholder returned for a field with nothing to bake.
std::uint64_t terrain_volume_cells(const Field& field) {
  if (std::optional<TerrainVolume> box = field.volume_box(kTerrainVolumeBudget)) return box->cell_count();
  return 8;
}

// A field without solid still yields a usable volume: a unit cube at the origin filled with
// positive distances, meaning open air.
TerrainVolume bake_terrain_volume(const Field& field) {
  if (std::optional<TerrainVolume> baked = field.bake_volume(kTerrainVolumeBudget)) return std::move(*baked);
  TerrainVolume placeholder;
  placeholder.nx = placeholder.ny = placeholder.nz = 2;
  placeholder.distances.assign(8, 1.0f);
  placeholder.colours.assign(8, kDefaultColour);
  placeholder.centre = Vec3(0.0f);
  placeholder.half = Vec3(0.5f);
  return placeholder;
}

// Fills the cells from lo to hi, both included, and leaves the others alone. Reversed or outside
// bounds and arrays that are too short make it return without writing, so the caller must size the
// arrays first.
void Field::bake_cells(TerrainVolume& volume, glm::uvec3 lo, glm::uvec3 hi) const {
  if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z) return;
  if (hi.x >= volume.nx || hi.y >= volume.ny || hi.z >= volume.nz) return;
  const std::uint64_t n = volume.cell_count();
  if (volume.distances.size() < n || volume.colours.size() < n) return;
  const Vec3 size(2.0f * volume.half.x / static_cast<float>(std::max<std::uint32_t>(volume.nx, 1)),
                  2.0f * volume.half.y / static_cast<float>(std::max<std::uint32_t>(volume.ny, 1)),
                  2.0f * volume.half.z / static_cast<float>(std::max<std::uint32_t>(volume.nz, 1)));
  const Vec3 min = volume.centre - volume.half;
  const float v = voxel_size_;
  const float air = band();

  // Neighbouring cells mostly read the same chunk: remember the last one
  // looked up instead of hashing its key again.
  ChunkKey cached_key{};
  const FieldChunk* cached = nullptr;
  // Lets a missing chunk be remembered too; a null pointer alone could not tell "looked up and
  // absent" from "nothing looked up yet".
  bool have_cached = false;
  auto chunk_at = [&](ChunkKey key) -> const FieldChunk* {
    if (have_cached && key == cached_key) return cached;
    auto it = chunks_.find(key);
    cached = it == chunks_.end() ? nullptr : &it->second;
    cached_key = key;
    have_cached = true;
    return cached;
  };

  for (std::uint32_t k = lo.z; k <= hi.z; ++k)
    for (std::uint32_t j = lo.y; j <= hi.y; ++j)
      for (std::uint32_t i = lo.x; i <= hi.x; ++i) {
        // Samples lie at cell centres, hence the half.
        const Vec3 p(min.x + (static_cast<float>(i) + 0.5f) * size.x, min.y + (static_cast<float>(j) + 0.5f) * size.y,
                     min.z + (static_cast<float>(k) + 0.5f) * size.z);
        const std::size_t at = volume_index(volume, i, j, k);
        const Voxel nearest(saturating_i32(std::round(p.x / v)), saturating_i32(std::round(p.y / v)),
                            saturating_i32(std::round(p.z / v)));
        if (chunks_.empty()) {
          volume.distances[at] = air;
          volume.colours[at] = default_colour_;
          continue;
        }
        // The same arithmetic as `sample`, with one chunk lookup when all
        // eight corners lie in one chunk.
        const float fx = p.x / v, fy = p.y / v, fz = p.z / v;
        const int ix = saturating_i32(std::floor(fx));
        const int iy = saturating_i32(std::floor(fy));
        const int iz = saturating_i32(std::floor(fz));
        // The corners reach one voxel past the base, so a base in the last layer of a chunk needs
        // a neighbouring chunk. The mask also works for negative coordinates: -1 & 31 is 31.
        if ((ix & 31) != 31 && (iy & 31) != 31 && (iz & 31) != 31) {
          const Voxel base(ix, iy, iz);
          const FieldChunk* chunk = chunk_at(chunk_of(base));
          float c[8];
          // A missing chunk reads as air and a collapsed one has a single value throughout, so
          // either way all eight corners are equal.
          if (chunk == nullptr) {
            std::fill_n(c, 8, air);
          } else if (const float* u = std::get_if<float>(chunk)) {
            std::fill_n(c, 8, *u);
          } else {
            // Steps of 1, 32 and 1024 move one voxel along x, y and z. In the index of c, bit 0
            // stands for x, bit 1 for y and bit 2 for z, which the blend below relies on.
            const float* d = std::get<DenseChunk>(*chunk).distances.data() + voxel_index(base);
            c[0] = d[0];
            c[1] = d[1];
            c[2] = d[32];
            c[3] = d[33];
            c[4] = d[1024];
            c[5] = d[1025];
            c[6] = d[1056];
            c[7] = d[1057];
          }
          const float tx = fx - static_cast<float>(ix);
          const float ty = fy - static_cast<float>(iy);
          const float tz = fz - static_cast<float>(iz);
          using detail::lerp;
          volume.distances[at] = lerp(lerp(lerp(c[0], c[1], tx), lerp(c[2], c[3], tx), ty),
                                      lerp(lerp(c[4], c[5], tx), lerp(c[6], c[7], tx), ty), tz);
        } else {
          volume.distances[at] = sample(p);
        }
        // Distance is blended but colour is taken from the nearest voxel, which may lie in a
        // different chunk from the base. Only dense chunks store colours, so others give the
        // default.
        const FieldChunk* own = chunk_at(chunk_of(nearest));
        const DenseChunk* dense = own ? std::get_if<DenseChunk>(own) : nullptr;
        volume.colours[at] = dense ? dense->colours[voxel_index(nearest)] : default_colour_;
      }
}

// Fits a grid around the chunks without sampling them. Returns nothing if every chunk is uniform
// air or there are none. Only minima and maxima are collected, so the map's iteration order does
// not matter.
std::optional<TerrainVolume> Field::volume_box(std::uint32_t budget) const {
  bool any = false;
  ChunkKey k0{}, k1{};
  for (const auto& [key, chunk] : chunks_) {
    const float* u = std::get_if<float>(&chunk);
    // A uniform chunk counts only if it is solid. Dense chunks always count, even when all their
    // voxels are outside the solid.
    if (u && !(*u < 0.0f)) continue;
    if (!any) {
      k0 = k1 = key;
      any = true;
      continue;
    }
    k0 = {std::min(k0.x, key.x), std::min(k0.y, key.y), std::min(k0.z, key.z)};
    k1 = {std::max(k1.x, key.x), std::max(k1.y, key.y), std::max(k1.z, key.z)};
  }
  if (!any) return std::nullopt;
  const float v = voxel_size_;
  const float c = 32.0f * v;
  const float m = 6.0f * v;
  const Vec3 lower(static_cast<float>(k0.x) * c - m, static_cast<float>(k0.y) * c - m,
                   static_cast<float>(k0.z) * c - m);
  // The upper corner is the far side of the last chunk, hence the one added, in 64 bits so that
  // the largest key cannot overflow.
  const Vec3 upper(static_cast<float>(static_cast<std::int64_t>(k1.x) + 1) * c + m,
                   static_cast<float>(static_cast<std::int64_t>(k1.y) + 1) * c + m,
                   static_cast<float>(static_cast<std::int64_t>(k1.z) + 1) * c + m);
  const Vec3 e = upper - lower;
  const float quotient = std::max({e.x, e.y, e.z}) / static_cast<float>(std::max<std::uint32_t>(budget, 2));
  // Cells are sized so the longest side fits the budget, but are not made finer than a voxel. One
  // chunk of voxel 1 is 44 wide with its margins: a budget of 64 keeps cells of 1, and a budget of
  // 22 makes them 2.
  const float cell = quotient > v ? quotient : v;

  TerrainVolume volume;
  // Counts are rounded up while the extent stays as it is, so cells can end up slightly smaller
  // than `cell`, and differently so on each axis.
  volume.nx = std::max<std::uint32_t>(volume_saturating_u32(std::ceil(e.x / cell)), 2);
  volume.ny = std::max<std::uint32_t>(volume_saturating_u32(std::ceil(e.y / cell)), 2);
  volume.nz = std::max<std::uint32_t>(volume_saturating_u32(std::ceil(e.z / cell)), 2);
  volume.centre = (lower + upper) * 0.5f;
  volume.half = e * 0.5f;
  return volume;
}

// Sampled distances stop at the field's band, which says little about cells far from the surface.
// This bakes the box and then replaces the capped values by path lengths to nearby cells.
std::optional<TerrainVolume> Field::bake_volume(std::uint32_t budget) const {
  std::optional<TerrainVolume> box = volume_box(budget);
  if (!box) return std::nullopt;
  TerrainVolume volume = std::move(*box);
  const std::size_t n = static_cast<std::size_t>(volume.cell_count());
  // bake_cells does not resize and gives up on short arrays, so both are sized here.
  volume.distances.assign(n, 0.0f);
  volume.colours.assign(n, default_colour_);
  bake_cells(volume, glm::uvec3(0), glm::uvec3(volume.nx - 1, volume.ny - 1, volume.nz - 1));

  const Vec3& h = volume.half;
  const Vec3 e = h * 2.0f;  // exactly the box's extent: halving and doubling lose nothing
  const float v = voxel_size_;
  const float far = std::max(std::sqrt(h.x * e.x + h.y * e.y + h.z * e.z), 4.0f * v);
  const float far_from = 0.999f * 4.0f * v;
  // Capped cells get a large starting value that the passes can only lower. The threshold sits
  // just below four voxels so that rounding in the interpolation does not leave a capped cell
  // unnoticed.
  for (float& d : volume.distances)
    if (d >= far_from) d = far;

  std::vector<ChamferOffset> mask;
  const Vec3 step(e.x / static_cast<float>(volume.nx), e.y / static_cast<float>(volume.ny),
                  e.z / static_cast<float>(volume.nz));
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // Keeps the 13 of 26 neighbours whose first nonzero offset, in the order z, y, x, is
        // negative. Those are the cells a forward scan has already visited.
        const int lead = dz != 0 ? dz : dy != 0 ? dy : dx;
        if (lead >= 0) continue;
        const float cx = static_cast<float>(dx) * step.x, cy = static_cast<float>(dy) * step.y,
                    cz = static_cast<float>(dz) * step.z;
        // The cost is the real distance between the two cell centres, which differs by axis when
        // the cells are not cubes.
        mask.push_back({dx, dy, dz, std::sqrt(cx * cx + cy * cy + cz * cz)});
      }
  const std::array<std::uint32_t, 3> dims{volume.nx, volume.ny, volume.nz};
  // The forward pass carries distances towards higher indices and the backward pass carries them
  // back, so open cells on either side of a solid are reached.
  chamfer_pass(volume.distances, dims, mask, true);
  chamfer_pass(volume.distances, dims, mask, false);
  return volume;
}

// Lowers each positive distance to the cheapest neighbour plus the cost of the step, in place. The
// mask must hold only neighbours that come earlier in a forward scan; for the backward scan the
// offsets are negated. Zero dimensions or a short span leave everything unchanged.
void chamfer_pass(std::span<float> distances, std::array<std::uint32_t, 3> dims, std::span<const ChamferOffset> mask,
                  bool forward) {
  const std::int64_t nx = dims[0], ny = dims[1], nz = dims[2];
  if (nx == 0 || ny == 0 || nz == 0 || distances.size() < static_cast<std::size_t>(nx * ny * nz)) return;
  const std::int64_t sign = forward ? 1 : -1;
  auto visit = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
    const std::size_t at = static_cast<std::size_t>(i + nx * (j + ny * k));
    float d = distances[at];
    // Cells on or inside the surface keep their sampled value.
    if (d <= 0.0f) return;
    for (const ChamferOffset& o : mask) {
      const std::int64_t ni = i + sign * o.dx, nj = j + sign * o.dy, nk = k + sign * o.dz;
      if (ni < 0 || nj < 0 || nk < 0 || ni >= nx || nj >= ny || nk >= nz) continue;
      const float nd = distances[static_cast<std::size_t>(ni + nx * (nj + ny * nk))];
      // A solid neighbour counts as zero, so its depth does not shorten the path: a neighbour at
      // -0.5 with cost 1 gives 1, not 0.5.
      const float candidate = (nd > 0.0f ? nd : 0.0f) + o.cost;
      if (candidate < d || std::isnan(d)) d = candidate;
    }
    distances[at] = d;
  };
  if (forward) {
    for (std::int64_t k = 0; k < nz; ++k)
      for (std::int64_t j = 0; j < ny; ++j)
        for (std::int64_t i = 0; i < nx; ++i) visit(i, j, k);
  } else {
    // The order must be the exact reverse, so that the negated offsets point at cells this pass
    // has already updated.
    for (std::int64_t k = nz - 1; k >= 0; --k)
      for (std::int64_t j = ny - 1; j >= 0; --j)
        for (std::int64_t i = nx - 1; i >= 0; --i) visit(i, j, k);
  }
}

// Samples again the cells around the world box from a to b and returns the range touched, low
// corner included and high corner excluded. A volume without cells returns an empty range. The
// chamfer passes do not run, so refreshed cells hold plain sampled distances.
std::pair<glm::uvec3, glm::uvec3> Field::rebake_box(TerrainVolume& volume, Vec3 a, Vec3 b) const {
  const std::uint32_t dims[3] = {volume.nx, volume.ny, volume.nz};
  if (dims[0] == 0 || dims[1] == 0 || dims[2] == 0) return {glm::uvec3(0), glm::uvec3(0)};
  glm::uvec3 lo, hi;
  for (int i = 0; i < 3; ++i) {
    const float c = 2.0f * volume.half[i] / static_cast<float>(dims[i]);
    const float o = volume.centre[i] - volume.half[i];
    const std::int64_t top = static_cast<std::int64_t>(dims[i]) - 1;
    // Cell i is centred at i + 0.5 cells from the corner, hence the half subtracted. With cells of
    // 1 from 0, a box from 10.2 to 12.2 gives 9 and 12, widened to 8 and 13, and the returned end
    // is 14.
    const std::int64_t l = volume_saturating_i64(std::floor((a[i] - o) / c - 0.5f));
    const std::int64_t u = volume_saturating_i64(std::ceil((b[i] - o) / c - 0.5f));
    // The extremes are left as they are because stepping past them would overflow. Clamping means
    // a box wholly outside the volume still refreshes the cells at the nearest edge.
    lo[i] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(l == INT64_MIN ? l : l - 1, 0, top));
    hi[i] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(u == INT64_MAX ? u : u + 1, 0, top));
  }
  bake_cells(volume, lo, hi);
  return {lo, hi + glm::uvec3(1)};
}

}  // namespace vexmora_field
