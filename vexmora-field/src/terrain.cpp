// The planet generator, the distance repair it finishes with, and the solid
// box the loader uses for a scene's default slab.
#include "vexmora_field/terrain.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "field_math.hpp"
#include "vexmora_core/noise.hpp"

namespace vexmora_field {

namespace {
using detail::length3;

// Inclusive limit per axis. The scan visits the cube of this number, so raising it costs time
// steeply.
constexpr std::int64_t kMaxPlanetVoxels = 1024;

// max and min in which a NaN operand yields the other operand.
float nmax(float a, float b) {
  // Testing each operand first matters because every comparison with NaN is false. When both are
  // NaN the result is NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}
float nmin(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

// Shifts all three axes by one amount. Sampling the same seed at a shifted point gives a second
// noise pattern without needing a second seed.
Vec3 plus(Vec3 p, float s) { return Vec3(p.x + s, p.y + s, p.z + s); }

// Zero maps to zero, so the chain must start from a nonzero state; from there it never reaches
// zero.
std::uint32_t xorshift(std::uint32_t s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}
// Keeps the top 24 bits and scales them into [0, 1). For example 0x80000000 becomes 8388608 /
// 16777216 = 0.5.
double unit_draw(std::uint32_t s) { return static_cast<double>(s >> 8) * (1.0 / 16777216.0); }

struct Crater {
  Vec3 centre;
  float radius;
};

// Each crater uses four successive states of one chain, three for direction and one for size.
// Raising the crater count therefore leaves the earlier craters where they were, while changing
// the order or number of draws moves them all.
std::vector<Crater> place_craters(const PlanetFill& fill) {
  std::vector<Crater> craters;
  std::uint32_t s = fill.seed + 31u;
  // The sum wraps, so seed 0xffffffe1 gives zero, a state xorshift cannot leave.
  if (s == 0) s = 0x9e3779b9u;
  for (std::uint32_t i = 0; i < fill.craters; ++i) {
    const std::uint32_t s1 = xorshift(s), s2 = xorshift(s1), s3 = xorshift(s2);
    const Vec3 a(static_cast<float>(2.0 * unit_draw(s1) - 1.0), static_cast<float>(2.0 * unit_draw(s2) - 1.0),
                 static_cast<float>(2.0 * unit_draw(s3) - 1.0));
    const float inv = 1.0f / length3(a);
    Vec3 dir = a * inv;
    // A zero vector has an infinite inverse length and a NaN product, so the direction falls back
    // to the x axis.
    if (!(std::isfinite(inv) && inv > 0.0f) || (dir.x == 0.0f && dir.y == 0.0f && dir.z == 0.0f)) {
      dir = Vec3(1.0f, 0.0f, 0.0f);
    }
    const std::uint32_t s4 = xorshift(s3);
    // The size is a fraction of the planet's radius. With limits 0.1 and 0.3, a draw of 0.5 gives
    // 0.2, which is a crater of radius 20 on a planet of radius 100.
    const float fraction = static_cast<float>(
        unit_draw(s4) * (static_cast<double>(fill.crater_max) - static_cast<double>(fill.crater_min)) +
        static_cast<double>(fill.crater_min));
    craters.push_back({dir * (fill.radius + 0.3f * fill.relief), fraction * fill.radius});
    s = s4;
  }
  return craters;
}

// Quantises a paint channel to steps of 12 so neighbouring shades band.
std::uint32_t paint_channel(float c) {
  // std::clamp passes NaN through, and converting NaN to an integer is undefined, so it is caught
  // first. As an example, 0.5 gives 127.5 / 12 = 10.6, rounded to 11 steps, or 132. Full
  // brightness gives 21 steps, or 252.
  if (std::isnan(c)) return 0;
  const float q = std::round(std::clamp(c, 0.0f, 1.0f) * 255.0f / 12.0f) * 12.0f;
  return static_cast<std::uint32_t>(std::clamp(q, 0.0f, 255.0f));
}

// Packs the first channel into the low byte and the slot into the top byte. Shade is applied
// before quantising, so a smooth change in shade shows up as bands.
std::uint32_t paint_colour(const LayerPaint& paint, float shade) {
  return paint_channel(shade * paint.color[0]) | paint_channel(shade * paint.color[1]) << 8 |
         paint_channel(shade * paint.color[2]) << 16 | static_cast<std::uint32_t>(paint.slot) << 24;
}

// The results are held in 64 bits so that a count such as hi - lo + 1 cannot overflow even at the
// 32-bit limits.
std::int64_t voxel_lo(float a, float v) { return saturating_i32(std::floor(a / v)); }
std::int64_t voxel_hi(float a, float v) { return saturating_i32(std::ceil(a / v)); }

// The voxels the generator scans along each axis: the relief's reach and a
// margin of five voxels either side.
std::pair<std::int64_t, std::int64_t> planet_voxel_box(const PlanetFill& fill, float v) {
  // With radius 100, relief 10 and voxel 1, the extent is 112 and the box runs from -117 to 117,
  // or 235 voxels across.
  const float extent = fill.radius + fill.relief + 2.0f;
  return {voxel_lo(-extent - 5.0f * v, v), voxel_hi(extent + 5.0f * v, v)};
}

// Scans the box in z, y, x order, writing only voxels nearer than the band or inside the solid,
// and takes the minimum with what the field already holds. Distances are first built by combining
// shapes, which leaves them uneven on slopes and at joins, so the repair runs once every slab is
// written.
vexmora_core::Result<Field> build_planet(const PlanetFill& fill, Field field) {
  const float v = field.voxel_size();
  const float band = field.band();
  const float radius = fill.radius;
  const std::vector<Crater> craters = place_craters(fill);

  const auto [lo, hi] = planet_voxel_box(fill, v);
  const std::int64_t across = hi - lo + 1;
  if (across > kMaxPlanetVoxels) {
    return vexmora_core::fail("planet too large: " + std::to_string(across) +
                              " voxels across (at most 1024) \u2014 raise voxel or lower radius");
  }

  // A zero or NaN cave depth turns off both the caves and the core paint.
  const bool caves = fill.cave_depth > 0.0f;
  std::vector<ChunkKey> noted;
  std::vector<ChunkKey> slab;  // chunks written in the current z-slab of chunks
  // The chunk last written, so the 32 voxels of a chunk row cost one lookup.
  ChunkKey cached_key{};
  // Valid only until the next compaction, which may replace a dense chunk by a single value.
  DenseChunk* cached = nullptr;

  for (std::int64_t z = lo; z <= hi; ++z) {
    for (std::int64_t y = lo; y <= hi; ++y) {
      for (std::int64_t x = lo; x <= hi; ++x) {
        const Vec3 p(static_cast<float>(x) * v, static_cast<float>(y) * v, static_cast<float>(z) * v);
        const float r = length3(p);
        // The direction is undefined at the centre, so points within 0.001 of it use the x axis.
        const Vec3 dir = r > 0.001f ? Vec3(p.x / r, p.y / r, p.z / r) : Vec3(1.0f, 0.0f, 0.0f);
        // The noise is read by direction, not position, so all points on one ray share a single
        // surface radius. Relief alone therefore cannot form overhangs.
        const float relief = terrain_noise(fill.seed, dir * fill.bump_freq, 5);
        const float surface = relief * fill.relief + radius;
        float d = r - surface;
        // Subtracts a sphere: 5 units from the centre of a crater of radius 20 the term is 15,
        // which turns solid into air. Outside the sphere the term is negative and leaves a surface
        // voxel's d alone.
        for (const Crater& c : craters) d = nmax(d, c.radius - length3(p - c.centre));
        // Caves only ever raise d, so a voxel already in open air stays
        // unwritten whatever they say.
        if (caves && !(d >= band)) {
          // Widens the tunnels with depth: at d = -50 it is 0.03, making the threshold below 0.13,
          // and it stops growing at 0.07.
          const float s = std::clamp(-0.0006f * d, 0.0f, 0.07f);
          const float ga = terrain_noise(fill.seed, p * 0.018f, 3);
          const float gb = terrain_noise(fill.seed, plus(p * 0.018f, 51.7f), 3);
          // Negative only where both noises are close to zero. Each alone would give a thin sheet;
          // where two sheets cross they leave a tunnel. The factor scales noise units towards
          // distance units.
          const float g = (nmax(std::fabs(ga), std::fabs(gb)) - (s + 0.1f)) * 34.0f;
          const float ca = terrain_noise(fill.seed, plus(p * 0.008f, 113.0f), 2);
          const float cb = terrain_noise(fill.seed, plus(p * 0.008f, 7.9f), 2);
          float c = (nmax(std::fabs(ca), std::fabs(cb)) - 0.14f) * 70.0f;
          // The larger caverns, from the lower-frequency pair, open only deeper than 0.42 of the
          // cave depth, so below 42 when that depth is 100.
          c = nmax(c, d + 0.42f * fill.cave_depth);
          float cave = nmin(g, c);
          // These three maxima bound the caves. With voxel 1 and cave depth 100, a cave needs d
          // between -100 and -3 and must lie more than 6 units outside core_r. As d already
          // includes the craters, the three-voxel crust also holds under crater floors.
          cave = nmax(cave, d + 3.0f * v);
          cave = nmax(cave, -(fill.cave_depth + d));
          cave = nmax(cave, 6.0f * v + fill.core_r - r);
          d = nmax(d, -cave);
        }
        // Written as a negation so that a NaN distance is skipped along with open air.
        if (!(d < band)) continue;

        const Voxel vox(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
        const ChunkKey key = chunk_of(vox);
        const std::size_t index = voxel_index(vox);
        const bool hit = cached && cached_key == key;
        const float current = hit ? cached->distances[index] : field.voxel_distance(vox);
        const float next = std::isnan(current) ? d : std::min(d, current);
        // Voxels at full depth are written even when the stored distance is no larger, so their
        // paint is set. Others must lower the stored value by more than rounding noise.
        if (!(d <= -band || next < current - 0.000001f)) continue;

        // Paint: the first rule that applies.
        const float depth = surface - r;
        // Ranges from 0.6 to 1.1; paint_channel clamps whatever exceeds full brightness.
        const float shade =
            0.85f + 0.25f * std::clamp(terrain_noise(fill.seed, plus(p * 0.05f, 83.0f), 2), -1.0f, 1.0f);
        // Depth is measured from the relief surface and ignores craters and caves, so their walls
        // expose the layers at the levels where these lie. The layer tests run from deepest to
        // shallowest, and reversing them would let a shallow layer claim everything below it.
        const LayerPaint* paint = nullptr;
        if (caves && fill.core_paint.slot != 0 && r < fill.core_r + std::min(fill.core_r, 10.0f)) {
          // Covers the core and a shell around it as thick as core_r, at most 10: core_r 6 paints
          // out to 12, and core_r 30 out to 40. Slot 0 disables this rule.
          paint = &fill.core_paint;
        } else if (fill.pockets && depth > fill.pockets->min_depth &&
                   terrain_noise(fill.seed, plus(p * 0.05f, 17.3f), 3) > fill.pockets->threshold) {
          // The depth test comes before the noise test, so shallow voxels skip the cost of the
          // noise.
          paint = &fill.pockets->paint;
        } else if (fill.seam && depth > fill.seam->min_depth &&
                   std::fabs(terrain_noise(fill.seed, plus(p * 0.035f, 5.9f), 3) - fill.seam->center) <
                       fill.seam->width) {
          paint = &fill.seam->paint;
        } else if (depth > 0.5f * fill.cave_depth) {
          // Starts at half the cave depth, so at 50 when that depth is 100.
          paint = &fill.deep;
        } else if (depth > fill.strata_depth) {
          paint = &fill.strata;
        } else if (depth > fill.subsoil_depth) {
          paint = &fill.subsoil;
        } else if (std::any_of(craters.begin(), craters.end(),
                               [&](const Crater& c) { return length3(p - c.centre) < c.radius + 1.6f; })) {
          // Reached only at or above subsoil_depth. The extra 1.6 units carry the dust past the
          // crater's edge as a rim.
          paint = &fill.crater_dust;
        } else {
          const float sphere = terrain_noise(fill.seed, plus(dir * 9.0f, 37.0f), 3);
          // Caps sit around the y axis. Strongly negative patch noise adds ice elsewhere too.
          if (fill.ice_caps && (std::fabs(dir.y) > fill.ice_caps->first || sphere < -0.42f)) {
            paint = &fill.ice_caps->second;
          } else {
            // Height above the nominal radius in units of relief: r = 105 on radius 100 with
            // relief 10 gives 0.5. The floor of 1 prevents division by zero on a smooth planet.
            const float h = (r - radius) / std::max(fill.relief, 1.0f);
            paint = h * fill.patch_bias + sphere <= fill.patch_thr ? &fill.surface_b : &fill.surface_a;
          }
        }

        if (!hit) {
          // The chunk is requested only once a write is certain, so skipped voxels create none.
          cached = &field.chunk_for_write(key);
          cached_key = key;
          if (slab.empty() || slab.back() != key) slab.push_back(key);
        }
        cached->distances[index] = std::clamp(next, -band, band);
        cached->colours[index] = paint_colour(*paint, shade);
      }
    }
    // Once the scan leaves a z-slab of chunks, none of them is written
    // again: collapsing the wholly solid ones now keeps memory to the
    // surface plus one slab, and gives the same field as doing it at the end.
    if ((z & 31) == 31 || z == hi) {
      // Comparing with the last key removes only direct repeats, and each row revisits the same
      // chunks, so sorting is needed before duplicates can be dropped.
      std::sort(slab.begin(), slab.end());
      slab.erase(std::unique(slab.begin(), slab.end()), slab.end());
      field.compact_chunks(slab);
      noted.insert(noted.end(), slab.begin(), slab.end());
      slab.clear();
      cached = nullptr;
    }
  }
  std::sort(noted.begin(), noted.end());
  noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
  // Collapsed chunks are not altered by the repair; they only answer neighbour reads. Compaction
  // runs again because the repair may have changed distances.
  field.repair_distances(noted);
  field.compact_chunks(noted);
  return field;
}

float planet_voxel(const PlanetFill& fill) {
  if (std::isnan(fill.voxel)) return 0.25f;
  return std::clamp(fill.voxel, 0.25f, 16.0f);
}

}  // namespace

// Sums octaves of halving weight and divides by the total weight, so adding octaves does not widen
// the range. Five octaves weigh 1.9375 together. At least one is required, since none would give 0
// / 0.
float terrain_noise(std::uint32_t seed, Vec3 q, int octaves) {
  float sum = 0.0f, total = 0.0f, weight = 1.0f;
  float x = q.x, y = q.y, z = q.z;
  for (int k = 0; k < octaves; ++k) {
    const float o = 19.19f * static_cast<float>(k);
    sum += weight * vexmora_core::noise::noise3(seed, x + o, y + o, z + o);
    total += weight;
    weight *= 0.5f;
    // Turns the coordinates between octaves so that their patterns do not line up, then scales by
    // 2.03. All three values are computed before x, y and z are overwritten, because each reads
    // all of them. Regrouping the sums can change rounding and with it the planets a seed
    // produces.
    const float nx = 0.48f * z + (0.36f * x - 0.8f * y);
    const float ny = 0.3f * z + 0.52f * y + 0.8f * x;
    const float nz = 0.82f * z + (0.3f * y - 0.48f * x);
    x = 2.03f * nx;
    y = 2.03f * ny;
    z = 2.03f * nz;
  }
  return sum / total;
}

// Bounds the chunk count from the scan box without generating anything. A box from -117 to 117
// covers chunk coordinates -4 to 3, so 8 per side and 512 in total. Zero means that
// generate_planet would refuse the planet as too large.
std::uint64_t planet_chunks_at_most(const PlanetFill& fill) {
  const auto [lo, hi] = planet_voxel_box(fill, planet_voxel(fill));
  if (hi - lo + 1 > kMaxPlanetVoxels) return 0;
  // Keys are the voxel's coordinates shifted down by the chunk edge's five bits.
  const std::uint64_t side = static_cast<std::uint64_t>((hi >> 5) - (lo >> 5) + 1);
  return side * side * side;
}

vexmora_core::Result<Field> generate_planet(const PlanetFill& fill) {
  return build_planet(fill, Field(planet_voxel(fill)));
}

// The key goes only to the Field constructor; the scan does not read it.
vexmora_core::Result<Field> generate_planet(const PlanetFill& fill, std::uint64_t hash_key) {
  return build_planet(fill, Field(planet_voxel(fill), hash_key));
}

// Pulls each near-surface distance to within one voxel size of its six face neighbours. A
// correction moves one voxel per pass, so six passes reach at most six voxels from where it
// started.
void Field::repair_distances(std::span<const ChunkKey> keys) {
  const float v = voxel_size_;
  const float b = band();
  std::vector<ChunkKey> kept;
  // The chunks around each key are included because an edge voxel and its neighbour across the
  // border constrain each other.
  for (const ChunkKey& k : keys)
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // Keys wrap at the 32-bit limits rather than overflow.
          kept.push_back({static_cast<std::int32_t>(static_cast<std::uint32_t>(k.x) + static_cast<std::uint32_t>(dx)),
                          static_cast<std::int32_t>(static_cast<std::uint32_t>(k.y) + static_cast<std::uint32_t>(dy)),
                          static_cast<std::int32_t>(static_cast<std::uint32_t>(k.z) + static_cast<std::uint32_t>(dz))});
        }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::erase_if(kept, [&](const ChunkKey& k) {
    auto it = chunks_.find(k);
    return it == chunks_.end() || !std::holds_alternative<DenseChunk>(it->second);
  });

  // Holds a correction until the pass ends. The chunk pointer stays valid because no chunk is
  // added or collapsed meanwhile.
  struct Record {
    DenseChunk* chunk;
    std::size_t index;
    float target;
  };
  std::vector<Record> records;
  for (int pass = 0; pass < 6; ++pass) {
    records.clear();
    for (const ChunkKey& key : kept) {
      // Kept chunks stay dense through the passes: only distances change.
      DenseChunk& chunk = std::get<DenseChunk>(chunks_.find(key)->second);
      const Voxel base(key.x * 32, key.y * 32, key.z * 32);
      for (int lz = 0; lz < kChunkEdge; ++lz)
        for (int ly = 0; ly < kChunkEdge; ++ly)
          for (int lx = 0; lx < kChunkEdge; ++lx) {
            const std::size_t index = static_cast<std::size_t>(lx | ly << 5 | lz << 10);
            const float g = chunk.distances[index];
            // Values at the band are clamped and give no real distance, so they are neither
            // corrected nor used as neighbours. NaN fails the test as well.
            if (!(std::fabs(g) < b)) continue;
            float upper = 0.0f, lower = 0.0f;
            bool any = false;
            auto take = [&](float f) {
              if (!(std::fabs(f) < b)) return;
              if (!any) {
                upper = f + v;
                lower = f - v;
                any = true;
              } else {
                upper = std::min(upper, f + v);
                lower = std::max(lower, f - v);
              }
            };
            const int local[3] = {lx, ly, lz};
            for (int axis = 0; axis < 3; ++axis) {
              for (int step = -1; step <= 1; step += 2) {
                const int l = local[axis] + step;
                if (l >= 0 && l < kChunkEdge) {
                  // Neighbours are 1, 32 or 1024 entries apart along x, y and z. A negative step
                  // wraps when made unsigned, and the addition wraps back to the intended index.
                  take(chunk.distances[index + static_cast<std::size_t>(step * (1 << (5 * axis)))]);
                } else {
                  Voxel n(base.x + lx, base.y + ly, base.z + lz);
                  n[axis] = static_cast<int>(static_cast<unsigned>(n[axis]) + static_cast<unsigned>(step));
                  take(voxel_distance(n));
                }
              }
            }
            if (!any) continue;
            // Neighbours 0.2 and 0.4 with voxel 1 allow -0.6 to 1.2, so 2 becomes 1.2. Neighbours
            // 0.5 and 3 ask for at least 2 and at most 1.5; no value satisfies both, so the
            // midpoint 1.75 is used.
            const float t = lower > upper ? (lower + upper) / 2.0f : std::clamp(g, lower, upper);
            if (std::fabs(t - g) > 0.000001f) records.push_back({&chunk, index, t});
          }
    }
    if (records.empty()) break;
    // Applied after the whole scan, so each target rests on the values from the start of the pass
    // and the visiting order has no effect.
    for (const Record& r : records) r.chunk->distances[r.index] = std::clamp(r.target, -b, b);
  }
}

// Adds a solid box with low corner a and high corner bmax to what the field holds. The distances
// are exact for a box, so no repair follows. The colour also becomes the field's default, which
// bake_cells uses wherever a chunk stores no colours.
void Field::fill_box(Vec3 a, Vec3 bmax, Vec3 colour) {
  // Rounds to the nearest of 256 levels without the banding of paint_channel: 0.5 gives 128.
  auto channel = [](float c) {
    if (std::isnan(c)) return 0u;
    return static_cast<std::uint32_t>(std::clamp(std::round(std::clamp(c, 0.0f, 1.0f) * 255.0f), 0.0f, 255.0f));
  };
  const std::uint32_t packed =
      channel(colour.x) | channel(colour.y) << 8 | channel(colour.z) << 16 | 0xff000000u;
  default_colour_ = packed;
  const float v = voxel_size_;
  const float b = 4.0f * v;
  const Vec3 c = (a + bmax) / 2.0f;
  const Vec3 h = (bmax - a) / 2.0f;
  std::vector<ChunkKey> keys;
  // The margin of five voxels exceeds the four-voxel band, so no voxel within the band is missed.
  const std::int64_t lx = voxel_lo(a.x - 5.0f * v, v), hx = voxel_hi(bmax.x + 5.0f * v, v);
  const std::int64_t ly = voxel_lo(a.y - 5.0f * v, v), hy = voxel_hi(bmax.y + 5.0f * v, v);
  const std::int64_t lz = voxel_lo(a.z - 5.0f * v, v), hz = voxel_hi(bmax.z + 5.0f * v, v);
  for (std::int64_t z = lz; z <= hz; ++z)
    for (std::int64_t y = ly; y <= hy; ++y)
      for (std::int64_t x = lx; x <= hx; ++x) {
        const Vec3 p(static_cast<float>(x) * v, static_cast<float>(y) * v, static_cast<float>(z) * v);
        const Vec3 q(std::fabs(p.x - c.x) - h.x, std::fabs(p.y - c.y) - h.y, std::fabs(p.z - c.z) - h.z);
        const Vec3 out(std::max(q.x, 0.0f), std::max(q.y, 0.0f), std::max(q.z, 0.0f));
        // Inside, the nearest face decides; outside, the length of the positive parts does. For a
        // half size of 2, a point 3 from the centre along x has q = (1, -2, -2) and d = 1, while
        // the centre has d = -2.
        const float d = std::min(std::max(std::max(q.x, q.y), q.z), 0.0f) + length3(out);
        if (std::isnan(d) || d >= b) continue;
        const Voxel vox(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
        const float current = voxel_distance(vox);
        DenseChunk& chunk = chunk_for_write(chunk_of(vox));
        chunk.distances[voxel_index(vox)] = std::clamp(std::min(d, current), -b, b);
        chunk.colours[voxel_index(vox)] = packed;
        if (keys.empty() || keys.back() != chunk_of(vox)) keys.push_back(chunk_of(vox));
      }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  compact_chunks(keys);
}

}  // namespace vexmora_field
