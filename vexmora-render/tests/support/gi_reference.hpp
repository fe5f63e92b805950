#pragma once
// The baked probe bounce in C++, step for step as the field module's
// `gi_bounce` weighs the probes on the GPU. The host-side probe sampler must
// give the same answer: its tests compare with this function, so a change to
// the weighting is made here, in the shader and in the sampler together.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vexmora_core/math.hpp"

namespace render_test {

/// A probe grid as the shader sees it: probe (x, y, z) owns the four texels
/// (4x + c, y, z); texel 0 is band 0 with the validity in w, texels 1..3 the
/// band-1 coefficients along x, y and z. Texels are listed x fastest, then y,
/// then z, 4 * nx per row.
struct GiGridRef {
  bool on = true;
  std::array<std::uint32_t, 3> counts{2, 2, 2};
  vexmora_core::math::Vec3 center{0.0f};
  vexmora_core::math::Vec3 half{1.0f};
  float spacing = 1.0f;      ///< the smallest probe spacing
  float normal_bias = 0.0f;  ///< in probe spacings
  std::span<const vexmora_core::math::Vec4> texels;
};

/// (bounce colour, coverage) at p with unit normal n.
inline vexmora_core::math::Vec4 gi_bounce_reference(const GiGridRef& g, vexmora_core::math::Vec3 p,
                                                     vexmora_core::math::Vec3 n) {
  using vexmora_core::math::Vec3;
  using vexmora_core::math::Vec4;
  if (!g.on) return Vec4(0.0f);
  const float s = std::max(g.spacing, 1e-4f);
  const Vec3 bp = p + n * g.normal_bias * s;
  const Vec3 h = glm::max(g.half, Vec3(1e-4f));
  const Vec3 local = (bp - g.center) / h;
  const float m = std::max({std::fabs(local.x), std::fabs(local.y), std::fabs(local.z)});
  const float coverage = 1.0f - std::clamp((m - 0.9f) / 0.1f, 0.0f, 1.0f);
  if (!(coverage > 0.0f)) return Vec4(0.0f);
  const Vec3 dims = glm::max(Vec3(float(g.counts[0]), float(g.counts[1]), float(g.counts[2])), Vec3(2.0f));
  const Vec3 t = glm::clamp(0.5f * local + 0.5f, Vec3(0.0f), Vec3(1.0f)) * (dims - 1.0f);
  const Vec3 base = glm::floor(t);
  const Vec3 frac = t - base;
  const auto texel = [&](Vec3 index, int c) {
    const std::size_t row = std::size_t(4) * g.counts[0];
    const std::size_t at = (std::size_t(index.z) * g.counts[1] + std::size_t(index.y)) * row +
                           4 * std::size_t(index.x) + std::size_t(c);
    return at < g.texels.size() ? g.texels[at] : Vec4(0.0f);
  };
  Vec3 c0(0.0f), c1(0.0f), c2(0.0f), c3(0.0f);
  float sum = 0.0f;
  for (int k = 0; k < 8; ++k) {
    const Vec3 corner(float(k & 1), float((k >> 1) & 1), float((k >> 2) & 1));
    const Vec3 index = glm::min(base + corner, dims - 1.0f);
    float tw = 1.0f;
    for (int a = 0; a < 3; ++a) tw *= corner[a] > 0.5f ? frac[a] : 1.0f - frac[a];
    const Vec3 probe = g.center - h + index / (dims - 1.0f) * 2.0f * h;
    const Vec3 to = probe - bp;
    const Vec3 dir = glm::dot(to, to) <= 1e-12f ? n : to / std::sqrt(glm::dot(to, to));
    const float facing = std::max(0.5f * glm::dot(n, dir) + 0.5f, 0.0f);
    const Vec4 t0 = texel(index, 0);
    const float w = tw * (facing * facing + 0.05f) * t0.w;
    if (w > 0.0f) {
      c0 += w * Vec3(t0);
      c1 += w * Vec3(texel(index, 1));
      c2 += w * Vec3(texel(index, 2));
      c3 += w * Vec3(texel(index, 3));
      sum += w;
    }
  }
  if (sum <= 1e-6f) return Vec4(0.0f);
  const Vec3 e = 0.28209479f * c0 / sum + (0.48860251f * 2.0f / 3.0f) * (n.x * c1 + n.y * c2 + n.z * c3) / sum;
  return Vec4(glm::max(e, Vec3(0.0f)), coverage);
}

}  // namespace render_test
