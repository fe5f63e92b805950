#pragma once
// Planet generation: a sphere with fractal relief, craters, caves, a solid
// core and painted layers, built into a new field from a `PlanetFill`. The
// same settings give the same distances and colours on every run and machine.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vexmora_core/result.hpp"
#include "vexmora_field/chunks.hpp"

namespace vexmora_field {

/// The paint of one layer: a terrain-palette slot (0 for none) and a colour.
struct LayerPaint {
  std::uint8_t slot = 0;
  std::array<float, 3> color{};
  bool operator==(const LayerPaint&) const = default;
};

struct GlowPockets {
  LayerPaint paint;
  float threshold = 0.0f;
  float min_depth = 0.0f;
  bool operator==(const GlowPockets&) const = default;
};

struct SeamSpec {
  LayerPaint paint;
  float min_depth = 0.0f;
  float center = 0.0f;
  float width = 0.0f;
  bool operator==(const SeamSpec&) const = default;
};

/// The planet settings document; absent keys take these values.
struct PlanetFill {
  std::uint32_t seed = 7;
  float radius = 120.0f;
  float voxel = 1.5f;
  float relief = 8.0f;
  float bump_freq = 4.3f;
  float cave_depth = 40.0f;
  float core_r = 8.0f;
  LayerPaint core_paint{0, {0.98f, 0.82f, 0.6f}};
  std::uint32_t craters = 0;
  float crater_min = 0.12f;
  float crater_max = 0.26f;
  LayerPaint crater_dust{11, {0.78f, 0.74f, 0.66f}};
  LayerPaint surface_a{1, {0.72f, 0.62f, 0.58f}};
  LayerPaint surface_b{2, {0.66f, 0.6f, 0.74f}};
  float patch_bias = 0.45f;
  float patch_thr = 0.08f;
  LayerPaint subsoil{3, {0.6f, 0.58f, 0.68f}};
  float subsoil_depth = 2.4f;
  LayerPaint strata{4, {0.85f, 0.78f, 0.66f}};
  float strata_depth = 9.0f;
  LayerPaint deep{5, {0.78f, 0.68f, 0.58f}};
  std::optional<GlowPockets> pockets;
  std::optional<SeamSpec> seam;
  /// Polar threshold on |direction.y| and the ice paint.
  std::optional<std::pair<float, LayerPaint>> ice_caps;

  bool operator==(const PlanetFill&) const = default;

  /// Reads one record from RON text; the error carries the reader's
  /// "line:column: message".
  static vexmora_core::Result<PlanetFill> deserialize(std::string_view text);
  /// The record as compact RON text (no spaces, line breaks or record
  /// names; floats in their shortest plain form) that `deserialize` reads
  /// back equal, colours bit for bit.
  vexmora_core::Result<std::string> serialize() const;
};

/// Builds the planet. Fails when its voxel box would exceed 1024 voxels on
/// an axis, which would take unbounded time and memory.
vexmora_core::Result<Field> generate_planet(const PlanetFill& fill);

/// The most chunks `generate_planet` can make of the settings (every chunk
/// of the box it scans), known before anything is generated; 0 when it
/// would refuse them as too large.
std::uint64_t planet_chunks_at_most(const PlanetFill& fill);

/// The same with a chosen hash key for the new field's chunk table.
vexmora_core::Result<Field> generate_planet(const PlanetFill& fill, std::uint64_t hash_key);

/// The terrain noise: `octaves` octaves of value noise, each point turned
/// and scaled by 2.03 for the next octave, weights halving, normalised.
float terrain_noise(std::uint32_t seed, Vec3 q, int octaves);

}  // namespace vexmora_field
