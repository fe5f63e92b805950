#pragma once
// The baked light-probe grid: a lattice of probes over a box, each holding
// first-order spherical harmonics of the light arriving there. It is cached
// beside the scene (magic "VGI1"), uploaded as the renderer's probe texture
// and evaluated at surface points exactly as the shaders do.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_core/math.hpp"

namespace vexmora_gi {

using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

/// One probe: the band-0 and the three band-1 coefficients (red, green,
/// blue each), the distance to the nearest geometry, and a value the bake
/// keeps for itself.
struct Probe {
  Vec3 c0{0.0f};
  Vec3 c1{0.0f};  ///< along x
  Vec3 c2{0.0f};  ///< along y
  Vec3 c3{0.0f};  ///< along z
  float clearance = 0.0f;
  float extra = 0.0f;
};

/// The probe texels of a grid: four per probe, probe (i, j, k) at
/// (4i + t, j, k), rows of 4 * nx texels, x fastest.
using ProbeTexels = std::vector<Vec4>;

/// Probe (i, j, k) sits at list index i + nx * (j + ny * k), at
/// centre - half + (i / (nx - 1), j / (ny - 1), k / (nz - 1)) * 2 * half.
struct BakedGi {
  std::vector<Probe> probes;
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  std::uint32_t nz = 0;
  Vec3 centre{0.0f};
  Vec3 half{0.0f};
  std::uint32_t stamp = 0;

  /// The smallest probe spacing, at least 0.0001.
  float spacing() const;
  /// The renderer's texels: coefficients scaled by the intensity, the
  /// probe's validity (clearance against the leak band) in texel 0's w,
  /// the clearance in texel 1's, the bake's own value in texel 2's.
  ProbeTexels texels(float leak, float intensity) const;
  /// The bounce light at p with unit normal n, from the texels made by
  /// `texels`: colour in xyz, coverage of the box in w (zero when `on` is
  /// false). `normal_bias` is in probe spacings.
  Vec4 sample(std::span<const Vec4> texels, Vec3 p, Vec3 n, float normal_bias, bool on) const;
};

inline constexpr std::size_t kProbeGridHeaderBytes = 44;
inline constexpr std::size_t kProbeRecordBytes = 56;
inline constexpr std::uint32_t kMaxProbesPerAxis = 64;
inline constexpr std::uint32_t kMaxProbes = 32768;

/// Reads a probe-grid cache; none for another magic, dimensions outside
/// 2..64 or above 32768 probes in all, or too few bytes.
std::optional<BakedGi> read_gi_probe_grid(std::span<const std::uint8_t> bytes);

/// The cache bytes of a grid (what the reader takes back).
std::vector<std::uint8_t> write_gi_probe_grid(const BakedGi& grid);

/// The unit quaternion (x, y, z, w) that turns local -Z toward `direction`
/// with local +Y toward `up` as far as it can.
Quat cube_face_rotation(Vec3 direction, Vec3 up);

/// The (direction, up) pairs of a cube capture's six faces, in face order.
inline constexpr std::array<std::array<std::array<float, 3>, 2>, 6> kCubeFaces = {{
    {{{1, 0, 0}, {0, 1, 0}}},
    {{{-1, 0, 0}, {0, 1, 0}}},
    {{{0, 1, 0}, {0, 0, 1}}},
    {{{0, -1, 0}, {0, 0, -1}}},
    {{{0, 0, 1}, {0, 1, 0}}},
    {{{0, 0, -1}, {0, 1, 0}}},
}};

}  // namespace vexmora_gi
