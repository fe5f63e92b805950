// The terrain brushes: raise, lower, smooth, flatten, paint colour and slot,
// the distance repair around changed voxels, and copying chunks between two
// copies of a field.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "field_math.hpp"
#include "vexmora_field/chunks.hpp"

namespace vexmora_field {

namespace {
using detail::length3;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }  // NaN stays NaN

// Maps u, running from 0 at the edge of the hard core to 1 at the rim, to a weight running from 1
// down to 0. Halfway out, Linear and Smoothstep give 0.5, Dome 0.75 and Sharp 0.25. An unlisted
// value takes the Smoothstep curve.
float falloff_value(Falloff f, float u) {
  switch (f) {
    case Falloff::Linear:
      return 1.0f - u;
    case Falloff::Dome:
      return 1.0f - u * u;
    case Falloff::Sharp:
      return (1.0f - u) * (1.0f - u);
    case Falloff::Smoothstep:
    default: {
      const float c = 1.0f - u;
      return (3.0f - 2.0f * c) * c * c;
    }
  }
}

// Weight of a voxel at brush distance d; not positive (or NaN) means skip.
float brush_weight(float d, float r, float hardness, float strength, Falloff f) {
  float value = 0.0f;
  if (r > 0.0f) {
    const float t = d / r;
    // Written as a negation so that a NaN distance passes through and comes out as a NaN weight,
    // which callers reject with !(w > 0).
    if (!(t >= 1.0f)) {
      const float h = clamp01(hardness);
      if (t <= h) {
        value = 1.0f;
      } else {
        // Hardness is the share of the radius at full weight. With r = 10, hardness 0.5 and d =
        // 7.5, t = 0.75 and u = 0.5. Hardness 1 never gets here, since t is below 1, so the
        // divisor is not zero.
        value = falloff_value(f, clamp01((t - h) / (1.0f - h)));
      }
    }
  }
  return value * clamp01(strength);
}

// Visits the voxels of the brush box around the centre, z outermost, x
// innermost, with each voxel's field-space position.
template <class Fn>
void scan_box(float v, Vec3 c, float r, Fn fn) {
  // The five-voxel margin lets Raise and Lower rewrite distances outside the brush radius, so the
  // values around the new surface follow it. The other brushes cut back to r themselves.
  const float e = 5.0f * v + r;
  // Bounds are saturated to the 32-bit voxel range but kept in 64 bits, so a loop whose upper
  // bound is the largest int still ends.
  const std::int64_t lx = saturating_i32(std::floor((c.x - e) / v)), hx = saturating_i32(std::ceil((c.x + e) / v));
  const std::int64_t ly = saturating_i32(std::floor((c.y - e) / v)), hy = saturating_i32(std::ceil((c.y + e) / v));
  const std::int64_t lz = saturating_i32(std::floor((c.z - e) / v)), hz = saturating_i32(std::ceil((c.z + e) / v));
  for (std::int64_t z = lz; z <= hz; ++z)
    for (std::int64_t y = ly; y <= hy; ++y)
      for (std::int64_t x = lx; x <= hx; ++x) {
        const Voxel vox(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
        fn(vox, Vec3(static_cast<float>(x) * v, static_cast<float>(y) * v, static_cast<float>(z) * v));
      }
}

// Neighbours wrap at the 32-bit limits instead of overflowing.
Voxel offset(Voxel a, int dx, int dy, int dz) {
  // The sum is done unsigned because signed overflow would be undefined.
  return Voxel(static_cast<int>(static_cast<unsigned>(a.x) + static_cast<unsigned>(dx)),
               static_cast<int>(static_cast<unsigned>(a.y) + static_cast<unsigned>(dy)),
               static_cast<int>(static_cast<unsigned>(a.z) + static_cast<unsigned>(dz)));
}

constexpr int kFaces[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// Orders by x, then y, then z; any strict total order would do, as it only has to bring equal
// voxels together for std::unique.
bool voxel_less(const Voxel& a, const Voxel& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

void sort_unique(std::vector<ChunkKey>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Grows the list by the six face neighbours of each entry and drops duplicates: one voxel becomes
// 7, two touching voxels become 12.
void expand(std::vector<Voxel>& list) {
  // The size is taken before the loop because push_back lengthens the list; only the original
  // entries are expanded.
  const std::size_t n = list.size();
  for (std::size_t i = 0; i < n; ++i)
    for (const auto& f : kFaces) list.push_back(offset(list[i], f[0], f[1], f[2]));
  std::sort(list.begin(), list.end(), voxel_less);
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

// Smooth and Flatten blend distances by brush weight and then repair them. Raise and Lower instead
// combine the field with a sphere, so strength sets the sphere's size, falloff is not used, and
// only they fill in the volume totals. Any other kind returns an empty result.
SculptResult Field::sculpt(SculptKind kind, Vec3 c, float r, float strength, float hardness, Falloff falloff) {
  SculptResult result;
  if (kind == SculptKind::Smooth) {
    const float v = voxel_size_;
    const float b = band();
    // New values are collected first and written afterwards, so each average reads the field as it
    // was and the result does not depend on scan order.
    std::vector<std::pair<Voxel, float>> records;
    scan_box(v, c, r, [&](Voxel vox, Vec3 p) {
      const float d = length3(p - c);
      if (d > r) return;
      const float w = brush_weight(d, r, hardness, strength, falloff);
      if (!(w > 0.0f)) return;
      float sum = 0.0f;
      for (const auto& f : kFaces) sum += voxel_distance(offset(vox, f[0], f[1], f[2]));
      const float a = sum / 6.0f;
      const float own = voxel_distance(vox);
      // Moves the voxel towards the mean of its six neighbours: own 0.6, mean 0 and w 0.5 give
      // 0.3.
      records.emplace_back(vox, own + w * (a - own));
    });
    std::vector<Voxel> changed;
    for (const auto& [vox, value] : records) {
      const float current = voxel_distance(vox);
      if (std::isnan(value) || std::fabs(value - current) < 0.000001f) continue;
      chunk_for_write(chunk_of(vox)).distances[voxel_index(vox)] = std::clamp(value, -b, b);
      result.chunks.push_back(chunk_of(vox));
      changed.push_back(vox);
    }
    const std::vector<ChunkKey> repaired = repair_voxels(std::move(changed));
    result.chunks.insert(result.chunks.end(), repaired.begin(), repaired.end());
    sort_unique(result.chunks);
    // Compaction comes last and gets the merged list, so it covers the chunks touched by the
    // repair as well as by the brush.
    compact_chunks(result.chunks);
    return result;
  }
  if (kind == SculptKind::Flatten) {
    result.chunks = flatten(c, r, strength, hardness, falloff, Vec3(0.0f, 1.0f, 0.0f));
    return result;
  }
  if (kind != SculptKind::Raise && kind != SculptKind::Lower) return result;

  const float v = voxel_size_;
  const float b = band();
  const float radius = std::clamp(strength, 0.02f, 1.0f) * r;
  // Width of the blend between sphere and terrain: half the radius at hardness 0, and 0 at
  // hardness 1, which selects the plain min or max below.
  const float k = (1.0f - clamp01(hardness)) * r * 0.5f;
  const double cell = static_cast<double>(v) * static_cast<double>(v) * static_cast<double>(v);
  // Estimates how full a voxel is from its distance: 1 at half a voxel inside, 0.5 on the surface,
  // 0 at half a voxel outside.
  auto occupancy = [v](float x) { return clamp01(0.5f - x / v); };
  const bool raise = kind == SculptKind::Raise;
  // Reading and writing in one pass is fine here, as each new value depends only on the voxel's
  // own old distance.
  scan_box(v, c, r, [&](Voxel vox, Vec3 p) {
    const float m = voxel_distance(vox);
    const float s = length3(p - c) - radius;
    float t;
    if (raise) {
      if (k > 0.0f) {
        // Smooth minimum of m and s. Where s exceeds m by k or more, hh is 1 and the terrain stays
        // as it was; with s = m = 0 and k = 2 the result is -0.5, a fillet of added matter.
        const float hh = clamp01(0.5f + 0.5f * (s - m) / k);
        t = s * (1.0f - hh) + m * hh - k * hh * (1.0f - hh);
      } else {
        t = std::isnan(s) ? m : std::min(m, s);
      }
    } else {
      if (k > 0.0f) {
        // Smooth maximum of m and -s, which cuts the sphere out of the terrain; s = m = 0 and k =
        // 2 give +0.5.
        const float hh = clamp01(0.5f + 0.5f * (s + m) / k);
        t = m * hh - s * (1.0f - hh) + k * hh * (1.0f - hh);
      } else {
        t = std::isnan(s) ? m : std::max(m, -s);
      }
    }
    if (std::isnan(t) || std::fabs(t - m) < 0.000001f) return;
    // Positive when matter is lost. With v = 1.5 the cell is 3.375, so going from -0.75 to 0
    // removes half of it, 1.6875. A change deep inside matter or far out in air counts as 0 yet is
    // still written.
    const double dv = static_cast<double>(occupancy(m) - occupancy(t)) * cell;
    if (dv > 0.0) {
      result.removed += dv;
      const std::uint8_t slot = static_cast<std::uint8_t>(color_at(vox) >> 24);
      if (slot == 0 || slot == 255) {
        result.untextured += dv;
      } else {
        result.slot_volumes[slot] += dv;
      }
    } else {
      result.added -= dv;
    }
    const ChunkKey key = chunk_of(vox);
    chunk_for_write(key).distances[voxel_index(vox)] = std::clamp(t, -b, b);
    // Comparing with the last key only thins out runs along x; sort_unique removes the repeats
    // that remain.
    if (result.chunks.empty() || result.chunks.back() != key) result.chunks.push_back(key);
  });
  sort_unique(result.chunks);
  compact_chunks(result.chunks);
  return result;
}

// Pulls distances towards the signed height above the plane through c, which both fills hollows
// and cuts bumps. Returns the sorted keys of the chunks changed, including those changed by the
// repair.
std::vector<ChunkKey> Field::flatten(Vec3 c, float r, float strength, float hardness, Falloff falloff,
                                     Vec3 normal) {
  const float q = 1.0f / length3(normal);
  // A zero, infinite or NaN normal fails this test and falls back to straight up.
  const Vec3 n = (std::isfinite(q) && q > 0.0f) ? normal * q : Vec3(0.0f, 1.0f, 0.0f);
  const float v = voxel_size_;
  const float b = band();
  std::vector<std::pair<Voxel, float>> records;
  scan_box(v, c, r, [&](Voxel vox, Vec3 p) {
    const Vec3 o = p - c;
    const float a = n.x * o.x + n.y * o.y + n.z * o.z;
    // Distance from the axis through c along n, not from c itself, so the brush is a column whose
    // height is limited by the scanned box.
    const float d = length3(o - n * a);
    if (d > r) return;
    const float w = brush_weight(d, r, hardness, strength, falloff);
    if (!(w > 0.0f)) return;
    const float e0 = voxel_distance(vox);
    // A voxel 2 above the plane with distance 1 and w 0.5 goes to 1.5, band permitting; at full
    // weight it takes the height itself.
    const float t = std::clamp(e0 + w * (a - e0), -b, b);
    if (std::isnan(t) || std::fabs(t - e0) < 0.000001f) return;
    records.emplace_back(vox, t);
  });
  std::vector<ChunkKey> keys;
  std::vector<Voxel> changed;
  for (const auto& [vox, t] : records) {
    chunk_for_write(chunk_of(vox)).distances[voxel_index(vox)] = std::clamp(t, -b, b);
    keys.push_back(chunk_of(vox));
    changed.push_back(vox);
  }
  const std::vector<ChunkKey> repaired = repair_voxels(std::move(changed));
  keys.insert(keys.end(), repaired.begin(), repaired.end());
  sort_unique(keys);
  compact_chunks(keys);
  return keys;
}

// Blends the red, green and blue bytes towards the colour for voxels within the band, keeping the
// palette slot in the top byte. Distances keep their values, so there is no repair or compaction.
std::vector<ChunkKey> Field::paint_color(Vec3 c, float r, float strength, Vec3 colour, float hardness,
                                         Falloff falloff) {
  const float b = band();
  std::vector<ChunkKey> keys;
  const float target[3] = {colour.x * 255.0f, colour.y * 255.0f, colour.z * 255.0f};
  scan_box(voxel_size_, c, r, [&](Voxel vox, Vec3 p) {
    const float d = length3(p - c);
    if (d > r) return;
    const float dist = voxel_distance(vox);
    if (std::fabs(dist) > b) return;
    const float w = brush_weight(d, r, hardness, strength, falloff);
    if (!(w > 0.0f)) return;
    const std::uint32_t word = color_at(vox);
    std::uint32_t out = word & 0xff000000u;
    for (int ch = 0; ch < 3; ++ch) {
      const auto old = static_cast<float>((word >> (8 * ch)) & 0xffu);
      // Old 100, target 200 and w 0.25 give 125. A step under half a unit rounds back to the old
      // byte, so very weak strokes may change nothing.
      const float value = std::round(old + w * (target[ch] - old));
      // Colours outside 0 to 1 are limited only here, after the blend; NaN becomes 0 because
      // converting it to an integer is undefined.
      const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 255.0f);
      out |= static_cast<std::uint32_t>(clamped) << (8 * ch);
    }
    const ChunkKey key = chunk_of(vox);
    DenseChunk& chunk = chunk_for_write(key);
    chunk.distances[voxel_index(vox)] = std::clamp(dist, -b, b);
    chunk.colours[voxel_index(vox)] = out;
    if (keys.empty() || keys.back() != key) keys.push_back(key);
  });
  sort_unique(keys);
  return keys;
}

// Sets the slot at full effect out to r, with no falloff, since a palette index cannot be blended.
// The colour bytes stay.
std::vector<ChunkKey> Field::paint_slot(Vec3 c, float r, std::uint8_t slot) {
  const float b = band();
  std::vector<ChunkKey> keys;
  scan_box(voxel_size_, c, r, [&](Voxel vox, Vec3 p) {
    if (length3(p - c) > r) return;
    const float dist = voxel_distance(vox);
    if (std::fabs(dist) > b) return;
    const std::uint32_t word = color_at(vox);
    // Leaves before chunk_for_write, so repainting the same slot touches no chunk and reports no
    // key.
    if ((word >> 24) == slot) return;
    const ChunkKey key = chunk_of(vox);
    DenseChunk& chunk = chunk_for_write(key);
    chunk.distances[voxel_index(vox)] = std::clamp(dist, -b, b);
    chunk.colours[voxel_index(vox)] = (word & 0x00ffffffu) | static_cast<std::uint32_t>(slot) << 24;
    if (keys.empty() || keys.back() != key) keys.push_back(key);
  });
  sort_unique(keys);
  return keys;
}

// Brings neighbouring distances back to within one voxel size of each other around the given
// voxels, in at most six passes. Returns the sorted keys of the chunks it wrote, none when nothing
// needed repair.
std::vector<ChunkKey> Field::repair_voxels(std::vector<Voxel> list) {
  const float v = voxel_size_;
  const float b = band();
  std::vector<ChunkKey> keys;
  expand(list);
  std::vector<std::pair<Voxel, float>> records;
  for (int pass = 0; pass < 6; ++pass) {
    records.clear();
    for (const Voxel& vox : list) {
      const float f = voxel_distance(vox);
      // Values at the band limit are clamped and no longer measure a distance, so they are neither
      // repaired nor used as neighbours; NaN fails the test too.
      if (!(std::fabs(f) < b)) continue;
      float lo = -INFINITY, hi = INFINITY;
      bool any = false;
      for (const auto& face : kFaces) {
        const float n = voxel_distance(offset(vox, face[0], face[1], face[2]));
        if (!(std::fabs(n) < b)) continue;
        any = true;
        // Narrows [lo, hi] to the values within v of every usable neighbour.
        lo = std::max(lo, n - v);
        hi = std::min(hi, n + v);
      }
      if (!any || !std::isfinite(lo) || !std::isfinite(hi)) continue;
      // With v = 1, neighbours 0.5 and 3 give lo = 2 and hi = 1.5, which cannot both hold, so the
      // midpoint 1.75 is taken. Otherwise f moves only as far as the nearer bound.
      const float target = lo > hi ? (lo + hi) * 0.5f : std::min(std::max(f, lo), hi);
      if (std::fabs(target - f) > 0.000001f) records.emplace_back(vox, target);
    }
    if (records.empty()) break;
    // The next pass looks only at voxels just changed and their neighbours, the only places where
    // a bound can have moved.
    list.clear();
    for (const auto& [vox, target] : records) {
      chunk_for_write(chunk_of(vox)).distances[voxel_index(vox)] = std::clamp(target, -b, b);
      keys.push_back(chunk_of(vox));
      list.push_back(vox);
    }
    expand(list);
  }
  sort_unique(keys);
  return keys;
}

// Makes the listed chunks match the source: a key the source does not hold is removed here too, so
// that undoing or mirroring an edit also clears chunks. Other chunks are left alone.
void Field::copy_chunks_from(const Field& source, std::span<const ChunkKey> keys) {
  for (const ChunkKey& key : keys) {
    auto it = source.chunks_.find(key);
    if (it == source.chunks_.end()) {
      remove_chunk(key);
    } else {
      insert_chunk(key, it->second);
    }
  }
}

}  // namespace vexmora_field
