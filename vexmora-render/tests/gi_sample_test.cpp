// The host-side probe sampler against the shader's weighting, over random
// grids, points and normals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/gi_reference.hpp"
#include "vexmora_gi/lib.hpp"

namespace gi_sample_test {

using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// Builds 40 random probe grids and samples each at 50 points, comparing the host's four-channel
// result with a reference to within 1e-5. Both sides read the same texels, so a mismatch comes
// from the sampling, not from the packing. The generator has a fixed seed, so a failing grid,
// point and channel, printed in that order, come back on a rerun of the same build.
TEST(BakedGiSample, MatchesTheShadersWeighting) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<std::uint32_t> count(2, 6);
  for (int grid_n = 0; grid_n < 40; ++grid_n) {
    vexmora_gi::BakedGi g;
    g.nx = count(rng);
    g.ny = count(rng);
    g.nz = count(rng);
    g.centre = Vec3(unit(rng), unit(rng), unit(rng)) * 5.0f;
    g.half = Vec3(1.0f + 3.0f * std::fabs(unit(rng)), 1.0f + 3.0f * std::fabs(unit(rng)), 1.0f + 3.0f * std::fabs(unit(rng)));
    for (std::uint32_t i = 0; i < g.nx * g.ny * g.nz; ++i) {
      vexmora_gi::Probe p;
      p.c0 = Vec3(std::fabs(unit(rng)), std::fabs(unit(rng)), std::fabs(unit(rng)));
      p.c1 = Vec3(unit(rng), unit(rng), unit(rng)) * 0.5f;
      p.c2 = Vec3(unit(rng), unit(rng), unit(rng)) * 0.5f;
      p.c3 = Vec3(unit(rng), unit(rng), unit(rng)) * 0.5f;
      p.clearance = 2.0f * std::fabs(unit(rng));
      g.probes.push_back(p);
    }
    // Grids 0, 3, 6 and so on are packed with a leak of zero, the others with one, so both
    // settings are compared.
    const float leak = grid_n % 3 == 0 ? 0.0f : 1.0f;
    const vexmora_gi::ProbeTexels texels = g.texels(leak, 1.5f);
    render_test::GiGridRef ref;
    ref.counts = {g.nx, g.ny, g.nz};
    ref.center = g.centre;
    ref.half = g.half;
    ref.spacing = g.spacing();
    ref.normal_bias = 0.3f;
    ref.texels = texels;
    for (int k = 0; k < 50; ++k) {
      // The factor 1.1 puts some points up to a tenth of a half extent outside the grid.
      const Vec3 p = g.centre + Vec3(unit(rng), unit(rng), unit(rng)) * g.half * 1.1f;
      // The small upward offset keeps an all-zero draw from being normalised into NaNs.
      const Vec3 n = glm::normalize(Vec3(unit(rng), unit(rng), unit(rng)) + Vec3(0.0f, 0.01f, 0.0f));
      // The bias has to equal ref.normal_bias, or the two sides would sample different positions.
      const Vec4 got = g.sample(texels, p, n, 0.3f, true);
      const Vec4 want = render_test::gi_bounce_reference(ref, p, n);
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[c], want[c], 1e-5f) << grid_n << " " << k << " " << c;
    }
  }
}

}  // namespace gi_sample_test
