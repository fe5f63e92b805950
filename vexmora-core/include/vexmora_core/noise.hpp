#pragma once
// Deterministic lattice value noise and its fractal sum. Scripts and the
// terrain generator rely on every machine producing the same bits for the
// same seed, so the operation order inside is fixed: 32-bit floats and
// wrapping unsigned 32-bit integers only, no tables, no allocation.
#include <cstdint>

namespace vexmora_core::noise {

/// Single-octave value noise in [-1, 1]; trilinear blend of hashed lattice
/// corners with smoothstep fade weights.
float noise3(std::uint32_t seed, float x, float y, float z);

/// Weighted mean of up to 10 octaves of `noise3` (0 octaves counts as 1), each
/// octave's point rotated and scaled by 2.03 so successive lattices do not line
/// up; amplitude halves per octave.
float fbm3(std::uint32_t seed, float x, float y, float z, std::uint32_t octaves);

}  // namespace vexmora_core::noise
