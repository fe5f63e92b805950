/*
 * Produces repeatable 3D value noise without stored state: the same seed and point give the same
 * value. Each lattice corner is hashed to a value from -1 to 1, the eight corners around a point
 * are blended, and the fractal version averages several such samples at rising frequency and
 * falling weight.
 */
#include "vexmora_core/noise.hpp"

#include <cmath>
#include <limits>

namespace vexmora_core::noise {
namespace {

// floor, then a saturating conversion: out-of-range values clamp to the
// int32 limits and not-a-number lands in cell 0.
std::int32_t floor_to_i32(float v) {
  float f = std::floor(v);
  if (std::isnan(f)) return 0;
  // The largest int32 has no exact float, so the test is against 2^31 itself; -2^31 is exact and
  // still converts.
  if (f >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (f < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

// The factor is 2^-32, so a hash of 0x80000000 maps to 0.5 * 2 - 1 = 0.
float corner(std::uint32_t seed, std::uint32_t cx, std::uint32_t cy, std::uint32_t cz) {
  std::uint32_t h = seed * 0x9E3779B9u + cx * 0x85EBCA6Bu + cy * 0xC2B2AE35u + cz * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  // The unsigned value rounds to the nearest float, so hashes near 2^32 give 1.
  return static_cast<float>(h) * 2.3283064365386963e-10f * 2.0f - 1.0f;
}

float lerp(float lo, float hi, float t) { return lo + (hi - lo) * t; }

// The slope is zero at 0 and 1, so neighbouring cells meet without a crease.
float fade(float f) { return f * f * (3.0f - 2.0f * f); }

}  // namespace

float noise3(std::uint32_t seed, float x, float y, float z) {
  std::int32_t xi = floor_to_i32(x), yi = floor_to_i32(y), zi = floor_to_i32(z);
  // Flooring keeps the fraction positive below zero: -0.25 lies in cell -1 at 0.75.
  float fx = x - static_cast<float>(xi);
  float fy = y - static_cast<float>(yi);
  float fz = z - static_cast<float>(zi);
  float sx = fade(fx), sy = fade(fy), sz = fade(fz);
  // Corner coordinates wrap like the rest of the hash arithmetic.
  std::uint32_t x0 = static_cast<std::uint32_t>(xi), y0 = static_cast<std::uint32_t>(yi),
                z0 = static_cast<std::uint32_t>(zi);
  float b[2];
  for (std::uint32_t k = 0; k < 2; ++k) {
    float a[2];
    for (std::uint32_t j = 0; j < 2; ++j) {
      float v0 = corner(seed, x0, y0 + j, z0 + k);
      float v1 = corner(seed, x0 + 1u, y0 + j, z0 + k);
      a[j] = lerp(v0, v1, sx);
    }
    b[k] = lerp(a[0], a[1], sy);
  }
  return lerp(b[0], b[1], sz);
}

float fbm3(std::uint32_t seed, float x, float y, float z, std::uint32_t octaves) {
  std::uint32_t n = octaves == 0 ? 1u : (octaves < 10u ? octaves : 10u);
  float px = x, py = y, pz = z;
  float amplitude = 1.0f, sum = 0.0f, total = 0.0f;
  for (std::uint32_t i = 0; i < n; ++i) {
    // The origin stays at the origin through the turn below, so without this shift every octave
    // would sample the same corner there.
    float o = static_cast<float>(i) * 19.19f;
    float sample = noise3(seed, px + o, py + o, pz + o);
    sum += sample * amplitude;
    total += amplitude;
    amplitude *= 0.5f;
    // All three are computed from the old point before it is replaced. The matrix is close to a
    // pure rotation, which turns the lattice between octaves to hide its axes.
    float nx = (0.36f * px - 0.8f * py + 0.48f * pz) * 2.03f;
    float ny = (0.8f * px + 0.52f * py + 0.3f * pz) * 2.03f;
    float nz = (-0.48f * px + 0.3f * py + 0.82f * pz) * 2.03f;
    px = nx;
    py = ny;
    pz = nz;
  }
  // Dividing by the summed weights, 1.75 for three octaves, keeps the range that of a single
  // sample.
  return sum / (total > 1e-6f ? total : 1e-6f);
}

}  // namespace vexmora_core::noise
