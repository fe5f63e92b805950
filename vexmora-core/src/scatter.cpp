/*
 * Places props over a flat rectangle or a sphere by hashing, so the same layer and chunk key give
 * the same instances each time. scatter_fill_region lists chunk keys near a point, nearest first,
 * and scatter_place turns one key into its instances, skipping removed ids and thinning by the
 * density grid. On a sphere, chunks are cells on the faces of a surrounding cube: the low three
 * bits of key.a hold the face, the bits above them the row, and key.b the column.
 * scatter_chunk_key, face_point and scatter_chunk_center must agree on that layout.
 */
#include "vexmora_core/scatter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vexmora_core::scatter {
namespace {

constexpr double kTau = 2.0 * std::numbers::pi;

// Saturating float-to-integer conversions; not-a-number gives 0.
std::int64_t sat_i64(double v) {
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63, one past the largest int64, so >= catches each large value whose
  // cast would be undefined; -2^63 itself is exact and may be cast.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::uint32_t sat_u32(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Overflow needs two operands of the same sign, so the sign of b tells which end to stop at.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::int64_t sat_neg(std::int64_t a) {
  return a == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -a;
}

double length(const math::DVec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The cube face point for column coordinate s and row coordinate r. Keys are
// not validated on the way in: face values 6 and 7 fall through to face 5.
math::DVec3 face_point(std::int64_t face, double s, double r) {
  switch (face) {
    case 0: return {1.0, s, -r};
    case 1: return {-1.0, s, r};
    case 2: return {r, 1.0, -s};
    case 3: return {r, -1.0, s};
    case 4: return {r, s, 1.0};
    default: return {-r, s, -1.0};
  }
}

// Row -2 on face 3 packs to -13; the low three bits give 3 and the shift gives -2.
std::int64_t key_face(std::int64_t a) { return a & 7; }
std::int64_t key_row(std::int64_t a) { return a >> 3; }  // arithmetic: negative rows decode

double grid_coord(const ScatterLayer& layer, std::int64_t k) {
  return std::clamp((static_cast<double>(k) + 0.5) * layer.chunk / layer.radius, -1.0, 1.0);
}

// Point on the planet for a face point; a zero or non-finite length gives the
// planet's centre.
math::DVec3 on_sphere(const ScatterLayer& layer, const math::DVec3& p) {
  double l = length(p);
  if (!(l > 0.0) || !std::isfinite(l)) return layer.center;
  return layer.center + layer.radius * (p / l);
}

math::DVec3 sphere_cell_center(const ScatterLayer& layer, std::int64_t face, std::int64_t row, std::int64_t col) {
  return on_sphere(layer, face_point(face, grid_coord(layer, col), grid_coord(layer, row)));
}

float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// Bilinear read of a grid stored row by row; a grid shorter than cols * rows counts as full
// density. With 4 columns, u = 0.5 gives gx 1.5 and blends columns 1 and 2 equally.
float sample_density(const std::vector<float>& grid, std::uint64_t cols, std::uint64_t rows, double u, double v) {
  std::uint64_t w = std::max<std::uint64_t>(cols, 1), h = std::max<std::uint64_t>(rows, 1);
  if (grid.size() < w * h) return 1.0f;
  double gx = std::clamp(u, 0.0, 1.0) * static_cast<double>(w - 1);
  double gy = std::clamp(v, 0.0, 1.0) * static_cast<double>(h - 1);
  std::uint64_t x0 = sat_u32(std::floor(gx)), y0 = sat_u32(std::floor(gy));
  std::uint64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  x0 = std::min(x0, w - 1);
  y0 = std::min(y0, h - 1);
  auto at = [&](std::uint64_t x, std::uint64_t y) { return grid[y * w + x]; };
  auto fx = static_cast<float>(gx - static_cast<double>(x0));
  auto fy = static_cast<float>(gy - static_cast<double>(y0));
  return lerpf(lerpf(at(x0, y0), at(x1, y0), fx), lerpf(at(x0, y1), at(x1, y1), fx), fy);
}

}  // namespace

// Each step can be undone modulo 2^64, so different inputs never share an output. Instance ids
// come from here, so changing a constant would detach the ids held in a removed set.
std::uint64_t scatter_mix(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 53 bits fit a double exactly, giving multiples of 2^-53 from 0 up to but not including
// 1.
double scatter_rand(std::uint64_t x) { return static_cast<double>(scatter_mix(x) >> 11) * 0x1p-53; }

ChunkKey scatter_chunk_key(const ScatterLayer& layer, const math::DVec3& point) {
  if (layer.kind == ScatterKind::Flat) {
    return {sat_i64(std::floor((point.x - layer.center.x) / layer.chunk)),
            sat_i64(std::floor((point.z - layer.center.z) / layer.chunk))};
  }
  math::DVec3 d = point - layer.center;
  double l = length(d);
  math::DVec3 n = (l > 0.0 && std::isfinite(l)) ? d / l : math::DVec3(0.0);
  double ax = std::abs(n.x), ay = std::abs(n.y), az = std::abs(n.z);
  std::int64_t face;
  double col, row;
  // The axis with the largest magnitude picks the face, ties going to x and then y. A point at the
  // centre has n = 0, so face 0 is chosen, 0/0 gives NaN and sat_i64 turns it into row 0, column
  // 0.
  if (ax >= ay && ax >= az) {
    if (n.x >= 0.0) face = 0, col = n.y / n.x, row = -n.z / n.x;
    else face = 1, col = n.y / ax, row = n.z / ax;
  } else if (ay >= az) {
    if (n.y >= 0.0) face = 2, col = -n.z / n.y, row = n.x / n.y;
    else face = 3, col = n.z / ay, row = n.x / ay;
  } else {
    if (n.z >= 0.0) face = 4, col = n.y / n.z, row = n.x / n.z;
    else face = 5, col = n.y / az, row = -n.x / az;
  }
  // With radius 100 and chunk 10, the direction (0.8, 0.6, 0) has column coordinate 0.75 and lands
  // in column 7, row 0 of face 0.
  std::int64_t r = sat_i64(std::floor(layer.radius * row / layer.chunk));
  std::int64_t c = sat_i64(std::floor(layer.radius * col / layer.chunk));
  // Wrapping arithmetic keeps the face in the low bits even for saturated rows.
  auto a = static_cast<std::int64_t>(static_cast<std::uint64_t>(r) * 8u + static_cast<std::uint64_t>(face));
  return {a, c};
}

math::DVec3 scatter_chunk_center(const ScatterLayer& layer, ChunkKey key) {
  if (layer.kind == ScatterKind::Flat) {
    return {layer.center.x + (static_cast<double>(key.a) + 0.5) * layer.chunk, layer.center.y,
            layer.center.z + (static_cast<double>(key.b) + 0.5) * layer.chunk};
  }
  return sphere_cell_center(layer, key_face(key.a), key_row(key.a), key.b);
}

bool scatter_is_removed(const ScatterLayer& layer, std::uint64_t id) {
  if (layer.removed.empty()) return false;
  // Scripts name a prop by the low 32 bits of its id read as signed;
  // either form in the removed set leaves the prop out.
  const auto script_key =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(id))));
  return layer.removed.contains(id) || layer.removed.contains(script_key);
}

std::vector<ChunkKey> scatter_fill_region(const ScatterLayer& layer, const math::DVec3& point, double radius) {
  std::vector<ChunkKey> keys;
  const double chunk = layer.chunk;
  // A chunk edge that is not a positive finite length would make the search
  // walk an unbounded number of chunks.
  if (!(chunk > 0.0) || !std::isfinite(chunk)) return keys;

  double h = layer.kind == ScatterKind::Flat ? std::abs(point.y - layer.center.y)
                                             : length(point - layer.center) - layer.radius;
  // Height is rounded down to whole chunks and distances start from the centre of the point's own
  // chunk, so for a given radius the list stays the same while the point moves within one chunk
  // and one height step.
  double d = std::max(std::floor(std::max(h, 0.0) / chunk) * chunk, 0.0);
  double reach = radius + chunk;
  if (d > reach) return keys;
  // Pythagoras gives the sideways reach left at that height: chunk 10, radius 30 and height 25
  // give d 20, reach 40 and w about 34.6, so u is 4 and centres up to 44.6 away are accepted.
  double w = std::sqrt(reach * reach - d * d);
  double accept = chunk + w;
  double accept2 = accept * accept;
  std::int64_t u = sat_i64(std::ceil(w / chunk));

  ChunkKey own = scatter_chunk_key(layer, point);
  math::DVec3 from = scatter_chunk_center(layer, own);
  std::vector<std::pair<double, ChunkKey>> kept;

  if (layer.kind == ScatterKind::Flat) {
    // Keys beyond the rectangle (plus one) are never kept, so the walk is
    // clipped to them; the visiting order is unchanged.
    std::int64_t lim_a = sat_add(sat_i64(std::ceil(layer.half_x / chunk)), 1);
    std::int64_t lim_b = sat_add(sat_i64(std::ceil(layer.half_z / chunk)), 1);
    std::int64_t a_lo = std::max(sat_add(own.a, sat_neg(u)), sat_neg(lim_a));
    std::int64_t a_hi = std::min(sat_add(own.a, u), lim_a);
    std::int64_t b_lo = std::max(sat_add(own.b, sat_neg(u)), sat_neg(lim_b));
    std::int64_t b_hi = std::min(sat_add(own.b, u), lim_b);
    for (std::int64_t a = a_lo; a <= a_hi; ++a) {
      for (std::int64_t b = b_lo; b <= b_hi; ++b) {
        math::DVec3 c = scatter_chunk_center(layer, {a, b});
        double dx = c.x - from.x, dz = c.z - from.z;
        double d2 = dx * dx + dz * dz;
        if (d2 <= accept2) kept.emplace_back(d2, ChunkKey{a, b});
        // Leaving before the increment avoids signed overflow when the bound is the largest int64.
        if (b == b_hi) break;
      }
      if (a == a_hi) break;
    }
  } else {
    std::int64_t face = key_face(own.a), row = key_row(own.a), col = own.b;
    std::int64_t lim = sat_add(sat_i64(std::ceil(layer.radius / chunk)), 1);
    std::int64_t r_lo = std::max(sat_add(row, sat_neg(u)), sat_neg(lim));
    std::int64_t r_hi = std::min(sat_add(row, u), lim);
    std::int64_t c_lo = std::max(sat_add(col, sat_neg(u)), sat_neg(lim));
    std::int64_t c_hi = std::min(sat_add(col, u), lim);
    for (std::int64_t r = r_lo; r <= r_hi; ++r) {
      for (std::int64_t c = c_lo; c <= c_hi; ++c) {
        math::DVec3 p = sphere_cell_center(layer, face, r, c);
        math::DVec3 dv = p - from;
        double d2 = dv.x * dv.x + dv.y * dv.y + dv.z * dv.z;
        if (d2 <= accept2) {
          auto a = static_cast<std::int64_t>(static_cast<std::uint64_t>(r) * 8u + static_cast<std::uint64_t>(face));
          kept.emplace_back(d2, ChunkKey{a, c});
        }
        if (c == c_hi) break;
      }
      if (r == r_hi) break;
    }
  }

  std::stable_sort(kept.begin(), kept.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  keys.reserve(kept.size());
  for (const auto& [d2, key] : kept) keys.push_back(key);
  return keys;
}

std::vector<ScatterInstance> scatter_place(const ScatterLayer& layer, ChunkKey key) {
  std::vector<ScatterInstance> out;
  // The cast to 32 bits stops the sign extension of a negative key.b from overwriting the bits of
  // key.a.
  const std::uint64_t k = (static_cast<std::uint64_t>(key.a) << 32) |
                          static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.b));
  const std::uint64_t cs = scatter_mix(scatter_mix(k) ^ scatter_mix(layer.seed));
  const bool flat = layer.kind == ScatterKind::Flat;
  const std::uint64_t grid_cols = flat ? layer.density_rows : std::uint64_t{layer.density_rows} * 2;

  for (std::uint32_t i = 0; i < layer.per_chunk; ++i) {
    // Each index gets its own id, and the later draws depend on that id alone, so skipping one
    // instance leaves the others unchanged.
    std::uint64_t id = scatter_mix(cs ^ static_cast<std::uint64_t>(i));
    if (scatter_is_removed(layer, id)) continue;
    double u1 = scatter_rand(id), u2 = scatter_rand(id ^ 0xA1);

    math::DVec3 position;
    math::DVec3 normal{0.0, 1.0, 0.0};
    double du, dv;
    if (flat) {
      // The draw picks a place inside the chunk: key.a -1, u1 0.25 and chunk 10 give an offset of
      // -7.5 from the centre, and with half_x 10 a du of 0.125.
      double x = (u1 + static_cast<double>(key.a)) * layer.chunk + layer.center.x;
      if (std::abs(x - layer.center.x) > layer.half_x) continue;
      double z = (u2 + static_cast<double>(key.b)) * layer.chunk + layer.center.z;
      if (std::abs(z - layer.center.z) > layer.half_z) continue;
      position = {x, layer.center.y, z};
      du = (x - layer.center.x) / (2.0 * layer.half_x) + 0.5;
      dv = (z - layer.center.z) / (2.0 * layer.half_z) + 0.5;
    } else {
      std::int64_t face = key_face(key.a), row = key_row(key.a);
      double r = std::clamp((u1 + static_cast<double>(row)) * layer.chunk / layer.radius, -1.0, 1.0);
      double s = std::clamp((u2 + static_cast<double>(key.b)) * layer.chunk / layer.radius, -1.0, 1.0);
      math::DVec3 p = face_point(face, s, r);
      // One component of a face point is 1 or -1, so this never divides by zero.
      math::DVec3 n = p / length(p);
      position = layer.center + layer.radius * n;
      normal = n;
      math::DVec3 m = position - layer.center;
      double ml = length(m);
      m = (ml > 0.0 && std::isfinite(ml)) ? m / ml : math::DVec3(0.0);
      // du is the longitude, with a full turn mapped to 0..1; dv runs from 0 at +y to 1 at -y.
      du = std::atan2(m.z, m.x) / kTau + 0.5;
      dv = std::acos(std::clamp(m.y, -1.0, 1.0)) / std::numbers::pi;
    }

    if (layer.density) {
      float density = sample_density(*layer.density, grid_cols, layer.density_rows, du, dv);
      auto t = static_cast<float>(scatter_rand(id ^ 0xE5));
      // A density of 0.25 keeps about a quarter of the instances, 0 keeps none, and the negated
      // test also drops NaN.
      if (!(t < density)) continue;
    }

    ScatterInstance inst;
    inst.id = id;
    inst.position = position;
    inst.normal = math::Vec3(normal);
    inst.yaw = static_cast<float>(scatter_rand(id ^ 0xB2) * kTau);
    inst.scale = layer.scale_min + static_cast<float>(scatter_rand(id ^ 0xC3)) * (layer.scale_max - layer.scale_min);
    inst.variant = static_cast<float>(scatter_rand(id ^ 0xD4));
    out.push_back(inst);
  }
  return out;
}

// The reference point lies on the surface, so its height is 0. The second number is an upper
// limit, as removed ids, the rectangle's edge and density can leave instances out.
std::pair<std::uint64_t, std::uint64_t> scatter_cost(const ScatterLayer& layer) {
  if (layer.lod.empty() || !(layer.lod.back().range > 0.0f)) return {0, 0};
  math::DVec3 reference = layer.center;
  if (layer.kind == ScatterKind::Sphere) reference.y += layer.radius;
  std::uint64_t chunks = scatter_fill_region(layer, reference, layer.lod.back().range).size();
  return {chunks, chunks * layer.per_chunk};
}

}  // namespace vexmora_core::scatter
